/*
 * Packet headers are written and read back, messages are cut into packets of at most 20 bytes, and
 * the builders join them again. A first packet carries the message length, and the following ones
 * carry a wrapping counter. The splitter's output is the builders' input in most tests, so both
 * sides have to agree on the header forms. Recorder classes derive from the builders and keep what
 * parse() was given. The builders hold state between packets, so the order of feeding is part of
 * each test.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "blePacketHeader.h"
#include "messageBuilders.h"

namespace {
using Bytes = std::vector<uint8_t>;

// Returns just the bytes the stream took, so an empty result means the header was not written.
// Four bytes are enough for the longest form, which has three.
Bytes writeHeader(const BlePacketHeader& h) {
  uint8_t buf[4] = {};
  MemoryStream s(buf, sizeof buf);
  s << h;
  return Bytes(buf, buf + s.getLength());
}

BlePacketHeader readHeader(const Bytes& bytes) {
  // The stream gets a writable copy because bytes is const. The header is returned by value, so
  // nothing points into the copy afterwards.
  Bytes copy = bytes;
  MemoryStream s(copy.data(), uint16_t(copy.size()));
  BlePacketHeader h;
  s >> h;
  return h;
}

std::vector<Bytes> split(const Bytes& message, const BlePacketHeader& first) {
  std::vector<Bytes> packets;
  bleSplitMessage(message.data(), int(message.size()), first, [&](const uint8_t* p, int n) {
    // The packet is copied inside the callback, so the result does not depend on how long the
    // splitter's buffer lives.
    packets.emplace_back(p, p + n);
    return true;
  });
  return packets;
}

// The values run 3, 10, 17 and so on modulo 256. As 7 is odd they repeat only after 256 bytes, so
// a lost, doubled or shifted byte shows up in a comparison.
Bytes pattern(int n) {
  Bytes b(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i)
    b[size_t(i)] = uint8_t(i * 7 + 3);
  return b;
}

// A message that keeps what parse() saw.
class Recorder : public FragmentedMessageBuilder {
 public:
  int parse() override {
    // Takes the buffer by its capacity, without moving the position, so seen is the whole message
    // as the builder sized it.
    seen.assign(m_parse_stream.getBuffer(), m_parse_stream.getBuffer() + m_parse_stream.getCapacity());
    ++parses;
    return verdict;
  }
  void reset(int length) override {
    ++resets;
    FragmentedMessageBuilder::reset(length);
  }
  Bytes seen;
  int parses = 0;
  int resets = 0;
  // What parse() returns: 0 accepts the message, and the 1 set by a test makes addPacket fail.
  int verdict = 0;
};

// The packet goes in with its header bytes still in front; the builder skips them by the parsed
// header.
int feed(Recorder& r, const Bytes& packet, uint8_t* buf, int bufSize) {
  return r.addPacket(packet.data(), int(packet.size()), readHeader(packet), buf, bufSize);
}
}  // namespace

TEST(BlePacketHeader, WrittenForms) {
  struct Case {
    int length;
    Bytes bytes;
  };
  // Up to 19 the length fits one byte. From 20 to 8188 it is 0x20 plus the high bits, then the low
  // byte: 300 is 0x12C and gives 21 2C. From 8189 on, 0x40 is followed by two length bytes.
  const Case cases[] = {
      {0, {0x00}},
      {19, {0x13}},
      {20, {0x20, 0x14}},
      {300, {0x21, 0x2C}},
      {8188, {0x3F, 0xFC}},
      {8189, {0x40, 0x1F, 0xFD}},
      {65535, {0x40, 0xFF, 0xFF}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    EXPECT_EQ(c.bytes, writeHeader(BlePacketHeader(c.length)));
  }
  // 21 & 15 is 5, and the top bit marks a continuation.
  EXPECT_EQ(Bytes{0x85}, writeHeader(BlePacketHeader::continuation(21)));  // counter keeps 4 bits
  BlePacketHeader odd(5);
  // No form has four header bytes, so nothing is written.
  odd.headerLength = 4;
  EXPECT_TRUE(writeHeader(odd).empty());
}

TEST(BlePacketHeader, ReadForms) {
  struct Case {
    const char* name;
    Bytes bytes;
    bool start;
    uint32_t length;
    uint32_t headerLength;
  };
  // Reading is not the mirror of writing: lengths the writer would put in another form are
  // accepted, but the three-byte form reads as a start of length 0. In the cut-short case the
  // missing low byte reads as 0, so 0x21 alone gives 0x100.
  const Case cases[] = {
      {"short", {0x13}, true, 19, 1},
      {"short above a packet", {0x1F}, true, 31, 1},
      {"extended 300", {0x21, 0x2C}, true, 300, 2},
      {"extended 20", {0x20, 0x14}, true, 20, 2},
      {"continuation with a 5-bit counter", {0x9F}, false, 0, 1},
      {"long form is not accepted", {0x40, 0x1F, 0xFD}, true, 0, 1},
      {"form 11 is not accepted", {0x7F}, true, 0, 1},
      {"extended cut short", {0x21}, true, 0x100, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BlePacketHeader h = readHeader(c.bytes);
    EXPECT_EQ(c.start, h.start);
    EXPECT_EQ(c.length, h.length);
    EXPECT_EQ(c.headerLength, h.headerLength);
  }
}

TEST(BlePacketSplit, PacketCounts) {
  // A one-byte header leaves 19 bytes of a packet, a two-byte header 18. So 37 is 18 + 19 in two
  // packets, 38 needs a third, and 1500 is 18 + 78 * 19 in 79.
  const int cases[][2] = {{1, 1}, {19, 1}, {20, 2}, {37, 2}, {38, 3}, {1500, 79}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c[0]);
    EXPECT_EQ(c[1], blePacketCount(c[0]));
    EXPECT_EQ(size_t(c[1]), split(pattern(c[0]), bleResponseHeader(c[0])).size());
  }
}

TEST(BlePacketSplit, PacketsCarryHeadersAndPayload) {
  Bytes msg = pattern(20);
  std::vector<Bytes> packets = split(msg, bleResponseHeader(20));
  ASSERT_EQ(2u, packets.size());
  Bytes first = {0x20, 0x14};
  first.insert(first.end(), msg.begin(), msg.begin() + 18);
  EXPECT_EQ(first, packets[0]);
  EXPECT_EQ((Bytes{0x80, msg[18], msg[19]}), packets[1]);

  Bytes one = split(pattern(19), bleResponseHeader(19))[0];
  EXPECT_EQ(20u, one.size());
  EXPECT_EQ(0x13, one[0]);

  // Counters run 0 to 15: the 17th continuation packet starts again at 0.
  std::vector<Bytes> many = split(pattern(18 + 19 * 17), bleResponseHeader(18 + 19 * 17));
  ASSERT_EQ(18u, many.size());
  EXPECT_EQ(0x80, many[1][0]);
  EXPECT_EQ(0x8F, many[16][0]);
  EXPECT_EQ(0x80, many[17][0]);

  // The long form is only written by the file sender.
  std::vector<Bytes> big = split(pattern(9000), BlePacketHeader(9000));
  EXPECT_EQ((Bytes{0x40, 0x23, 0x28}), Bytes(big[0].begin(), big[0].begin() + 3));
  // Three header bytes leave 17 bytes of payload in the first packet.
  EXPECT_EQ(20u, big[0].size());
}

TEST(BlePacketSplit, StopsWhenTheSinkRefuses) {
  int calls = 0;
  Bytes msg = pattern(60);
  // 60 bytes would take four packets. The sink refuses the second, so the splitter returns false
  // without offering the other two.
  EXPECT_FALSE(bleSplitMessage(msg.data(), 60, bleResponseHeader(60),
                               [&](const uint8_t*, int) { return ++calls < 2; }));
  EXPECT_EQ(2, calls);
}

TEST(FragmentedMessageBuilder, JoinsWhatTheSplitterCuts) {
  // An empty message is still one packet and is parsed once. 1329 is 18 + 69 * 19, which fills 70
  // packets, the most that are joined.
  const int lengths[] = {0, 1, 19, 20, 37, 38, 300, 1329};
  uint8_t buf[1500];
  for (int n : lengths) {
    SCOPED_TRACE(n);
    Recorder r;
    Bytes msg = pattern(n);
    std::vector<Bytes> packets = split(msg, bleResponseHeader(n));
    for (size_t i = 0; i < packets.size(); ++i)
      EXPECT_EQ(i + 1 == packets.size() ? kBleBuildComplete : kBleBuildMore,
                feed(r, packets[i], buf, sizeof buf));
    EXPECT_EQ(msg, r.seen);
    EXPECT_EQ(1, r.parses);
    EXPECT_TRUE(r.isIdle());
  }
}

TEST(FragmentedMessageBuilder, LimitsAndErrors) {
  // Larger than 1330 bytes, so the first case fails on the number of packets and not for lack of
  // room.
  uint8_t buf[1500];
  {
    SCOPED_TRACE("1330 bytes fail at the 71st packet");
    Recorder r;
    std::vector<Bytes> packets = split(pattern(1330), bleResponseHeader(1330));
    ASSERT_EQ(71u, packets.size());
    for (size_t i = 0; i < 70; ++i)
      ASSERT_EQ(kBleBuildMore, feed(r, packets[i], buf, sizeof buf));
    EXPECT_EQ(kBleBuildError, feed(r, packets[70], buf, sizeof buf));
    EXPECT_TRUE(r.isIdle());
    EXPECT_EQ(0, r.parses);
  }
  {
    SCOPED_TRACE("work buffer too small");
    Recorder r;
    std::vector<Bytes> packets = split(pattern(40), bleResponseHeader(40));
    // The 40 bytes come as 18, 19 and 3. The first two parts make 37 and fit into 39; the third
    // does not, and the builder drops the message without parsing it.
    feed(r, packets[0], buf, 39);
    feed(r, packets[1], buf, 39);
    EXPECT_EQ(kBleBuildError, feed(r, packets[2], buf, 39));
    EXPECT_EQ(0, r.parses);
    EXPECT_TRUE(r.isIdle());
  }
  {
    SCOPED_TRACE("parse refuses");
    Recorder r;
    r.verdict = 1;
    EXPECT_EQ(kBleBuildError, feed(r, split(pattern(5), bleResponseHeader(5))[0], buf, sizeof buf));
    EXPECT_TRUE(r.isIdle());
  }
}

TEST(FragmentedMessageBuilder, StrayAndRestartingPackets) {
  uint8_t buf[1500];
  // One builder serves the whole test, so each step starts from the state the one before has left.
  Recorder r;
  Bytes cont = {0x80, 1, 2, 3};
  EXPECT_EQ(kBleBuildError, feed(r, cont, buf, sizeof buf));  // nothing in progress

  std::vector<Bytes> a = split(pattern(50), bleResponseHeader(50));
  EXPECT_EQ(kBleBuildMore, feed(r, a[0], buf, sizeof buf));
  // A first packet in the middle restarts with that packet.
  Bytes b = pattern(5);
  EXPECT_EQ(kBleBuildComplete, feed(r, split(b, bleResponseHeader(5))[0], buf, sizeof buf));
  EXPECT_EQ(b, r.seen);
  // A continuation right after a completed message is ignored.
  EXPECT_EQ(kBleBuildError, feed(r, a[1], buf, sizeof buf));

  std::vector<Bytes> c = split(pattern(40), bleResponseHeader(40));
  for (const Bytes& p : c)
    feed(r, p, buf, sizeof buf);
  EXPECT_EQ(kBleBuildError, feed(r, a[2], buf, sizeof buf));
  // The stray packet was refused without touching the message parsed before it.
  EXPECT_EQ(pattern(40), r.seen);

  // Unsupported form: a start header of length 0, handed to parse at once.
  int before = r.parses;
  // The two bytes behind the header are ignored, since a length of 0 completes the message at
  // once.
  EXPECT_EQ(kBleBuildComplete, feed(r, Bytes{0x5F, 1, 2}, buf, sizeof buf));
  EXPECT_EQ(before + 1, r.parses);
  EXPECT_TRUE(r.seen.empty());
}

TEST(FragmentedMessageBuilder, ShortRecordsReadAsZeros) {
  uint8_t buf[1500];
  Recorder r;
  // A short-form header announcing 10 bytes in a 3-byte record.
  EXPECT_EQ(kBleBuildComplete, feed(r, Bytes{0x0A, 7, 8}, buf, sizeof buf));
  // The announced length decides what parse() sees, not the record's size. buf is never
  // initialised here, so the eight zeros come from the builder.
  EXPECT_EQ((Bytes{7, 8, 0, 0, 0, 0, 0, 0, 0, 0}), r.seen);
}

namespace {
// Here parse() runs for every packet and sees that packet's payload, so it appends to seen and has
// to read until nothing remains.
class SimpleRecorder : public FragmentedMessageBuilderSimple {
 public:
  int parse() override {
    while (m_parse_stream.getRemaining())
      seen.push_back(m_parse_stream.readU8());
    return 0;
  }
  Bytes seen;
};
class SingleRecorder : public NonFragmentedMessageBuilder {
 public:
  int parse() override {
    while (m_parse_stream.getRemaining())
      seen.push_back(m_parse_stream.readU8());
    return 0;
  }
  Bytes seen;
};
}  // namespace

TEST(OtherBuilders, SimpleParsesPacketByPacket) {
  // 45 bytes arrive as 18, 19 and 8. No work buffer is passed, as nothing is joined.
  SimpleRecorder r;
  Bytes msg = pattern(45);
  std::vector<Bytes> packets = split(msg, bleResponseHeader(45));
  ASSERT_EQ(3u, packets.size());
  EXPECT_EQ(kBleBuildMore, r.addPacket(packets[0].data(), 20, readHeader(packets[0])));
  EXPECT_EQ(kBleBuildMore, r.addPacket(packets[1].data(), 20, readHeader(packets[1])));
  EXPECT_EQ(kBleBuildComplete,
            r.addPacket(packets[2].data(), int(packets[2].size()), readHeader(packets[2])));
  EXPECT_EQ(msg, r.seen);
  // The message is complete, so a further continuation has nothing to belong to.
  EXPECT_EQ(kBleBuildError, r.addPacket(packets[1].data(), 20, readHeader(packets[1])));
}

TEST(OtherBuilders, NonFragmentedTakesOnePacketOnly) {
  SingleRecorder r;
  Bytes one = split(pattern(19), bleResponseHeader(19))[0];
  EXPECT_EQ(kBleBuildComplete, r.addPacket(one.data(), 20, readHeader(one)));
  EXPECT_EQ(pattern(19), r.seen);
  Bytes two = split(pattern(20), bleResponseHeader(20))[0];
  // The header announces 20 bytes but one packet carries 18 of them. The builder refuses it and
  // records the reason in tooLong().
  EXPECT_EQ(kBleBuildError, r.addPacket(two.data(), 20, readHeader(two)));
  EXPECT_TRUE(r.tooLong());
  // The temporary vector lives to the end of the full expression, so its pointer is valid during
  // the call.
  EXPECT_EQ(kBleBuildError, r.addPacket(Bytes{0x80}.data(), 1, readHeader(Bytes{0x80})));
}
