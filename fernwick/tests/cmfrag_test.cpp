/*
 * Covers splitting a message into small packets and joining such packets again. The first packet
 * starts with the message's own header, which gives the payload length in 5 or 13 bits; each later
 * packet starts with one byte, 0x80 plus a running counter. The splitter is initialised once and
 * then asked for packets until it returns null, and the joiner returns its buffer only when the
 * announced length is complete. The round-trip test feeds the output of one into the other.
 */
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "cmFrag.h"

namespace {

// A message with a 13-bit header: 0x20 | high bits, low byte, then payload
// bytes 0, 1, 2, ...
std::vector<uint8_t> msg13(int payload) {
  std::vector<uint8_t> m(static_cast<size_t>(payload) + 2);
  // The high part has five bits, so the payload must stay below 8,192 bytes. A payload of 700 is
  // 0x2BC and gives the header 0x22 0xBC.
  m[0] = static_cast<uint8_t>(0x20 | (payload >> 8));
  m[1] = static_cast<uint8_t>(payload);
  std::iota(m.begin() + 2, m.end(), 0);
  return m;
}

// Every packet is built in the same output buffer, so it is copied before the next one is
// requested. The size may not exceed the 64 bytes of that buffer.
std::vector<std::vector<uint8_t>> split(const std::vector<uint8_t>& m, int size = 20) {
  CMSFragmentStruct f;
  uint8_t out[64];
  EXPECT_EQ(0, init_CMSFragmentStruct(&f, m.data(), static_cast<int>(m.size()), out, size));
  std::vector<std::vector<uint8_t>> packets;
  for (;;) {
    // Starting from -7 shows that the end of the message writes 0 and does not just leave the
    // length alone.
    int n = -7;
    uint8_t* p = CMSFragmentStruct_GetNextFragment(&f, &n);
    if (p == nullptr) {
      EXPECT_EQ(0, n);
      return packets;
    }
    packets.emplace_back(p, p + n);
  }
}

TEST(CmFragSplit, PacketCountsAndHeaders) {
  struct Case {
    int payload;
    std::vector<int> lengths;
  };
  // The first packet holds 20 message bytes, later ones 19 because of the counter byte. A payload
  // of 40 makes 42 bytes: 20, 19 and 3, sent as packets of 20, 20 and 4.
  const Case cases[] = {
      {0, {2}}, {18, {20}}, {19, {20, 2}}, {40, {20, 20, 4}}, {56, {20, 20, 20}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload);
    auto packets = split(msg13(c.payload));
    ASSERT_EQ(c.lengths.size(), packets.size());
    for (size_t i = 0; i < packets.size(); ++i) {
      EXPECT_EQ(c.lengths[i], static_cast<int>(packets[i].size()));
      if (i > 0) {
        EXPECT_EQ(0x80 | (i - 1), packets[i][0]);
      }
    }
  }
}

TEST(CmFragSplit, ExactBytesOfTwoPackets) {
  auto packets = split(msg13(19));
  ASSERT_EQ(2u, packets.size());
  // start: header 0x20 0x13 and payload 0..17; continuation 0x80 and 18
  EXPECT_EQ(0x20, packets[0][0]);
  EXPECT_EQ(0x13, packets[0][1]);
  EXPECT_EQ(17, packets[0][19]);
  EXPECT_EQ((std::vector<uint8_t>{0x80, 18}), packets[1]);
}

TEST(CmFragSplit, CounterWrapsAt32) {
  // 18 bytes in the start packet, then 34 continuation packets of 19.
  auto packets = split(msg13(18 + 34 * 19));
  ASSERT_EQ(35u, packets.size());
  // The counter has five bits. Packet 32 is the 32nd continuation and carries 31, so the next one
  // starts again at 0.
  EXPECT_EQ(0x9f, packets[32][0]);
  EXPECT_EQ(0x80, packets[33][0]);
  EXPECT_EQ(0x81, packets[34][0]);
}

TEST(CmFragSplit, FiveBitMessages) {
  std::vector<uint8_t> m(20);
  m[0] = 19;
  auto packets = split(m);
  ASSERT_EQ(1u, packets.size());
  EXPECT_EQ(20u, packets[0].size());

  std::vector<uint8_t> big(21);
  // A 5-bit message is never split: with its header this one needs 21 bytes, one more than the
  // packet size, and is refused. The 19-byte payload above just fits.
  big[0] = 20;
  CMSFragmentStruct f;
  uint8_t out[20];
  EXPECT_EQ(-9, init_CMSFragmentStruct(&f, big.data(), 21, out, 20));
}

TEST(CmFragSplit, InitErrors) {
  CMSFragmentStruct f;
  uint8_t out[20];
  const uint8_t cont[] = {0x80, 1};
  const uint8_t kind2[] = {0x40, 1};
  const uint8_t kind3[] = {0x60, 1};
  const uint8_t m13[] = {0x20, 0x01, 9};
  const uint8_t m5[] = {0x01, 9};
  const uint8_t longer[] = {0x20, 0x05, 1, 2};
  EXPECT_EQ(-1, init_CMSFragmentStruct(nullptr, m5, 2, out, 20));
  EXPECT_EQ(-2, init_CMSFragmentStruct(&f, nullptr, 2, out, 20));
  EXPECT_EQ(-3, init_CMSFragmentStruct(&f, m5, 2, nullptr, 20));
  EXPECT_EQ(-4, init_CMSFragmentStruct(&f, cont, 2, out, 20));
  EXPECT_EQ(-100, init_CMSFragmentStruct(&f, kind2, 2, out, 20));
  EXPECT_EQ(-100, init_CMSFragmentStruct(&f, kind3, 2, out, 20));
  // The packet must have room for the header: two bytes in the 13-bit form, one in the 5-bit form.
  EXPECT_EQ(-40, init_CMSFragmentStruct(&f, m13, 3, out, 1));
  EXPECT_EQ(-40, init_CMSFragmentStruct(&f, m5, 2, out, 0));
  // The header announces 5 payload bytes, 7 in all, but only 4 are handed over.
  EXPECT_EQ(-10, init_CMSFragmentStruct(&f, longer, 4, out, 20));
  int n = 0;
  EXPECT_EQ(nullptr, CMSFragmentStruct_GetNextFragment(nullptr, &n));
  EXPECT_EQ(-1, n);
}

class CmFragJoin : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(0, cms_assembler_init(&as, buf, CMS_REASM_SIZE)); }
  // Clearing the result first lets a test tell "more packets needed", a null return with 0, from
  // an error, a null return with a negative code.
  uint8_t* join(const std::vector<uint8_t>& p, int* result) {
    *result = 0;
    return cms_assembler_join(&as, p.data(), static_cast<int>(p.size()), result);
  }
  CMSAssembler as;
  uint8_t buf[CMS_REASM_SIZE];
};

