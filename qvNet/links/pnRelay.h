// The phone's network-management commands over Bluetooth ("PN", feature 2)
// on their way between the Bluetooth manager ("/to_ble") and the Wi-Fi
// manager ("/to_ath").
//
// "PN" carries TLV_CMDARG (the packed request, or a short status argument in
// a notification), TLV_CONTEXT {feature, command} (a response: command |
// 0x80) and, in answers and notifications, TLV_RSPARG (the packed response
// or notification).
//   category 14 from "/to_ble": commands 8-10 (ownership) are answered here
//     in category 15; every other command goes to "/to_ath" in category 14,
//     CONNECT and CONNECT_NEW with the configuration-allowed element 0x4F.
//   category 12 from "/to_ath": notifications, passed on to their TLV_DST
//     ("/to_ble"); a provisioning notification feeds the configuration
//     machine.
//   category 15 from "/to_ath": answers, passed on to "/to_ble"; a one-byte
//     TLV_MODES asks for a station restart. Categories 13, 18 and 19 drop.
// The payloads are not inspected but for their dumps, which mask what may
// carry a password (qvMaskPbRequest of qvSecret.h).
// Main thread only.
#pragma once

#include <cstdint>

constexpr uint8_t PB_FEATURE_NETWORK = 2;
constexpr uint8_t PB_RESPONSE_BIT = 0x80;

// Handlers of the router (netRouter.h).
int PRBsetPN(uint8_t* msg, int len, int cap, int row);
int PRBrspPN(uint8_t* msg, int len, int cap, int row);

// Appends TLV_RSPARG generic.ResponseGeneric {RESULT_NOT_SUPPORTED} (08 03)
// and returns the bytes appended (0 when it does not fit).
int PRBsetNOTSUPPORTED(uint8_t* msg, int len, int size, int index, int command);

// The ownership commands 8 to 10 are answered by PRBsetNA, PRBsetNR and
// PRBsetNS of the ownership module (qvNra.h).

// The name of a network command or response id ("GET_AP_ENTRIES_RSP"), or
// "UNKNOWN_CMD".
const char* pn_command_name(int command);
