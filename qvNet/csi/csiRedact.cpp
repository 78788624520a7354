#include "csiRedact.h"

#include "qvSecret.h"

// The one mask of the common library reads the store's own records too
// ("CI", "CN", the "ci" answer) by the keys whose values are secrets, the
// same keys as the store's table (qvCsiKeySecret).

int csi_redact(uint8_t* msg, int len) {
  return tlv_mask_passphrases(msg, len);
}

int csi_redact_unread(uint8_t* msg, int len) {
  return tlv_mask_unread(msg, len);
}

void csi_hexprint(const char* label, uint32_t addr, const uint8_t* msg, int len) {
  hexprint_masked_by(label, addr, msg, len, csi_redact);
}

void csi_hexprint_unread(const char* label, uint32_t addr, const uint8_t* msg, int len) {
  hexprint_masked_by(label, addr, msg, len, csi_redact_unread);
}
