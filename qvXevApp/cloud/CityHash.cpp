/*
 * Computes 64-bit and 128-bit hashes of a byte range and prints the wider one as hexadecimal text.
 * The length alone picks the routine: short inputs go to helpers that read from both ends with
 * overlapping loads, longer ones run through a loop over 64-byte blocks that updates a small set
 * of state words. CityHash128 takes its seed from the first 16 bytes when there are that many and
 * hashes the rest with it. Arithmetic is unsigned and wraps modulo 2^64 on purpose. Constants,
 * shift counts and the order of the steps all shape the result, so changing one changes the
 * identifiers.
 */
#include "CityHash.h"

#include <utility>

namespace {

using Pair = std::pair<uint64_t, uint64_t>;

// These multipliers are odd, so a multiplication by one of them modulo 2^64 maps different words
// to different words.
constexpr uint64_t k0 = 0xc3a5c85c97cb3127ULL;
constexpr uint64_t k1 = 0xb492b66fbe98f273ULL;
constexpr uint64_t k2 = 0x9ae16a3b2f90404fULL;
constexpr uint64_t kMul = 0x9ddfea08eb382d69ULL;

// Little-endian loads, spelled out byte by byte so that the value does not
// depend on the host; compilers turn them into one load on little-endian
// hosts.
inline uint64_t Fetch64(const uint8_t* p) {
  return static_cast<uint64_t>(p[0]) | static_cast<uint64_t>(p[1]) << 8 | static_cast<uint64_t>(p[2]) << 16 |
         static_cast<uint64_t>(p[3]) << 24 | static_cast<uint64_t>(p[4]) << 32 |
         static_cast<uint64_t>(p[5]) << 40 | static_cast<uint64_t>(p[6]) << 48 |
         static_cast<uint64_t>(p[7]) << 56;
}

inline uint32_t Fetch32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// Swaps halves, then 16-bit groups, then bytes: 0x0102030405060708 becomes 0x0807060504030201.
inline uint64_t Bswap64(uint64_t x) {
  x = (x & 0x00000000ffffffffULL) << 32 | (x & 0xffffffff00000000ULL) >> 32;
  x = (x & 0x0000ffff0000ffffULL) << 16 | (x & 0xffff0000ffff0000ULL) >> 16;
  return (x & 0x00ff00ff00ff00ffULL) << 8 | (x & 0xff00ff00ff00ff00ULL) >> 8;
}

// Rotates right by 0 to 63 bits. Zero is handled apart because the left shift would then be by 64,
// which is undefined for a 64-bit value.
inline uint64_t Rotate(uint64_t value, int shift) {
  return shift == 0 ? value : (value >> shift) | (value << (64 - shift));
}

// Multiplication carries only upwards, so the top 17 bits are folded back onto the low ones.
inline uint64_t ShiftMix(uint64_t value) {
  return value ^ (value >> 47);
}

// Folds two words into one. The arguments are not interchangeable, since v enters twice;
// CityMurmur uses this to get two different halves from the same pair.
inline uint64_t HashLen16(uint64_t u, uint64_t v, uint64_t mul) {
  uint64_t a = (u ^ v) * mul;
  a ^= a >> 47;
  uint64_t b = (v ^ a) * mul;
  b ^= b >> 47;
  return b * mul;
}

inline uint64_t HashLen16(uint64_t u, uint64_t v) {
  return HashLen16(u, v, kMul);
}

// Takes 0 to 16 bytes. The two loads overlap when needed instead of reading past the end: for 12
// bytes they cover 0 to 7 and 4 to 11.
uint64_t HashLen0to16(const uint8_t* s, uint64_t len) {
  if (len >= 8) {
    // The length goes into the multiplier, so inputs that load the same words at different lengths
    // are still told apart. Adding an even number keeps it odd.
    const uint64_t mul = k2 + len * 2;
    const uint64_t a = Fetch64(s) + k2;
    const uint64_t b = Fetch64(s + len - 8);
    const uint64_t c = Rotate(b, 37) * mul + a;
    const uint64_t d = (Rotate(a, 25) + b) * mul;
    return HashLen16(c, d, mul);
  }
  if (len >= 4) {
    const uint64_t mul = k2 + len * 2;
    // Held in 64 bits so that the shift by 3 below loses no top bits.
    const uint64_t a = Fetch32(s);
    return HashLen16(len + (a << 3), Fetch32(s + len - 4), mul);
  }
  if (len > 0) {
    const uint8_t a = s[0];
    // First, middle and last byte cover all of 1 to 3 bytes; for two bytes the indexes are 0, 1
    // and 1.
    const uint8_t b = s[len >> 1];
    const uint8_t c = s[len - 1];
    const uint32_t y = static_cast<uint32_t>(a) + (static_cast<uint32_t>(b) << 8);
    const uint32_t z = static_cast<uint32_t>(len) + (static_cast<uint32_t>(c) << 2);
    return ShiftMix(y * k2 ^ z * k0) * k2;
  }
  // Empty input has a fixed hash, and s is not read.
  return k2;
}

// The first 16 and the last 16 bytes, which overlap by 15 for a length of 17 and just meet at 32.
uint64_t HashLen17to32(const uint8_t* s, uint64_t len) {
  const uint64_t mul = k2 + len * 2;
  const uint64_t a = Fetch64(s) * k1;
  const uint64_t b = Fetch64(s + 8);
  const uint64_t c = Fetch64(s + len - 8) * mul;
  const uint64_t d = Fetch64(s + len - 16) * k2;
  return HashLen16(Rotate(a + b, 43) + Rotate(c, 30) + d, a + Rotate(b + k2, 18) + c, mul);
}

// The same scheme with the first 32 and the last 32 bytes, for lengths 33 to 64.
uint64_t HashLen33to64(const uint8_t* s, uint64_t len) {
  const uint64_t mul = k2 + len * 2;
  uint64_t a = Fetch64(s) * k2;
  uint64_t b = Fetch64(s + 8);
  const uint64_t c = Fetch64(s + len - 24);
  const uint64_t d = Fetch64(s + len - 32);
  const uint64_t e = Fetch64(s + 16) * k2;
  const uint64_t f = Fetch64(s + 24) * 9;
  const uint64_t g = Fetch64(s + len - 8);
  const uint64_t h = Fetch64(s + len - 16) * mul;
  const uint64_t u = Rotate(a + g, 43) + (Rotate(b, 30) + c) * 9;
  const uint64_t v = ((a + g) ^ d) + f + 1;
  // The byte swap moves the well-mixed high bits of the product down to where the next steps can
  // spread them again.
  const uint64_t w = Bswap64((u + v) * mul) + h;
  const uint64_t x = Rotate(e + f, 42) + c;
  const uint64_t y = (Bswap64((v + w) * mul) + g) * mul;
  const uint64_t z = e + f + c;
  a = Bswap64((x + z) * mul + y) + b;
  b = ShiftMix((z + a) * mul + d + h) * mul;
  return b + x;
}

// Mixes 32 bytes (as four words) into the running pair (a, b).
inline Pair WeakHashLen32WithSeeds(uint64_t w, uint64_t x, uint64_t y, uint64_t z, uint64_t a, uint64_t b) {
  a += w;
  b = Rotate(b + a + z, 21);
  // Keeps a as it is after the first word, because b needs that value once a has moved on.
  const uint64_t c = a;
  a += x;
  a += y;
  b += Rotate(a, 44);
  return Pair(a + z, b + c);
}

inline Pair WeakHashLen32WithSeeds(const uint8_t* s, uint64_t a, uint64_t b) {
  return WeakHashLen32WithSeeds(Fetch64(s), Fetch64(s + 8), Fetch64(s + 16), Fetch64(s + 24), a, b);
}

// The 128-bit hash of inputs below 128 bytes.
Uint128 CityMurmur(const uint8_t* s, uint64_t len, Uint128 seed) {
  uint64_t a = seed.low;
  uint64_t b = seed.high;
  uint64_t c = 0;
  uint64_t d = 0;
  if (len <= 16) {
    a = ShiftMix(a * k1) * k1;
    c = b * k1 + HashLen0to16(s, len);
    // Below eight bytes there is no full word to load, so c, which already contains the input's
    // hash, stands in.
    d = ShiftMix(a + (len >= 8 ? Fetch64(s) : c));
  } else {
    // The last 16 bytes go in first, so the loop need not handle a partial block. For 40 bytes it
    // runs with left at 24 and 8, reading bytes 0 to 31, while 24 to 39 were taken here.
    c = HashLen16(Fetch64(s + len - 8) + k1, a);
    d = HashLen16(b + len, c + Fetch64(s + len - 16));
    a += d;
    // 16 bytes a round for as long as more than 16 were left before it.
    int64_t left = static_cast<int64_t>(len) - 16;
    do {
      a ^= ShiftMix(Fetch64(s) * k1) * k1;
      a *= k1;
      b ^= a;
      c ^= ShiftMix(Fetch64(s + 8) * k1) * k1;
      c *= k1;
      d ^= c;
      s += 16;
      left -= 16;
    } while (left > 0);
  }
  a = HashLen16(a, c);
  b = HashLen16(d, b);
  return Uint128{a ^ b, HashLen16(b, a)};
}

}  // namespace

