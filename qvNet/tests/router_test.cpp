// The router on its real tables: arrival checks, lookup, length limits, the
// reply rule, forwarding, re-addressing and the defaults, byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "camCmds.h"
#include "legacyCmds.h"
#include "netIo.h"
#include "netRouter.h"
#include "netStatus.h"
#include "netTables.h"
#include "netTest.h"
#include "netTraffic.h"
#include "qvLog.h"
#include "qvMailboxes.h"
#include "qvTlv.h"

namespace {

using nettest::Bytes;
using nettest::Hex;
using nettest::Message;
using nettest::notification;
using nettest::reply;
using nettest::request;
using nettest::Text;

class RouterTest : public nettest::NetTest {
 protected:
  void SetUp() override {
    NetTest::SetUp();
    router_stats() = RouterStats{};
    traffic_counts() = TrafficCounts{0, 0};
  }
  // The arrival steps on a copy in a 1500-byte buffer, as the loop runs them.
  void route(const Bytes& m) {
    uint8_t buf[QVMSG_MAX] = {};
    if (!m.empty()) {
      std::memcpy(buf, m.data(), m.size() < sizeof buf ? m.size() : sizeof buf);
    }
    int len = m.size() <= sizeof buf ? static_cast<int>(m.size()) : QVMSG_MAX + 1;
    testing::internal::CaptureStderr();
    process_arriving_message(buf, len, QVMSG_MAX);
    stderr_ = testing::internal::GetCapturedStderr();
  }
  std::string stderr_;
};

TEST_F(RouterTest, UnknownCommandIsRefusedToItsSource) {
  Bytes req = request(18, "ZZ", {}, "/to_t1", QVMBOXtoQVNET);
  ASSERT_EQ(Hex(req),
            "00290012"
            "000002415a5a"
            "00000042"
            "000006442f746f5f7431"
            "000009432f746f5f71766e6574"
            "000000ee");
  route(req);
  ASSERT_EQ(sent().size(), 1u);
  EXPECT_EQ(sent()[0].mbox, "/to_t1");
  EXPECT_EQ(Hex(sent()[0].bytes),
            "002e0013"
            "000002415a5a"
            "00000042"
            "000006432f746f5f7431"
            "000009442f746f5f71766e6574"
            "0000014501"
            "000000ee");
  EXPECT_TRUE(logged("INtlcFail: ERROR-Unexpected 'ZZ' command in catagory:CAT_QVNET_CMD. Nacking."));
  EXPECT_EQ(router_stats().responded, 1u);
}

TEST_F(RouterTest, UnknownReplyIsDropped) {
  route(Message(18, {{TLV_CMD, Text("ZZ")},
                     {TLV_CMDARG, {}},
                     {TLV_SRC, Text("/to_t1")},
                     {TLV_DST, Text(QVMBOXtoQVNET)},
                     {TLV_RSPARG, {0}}}));
  EXPECT_TRUE(sent().empty());
  EXPECT_TRUE(logged("INtlcFail: ERROR-Unexpected 'ZZ' response in catagory:CAT_QVNET_CMD. Dropping."));
}

TEST_F(RouterTest, DefaultsByCategory) {
  struct Case {
    int category;
    const char* line;  // empty: nothing logged by a default
    bool answered;
  };
  const Case cases[] = {
      {0, "KQtlcFail: ERROR-Unexpected 'ZZ' command in catagory:CAT_UNDEFINED_CMD. Nacking.", true},
      {2, "KHtlcFail: ERROR-Unexpected 'ZZ' command in catagory:CAT_CGI_KQ_CMD. Nacking.", true},
      {3, "KQtlcFailRsp: ERROR-Unexpected 'ZZ' command in catagory:CAT_CGI_KQ_RSP. Nacking.", true},
      {6, "KUtlcFail: ERROR-Unexpected 'ZZ' command in catagory:CAT_UDP_KQ_CMD. Nacking.", true},
      {10, "KQtlcFail: ERROR-Unexpected 'ZZ' command in catagory:CAT_RTOS_CMD. Nacking.", true},
      {13, "INdropDefault:0x0d(ZZ)", false},
      {14, "INtlcFail: ERROR-Unexpected 'ZZ' command in catagory:CAT_BLE_CMD. Nacking.", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.category);
    clearSent();
    clearLog();
    route(request(c.category, "ZZ", {}, "/to_t1", "/to_peer"));
    EXPECT_TRUE(logged(c.line)) << log();
    if (c.answered) {
      ASSERT_EQ(sent().size(), 1u);
      EXPECT_EQ(sent()[0].bytes, reply(c.category, "ZZ", {}, "/to_t1", "/to_peer", {1}));
    } else {
      EXPECT_TRUE(sent().empty());
    }
  }
}

TEST_F(RouterTest, ForwardingDefaultsSendTheMessageOnUnchanged) {
  // Categories whose default forwards: the camera replies and the platform link.
  for (int category : {5, 9, 16, 17}) {
    SCOPED_TRACE(category);
    clearSent();
    Bytes req = request(category, "QQ", {1, 2}, "/to_t1", "/to_peer");
    route(req);
    ASSERT_EQ(sent().size(), 1u);
    EXPECT_EQ(sent()[0].mbox, "/to_peer");
    EXPECT_EQ(sent()[0].bytes, req);
  }
}

TEST_F(RouterTest, KeyMatchAtAnOddOffsetIsNoMatch) {
  // "SP" appears in "DBPSPRJS..." only across two rows.
  EXPECT_EQ(qvTLcmd_index(plt_rsps, "SP"), plt_rsps.count - 1);
  EXPECT_EQ(qvTLcmd_index(plt_rsps, "PS"), 1);
  Bytes req = request(17, "SP", {}, QVMBOXtoPLA, "/to_t1");
  route(req);
  ASSERT_EQ(sent().size(), 1u);
  EXPECT_EQ(sent()[0].bytes, req);  // the forwarding default, not a row's handler
}

TEST_F(RouterTest, ArgumentOutsideTheRowGoesToTheDefault) {
  Bytes req = request(16, "CR", Bytes(258, 0x41), "/to_t1", QVMBOXtoPLA);
  route(req);
  EXPECT_EQ(stderr_, "ERROR - Illegal parm length CR:(2<=258<=257)\n");
  ASSERT_EQ(sent().size(), 1u);
  EXPECT_EQ(sent()[0].mbox, "/to_pla");
  EXPECT_EQ(sent()[0].bytes, req);
}

TEST_F(RouterTest, MissingArgumentCountsAsLengthZeroAndFails) {
  route(Message(18, {{TLV_CMD, Text("DB")}, {TLV_SRC, Text("/to_t1")}, {TLV_DST, Text(QVMBOXtoQVNET)}}));
  EXPECT_EQ(stderr_, "ERROR - Illegal parm length DB:(0<=0<=9)\n");
  ASSERT_EQ(sent().size(), 1u);
  EXPECT_TRUE(logged("INtlcFail: ERROR-Unexpected 'DB' command"));
}

TEST_F(RouterTest, LengthLimitsOfRows) {
  struct Case {
    int category;
    const char* cmd;
    size_t len;
    const char* stderrLine;  // empty when the row accepts the length
  };
  const Case cases[] = {
      {10, "LC", 600, ""},
      {10, "LC", 599, "ERROR - Illegal parm length LC:(600<=599<=600)\n"},
      {10, "LC", 601, "ERROR - Illegal parm length LC:(600<=601<=600)\n"},
      {0, "DB", 10, "ERROR - Illegal parm length DB:(0<=10<=9)\n"},
      {18, "CI", 4, "ERROR - Illegal parm length CI:(5<=4<=1500)\n"},
      {18, "CR", 1, "ERROR - Illegal parm length CR:(2<=1<=257)\n"},
      {13, "al", 3, "ERROR - Illegal parm length al:(4<=3<=5)\n"},
      {13, "MD", 6, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.cmd) + " " + std::to_string(c.len));
    route(request(c.category, c.cmd, Bytes(c.len, 0), "/to_t1", QVMBOXtoQVNET));
    EXPECT_EQ(stderr_, c.stderrLine);
  }
}

