// Requests and answers of the CSI library stand-in, byte for byte.
#include "csiClient.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace csiclient;
using Bytes = std::vector<uint8_t>;

// Reserving the final size first means the byte-by-byte push_back loop never reallocates.
void Append(Bytes* to, const Bytes& from) {
  to->reserve(to->size() + from.size());
  for (uint8_t b : from) {
    to->push_back(b);
  }
}

// Four header bytes come before the value: a zero, the value's length in big-endian order, then
// the type. The length leaves out the header, so a type 0x46 with value 1, 7 becomes 0, 0, 2,
// 0x46, 1, 7. No padding follows the value.
Bytes Element(uint8_t type, const Bytes& value) {
  Bytes e = {0, static_cast<uint8_t>(value.size() >> 8), static_cast<uint8_t>(value.size()), type};
  Append(&e, value);
  return e;
}

Bytes Text(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

Bytes Message(uint8_t category, const std::vector<Bytes>& elements) {
  Bytes m = {0, 0, 0, category};
  for (const Bytes& e : elements) {
    Append(&m, e);
  }
  // The total is known only once the elements are in, so it overwrites the zeros placed at the
  // start. It counts the four header bytes too: a message without elements starts 0, 4.
  m[0] = static_cast<uint8_t>(m.size() >> 8);
  m[1] = static_cast<uint8_t>(m.size());
  return m;
}

// An answer of the store: the request turned around plus TLV_RSPARG.
Bytes StoreAnswer(const std::string& cmd, const Bytes& arg, uint16_t seq, const Bytes& rsp) {
  // Category 19 marks an answer, where requests carry 18. The mailboxes have changed places as
  // well: 0x43 now holds the caller's mailbox and 0x44 the store's.
  return Message(19, {Element(0x41, Text(cmd)), Element(0x42, arg),
                      Element(0x46, {static_cast<uint8_t>(seq >> 8), static_cast<uint8_t>(seq)}),
                      Element(0x43, Text("/to_csi42")), Element(0x44, Text("/to_qvnet")), Element(0x45, rsp),
                      Element(0xee, {})});
}

// The length here is little-endian, unlike the one in Element. Its upper two bytes stay zero, so
// values must be shorter than 65536 bytes. Key 86 with "phone" gives 86, 5, 0, 0, 0 and then the
// text.
Bytes Rec(uint8_t key, const Bytes& value) {
  Bytes r = {key, static_cast<uint8_t>(value.size()), static_cast<uint8_t>(value.size() >> 8), 0, 0};
  Append(&r, value);
  return r;
}

TEST(CsiClient, GetRequest) {
  uint8_t out[kMsgMax];
  // The two bytes of 0x0107 differ, so a swapped sequence number would fail the comparison.
  int n = BuildGet(out, 20, 0x0107, "/to_csi42");
  Bytes expected =
      Message(18, {Element(0x41, Text("ci")), Element(0x42, {20}), Element(0x46, {0x01, 0x07}),
                   Element(0x44, Text("/to_csi42")), Element(0x43, Text("/to_qvnet")), Element(0xee, {})});
  EXPECT_EQ(expected, Bytes(out, out + n));
  // An empty reply mailbox name is refused with length 0.
  EXPECT_EQ(0, BuildGet(out, 20, 1, ""));
}

TEST(CsiClient, SetRequest) {
  uint8_t out[kMsgMax];
  int n = BuildSet(out, 86, "phone", 5, 3, "/to_csi42");
  Bytes expected =
      Message(18, {Element(0x41, Text("CI")), Element(0x42, Rec(86, Text("phone"))), Element(0x46, {0, 3}),
                   Element(0x44, Text("/to_csi42")), Element(0x43, Text("/to_qvnet")), Element(0xee, {})});
  EXPECT_EQ(expected, Bytes(out, out + n));
  // 1460 bytes are within kValueMax, yet the whole request would not fit: the value's element
  // takes 4 + 5 + 1460 = 1469 bytes and the rest 46, which makes 1515 against kMsgMax of 1500.
  Bytes big(1460, 'x');
  EXPECT_EQ(0, BuildSet(out, 86, big.data(), static_cast<uint32_t>(big.size()), 3, "/to_csi42"));
  EXPECT_EQ(0, BuildSet(out, 86, nullptr, 3, 3, "/to_csi42"));
}

TEST(CsiClient, AnswersThatDoNotParse) {
  Bytes good = StoreAnswer("ci", {3}, 9, {0});
  Answer a;
  // The unaltered answer has to parse first; otherwise the first case below could fail for some
  // other reason than its missing byte.
  ASSERT_TRUE(ParseAnswer(good.data(), static_cast<int>(good.size()), &a));
  EXPECT_EQ(9, a.seq);
  EXPECT_EQ(std::string("ci"), a.cmd);
  // A len of -1 stands for the full size of msg. Only the first case passes a shorter one, so that
  // the header claims a byte more than was received. The element past the end claims 0x1000 bytes
  // and has one.
  struct Case {
    const char* name;
    Bytes msg;
    int len;
  } cases[] = {
      {"shorter than its header claims", good, static_cast<int>(good.size()) - 1},
      {"element past the end", Message(19, {Bytes{0, 0x10, 0, 0x45, 1}}), -1},
      {"no end marker", Message(19, {Element(0x41, Text("ci"))}), -1},
      {"no command", Message(19, {Element(0x45, {0}), Element(0xee, {})}), -1},
      {"header only", {0, 4, 0, 19}, -1},
      {"broken header", {0, 2, 0, 19}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int len = c.len >= 0 ? c.len : static_cast<int>(c.msg.size());
    EXPECT_FALSE(ParseAnswer(c.msg.data(), len, &a));
  }
}

TEST(CsiClient, Values) {
  // rsp is the content of TLV_RSPARG: a status byte, then the record if there is one. A lone 0
  // still counts as refused, because no value came with it.
  struct Case {
    const char* name;
    uint32_t key;
    Bytes rsp;
    uint32_t size;
    int result;
    Bytes value;
  } cases[] = {
      {"stored text loses its NUL", 19,
       [] {
         Bytes r = {0};
         // The record holds four bytes including the NUL, while the expected length is 3.
         Bytes x = Rec(19, Text(std::string("abc") + '\0'));
         Append(&r, x);
         return r;
       }(),
       1400, kOk, Text("abc")},
      {"default text has none", 0,
       [] {
         Bytes r = {0};
         Bytes x = Rec(0, Text("TEMP_PLACEHOLDER"));
         Append(&r, x);
         return r;
       }(),
       1400, kOk, Text("TEMP_PLACEHOLDER")},
      {"one-byte number zero-filled",
       92,
       [] {
         Bytes r = {0};
         // 0xff must come out as 255 in four bytes, so the fill is zeros and not a sign extension.
         Bytes x = Rec(92, {0xff});
         Append(&r, x);
         return r;
       }(),
       4,
       kOk,
       {0xff, 0, 0, 0}},
      {"four-byte number",
       3,
       [] {
         Bytes r = {0};
         Bytes x = Rec(3, {1, 2, 3, 4});
         Append(&r, x);
         return r;
       }(),
       4,
       kOk,
       {1, 2, 3, 4}},
      {"text cut to the buffer", 21,
       [] {
         Bytes r = {0};
         Bytes x = Rec(21, Text(std::string("v1.2.3") + '\0'));
         // Seven bytes are cut to three, and the cut text gets no terminator.
         Append(&r, x);
         return r;
       }(),
       3, kOk, Text("v1.")},
      {"refused", 3, {1}, 4, kRefused, {}},
      {"id outside the table", 200, {0}, 4, kRefused, {}},
      {"another key",
       3,
       [] {
         Bytes r = {0};
         // A well-formed record for key 4 does not answer a read of key 3; that is a bad answer,
         // not a refusal.
         Bytes x = Rec(4, {1});
         Append(&r, x);
         return r;
       }(),
       4,
       kBadAnswer,
       {}},
      {"length past the element", 3, {0, 3, 9, 0, 0, 0, 1}, 4, kBadAnswer, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The answer is filled in by hand, so ReadValue is tested apart from ParseAnswer. Its rsp
    // points into the case's own bytes, which must outlive it.
    Answer a{{'c', 'i', 0}, 1, c.rsp.data(), static_cast<int>(c.rsp.size())};
    // The eight extra bytes keep buf[len] inside the vector even when the value fills the whole
    // size.
    Bytes buf(c.size + 8, 0xaa);
    uint32_t len = 77;
    ASSERT_EQ(c.result, ReadValue(a, c.key, c.size, &len, buf.data()));
    if (c.result == kOk) {
      EXPECT_EQ(c.value, Bytes(buf.begin(), buf.begin() + len));
      EXPECT_EQ(0xaa, buf[len]) << "nothing written past the value";
    }
  }
  // This is how an answer without TLV_RSPARG looks, and it must be reported as bad rather than
  // refused.
  Answer none{{'c', 'i', 0}, 1, nullptr, -1};
  uint32_t len = 0;
  uint8_t buf[4];
  EXPECT_EQ(kBadAnswer, ReadValue(none, 3, 4, &len, buf));
}

TEST(CsiClient, TextKeysOfTheCatalogue) {
  for (uint32_t key : {0u, 14u, 15u, 19u, 21u, 86u, 90u, 105u, 125u}) {
    EXPECT_TRUE(IsTextKey(key)) << key;
  }
  // Key 20 lies between the text keys 19 and 21, so a plain range check would not do. Key 200,
  // outside the table, is simply not a text.
  for (uint32_t key : {3u, 20u, 42u, 89u, 92u, 128u, 200u}) {
    EXPECT_FALSE(IsTextKey(key)) << key;
  }
}

}  // namespace
