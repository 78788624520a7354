// The process-wide CSI mutex: every csi_get and csi_set of the HTTP server
// is made under it. It is the innermost lock: nothing else is taken while it
// is held. A control request holds it for its whole run (qvcontrol.h), so
// the handlers inside call the CSI library without locking again.
#pragma once

#include <cstdint>
#include <mutex>

std::mutex& qvhttp_csi_mutex();

// A 4-byte CSI key as a host-order number, read under the CSI mutex (or
// without taking it when the caller holds it). 0 and the value, or the CSI
// library's non-zero result (and -1 for a value that is not 4 bytes long);
// *value stays 0 then.
int qvhttp_csi_get_u32(uint32_t key, uint32_t* value, bool haveLock = false);
