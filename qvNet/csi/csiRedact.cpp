#include "csiRedact.h"

#include <cstring>

#include "csiKeys.h"
#include "qvLog.h"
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

int maskRange(uint8_t* value, int n, int from, int to) {
  if (to > n) {
    to = n;
  }
  if (from >= to) {
    return 0;
  }
  std::memset(value + from, '*', static_cast<size_t>(to - from));
  return to - from;
}

// Passphrases inside the arguments of the Wi-Fi side's commands (their
// replies keep the same argument): the access point's in "AP" {mode, 1, p,
// passphrase, ...}; a network's in the passphrase field (argument bytes 37
// to 69) of the network record of "CL", "CT" and "CZ"; everything behind
// the SSID's NUL in "CQ"; the whole protobuf request of a CONNECT_NEW "PN".
int maskArgument(const char* cmd, uint8_t* value, int n, int pnCommand) {
  if (std::strcmp(cmd, "AP") == 0 && n >= 3 && value[1] == 1) {
    return maskRange(value, n, 3, 3 + value[2]);
  }
  if (std::strcmp(cmd, "CL") == 0 || std::strcmp(cmd, "CT") == 0 || std::strcmp(cmd, "CZ") == 0) {
    return maskRange(value, n, 37, 70);
  }
  if (std::strcmp(cmd, "CQ") == 0) {
    const uint8_t* nul = static_cast<const uint8_t*>(std::memchr(value, 0, static_cast<size_t>(n)));
    return nul != nullptr ? maskRange(value, n, static_cast<int>(nul - value) + 1, n) : 0;
  }
  if (std::strcmp(cmd, "PN") == 0 && pnCommand == 5) {
    return maskRange(value, n, 0, n);
  }
  return 0;
}

}  // namespace

int csi_redact(uint8_t* msg, int len) {
  char cmd[3] = "";
  eachElement(msg, len, [&](uint8_t* elem) {
    if (elem[3] == TLV_CMD && tlv_elem_len(elem) >= 2) {
      cmd[0] = static_cast<char>(elem[4]);
      cmd[1] = static_cast<char>(elem[5]);
      return true;
    }
    return false;
  });
  // The command of a network-management "PN" (feature 2), response bit
  // cleared; -1 for others.
  int pnCommand = -1;
  eachElement(msg, len, [&](uint8_t* elem) {
    if (elem[3] == TLV_CONTEXT && tlv_elem_len(elem) >= 2 && elem[4] == 2) {
      pnCommand = elem[5] & 0x7f;
      return true;
    }
    return false;
  });
  // The saved-network text of "ND" and "nd" travels in TLV_APSSID.
  bool networks = std::strcmp(cmd, "ND") == 0 || std::strcmp(cmd, "nd") == 0;
  bool record = std::strcmp(cmd, "CI") == 0 || std::strcmp(cmd, "CN") == 0;
  bool answer = std::strcmp(cmd, "ci") == 0;
  int masked = 0;
  eachElement(msg, len, [&](uint8_t* elem) {
    int n = tlv_elem_len(elem);
    if (elem[3] == TLV_APPASS || (networks && elem[3] == TLV_APSSID)) {
      std::memset(elem + TLV_ELEM_HDR, '*', static_cast<size_t>(n));
      masked += n;
    } else if (elem[3] == TLV_CMDARG && !record) {
      masked += maskArgument(cmd, elem + TLV_ELEM_HDR, n, pnCommand);
    } else if (record && elem[3] == TLV_CMDARG) {
      masked += maskRecord(elem + TLV_ELEM_HDR, n);
    } else if (answer && elem[3] == TLV_RSPARG && n > 1) {
      masked += maskRecord(elem + TLV_ELEM_HDR + 1, n - 1);
    }
    return false;
  });
  return masked;
}

void csi_hexprint(const char* label, uint32_t addr, const uint8_t* msg, int len) {
  if (msg == nullptr || len <= 0) {
    return;
  }
  uint8_t copy[QVMSG_MAX];
  int n = len < QVMSG_MAX ? len : QVMSG_MAX;
  std::memcpy(copy, msg, static_cast<size_t>(n));
  csi_redact(copy, n);
  hexprint(label, addr, copy, n);
}
