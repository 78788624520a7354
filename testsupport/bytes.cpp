/*
 * Builds and reads the length-prefixed messages that tests send and check. A message starts with
 * four bytes, a big-endian total length at 0 and the category at 3, and each element carries its
 * value length at 1, its type at 3 and its value from 4. Message writes that layout and ElementOf
 * walks it back.
 */
#include "qvtest/bytes.h"

namespace qvtest {

namespace {

void Put16(Bytes* b, size_t at, size_t value) {
  (*b)[at] = static_cast<uint8_t>(value >> 8);
  (*b)[at + 1] = static_cast<uint8_t>(value);
}

void AddElement(Bytes* b, int type, const Bytes& value) {
  size_t at = b->size();
  b->resize(at + 4);
  Put16(b, at + 1, value.size());
  (*b)[at + 3] = static_cast<uint8_t>(type);
  b->insert(b->end(), value.begin(), value.end());
}

}  // namespace

Bytes Text(const std::string& text) {
  return Bytes(text.begin(), text.end());
}

std::string Hex(const uint8_t* data, size_t length) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  s.reserve(2 * length);
  for (size_t i = 0; i < length; ++i) {
    s.push_back(kDigits[data[i] >> 4]);
    s.push_back(kDigits[data[i] & 0x0f]);
  }
  return s;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) {
    all.insert(all.end(), part.begin(), part.end());
  }
  return all;
}

Bytes Message(int category, const std::vector<Elem>& elements, bool end) {
  Bytes b = {0, 0, 0, static_cast<uint8_t>(category)};
  for (const Elem& e : elements) {
    AddElement(&b, e.type, e.value);
  }
  if (end) {
    AddElement(&b, 0xEE, {});
  }
  // Set last because the total covers the header and the closing element: one 2-byte value plus
  // the end gives 4 + 6 + 4 = 14.
  Put16(&b, 0, b.size());
  return b;
}

Bytes Api(int group, int action, const Bytes& payload) {
  Bytes r = {0, static_cast<uint8_t>(group), static_cast<uint8_t>(action), 0, 0};
  Put16(&r, 3, payload.size());
  r.insert(r.end(), payload.begin(), payload.end());
  return r;
}

Bytes ElementOf(const Bytes& message, int type) {
  for (size_t at = 4; at + 4 <= message.size();) {
    const size_t n = static_cast<size_t>(message[at + 1] << 8 | message[at + 2]);
    // A length running past the buffer ends the walk, and the empty result is the same as for a
    // missing element.
    if (at + 4 + n > message.size()) {
      break;
    }
    if (message[at + 3] == type) {
      return Bytes(message.begin() + static_cast<long>(at + 4),
                   message.begin() + static_cast<long>(at + 4 + n));
    }
    at += 4 + n;
  }
  return {};
}

}  // namespace qvtest
