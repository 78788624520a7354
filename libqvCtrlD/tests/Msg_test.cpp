/*
 * Checks the message classes in both directions: built messages are serialised and compared with
 * hand-written bytes, and byte arrays, some with false lengths, are read back into messages.
 * MemStream is the cursor between the two: it works on the caller's buffer, getLength tells how
 * far it has come, and a refused read or write leaves it failed until reset or attach. Further
 * tests cover how an element stores, replaces and converts its value, who deletes it, and what the
 * dump functions print.
 */
#include "Msg.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "qvTlv.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Category 20: TLV_CMD 42, TLV_SRC "/to_x" with its NUL, TLV_EE.
const Bytes kCommand42 = {
    0x00, 0x1A, 0x00, 0x14,                                     // total 26, reserved, category 20
    0x00, 0x00, 0x04, 0x41, 0x2A, 0x00, 0x00, 0x00,             // TLV_CMD, 4 bytes: id 42 little-endian
    0x00, 0x00, 0x06, 0x44, '/',  't',  'o',  '_',  'x', 0x00,  // TLV_SRC, 6 bytes
    0x00, 0x00, 0x00, 0xEE,                                     // TLV_EE
};

void BuildCommand42(Msg& m) {
  // This array is gone when the function returns, yet the callers serialise m afterwards, so the
  // tests rely on addElement keeping its own copy of the value.
  unsigned char id[4];
  MemStream s(id, sizeof id);
  s << 42;
  m.addElement(TLV_CMD, 4, id);
  // Six bytes are the five characters and the literal's own NUL.
  m.addElement(TLV_SRC, 6, reinterpret_cast<const unsigned char*>("/to_x"));
  m.addElement(TLV_EE, 0, nullptr);
}

Bytes Serialise(const Msg& m, unsigned short capacity = 1500) {
  Bytes buf(capacity);
  MemStream s(buf.data(), capacity);
  s << m;
  // EXPECT rather than ASSERT, because the fatal form can only be used in functions that return
  // void.
  EXPECT_TRUE(s.good());
  buf.resize(s.getLength());
  return buf;
}

TEST(MsgTest, CommandSerialisesToTheTlvBytes) {
  CommandMsg m;
  BuildCommand42(m);
  EXPECT_EQ(m.getCategory(), CAT_QVCTRL_CMD);
  // Header 4, command 4 + 4, source 4 + 6 and end element 4 make 26.
  EXPECT_EQ(m.getSize(), 26);
  Bytes bytes = Serialise(m);
  EXPECT_EQ(bytes, kCommand42);
  // The common library's checked parser accepts the same bytes.
  EXPECT_EQ(sntlv_validate(bytes.data(), static_cast<int>(bytes.size())), 0);
}

TEST(MsgTest, SecondSerialisationStartsAgainAtPositionZero) {
  CommandMsg m;
  BuildCommand42(m);
  unsigned char buf[100] = {};
  MemStream s(buf, sizeof buf);
  s << m;
  // Writing a message rewinds the stream first. Appending would bring the length to 52; here the
  // second copy covers the first and it stays 26.
  s << m;
  EXPECT_TRUE(s.good());
  EXPECT_EQ(s.getLength(), 26);
  EXPECT_EQ(Bytes(buf, buf + 26), kCommand42);
  EXPECT_EQ(buf[26], 0);
}

TEST(MsgTest, ReadsWhatTheTlvFunctionsWrite) {
  uint8_t buf[QVMSG_MAX];
  sntlv_msg_init(buf, sizeof buf, CAT_QVCTRL_RSP);
  const uint8_t code[4] = {0x99, 0xff, 0xff, 0xff};  // -103
  sntlv_add_bin(buf, sizeof buf, TLV_RSP, 4, code);
  sntlv_add_bin(buf, sizeof buf, TLV_RSPARG, 3, "abc");
  sntlv_add_bin(buf, sizeof buf, TLV_EE, 0, nullptr);
  const int len = sntlv_msg_len(buf, sizeof buf);

  Msg m(0);
  // The stream gets the message length, not the size of the whole buffer, so good() also shows
  // that the reader needs nothing after the last element.
  MemStream s(buf, static_cast<unsigned short>(len));
  s >> m;
  EXPECT_TRUE(s.good());
  EXPECT_EQ(s.getLength(), len);
  EXPECT_EQ(m.getCategory(), CAT_QVCTRL_RSP);
  ASSERT_EQ(m.getElementCount(), 3u);
  unsigned int value = 0;
  ASSERT_TRUE(m.findElement(TLV_RSP)->getDataAs(value));
  EXPECT_EQ(static_cast<int>(value), -103);
  const MsgElement* arg = m.findElement(TLV_RSPARG);
  ASSERT_NE(arg, nullptr);
  EXPECT_EQ(Bytes(arg->getData(), arg->getData() + arg->getDataLength()), Bytes({'a', 'b', 'c'}));
  EXPECT_EQ(m.getElement(2)->getType(), TLV_EE);
  EXPECT_EQ(m.getElement(2)->getData(), nullptr);
  // 4 + 8 + 7 + 4 = 23: the three-byte value is followed directly by the next element, without
  // padding.
  EXPECT_EQ(m.getSize(), len);
}

