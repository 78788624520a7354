// Reading the control daemon's replies, without mailboxes: the bytes come
// from the same builder the fake daemon uses.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "qvErrno.h"
#include "qvcontrol_if.h"
#include "qvtest/fake_ctld.h"

namespace {

using Bytes = std::vector<uint8_t>;

// One row of the reply table. The return value and the stored code are kept apart because they
// fail independently: a reply with no usable result and no buffer returns 0 but stores -1.
struct ParseCase {
  const char* name;
  Bytes reply;
  // When false, the parser gets a null buffer of size 0, so missing data is no error.
  bool withBuffer;
  int result;    // of qvcontrol_parse_ret_response
  int code;      // stored in *code
  // Empty means the buffer must stay untouched.
  Bytes copied;  // into the caller's buffer
};

// The second byte is the whole message's length, headers included, while the element's own length
// leaves out its four-byte header. For length 3 that is 4 + 4 + 3 + 4 = 15 against 3. Both are
// cast to one byte, so length must not exceed 243.
Bytes RspWithLength(int length) {
  // Category 21, TLV_RSP of `length` bytes, TLV_EE.
  Bytes b = {
      0x00, static_cast<uint8_t>(4 + 4 + length + 4), 0x00, 0x15, 0x00, 0x00, static_cast<uint8_t>(length),
      0xEC};
  for (int i = 0; i < length; ++i) {
    b.push_back(0);
  }
  Bytes end = {0x00, 0x00, 0x00, 0xEE};
  b.insert(b.end(), end.begin(), end.end());
  return b;
}

TEST(ClientParseTest, ReplyCases) {
  const Bytes data = {1, 2, 3, 4, 5, 6};
  Bytes wrongCategory = fakectld::BuildReply(fakectld::Answer(0));
  // Low byte of the category, 21 in a valid reply.
  wrongCategory[3] = 23;
  Bytes noRsp = {0x00, 0x08, 0x00, 0x15, 0x00, 0x00, 0x00, 0xEE};
  Bytes truncated = fakectld::BuildReply(fakectld::AnswerWithData(0, data));
  // The length fields keep their built values and so promise seven bytes more than are left.
  truncated.resize(truncated.size() - 7);

  // With a buffer given, a result without data returns -1, except for QV_ERR_NAK_OFF (-103), which
  // returns 0. Data beyond the buffer is cut, not refused: 20 bytes leave 8.
  const ParseCase cases[] = {
      {"result with data", fakectld::BuildReply(fakectld::AnswerWithData(0, data)), true, 0, 0, data},
      {"data longer than the buffer", fakectld::BuildReply(fakectld::AnswerWithData(7, Bytes(20, 0xAB))),
       true, 0, 7, Bytes(8, 0xAB)},
      {"result without data, no buffer", fakectld::BuildReply(fakectld::Answer(-3)), false, 0, -3, {}},
      {"result without data, buffer given", fakectld::BuildReply(fakectld::Answer(0)), true, -1, 0, {}},
      {"camera off without data", fakectld::BuildReply(fakectld::Answer(QV_ERR_NAK_OFF)), true, 0, -103, {}},
      {"short result", RspWithLength(3), false, 0, -1, {}},
      {"short result, buffer given", RspWithLength(3), true, -1, -1, {}},
      {"no result", noRsp, false, 0, -1, {}},
      {"wrong category", wrongCategory, false, 0, -1, {}},
      {"lengths beyond the bytes", truncated, true, -1, -1, {}},
      {"nothing", {}, false, 0, -1, {}},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes out(8, 0xEE);
    // A value no row expects, so a parser that leaves the code unset fails, even on an empty
    // reply.
    int code = 12345;
    int rc = qvcontrol_parse_ret_response(reinterpret_cast<const char*>(c.reply.data()),
                                          static_cast<int>(c.reply.size()), &code,
                                          c.withBuffer ? out.data() : nullptr, c.withBuffer ? 8 : 0);
    EXPECT_EQ(rc, c.result);
    EXPECT_EQ(code, c.code);
    Bytes expected = c.copied;
    // Bytes past the copied data must keep the 0xEE fill: six data bytes leave the last two as
    // they were.
    expected.resize(8, 0xEE);
    EXPECT_EQ(out, expected);
  }
}

TEST(ClientParseTest, OtherElementTypesAndBadLengths) {
  fakectld::Reply reply = fakectld::AnswerWithData(0, {9, 9});
  Bytes bytes = fakectld::BuildReply(reply);
  int code = 1;
  unsigned char out[4] = {};
  EXPECT_EQ(qvcontrol_parse_ret_response_type(bytes.data(), static_cast<unsigned short>(bytes.size()), &code,
                                              out, sizeof out, TLV_RSP),
            0);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(qvcontrol_parse_ret_response_type(bytes.data(), static_cast<unsigned short>(bytes.size()), &code,
                                              out, sizeof out, TLV_DST),
            -1);
  EXPECT_EQ(qvcontrol_parse_ret_response(reinterpret_cast<const char*>(bytes.data()), -1, &code, out, 4), -1);
  EXPECT_EQ(code, -1);
  // 70000 does not fit the 16-bit length the typed parser takes; narrowed, it would pass as 4464.
  EXPECT_EQ(qvcontrol_parse_ret_response(reinterpret_cast<const char*>(bytes.data()), 70000, &code, out, 4),
            -1);

  Msg message(0);
  EXPECT_EQ(parse_return_code(bytes.data(), static_cast<unsigned short>(bytes.size()), message), 0);
  EXPECT_EQ(message.getCategory(), CAT_QVCTRL_RSP);
  EXPECT_EQ(message.getElementCount(), 3u);
}

TEST(ClientParseTest, SendAndWaitRefuseAClosedInterface) {
  EXPECT_EQ(qvcontrol_send_command_param_response(QVCONTROL_GET_ALL_STATUS, nullptr, 0, nullptr, 0), -1);
  void* data = nullptr;
  // Starts nonzero so that the check below shows the failed wait clearing it.
  unsigned short length = 9;
  EXPECT_EQ(qvcontrol_wait_response(&data, &length), -1);
  EXPECT_EQ(length, 0);
  // Closing succeeds with nothing open, and again when repeated.
  EXPECT_EQ(qvcontrol_interface_close(), 0);
  EXPECT_EQ(qvcontrol_interface_close(), 0);
}

}  // namespace
