// The camera side's test command "TC": the protobuf requests it injects into
// the daemon's own inbox, the power sequences it installs and the status
// bit it switches. Byte for byte.
#include <gtest/gtest.h>

#include <string>

#include "configuration.h"
#include "csiKeys.h"
#include "netConf.h"
#include "netStatus.h"
#include "qvMailboxes.h"
#include "qvTlv.h"
#include "testCommands.h"
#include "wifiTest.h"

namespace {

using wifitest::Bytes;
using wifitest::Hex;
using wifitest::Message;
using wifitest::Text;

// Sends "TC" requests to their handler and compares what it sends with messages built here. The
// first argument byte picks the test. A test may first put a message into the daemon's own
// mailbox, and then the handler answers the sender. The builders make the request, the answer and
// the two kinds of injected message; run() dispatches a request, checks the answer and hands back
// only the messages before it, so each test compares just those.
Bytes tc(const Bytes& arg) {
  return nettest::request(10, "TC", arg, QVMBOXtoWIF, QVMBOXtoQVNET);
}

// The answer repeats the request's argument and adds one status byte: 0 when accepted, 1 when
// refused.
Bytes tcReply(const Bytes& arg, uint8_t status) {
  return nettest::reply(10, "TC", arg, QVMBOXtoWIF, QVMBOXtoQVNET, {status});
}

// A request as from the Bluetooth manager, into the daemon's own inbox.
Bytes injected(const std::string& code, uint8_t feature, uint8_t command, const Bytes& packed) {
  return Message(14, {{TLV_CMD, Text(code)},
                      {TLV_CMDARG, packed},
                      {TLV_CONTEXT, {feature, command}},
                      {TLV_SRC, Text(QVMBOXtoBLE)},
                      {TLV_DST, Text(QVMBOXtoQVNET)}});
}

// A "CI" to the daemon itself with the record {key, u32 length, text}.
Bytes selfCi(uint8_t key, const std::string& text) {
  // The length is written low byte first, by shifts, so the result does not depend on the
  // machine's byte order: 594 is 0x0252 and becomes 52 02 00 00.
  uint32_t n = static_cast<uint32_t>(text.size());
  const Bytes head = {key, static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8),
                      static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 24)};
  return nettest::request(18, "CI", qvtest::Concat({head, qvtest::Text(text)}), QVMBOXtoQVNET, QVMBOXtoQVNET);
}

class TestCommandsTest : public wifitest::WifiTest {
 protected:
  // Runs "TC" and returns what it sent before its reply; checks the reply.
  std::vector<std::string> run(const Bytes& arg, uint8_t status = 0) {
    dispatch(tc(arg), KQfwdTC, 1500, 1);
    std::vector<std::string> before;
    EXPECT_FALSE(sent().empty());
    // The expectation above does not end the function, and back() on an empty list would be
    // undefined.
    if (sent().empty()) {
      return before;
    }
    // Writing i + 1 < size() leaves out the last message, the answer, without subtracting from an
    // unsigned size.
    for (size_t i = 0; i + 1 < sent().size(); ++i) {
      EXPECT_EQ(sent()[i].mbox, QVMBOXtoQVNET);
      before.push_back(Hex(sent()[i].bytes));
    }
    EXPECT_EQ(sent().back().mbox, QVMBOXtoWIF);
    EXPECT_EQ(Hex(sent().back().bytes), Hex(tcReply(arg, status)));
    // Lets a test call run() again without finding the messages of the call before.
    clearSent();
    return before;
  }
};

