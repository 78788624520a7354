/*
 * Assembles photo files byte by byte. The entry makers encode values, ExifPayload lays the entries
 * out as a TIFF block behind the "Exif" prefix, Segment adds a marker and length, and Photo
 * strings segments together between SOI and EOI. WriteIfd copies entry values as they are, so the
 * byte order given to an entry maker has to match ExifLayout::little for a consistent block.
 * Marker segments are big-endian whatever that flag says.
 */
#include "qvtest/jpeg_fixture.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace jpegfixture {

namespace {

void Put16(Bytes& out, uint16_t v, bool little) {
  if (little) {
    out.push_back(v & 0xFF);
    out.push_back(v >> 8);
  } else {
    out.push_back(v >> 8);
    out.push_back(v & 0xFF);
  }
}

void Put32(Bytes& out, uint32_t v, bool little) {
  if (little) {
    for (int i = 0; i < 4; ++i)
      out.push_back((v >> (8 * i)) & 0xFF);
  } else {
    for (int i = 3; i >= 0; --i)
      out.push_back((v >> (8 * i)) & 0xFF);
  }
}

// Overwrites four bytes that already exist; the copy does not grow out, so at + 4 must not exceed
// its size.
void Set32(Bytes& out, size_t at, uint32_t v, bool little) {
  Bytes b;
  Put32(b, v, little);
  std::copy(b.begin(), b.end(), out.begin() + static_cast<long>(at));
}

// Entry count, twelve bytes per entry, and the offset of the next IFD: two entries take 2 + 24 + 4
// = 30 bytes.
size_t IfdSize(size_t entries) {
  return 2 + 12 * entries + 4;
}

// Writes an IFD at the end of `tiff`; large values go to `data`, whose final
// position is patched in afterwards through `fixups`.
void WriteIfd(Bytes& tiff, const std::vector<Entry>& entries, bool little, Bytes& data,
              std::vector<std::pair<size_t, uint32_t>>& fixups) {
  Put16(tiff, static_cast<uint16_t>(entries.size()), little);
  for (const Entry& e : entries) {
    Put16(tiff, e.tag, little);
    Put16(tiff, e.type, little);
    Put32(tiff, e.count, little);
    // A short value sits in the entry itself, left-aligned: a big-endian SHORT 0x0102 becomes 01
    // 02 00 00.
    if (e.value.size() <= 4) {
      Bytes v = e.value;
      v.resize(4, 0);
      tiff.insert(tiff.end(), v.begin(), v.end());
    } else {
      // Notes where the offset field stands and where the value will start in data, so it must run
      // before either vector grows. The zero holds the place until ExifPayload patches it.
      fixups.emplace_back(tiff.size(), static_cast<uint32_t>(data.size()));
      Put32(tiff, 0, little);
      data.insert(data.end(), e.value.begin(), e.value.end());
    }
  }
  Put32(tiff, 0, little);
}

}  // namespace

// The count includes the NUL: "abc" has 4 bytes and stays inline, "abcd" has 5 and goes to the
// data area.
Entry Ascii(uint16_t tag, const std::string& text, bool) {
  Bytes v(text.begin(), text.end());
  v.push_back(0);
  return {tag, 2, static_cast<uint32_t>(v.size()), v};
}

Entry Short(uint16_t tag, uint16_t value, bool little) {
  Bytes v;
  Put16(v, value, little);
  return {tag, 3, 1, v};
}

Entry Long(uint16_t tag, uint32_t value, bool little) {
  Bytes v;
  Put32(v, value, little);
  return {tag, 4, 1, v};
}

Entry Undefined(uint16_t tag, const Bytes& bytes) {
  return {tag, 7, static_cast<uint32_t>(bytes.size()), bytes};
}

Entry Degrees(uint16_t tag, uint32_t d, uint32_t m, uint32_t s, bool little) {
  Bytes v;
  for (uint32_t x : {d, m, s}) {
    Put32(v, x, little);
    Put32(v, 1, little);
  }
  return {tag, 5, 3, v};
}

