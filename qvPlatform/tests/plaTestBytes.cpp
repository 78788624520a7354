/*
 * Builds the messages that unit and sandbox tests send or expect, so that a check can compare
 * whole messages byte for byte.
 */
#include "plaTest.h"

namespace platest {

Bytes request(int category, const std::string& cmd, const Bytes& arg, const std::string& src,
              const std::string& dst) {
  return Message(category, {{0x41, Text(cmd)}, {0x42, arg}, {0x44, Text(src)}, {0x43, Text(dst)}});
}

Bytes reply(int category, const std::string& cmd, const Bytes& arg, const std::string& src,
            const std::string& dst, const Bytes* rsp) {
  // Only the types swap: src, 0x44 in the request, returns as 0x43 in the same position.
  std::vector<qvtest::Elem> e = {{0x41, Text(cmd)}, {0x42, arg}, {0x43, Text(src)}, {0x44, Text(dst)}};
  if (rsp != nullptr) {
    e.push_back({0x45, *rsp});
  }
  return Message(category + 1, e);
}

// 0x12345678 gives 78 56 34 12.
Bytes le32(uint32_t v) {
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 24)};
}

}  // namespace platest