uint64_t CityHash64(const uint8_t* s, size_t length) {
  uint64_t len = length;
  if (len <= 32) {
    return len <= 16 ? HashLen0to16(s, len) : HashLen17to32(s, len);
  }
  if (len <= 64) {
    return HashLen33to64(s, len);
  }
  // Over 64 bytes: the last 64 bytes seed the state, then 64-byte blocks.
  uint64_t x = Fetch64(s + len - 40);
  uint64_t y = Fetch64(s + len - 16) + Fetch64(s + len - 56);
  uint64_t z = HashLen16(Fetch64(s + len - 48) + len, Fetch64(s + len - 24));
  Pair v = WeakHashLen32WithSeeds(s + len - 64, len, z);
  Pair w = WeakHashLen32WithSeeds(s + len - 32, y + k1, x);
  x = x * k1 + Fetch64(s);
  // Rounds down to a multiple of 64 that is below the length: 65 and 128 both give 64, 129 gives
  // 128. The bytes left over lie within the last 64, which seeded the state.
  len = (len - 1) & ~static_cast<uint64_t>(63);
  do {
    x = Rotate(x + y + v.first + Fetch64(s + 8), 37) * k1;
    y = Rotate(y + v.second + Fetch64(s + 48), 42) * k1;
    x ^= w.second;
    y += v.first + Fetch64(s + 40);
    z = Rotate(z + w.first, 33) * k1;
    v = WeakHashLen32WithSeeds(s, v.second * k1, x + w.first);
    w = WeakHashLen32WithSeeds(s + 32, z + w.second, y + Fetch64(s + 16));
    std::swap(z, x);
    s += 64;
    len -= 64;
  } while (len != 0);
  return HashLen16(HashLen16(v.first, w.first) + ShiftMix(y) * k1 + z, HashLen16(v.second, w.second) + x);
}

