// Fixed-width integers in a byte buffer, little-endian (the CSI records and
// most message arguments) or big-endian (the TLV headers, the camera's
// status words, the media file formats). The buffer needs no alignment; no
// function looks at more than its width in bytes.
#pragma once

#include <cstdint>

// Assembles the value from single bytes, so the result is the same whatever the host's own byte
// order: bytes 34 12 give 0x1234.
inline uint16_t qv_load_le16(const void* at) {
  const uint8_t* p = static_cast<const uint8_t*>(at);
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}
inline uint32_t qv_load_le32(const void* at) {
  const uint8_t* p = static_cast<const uint8_t*>(at);
  // Each byte is widened to uint32_t before its shift; as a plain int, a top byte of 0x80 or more
  // shifted by 24 would reach the sign bit.
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
inline uint64_t qv_load_le64(const void* at) {
  const uint8_t* p = static_cast<const uint8_t*>(at);
  // The low half comes first in memory. The high half must be 64 bits wide before the shift, since
  // shifting a 32-bit value by 32 is undefined.
  return static_cast<uint64_t>(qv_load_le32(p)) | static_cast<uint64_t>(qv_load_le32(p + 4)) << 32;
}
inline uint16_t qv_load_be16(const void* at) {
  const uint8_t* p = static_cast<const uint8_t*>(at);
  // Bytes 12 34 give 0x1234.
  return static_cast<uint16_t>(p[0] << 8 | p[1]);
}
inline uint32_t qv_load_be32(const void* at) {
  const uint8_t* p = static_cast<const uint8_t*>(at);
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | static_cast<uint32_t>(p[3]);
}
inline uint64_t qv_load_be64(const void* at) {
  const uint8_t* p = static_cast<const uint8_t*>(at);
  // Here the first four bytes are the high half, the reverse of qv_load_le64.
  return static_cast<uint64_t>(qv_load_be32(p)) << 32 | static_cast<uint64_t>(qv_load_be32(p + 4));
}

inline void qv_store_le16(void* at, uint16_t v) {
  uint8_t* p = static_cast<uint8_t*>(at);
  // The cast keeps only the low eight bits, so 0x1234 is stored as 34 12.
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void qv_store_le32(void* at, uint32_t v) {
  uint8_t* p = static_cast<uint8_t*>(at);
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}
inline void qv_store_le64(void* at, uint64_t v) {
  uint8_t* p = static_cast<uint8_t*>(at);
  qv_store_le32(p, static_cast<uint32_t>(v));
  // The shift by 32 leaves just the high half, which qv_store_le32 puts in bytes 4 to 7.
  qv_store_le32(p + 4, static_cast<uint32_t>(v >> 32));
}
inline void qv_store_be16(void* at, uint16_t v) {
  uint8_t* p = static_cast<uint8_t*>(at);
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
inline void qv_store_be32(void* at, uint32_t v) {
  uint8_t* p = static_cast<uint8_t*>(at);
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}
inline void qv_store_be64(void* at, uint64_t v) {
  uint8_t* p = static_cast<uint8_t*>(at);
  // High half first, so that qv_load_be64 reads the same value back.
  qv_store_be32(p, static_cast<uint32_t>(v >> 32));
  qv_store_be32(p + 4, static_cast<uint32_t>(v));
}