TEST_F(RouterTest, ShutterCommandByCategory) {
  // The reply links drop "SH"; elsewhere a handler of its own takes it.
  for (int category : {13, 15, 19}) {
    SCOPED_TRACE(category);
    clearLog();
    route(request(category, "SH", {1}, "/to_t1", QVMBOXtoQVNET));
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(log(), "");
  }
  for (int category : {0, 1, 2, 3, 4, 6, 7, 8, 10, 11, 12, 14, 18}) {
    SCOPED_TRACE(category);
    const qvTLcmdTable& t = *category_table[category].table;
    int row = qvTLcmd_index(t, "SH");
    ASSERT_LT(row, t.count - 1);
    const bool answer = category == 3 || category == 7 || category == 11;
    const bool camera = category == 4 || category == 8;
    EXPECT_EQ(t.rows[row].handler, answer ? &KQsetSH2 : camera ? &CAfwdSH : &KQsetSH1);
    EXPECT_EQ(t.rows[row].min, 1u);
    EXPECT_EQ(t.rows[row].max, 1u);
  }
}

TEST_F(RouterTest, CameraCommandsOfNoRowGoOnToTheCamera) {
  // Camera commands go on to the camera, a code of no row of its own too.
  for (const char* cmd : {"CM", "ZQ"}) {
    clearSent();
    route(request(4, cmd, {1}, "/to_kqcgi7", QVMBOXtoCAMERA));
    ASSERT_EQ(sent().size(), 1u);
    EXPECT_EQ(sent()[0].mbox, "/to_camera");
    EXPECT_EQ(sent()[0].bytes, request(4, cmd, {1}, "/to_kqcgi7", "/to_camera"));
  }
}

