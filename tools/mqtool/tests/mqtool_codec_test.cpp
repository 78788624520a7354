// Element lists to bytes and bytes to one line, without mailboxes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mqtool_codec.h"
#include "qvTlv.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The first two bytes give the total length, 0x002a = 42, and the next two the category, 0x0010 =
// 16. Each element then has a three-byte length, a type byte and its value, so the sum is 4 +
// (4+2) + 4 + (4+9) + (4+7) + 4 = 42, with the empty 0xee element closing the message.
const Bytes kPsRequest = {
    0x00, 0x2a, 0x00, 0x10, 0x00, 0x00, 0x02, 0x41, 'P', 'S', 0x00, 0x00, 0x00, 0x42,
    0x00, 0x00, 0x09, 0x44, '/',  't',  'o',  '_',  'q', 'v', 'n',  'e',  't',  0x00,
    0x00, 0x07, 0x43, '/',  't',  'o',  '_',  'p',  'l', 'a', 0x00, 0x00, 0x00, 0xee,
};

// Stops at the first word addWord refuses and leaves the reason in err. With addEnd false the
// message ends after its last value, without the four bytes of the EE element.
bool build(const std::vector<std::string>& words, Bytes* out, std::string* err, bool addEnd = true) {
  mqtool::MessageSpec message;
  for (const std::string& w : words) {
    if (!mqtool::addWord(w, &message, err)) {
      return false;
    }
  }
  return mqtool::buildMessage(message, addEnd, out, err);
}

TEST(MqtoolCodecTest, TypeNamesNumbersAndLetters) {
  struct Case {
    const char* text;
    int type;
  };
  // A type fills one byte in the message, so 300 is refused with -1 just like an unknown name.
  const Case cases[] = {{"CMD", 0x41},   {"cmd", 0x41},    {"TLV_CMDARG", 0x42}, {"ARG", 0x42},
                        {"SRC", 0x44},   {"DST", 0x43},    {"RSPARG", 0x45},     {"CONTEXT", 0x46},
                        {"MODES", 0x47}, {"APRSSI", 0x56}, {"VOID", 0x58},       {"RSP", 0xec},
                        {"EE", 0xee},    {"G", 'G'},       {"'w'", 'w'},         {"0x4f", 0x4f},
                        {"79", 79},      {"nonsense", -1}, {"300", -1},          {"", -1}};
  for (const Case& c : cases) {
    EXPECT_EQ(c.type, mqtool::parseType(c.text)) << c.text;
  }
  EXPECT_EQ("CMDARG", mqtool::typeName(0x42));
  EXPECT_EQ("0x4D", mqtool::typeName(0x4d));
}

TEST(MqtoolCodecTest, BuildsTheRequestOfTheWords) {
  Bytes msg;
  std::string err;
  ASSERT_TRUE(build({"CAT=16", "CMD=PS", "ARG=", "SRC=/to_qvnet", "DST=/to_pla"}, &msg, &err)) << err;
  EXPECT_EQ(kPsRequest, msg);
  // The words spell EE out while addEnd is also true, and the bytes must still hold a single end
  // element. A and B are plain character codes, 0x41 and 0x42.
  ASSERT_TRUE(build({"cat=16", "A=\"PS\"", "B=hex:", "D=text:/to_qvnet", "0x43=/to_pla", "EE="}, &msg, &err));
  EXPECT_EQ(kPsRequest, msg);
}

TEST(MqtoolCodecTest, ValuesAndRefusals) {
  Bytes msg;
  std::string err;
  // Spaces and colons between hex digits are skipped: 4 header bytes + 4 element bytes + 3 value
  // bytes = 11.
  ASSERT_TRUE(build({"CAT=2", "ARG=hex:01 02:ff"}, &msg, &err, false)) << err;
  EXPECT_EQ((Bytes{0, 11, 0, 2, 0, 0, 3, 0x42, 1, 2, 0xff}), msg);
  EXPECT_FALSE(build({"ARG=hex:123"}, &msg, &err));
  EXPECT_FALSE(build({"CAT=256"}, &msg, &err));
  EXPECT_FALSE(build({"BOGUS=1"}, &msg, &err));
  EXPECT_FALSE(build({"SRC="}, &msg, &err));
  EXPECT_EQ("SRC must not be empty", err);
  // With 1493 characters the message would take 4 + 4 + 1493 + 4 = 1505 bytes and is refused; with
  // 1488 it takes exactly 1500 and passes.
  EXPECT_FALSE(build({"ARG=" + std::string(1493, 'x')}, &msg, &err));
  EXPECT_TRUE(build({"ARG=" + std::string(1488, 'x')}, &msg, &err));
  EXPECT_EQ(1500u, msg.size());
}

TEST(MqtoolCodecTest, DescribesOneLine) {
  EXPECT_EQ(
      "len=42 total=42 cat=16 valid=0 CMD=\"PS\" CMDARG=hex: SRC=\"/to_qvnet\" DST=\"/to_pla\" EE "
      "raw=002a00100000024150530000004200000944"
      "2f746f5f71766e657400000743"
      "2f746f5f706c61000000ee",
      mqtool::describe(kPsRequest.data(), static_cast<int>(kPsRequest.size())));
  const Bytes reply = {0, 13, 0, 17, 0, 0, 1, 0x45, 1, 0, 0, 0, 0xee};
  EXPECT_EQ("len=13 total=13 cat=17 valid=0 RSPARG=hex:01 EE raw=000d00110000014501000000ee",
            mqtool::describe(reply.data(), 13));
  // Broken messages are shown as far as they go.
  const Bytes broken = {0, 12, 0, 2, 0, 0, 9, 0x42, 'a', 0, 0, 0xee};
  // The element at offset 4 claims 9 value bytes, but only 4 follow its own header, so decoding
  // stops there and the raw bytes still show everything.
  EXPECT_EQ("len=12 total=12 cat=2 valid=-1 broken@4 raw=000c000200000942610000ee",
            mqtool::describe(broken.data(), 12));
  const Bytes shortMsg = {0, 42};
  EXPECT_EQ("len=2 short raw=002a", mqtool::describe(shortMsg.data(), 2));
}

}  // namespace
