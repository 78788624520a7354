// Received messages through the CSI handlers as the router hands them over:
// the first input byte picks the handler, the rest is the message. Whatever
// a handler appends or sends must stay a valid message inside its buffer.
#include <cstdint>
#include <cstring>

#include "csiHandlers.h"
#include "csiStore.h"
#include "csiTestMsg.h"
#include "qvLog.h"
#include "qvTlv.h"

namespace {

int checkSent(const char* /*mbox*/, const uint8_t* msg, int len) {
  if (len < TLV_HDR_LEN || len > QVMSG_MAX || tlv_validate(msg) != 0 || sntlv_msg_len(msg, len) != len) {
    __builtin_trap();
  }
  return 0;
}

// The store of the unit tests, with the checking send function.
bool setUp() {
  g_debug_level = 0;
  csitest::FreshStore();
  csi_set_send(checkSent);
  return true;
}

using Handler = int (*)(uint8_t*, int, int, int);
constexpr Handler kHandlers[] = {KQsetCI, KQgetCI, KQsetCR, INrspCN};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = setUp();
  (void)ready;
  if (size < 1 || size - 1 > static_cast<size_t>(QVMSG_MAX)) {
    return 0;
  }
  uint8_t buf[QVMSG_MAX];
  std::memset(buf, 0xEE, sizeof buf);
  std::memcpy(buf, data + 1, size - 1);
  int len = static_cast<int>(size - 1);
  // The router's arrival steps: a valid message without its end marker.
  if (len < TLV_HDR_LEN || sntlv_validate(buf, len) != 0 || tlv_find(buf, TLV_CMD) == nullptr ||
      tlv_find(buf, TLV_SRC) == nullptr || sntlv_remove(buf, QVMSG_MAX, TLV_EE) >= 0) {
    return 0;
  }
  kHandlers[data[0] % 4](buf, sntlv_msg_len(buf, QVMSG_MAX), QVMSG_MAX, 0);
  int after = sntlv_msg_len(buf, QVMSG_MAX);
  if (after < TLV_HDR_LEN || after > QVMSG_MAX) {
    __builtin_trap();
  }
  return 0;
}