TEST_F(RouterTest, ReplyCategoriesDropWhatTheirStubsDrop) {
  struct Case {
    int category;
    const char* cmd;
    Bytes arg;
  };
  const Case cases[] = {{19, "CI", Bytes(5, 0)}, {17, "et", {}}, {17, "FB", {}}, {17, "JS", {}},
                        {11, "HS", {}},          {11, "DB", {}}, {13, "WP", {}}, {13, "nd", Bytes(9, 0)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cmd);
    clearLog();
    route(request(c.category, c.cmd, c.arg, "/to_peer", "/to_t1"));
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(log(), "");
  }
  EXPECT_EQ(router_stats().dropped, 8u);
}

TEST_F(RouterTest, UnservedCategoriesAreDroppedSilently) {
  for (int category : {20, 21, 27, 28, 200, 255}) {
    SCOPED_TRACE(category);
    route(request(category, "ZZ", {}, "/to_t1", QVMBOXtoQVNET));
  }
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(log(), "");
  EXPECT_EQ(router_stats().unserved, 6u);
}

TEST_F(RouterTest, MalformedMessagesAreLoggedAndDropped) {
  Bytes good = request(18, "ZZ", {}, "/to_t1", QVMBOXtoQVNET);
  Bytes shortTotal = good;
  shortTotal[1] = static_cast<uint8_t>(shortTotal[1] - 1);
  Bytes longTotal = good;
  longTotal[1] = static_cast<uint8_t>(longTotal[1] + 4);
  Bytes noEnd =
      Message(18, {{TLV_CMD, Text("ZZ")}, {TLV_SRC, Text("/to_t1")}, {TLV_DST, Text(QVMBOXtoQVNET)}}, false);
  Bytes twoEnds = Message(18, {{TLV_CMD, Text("ZZ")}, {TLV_EE, {}}, {TLV_SRC, Text("/to_t1")}});
  Bytes badElement = good;
  badElement[5] = 0x40;  // first element claims more than the message holds
  Bytes tooLong = Message(18, {{TLV_CMD, Text("ZZ")}, {TLV_CMDARG, Bytes(1490, 0)}});
  const Bytes cases[] = {{}, {0, 4, 0, 18}, shortTotal, longTotal, noEnd, twoEnds, badElement, tooLong};
  int i = 0;
  for (const Bytes& m : cases) {
    SCOPED_TRACE(i++);
    clearLog();
    route(m);
    EXPECT_TRUE(sent().empty());
    EXPECT_TRUE(logged("ERROR- process_arriving_message - validate failed")) << log();
  }
  EXPECT_EQ(router_stats().invalid, 8u);
}

TEST_F(RouterTest, MessagesWithoutAddressesAreDropped) {
  route(Message(18, {{TLV_CMDARG, {}}, {TLV_SRC, Text("/to_t1")}, {TLV_DST, Text(QVMBOXtoQVNET)}}));
  EXPECT_TRUE(logged("tlvcmd != NULL"));
  route(Message(18, {{TLV_CMD, Text("ZZ")}, {TLV_DST, Text(QVMBOXtoQVNET)}}));
  EXPECT_TRUE(logged("tlvsrc != NULL"));
  // A refusal needs a TLV_DST to turn into the reply's source.
  route(Message(18, {{TLV_CMD, Text("ZZ")}, {TLV_CMDARG, {}}, {TLV_SRC, Text("/to_t1")}}));
  EXPECT_TRUE(logged("tlvdst != NULL"));
  // A forward needs one to go anywhere.
  route(Message(16, {{TLV_CMD, Text("QQ")}, {TLV_CMDARG, {}}, {TLV_SRC, Text("/to_t1")}}));
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(router_stats().no_address, 4u);
}

