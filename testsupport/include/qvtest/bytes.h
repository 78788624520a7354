#pragma once
// Message bytes as tests expect them, built by hand and independently of the
// common library the programs under test use: TLV messages, remote-API
// requests, texts and hex.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace qvtest {

using Bytes = std::vector<uint8_t>;

// The characters of a text, without a terminator.
Bytes Text(const std::string& text);
// Two lower-case hex digits per byte.
std::string Hex(const uint8_t* data, size_t length);
inline std::string Hex(const Bytes& bytes) {
  return Hex(bytes.data(), bytes.size());
}
Bytes Concat(std::initializer_list<Bytes> parts);

// An element {0, u16 big-endian length, type, value}.
struct Elem {
  int type;
  Bytes value;
};
// Header {u16 big-endian total, 0, category}, the elements, and the end
// marker {0, 0, 0, 0xEE} when `end`.
Bytes Message(int category, const std::vector<Elem>& elements, bool end = true);
// A remote-API request {0, group, action, u16 big-endian payload length} and
// the payload.
Bytes Api(int group, int action, const Bytes& payload = {});

// The value of the first element of `type` in a message built as above, or
// empty; the walk stops at an element that runs past the end.
Bytes ElementOf(const Bytes& message, int type);

}  // namespace qvtest
