// Reactions of the network manager to changes of the CSI keys it follows.
// The daemon subscribes its own inbox to 23 keys at start; every change of
// one of them, whoever made it, comes back as a "CN" (categories 12, 14,
// 18) carrying the key's csiStruct {u8 key, u32 little-endian length,
// value}, and csi_react turns it into status bits, events of the state
// machines and stored values:
//
//   3   recording: flag, bit 54, RECORDING and BV_EVT_RECORDING (not 0)
//   30  offload activity: BV_EVT_START, _STARTPWR or _STOP (1, 2, 3)
//   38  bit 56        43  battery level       61  bit 42 (+ EXTERNAL_POWER)
//   64  bit 45, LED_CONFIG                    69  sensor count, bit 7
//   81  Bluetooth role (1: BT_ROLE_ONLY_CENT) 84  owner state transitions
//   85, 91, 93  the RESUME, SUSPEND, COLDBOOT power sequences
//   92  the relay's analytics source          102 cloud-feature flag
//   120 ANL_NET_CNT   125 the analytics counters restored from their text
//   127 late wake reason   128 bit 57   129 bit 55
// Other keys are acknowledged without effect. Only the reading of the first
// four value bytes (and of the text of 85, 91, 93 and 125) depends on the
// value's length; shorter values read as zeros.
// Main thread only.
#pragma once

#include <cstdint>

// "CN" to the daemon itself: applies the reaction and answers {0}; the
// answer (category + 1, TLV_CONTEXT kept) paces the next notice. A "CN"
// that does not come from the daemon's own store ("/to_qvnet") changes
// nothing and is refused with {1}.
int KQsetCN(uint8_t* msg, int len, int cap, int row);

// The reaction to one key's new value of `len` bytes.
void csi_react(uint8_t key, uint32_t len, const uint8_t* value);

// Values the reactions keep for other modules (0 at start).
uint32_t csi_battery_level();
uint8_t csi_owner_state();
uint8_t csi_cloud_feature();
// All kept values back to 0 (start of a test).
void csi_reactions_reset();
