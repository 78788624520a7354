/*
 * Holds a value as a row of bytes, integers most significant byte first, and exchanges it with a
 * MemoryStream as one length byte and the data. The methods change the size through resize(),
 * which drops the old content and puts more than 4 bytes in a heap block the object owns. The
 * fixed-width setters enlarge a value that is too small but do not shrink a larger one.
 */
#include "FlexValue.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "qvLog.h"

FlexValue::FlexValue(int type, int size) {
  switch (type) {
    case kByte:
      resize(1);
      break;
    case kInt32:
      resize(4);
      break;
    case kInt64:
      resize(8);
      break;
    case kText:
      resize(size > 0 ? size : 0);
      break;
    default:
      break;
  }
}

FlexValue::FlexValue(const FlexValue& other) {
  resize(other.m_size);
  std::memcpy(data(), other.data(), size_t(m_size));
  m_present = other.m_present;
}

FlexValue& FlexValue::operator=(const FlexValue& other) {
  // Without this check resize() would clear the source before it is copied.
  if (this == &other)
    return *this;
  resize(other.m_size);
  std::memcpy(data(), other.data(), size_t(m_size));
  m_present = other.m_present;
  return *this;
}

FlexValue::~FlexValue() {
  delete[] m_heap;
}

void FlexValue::resize(int size) {
  delete[] m_heap;
  m_heap = nullptr;
  std::memset(m_inline, 0, sizeof m_inline);
  m_size = size;
  if (size > 4)
    m_heap = new uint8_t[size_t(size)]();
}

int FlexValue::setBytes(const void* src, int size) {
  resize(size > 0 ? size : 0);
  if (src && m_size)
    std::memcpy(data(), src, size_t(m_size));
  return 1;
}

int FlexValue::setU8(uint8_t v) {
  if (m_size < 1)
    resize(1);
  data()[0] = v;
  return 1;
}

int FlexValue::setU32(uint32_t v) {
  if (m_size < 4)
    resize(4);
  uint8_t* d = data();
  for (int i = 0; i < 4; ++i)
    d[i] = uint8_t(v >> (8 * (3 - i)));
  return 1;
}

// Keeps the size and fits the number to it: 0x1234 becomes 12 34 in two bytes and 34 in one.
// Beyond four bytes the leading ones get 0, as shifting a 32-bit value by 32 or more is undefined.
int FlexValue::setUnsigned(uint32_t v) {
  uint8_t* d = data();
  for (int i = 0; i < m_size; ++i) {
    unsigned shift = 8u * unsigned(m_size - 1 - i);
    d[i] = shift >= 32 ? 0 : uint8_t(v >> shift);
  }
  return 1;
}

int FlexValue::setU64(uint64_t v) {
  if (m_size < 8)
    resize(8);
  uint8_t* d = data();
  for (int i = 0; i < 8; ++i)
    d[i] = uint8_t(v >> (8 * (7 - i)));
  return 1;
}

// Of a value longer than four bytes only the last four remain, the earlier ones being shifted out.
uint32_t FlexValue::getInt() const {
  uint32_t v = 0;
  const uint8_t* d = data();
  for (int i = 0; i < m_size; ++i)
    v = (v << 8) | d[i];
  return v;
}

// Needs room for the length byte and the data, and writes nothing otherwise. One byte cannot hold
// a length above 255.
bool FlexValue::serialize(MemoryStream& s) const {
  if (m_size > 255 || s.getRemaining() < m_size + 1)
    return false;
  s.writeU8(uint8_t(m_size));
  return s.writeArray(data(), uint16_t(m_size));
}

bool FlexValue::deserialize(MemoryStream& s) {
  resize(0);
  if (s.getRemaining() < 1) {
    s.skip(1);  // marks the stream failed
    return false;
  }
  int n = s.readU8();
  // An announced length beyond what the stream still holds leaves the value empty.
  if (n > s.getRemaining()) {
    s.skip(uint16_t(n));
    return false;
  }
  resize(n);
  return s.readArray(data(), uint16_t(n));
}

void FlexValue::dump() const {
  if (g_logLevel < UTIL_LOG_TRACE)
    return;
  std::string text;
  char hex[4];
  for (int i = 0; i < m_size; ++i) {
    std::snprintf(hex, sizeof hex, "%02x ", data()[i]);
    text += hex;
  }
  QV_KLOG(UTIL_LOG_TRACE, "m_length:%d hex_data:[%s]", m_size, text.c_str());
}

MemoryStream& operator>>(MemoryStream& s, FlexValue& v) {
  v.deserialize(s);
  return s;
}

MemoryStream& operator<<(MemoryStream& s, const FlexValue& v) {
  if (!v.serialize(s))
    s.skip(0xFFFF);  // no room: mark the stream failed
  return s;
}
