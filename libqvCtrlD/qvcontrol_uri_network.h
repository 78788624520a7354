// The Wi-Fi control URIs: the camera's access point (on, off, its name and
// password) and the networks it joins as a station (scan, list the scan's
// results, save, select, delete). Each handler checks its query parameters,
// packs them into a fixed record and sends one command to the control daemon
// (qvcontrol_if.h), which turns it into Wi-Fi commands of the network
// manager. Handlers follow the contract of qvcontrol_if_uri.h: -3 for a
// missing or malformed parameter (nothing sent), else the daemon's result or
// -1 for a failure of the client.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qvControlWire.h"

// wifi_ssid_config_t, the argument of commands 17, 20, 21 and 22:
// WIFI_SSID_CONFIG_SIZE zero-filled bytes, integers little-endian.
constexpr size_t WIFI_SSID_CONFIG_SSID = 0;  // SSID and its NUL
constexpr size_t WIFI_SSID_CONFIG_SSID_SIZE = 33;
constexpr size_t WIFI_SSID_CONFIG_PASSWORD = 33;  // password and its NUL
constexpr size_t WIFI_SSID_CONFIG_PASSWORD_SIZE = 65;
constexpr size_t WIFI_SSID_CONFIG_AUTH_TYPE = 100;  // u32, command 21
constexpr size_t WIFI_SSID_CONFIG_NO_BOUNCE = 104;  // u32 0 or 1, command 17

// What the handlers of the networks the camera joins accept: SSIDs of 1 to
// 32 characters, passwords of 1 to 32. The access point's own password,
// given by the phone or the stored one, has up to 63 (a longer one given is
// cut), its name up to 31.
constexpr size_t WIFI_SSID_MAX = 32;
constexpr size_t WIFI_PASSWORD_MAX = 32;
constexpr size_t WIFI_STORED_PASSWORD_MAX = 63;
// The access point's name in the record of command 17: longer ones are cut.
constexpr size_t WIFI_AP_SSID_MAX = 31;

// wifi_ssid_list_t, the reply data of command 19: one page of scan results,
// 492 bytes, integers little-endian.
constexpr size_t WIFI_SSID_LIST_SIZE = 492;
constexpr size_t WIFI_SSID_LIST_INDEX = 0;     // u8, the page's first entry
constexpr size_t WIFI_SSID_LIST_TOTAL = 2;     // u16, entries of the scan
constexpr size_t WIFI_SSID_LIST_COUNT = 4;     // u16 (u32 with upper half 0), entries in the page
constexpr size_t WIFI_SSID_LIST_SCAN_ID = 8;   // i32
constexpr size_t WIFI_SSID_LIST_ENTRIES = 12;  // WIFI_SSID_LIST_PAGE_ENTRIES entries
constexpr int WIFI_SSID_LIST_PAGE_ENTRIES = 10;
// wifi_ssid_entry_t: SSID (32 bytes, NUL-terminated unless it fills them),
// u32 auth type, a 32-bit value of the Wi-Fi manager (not read here), u8
// signal bars.
constexpr size_t WIFI_SSID_ENTRY_SIZE = 48;
constexpr size_t WIFI_SSID_ENTRY_SSID = 0;
constexpr size_t WIFI_SSID_ENTRY_SSID_SIZE = 32;
constexpr size_t WIFI_SSID_ENTRY_AUTH_TYPE = 36;
constexpr size_t WIFI_SSID_ENTRY_BARS = 44;

// "command/wireless/ap/control": p (int); command 16 with it in 4 bytes.
int handle_ap_control(const char* params, void* out, unsigned short outSize);
// "command/wireless/ap/ssid": ssid, optional pw, optional no_bounce (0 or
// 1); command 17. With feature bit 0 (SSID-only set-up), or without pw, the
// access point's stored password is sent.
int handle_ap_config(const char* params, void* out, unsigned short outSize);
// "command/wireless/ssid/scan": p (int); command 18 with its low byte;
// answers {"scan_id":N}.
int handle_ssid_scan(const char* params, void* out, unsigned short outSize);
// "command/wireless/ssid/list": with p (int) the page at that index, without
// it the whole list collected page by page (at most 50 requests, and none
// started that could end more than 30 s after the first); answers the list,
// or {"scan_failed":1} for -1.
int handle_ssid_list(const char* params, void* out, unsigned short outSize);
// "command/wireless/ssid/save": ssid, optional pw; command 20.
int handle_ssid_save(const char* params, void* out, unsigned short outSize);
// "command/wireless/ssid/select": ssid, auth_type (unsigned), optional pw;
// command 21.
int handle_ssid_select(const char* params, void* out, unsigned short outSize);
// "command/wireless/ssid/delete": ssid; command 22.
int handle_ssid_delete(const char* params, void* out, unsigned short outSize);
