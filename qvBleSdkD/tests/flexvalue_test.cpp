/*
 * Checks FlexValue, a value of variable size that is sent as one length byte followed by its
 * bytes, high byte first. The tests read it from a MemoryStream, build it by type and size, and
 * copy it, mostly comparing the serialized form. Reading must leave the stream good before the
 * value can be trusted to hold the message's bytes.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "FlexValue.h"

namespace {
std::vector<uint8_t> serialized(const FlexValue& v) {
  uint8_t buf[300];
  MemoryStream s(buf, sizeof buf);
  s << v;
  EXPECT_TRUE(s.good());
  return std::vector<uint8_t>(buf, buf + s.getLength());
}
}  // namespace

TEST(FlexValue, ReadsWireValues) {
  struct Case {
    const char* name;
    std::vector<uint8_t> wire;
    int size;
    uint32_t integer;
    uint8_t u8;
  };
  // getU8 gives the first byte, not the lowest: {1, 2, 3} reads as 0x10203 but its getU8 is 1.
  const Case cases[] = {
      {"three bytes", {0x03, 0x01, 0x02, 0x03}, 3, 0x10203, 1},
      {"five bytes on the heap", {0x05, 0x00, 0x00, 0x00, 0x01, 0x02}, 5, 258, 0},
      {"empty", {0x00}, 0, 0, 0},
      {"eight bytes keep the low 32 bits", {8, 1, 2, 3, 4, 5, 6, 7, 8}, 8, 0x05060708, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> wire = c.wire;
    MemoryStream s(wire.data(), uint16_t(wire.size()));
    FlexValue v;
    s >> v;
    ASSERT_TRUE(s.good());
    EXPECT_EQ(c.size, v.size());
    EXPECT_EQ(c.integer, v.getInt());
    EXPECT_EQ(c.u8, v.getU8());
    EXPECT_EQ(c.wire, serialized(v));
  }
}

TEST(FlexValue, LengthBeyondTheMessageIsRefused) {
  uint8_t wire[] = {0x06, 1, 2, 3};
  MemoryStream s(wire, sizeof wire);
  // The value starts with four bytes, so the size of 0 below shows that a failed read empties it.
  FlexValue v(FlexValue::kInt32, 0);
  s >> v;
  EXPECT_FALSE(s.good());
  EXPECT_EQ(0, v.size());
  MemoryStream empty(wire, 0);
  empty >> v;
  EXPECT_FALSE(empty.good());
}

TEST(FlexValue, ConstructedSizesAndSetters) {
  FlexValue i32(FlexValue::kInt32, 0);
  i32.setU32(300);
  EXPECT_EQ((std::vector<uint8_t>{0x04, 0x00, 0x00, 0x01, 0x2C}), serialized(i32));
  EXPECT_EQ((std::vector<uint8_t>{0x00}), serialized(FlexValue(FlexValue::kText, 0)));
  // The fixed-size types ignore the size argument, and the unknown type 7 gives an empty value.
  EXPECT_EQ(1, FlexValue(FlexValue::kByte, 9).size());
  EXPECT_EQ(8, FlexValue(FlexValue::kInt64, 0).size());
  EXPECT_EQ(0, FlexValue(7, 5).size());

  FlexValue i64(FlexValue::kInt64, 0);
  i64.setU64(0x0102030405060708ull);
  EXPECT_EQ((std::vector<uint8_t>{8, 1, 2, 3, 4, 5, 6, 7, 8}), serialized(i64));
  FlexValue wide(FlexValue::kText, 6);
  wide.setUnsigned(0xA1B2C3D4);  // the two leading bytes have shifts of 32 and 40
  EXPECT_EQ((std::vector<uint8_t>{6, 0, 0, 0xA1, 0xB2, 0xC3, 0xD4}), serialized(wide));
  FlexValue two(FlexValue::kText, 2);
  two.setUnsigned(0x1234);
  EXPECT_EQ(0x1234u, two.getInt());
}

TEST(FlexValue, CopiesOwnTheirBytes) {
  auto src = std::make_unique<FlexValue>(FlexValue::kText, 6);
  src->setBytes("abcdef", 6);
  src->setPresent(true);
  FlexValue copy(*src);
  FlexValue assigned;
  assigned = *src;
  // Destroying the source first makes a copy that merely shared its buffer read freed memory.
  src.reset();
  EXPECT_EQ(0, std::memcmp("abcdef", copy.data(), 6));
  EXPECT_EQ(0, std::memcmp("abcdef", assigned.data(), 6));
  EXPECT_TRUE(copy.isPresent());
  FlexValue& alias = assigned;
  // Self-assignment has to keep the bytes; releasing the old buffer before copying would lose
  // them.
  assigned = alias;
  EXPECT_EQ(6, assigned.size());
  std::vector<FlexValue> many(3, copy);
  // Growing the vector may relocate its elements, which must still own their bytes afterwards.
  many.push_back(FlexValue(FlexValue::kByte, 0));
  EXPECT_EQ(0, std::memcmp("abcdef", many[2].data(), 6));
}
