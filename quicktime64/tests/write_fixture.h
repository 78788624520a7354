// Helpers of the serialisation tests: writing an atom into a buffer of a given
// room and reading fixtures back.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "atom_fixture.h"

namespace qttest {

inline uint32_t Load32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// The bytes an atom's Write put into a buffer of `room` bytes, with its result.
struct WriteResult {
  uint32_t error = 0;
  std::vector<uint8_t> bytes;
};

template <typename T>
WriteResult WriteInto(T& atom, size_t room = 1 << 16) {
  std::vector<uint8_t> memory(room, 0xEE);
  FileBuffer buffer;
  buffer.Attach(memory.data(), memory.size());
  WriteResult result;
  result.error = atom.Write(buffer);
  result.bytes.assign(memory.begin(), memory.begin() + static_cast<std::ptrdiff_t>(buffer.position));
  return result;
}

// Writes successfully and returns the bytes; the written length must be Size().
template <typename T>
std::vector<uint8_t> Written(T& atom) {
  const uint64_t expected = atom.Size();
  WriteResult result = WriteInto(atom);
  EXPECT_EQ(result.error, 0u);
  EXPECT_EQ(result.bytes.size(), expected) << "bytes written differ from Size()";
  EXPECT_EQ(atom.size, expected) << "size field after Write";
  return result.bytes;
}

// Reads `bytes` into a new T, expecting success and the position at the end.
template <typename T>
void ReadWhole(T& atom, const std::vector<uint8_t>& bytes) {
  Fixture fixture{std::vector<uint8_t>(bytes)};
  ASSERT_EQ(atom.Read(fixture.buffer), 0u);
  EXPECT_EQ(fixture.buffer.position, bytes.size());
}

// Reads `bytes`, writes the atom back and expects the very same bytes.
template <typename T>
void ExpectRoundTrip(const std::vector<uint8_t>& bytes) {
  T atom;
  ReadWhole(atom, bytes);
  EXPECT_EQ(Written(atom), bytes);
}

}  // namespace qttest
