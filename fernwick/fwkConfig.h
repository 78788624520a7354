// Start-up configuration of the Bluetooth daemon: command-line options and
// the identity read from the manufacturing data file.
#pragma once

#include <cstdint>

constexpr const char* FWK_MFG_PATH = "/tmp/fuse_b/mfg.json";
constexpr const char* FWK_BOND_PATH = "/tmp/fuse_b/fernwick.json";
constexpr const char* FWK_PID_PATH = "/tmp/fernwick.pid";
constexpr int FWK_MFG_READ_MAX = 2047;

struct fernwick_config {
  char mac_address[13];
  char serial_number[15];
  char hardware_revision[5];
  char software_version[17];
  const char* bond_store_path;
};

struct daemon_params {
  uint32_t baud_rate = 115200;
  uint32_t com_port = 1;
  fernwick_config config{};
};

// Daemon-wide values set at start.
struct FwkGlobals {
  uint32_t sensor_security_disabled = 0;
  uint8_t enable_non_conn_adv = 1;
  uint32_t camera_model = 0;
  char wifi_mac[13] = {};
  char camera_serial[15] = {};
  uint8_t board_rev_a = 0;
  uint8_t run_as_daemon = 1;
};
extern FwkGlobals g_fwk;

// Parses the options; 0, 2 for usage (the caller prints it and exits 2),
// or 3 for an unknown option (its letter in *bad).
int parse_args(int argc, char** argv, daemon_params* params, char* bad);
void usage(const char* program);
// Fills the defaults, then the values of the manufacturing data file at
// path; 0, -6 for a null record, -1 for a "cammodel" that is not a number
// (the daemon ends on it).
int load_config(fernwick_config* cfg, const char* path = FWK_MFG_PATH);
