/*
 * Builds the store's get and set requests and takes its answers apart, without sending or
 * receiving anything. A message is a 4-byte header followed by typed elements, each with its own
 * 4-byte header. Both builders check their arguments and put the elements in through Writer, which
 * keeps the total length current. On the way back ParseAnswer finds the elements, and ReadValue
 * then copies the value out of the response it found.
 */
#include "csiClient.h"

#include <cstring>

#include "qvMailboxes.h"
#include "qvTLcmds.h"

namespace csiclient {

namespace {

constexpr uint8_t kCmd = 0x41;
constexpr uint8_t kArg = 0x42;
constexpr uint8_t kDst = 0x43;
constexpr uint8_t kSrc = 0x44;
constexpr uint8_t kRsp = 0x45;
constexpr uint8_t kContext = 0x46;
constexpr uint8_t kEnd = 0xee;
constexpr int kHeader = 4;
constexpr int kElemHeader = 4;

constexpr uint8_t kTextKeys[] = {0,  1,   2,   10,  14,  15,  16,  19,  21,  22,  23,  28,  29, 31,
                                 35, 51,  52,  65,  66,  79,  82,  85,  86,  88,  90,  91,  93, 94,
                                 95, 104, 105, 106, 107, 110, 112, 113, 114, 115, 116, 118, 125};

class Writer {
 public:
  explicit Writer(uint8_t* out) : out_(out) {
    out_[0] = 0;
    out_[1] = kHeader;
    out_[2] = 0;
    out_[3] = CAT_QVNET_CMD;
  }
  // Appends one element whose payload is `a` followed by `b`. The first element that does not fit
  // clears ok_, and later ones are then refused even if they would fit, so callers may ignore the
  // result and let finish() report it.
  bool add(uint8_t type, const void* a, size_t alen, const void* b = nullptr, size_t blen = 0) {
    size_t n = alen + blen;
    if (!ok_ || len_ + kElemHeader + n > static_cast<size_t>(kMsgMax)) {
      ok_ = false;
      return false;
    }
    uint8_t* e = out_ + len_;
    e[0] = 0;
    e[1] = static_cast<uint8_t>(n >> 8);
    e[2] = static_cast<uint8_t>(n);
    e[3] = type;
    if (alen > 0) {
      std::memcpy(e + kElemHeader, a, alen);
    }
    if (blen > 0) {
      std::memcpy(e + kElemHeader + alen, b, blen);
    }
    len_ += kElemHeader + n;
    out_[0] = static_cast<uint8_t>(len_ >> 8);
    out_[1] = static_cast<uint8_t>(len_);
    return true;
  }
  // Adds the elements common to both requests, the end element last. Returns the message length,
  // or 0 if any add failed.
  int finish(uint16_t seq, const char* reply_mbox) {
    const uint8_t context[2] = {static_cast<uint8_t>(seq >> 8), static_cast<uint8_t>(seq)};
    add(kContext, context, sizeof context);
    add(kSrc, reply_mbox, std::strlen(reply_mbox));
    add(kDst, QVMBOXtoQVNET, std::strlen(QVMBOXtoQVNET));
    add(kEnd, nullptr, 0);
    return ok_ ? static_cast<int>(len_) : 0;
  }

