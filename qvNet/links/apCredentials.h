// The camera's access point as the camera side and the Bluetooth side see
// and change it: its SSID and passphrase ("ssidprimary" and "passphrase" of
// the user configuration, mirrored in CSI keys 14, 15 and 65), its forced
// channel, the interface state, mode requests and the factory reset.
//
//   "ne" (camera)  -> {0, wifi enable, wifi mode, status bits 0-31 (big-endian),
//                      net enable, AP, RC, network and Bluetooth flags}
//   "FC" {channel} -> "forcechannel" = "%x"; {0}
//   "ap" (camera)  -> {0, 4, AP up, 2 default passphrase / 1 other, 0, n, SSID}
//   "AP" {mode request, operation, [p, passphrase, s, SSID]}
//        operation 1 sets the credentials ({1} with TLV_ERRTEXT when they
//        do not fit the encryption type or the argument), 2 starts a factory
//        reset (answered once it is done), others only the mode request
//   "wc" (Bluetooth) -> TLV_APSSID, TLV_APPASS, {0}
//   "WC" (Bluetooth) TLV_APSSID, TLV_APPASS -> {0}, or {1} for an SSID
//        outside 1-32 bytes or holding a NUL, or a passphrase the access
//        point's encryption type does not take (wc_passphrase_valid);
//        nothing changes then
//
// New credentials reach the radio through the access point bounce they
// post. Passphrases never reach a log line. Main thread only.
#pragma once

#include <cstdint>

constexpr int AP_SSID_MAX = 32;
constexpr int AP_PASSPHRASE_MAX = 32;

// True for a passphrase the access point of encryption type `type` takes,
// as "AP" checks it: at most 32 characters, at least 0 (type 0), 5 (types 1
// and 2) or 8 (types 3 and 4), none for types 5 and above; and no control
// character, which would add lines to the Wi-Fi manager's files.
bool wc_passphrase_valid(const char* text, int len, uint8_t type);

// Mode requests of "AP" beyond the interface modes.
constexpr uint8_t SMART_MENU_NORMAL = 0x42;
constexpr uint8_t SMART_MENU_FORCE_CLASSIC = 0x86;

// Handlers of the router (netRouter.h).
int KQgetNE(uint8_t* msg, int len, int cap, int row);
int KQsetFC(uint8_t* msg, int len, int cap, int row);
int KQgetAP(uint8_t* msg, int len, int cap, int row);
int KQsetAP(uint8_t* msg, int len, int cap, int row);
int BTgetWC(uint8_t* msg, int len, int cap, int row);
int BTsetWC(uint8_t* msg, int len, int cap, int row);