TEST(MsgTest, HeaderOfFourBytesGivesNoElements) {
  unsigned char buf[] = {0x00, 0x04, 0x00, 0x15, 0x00, 0x00, 0x00, 0xEE};
  Msg m(0);
  // Reading replaces what the message held: this element must be gone afterwards. A total of 4
  // covers the header alone, so the end element that follows in the buffer is not read.
  m.addElement(TLV_VOID, 0, nullptr);
  MemStream s(buf, sizeof buf);
  s >> m;
  EXPECT_TRUE(s.good());
  EXPECT_EQ(m.getCategory(), 21);
  EXPECT_EQ(m.getElementCount(), 0u);
}

TEST(MsgTest, TotalEndingInsideAnElementStillReadsThatElement) {
  unsigned char buf[] = {
      0x00, 0x06, 0x00, 0x15,                          // total 6: ends inside the first element
      0x00, 0x00, 0x04, 0xEC, 0x01, 0x02, 0x03, 0x04,  // TLV_RSP, 4 bytes
      0x00, 0x00, 0x00, 0xEE,                          // not read: the total is reached
  };
  Msg m(0);
  MemStream s(buf, sizeof buf);
  s >> m;
  EXPECT_TRUE(s.good());
  ASSERT_EQ(m.getElementCount(), 1u);
  EXPECT_EQ(m.getElement(0)->getDataLength(), 4);
  // After the header the position is 4, below the total of 6, so the 8-byte element is taken
  // whole. At 12 the total is passed and reading stops without an error.
  EXPECT_EQ(s.getLength(), 12);
}

// Length fields that claim more than the bytes given: the reader stays
// inside them and keeps only whole elements.
TEST(MsgTest, ReaderStaysInsideTheBytesGiven) {
  struct Case {
    const char* name;
    Bytes bytes;
    size_t elements;
    uint8_t category;
  };
  // The third case claims 64 bytes and has 8: the end element is kept and the next header fails.
  // In the fourth, the second element claims 65535 bytes with 2 left. In the last, only 2 bytes of
  // a 4-byte element header remain.
  const Case cases[] = {
      {"empty", {}, 0, 0},
      {"short header", {0x00, 0x1A, 0x00}, 0, 0},
      {"total beyond the bytes", {0x00, 0x40, 0x00, 0x15, 0x00, 0x00, 0x00, 0xEE}, 1, 21},
      {"value beyond the bytes",
       {0x00, 0x10, 0x00, 0x15, 0x00, 0x00, 0x00, 0xEE, 0x00, 0xFF, 0xFF, 0xEC, 1, 2},
       1,
       21},
      {"element header cut", {0x00, 0x0A, 0x00, 0x15, 0x00, 0x00, 0x00, 0xEE, 0x00, 0x00}, 1, 21},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes copy = c.bytes;
    // Starting from 99 shows that a failed header read still resets the category to 0.
    Msg m(99);
    MemStream s(copy.data(), static_cast<unsigned short>(copy.size()));
    s >> m;
    EXPECT_FALSE(s.good());
    EXPECT_LE(s.getLength(), copy.size());
    EXPECT_EQ(m.getElementCount(), c.elements);
    EXPECT_EQ(m.getCategory(), c.category);
  }
}