TEST_F(TestCommandsTest, InjectedNetworkRequests) {
  const Bytes wrongkey = Text("wrongkey");
  struct Case {
    Bytes arg;
    Bytes expected;
  };
  // In {2, 0, 10, 7} the bytes after the test number become fields 1 to 3: 08 00, 10 0a and 18 07.
  // The zero is written out, not left off. Tests 3 and 4 differ in the network name, 3 and 5 in
  // the password.
  const Case cases[] = {
      {{1}, injected("PN", 2, 2, {})},
      // RequestGetApEntries {start_index 0, max_entries 10, scan_id 7}
      {{2, 0, 10, 7}, injected("PN", 2, 3, {0x08, 0x00, 0x10, 0x0a, 0x18, 0x07})},
      // RequestConnectNew {ssid, password}
      {{3}, injected("PN", 2, 5, qvtest::Concat({{0x0a, 8}, Text("isizix30"), {0x12, 8}, wrongkey}))},
      {{4}, injected("PN", 2, 5, qvtest::Concat({{0x0a, 7}, Text("jurnzvg"), {0x12, 8}, wrongkey}))},
      {{5},
       injected("PN", 2, 5, qvtest::Concat({{0x0a, 8}, Text("isizix30"), {0x12, 10}, Text("5172836490")}))},
      // RequestRelinquishOwnership {ownership_handle 4}
      {{16}, injected("PN", 2, 9, {0x08, 0x04})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Hex(c.arg));
    EXPECT_EQ(run(c.arg), std::vector<std::string>{Hex(c.expected)});
  }
  // Fixed bytes check the builder itself, which the cases above rely on. The first two bytes are
  // the total length, 0x30 or 48: 4 of header, elements of 6, 4, 6, 11 and 13, and 4 at the end.
  EXPECT_EQ(Hex(injected("PN", 2, 2, {})),
            "0030000e"
            "00000241504e"                // TLV_CMD "PN"
            "00000042"                    // TLV_CMDARG empty
            "000002460202"                // TLV_CONTEXT {2, START_SCAN}
            "000007442f746f5f626c65"      // TLV_SRC "/to_ble"
            "000009432f746f5f71766e6574"  // TLV_DST "/to_qvnet"
            "000000ee");
}

TEST_F(TestCommandsTest, InjectedSequenceRequests) {
  // {MINUTES, BLE_STA_AP, 1}, {MINUTES, BLE_STA, 1}, {MINUTES, BLE, 1},
  // {MINUTES, OFF, 0}
  const Bytes p = {0x0a, 6, 0x08, 1, 0x10, 1, 0x18, 1, 0x0a, 6, 0x08, 1, 0x10, 2, 0x18, 1,
                   0x0a, 6, 0x08, 1, 0x10, 3, 0x18, 1, 0x0a, 6, 0x08, 1, 0x10, 4, 0x18, 0};
  // The three tests send the same list and differ only in the command number, 4, 3 and 2. Each
  // entry is 0a, the length 6 and three fields of two bytes.
  EXPECT_EQ(run({18}), std::vector<std::string>{Hex(injected("PB", 3, 4, p))});
  EXPECT_EQ(run({19}), std::vector<std::string>{Hex(injected("PB", 3, 3, p))});
  EXPECT_EQ(run({20}), std::vector<std::string>{Hex(injected("PB", 3, 2, p))});
}