TEST_F(CmFragJoin, RoundTripsSplitMessages) {
  // 1,491 is the largest payload that fits: with its header it fills all 1,493 bytes of the
  // buffer.
  for (int payload : {0, 18, 19, 40, 700, 1491}) {
    SCOPED_TRACE(payload);
    auto m = msg13(payload);
    auto packets = split(m);
    uint8_t* done = nullptr;
    int result = 0;
    for (size_t i = 0; i < packets.size(); ++i) {
      done = join(packets[i], &result);
      if (i + 1 < packets.size()) {
        ASSERT_EQ(nullptr, done);
        ASSERT_EQ(0, result);
      }
    }
    ASSERT_EQ(buf, done);
    ASSERT_EQ(static_cast<int>(m.size()), result);
    EXPECT_EQ(0, memcmp(buf, m.data(), m.size()));
  }
}

TEST_F(CmFragJoin, FortyBytesInThreePackets) {
  auto packets = split(msg13(40));
  int result = 0;
  EXPECT_EQ(nullptr, join(packets[0], &result));
  EXPECT_EQ(nullptr, join(packets[1], &result));
  EXPECT_EQ(buf, join(packets[2], &result));
  EXPECT_EQ(42, result);
}

TEST_F(CmFragJoin, Errors) {
  int result = 0;
  // No start packet has been seen yet, so a continuation has nothing to extend.
  EXPECT_EQ(nullptr, join({0x80, 1, 2}, &result));
  EXPECT_EQ(-2, result);
  // 1,492 announced bytes: 1,494 in all, one more than the buffer.
  EXPECT_EQ(nullptr, join({0x25, 0xd4, 0}, &result));
  EXPECT_EQ(-3, result);
  // A continuation longer than what is still expected, then an empty one.
  EXPECT_EQ(nullptr, join({0x20, 20, 1, 2}, &result));
  EXPECT_EQ(0, result);
  // The start announced 20 bytes and brought 2, so 18 are missing; this continuation brings 19.
  // The fresh start further down shows that the assembler can be used again after the error.
  EXPECT_EQ(nullptr, join(std::vector<uint8_t>(20, 0x80), &result));
  EXPECT_EQ(-5, result);
  EXPECT_EQ(nullptr, join({0x20, 20, 1, 2}, &result));
  EXPECT_EQ(nullptr, join({0x80}, &result));
  EXPECT_EQ(-5, result);
  EXPECT_EQ(nullptr, cms_assembler_join(&as, nullptr, 3, &result));
  EXPECT_EQ(-1, result);
  // Length forms 10 and 11 leave the result as it was.
  result = 0;
  EXPECT_EQ(nullptr, cms_assembler_join(&as, std::vector<uint8_t>{0x40, 1}.data(), 2, &result));
  EXPECT_EQ(0, result);
  uint8_t small[4];
  EXPECT_EQ(-1, cms_assembler_init(&as, small, 4));
  EXPECT_EQ(-1, cms_assembler_init(&as, nullptr, 100));
}

TEST_F(CmFragJoin, NewStartDropsPartialMessage) {
  int result = 0;
  EXPECT_EQ(nullptr, join({0x20, 30, 1, 2, 3}, &result));
  // The second start discards the 3 bytes collected so far and completes at once; its length of 4
  // counts the header.
  EXPECT_EQ(buf, join({0x20, 2, 7, 8}, &result));
  EXPECT_EQ(4, result);
  EXPECT_EQ(0, memcmp(buf, "\x20\x02\x07\x08", 4));
}

TEST_F(CmFragJoin, StartPacketLongerThanItsMessage) {
  int result = 0;
  // Announces 2 bytes but carries 4: the message is the 4 announced bytes.
  EXPECT_EQ(buf, join({0x20, 2, 7, 8, 9, 9}, &result));
  EXPECT_EQ(4, result);
  // A 5-bit start packet is the whole message.
  EXPECT_EQ(buf, join({0x03, 1, 2, 3}, &result));
  EXPECT_EQ(4, result);
}

}  // namespace