TEST(MsgTest, SerialisingMoreThanTheBufferHoldsFailsCleanly) {
  CommandMsg m;
  BuildCommand42(m);
  // The cuts fall before the header, inside it, right after it, one byte before the first element
  // ends at 12, and one byte before the message ends.
  for (unsigned short capacity : {0, 3, 4, 11, 25}) {
    SCOPED_TRACE(capacity);
    // Eight guard bytes follow the capacity given to the stream; a write past it would change one
    // of them.
    Bytes buf(capacity + 8, 0x5A);
    MemStream s(buf.data(), capacity);
    s << m;
    EXPECT_FALSE(s.good());
    EXPECT_LE(s.getLength(), capacity);
    for (size_t i = capacity; i < buf.size(); ++i) {
      ASSERT_EQ(buf[i], 0x5A) << "byte " << i << " written past the capacity";
    }
  }
  // Exactly enough room.
  Bytes buf(26);
  MemStream s(buf.data(), 26);
  s << m;
  EXPECT_TRUE(s.good());
  EXPECT_EQ(buf, kCommand42);
}

TEST(MemStreamTest, ChecksEveryReadAndWriteAndStaysFailed) {
  unsigned char buf[6] = {};
  MemStream s(buf, sizeof buf);
  EXPECT_TRUE((s << 0x01020304u).good());
  // Two of the six bytes are left. The write is refused as a whole, so the length stays 4.
  EXPECT_FALSE(s.writeArray("abc", 3));
  EXPECT_EQ(s.getLength(), 4);
  // A failed stream refuses even what would fit.
  EXPECT_FALSE(s.writeArray("a", 1));
  // reset clears the failure and also rewinds, which is why the next read returns the number
  // written first.
  s.reset();
  EXPECT_TRUE(s.good());
  unsigned int v = 0;
  s >> v;
  EXPECT_EQ(v, 0x01020304u);
  unsigned int w = 7;
  // Only two bytes remain for a four-byte read; the target keeps its old value.
  s >> w;
  EXPECT_FALSE(s.good());
  EXPECT_EQ(w, 7u);

  MemStream none;
  EXPECT_EQ(none.getBuffer(), nullptr);
  // Without a buffer an empty write still succeeds, even from null, while a single byte fails.
  // attach then clears that failure.
  EXPECT_TRUE(none.writeArray(nullptr, 0));
  unsigned char c = 1;
  EXPECT_FALSE((none << c).good());
  none.attach(buf, 1);
  EXPECT_TRUE((none << c).good());
}

TEST(MsgElementTest, SetDataInPlaceReallocatedOrEmpty) {
  const unsigned char four[] = {1, 2, 3, 4};
  MsgElement e(TLV_CMDARG, 4, four, false);
  unsigned char* first = e.getData();
  const unsigned char other[] = {9, 8, 7, 6};
  // A value of the same length is written into the existing storage, so a pointer taken earlier
  // still points to the value. A new length gives no such promise.
  e.setData(other, 4);
  EXPECT_EQ(e.getData(), first);
  EXPECT_EQ(Bytes(e.getData(), e.getData() + 4), Bytes(other, other + 4));
  const unsigned char six[] = {1, 1, 2, 3, 5, 8};
  e.setData(six, 6);
  EXPECT_EQ(e.getDataLength(), 6);
  EXPECT_EQ(e.getSize(), 10);
  EXPECT_EQ(Bytes(e.getData(), e.getData() + 6), Bytes(six, six + 6));
  // The source lies inside the storage being replaced, so the new bytes must be taken before the
  // old ones are released. From {1, 1, 2, 3, 5, 8}, index 2 gives 2, 3, 5.
  e.setData(e.getData() + 2, 3);  // from its own value
  EXPECT_EQ(Bytes(e.getData(), e.getData() + 3), Bytes({2, 3, 5}));
  e.setData(six, 0);
  EXPECT_EQ(e.getDataLength(), 0);
  EXPECT_EQ(e.getData(), nullptr);
  // An empty element still counts its four header bytes.
  EXPECT_EQ(e.getSize(), 4);

  MsgElement plain;
  EXPECT_EQ(plain.getType(), TLV_VOID);
  EXPECT_FALSE(plain.isStatic());
}

TEST(MsgElementTest, GetDataAsReadsHostOrderAndRefusesShortValues) {
  const unsigned char bytes[] = {0x78, 0x56, 0x34, 0x12};
  MsgElement e(TLV_RSP, 4, bytes, false);
  unsigned char u8 = 0;
  unsigned short u16 = 0;
  unsigned int u32 = 0;
  // A value longer than the target is accepted and its first bytes are used, so the narrow read
  // gives 0x78.
  EXPECT_TRUE(e.getDataAs(u8));
  EXPECT_TRUE(e.getDataAs(u16));
  EXPECT_TRUE(e.getDataAs(u32));
  uint32_t expected;
  std::memcpy(&expected, bytes, 4);
  EXPECT_EQ(u32, expected);
  EXPECT_EQ(u8, 0x78);

  MsgElement shortValue(TLV_RSP, 3, bytes, false);
  u32 = 5;
  // Three bytes cannot fill four: the call fails and leaves the target at 5.
  EXPECT_FALSE(shortValue.getDataAs(u32));
  EXPECT_EQ(u32, 5u);
}