uint64_t CityHash64WithSeed(const uint8_t* data, size_t length, uint64_t seed) {
  return CityHash64WithSeeds(data, length, k2, seed);
}

uint64_t CityHash64WithSeeds(const uint8_t* data, size_t length, uint64_t seed0, uint64_t seed1) {
  // The subtraction may wrap below zero, which is well defined for unsigned values.
  return HashLen16(CityHash64(data, length) - seed0, seed1);
}

Uint128 CityHash128WithSeed(const uint8_t* s, size_t length, Uint128 seed) {
  uint64_t len = length;
  if (len < 128) {
    return CityMurmur(s, len, seed);
  }
  // Two 64-byte blocks a round keep the state in v, w, x, y and z.
  Pair v, w;
  uint64_t x = seed.low;
  uint64_t y = seed.high;
  uint64_t z = len * k1;
  v.first = Rotate(y ^ k1, 49) * k1 + Fetch64(s);
  v.second = Rotate(v.first, 42) * k1 + Fetch64(s + 8);
  w.first = Rotate(y + z, 35) * k1 + x;
  w.second = Rotate(x + Fetch64(s + 88), 53) * k1;
  do {
    for (int half = 0; half < 2; ++half) {
      x = Rotate(x + y + v.first + Fetch64(s + 8), 37) * k1;
      y = Rotate(y + v.second + Fetch64(s + 48), 42) * k1;
      x ^= w.second;
      y += v.first + Fetch64(s + 40);
      z = Rotate(z + w.first, 33) * k1;
      v = WeakHashLen32WithSeeds(s, v.second * k1, x + w.first);
      w = WeakHashLen32WithSeeds(s + 32, z + w.second, y + Fetch64(s + 16));
      std::swap(z, x);
      s += 64;
    }
    // The loop is entered with at least 128 bytes and leaves 0 to 127 for the tail.
    len -= 128;
  } while (len >= 128);
  x += Rotate(v.first + z, 49) * k0;
  y = y * k0 + Rotate(w.second, 37);
  z = z * k0 + Rotate(w.first, 27);
  w.first *= 9;
  v.first *= k0;
  // The tail of up to 127 bytes, 32 at a time from its end.
  for (uint64_t done = 0; done < len;) {
    // The last step may reach back before s: with 40 bytes left, the second one starts 24 bytes
    // before it. Those bytes exist, because at least 128 were consumed above.
    done += 32;
    y = Rotate(x + y, 42) * k0 + v.second;
    w.first += Fetch64(s + len - done + 16);
    x = x * k0 + w.first;
    z += w.second + Fetch64(s + len - done);
    w.second += v.first;
    v = WeakHashLen32WithSeeds(s + len - done, v.first + z, v.second);
    v.first *= k0;
  }
  // x and y hold at most 64 bits of entropy; v and w are mixed in twice.
  x = HashLen16(x, v.first);
  y = HashLen16(y + z, w.first);
  return Uint128{HashLen16(x + v.second, w.second) + y, HashLen16(x + w.second, y + v.second)};
}

Uint128 CityHash128(const uint8_t* s, size_t length) {
  // Exactly 16 bytes leave an empty remainder, which CityMurmur accepts; the input then acts
  // through the seed alone.
  if (length >= 16) {
    return CityHash128WithSeed(s + 16, length - 16, Uint128{Fetch64(s), Fetch64(s + 8) + k0});
  }
  return CityHash128WithSeed(s, length, Uint128{k0, k1});
}

std::string CityHash::hash(const uint8_t* data, uint32_t size) {
  static const char kDigits[] = "0123456789abcdef";
  const Uint128 value = CityHash128(data, size);
  std::string text(32, '0');
  for (int i = 0; i < 16; ++i) {
    // Digits are filled from the right of each half, lowest four bits first, so a low half of 0x1a
    // ends in "1a" at positions 14 and 15.
    text[15 - i] = kDigits[(value.low >> (4 * i)) & 0xF];
    text[31 - i] = kDigits[(value.high >> (4 * i)) & 0xF];
  }
  return text;
}
