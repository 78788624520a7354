/*
 * Reads and writes unsigned fields of up to 32 bits in a packed byte array, lowest bit first, so a
 * field may cross byte borders.
 */
#include "MediaListEntry.h"

uint32_t MediaListEntry::get(unsigned first, unsigned width) const {
  uint32_t value = 0;
  for (unsigned i = 0; i < width; ++i) {
    const unsigned bit = first + i;
    if (bits[bit >> 3] & (1u << (bit & 7))) {
      value |= 1u << i;
    }
  }
  return value;
}

// Bits of value beyond width are dropped; neighbouring fields stay untouched.
void MediaListEntry::set(unsigned first, unsigned width, uint32_t value) {
  for (unsigned i = 0; i < width; ++i) {
    const unsigned bit = first + i;
    const uint8_t mask = static_cast<uint8_t>(1u << (bit & 7));
    if ((value >> i) & 1u) {
      bits[bit >> 3] |= mask;
    } else {
      bits[bit >> 3] &= static_cast<uint8_t>(~mask);
    }
  }
}
