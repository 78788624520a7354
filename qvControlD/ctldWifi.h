// The Wi-Fi requests of commands 16 to 23 and the scan list of command 19:
// the records the network manager and the Wi-Fi manager take, built from the
// control library's SSID record, and the 492-byte list page built from the
// Wi-Fi manager's "al" answer. Pure functions over bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ctldWire.h"
#include "qvControlWire.h"

// The SSID record of commands 17 and 20 to 22 (WIFI_SSID_CONFIG_SIZE
// bytes): ssid text at 0 (33 bytes), password text at 33 (65 bytes), u32
// auth type at 100, u32 no-bounce flag at 104.
constexpr size_t WIFI_SSID_FIELD = 33;
constexpr size_t WIFI_PASSWORD_OFFSET = 33;
constexpr size_t WIFI_PASSWORD_FIELD = 65;
constexpr size_t WIFI_AUTH_OFFSET = 100;
constexpr size_t WIFI_NO_BOUNCE_OFFSET = 104;
// Longest SSID, and longest password the network records carry.
constexpr size_t WIFI_SSID_MAX = 32;
constexpr size_t WIFI_PASSWORD_MAX = 32;

// The network record of "CT", "CL" and "CD".
constexpr size_t WIFI_NETWORK_RECORD_SIZE = 97;
constexpr size_t WIFI_LIST_SIZE = 492;
constexpr size_t WIFI_LIST_ENTRIES = 10;
constexpr size_t WIFI_AL_ENTRY_SIZE = 96;
constexpr size_t WIFI_AL_HEADER = 6;

// The texts of an SSID record. `valid` is false when a text runs through its
// whole field without a NUL.
struct WifiSsidConfig {
  std::string ssid;
  std::string password;
  uint32_t authType = 0;
  uint32_t noBounce = 0;
  bool valid = false;
};
// Reads the fields that lie within the argument; the caller checks that the
// argument holds the fields it needs.
WifiSsidConfig wifi_read_ssid_config(const CommandArg& arg);

// Command 16: the "AP" code of an action (0 gives 3, 1 gives 1, 2 gives 6),
// or -1 for another action.
int wifi_ap_control_code(uint32_t action);
// Command 17: {0 with no-bounce 1 else 6, 1, password length, password,
// ssid length, ssid}.
std::vector<uint8_t> wifi_ap_config_record(const WifiSsidConfig& config);
// Command 20: ssid and its NUL, then the password and its NUL when given.
std::vector<uint8_t> wifi_quick_save_record(const WifiSsidConfig& config);
// Commands 21 and 22: 97 bytes, byte 0 the operation (1 select, 0 delete
// one), byte 1 96, byte 2 the auth type, the ssid from byte 4 (all of its
// up to 32 characters and a NUL), the password from byte 37 (up to 32
// characters and a NUL) when given.
std::vector<uint8_t> wifi_network_record(uint8_t operation, const std::string& ssid, uint8_t authType,
                                         const std::string& password);
// Command 23: {1, 96, 0...}.
std::vector<uint8_t> wifi_delete_all_record();

// Command 18: the scan id in the "NI" answer (its byte 1), or 0 with a log
// line for an answer of one byte or none.
uint32_t wifi_scan_id(const uint8_t* answer, size_t length);

// Command 19: the list page from an "al" answer. Returns 0, or -1 for an
// answer shorter than its header or with a status byte other than 0 (the
// page then holds the index only). At most 10 entries are taken, and only
// those wholly inside the answer.
int wifi_ssid_list(uint8_t index, const uint8_t* answer, size_t length, std::vector<uint8_t>* page);
