#include "csiRedact.h"

#include <cstring>

#include "csiKeys.h"
#include "qvLog.h"
#include "qvSecret.h"
#include "qvTlv.h"

namespace {

// Walks the elements of a message that lie within both `len` and the header's
// total, calling fn(element) until it returns true.
template <typename Fn>
void eachElement(uint8_t* msg, int len, Fn fn) {
  if (msg == nullptr || len < TLV_HDR_LEN) {
    return;
  }
  int total = sntlv_msg_len(msg, len);
  if (total > len) {
    total = len;
  }
  int off = TLV_HDR_LEN;
  while (off + TLV_ELEM_HDR <= total) {
    uint8_t* elem = msg + off;
    int size = TLV_ELEM_HDR + tlv_elem_len(elem);
    if (off + size > total) {
      return;
    }
    if (fn(elem)) {
      return;
    }
    off += size;
  }
}

int maskRecord(uint8_t* rec, int avail) {
  if (avail < CSI_REC_HDR || !csi_key_secret(rec[0])) {
    return 0;
  }
  uint32_t n = csi_rec_len(rec);
  if (n > static_cast<uint32_t>(avail - CSI_REC_HDR)) {
    n = static_cast<uint32_t>(avail - CSI_REC_HDR);
  }
  std::memset(rec + CSI_REC_HDR, '*', n);
  return static_cast<int>(n);
}

// The passphrases every daemon masks (with `unread` the whole argument),
// and the values of secret keys in the store's own records ("CI", "CN" and
// the "ci" answer).
int redact(uint8_t* msg, int len, bool unread) {
  int masked = unread ? tlv_mask_unread(msg, len) : tlv_mask_passphrases(msg, len);
  char cmd[3] = "";
  eachElement(msg, len, [&](uint8_t* elem) {
    if (elem[3] == TLV_CMD && tlv_elem_len(elem) >= 2) {
      cmd[0] = static_cast<char>(elem[4]);
      cmd[1] = static_cast<char>(elem[5]);
      return true;
    }
    return false;
  });
  bool record = !unread && (std::strcmp(cmd, "CI") == 0 || std::strcmp(cmd, "CN") == 0);
  bool answer = std::strcmp(cmd, "ci") == 0;
  if (!record && !answer) {
    return masked;
  }
  eachElement(msg, len, [&](uint8_t* elem) {
    int n = tlv_elem_len(elem);
    if (record && elem[3] == TLV_CMDARG) {
      masked += maskRecord(elem + TLV_ELEM_HDR, n);
    } else if (answer && elem[3] == TLV_RSPARG && n > 1) {
      masked += maskRecord(elem + TLV_ELEM_HDR + 1, n - 1);
    }
    return false;
  });
  return masked;
}

}  // namespace

int csi_redact(uint8_t* msg, int len) {
  return redact(msg, len, false);
}

int csi_redact_unread(uint8_t* msg, int len) {
  return redact(msg, len, true);
}

void csi_hexprint(const char* label, uint32_t addr, const uint8_t* msg, int len) {
  hexprint_masked_by(label, addr, msg, len, csi_redact);
}

void csi_hexprint_unread(const char* label, uint32_t addr, const uint8_t* msg, int len) {
  hexprint_masked_by(label, addr, msg, len, csi_redact_unread);
}