TEST_F(TestCommandsTest, SequencesInstalledThroughTheStore) {
  struct Case {
    int test;
    uint8_t key;
    size_t length;
  };
  // Test 17 is stored under key 93, the others under 91. The lengths are those of the whole text,
  // so an edit to a sequence must be matched here.
  const Case cases[] = {{17, 93, 81},  {32, 91, 1144}, {33, 91, 594},  {34, 91, 102}, {35, 91, 122},
                        {36, 91, 126}, {37, 91, 605},  {38, 91, 600},  {39, 91, 379}, {40, 91, 538},
                        {41, 91, 599}, {42, 91, 1144}, {43, 91, 1137}, {44, 91, 1137}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.test);
    std::string text = tc_sequence(c.test);
    EXPECT_EQ(text.size(), c.length);
    // The message must carry exactly the text that tc_sequence() gives for the same number.
    EXPECT_EQ(run({static_cast<uint8_t>(c.test)}), std::vector<std::string>{Hex(selfCi(c.key, text))});
  }
  EXPECT_EQ(tc_sequence(17),
            "0,PWR_ALL_ON,5,MINS;1,PWR_AP_OFF,6,MINS;2,PWR_RC_OFF,7,MINS;3,PWR_ALL_OFF,0,MINS;");
  EXPECT_EQ(tc_sequence(32), default_suspend_sequence());
  // The changed entries and nothing else.
  std::string s41 = tc_sequence(41);
  // The leading semicolon ties the match to a whole entry number: ";4," cannot match inside
  // ";14,".
  EXPECT_NE(s41.find(";4,PWR_ALL_ON,20,MINS;5,PWR_AP_OFF,100,MINS;"), std::string::npos);
  EXPECT_NE(s41.find(";14,PWR_ALL_ON,297,SECS;"), std::string::npos);
  EXPECT_NE(s41.find(";24,REG_A,-3,DECR_SNZ;"), std::string::npos);
  std::string s44 = tc_sequence(44);
  EXPECT_NE(s44.find(";22,SET_MTIMER,3,MINS;"), std::string::npos);
  EXPECT_NE(s44.find(";52,PWR_NO_DIFF,-3,SKIP;"), std::string::npos);
  std::string s38 = tc_sequence(38);
  EXPECT_NE(s38.find(";7,PWR_AP_OFF,20,SECS;"), std::string::npos);
  EXPECT_EQ(s38.find("HOURS"), std::string::npos);
}

TEST_F(TestCommandsTest, DefaultSequenceStoresItsVersion) {
  run({42});
  // Test 42 has a sequence of the same length as test 32 but stores no version; it runs first,
  // while the item is still absent.
  EXPECT_EQ(conf(CONF_USER, "remote_suspend_version2"), "<none>");
  run({32});
  EXPECT_EQ(conf(CONF_USER, "remote_suspend_version2"), "0x12");
}

TEST_F(TestCommandsTest, SequenceTestsAnnounceThemselves) {
  g_debug_level = 32 | 0x1000;
  run({35});
  EXPECT_TRUE(
      logged("Set SUSPEND sequence to power measure test. 3 min each: All, AP_off, RC_off, BT_off, "
             "SR_off.\n"))
      << log();
  // 5b is key 91 and 7a is 122, the length of test 35's sequence.
  EXPECT_TRUE(logged("qvsend in CI%5b%7a%00%00%00\"0,PWR_RESTORE,0,SKIP;")) << log();
  clearLog();
  run({33});
  // A length over 255 is written as its four bytes.
  EXPECT_TRUE(logged("qvsend in CI%5b%52%02%00%00\"0,IF_NOT_WRMSLT")) << log();
  clearLog();
  // One below level 32, with the topic bit still on, nothing is logged.
  g_debug_level = 31 | 0x1000;
  run({34});
  EXPECT_EQ(log(), "");
}

TEST_F(TestCommandsTest, SlowAdvertisingBit) {
  EXPECT_TRUE(run({48, 1}).empty());
  EXPECT_EQ(if_status(STS_BT_SLOW_ADVERTISING), 1);
  EXPECT_TRUE(run({48, 0}).empty());
  EXPECT_EQ(if_status(STS_BT_SLOW_ADVERTISING), 0);
  // A second byte other than 0 sets the bit, not just 1.
  EXPECT_TRUE(run({48, 7}).empty());
  EXPECT_EQ(if_status(STS_BT_SLOW_ADVERTISING), 1);
}

TEST_F(TestCommandsTest, UnknownAndShortTests) {
  // An unknown test number is not an error: the answer has status 0 and nothing else is sent.
  EXPECT_TRUE(run({99}).empty());
  EXPECT_TRUE(run({0, 1, 2, 3}).empty());
  // Tests that read further bytes refuse an argument without them.
  EXPECT_TRUE(run({2, 0, 10}, 1).empty());
  // Test 48 needs a second byte to say on or off. Without it the answer has status 1 and the bit
  // stays clear.
  EXPECT_TRUE(run({48}, 1).empty());
  EXPECT_EQ(if_status(STS_BT_SLOW_ADVERTISING), 0);
}

}  // namespace
