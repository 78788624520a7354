// CityHash 1.1 against the reference table: each row gives an input (in hex,
// or the reference's 1 MiB pseudo-random buffer), its CityHash128 halves, its
// CityHash64, and CityHash128WithSeed on a fixed seed.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "CityHash.h"

#ifndef CITYHASH_TABLE
#error "CITYHASH_TABLE must name the reference table"
#endif

namespace {

constexpr uint64_t k0 = 0xc3a5c85c97cb3127ULL;
const Uint128 kTableSeed{0x12d687, 0xc3a5c85c97cb3127ULL};

struct Row {
  std::string name;
  size_t length = 0;
  std::string input;
  uint64_t low = 0, high = 0, hash64 = 0, seededLow = 0, seededHigh = 0;
};

uint64_t Hex64(const std::string& text) {
  return std::stoull(text, nullptr, 16);
}

std::vector<uint8_t> FromHex(const std::string& hex) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

// The reference's test buffer: 1 MiB from its own generator.
std::vector<uint8_t> ReferenceBuffer() {
  std::vector<uint8_t> data(1 << 20);
  uint64_t a = 9, b = 777;
  for (size_t i = 0; i < data.size(); ++i) {
    a += b;
    b += a;
    a = (a ^ (a >> 41)) * k0;
    b = (b ^ (b >> 41)) * k0 + i;
    data[i] = static_cast<uint8_t>(b >> 37);
  }
  return data;
}

std::vector<Row> ReadTable() {
  std::ifstream in(CITYHASH_TABLE);
  std::vector<Row> rows;
  std::string line;
  std::getline(in, line);  // column names
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    std::stringstream fields(line);
    for (std::string field; std::getline(fields, field, '\t');) {
      f.push_back(field);
    }
    if (f.size() != 8) {
      ADD_FAILURE() << "bad row: " << line;
      continue;
    }
    Row row;
    row.name = f[0];
    row.length = std::stoul(f[1]);
    row.input = f[2];
    row.low = Hex64(f[3]);
    row.high = Hex64(f[4]);
    row.hash64 = Hex64(f[5]);
    row.seededLow = Hex64(f[6]);
    row.seededHigh = Hex64(f[7]);
    rows.push_back(row);
  }
  return rows;
}

std::string Text(uint64_t low, uint64_t high) {
  char text[33];
  std::snprintf(text, sizeof text, "%016" PRIx64 "%016" PRIx64, low, high);
  return text;
}

TEST(CityHash, EveryRowOfTheReferenceTable) {
  const std::vector<Row> rows = ReadTable();
  ASSERT_EQ(rows.size(), 300u);
  const std::vector<uint8_t> big = ReferenceBuffer();
  CityHash hasher;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<uint8_t> input = row.length == big.size() ? big : FromHex(row.input);
    ASSERT_EQ(input.size(), row.length);
    // A copy of its own so that a read past the end shows under the sanitizers.
    const uint8_t* data = input.empty() ? nullptr : input.data();
    const Uint128 h = CityHash128(data, input.size());
    EXPECT_EQ(h.low, row.low);
    EXPECT_EQ(h.high, row.high);
    EXPECT_EQ(CityHash64(data, input.size()), row.hash64);
    const Uint128 seeded = CityHash128WithSeed(data, input.size(), kTableSeed);
    EXPECT_EQ(seeded.low, row.seededLow);
    EXPECT_EQ(seeded.high, row.seededHigh);
    EXPECT_EQ(hasher.hash(data, static_cast<uint32_t>(input.size())), Text(row.low, row.high));
  }
}

// The table's rows 0-298 are slices of the reference buffer: a second check
// that the buffer is made as the reference makes it.
TEST(CityHash, TableInputsAreSlicesOfTheReferenceBuffer) {
  const std::vector<uint8_t> big = ReferenceBuffer();
  for (const Row& row : ReadTable()) {
    if (row.length == big.size()) {
      continue;
    }
    const size_t i = row.length;
    const std::vector<uint8_t> slice(big.begin() + i * i, big.begin() + i * i + i);
    EXPECT_EQ(FromHex(row.input), slice) << row.name;
  }
}

// The seeded 64-bit forms as version 1.1 defines them over CityHash64 (which
// the table checks): Hash128to64 of {CityHash64 - seed0, seed1}, and the
// one-seed form with seed0 = k2.
TEST(CityHash, Seeded64BitFormsOverTheTableInputs) {
  constexpr uint64_t kMul = 0x9ddfea08eb382d69ULL;
  constexpr uint64_t k2 = 0x9ae16a3b2f90404fULL;
  auto hash128to64 = [](uint64_t low, uint64_t high) {
    uint64_t a = (low ^ high) * kMul;
    a ^= a >> 47;
    uint64_t b = (high ^ a) * kMul;
    b ^= b >> 47;
    return b * kMul;
  };
  const std::vector<uint8_t> big = ReferenceBuffer();
  for (const Row& row : ReadTable()) {
    SCOPED_TRACE(row.name);
    std::vector<uint8_t> input = row.length == big.size() ? big : FromHex(row.input);
    const uint8_t* data = input.empty() ? nullptr : input.data();
    EXPECT_EQ(CityHash64WithSeeds(data, input.size(), k0, 0x12d687), hash128to64(row.hash64 - k0, 0x12d687));
    EXPECT_EQ(CityHash64WithSeed(data, input.size(), k0), hash128to64(row.hash64 - k2, k0));
  }
}

TEST(CityHash, TextIsAlways32LowerCaseDigits) {
  CityHash hasher;
  // Row 0 of the table (empty input) has a high half below 2^62; pad shows.
  EXPECT_EQ(hasher.hash(nullptr, 0), "3df09dfc64c09a2b3cb540c392e51e29");
  std::vector<uint8_t> bytes(200);
  for (uint32_t n = 0; n < bytes.size(); ++n) {
    bytes[n] = static_cast<uint8_t>(n * 7);
    const std::string text = hasher.hash(bytes.data(), n);
    ASSERT_EQ(text.size(), 32u);
    EXPECT_EQ(text.find_first_not_of("0123456789abcdef"), std::string::npos) << text;
  }
}

// Whatever the alignment of the input, the value is the same.
TEST(CityHash, UnalignedInputGivesTheSameValue) {
  const std::vector<uint8_t> big = ReferenceBuffer();
  const Uint128 aligned = CityHash128(big.data(), 1000);
  std::vector<uint8_t> shifted(1001);
  std::copy(big.begin(), big.begin() + 1000, shifted.begin() + 1);
  const Uint128 unaligned = CityHash128(shifted.data() + 1, 1000);
  EXPECT_EQ(aligned.low, unaligned.low);
  EXPECT_EQ(aligned.high, unaligned.high);
}

}  // namespace
