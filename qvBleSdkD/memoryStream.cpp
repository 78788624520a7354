/*
 * Moves a bounds-checked cursor over a buffer owned by someone else. Reads and writes pass through
 * readArray() and writeArray(), which, like skip(), either handle the full count or leave the
 * position alone and mark the stream failed. The mark makes later calls fail too, until reset() or
 * attach() clears it. The dump functions turn the bytes into hex text for the trace log.
 */
#include "memoryStream.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "qvLog.h"

void MemoryStream::attach(uint8_t* buffer, uint16_t capacity) {
  m_buffer = buffer;
  // A null buffer gets capacity 0, so any access of one byte or more is refused before the pointer
  // is used.
  m_capacity = buffer ? capacity : 0;
  m_position = 0;
  m_failed = false;
}

void MemoryStream::reset() {
  m_position = 0;
  m_failed = false;
}

bool MemoryStream::writeArray(const void* src, uint16_t n) {
  if (m_failed || n > getRemaining() || (n && !src)) {
    m_failed = true;
    return false;
  }
  if (n)
    std::memcpy(m_buffer + m_position, src, n);
  m_position = uint16_t(m_position + n);
  return true;
}

bool MemoryStream::readArray(void* dst, uint16_t n) {
  if (m_failed || n > getRemaining()) {
    m_failed = true;
    // The destination is zeroed in full, so a caller that checks good() later never works on
    // uninitialised bytes.
    if (dst && n)
      std::memset(dst, 0, n);
    return false;
  }
  if (n)
    std::memcpy(dst, m_buffer + m_position, n);
  m_position = uint16_t(m_position + n);
  return true;
}

uint8_t MemoryStream::readU8() {
  uint8_t v = 0;
  readArray(&v, 1);
  return v;
}

bool MemoryStream::skip(uint16_t n) {
  if (m_failed || n > getRemaining()) {
    m_failed = true;
    return false;
  }
  m_position = uint16_t(m_position + n);
  return true;
}

bool MemoryStream::appendRemaining(const MemoryStream& other) {
  // All or nothing: if the rest of the other stream does not fit, no byte is copied and this
  // stream fails.
  return writeArray(other.current(), other.getRemaining());
}

void MemoryStream::dumpLabelled(const char* label) const {
  QV_KLOG(UTIL_LOG_TRACE, "%s: m_index:%d", label ? label : "MemStream", m_position);
  dumpArray(m_buffer, m_position);
}

void MemoryStream::dumpAll() const {
  dumpArray(m_buffer, m_capacity);
}

MemoryStream& operator<<(MemoryStream& s, uint8_t v) {
  s.writeU8(v);
  return s;
}

MemoryStream& operator>>(MemoryStream& s, uint8_t& v) {
  v = s.readU8();
  return s;
}

void formatHexLines(const uint8_t* bytes, uint16_t count, char* out, unsigned outSize) {
  if (!outSize)
    return;
  unsigned used = 0;
  out[0] = '\0';
  // Each byte takes three characters, and the terminator one more.
  for (uint16_t i = 0; i < count && used + 4 <= outSize; ++i) {
    // The loop condition leaves room for this write: with outSize 4 one byte fits as two digits, a
    // blank and the terminator, and a second is dropped.
    used += unsigned(std::snprintf(out + used, outSize - used, "%02x ", bytes[i]));
    if ((i + 1) % 16 == 0 && used + 1 < outSize) {
      out[used++] = '\n';
      out[used] = '\0';
    }
  }
}

void dumpArray(const uint8_t* bytes, uint16_t count) {
  if (g_logLevel < UTIL_LOG_TRACE)
    return;
  if (!bytes) {
    QV_KLOG(UTIL_LOG_TRACE, "None\n");
    return;
  }
  // For 16 bytes this is 48 + 1 + 1 = 50: the digits and blanks, one newline and the terminator.
  std::vector<char> text(size_t(count) * 3 + count / 16 + 1);
  formatHexLines(bytes, count, text.data(), unsigned(text.size()));
  QV_KLOG(UTIL_LOG_TRACE, "%s\n", text.data());
}
