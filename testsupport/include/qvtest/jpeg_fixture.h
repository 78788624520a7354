// Photo files built in the tests: an EXIF block with chosen IFD entries, the
// marker segments around it, and screennails in both storage layouts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace jpegfixture {

using Bytes = std::vector<uint8_t>;

struct Entry {
  uint16_t tag;
  uint16_t type;  // 2 ASCII, 3 SHORT, 4 LONG, 5/10 RATIONAL, 7 UNDEFINED
  uint32_t count;
  Bytes value;  // in the block's byte order; inline when it fits 4 bytes
};

struct ExifLayout {
  bool little = true;
  uint16_t magic = 42;
  std::vector<Entry> ifd0;
  std::vector<Entry> exif;
  std::vector<Entry> gps;
};

Entry Ascii(uint16_t tag, const std::string& text, bool little = true);
Entry Short(uint16_t tag, uint16_t value, bool little = true);
Entry Long(uint16_t tag, uint32_t value, bool little = true);
Entry Undefined(uint16_t tag, const Bytes& bytes);
// Three rationals n/1 for degrees, minutes, seconds.
Entry Degrees(uint16_t tag, uint32_t d, uint32_t m, uint32_t s, bool little = true);

// "Exif\0\0" and the TIFF block.
Bytes ExifPayload(const ExifLayout& layout);
// One marker segment: marker, big-endian length, payload.
Bytes Segment(uint16_t marker, const Bytes& payload);
Bytes Sof0(uint16_t width, uint16_t height);
// SOI, the given segments, SOF0 (unless width is 0), SOS, scan bytes, EOI.
Bytes Photo(const std::vector<Bytes>& segments, uint16_t width, uint16_t height, uint32_t scanBytes);

void WriteFile(const std::string& path, const Bytes& bytes);
std::string Scratch(const std::string& name);

}  // namespace jpegfixture
