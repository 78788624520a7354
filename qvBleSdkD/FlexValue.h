// The parameter value of the byte-coded BLE protocol: on the wire a one-byte
// length n and n bytes; multi-byte integers big-endian. Up to four bytes stay
// inline, longer values live in an owned, zero-filled heap array.
#pragma once

#include <cstdint>

#include "memoryStream.h"

class FlexValue {
 public:
  // Value-type codes of the settings and status tables.
  enum Type : int { kNone = 0, kByte = 1, kInt32 = 2, kInt64 = 3, kText = 4 };

  FlexValue() = default;
  // All bytes zero. kByte: 1 byte, kInt32: 4, kInt64: 8, kText: `size`,
  // anything else: empty.
  FlexValue(int type, int size);
  FlexValue(const FlexValue& other);
  FlexValue& operator=(const FlexValue& other);
  virtual ~FlexValue();

  uint8_t* data() { return m_size > 4 ? m_heap : m_inline; }
  const uint8_t* data() const { return m_size > 4 ? m_heap : m_inline; }
  int size() const { return m_size; }

  // Each returns 1.
  int setBytes(const void* src, int size);
  int setU8(uint8_t v);
  int setU32(uint32_t v);
  // Byte i gets v >> (8 x (size - 1 - i)); 0 where that shift is 32 or more.
  int setUnsigned(uint32_t v);
  int setU64(uint64_t v);

  uint8_t getU8() const { return m_size > 0 ? data()[0] : 0; }
  // The bytes as an unsigned big-endian number, low 32 bits kept.
  uint32_t getInt() const;

  bool isPresent() const { return m_present != 0; }
  void setPresent(bool present) { m_present = present ? 1 : 0; }

  // Writes length and bytes; false when the stream has no room.
  bool serialize(MemoryStream& s) const;
  // Reads a length byte and that many bytes. A length beyond what the
  // stream holds is refused: the value is left empty and the stream failed.
  bool deserialize(MemoryStream& s);
  // "m_length:%d hex_data:[%s]" at trace level.
  void dump() const;

 private:
  void resize(int size);

  uint8_t m_inline[4] = {0, 0, 0, 0};
  uint8_t* m_heap = nullptr;
  int m_size = 0;
  uint8_t m_present = 0;
};

MemoryStream& operator>>(MemoryStream& s, FlexValue& v);
MemoryStream& operator<<(MemoryStream& s, const FlexValue& v);