TEST_F(RouterTest, ShortCommandFallsToTheDefault) {
  route(Message(
      18,
      {{TLV_CMD, Text("D")}, {TLV_CMDARG, {}}, {TLV_SRC, Text("/to_t1")}, {TLV_DST, Text(QVMBOXtoQVNET)}}));
  EXPECT_TRUE(logged("ERROR-Unexpected 'D' command"));
  ASSERT_EQ(sent().size(), 1u);
}

TEST_F(RouterTest, ReplyThatNoLongerFitsIsDropped) {
  // 1497 bytes: the refusal byte fits, the end marker behind it does not.
  Bytes req = request(18, "ZZ", Bytes(1497 - 41, 0x55), "/to_t1", QVMBOXtoQVNET);
  ASSERT_EQ(req.size(), 1497u);
  route(req);
  EXPECT_TRUE(sent().empty());
  EXPECT_TRUE(logged("0 == tlv_validate(ibuf)"));
  // One byte less and the reply fits exactly.
  req = request(18, "ZZ", Bytes(1495 - 41, 0x55), "/to_t1", QVMBOXtoQVNET);
  route(req);
  ASSERT_EQ(sent().size(), 1u);
  EXPECT_EQ(sent()[0].bytes.size(), 1500u);
}

TEST_F(RouterTest, ReaddressingRows) {
  struct Case {
    int category;
    const char* cmd;
    Bytes arg;
    int newCategory;
    const char* newDst;
  };
  const Case cases[] = {
      {2, "al", {0, 0, 0, 0}, 12, QVMBOXtoATH}, {10, "al", {0, 0, 0, 0, 1}, 12, QVMBOXtoATH},
      {0, "BL", {7}, 10, QVMBOXtoBLE},          {1, "BL", {}, 10, QVMBOXtoBLE},
      {10, "BL", {}, 10, QVMBOXtoBLE},          {2, "BL", {3}, 2, QVMBOXtoBLE},
      {18, "EX", {9}, 18, QVMBOXtoEXAMPLE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.cmd) + " " + std::to_string(c.category));
    clearSent();
    route(request(c.category, c.cmd, c.arg, "/to_kqcgi12", QVMBOXtoCAMERA));
    ASSERT_EQ(sent().size(), 1u);
    EXPECT_EQ(sent()[0].mbox, c.newDst);
    EXPECT_EQ(sent()[0].bytes, request(c.newCategory, c.cmd, c.arg, "/to_kqcgi12", c.newDst));
  }
}

TEST_F(RouterTest, MissingDestinationCostsOnlyTheMessage) {
  failMailbox(QVMBOXtoEXAMPLE, NET_NO_MAILBOX);
  route(request(18, "EX", {}, "/to_t1", QVMBOXtoQVNET));
  EXPECT_TRUE(logged("MSG_FORWARD (qvMbox_txopen()) failed"));
  failMailbox("/to_gone", NET_NO_MAILBOX);
  route(request(18, "ZZ", {}, "/to_gone", QVMBOXtoQVNET));
  EXPECT_TRUE(logged("MSG_RESPOND (qvMbox_txopen()) failed"));
  // A full mailbox refuses inside the send; the router goes on.
  failMailbox("/to_full", NET_REFUSED);
  route(request(16, "QQ", {}, "/to_t1", "/to_full"));
  EXPECT_EQ(router_stats().send_failed, 3u);
  clearSent();
  route(request(18, "ZZ", {}, "/to_t1", QVMBOXtoQVNET));
  ASSERT_EQ(sent().size(), 1u);
  EXPECT_EQ(router_stats().responded, 1u);
}

TEST_F(RouterTest, ForwardIntoTheOwnInboxIsRefused) {
  route(request(16, "QQ", {}, "/to_t1", QVMBOXtoQVNET));
  EXPECT_TRUE(sent().empty());
  EXPECT_TRUE(logged("MSG_FORWARD to own inbox /to_qvnet in category 16 dropped"));
  EXPECT_EQ(router_stats().loops, 1u);
}

