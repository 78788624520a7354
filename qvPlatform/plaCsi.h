// The platform daemon's access to the camera status interface: every
// csi_get and csi_set of the daemon holds one process-wide mutex, and the
// table of the 133 status keys tells whether a key's value is a text or a
// secret (qvcsi_key_name names it).
#pragma once

#include <cstdint>

#include "qvCsiKeys.h"

enum PlaCsiStorage : uint8_t {
  PLA_CSI_UNSTORED,
  PLA_CSI_READONLY,
  PLA_CSI_PERSISTENT,
  PLA_CSI_DYNAMIC,
  PLA_CSI_CRITICAL,
};

struct PlaCsiKeyRow {
  CsiKey key;  // qvcsi_key_name names it
  PlaCsiStorage storage;
  bool text;    // the value is a text, else bytes
  bool secret;  // the value never reaches a log line
};
extern const PlaCsiKeyRow pla_csi_keys[CSI_KEYS];

// The row of a key, or null outside the table.
const PlaCsiKeyRow* pla_csi_key(uint32_t key);

// csi_get and csi_set under the daemon's CSI mutex; the results are theirs
// (0 on success). *len holds the stored value's length after a read, which
// may exceed size: only min(size, *len) bytes are in buf.
int pla_csi_get(uint32_t key, uint32_t size, uint32_t* len, void* buf);
int pla_csi_set(uint32_t key, const void* value, uint32_t len);