Bytes ExifPayload(const ExifLayout& layout) {
  const bool little = layout.little;
  std::vector<Entry> ifd0 = layout.ifd0;
  std::vector<Entry> exif = layout.exif;
  std::vector<Entry> gps = layout.gps;
  // Pointer entries, patched once the layout is known.
  if (!exif.empty())
    ifd0.push_back(Long(0x8769, 0, little));
  if (!gps.empty())
    ifd0.push_back(Long(0x8825, 0, little));
  Bytes tiff;
  tiff.push_back(little ? 'I' : 'M');
  tiff.push_back(little ? 'I' : 'M');
  Put16(tiff, layout.magic, little);
  Put32(tiff, 8, little);
  const size_t ifd0At = 8;
  // The pointer entries must be in ifd0 by now, as they add to its size. With two entries in ifd0,
  // one in exif and no gps, exifAt is 8 + 30 = 38, and gpsAt and dataAt are both 38 + 18 = 56.
  const size_t exifAt = ifd0At + IfdSize(ifd0.size());
  const size_t gpsAt = exifAt + (exif.empty() ? 0 : IfdSize(exif.size()));
  const size_t dataAt = gpsAt + (gps.empty() ? 0 : IfdSize(gps.size()));
  // A LONG stays inline, so filling in the real offsets does not move anything. An entry with one
  // of these tags that came from the layout is replaced too.
  for (Entry& e : ifd0) {
    if (e.tag == 0x8769)
      e = Long(0x8769, static_cast<uint32_t>(exifAt), little);
    if (e.tag == 0x8825)
      e = Long(0x8825, static_cast<uint32_t>(gpsAt), little);
  }
  Bytes data;
  std::vector<std::pair<size_t, uint32_t>> fixups;
  // The blocks must be written in the order the offsets assume: ifd0, exif, gps, then the shared
  // data. Offsets count from the byte-order letters, which is why the prefix is added last.
  WriteIfd(tiff, ifd0, little, data, fixups);
  if (!exif.empty())
    WriteIfd(tiff, exif, little, data, fixups);
  if (!gps.empty())
    WriteIfd(tiff, gps, little, data, fixups);
  for (const auto& f : fixups)
    Set32(tiff, f.first, static_cast<uint32_t>(dataAt + f.second), little);
  tiff.insert(tiff.end(), data.begin(), data.end());
  Bytes payload = {'E', 'x', 'i', 'f', 0, 0};
  payload.insert(payload.end(), tiff.begin(), tiff.end());
  return payload;
}

Bytes Segment(uint16_t marker, const Bytes& payload) {
  Bytes out = {static_cast<uint8_t>(marker >> 8), static_cast<uint8_t>(marker & 0xFF)};
  // The length counts its own two bytes, so a 6-byte payload gives 00 08 and 65533 bytes is the
  // most that fits.
  Put16(out, static_cast<uint16_t>(payload.size() + 2), false);
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

Bytes Sof0(uint16_t width, uint16_t height) {
  // Eight bits per sample, then height before width, then a single component.
  Bytes p = {8};
  Put16(p, height, false);
  Put16(p, width, false);
  p.insert(p.end(), {1, 1, 0x11, 0});
  return Segment(0xFFC0, p);
}

Bytes Photo(const std::vector<Bytes>& segments, uint16_t width, uint16_t height, uint32_t scanBytes) {
  Bytes out = {0xFF, 0xD8};
  for (const Bytes& s : segments)
    out.insert(out.end(), s.begin(), s.end());
  if (width != 0) {
    Bytes sof = Sof0(width, height);
    out.insert(out.end(), sof.begin(), sof.end());
  }
  Bytes sos = Segment(0xFFDA, {1, 1, 0, 0, 0x3F, 0});
  out.insert(out.end(), sos.begin(), sos.end());
  // The values run from 0 to 250, so no 0xFF appears in the scan that could pass for a marker.
  for (uint32_t i = 0; i < scanBytes; ++i)
    out.push_back(static_cast<uint8_t>(i % 251));
  out.push_back(0xFF);
  out.push_back(0xD9);
  return out;
}

void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::string Scratch(const std::string& name) {
  // Null when no test is running; the name then uses "x". The process id keeps test processes
  // running side by side apart.
  const auto* info = testing::UnitTest::GetInstance()->current_test_info();
  std::string dir = "/tmp";
  if (const char* tmp = std::getenv("TMPDIR"))
    dir = tmp;
  return dir + "/mreader_" + std::to_string(getpid()) + "_" + (info ? info->name() : "x") + "_" + name;
}

}  // namespace jpegfixture