 private:
  uint8_t* out_;
  size_t len_ = kHeader;
  bool ok_ = true;
};

}  // namespace

bool IsTextKey(uint32_t key) {
  for (uint8_t k : kTextKeys) {
    if (k == key) {
      return true;
    }
  }
  return false;
}

int BuildGet(uint8_t* out, uint8_t key, uint16_t seq, const char* reply_mbox) {
  if (out == nullptr || reply_mbox == nullptr || *reply_mbox == '\0') {
    return 0;
  }
  Writer w(out);
  w.add(kCmd, "ci", 2);
  w.add(kArg, &key, 1);
  return w.finish(seq, reply_mbox);
}

int BuildSet(uint8_t* out, uint8_t key, const void* value, uint32_t len, uint16_t seq,
             const char* reply_mbox) {
  if (out == nullptr || reply_mbox == nullptr || *reply_mbox == '\0' || len > kValueMax ||
      (value == nullptr && len > 0)) {
    return 0;
  }
  // The value's length goes low byte first, unlike the element lengths: 300 is written as 2c 01 00
  // 00.
  const uint8_t head[5] = {key, static_cast<uint8_t>(len), static_cast<uint8_t>(len >> 8),
                           static_cast<uint8_t>(len >> 16), static_cast<uint8_t>(len >> 24)};
  Writer w(out);
  w.add(kCmd, "CI", 2);
  w.add(kArg, head, sizeof head, value, len);
  return w.finish(seq, reply_mbox);
}

// The first element of each kind counts. `out->rsp` points into `msg`, so the buffer must outlive
// the Answer; route() parses again after copying for that reason. A missing sequence number stays
// -1 and does not fail the parse.
bool ParseAnswer(const uint8_t* msg, int len, Answer* out) {
  if (msg == nullptr || out == nullptr || len < kHeader) {
    return false;
  }
  *out = Answer{{0, 0, 0}, -1, nullptr, -1};
  int total = msg[0] << 8 | msg[1];
  if (total < kHeader || total > len) {
    return false;
  }
  int off = kHeader;
  bool ended = false;
  while (off < total) {
    if (off + kElemHeader > total) {
      return false;
    }
    const uint8_t* e = msg + off;
    int n = e[1] << 8 | e[2];
    // Checked before the payload is read, so an element cannot reach past the message's stated
    // total.
    if (off + kElemHeader + n > total) {
      return false;
    }
    const uint8_t* v = e + kElemHeader;
    switch (e[3]) {
      case kCmd:
        if (n >= 2 && out->cmd[0] == 0) {
          out->cmd[0] = static_cast<char>(v[0]);
          out->cmd[1] = static_cast<char>(v[1]);
        }
        break;
      case kContext:
        if (n == 2 && out->seq < 0) {
          out->seq = v[0] << 8 | v[1];
        }
        break;
      case kRsp:
        if (out->rsp == nullptr) {
          out->rsp = v;
          out->rsp_len = n;
        }
        break;
      case kEnd:
        ended = true;
        break;
      default:
        break;
    }
    off += kElemHeader + n;
  }
  return ended && out->cmd[0] != 0;
}

int ReadValue(const Answer& answer, uint32_t key, uint32_t size, uint32_t* len, void* buf) {
  if (answer.rsp == nullptr || answer.rsp_len < 1) {
    return kBadAnswer;
  }
  if (answer.rsp[0] != 0 || answer.rsp_len < 6) {
    return kRefused;
  }
  const uint8_t* rec = answer.rsp + 1;
  uint32_t vlen = static_cast<uint32_t>(rec[1]) | static_cast<uint32_t>(rec[2]) << 8 |
                  static_cast<uint32_t>(rec[3]) << 16 | static_cast<uint32_t>(rec[4]) << 24;
  // Six bytes precede the value: status, key and four of length. A response of 10 bytes thus holds
  // at most 4 value bytes.
  uint32_t held = static_cast<uint32_t>(answer.rsp_len - 6);
  if (rec[0] != key || vlen > held) {
    return kBadAnswer;
  }
  const uint8_t* value = rec + 5;
  bool text = IsTextKey(key);
  if (text && vlen > 0 && value[vlen - 1] == 0) {
    --vlen;
  }
  // A value longer than the buffer is cut to `size`, and the call still returns kOk.
  uint32_t n = vlen < size ? vlen : size;
  uint8_t* out = static_cast<uint8_t*>(buf);
  if (n > 0) {
    std::memcpy(out, value, n);
  }
  // Callers read numbers as a 4-byte integer.
  if (!text && n < 4 && size >= 4) {
    // A one-byte 7 read into a 4-byte buffer becomes 07 00 00 00, with *len 4.
    std::memset(out + n, 0, 4 - n);
    n = 4;
  }
  *len = n;
  return kOk;
}

}  // namespace csiclient