TEST_F(RouterTest, SuspendedPassesOnlyResumeTraffic) {
  set_status(STS_SUSPENDED);
  route(request(10, "SU", {}, QVMBOXtoCAMERA, QVMBOXtoQVNET));
  EXPECT_TRUE(sent().empty());
  EXPECT_TRUE(logged("\"SU\" from /to_camera dropped while suspended"));
  route(request(10, "SOX", {}, QVMBOXtoPLA, QVMBOXtoQVNET));
  EXPECT_TRUE(sent().empty());
  // The resume commands reach their handlers: the filter neither drops nor
  // counts them, whatever the handler then does.
  for (const char* cmd : {"SO", "HR", "WR", "WA"}) {
    SCOPED_TRACE(cmd);
    clearLog();
    route(request(10, cmd, {}, QVMBOXtoPLA, QVMBOXtoQVNET));
    EXPECT_FALSE(logged("dropped while suspended"));
  }
  EXPECT_EQ(router_stats().suspended, 2u);
  route(Message(10, {{TLV_CMD, Text("SO")}, {TLV_CMDARG, {}}, {TLV_DST, Text(QVMBOXtoQVNET)}}));
  EXPECT_TRUE(logged("tlvsrc != NULL"));
  // Below level 24 the drops are quiet.
  g_debug_level = 0x285410;
  clearLog();
  route(request(10, "SU", {}, QVMBOXtoCAMERA, QVMBOXtoQVNET));
  EXPECT_FALSE(logged("dropped while suspended"));
}

TEST_F(RouterTest, ArrivalsAreCountedByLink) {
  route(request(6, "ZZ", {}, QVMBOXtoUDP, QVMBOXtoQVNET));
  route(request(8, "ZZ", {}, QVMBOXtoUDP, QVMBOXtoCAMERA));
  route(request(2, "ZZ", {}, "/to_kqcgi1", QVMBOXtoQVNET));
  route(request(4, "ZZ", {}, "/to_kqcgi1", QVMBOXtoCAMERA));
  route(request(4, "ZZ", {}, "/to_kqcgi1", QVMBOXtoCAMERA));
  route(request(18, "ZZ", {}, "/to_t1", QVMBOXtoQVNET));
  route(request(21, "ZZ", {}, "/to_t1", QVMBOXtoQVNET));
  EXPECT_EQ(traffic_counts().rc_msgs, 2u);
  EXPECT_EQ(traffic_counts().app_msgs, 3u);
}

TEST_F(RouterTest, RoutedMessagesAreDumpedWhenAsked) {
  g_debug_level |= 0x100;
  g_debug = 0x40000 | 0x20000;  // arrival and send tags of the internal links
  route(request(18, "ZZ", {}, "/to_t1", QVMBOXtoQVNET));
  EXPECT_TRUE(logged("     GN<    00000000  00290012 00000241 5a5a0000 00420000  .).....AZZ...B..")) << log();
  EXPECT_TRUE(logged("     GN>    00000000  002e0013 00000241 5a5a0000 00420000  .......AZZ...B..")) << log();
}

// The Wi-Fi manager's notifications to the phone carry its own status as
// their argument: the arrival and send dumps show it as it is (the
// operation status 4, and the scan's "NS" with its NUL).
TEST_F(RouterTest, NotificationDumpsShowTheWifiManagersStatus) {
  g_debug_level |= 0x100;
  g_debug = 0x40000 | 0x20000;  // arrival and send tags of the Wi-Fi link
  // NotifProvisioningState {PROVISIONING_SUCCESS_NEW_AP} for OP_COMPLETE_OK.
  route(notification(12, {4}, {0x08, 0x05}));
  ASSERT_EQ(sent().size(), 1u);
  EXPECT_EQ(sent()[0].mbox, QVMBOXtoBLE);
  EXPECT_TRUE(logged("     GN<    00000000  0035000c 00000241 504e0000 01420400  .5.....APN...B..")) << log();
  EXPECT_TRUE(logged("     GN>    00000000  0035000c 00000241 504e0000 01420400  .5.....APN...B..")) << log();
  clearLog();
  // NotifStartScanning {SCANNING_SUCCESS, scan 1, 2 entries, 1 saved}.
  route(notification(11, {'N', 'S', 0}, {0x08, 0x05, 0x10, 0x01, 0x18, 0x02, 0x20, 0x01}));
  EXPECT_TRUE(logged("     GN<    00000000  003d000c 00000241 504e0000 03424e53  .=.....APN...BNS")) << log();
  EXPECT_TRUE(logged("     GN<    00000010  00000002 46020b00 00084508 05100118  ....F.....E.....")) << log();
  EXPECT_TRUE(logged("     GN>    00000000  003d000c 00000241 504e0000 03424e53  .=.....APN...BNS")) << log();
}

