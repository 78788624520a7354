// One medium of the upload media list in 13 bytes: bit fields packed from
// bit 0 of byte 0 upward. Setting a field keeps only the bits that fit its
// width, so sums wrap at the width.
#pragma once

#include <stdint.h>

struct MediaListEntry {
  uint8_t bits[13] = {};

  // Position of the medium in the database's order (media, then session files).
  uint32_t index() const { return get(0, 18); }
  void setIndex(uint32_t v) { set(0, 18, v); }
  uint32_t contentType() const { return get(18, 4); }
  void setContentType(uint32_t v) { set(18, 4, v); }
  bool keymarked() const { return get(22, 1) != 0; }
  void setKeymarked(bool v) { set(22, 1, v ? 1 : 0); }
  bool clipped() const { return get(23, 1) != 0; }
  void setClipped(bool v) { set(23, 1, v ? 1 : 0); }
  // A part of a spanning group, merged into the group's first entry.
  bool folded() const { return get(24, 1) != 0; }
  void setFolded(bool v) { set(24, 1, v ? 1 : 0); }
  // Year of creation - 2015, modulo 32.
  uint32_t year() const { return get(25, 5); }
  void setYear(uint32_t v) { set(25, 5, v); }
  // Day of the year of creation, 0-365.
  uint32_t day() const { return get(30, 9); }
  void setDay(uint32_t v) { set(30, 9, v); }
  uint32_t sizeMiB() const { return get(39, 22); }
  void setSizeMiB(uint32_t v) { set(39, 22, v); }
  uint32_t duration() const { return get(61, 25); }
  void setDuration(uint32_t v) { set(61, 25, v); }
  uint32_t files() const { return get(86, 18); }
  void setFiles(uint32_t v) { set(86, 18, v); }

  uint32_t get(unsigned first, unsigned width) const;
  void set(unsigned first, unsigned width, uint32_t value);
};

static_assert(sizeof(MediaListEntry) == 13, "a media list entry is 13 bytes");
