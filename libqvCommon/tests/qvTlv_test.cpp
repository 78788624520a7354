// Wire format of TLV messages, byte for byte, and the in-place edits the
// router relies on.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "qvCsiSub.h"
#include "qvLog.h"
#include "qvMsg.h"
#include "qvTLcmds.h"
#include "qvTlv.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The request "PS" from "/to_qvnet" to "/to_pla", category 16.
const Bytes kPsRequest = {
    0x00, 0x2a, 0x00, 0x10,                                               // total 42, 0, category 16
    0x00, 0x00, 0x02, 0x41, 'P', 'S',                                     // TLV_CMD "PS"
    0x00, 0x00, 0x00, 0x42,                                               // TLV_CMDARG, empty
    0x00, 0x00, 0x09, 0x44, '/', 't', 'o', '_', 'q', 'v', 'n', 'e', 't',  // TLV_SRC
    0x00, 0x00, 0x07, 0x43, '/', 't', 'o', '_', 'p', 'l', 'a',            // TLV_DST
    0x00, 0x00, 0x00, 0xee,                                               // TLV_EE
};

// Cuts the buffer at the total its own header states, so comparing the result also checks that
// total. Bytes behind the message do not take part, and the header must hold a usable total before
// this is called.
Bytes msgBytes(const uint8_t* buf) {
  int total = sntlv_msg_len(buf, QVMSG_MAX);
  return Bytes(buf, buf + total);
}

// Loads bytes into a full-size receive buffer, as a mailbox would.
struct RxBuf {
  // The 0xA5 fill makes bytes behind the message differ from zeros, so code reading too far does
  // not find harmless-looking data. The copy has no bound of its own: b must not exceed QVMSG_MAX
  // bytes.
  explicit RxBuf(const Bytes& b) {
    std::memset(buf, 0xA5, sizeof buf);
    std::memcpy(buf, b.data(), b.size());
  }
  uint8_t buf[QVMSG_MAX];
};

// Each test starts with a zeroed buffer. The debug level is global to the process, so it is saved
// and put back; a test may raise it without affecting the next one.
class TlvTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = g_debug_level;
    g_debug_level = 0;  // keep the expected ASSERT lines out of the output
    std::memset(buf, 0, sizeof buf);
  }
  void TearDown() override { g_debug_level = saved_; }
  uint8_t buf[QVMSG_MAX];
  uint32_t saved_ = 0;
};

// Each add call returns the bytes it appended, a 4-byte element header plus the value, so the
// running sum must match the total in the message header: 4 + 6 + 4 + 13 + 11 + 4 = 42.
TEST_F(TlvTest, BuildsRequestByteForByte) {
  int len = sntlv_msg_init(buf, sizeof buf, 16);
  EXPECT_EQ(4, len);
  len += sntlv_add_bin(buf, sizeof buf, TLV_CMD, 2, "PS");
  len += sntlv_add_bin(buf, sizeof buf, TLV_CMDARG, 0, nullptr);
  len += sntlv_add_bin(buf, sizeof buf, TLV_SRC, 9, "/to_qvnet");
  len += sntlv_add_bin(buf, sizeof buf, TLV_DST, 7, "/to_pla");
  len += sntlv_add_dat(buf, sizeof buf, TLV_EE, 0, 0);
  EXPECT_EQ(42, len);
  EXPECT_EQ(kPsRequest, msgBytes(buf));
  EXPECT_EQ(0, tlv_validate(buf));
  EXPECT_EQ(0, sntlv_validate(buf, len));
}

TEST_F(TlvTest, QvmsgBuildStartsWithCommandAndArgument) {
  qvmsg_iobuf io{};
  io.size = QVMSG_MAX;
  const uint8_t arg[] = {1, 2};
  EXPECT_EQ(4 + 6 + 6, qvmsg_build(&io, "CRX", arg, 2, 16));
  const Bytes expected = {0x00, 0x10, 0x00, 0x10, 0, 0, 2, 0x41, 'C', 'R', 0, 0, 2, 0x42, 1, 2};
  EXPECT_EQ(expected, msgBytes(io.buf));
  EXPECT_EQ(16u, io.len);
}

// With a total of 4 there is nothing behind the header to walk, so a search for any type must stop
// at once. The message becomes valid only when an end marker follows.
TEST_F(TlvTest, HeaderAloneHasNoElementsAndIsInvalid) {
  sntlv_msg_init(buf, sizeof buf, 18);
  for (int type = 0; type < 256; ++type) {
    EXPECT_EQ(nullptr, tlv_find(buf, type)) << type;
  }
  EXPECT_EQ(-1, tlv_validate(buf));
}

// The smallest valid message: 4 header bytes and a 4-byte end marker, 8 in total.
TEST_F(TlvTest, EndMarkerAloneIsValid) {
  sntlv_msg_init(buf, sizeof buf, 0);
  EXPECT_EQ(4, sntlv_add_dat(buf, sizeof buf, TLV_EE, 0, 0));
  EXPECT_EQ(8, sntlv_msg_len(buf, sizeof buf));
  EXPECT_EQ(0, tlv_validate(buf));
}

