// The firmware service for Wi-Fi accessories: "TF" {code} starts or stops a
// TFTP server ("/usr/bin/udpsvd" running tftpd on UDP port 69 of the access
// point's address, read-only, opened in the firewall with one iptables rule
// for the interface "ap0") for an update directory and reports the version
// of the image ota.bin that it hands out. A started server runs until the
// next "TF"; without an access point address none starts.
//
//   code 1  "/usr/local/zelko/tftp": stop, read the version, start
//   code 2  "/tmp/fuse_d/UPDATE": stop, read the version, start
//   code 5, 6  as 1 and 2 without starting
//   other   stop only
// Every request first stops a running server, so at most one runs. The
// answer is {0, L, the L characters of the version} (L at most 19). Main
// thread only.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr const char* TFTP_INTERFACE = "ap0";
constexpr const char* TFTP_DEFAULT_DIR = "/usr/local/zelko/tftp";
constexpr const char* TFTP_CARD_DIR = "/tmp/fuse_d/UPDATE";
// The version text starts at this offset of ota.bin and ends at a NUL.
constexpr long OTA_VERSION_OFFSET = 80;
constexpr int OTA_VERSION_MAX = 20;  // buffer, NUL included

// Handler of the router (netRouter.h).
int KQsetTF(uint8_t* msg, int len, int cap, int row);

// Writes the version of "<directory>/ota.bin" into dst (at most size - 1
// characters, always terminated). Returns its length, or -1 when there is
// no readable image (dst is then ""). Only the version's bytes are read.
int get_ota_version(char* dst, size_t size, const char* directory);

// The outside programs, through the daemon's runner (netRun.h); tests put
// recorders in their place. A null member restores the runner's.
struct TftpRunner {
  int (*wait)(const char* const argv[]);
  int (*child)(const char* path, const char* const argv[]);
  void (*stop)(int pid);
};
void tftp_set_runner(const TftpRunner& runner);
// The IPv4 address of TFTP_INTERFACE as text; 0, or -1 when it has none.
int tftp_ap_address(char* out, size_t size);
// Tests put a fixed address (or none) in its place; null restores it.
using TftpAddressFn = int (*)(char* out, size_t size);
void tftp_set_address_fn(TftpAddressFn fn);
// Id of the running server, 0 when none.
int tftp_pid();
// Forgets the server without stopping it (start of a test).
void tftp_reset();
