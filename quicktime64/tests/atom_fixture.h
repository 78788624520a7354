// Helpers of the atom tests: big-endian fixtures, buffers over them and the
// two dump forms of an atom.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include "quicktime64/QuickTimeAtom.h"
#include "quicktime64/QuickTimeFileBuffer.h"

namespace qttest {

using namespace LumagridQuickTime64Atom;

// Appends big-endian fields, fourccs and raw bytes.
class Bytes {
 public:
  Bytes& u8(uint8_t v) {
    data.push_back(v);
    return *this;
  }
  Bytes& u16(uint16_t v) { return u8(static_cast<uint8_t>(v >> 8)).u8(static_cast<uint8_t>(v)); }
  Bytes& u32(uint32_t v) { return u16(static_cast<uint16_t>(v >> 16)).u16(static_cast<uint16_t>(v)); }
  Bytes& u64(uint64_t v) { return u32(static_cast<uint32_t>(v >> 32)).u32(static_cast<uint32_t>(v)); }
  // Four characters; shorter codes are padded with zero bytes ("FOV").
  Bytes& code(const char* c) { return u32(FourCC(c)); }
  Bytes& text(const std::string& s) {
    data.insert(data.end(), s.begin(), s.end());
    return *this;
  }
  Bytes& raw(std::initializer_list<uint8_t> bytes) {
    data.insert(data.end(), bytes.begin(), bytes.end());
    return *this;
  }
  Bytes& zeros(size_t n) {
    data.insert(data.end(), n, 0);
    return *this;
  }
  Bytes& append(const Bytes& other) {
    data.insert(data.end(), other.data.begin(), other.data.end());
    return *this;
  }
  size_t size() const { return data.size(); }

  std::vector<uint8_t> data;
};

// A buffer whose stream is a copy of the fixture's bytes, exactly as long.
class Fixture {
 public:
  explicit Fixture(const Bytes& bytes) : data_(bytes.data) { buffer.Attach(data_.data(), data_.size()); }
  explicit Fixture(std::vector<uint8_t> bytes) : data_(std::move(bytes)) {
    buffer.Attach(data_.data(), data_.size());
  }
  Fixture(const Fixture&) = delete;
  Fixture& operator=(const Fixture&) = delete;

  FileBuffer buffer;

 private:
  std::vector<uint8_t> data_;
};

// One line of a dump: the indentation of `depth`, the text and a newline.
inline std::string L(uint32_t depth, const std::string& text) {
  std::string line;
  for (uint32_t i = 0; i < depth; ++i) {
    line += "|\t";
  }
  return line + text + "\n";
}

inline std::string Indent(uint32_t depth) {
  std::string indent;
  for (uint32_t i = 0; i < depth; ++i) {
    indent += "|\t";
  }
  return indent;
}

// What Print writes to standard output.
template <typename T>
std::string Printed(const T& atom, uint32_t depth) {
  std::fflush(stdout);
  testing::internal::CaptureStdout();
  atom.Print(depth);
  std::fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

// What PrintToString appends.
template <typename T>
std::string Stringed(const T& atom, uint32_t depth) {
  std::string text;
  atom.PrintToString(&text, depth);
  return text;
}

// Both dump forms equal `expected`.
template <typename T>
void ExpectDump(const T& atom, uint32_t depth, const std::string& expected) {
  EXPECT_EQ(Stringed(atom, depth), expected) << "PrintToString";
  EXPECT_EQ(Printed(atom, depth), expected) << "Print";
}

// Every piece stands in `text`, each at or behind where the one before it
// starts.
template <size_t N>
void ExpectInOrder(const std::string& text, const std::string (&pieces)[N]) {
  size_t at = 0;
  for (const std::string& piece : pieces) {
    SCOPED_TRACE(piece);
    size_t found = text.find(piece, at);
    ASSERT_NE(found, std::string::npos);
    at = found;
  }
}

// Header lines of the base classes at `depth`.
inline std::string HeaderLines(uint32_t depth, uint64_t size, const std::string& type) {
  return L(depth, "Size: " + std::to_string(size)) + L(depth, "Type: " + type);
}
inline std::string FlagsLines(uint32_t depth, uint64_t size, const std::string& type, int version,
                              const std::string& flags) {
  return HeaderLines(depth, size, type) + L(depth, "Version: " + std::to_string(version)) +
         L(depth, "Flags: " + flags);
}
inline std::string TimesLines(uint32_t depth, uint64_t size, const std::string& type, int version,
                              const std::string& flags, uint32_t created, uint32_t modified) {
  return FlagsLines(depth, size, type, version, flags) +
         L(depth, "Creation Time: " + std::to_string(created)) +
         L(depth, "Modification Time: " + std::to_string(modified));
}

}  // namespace qttest
