// The daemon's reply and push messages, the command argument and the CSI
// notice, byte for byte.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ctldWire.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Returns the message cut to its length, or an empty vector when the serializer refuses. The two
// can't be confused, since even a reply without payload has 16 bytes. An empty payload is passed
// as a null pointer.
Bytes serialize(int result, const Bytes& payload) {
  Bytes out(QVMSG_MAX, 0xAA);
  const int n = ctld_serialize_response(result, payload.empty() ? nullptr : payload.data(), payload.size(),
                                        out.data(), out.size());
  if (n < 0) {
    return {};
  }
  out.resize(static_cast<size_t>(n));
  return out;
}

// The result code travels in host order while the total and the element lengths are big-endian, so
// its expected bytes are copied from an int instead of being spelled out.
Bytes hostInt(int value) {
  Bytes b(4);
  std::memcpy(b.data(), &value, 4);
  return b;
}

TEST(CtldWire, ResponseWithoutPayload) {
  const Bytes code = hostInt(-104);
  const Bytes expected = {
      0,       16,      0,       21,       // total 16, category 21
      0,       0,       4,       0xEC,     // TLV_RSP, 4 bytes
      code[0], code[1], code[2], code[3],  // -104, host order
      0,       0,       0,       0xEE,     // end
  };
  EXPECT_EQ(expected, serialize(-104, {}));
}

TEST(CtldWire, ResponseWithPayload) {
  const Bytes got = serialize(0, {7, 8, 9});
  // Elements are not padded: the end element follows the three payload bytes directly. The total
  // counts everything, itself included: 4 + 8 + (4 + 3) + 4 = 23.
  const Bytes expected = {
      0, 23, 0, 21,                // total 23
      0, 0,  4, 0xEC, 0, 0, 0, 0,  // result 0
      0, 0,  3, 'E',  7, 8, 9,     // TLV_RSPARG
      0, 0,  0, 0xEE,
  };
  EXPECT_EQ(expected, got);
}

// A failed command names what did not answer it, after the payload.
TEST(CtldWire, FailedResponseNamesWhatDidNotAnswer) {
  Bytes out(QVMSG_MAX, 0xAA);
  const uint8_t page[2] = {5, 6};
  const int n =
      ctld_serialize_response(-1, page, sizeof page, out.data(), out.size(), "no answer from /to_ath");
  ASSERT_GT(n, 0);
  out.resize(static_cast<size_t>(n));
  const Bytes code = hostInt(-1);
  // The total is 4 + 8 + (4 + 2) + (4 + 22) + 4 = 48. The error text has 22 characters and goes
  // without a NUL, unlike the text of an event.
  Bytes expected = {
      0,       48,      0,       21,       // total 48
      0,       0,       4,       0xEC,     // TLV_RSP
      code[0], code[1], code[2], code[3],  // -1
      0,       0,       2,       'E',      // TLV_RSPARG
      5,       6,                          //
      0,       0,       22,      'N',      // TLV_ERRTEXT
  };
  const std::string text = "no answer from /to_ath";
  expected.insert(expected.end(), text.begin(), text.end());
  expected.insert(expected.end(), {0, 0, 0, 0xEE});
  EXPECT_EQ(expected, out);
}

TEST(CtldWire, LargestPayloadFitsAndOneMoreIsRefused) {
  // The framing around a payload takes 4 + 8 + 4 + 4 = 20 bytes, so the largest payload fills the
  // message exactly. One more byte gives -1, not a shortened reply.
  EXPECT_EQ(static_cast<size_t>(QVMSG_MAX), serialize(0, Bytes(CTLD_PAYLOAD_MAX, 1)).size());
  Bytes out(QVMSG_MAX);
  const Bytes tooLong(CTLD_PAYLOAD_MAX + 1, 1);
  EXPECT_EQ(-1, ctld_serialize_response(0, tooLong.data(), tooLong.size(), out.data(), out.size()));
}

TEST(CtldWire, EventCarriesTextWithItsNul) {
  Bytes out(QVMSG_MAX);
  const int n = ctld_serialize_event("{\"a\":1}", out.data(), out.size());
  // The seven characters and their NUL make an element of 8 bytes. An event has category 22 where
  // a reply has 21, and carries a zero result in the same place.
  ASSERT_EQ(4 + 8 + 4 + 8 + 4, n);
  const Bytes expected = {0, 28,  0,   22,  0,   0,   4,   0xEC, 0,   0, 0, 0, 0, 0,
                          8, 'E', '{', '"', 'a', '"', ':', '1',  '}', 0, 0, 0, 0, 0xEE};
  EXPECT_EQ(expected, Bytes(out.begin(), out.begin() + n));
}