TEST(MsgTest, ClearKeepsStaticElementsForTheNextMessage) {
  // This object does not come from new, so a message that deleted it would corrupt the heap; its
  // static flag tells messages to leave it alone. src is the opposite: it is allocated here,
  // handed over and never deleted by the test.
  static MsgElement end(TLV_EE, true);
  MsgElement* src = new MsgElement(TLV_SRC, 3, reinterpret_cast<const unsigned char*>("/q"), false);
  {
    Msg first(20);
    first.addElement(src);
    first.addElement(&end);
    first.clear();
    EXPECT_EQ(first.getElementCount(), 0u);
    first.addElement(&end);
  }  // the destructor leaves the static element alone too
  Msg second(21);
  second.addElement(&end);
  EXPECT_EQ(second.getSize(), 8);
  EXPECT_EQ(Serialise(second), Bytes({0x00, 0x08, 0x00, 0x15, 0x00, 0x00, 0x00, 0xEE}));
  second.clear();
}

TEST(MsgTest, FindElementReturnsTheFirstOfItsType) {
  Msg m(20);
  m.addElement(TLV_CMDARG, 1, reinterpret_cast<const unsigned char*>("a"));
  m.addElement(TLV_CMDARG, 1, reinterpret_cast<const unsigned char*>("b"));
  ASSERT_NE(m.findElement(TLV_CMDARG), nullptr);
  EXPECT_EQ(m.findElement(TLV_CMDARG)->getData()[0], 'a');
  EXPECT_EQ(m.findElement(TLV_SRC), nullptr);
}

std::string CaptureDump(const std::function<void()>& dump) {
  testing::internal::CaptureStdout();
  dump();
  return testing::internal::GetCapturedStdout();
}

TEST(DumpTest, DumpsOnlyWhileDebuggingIsOn) {
  CommandMsg m;
  BuildCommand42(m);
  // The switch is global to the process, so the test sets it before each part and turns it off at
  // the end to keep later tests quiet.
  enableMessageDebugging(0);
  EXPECT_EQ(CaptureDump([&] { m.dump("Command to Daemon"); }), "");

  enableMessageDebugging(1);
  EXPECT_EQ(CaptureDump([&] { m.dump("Command to Daemon"); }),
            "-------- Command to Daemon ---------\n"
            "Category: 20   Length:26 \n"
            "Message Element->Category:CMD length:4\n"
            "0x2a 0x00 0x00 0x00 \n"
            "Message Element->Category:SRC length:6\n"
            "0x2f 0x74 0x6f 0x5f 0x78 0x00 \n"
            "Message Element->Category:EE length:0\n"
            "None\n");
  MsgElement unknown(0x30, false);
  EXPECT_EQ(CaptureDump([&] { unknown.dump(); }), "Message Element->Category:UNKNOWN length:0\nNone\n");
  enableMessageDebugging(0);
}

TEST(DumpTest, DumpArrayLines) {
  unsigned char bytes[17];
  for (int i = 0; i < 17; ++i) {
    bytes[i] = static_cast<unsigned char>(i);
  }
  EXPECT_EQ(CaptureDump([] { dumpArray(nullptr, 3); }), "None\n");
  EXPECT_EQ(CaptureDump([&] { dumpArray(bytes, 0); }), "\n");
  std::string sixteen = "0x00 0x01 0x02 0x03 0x04 0x05 0x06 0x07 0x08 0x09 0x0a 0x0b 0x0c 0x0d 0x0e 0x0f \n";
  // A line ends after its sixteenth byte and the dump ends with a newline of its own, so exactly
  // 16 bytes leave an empty line behind them and 17 do not. A null pointer prints None whatever
  // the length.
  EXPECT_EQ(CaptureDump([&] { dumpArray(bytes, 16); }), sixteen + "\n");
  EXPECT_EQ(CaptureDump([&] { dumpArray(bytes, 17); }), sixteen + "0x10 \n");
}

}  // namespace
