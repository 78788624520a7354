// The cursor through which every BLE packet and message body is read and
// written. It never owns its buffer. Unlike a bare cursor it refuses any read
// or write that would leave the capacity: the bytes are not copied, reads
// give zeros, and the stream is marked failed until reset or attach, so a
// parser of outside bytes checks good() once at its end.
#pragma once

#include <cstdint>

class MemoryStream {
 public:
  MemoryStream() = default;
  MemoryStream(uint8_t* buffer, uint16_t capacity) { attach(buffer, capacity); }
  virtual ~MemoryStream() = default;
  MemoryStream(const MemoryStream&) = delete;
  MemoryStream& operator=(const MemoryStream&) = delete;

  // The first capacity bytes as a trace-level dump.
  virtual void dumpAll() const;

  void attach(uint8_t* buffer, uint16_t capacity);
  void reset();
  bool writeArray(const void* src, uint16_t n);
  bool readArray(void* dst, uint16_t n);
  bool writeU8(uint8_t v) { return writeArray(&v, 1); }
  uint8_t readU8();
  // Advances over n bytes without copying them.
  bool skip(uint16_t n);

  uint8_t* getBuffer() const { return m_buffer; }
  const uint8_t* current() const { return m_buffer + m_position; }
  uint16_t getLength() const { return m_position; }
  uint16_t getCapacity() const { return m_capacity; }
  uint16_t getRemaining() const { return m_position >= m_capacity ? 0 : uint16_t(m_capacity - m_position); }
  bool good() const { return !m_failed; }
  // Copies the other stream's bytes from its position up to its capacity to
  // this position; the other stream does not move.
  bool appendRemaining(const MemoryStream& other);
  // "%s: m_index:%d" with the label ("MemStream" for null), then the bytes
  // written or read so far.
  void dumpLabelled(const char* label) const;

 private:
  uint8_t* m_buffer = nullptr;
  uint16_t m_position = 0;
  uint16_t m_capacity = 0;
  bool m_failed = false;
};

MemoryStream& operator<<(MemoryStream& s, uint8_t v);
MemoryStream& operator>>(MemoryStream& s, uint8_t& v);

// Trace-level hex text of count bytes: two lower-case digits and a blank per
// byte, a newline after every 16th; "None" for a null pointer.
void dumpArray(const uint8_t* bytes, uint16_t count);
// The text dumpArray logs, for tests.
void formatHexLines(const uint8_t* bytes, uint16_t count, char* out, unsigned outSize);