TEST(CtldWire, EmptyEventHasNoText) {
  Bytes out(QVMSG_MAX);
  // 16 is 4 + 8 + 4: for an empty text the whole element is dropped, so no lone NUL is sent.
  EXPECT_EQ(16, ctld_serialize_event("", out.data(), out.size()));
}

TEST(CtldWire, EventLongerThanAMessageIsRefused) {
  Bytes out(QVMSG_MAX);
  // The NUL takes one of the payload's bytes, so the longest text is one character shorter than
  // the largest payload.
  EXPECT_EQ(static_cast<int>(QVMSG_MAX),
            ctld_serialize_event(std::string(CTLD_PAYLOAD_MAX - 1, 'x'), out.data(), out.size()));
  EXPECT_EQ(-1, ctld_serialize_event(std::string(CTLD_PAYLOAD_MAX, 'x'), out.data(), out.size()));
}

TEST(CtldWire, ArgumentTextStaysInsideTheArgument) {
  const uint8_t bytes[] = {'a', 'b', 'c', 0, 'd', 'e'};
  CommandArg arg;
  arg.present = true;
  arg.data = bytes;
  arg.length = sizeof bytes;
  // The text stops at whichever comes first: a NUL, the given maximum or the argument's end. An
  // offset at the end (6) or far past it (60) gives an empty text, as does an argument that is
  // absent.
  EXPECT_EQ("abc", arg.textAt(0, 100));
  EXPECT_EQ("ab", arg.textAt(0, 2));
  EXPECT_EQ("de", arg.textAt(4, 100));  // no NUL: the argument's end ends it
  EXPECT_EQ("", arg.textAt(6, 100));
  EXPECT_EQ("", arg.textAt(60, 100));
  CommandArg absent;
  EXPECT_EQ("", absent.textAt(0, 10));
}

// A source counts as a mailbox name only if it starts with '/', has at least one character after
// it and holds no second '/'. Otherwise the result is empty, the same as for a request with no
// source element at all.
TEST(CtldWire, RequestSource) {
  struct Case {
    const char* name;
    Bytes src;
    std::string expected;
  } cases[] = {
      {"with nul", {'/', 't', 'o', '_', 'x', 0}, "/to_x"},
      {"without nul", {'/', 't', 'o', '_', 'x'}, "/to_x"},
      {"not a mailbox", {'t', 'o', '_', 'x', 0}, ""},
      {"a path", {'/', 'a', '/', 'b', 0}, ""},
      {"only slash", {'/', 0}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Msg request(20);
    // The element gets exactly the case's bytes, so the case without a NUL really has none and the
    // element's length must end the name.
    request.addElement(TLV_SRC, static_cast<unsigned short>(c.src.size()), c.src.data());
    EXPECT_EQ(c.expected, ctld_request_source(request));
  }
  Msg none(20);
  EXPECT_EQ("", ctld_request_source(none));
}

// A notice is a key byte, a four-byte length with its low byte first, then the value. The text
// takes the smaller of the declared and the present length, so 200 declared with two bytes there
// gives "42", and it ends before a NUL. Only a header under five bytes is refused; an empty value
// is valid.
TEST(CtldWire, CsiNotice) {
  struct Case {
    const char* name;
    Bytes arg;
    bool ok;
    std::string text;
  } cases[] = {
      {"text with nul", {79, 7, 0, 0, 0, '4', '2', ':', '1', ':', '5', 0}, true, "42:1:5"},
      {"declared longer than present", {79, 200, 0, 0, 0, '4', '2'}, true, "42"},
      {"declared shorter than present", {79, 2, 0, 0, 0, '4', '2', ':', '1'}, true, "42"},
      {"empty value", {79, 0, 0, 0, 0}, true, ""},
      {"short header", {79, 1, 0, 0}, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CsiNotice notice;
    ASSERT_EQ(c.ok, ctld_parse_csi_notice(c.arg.data(), c.arg.size(), &notice));
    if (c.ok) {
      EXPECT_EQ(79, notice.key);
      EXPECT_EQ(c.text, notice.text);
    }
  }
}

}  // namespace
