/*
 * Provides the one CSI mutex and a reader for 4-byte keys; a caller already holding the mutex must
 * pass haveLock, since a std::mutex cannot be locked twice.
 */
#include "csi_lock.h"

#include "csi.h"

std::mutex& qvhttp_csi_mutex() {
  static std::mutex mutex;
  return mutex;
}

int qvhttp_csi_get_u32(uint32_t key, uint32_t* value, bool haveLock) {
  *value = 0;
  uint32_t buffer = 0;
  uint32_t length = 0;
  int rc;
  if (haveLock) {
    rc = csi_get(key, sizeof buffer, &length, &buffer);
  } else {
    std::lock_guard<std::mutex> lock(qvhttp_csi_mutex());
    rc = csi_get(key, sizeof buffer, &length, &buffer);
  }
  if (rc != 0) {
    return rc;
  }
  if (length != sizeof buffer) {
    return -1;
  }
  *value = buffer;
  return 0;
}
