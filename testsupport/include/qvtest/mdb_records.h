// Wire bytes of the media database built by hand for the tests, field by
// field, independently of the library's own encoders.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace rec {

using Bytes = std::vector<uint8_t>;

// Builds media database records as flat byte vectors. u32, u64 and name each append one field to
// the vector they are given, and the record builders call them in wire order and return the
// result. Integers go out least significant byte first whatever the host's order, so 7 becomes 07
// 00 00 00. Nothing is put between fields, so the order of the calls is the layout. cat joins
// finished records, and word reads a field back.
inline void u32(Bytes* b, uint32_t v) {
  for (int i = 0; i < 4; ++i) {
    b->push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
}
inline void u64(Bytes* b, uint64_t v) {
  u32(b, static_cast<uint32_t>(v));
  u32(b, static_cast<uint32_t>(v >> 32));
}
// Writes exactly width bytes: a longer text is cut and a shorter one padded with zeros.
// "ZELK0001.JPG" fills a width of 12, so no NUL follows it.
inline void name(Bytes* b, const std::string& s, size_t width) {
  for (size_t i = 0; i < width; ++i) {
    b->push_back(i < s.size() ? static_cast<uint8_t>(s[i]) : 0);
  }
}
inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) {
    out.insert(out.end(), p.begin(), p.end());
  }
  return out;
}
// The offset is not checked, so offset + 3 must lie inside b.
inline uint32_t word(const Bytes& b, size_t offset) {
  return static_cast<uint32_t>(b[offset]) | static_cast<uint32_t>(b[offset + 1]) << 8 |
         static_cast<uint32_t>(b[offset + 2]) << 16 | static_cast<uint32_t>(b[offset + 3]) << 24;
}

// db_response_header: command, status, count_returned, version 7, token.
inline Bytes header(uint32_t command, uint32_t status, uint32_t count, uint32_t token = 0) {
  Bytes b;
  u32(&b, command);
  u32(&b, status);
  u32(&b, count);
  u32(&b, 7);
  u32(&b, token);
  return b;
}

// db_list_response_header.
inline Bytes listHeader(uint32_t count, uint32_t start, uint32_t options, uint32_t query, uint32_t total,
                        uint32_t session = 0x5e55, uint32_t status = 0) {
  Bytes b = header(0, status, count);
  u32(&b, start);
  u32(&b, options);
  u32(&b, query);
  u32(&b, total);
  u32(&b, session);
  return b;
}

struct Content {
  int32_t type = 4;
  std::string dir = "100ZELKO";
  std::string file = "ZELK0001.JPG";
  uint32_t created = 1500000000;
  uint32_t modified = 1500000100;
  uint32_t highlights = 0;
  uint32_t properties = 0;
  uint32_t uploadStatus = 0;
  uint64_t size = 4096;
  uint32_t confidence = 0;
};

// db_content_info, 60 bytes.
inline Bytes content(const Content& c) {
  Bytes b;
  u32(&b, static_cast<uint32_t>(c.type));
  name(&b, c.dir, 8);
  name(&b, c.file, 12);
  u32(&b, c.created);
  u32(&b, c.modified);
  u32(&b, c.highlights);
  u32(&b, c.properties);
  u32(&b, c.uploadStatus);
  // Starts at offset 4 + 8 + 12 + 5 * 4 = 44, directly after uploadStatus and without alignment to
  // 8.
  u64(&b, c.size);
  u32(&b, c.confidence);
  u32(&b, 0);
  return b;
}

// db_video_specific_info, 24 bytes, then the Keymark times.
inline Bytes video(uint32_t lrv, uint32_t durationMs, uint32_t level, uint32_t profile,
                   const std::vector<uint32_t>& times, uint32_t clipped = 0) {
  Bytes b;
  u32(&b, lrv);
  u32(&b, durationMs);
  u32(&b, level);
  u32(&b, profile);
  u32(&b, static_cast<uint32_t>(times.size()));
  u32(&b, clipped);
  for (uint32_t t : times) {
    u32(&b, t);
  }
  return b;
}

// db_group_content_info, 24 bytes.
inline Bytes group(uint32_t number, uint32_t first, uint32_t last, uint32_t missing, uint64_t size) {
  Bytes b;
  u32(&b, number);
  u32(&b, first);
  u32(&b, last);
  u32(&b, missing);
  u64(&b, size);
  return b;
}

// A bitmap of ((last - first) >> 5) + 1 words, MSB first; set(n) for each
// number n from first to last.
inline Bytes bitmap(uint32_t first, uint32_t last, const std::function<bool(uint32_t)>& set) {
  // Both ends count: first 1 and last 33 give (32 >> 5) + 1 = 2 words, 8 bytes. last must not be
  // below first, as the subtraction is unsigned.
  Bytes b((((last - first) >> 5) + 1) * 4, 0);
  for (uint32_t n = first; n <= last; ++n) {
    if (set(n)) {
      // With first 1, number 10 is at distance 9: byte 1, mask 0x80 >> 1 = 0x40.
      b[(n - first) >> 3] |= static_cast<uint8_t>(0x80u >> ((n - first) & 7));
    }
  }
  return b;
}

// db_more_info, 28 bytes.
inline Bytes moreInfo(uint32_t w, uint32_t h, uint32_t num, uint32_t den, uint32_t prog, uint32_t sub) {
  Bytes b;
  for (uint32_t v : {w, h, num, den, prog, sub, 0u}) {
    u32(&b, v);
  }
  return b;
}

inline Bytes zumi(uint8_t first) {
  Bytes b;
  // Sixteen consecutive values that wrap after 255: first 250 gives 250 to 255, then 0 to 9.
  for (int i = 0; i < 16; ++i) {
    b.push_back(static_cast<uint8_t>(first + i));
  }
  return b;
}

}  // namespace rec