TEST_F(TlvTest, ValidationCases) {
  struct Case {
    const char* name;
    Bytes bytes;
    // Passed as the received size, which is separate from the total in the header: the total may
    // be smaller than what arrived, but not larger.
    int received;  // -1: the bytes' size
    bool valid;
  };
  // Most rows break one rule and keep the rest plausible. In "end marker with a value" the last
  // byte is still 0xee, so looking at the final byte alone would accept it. In "element length
  // runs past the total" the element at offset 4 would end at 4 + 4 + 9 = 17, beyond the total of
  // 12. 0x05dd is 1501, one above the limit, and 0x8008 is negative when read as a signed 16-bit
  // number.
  const Case cases[] = {
      {"request", kPsRequest, -1, true},
      {"second end marker before the last",
       {0x00, 0x0c, 0x00, 0x02, 0, 0, 0, 0xee, 0, 0, 0, 0xee},
       -1,
       false},
      {"last byte not the end type", {0x00, 0x08, 0x00, 0x02, 0, 0, 0, 0x41}, -1, false},
      {"total below 5", {0x00, 0x04, 0x00, 0x02}, -1, false},
      {"total above 1500", {0x05, 0xdd, 0x00, 0x02, 0, 0, 0, 0xee}, -1, false},
      {"negative total", {0x80, 0x08, 0x00, 0x02, 0, 0, 0, 0xee}, -1, false},
      {"end marker with a value", {0x00, 0x09, 0x00, 0x02, 0, 0, 1, 0xee, 0xee}, -1, false},
      {"element length runs past the total",
       {0x00, 0x0c, 0x00, 0x02, 0, 0, 9, 0x42, 0, 0, 0, 0xee},
       -1,
       false},
      {"header claims more than received", kPsRequest, 41, false},
      {"trailing bytes after the message", kPsRequest, 60, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RxBuf rx(c.bytes);
    int received = c.received < 0 ? static_cast<int>(c.bytes.size()) : c.received;
    EXPECT_EQ(c.valid, sntlv_validate(rx.buf, received) == 0);
  }
}

// The add function does not stop a second marker; the total of 12 is consistent, and it is
// validation that rejects the message.
TEST_F(TlvTest, SecondEndMarkerIsInvalidEvenWhenLengthsAddUp) {
  sntlv_msg_init(buf, sizeof buf, 2);
  sntlv_add_dat(buf, sizeof buf, TLV_EE, 0, 0);
  sntlv_add_dat(buf, sizeof buf, TLV_EE, 0, 0);
  EXPECT_EQ(-1, tlv_validate(buf));
}

// The first value has 57 bytes and would need 4 + 4 + 57 = 65 of 64 bytes, so the append returns 0
// and the total stays 4. One byte less gives an element of 60 and fills the buffer exactly.
TEST_F(TlvTest, AppendFitsExactlyAndRefusesOneByteMore) {
  const int capacity = 64;
  sntlv_msg_init(buf, capacity, 2);
  Bytes value(static_cast<size_t>(capacity - 4 - 4 + 1), 0x5a);
  EXPECT_EQ(0, sntlv_add_bin(buf, capacity, TLV_CMDARG, static_cast<int>(value.size()), value.data()));
  EXPECT_EQ(4, sntlv_msg_len(buf, capacity));
  EXPECT_EQ(capacity - 4, sntlv_add_bin(buf, capacity, TLV_CMDARG, capacity - 8, value.data()));
  EXPECT_EQ(capacity, sntlv_msg_len(buf, capacity));
  // Now a refused end marker leaves the message invalid.
  EXPECT_EQ(0, sntlv_add_dat(buf, capacity, TLV_EE, 0, 0));
  EXPECT_NE(0, tlv_validate(buf));
}

// The append position comes from the total in the header, so a total that cannot be right must be
// refused before anything is written. The three rows are a negative total, one smaller than the
// 4-byte header, and 1501, which is past the capacity. The header bytes must stay as they were.
TEST_F(TlvTest, AppendRefusesABrokenHeader) {
  const uint8_t value[1] = {7};
  struct Case {
    const char* name;
    uint8_t hi, lo;
  };
  for (const Case& c :
       {Case{"negative", 0x80, 0x00}, Case{"below header", 0, 2}, Case{"past capacity", 0x05, 0xdd}}) {
    SCOPED_TRACE(c.name);
    buf[0] = c.hi;
    buf[1] = c.lo;
    EXPECT_EQ(0, sntlv_add_bin(buf, QVMSG_MAX, TLV_CMDARG, 1, value));
    EXPECT_EQ(c.hi, buf[0]);
    EXPECT_EQ(c.lo, buf[1]);
  }
}

// The fourth argument is a byte count and the fifth a number, whose lowest byte goes out first:
// 0x00030201 with count 3 becomes 01 02 03. The two elements take 5 and 7 bytes behind the header,
// so the second occupies offsets 9 to 15. A count of 5 is refused and appends nothing.
TEST_F(TlvTest, AddDatAppendsLowBytesInMemoryOrder) {
  sntlv_msg_init(buf, sizeof buf, 3);
  EXPECT_EQ(5, sntlv_add_dat(buf, sizeof buf, TLV_RSPARG, 1, 1));
  EXPECT_EQ((Bytes{0x00, 0x09, 0x00, 0x03, 0x00, 0x00, 0x01, 0x45, 0x01}), msgBytes(buf));
  EXPECT_EQ(7, sntlv_add_dat(buf, sizeof buf, TLV_RSP, 3, 0x00030201));
  EXPECT_EQ((Bytes{0x00, 0x00, 0x03, 0xec, 0x01, 0x02, 0x03}), Bytes(buf + 9, buf + 16));
  EXPECT_EQ(0, sntlv_add_dat(buf, sizeof buf, TLV_RSP, 5, 0));
}

TEST(TlvDeathTest, EmptyAddressIsAProgrammingError) {
  uint8_t buf[64];
  sntlv_msg_init(buf, sizeof buf, 2);
  g_debug_level = 0;  // the process ends whether the ASSERT line is written or not
  // EXPECT_EXIT runs the statement in a child process, so the exit does not end the test run. An
  // address element of length zero is not reported through the return value, unlike a full buffer:
  // callers must check the address beforehand.
  EXPECT_EXIT(sntlv_add_bin(buf, sizeof buf, TLV_SRC, 0, ""), ::testing::ExitedWithCode(255), "");
  EXPECT_EXIT(sntlv_add_bin(buf, sizeof buf, TLV_DST, 0, ""), ::testing::ExitedWithCode(255), "");
}

// A value must be strictly shorter than the destination, even for sntlv_find, which adds no
// terminator. With 5 bytes of room, "abcd" is copied and "vwxyz" is not.
TEST_F(TlvTest, FindCopiesOnlyValuesShorterThanTheDestination) {
  sntlv_msg_init(buf, sizeof buf, 2);
  sntlv_add_bin(buf, sizeof buf, TLV_CMDARG, 4, "abcd");
  sntlv_add_bin(buf, sizeof buf, TLV_RSPARG, 5, "vwxyz");
  sntlv_add_dat(buf, sizeof buf, TLV_EE, 0, 0);
  char dst[5];
  std::memset(dst, '#', sizeof dst);
  EXPECT_EQ(4, sntlv_find(dst, sizeof dst, TLV_CMDARG, buf));
  EXPECT_EQ(0, std::memcmp(dst, "abcd#", 5));  // no NUL written
  std::memset(dst, '#', sizeof dst);
  // On refusal sntlv_find leaves the destination alone and returns 0, the same result as for a
  // missing element. sntlv_find_str differs: it returns -1 and empties the destination.
  EXPECT_EQ(0, sntlv_find(dst, sizeof dst, TLV_RSPARG, buf));
  EXPECT_EQ(0, std::memcmp(dst, "#####", 5));
  EXPECT_EQ(0, sntlv_find(dst, sizeof dst, TLV_SRC, buf));

  char text[8];
  EXPECT_EQ(4, sntlv_find_str(text, sizeof text, TLV_CMDARG, buf));
  EXPECT_STREQ("abcd", text);
  EXPECT_EQ(-1, sntlv_find_str(text, 5, TLV_RSPARG, buf));
  EXPECT_STREQ("", text);
}

// The CMDARG element would end at 4 + 4 + 200 = 208. The walk cannot step over it, so even the end
// marker at offset 12, which lies inside the total, is not found. The RSPARG at offset 16 is
// outside the message altogether.
TEST_F(TlvTest, FindNeverReturnsAnElementRunningPastTheTotal) {
  // CMDARG claims 200 bytes inside a 16-byte message; the buffer behind it
  // holds what looks like an RSPARG.
  const Bytes bytes = {0x00, 0x10, 0x00, 0x02, 0, 0, 200, 0x42, 1, 2, 3, 4, 0, 0, 0, 0xee, 0, 0, 1, 0x45, 9};
  RxBuf rx(bytes);
  EXPECT_EQ(nullptr, tlv_find(rx.buf, TLV_CMDARG));
  EXPECT_EQ(nullptr, tlv_find(rx.buf, TLV_RSPARG));
  EXPECT_EQ(nullptr, tlv_find(rx.buf, TLV_EE));
  // Larger than the claimed 200 bytes, so the refusal cannot come from the destination's size.
  char dst[300];
  EXPECT_EQ(0, sntlv_find(dst, sizeof dst, TLV_CMDARG, rx.buf));
}

// Voiding re-types the element to 0x58 and zeroes its value but keeps its length, so nothing moves
// and the total stays 38. The new address then goes behind it: 38 + 11 + 4 = 53.
TEST_F(TlvTest, VoidThenAppendKeepsOldBytesAsZeroedVoid) {
  std::memcpy(buf, kPsRequest.data(), kPsRequest.size());
  int len = static_cast<int>(kPsRequest.size());
  // The end marker has to go before anything is appended, because a valid message holds it only as
  // its last element. It is added again after the last edit.
  len += sntlv_remove(buf, sizeof buf, TLV_EE);
  EXPECT_EQ(38, len);
  EXPECT_EQ(0, sntlv_void(buf, TLV_DST));
  len += sntlv_add_bin(buf, sizeof buf, TLV_DST, 7, "/to_ath");
  len += sntlv_add_dat(buf, sizeof buf, TLV_EE, 0, 0);
  EXPECT_EQ(53, len);
  EXPECT_EQ(0, tlv_validate(buf));
  const Bytes voided = {0x00, 0x00, 0x07, 0x58, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(voided, Bytes(buf + 27, buf + 38));
  const uint8_t* dst = tlv_find(buf, TLV_DST);
  ASSERT_NE(nullptr, dst);
  EXPECT_EQ(buf + 38, dst);
  EXPECT_EQ(0, std::memcmp(tlv_elem_value(dst), "/to_ath", 7));
}

// The return value is the change in length, negative on success, so callers can add it to a
// running length as they do with the add functions. Removing TLV_SRC takes 4 + 9 = 13 bytes, and
// 42 - 13 leaves 29.
TEST_F(TlvTest, RemoveShortensAndMovesLaterElementsUp) {
  std::memcpy(buf, kPsRequest.data(), kPsRequest.size());
  EXPECT_EQ(-4, sntlv_remove(buf, sizeof buf, TLV_EE));
  EXPECT_EQ(38, sntlv_msg_len(buf, sizeof buf));
  // Starts at offset 2 because the first two bytes hold the total, which has just changed.
  EXPECT_EQ(Bytes(kPsRequest.begin() + 2, kPsRequest.begin() + 38), Bytes(buf + 2, buf + 38));

  std::memcpy(buf, kPsRequest.data(), kPsRequest.size());
  EXPECT_EQ(-13, sntlv_remove(buf, sizeof buf, TLV_SRC));
  EXPECT_EQ(29, sntlv_msg_len(buf, sizeof buf));
  EXPECT_EQ(0, tlv_validate(buf));
  char dst[16];
  EXPECT_EQ(7, sntlv_find_str(dst, sizeof dst, TLV_DST, buf));
  EXPECT_STREQ("/to_pla", dst);
  EXPECT_EQ(nullptr, tlv_find(buf, TLV_SRC));
}

// The two calls report a missing element differently: sntlv_void returns -1, while sntlv_remove
// returns 0 because the length did not change.
TEST_F(TlvTest, VoidAndRemoveOfAMissingElementLeaveTheMessage) {
  std::memcpy(buf, kPsRequest.data(), kPsRequest.size());
  EXPECT_EQ(-1, sntlv_void(buf, TLV_RSPARG));
  EXPECT_EQ(0, sntlv_remove(buf, sizeof buf, TLV_RSPARG));
  EXPECT_EQ(kPsRequest, msgBytes(buf));
  // A header claiming more than the capacity is not edited either.
  EXPECT_EQ(0, sntlv_remove(buf, 30, TLV_EE));
  EXPECT_EQ(kPsRequest, msgBytes(buf));
}

// snLoclItoI writes the number's highest requested byte first, so 0x5359 with count 2 gives 'S',
// 'Y', the reverse of sntlv_add_dat. Counts of 0 and 5 write nothing. The two functions treat a
// small destination differently: snLoclItoI writes the leading bytes that fit, while snLoclbin
// refuses the whole copy and leaves the destination untouched.
TEST_F(TlvTest, LocalCopies) {
  char dst[4] = {'#', '#', '#', '#'};
  EXPECT_EQ(2, snLoclItoI(dst, sizeof dst, 2, 0x5359));
  EXPECT_EQ('S', dst[0]);
  EXPECT_EQ('Y', dst[1]);
  EXPECT_EQ('#', dst[2]);
  EXPECT_EQ(0, snLoclItoI(dst, sizeof dst, 5, 0x5359));
  EXPECT_EQ(0, snLoclItoI(dst, sizeof dst, 0, 0x5359));
  EXPECT_EQ(4, snLoclItoI(dst, sizeof dst, 4, 0x41424344));
  EXPECT_EQ(0, std::memcmp(dst, "ABCD", 4));
  EXPECT_EQ(1, snLoclItoI(dst, 1, 2, 0x5a59));  // only what fits
  EXPECT_EQ('Z', dst[0]);

  EXPECT_EQ(4, snLoclbin(dst, sizeof dst, 4, "wxyz"));
  EXPECT_EQ(0, std::memcmp(dst, "wxyz", 4));
  EXPECT_EQ(0, snLoclbin(dst, sizeof dst, 5, "12345"));
  EXPECT_EQ(0, std::memcmp(dst, "wxyz", 4));
  EXPECT_EQ(0, snLoclbin(dst, sizeof dst, -1, "1"));
}

// Each policy row gives a type with its shortest and longest accepted length, and the slot with
// the same index receives the result. A missing element or a bad length does not fail the parse;
// it only shows in the slot's state, so callers must look there. The empty TLV_CMDARG is under its
// minimum of 1 and yields BADLEN with a null value.
TEST_F(TlvTest, ParseFillsSlotsByPolicy) {
  std::memcpy(buf, kPsRequest.data(), kPsRequest.size());
  enum { kCmd, kArg, kSrc, kRsp, kSlots };
  const qvTlvPolicy policy[kSlots] = {
      {TLV_CMD, 2, 2}, {TLV_CMDARG, 1, 4}, {TLV_SRC, 1, 64}, {TLV_RSPARG, 1, 1}};
  qvTlvSlot slots[kSlots];
  ASSERT_EQ(0, sntlv_parse(buf, 42, policy, kSlots, slots));
  EXPECT_EQ(TLV_SLOT_OK, slots[kCmd].state);
  EXPECT_EQ(0, std::memcmp(slots[kCmd].value, "PS", 2));
  EXPECT_EQ(TLV_SLOT_BADLEN, slots[kArg].state);
  EXPECT_EQ(nullptr, slots[kArg].value);
  EXPECT_EQ(TLV_SLOT_OK, slots[kSrc].state);
  EXPECT_EQ(9, slots[kSrc].len);
  EXPECT_EQ(TLV_SLOT_MISSING, slots[kRsp].state);
  // 40 received bytes cannot hold a total of 42. The failed call also resets the slots, so results
  // of the earlier parse are not mistaken for new ones.
  EXPECT_EQ(-1, sntlv_parse(buf, 40, policy, kSlots, slots));
  EXPECT_EQ(TLV_SLOT_MISSING, slots[kCmd].state);
}

// sntlv_parse validates first and therefore rejects a message without its end marker; sntlv_fill
// reads the same bytes by the same policy without that check. The received size passed to the
// parse is QVMSG_MAX, so the missing marker is what it trips over.
TEST_F(TlvTest, FillReadsAHandlersMessageWithoutItsEndMarker) {
  std::memcpy(buf, kPsRequest.data(), kPsRequest.size());
  ASSERT_EQ(-4, sntlv_remove(buf, sizeof buf, TLV_EE));
  enum { kCmd, kArg, kSrc, kCon, kSlots };
  const qvTlvPolicy policy[kSlots] = {
      {TLV_CMD, 2, 2}, {TLV_CMDARG, 0, 0xFFFF}, {TLV_SRC, 1, 8}, {TLV_CONTEXT, 0, 2}};
  qvTlvSlot slots[kSlots];
  ASSERT_NE(0, sntlv_parse(buf, QVMSG_MAX, policy, kSlots, slots));
  sntlv_fill(buf, policy, kSlots, slots);
  EXPECT_EQ(TLV_SLOT_OK, slots[kCmd].state);
  EXPECT_EQ(TLV_SLOT_OK, slots[kArg].state);  // an empty value is present
  EXPECT_EQ(0, slots[kArg].len);
  EXPECT_EQ(TLV_SLOT_BADLEN, slots[kSrc].state);
  EXPECT_EQ(TLV_SLOT_MISSING, slots[kCon].state);

  // Present of any length satisfies a requirement; a missing row does not.
  EXPECT_TRUE(SNTLV_REQUIRE(slots, sntlv_row(kCmd) | sntlv_row(kArg) | sntlv_row(kSrc)));
  EXPECT_FALSE(SNTLV_REQUIRE(slots, sntlv_row(kCmd) | sntlv_row(kCon)));
  EXPECT_TRUE(SNTLV_REQUIRE(slots, 0));

  // A slot as a string: only a usable value shorter than the destination.
  char text[16] = "x";
  EXPECT_EQ(2, sntlv_slot_str(slots[kCmd], text, sizeof text));
  EXPECT_STREQ("PS", text);
  // "PS" needs three bytes with its terminator. sntlv_slot_str fails with -1 here, while
  // sntlv_slot_text below cuts the same value to "P" and returns 1.
  EXPECT_EQ(-1, sntlv_slot_str(slots[kCmd], text, 2));
  EXPECT_STREQ("", text);
  EXPECT_EQ(-1, sntlv_slot_str(slots[kSrc], text, sizeof text));
  EXPECT_EQ(-1, sntlv_slot_str(slots[kCon], text, sizeof text));

  // As a name: cut to the destination, "" for an empty slot.
  EXPECT_EQ(2, sntlv_slot_text(slots[kCmd], text, sizeof text));
  EXPECT_STREQ("PS", text);
  EXPECT_EQ(1, sntlv_slot_text(slots[kCmd], text, 2));
  EXPECT_STREQ("P", text);
  EXPECT_EQ(0, sntlv_slot_text(slots[kSrc], text, sizeof text));
  EXPECT_STREQ("", text);
  EXPECT_EQ(0, sntlv_slot_text(slots[kCon], text, sizeof text));
  // A value holding a NUL is cut there.
  uint8_t named[64];
  sntlv_msg_init(named, sizeof named, 2);
  ASSERT_NE(0, sntlv_add_bin(named, sizeof named, TLV_CONTEXT, 4, "ab\0c"));
  const qvTlvPolicy conPolicy[] = {{TLV_CONTEXT, 0, 0xFFFF}};
  // The temporary reader lives until the full expression ends, so its slot can be used inside this
  // call but must not be kept beyond it.
  EXPECT_EQ(2, sntlv_slot_text(qvTlvRead(named, conPolicy)[0], text, sizeof text));
  EXPECT_STREQ("ab", text);
}

// The hook receives only the line and no context pointer, so the text has to be collected in a
// global. The test clears it before each case.
std::string g_hookedLines;
bool hookLine(const char* line) {
  g_hookedLines += line;
  return true;
}

// The fourth policy field is the text logged when a required row is absent; a row without one is
// reported by its index. The debug level is raised because the fixture's level of 0 suppresses
// ASSERT lines, and TearDown restores it.
TEST_F(TlvTest, RequireNamesTheMissingRowsCheck) {
  std::memcpy(buf, kPsRequest.data(), kPsRequest.size());
  enum { kSrc, kRsp, kCon, kSlots };
  static constexpr qvTlvPolicy kPolicy[kSlots] = {
      {TLV_SRC, 0, 0xFFFF, "tlvsrc != NULL"}, {TLV_RSPARG, 0, 0xFFFF, "tlvrsp != NULL"}, {TLV_CONTEXT, 0, 2}};
  const qvTlvRead in(buf, kPolicy);
  g_debug_level = 8;
  qvLogSetLineHook(hookLine);
  struct Case {
    uint32_t required;
    const char* line;  // null: the check passes and writes nothing
  };
  // Which row counts as first follows from the policy order, not the order in the expression: kRsp
  // is row 1 and kCon row 2, so the third case names tlvrsp.
  const Case cases[] = {
      {sntlv_row(kSrc), nullptr},
      {sntlv_row(kSrc) | sntlv_row(kRsp), ":tlvrsp != NULL\n"},
      {sntlv_row(kCon) | sntlv_row(kRsp), ":tlvrsp != NULL\n"},  // the first missing row
      {sntlv_row(kCon), ":policy row 2 present\n"},              // a row without a check
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.required);
    g_hookedLines.clear();
    EXPECT_EQ(c.line == nullptr, SNTLV_REQUIRE(in.slot, c.required));
    if (c.line == nullptr) {
      EXPECT_EQ("", g_hookedLines);
    } else {
      // One ASSERT line, for the first missing row only.
      const size_t at = g_hookedLines.find("ASSERT:");
      // EXPECT rather than ASSERT, since a fatal failure would leave the function with the hook
      // still installed. If nothing was found, at + 1 wraps to 0 and the next search covers the
      // whole text.
      EXPECT_NE(std::string::npos, at) << g_hookedLines;
      EXPECT_EQ(std::string::npos, g_hookedLines.find("ASSERT:", at + 1)) << g_hookedLines;
      EXPECT_NE(std::string::npos, g_hookedLines.find(c.line)) << g_hookedLines;
    }
  }
  // The hook outlives the test object, so it must be taken out here or lines from later tests
  // would keep going to hookLine.
  qvLogSetLineHook(nullptr);
}

// Only a "CN" command of category CAT_QVNET_CMD that carries a TLV_CMDARG is a notice. Anything
// else in that category, and every reply row whatever its status, is DONE: consumed, with nothing
// to hand on. The remaining categories give OTHER, which leaves the message to the caller.
TEST_F(TlvTest, CsiSubscriberReadsNoticesAndReplies) {
  struct Case {
    const char* name;
    int category;
    const char* command;  // null: no TLV_CMD
    int type;             // the element after the command, 0 none
    Bytes value;
    qvCsiInbound expected;
  };
  const Case cases[] = {
      {"notice", CAT_QVNET_CMD, "CN", TLV_CMDARG, {79, 1, 0, 0, 0, 'x'}, QVCSI_NOTICE},
      {"notice with an empty argument", CAT_QVNET_CMD, "CN", TLV_CMDARG, {}, QVCSI_NOTICE},
      {"notice without argument", CAT_QVNET_CMD, "CN", 0, {}, QVCSI_DONE},
      {"notice of another command", CAT_QVNET_CMD, "CI", TLV_CMDARG, {1}, QVCSI_DONE},
      {"notice without command", CAT_QVNET_CMD, nullptr, TLV_CMDARG, {1}, QVCSI_DONE},
      {"reply", CAT_PLT_RSP, "CR", TLV_RSPARG, {0}, QVCSI_DONE},
      {"refusal", CAT_PLT_RSP, "CR", TLV_RSPARG, {1}, QVCSI_DONE},
      {"reply without status", CAT_PLT_RSP, "CR", TLV_RSPARG, {}, QVCSI_DONE},
      {"request of another daemon", CAT_PLT_CMD, "JR", TLV_CMDARG, {}, QVCSI_OTHER},
      {"command of the own category", 22, "PS", TLV_CMDARG, {}, QVCSI_OTHER},
  };
  for (const Case& c : cases) {
    sntlv_msg_init(buf, sizeof buf, c.category);
    if (c.command != nullptr) {
      sntlv_add_bin(buf, sizeof buf, TLV_CMD, 2, c.command);
    }
    if (c.type != 0) {
      sntlv_add_bin(buf, sizeof buf, c.type, static_cast<int>(c.value.size()), c.value.data());
    }
    sntlv_add_bin(buf, sizeof buf, TLV_EE, 0, nullptr);
    // Preset so that the checks below can tell whether qvcsi_read wrote it. For a notice it must
    // be non-null even when the argument is empty, and it points to data that is compared while
    // buf is unchanged.
    const uint8_t* arg = nullptr;
    int arglen = -1;
    EXPECT_EQ(c.expected, qvcsi_read(buf, &arg, &arglen)) << c.name;
    if (c.expected == QVCSI_NOTICE) {
      ASSERT_NE(nullptr, arg) << c.name;
      EXPECT_EQ(c.value, Bytes(arg, arg + arglen)) << c.name;
    } else {
      EXPECT_EQ(nullptr, arg) << c.name;
    }
  }
}

// The request becomes its own reply. The category goes from 16 to 17, the two addresses swap roles
// by changing their type bytes without moving, and the answer goes in ahead of the end marker: 42
// + 4 + 1 = 47.
TEST_F(TlvTest, ReplyInPlaceSwapsAddressesAndInsertsResponse) {
  std::memcpy(buf, kPsRequest.data(), kPsRequest.size());
  const uint8_t ack = 0;
  EXPECT_EQ(47, qvmsg_reply_inplace(buf, sizeof buf, &ack, 1));
  Bytes expected(kPsRequest.begin(), kPsRequest.end() - 4);
  expected[1] = 47;
  expected[3] = 17;
  // TLV_SRC starts at offset 14 and TLV_DST at 27; the type is the fourth byte of an element,
  // hence 17 and 30.
  expected[17] = TLV_DST;  // the old source is now the destination
  expected[30] = TLV_SRC;
  const Bytes tail = {0, 0, 1, 0x45, 0, 0, 0, 0, 0xee};
  expected.insert(expected.end(), tail.begin(), tail.end());
  EXPECT_EQ(expected, msgBytes(buf));

  qvmsg_iobuf io{};
  io.size = QVMSG_MAX;
  std::memcpy(io.buf, buf, 47);
  io.len = 47;
  const uint8_t* value = nullptr;
  // A length no response here has, so an untouched output can be recognised. Callers must preset
  // both outputs, because qvmsg_response does not write them when the element is absent.
  uint16_t vlen = 99;
  qvmsg_response(&io, &value, &vlen);
  ASSERT_NE(nullptr, value);
  EXPECT_EQ(1, vlen);
  EXPECT_EQ(0, value[0]);

  // Without TLV_RSPARG the outputs stay as preset.
  std::memcpy(io.buf, kPsRequest.data(), kPsRequest.size());
  io.len = 42;
  value = nullptr;
  vlen = 99;
  qvmsg_response(&io, &value, &vlen);
  EXPECT_EQ(nullptr, value);
  EXPECT_EQ(99, vlen);
}

// The request itself fits in 44 bytes but the reply needs 47. The room must be checked before any
// type byte changes, because after a refusal the request has to be intact.
TEST_F(TlvTest, ReplyInPlaceRefusesWhatItCannotAnswer) {
  std::memcpy(buf, kPsRequest.data(), kPsRequest.size());
  EXPECT_EQ(-1, qvmsg_reply_inplace(buf, 44, "x", 1));  // no room
  EXPECT_EQ(kPsRequest, msgBytes(buf));
  sntlv_msg_init(buf, sizeof buf, 2);
  sntlv_add_bin(buf, sizeof buf, TLV_CMD, 2, "XX");
  sntlv_add_dat(buf, sizeof buf, TLV_EE, 0, 0);
  EXPECT_EQ(-1, qvmsg_reply_inplace(buf, sizeof buf, "x", 1));  // no addresses
}

// A larger buffer does not make a reply past QVMSG_MAX: no mailbox takes it.
TEST_F(TlvTest, ReplyInPlaceStaysWithinTheMessageLimit) {
  std::vector<uint8_t> big(QVMSG_MAX + 100, 0);
  std::memcpy(big.data(), kPsRequest.data(), kPsRequest.size());
  const std::vector<uint8_t> answer(QVMSG_MAX, 0);
  const int fits = QVMSG_MAX - 42 - TLV_ELEM_HDR;  // the reply is then QVMSG_MAX bytes
  // The refused call comes first on purpose: it must leave the request unchanged, so that the
  // second call can still answer it with one byte less.
  EXPECT_EQ(-1, qvmsg_reply_inplace(big.data(), static_cast<int>(big.size()), answer.data(), fits + 1));
  EXPECT_EQ(kPsRequest, msgBytes(big.data()));
  EXPECT_EQ(QVMSG_MAX, qvmsg_reply_inplace(big.data(), static_cast<int>(big.size()), answer.data(), fits));
  EXPECT_EQ(0, tlv_validate(big.data()));
}

// The form a dispatcher hands to its handlers: the request without its end
// marker, perhaps with the handler's answer appended.
TEST_F(TlvTest, ReplyOpenAnswersTheFormWithoutEndMarker) {
  // Dropping the 4-byte marker leaves 38 bytes. The header does not follow by itself, so every
  // variant below has to set its total by hand.
  Bytes open(kPsRequest.begin(), kPsRequest.end() - 4);
  open[1] = 38;
  Bytes answered = open;
  const Bytes ack = {0, 0, 1, 0x45, 0};
  answered.insert(answered.end(), ack.begin(), ack.end());
  answered[1] = 43;
  // The reply of the open form: category 17, addresses re-typed, and what
  // the case adds before the end marker.
  auto reply = [&](const Bytes& tail) {
    Bytes r = open;
    r[3] = 17;
    r[17] = TLV_DST;
    r[30] = TLV_SRC;
    r.insert(r.end(), tail.begin(), tail.end());
    r.insert(r.end(), {0, 0, 0, 0xee});
    // Set last, when the size is final. One byte is enough because the longest reply built here
    // has 47 bytes; a row with a longer one would also need the high byte.
    r[1] = static_cast<uint8_t>(r.size());
    return r;
  };
  // Re-typing the element keeps all lengths right, so the absent address is the only thing wrong
  // with the message.
  Bytes noSrc = open;
  noSrc[17] = TLV_CONTEXT;
  Bytes noDst = open;
  noDst[30] = TLV_CONTEXT;
  Bytes shortTotal = open;
  shortTotal[1] = 3;
  Bytes cutShort = open;
  cutShort[1] = 36;  // TLV_DST runs past the total
  Bytes tooLong = open;
  tooLong[1] = 40;  // two bytes behind TLV_DST that are no element
  struct Case {
    const char* name;
    Bytes in;
    int capacity;
    int rsplen;  // -1: no TLV_RSPARG added
    int expected;
    Bytes out;  // the reply; the input when it fails
  };
  // Sizes follow from the open form: 38 + 4 for the end marker is 42, and a one-byte answer adds 5
  // for 47, so capacities 41 and 46 are each one byte short. In "reply past the message limit" the
  // buffer is big enough, but 38 + 4 + (QVMSG_MAX - 42) + 4 is QVMSG_MAX + 4. The error codes tell
  // a missing source, a missing destination, a malformed message and lack of room apart.
  const Case cases[] = {
      {"no answer", open, QVMSG_MAX, -1, 42, reply({})},
      {"answer given", open, QVMSG_MAX, 1, 47, reply(ack)},
      {"answer appended by the handler", answered, QVMSG_MAX, -1, 47, reply(ack)},
      {"empty answer", open, QVMSG_MAX, 0, 46, reply({0, 0, 0, 0x45})},
      {"end marker fits exactly", open, 42, -1, 42, reply({})},
      {"answer and end marker fit exactly", open, 47, 1, 47, reply(ack)},
      {"short buffer for the end marker", open, 41, -1, QVMSG_REPLY_NO_ROOM, open},
      {"short buffer for the answer", open, 46, 1, QVMSG_REPLY_NO_ROOM, open},
      {"reply past the message limit", open, QVMSG_MAX + 100, QVMSG_MAX - 42, QVMSG_REPLY_NO_ROOM, open},
      {"end marker still in place", kPsRequest, QVMSG_MAX, 1, QVMSG_REPLY_INVALID, kPsRequest},
      {"total short of the last element", cutShort, QVMSG_MAX, -1, QVMSG_REPLY_NO_DST, cutShort},
      {"total past the last element", tooLong, QVMSG_MAX, -1, QVMSG_REPLY_INVALID, tooLong},
      {"total below a header", shortTotal, QVMSG_MAX, -1, QVMSG_REPLY_NO_SRC, shortTotal},
      {"no TLV_SRC", noSrc, QVMSG_MAX, -1, QVMSG_REPLY_NO_SRC, noSrc},
      {"no TLV_DST", noDst, QVMSG_MAX, -1, QVMSG_REPLY_NO_DST, noDst},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fill also supplies the two stray bytes that the "total past the last element" row claims
    // but does not contain.
    std::vector<uint8_t> room(QVMSG_MAX + 100, 0xA5);
    std::memcpy(room.data(), c.in.data(), c.in.size());
    static const uint8_t answer[QVMSG_MAX] = {};
    EXPECT_EQ(c.expected, qvmsg_reply_open(room.data(), c.capacity, answer, c.rsplen));
    const size_t length = c.expected > 0 ? static_cast<size_t>(c.expected) : c.in.size();
    // For a failing row this compares the whole input, which shows that a refusal changes neither
    // the types, the category nor the total.
    EXPECT_EQ(c.out, Bytes(room.begin(), room.begin() + static_cast<long>(length)));
    if (c.expected > 0) {
      EXPECT_EQ(0, tlv_validate(room.data()));
      // Stays inside room because the successful rows have a capacity of at most QVMSG_MAX; one of
      // QVMSG_MAX + 100 would index past its end.
      EXPECT_EQ(0xA5, room[static_cast<size_t>(c.capacity)]);  // nothing written past capacity
    }
  }
}

// The key string packs two characters per row, so a match counts only at an even offset, and the
// row is half of it. "SP" and "BP" do occur, at offsets 3 and 1, but straddle two keys. Unknown
// commands land on the last row, 8, which makes that row the fallback; with zero rows there is
// none and the result is -1.
TEST(TLcmdsTest, LookupTakesEvenOffsetsOnly) {
  const char* keys = "DBPSPRJSJRFBCNet??";
  struct Case {
    const char* cmd;
    int row;
  };
  const Case cases[] = {{"DB", 0}, {"PS", 1}, {"PR", 2}, {"et", 7}, {"??", 8},
                        {"SP", 8}, {"BP", 8}, {"ZZ", 8}, {"D", 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cmd);
    // Two characters without a terminator, so the lookup must not treat the command as a C string.
    char cmd[2] = {c.cmd[0], c.cmd[1]};
    EXPECT_EQ(c.row, qvTLcmd_index(keys, 9, cmd));
  }
  EXPECT_EQ(-1, qvTLcmd_index("", 0, "DB"));
  // The longest length comes before the shortest in this row, and both bounds are inclusive: 2 and
  // 257 pass, 1 and 258 do not.
  const qvTLcmd row{nullptr, 257, 2, 0};
  EXPECT_TRUE(qvTLcmd_arg_ok(row, 2));
  EXPECT_TRUE(qvTLcmd_arg_ok(row, 257));
  EXPECT_FALSE(qvTLcmd_arg_ok(row, 258));
  EXPECT_FALSE(qvTLcmd_arg_ok(row, 1));
}

// 27 is the last category with a name. Numbers on either side of the range, such as 28 and -1,
// give a fixed text instead of null, so the result can go straight into a log line.
TEST(TLcmdsTest, CategoryNames) {
  EXPECT_STREQ("CAT_UNDEFINED_CMD", qvCategoryName(0));
  EXPECT_STREQ("CAT_QVNET_CMD", qvCategoryName(CAT_QVNET_CMD));
  EXPECT_STREQ("CAT_YVO_CMD", qvCategoryName(24));
  EXPECT_STREQ("CAT_BLESDK_RSP", qvCategoryName(27));
  EXPECT_STREQ("CAT_UNKNOWN", qvCategoryName(28));
  EXPECT_STREQ("CAT_UNKNOWN", qvCategoryName(-1));
}

}  // namespace
