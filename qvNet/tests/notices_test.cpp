// Notices, self-addressed commands and the small getters, byte for byte.
#include <gtest/gtest.h>

#include "netConf.h"
#include "netIo.h"
#include "netNotices.h"
#include "netReply.h"
#include "netTest.h"
#include "qvMailboxes.h"
#include "qvTlv.h"

namespace {

using nettest::Bytes;
using nettest::Hex;
using nettest::Message;
using nettest::request;
using nettest::Text;

class NoticesTest : public nettest::NetTest {};

TEST_F(NoticesTest, Senders) {
  struct Case {
    const char* name;
    int (*send)();
    int category;
    const char* cmd;
    const char* to;
  };
  // The senders share one signature, so a row holds what differs: the category, the command and
  // the mailbox. The notices to "/to_pla" and to the control daemon are category 16, the one to
  // the wireless side is 10.
  const Case cases[] = {
      {"PLsendPS", PLsendPS, 16, "PS", QVMBOXtoPLA},      {"PLsendPR", PLsendPR, 16, "PR", QVMBOXtoPLA},
      {"PLsendFB", PLsendFB, 16, "FB", QVMBOXtoPLA},      {"PLsendET", PLsendET, 16, "et", QVMBOXtoPLA},
      {"CTLsendJS", CTLsendJS, 16, "JS", QVMBOXtoQVCTLD}, {"CTLsendJR", CTLsendJR, 16, "JR", QVMBOXtoQVCTLD},
      {"RTsendHS", RTsendHS, 10, "HS", QVMBOXtoWIF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clearSent();
    EXPECT_EQ(c.send(), NET_SENT);
    ASSERT_EQ(sent().size(), 1u);
    EXPECT_EQ(sent()[0].mbox, c.to);
    // The empty argument list still means a TLV_CMDARG element of length 0, which is the 00000042
    // in the full dump below.
    EXPECT_EQ(sent()[0].bytes, request(c.category, c.cmd, {}, "/to_qvnet", c.to));
  }
  // The prepare-suspend notice in full: 4 + 6 + 4 + 13 + 11 + 4 bytes.
  clearSent();
  PLsendPS();
  EXPECT_EQ(Hex(sent()[0].bytes),
            "002a0010"
            "000002415053"
            "00000042"
            "000009442f746f5f71766e6574"
            "000007432f746f5f706c61"
            "000000ee");
  // This line was written by RTsendHS in the loop above: clearSent() forgets the messages but not
  // the log.
  EXPECT_TRUE(logged("/to_wif    :HS Hello Set (Indicate Wireless is ready)"));
}

TEST_F(NoticesTest, WakeUpAndTrafficIndicator) {
  // The counter does not travel in the message; it appears in the log line alone, as "Resume #3".
  g_hello_ready_count = 3;
  RTsendWU(2, 2, 20);
  ASSERT_EQ(sent().size(), 1u);
  // Two single bytes and then the seconds as a 32-bit number, low byte first: 20 is 14 00 00 00.
  EXPECT_EQ(sent()[0].bytes, request(10, "WU", {0x02, 0x02, 0x14, 0x00, 0x00, 0x00}, "/to_qvnet", "/to_wif"));
  EXPECT_TRUE(logged("/to_wif    :WU 02,02,20 sec Wake Up (Resume #3)"));
  RTsendIT(0x3, 0x5);
  // The two arguments share one byte, the first in the high half: 0x3 and 0x5 make 0x35.
  EXPECT_EQ(sent()[1].bytes, request(10, "IT", {0x35}, "/to_qvnet", "/to_wif"));
  EXPECT_TRUE(logged("/to_wif    :IT%35 Traffic Indicator"));
  // The counter is a global, so it is put back for the tests that follow.
  g_hello_ready_count = 0;
}

// g_debug_level goes first and g_debug second, each low byte first: 0x1020 becomes 20 10 00 00 and
// 0x00010000 becomes 00 00 01 00. Both senders carry the same eight bytes; the category and the
// mailbox differ.
TEST_F(NoticesTest, DebugWordsLittleEndian) {
  g_debug_level = 0x00001020;
  g_debug = 0x00010000;
  RTsendDB();
  PLsendDB();
  const Bytes words = {0x20, 0x10, 0, 0, 0, 0, 1, 0};
  EXPECT_EQ(sent()[0].bytes, request(10, "DB", words, "/to_qvnet", "/to_camera"));
  EXPECT_EQ(sent()[1].bytes, request(16, "DB", words, "/to_qvnet", "/to_pla"));
}

// Source and destination are both "/to_qvnet", so these commands come back through the program's
// own mailbox. A "CI" argument is the key in one byte, the value's length in four bytes, low byte
// first, and the value: key 59 with the value 12 is 3b 01000000 0c. "CR" carries the given bytes
// unchanged.
TEST_F(NoticesTest, SelfAddressedCommands) {
  KQspoofPW(0);
  KQspoofSH(1);
  const uint8_t value = 12;
  QVsendCI(59, 1, &value);
  const uint8_t record[] = {2, 61, 3};
  QVsendCR(sizeof record, record);
  ASSERT_EQ(sent().size(), 4u);
  for (const auto& s : sent()) {
    EXPECT_EQ(s.mbox, "/to_qvnet");
  }
  EXPECT_EQ(sent()[0].bytes, request(6, "PW", {0}, "/to_qvnet", "/to_qvnet"));
  EXPECT_EQ(sent()[1].bytes, request(18, "SH", {1}, "/to_qvnet", "/to_qvnet"));
  EXPECT_EQ(sent()[2].bytes,
            request(18, "CI", {0x3b, 0x01, 0x00, 0x00, 0x00, 0x0c}, "/to_qvnet", "/to_qvnet"));
  EXPECT_EQ(sent()[3].bytes, request(18, "CR", {2, 61, 3}, "/to_qvnet", "/to_qvnet"));
  EXPECT_TRUE(logged("/to_wif    :SH%01 Spoof the SHutter"));
}

TEST_F(NoticesTest, OwnSubscriptionsInOrder) {
  // The 24 numbers travel in a single "CR", one byte each. The comparison covers their order too,
  // so a new entry has to be added here at its exact place.
  subscribe_self();
  ASSERT_EQ(sent().size(), 1u);
  EXPECT_EQ(sent()[0].bytes, request(18, "CR", {2,  61, 3,   69,  64,  81, 85, 91,  93, 125, 92,  120,
                                                43, 84, 127, 102, 129, 30, 38, 128, 47, 130, 131, 132},
                                     "/to_qvnet", "/to_qvnet"));
}

TEST_F(NoticesTest, CsiValueTooLongIsRefused) {
  // The 49 bytes are 4 of head, 6 for the command, 4 + 5 for the argument's element head, key and
  // length, 13 for each of the two addresses, and 4 of end. 1451 + 49 gives exactly 1500.
  Bytes value(1496, 1);
  EXPECT_EQ(QVsendCI(1, static_cast<uint32_t>(value.size()), value.data()), -1);
  EXPECT_TRUE(sent().empty());
  // 49 bytes of message around the value: 1451 is the most that fits.
  value.resize(1451);
  EXPECT_EQ(QVsendCI(1, static_cast<uint32_t>(value.size()), value.data()), NET_SENT);
  EXPECT_EQ(sent()[0].bytes.size(), 1500u);
  // With 1495 bytes the message would come to 1544. The check of the built message stops it, and
  // the count stays at the one message sent before.
  value.resize(1495);
  EXPECT_NE(QVsendCI(1, static_cast<uint32_t>(value.size()), value.data()), NET_SENT);
  EXPECT_TRUE(logged("0 == tlv_validate(iobuf->buf)"));
  EXPECT_EQ(sent().size(), 1u);
}

// The acknowledgement goes to whoever was recorded as the requester, both as mailbox and as
// TLV_DST. With none recorded nothing is sent. A failed send also comes back as -1 here, not as
// the mailbox's own code.
TEST_F(NoticesTest, ResetAcknowledgement) {
  set_reset_requester(nullptr);
  EXPECT_EQ(RTsendAPack(), -1);
  EXPECT_TRUE(sent().empty());
  set_reset_requester(QVMBOXtoCAMERA);
  EXPECT_EQ(RTsendAPack(), NET_SENT);
  ASSERT_EQ(sent().size(), 1u);
  EXPECT_EQ(sent()[0].mbox, "/to_camera");
  EXPECT_EQ(sent()[0].bytes, Message(11, {{TLV_CMD, Text("AP")},
                                          {TLV_CMDARG, {}},
                                          {TLV_SRC, Text("/to_qvnet")},
                                          {TLV_DST, Text("/to_camera")},
                                          {TLV_RSPARG, {0}}}));
  EXPECT_TRUE(logged("/to_camera :AP Send Reset Request ACK"));
  failMailbox(QVMBOXtoCAMERA, NET_NO_MAILBOX);
  EXPECT_EQ(RTsendAPack(), -1);
  // The requester is kept outside the fixture and would otherwise be seen by the next test.
  set_reset_requester(nullptr);
}

// The mailbox's error code is handed to the caller unchanged, so a missing mailbox and a refused
// message can be told apart.
TEST_F(NoticesTest, MissingMailboxIsLoggedNotFatal) {
  failMailbox(QVMBOXtoPLA, NET_NO_MAILBOX);
  EXPECT_EQ(PLsendPS(), NET_NO_MAILBOX);
  EXPECT_TRUE(logged("qvMbox_txopen(via, &txq) == 0"));
  failMailbox(QVMBOXtoWIF, NET_REFUSED);
  EXPECT_EQ(RTsendHS(), NET_REFUSED);
}

TEST_F(NoticesTest, ConfigurationGetters) {
  EXPECT_EQ(get_rcversion(), 0);
  conf_set(CONF_USER, "rcversion", "2");
  EXPECT_EQ(get_rcversion(), 2);
  // The getter leaves its result in the shared reply buffer as well as returning it.
  EXPECT_EQ(reply_buf[0], 2);
  conf_set(CONF_USER, "remote_suspend_version2", "0x13");
  // The stored text is not returned as it stands: 0x13 comes back as 0x12, while 0x12 itself is
  // unchanged.
  EXPECT_EQ(get_remote_suspend_version2(), 0x12);
  conf_set(CONF_USER, "remote_suspend_version2", "0x12");
  EXPECT_EQ(get_remote_suspend_version2(), 0x12);
  // The text is read as hexadecimal even without a 0x prefix; read as decimal it would stop after
  // the 1. The result is held to one byte, so 0x1ff comes back as 0xff.
  conf_set(CONF_USER, "remote_suspend_version", "1ff");
  EXPECT_EQ(get_remote_suspend_version(), 0xff);
  set_app_assoc_count(2);
  set_bt_role(1);
  EXPECT_EQ(get_app_assoc_count(), 2);
  EXPECT_EQ(get_bt_role(), 1);
  // These two values are not part of the configuration, so they are set back by hand.
  set_app_assoc_count(0);
  set_bt_role(0);
}

// Without the boot_test setting a tick does nothing. Mode 1 sends a wake-up per tick, whose
// seconds grow by one: 20, 21, 22. Mode 2 sends the self-addressed "PW" instead, the same bytes as
// KQspoofPW(0).
TEST_F(NoticesTest, BootTest) {
  boot_test_tick();
  EXPECT_TRUE(sent().empty());
  conf_set(CONF_USER, "boot_test", "1");
  for (int i = 0; i < 3; ++i) {
    boot_test_tick();
  }
  ASSERT_EQ(sent().size(), 3u);
  EXPECT_EQ(sent()[0].bytes, request(10, "WU", {2, 2, 20, 0, 0, 0}, "/to_qvnet", "/to_wif"));
  EXPECT_EQ(sent()[1].bytes, request(10, "WU", {2, 2, 21, 0, 0, 0}, "/to_qvnet", "/to_wif"));
  EXPECT_EQ(sent()[2].bytes, request(10, "WU", {2, 2, 22, 0, 0, 0}, "/to_qvnet", "/to_wif"));
  clearSent();
  conf_set(CONF_USER, "boot_test", "2");
  boot_test_tick();
  ASSERT_EQ(sent().size(), 1u);
  EXPECT_EQ(sent()[0].bytes, request(6, "PW", {0}, "/to_qvnet", "/to_qvnet"));
}

TEST_F(NoticesTest, ErrorBlink) {
  err_blink();
  EXPECT_TRUE(
      logged("err_blink: FAST Blue LED BLINK! Just pretend that the Blue LED is flashing rapidly..."));
}

}  // namespace
