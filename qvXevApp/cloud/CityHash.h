// CityHash, version 1.1: the hash behind every ZUMI. The ZUMI is compared
// with identifiers other parties computed for the same file, so the values
// must be those of version 1.1 bit for bit. Input words are read
// little-endian whatever the host's byte order, so the values are the same
// on 32-bit and big-endian targets.
//
// Nothing here allocates except the text that CityHash::hash returns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// A 128-bit result as its two 64-bit halves.
struct Uint128 {
  uint64_t low;
  uint64_t high;
};

uint64_t CityHash64(const uint8_t* data, size_t length);
uint64_t CityHash64WithSeed(const uint8_t* data, size_t length, uint64_t seed);
uint64_t CityHash64WithSeeds(const uint8_t* data, size_t length, uint64_t seed0, uint64_t seed1);
Uint128 CityHash128(const uint8_t* data, size_t length);
Uint128 CityHash128WithSeed(const uint8_t* data, size_t length, Uint128 seed);

// The hash that turns the bytes selected from a medium into its identifier.
class HashAlgorithm {
 public:
  virtual ~HashAlgorithm() = default;
  virtual std::string hash(const uint8_t* data, uint32_t size) = 0;
};

class CityHash : public HashAlgorithm {
 public:
  // CityHash128 as 32 lower-case hexadecimal digits: the low half, then the
  // high half, each zero-padded to 16 digits.
  std::string hash(const uint8_t* data, uint32_t size) override;
};
