// Answers from the store's side of the mailbox through the library's
// parser and value reader: nothing is read outside the received bytes and
// nothing written past the caller's buffer.
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "csiClient.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace csiclient;
  if (size < 2 || size - 1 > static_cast<size_t>(kMsgMax)) {
    return 0;
  }
  uint8_t msg[kMsgMax];
  std::memcpy(msg, data + 1, size - 1);
  Answer answer;
  if (!ParseAnswer(msg, static_cast<int>(size - 1), &answer)) {
    return 0;
  }
  if (answer.rsp != nullptr && (answer.rsp < msg || answer.rsp + answer.rsp_len > msg + size - 1)) {
    __builtin_trap();
  }
  for (uint32_t cap : {0u, 1u, 4u, 1400u}) {
    uint8_t buf[1400 + 8];
    std::memset(buf, 0xa5, sizeof buf);
    uint32_t len = 0;
    // A value never outgrows the caller's size, zero-fill included.
    if (ReadValue(answer, data[0], cap, &len, buf) == kOk && (len > cap || buf[cap] != 0xa5)) {
      __builtin_trap();
    }
  }
  return 0;
}