// The phone's legacy paths send what the request names as a passphrase
// with any command; one that no row of its own reads (no command at all,
// "ZZ", or "CQ" longer than its row takes) has an argument that no layout
// explains, and every dump of it, the "Unexpected" one and those of its
// arrival and its answer, masks it whole. A row's own command is masked by
// its layout.
TEST_F(RouterTest, DumpsMaskAnArgumentThatNoRowReads) {
  g_debug_level |= 0x100;
  g_debug = 0x0fffffff;  // every arrival and send tag
  const std::string secret("home\0MyPass123\0", 15);
  const Bytes passphrase(secret.begin(), secret.end());
  const struct {
    Bytes command;
    Bytes arg;
  } cases[] = {
      {{0, 0}, passphrase},
      {Text("ZZ"), passphrase},
      {Text("CQ"), Bytes(70, 'x')},  // past the row's 66 bytes
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Hex(c.command));
    clearLog();
    Bytes arg = c.arg;
    if (arg.size() == 70) {
      std::copy(passphrase.begin(), passphrase.end(), arg.begin() + 20);
    }
    route(Message(2, {{TLV_CMD, c.command},
                      {TLV_CMDARG, arg},
                      {TLV_SRC, Text("/to_kqcgi7")},
                      {TLV_DST, Text(QVMBOXtoQVNET)}}));
    EXPECT_TRUE(logged("ERROR-Unexpected")) << log();
    ASSERT_EQ(sent().size(), 1u);
    const std::string all = log();
    // Any four characters of it would show in a dump line's text column.
    for (const char* piece : {"home", "MyPa", "yPas", "Pass", "ass1", "ss12", "s123"}) {
      EXPECT_EQ(all.find(piece), std::string::npos) << piece << "\n" << all;
    }
    EXPECT_NE(all.find("*****"), std::string::npos) << all;
    clearSent();
  }
  // The quick add's own row: the SSID stays, the passphrase goes.
  clearLog();
  route(Message(2, {{TLV_CMD, Text("CQ")},
                    {TLV_CMDARG, passphrase},
                    {TLV_SRC, Text("/to_kqcgi7")},
                    {TLV_DST, Text(QVMBOXtoQVNET)}}));
  EXPECT_NE(log().find("Bho"), std::string::npos) << log();  // the argument element, "ho" of "home"
  EXPECT_NE(log().find("**********"), std::string::npos) << log();
  for (const char* piece : {"MyPa", "yPas", "Pass", "ass1", "ss12", "s123"}) {
    EXPECT_EQ(log().find(piece), std::string::npos) << piece << "\n" << log();
  }
}

// The defaults that forward or drop ordinary traffic (the camera's
// commands and answers, the platform's) read nothing and refuse nothing:
// their dumps show the argument as it came. An argument outside its own
// row's limits is still masked whole there.
TEST_F(RouterTest, DumpsOfTheForwardingDefaultsShowTheArgument) {
  g_debug_level |= 0x100;
  g_debug = 0x0fffffff;  // every arrival and send tag
  const Bytes arg = Text("camera12");
  const struct {
    int category;
    const char* code;
    const char* src;
    const char* dst;
    bool shown;
  } cases[] = {
      {4, "WM", "/to_qvCtlD", QVMBOXtoCAMERA, true},
      {5, "WM", QVMBOXtoCAMERA, "/to_qvCtlD", true},
      {8, "WE", "/to_udp", QVMBOXtoCAMERA, true},
      {9, "WE", QVMBOXtoCAMERA, "/to_udp", true},
      {16, "PS", "/to_pla", "/to_t1", true},
      {17, "ZZ", "/to_pla", "/to_t1", true},
      // "PS" answers take one byte at most: eight are read by no row.
      {17, "PS", "/to_pla", "/to_t1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.category) + " " + c.code);
    clearLog();
    clearSent();
    route(request(c.category, c.code, arg, c.src, c.dst));
    EXPECT_EQ(sent().size(), 1u);
    EXPECT_EQ(log().find("Unexpected"), std::string::npos) << log();
    if (c.shown) {
      EXPECT_NE(log().find("6d657261 3132"), std::string::npos) << log();
    } else {
      EXPECT_EQ(log().find("mera12"), std::string::npos) << log();
      EXPECT_NE(log().find("B**"), std::string::npos) << log();
    }
  }
}

}  // namespace
