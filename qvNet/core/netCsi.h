// The daemon's store of CSI keys as its handlers use it: the key table and
// the store of csi/ (set_csi_key, get_csi_struct, the subscriptions), and two
// helpers of the unit tests.
#pragma once

#include <cstdint>

#include "csiKeys.h"
#include "csiStore.h"

// The value stored for the key, its bytes copied to out when they fit in
// cap (a text with its NUL), or -1 when the key has no stored value.
int csi_stored_value(int key, void* out, int cap);
// Forgets every dynamic value and every subscription (start of a test).
void csi_clear();
