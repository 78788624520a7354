// The daemon's store of CSI keys, as the handlers set them directly. Values
// are byte strings by key id 0 to 132; the store keeps the last value set.
#pragma once

#include <cstdint>

constexpr int CSI_KEYS = 133;
// Largest value: a record of key, u32 length and value fits 1500 bytes.
constexpr int CSI_VALUE_MAX = 1495;

enum CsiKey : int {
  CSI_RECORDING = 3,
  CSI_BV_ACTIVITY = 30,
  CSI_DEBUG_DMSG_LEVEL = 75,
  CSI_DEBUG_DMSG_HEXDUMP = 76,
  CSI_BT_ROLE = 81,
  CSI_WIRELESS_ANALYTICS_EVENT = 87,
};

// Stores the value of a key. Returns 0, or -1 (logged, nothing stored) for
// an id above 132 or a value longer than CSI_VALUE_MAX.
int set_csi_key(int key, uint32_t len, const void* value);
// The length of the value last stored for the key (its bytes copied to out
// when they fit in cap), or -1 when none was stored.
int csi_stored_value(int key, void* out, int cap);
// Forgets every value (start of a test).
void csi_clear();
