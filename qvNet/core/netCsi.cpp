/*
 * Reads stored CSI values without their record header and empties the store.
 */
#include "netCsi.h"

#include <cstring>

#include "jsonFile.h"

int csi_stored_value(int key, void* out, int cap) {
  if (get_csi_json(key) == nullptr) {
    return -1;
  }
  uint8_t rec[CSI_REC_MAX];
  // A value longer than cap is not copied, but its length is still returned.
  int n = get_csi_struct(rec, sizeof rec, key) - CSI_REC_HDR;
  if (out != nullptr && n > 0 && n <= cap) {
    std::memcpy(out, rec + CSI_REC_HDR, static_cast<size_t>(n));
  }
  return n;
}

void csi_clear() {
  dynamic_state_init();
  dynamic_file.flags = 0;
  csi_clear_subscribers();
}
