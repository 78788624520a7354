// The suspend handshake: the handlers of "SU", "SO" and the peers' replies
// over the router's dispatch, the steps the menu machines take on the
// suspend events, and the messages that go out, byte for byte. The menu
// machines and the operating system are recorders (powerTest.h).
#include <gtest/gtest.h>

#include <cstring>

#include "analytics.h"
#include "csiStore.h"
#include "identity.h"
#include "netCsi.h"
#include "netIo.h"
#include "netRouter.h"
#include "netStatus.h"
#include "powerSuspend.h"
#include "powerTest.h"
#include "qvMailboxes.h"
#include "qvTlv.h"
#include "qvtest/sandbox.h"
#include "wifman.h"
#include "yysyWait.h"

namespace {

using nettest::Bytes;
using nettest::Hex;
using nettest::Message;
using nettest::request;
using nettest::Text;
using powertest::osCalls;
using powertest::Posted;
using powertest::PowerTest;
using powertest::setNow;

// The first number of a row is the longest argument it takes and the second the shortest: the 1, 0
// rows accept "PS" without an argument and "WS" with one byte, while the 1, 1 row of "BS" wants
// exactly one.
constexpr qvTLcmd kRows[] = {
    {KQsetSU, 0, 0, 0}, {KQsetSO, 0, 0, 0}, {PLrspPS, 1, 0, 0}, {ATrspWS, 1, 0, 0},     {BTsetBU, 0, 0, 0},
    {BTrspBS, 1, 1, 0}, {BTrspFR, 0, 0, 0}, {ATrspWF, 1, 1, 0}, {stubDrop, 1500, 0, 0},
};
const qvTLcmdTable kTable = {"SUSOPSWSBUBSFRWF??", kRows, 9};

// The source given here matters: the daemon keeps it as the suspend source and later addresses its
// acknowledgement to it.
Bytes su() {
  return request(10, "SU", {}, QVMBOXtoWIF, QVMBOXtoQVNET);
}
Bytes so() {
  return request(10, "SO", {}, QVMBOXtoWIF, QVMBOXtoQVNET);
}
// A peer's answer to one of the daemon's commands, by the reply rule.
Bytes reply(int category, const char* cmd, const Bytes& arg, const char* peer, const Bytes& rsp) {
  // The daemon sent the command, so it is now the destination and the peer the source. The
  // command's argument is echoed before the peer's answer in TLV_RSPARG.
  return Message(category, {{TLV_CMD, Text(cmd)},
                            {TLV_CMDARG, arg},
                            {TLV_DST, Text(QVMBOXtoQVNET)},
                            {TLV_SRC, Text(peer)},
                            {TLV_RSPARG, rsp}});
}
Bytes psReply() {
  return reply(17, "PS", {}, QVMBOXtoPLA, {0});
}
// The Bluetooth side reports that it is ready with a command of its own, in category 14 like the
// "BS" sent to it, and not with the category 15 reply to "BS".
Bytes bu() {
  return request(14, "BU", {}, QVMBOXtoBLE, QVMBOXtoQVNET);
}
// The second answer byte is the verdict: 1 when something stays on and the camera suspends, 2 when
// it may power off.
Bytes suAck(uint8_t kind) {
  return Message(11, {{TLV_CMD, Text("SU")},
                      {TLV_CMDARG, {}},
                      {TLV_SRC, Text(QVMBOXtoQVNET)},
                      {TLV_DST, Text(QVMBOXtoWIF)},
                      {TLV_RSPARG, {0, kind}}});
}

// A failed lookup gives an empty vector, which can't equal the one-byte or four-byte values the
// tests expect, so it shows up as a failure.
Bytes stored(int key) {
  uint8_t v[64];
  int n = csi_stored_value(key, v, sizeof v);
  return n < 0 ? Bytes{} : Bytes(v, v + n);
}

using SuspendTest = PowerTest;

// The menu machines only record what is posted to them, so nothing moves on by itself. The test
// calls the step or send function that belongs to each posted event, in the order of the real
// sequence.
TEST_F(SuspendTest, CompleteHandshake) {
  set_suspend_times_now();
  // An access point that is both up and kept is what turns the acknowledgement at the end into
  // kind 1; one of the two bits alone would give kind 2.
  set_status(STS_AP_UP);
  set_status(STS_KEEP_AP);

  EXPECT_EQ(route(su(), kTable), MSG_DROP);
  // "SU" is not answered on arrival. The acknowledgement goes out only after the camera command,
  // the platform and both radios have been dealt with.
  EXPECT_TRUE(sent().empty());
  EXPECT_TRUE(if_status(STS_SUSPEND_REQUESTED));
  EXPECT_TRUE(if_status(STS_WAKE_ALARM));
  EXPECT_STREQ(suspend_source(), QVMBOXtoWIF);
  EXPECT_EQ(anal_get_count(ANL_CAM_REQ_SUSPEND), 1);
  EXPECT_TRUE(logged("/fr_wif    :SU Suspend Request...\n"));
  EXPECT_EQ(
      takePosted(),
      (std::vector<Posted>{{"wfr", MENU_PAIR_CANCEL}, {"wfr", SR_SUSPEND_KEEP}, {"wfr", SR_SUSPEND_START}}));

  suspend_start_step();
  EXPECT_EQ(suspend_flags(), SUSP_SU);
  // The key goes to 2 when the suspend starts and comes down to 1 once both radios have reported.
  EXPECT_EQ(stored(CSI_FS_UNSAFE_TO_WRITE), Bytes{2});
  EXPECT_EQ(stored(CSI_APP_STREAMING), Bytes{0});
  EXPECT_EQ(osCalls(), std::vector<std::string>{"kill deDaveru"});
  EXPECT_EQ(takePosted(), (std::vector<Posted>{{"wfr", WAIT_FOR_YY_OR_SY}, {"nra", 7}}));
  // Elements already reached are printed in capitals, followed by the flag word in hexadecimal.
  // Only SU is set here, which is 00000002.
  EXPECT_TRUE(
      logged("SUSP-SS    :SUSPEND STATE MACHINE:   SU+yy+ps bs+ws ack+so [wifi_rst+fr+wf] 00000002\n"));

  // No camera command is running, so the step sets its flag at once and asks for "PS" without
  // waiting for a tick.
  suspend_yy_step();
  EXPECT_EQ(suspend_flags(), SUSP_SU | SUSP_YY);
  EXPECT_TRUE(logged("YY(SY)     :YY (or SY) not active\n"));
  EXPECT_EQ(takePosted(), (std::vector<Posted>{{"wfr", SEND_PS_CMD}}));

  // The platform's answer releases both radios together; their replies may then come in either
  // order.
  EXPECT_EQ(route(psReply(), kTable), MSG_DROP);
  EXPECT_TRUE(logged("/fr_pla    :PS Platform Suspend ok\n"));
  EXPECT_EQ(takePosted(), (std::vector<Posted>{{"wfr", SEND_BS_CMD}, {"wfr", SEND_WS_CMD}}));

  // Both commands carry 0 here: no slow advertising for Bluetooth, and no forced disconnect of the
  // remote control for Wi-Fi.
  EXPECT_EQ(BTsendBS(), NET_SENT);
  EXPECT_EQ(ATsendWS(), NET_SENT);
  ASSERT_EQ(sent().size(), 2u);
  EXPECT_EQ(sent()[0].mbox, "/to_ble");
  EXPECT_EQ(Hex(sent()[0].bytes), Hex(request(14, "BS", {0}, "/to_qvnet", "/to_ble")));
  EXPECT_EQ(sent()[1].mbox, "/to_ath");
  EXPECT_EQ(Hex(sent()[1].bytes), Hex(request(12, "WS", {0}, "/to_qvnet", "/to_ath")));
  EXPECT_TRUE(logged("/to_ble    :BS BLE Suspend. Slow Advertise=0\n"));
  EXPECT_TRUE(logged("/to_ath    :WS Wifi Suspend (leave RC connected)\n"));
  clearSent();

  // Wi-Fi first: no wake-up yet; the Bluetooth side's "BU" completes it.
  EXPECT_EQ(route(reply(13, "WS", {0}, QVMBOXtoATH, {0}), kTable), MSG_DROP);
  EXPECT_TRUE(takePosted().empty());
  EXPECT_EQ(route(bu(), kTable), MSG_DROP);
  EXPECT_TRUE(logged("/fr_ble    :BU BLE Suspend ok\n"));
  // SUSP_ACK is set as soon as SEND_SU_ACK is posted, before RTsendSUack has run. The flag
  // therefore means that the acknowledgement was ordered, not that it was sent.
  EXPECT_EQ(suspend_flags(), SUSP_READY | SUSP_ACK);
  // The wake-up command needs only the two radios, but the acknowledgement also needs the earlier
  // elements. Without them only SEND_WU_CMD is posted, as the next test shows.
  EXPECT_EQ(takePosted(), (std::vector<Posted>{{"wfr", SEND_WU_CMD}, {"wfr", SEND_SU_ACK}}));
  EXPECT_EQ(stored(CSI_FS_UNSAFE_TO_WRITE), Bytes{1});
  EXPECT_EQ(stored(CSI_WIRELESS_ANALYTICS_EVENT), (Bytes{0, 0, 0, 0}));

  // The log line below prints ONtime=1m:5s, which is 65 seconds, so the on time is counted from
  // 1000.
  setNow(1065);
  EXPECT_EQ(RTsendSUack(), NET_SENT);
  ASSERT_EQ(sent().size(), 1u);
  EXPECT_EQ(sent()[0].mbox, QVMBOXtoWIF);
  EXPECT_EQ(Hex(sent()[0].bytes), Hex(suAck(1)));
  EXPECT_TRUE(if_status(STS_SUSPENDED));
  EXPECT_EQ(suspend_t_suack(), 1065);
  // The recorder keeps its list from the start of the test, so the kill from the start step is
  // still in front.
  EXPECT_EQ(osCalls(), (std::vector<std::string>{"kill deDaveru", "collect log", "sleep 1"}));
  EXPECT_TRUE(logged(
      "/to_wif    :SUACK(suspend for 1200 secs )(ONtime=1m:5s)(AC=N)(Battery   0%)(Resume # 0)(NewMedia=N) "
      "AP+sr+oo+oo\n"));

  // The real-time side confirms: Linux may suspend, and the acknowledgement
  // is not sent a second time. The check marks the card safe and clears the
  // event key again, whatever they held meanwhile.
  const uint8_t unsafe = 2;
  set_csi_key(CSI_FS_UNSAFE_TO_WRITE, 1, &unsafe);
  const uint8_t event[4] = {0x63, 5, 0, 1};
  set_csi_key(CSI_WIRELESS_ANALYTICS_EVENT, 4, event);
  EXPECT_EQ(route(so(), kTable), MSG_DROP);
  EXPECT_TRUE(logged("/fr_wif    :SO Suspend OS request\n"));
  EXPECT_EQ(suspend_flags(), SUSP_DONE);
  // Only SUSPEND_LINUX may appear. A second SEND_SU_ACK would mean that the check ignored SUSP_ACK
  // and answered the requester twice.
  EXPECT_EQ(takePosted(), (std::vector<Posted>{{"wfr", SUSPEND_LINUX}}));
  EXPECT_EQ(stored(CSI_FS_UNSAFE_TO_WRITE), Bytes{1});
  EXPECT_EQ(stored(CSI_WIRELESS_ANALYTICS_EVENT), (Bytes{0, 0, 0, 0}));
  suspend_linux();
  EXPECT_EQ(osCalls().back(), "suspend");
  EXPECT_TRUE(logged("SUSP       :   Suspend Linux Now...\n"));
}

// The reverse order of the radios, and without any "SU" before it. The second report posts the
// wake-up command whichever side it comes from, but no acknowledgement, since the request, camera
// and platform elements are still open.
TEST_F(SuspendTest, BluetoothBeforeWifiAndTheBsAnswer) {
  EXPECT_EQ(route(bu(), kTable), MSG_DROP);
  EXPECT_TRUE(takePosted().empty());
  EXPECT_EQ(route(reply(13, "WS", {0}, QVMBOXtoATH, {0}), kTable), MSG_DROP);
  EXPECT_EQ(takePosted(), (std::vector<Posted>{{"wfr", SEND_WU_CMD}}));
  EXPECT_EQ(suspend_flags(), SUSP_BS | SUSP_WS);

  // "BS" answered 0: nothing at all; 1: the progress check only.
  clearLog();
  EXPECT_EQ(route(reply(15, "BS", {0}, QVMBOXtoBLE, {0}), kTable), MSG_DROP);
  EXPECT_FALSE(logged("SUSPEND STATE MACHINE"));
  EXPECT_EQ(route(reply(15, "BS", {0}, QVMBOXtoBLE, {1}), kTable), MSG_DROP);
  // The word 00022000 holds two bits, one for BS and one for WS, and these are the two names in
  // capitals.
  EXPECT_TRUE(
      logged("SUSP-SS    :SUSPEND STATE MACHINE:   su+yy+ps BS+WS ack+so [wifi_rst+fr+wf] 00022000\n"));
  EXPECT_EQ(suspend_flags(), SUSP_BS | SUSP_WS);
  EXPECT_TRUE(takePosted().empty());
}

TEST_F(SuspendTest, MissingElementsAreDroppedWithoutAChange) {
  struct Case {
    int (*handler)(uint8_t*, int, int, int);
    Bytes msg;
    const char* assertText;
  };
  // One message serves all handlers although it names "PS": they are called directly, past the
  // router, so the command name selects nothing.
  const Bytes noSrc =
      Message(17, {{TLV_CMD, Text("PS")}, {TLV_CMDARG, {}}, {TLV_DST, Text(QVMBOXtoQVNET)}}, false);
  // This one has a source, so that BTrspBS gets past its first check and stops at the missing
  // answer.
  const Bytes bsNoRsp =
      Message(15, {{TLV_CMD, Text("BS")}, {TLV_CMDARG, {0}}, {TLV_SRC, Text(QVMBOXtoBLE)}}, false);
  const Case cases[] = {
      {KQsetSU, noSrc, "tlvsrc != NULL"},   {KQsetSO, noSrc, "tlvsrc != NULL"},
      {PLrspPS, noSrc, "tlvsrc != NULL"},   {ATrspWS, noSrc, "tlvsrc != NULL"},
      {BTsetBU, noSrc, "tlvsrc != NULL"},   {BTrspBS, noSrc, "tlvsrc != NULL"},
      {BTrspFR, noSrc, "tlvsrc != NULL"},   {ATrspWF, noSrc, "tlvsrc != NULL"},
      {BTrspBS, bsNoRsp, "tlvrar != NULL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.assertText);
    clearLog();
    uint8_t buf[QVMSG_MAX] = {};
    // The handler is told that it has QVMSG_MAX bytes, so the message is copied to the front of a
    // buffer of that size.
    std::memcpy(buf, c.msg.data(), c.msg.size());
    EXPECT_EQ(c.handler(buf, static_cast<int>(c.msg.size()), QVMSG_MAX, 0), MSG_DROP);
    EXPECT_TRUE(logged(c.assertText));
    EXPECT_TRUE(logged("ASSERT"));
    // Nothing is reset between the cases, so a flag or status bit left by one handler would also
    // fail the cases after it.
    EXPECT_EQ(suspend_flags(), 0u);
    EXPECT_FALSE(if_status(STS_SUSPEND_REQUESTED));
    EXPECT_TRUE(takePosted().empty());
    EXPECT_TRUE(sent().empty());
  }
}

// Kind 1 needs a radio that is both on and marked to be kept, or a real-time side that may not
// sleep deeply. In the log a column is in capitals when kept, in small letters when on but not
// kept, ".." when marked but off, and "oo" when neither.
TEST_F(SuspendTest, AcknowledgementSaysWhetherARadioStaysOn) {
  struct Case {
    const char* name;
    std::vector<int> bits;
    uint8_t kind;
    const char* columns;
  };
  const Case cases[] = {
      {"nothing", {}, 2, "oo+sr+oo+oo"},
      {"access point kept", {STS_AP_UP, STS_KEEP_AP}, 1, "AP+sr+oo+oo"},
      {"access point not kept", {STS_AP_UP}, 2, "ap+sr+oo+oo"},
      {"kept but down", {STS_KEEP_AP, STS_KEEP_RC, STS_KEEP_BT}, 2, "..+sr+..+.."},
      {"remote control kept", {STS_RC_MODE, STS_KEEP_RC}, 1, "oo+sr+RC+oo"},
      {"Bluetooth kept", {STS_BT_ON, STS_KEEP_BT}, 1, "oo+sr+oo+BT"},
      {"Bluetooth not kept", {STS_BT_ON}, 2, "oo+sr+oo+bt"},
      {"real-time side awake", {STS_RTOS_NO_DEEP_SLEEP}, 1, "oo+SR+oo+oo"},
  };
  // One request is enough for all cases: it names the peer to answer, and status_reset() does not
  // forget that peer.
  ASSERT_EQ(route(su(), kTable), MSG_DROP);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each acknowledgement sets STS_SUSPENDED, and the bits of the case before are still there;
    // both must go before the next case.
    status_reset();
    for (int b : c.bits) {
      set_status(b);
    }
    clearSent();
    clearLog();
    ASSERT_EQ(RTsendSUack(), NET_SENT);
    ASSERT_EQ(sent().size(), 1u);
    EXPECT_EQ(Hex(sent()[0].bytes), Hex(suAck(c.kind)));
    EXPECT_TRUE(logged(std::string(c.kind == 2 ? "SUACK(poweroff)" : "SUACK(suspend for 1200 secs )")));
    EXPECT_TRUE(logged(std::string(c.columns) + "\n"));
  }
}

TEST_F(SuspendTest, SecondRequestBeforeTheAcknowledgementRepeatsIt) {
  ASSERT_EQ(route(su(), kTable), MSG_DROP);
  suspend_start_step();
  // Empties the recorder, so that the check below sees only what the second request posts.
  takePosted();
  EXPECT_EQ(route(request(10, "SU", {}, QVMBOXtoCAMERA, QVMBOXtoQVNET), kTable), MSG_DROP);
  // The second request adds no flag, but it does take over as the one to be answered, starts the
  // menu machines again and is counted again.
  EXPECT_EQ(suspend_flags(), SUSP_SU);
  EXPECT_STREQ(suspend_source(), "/to_camera");
  EXPECT_EQ(
      takePosted(),
      (std::vector<Posted>{{"wfr", MENU_PAIR_CANCEL}, {"wfr", SR_SUSPEND_KEEP}, {"wfr", SR_SUSPEND_START}}));
  EXPECT_EQ(anal_get_count(ANL_CAM_REQ_SUSPEND), 2);
}

TEST_F(SuspendTest, RequesterIsCounted) {
  // The position in this list is the requester's number, 0 to 3.
  const int counters[] = {ANL_CAM_REQ_SUSPEND, ANL_RC_REQ_SUSPEND, ANL_APP_REQ_SUSPEND, ANL_BLE_REQ_SUSPEND};
  for (uint8_t who = 0; who < 4; ++who) {
    set_suspend_requester(who);
    ASSERT_EQ(route(su(), kTable), MSG_DROP);
    EXPECT_EQ(anal_get_count(counters[who]), 1);
  }
  // A number outside the list is still served as a request, but no counter moves.
  set_suspend_requester(9);
  ASSERT_EQ(route(su(), kTable), MSG_DROP);
  for (int c : counters) {
    EXPECT_EQ(anal_get_count(c), 1);
  }
}

TEST_F(SuspendTest, AcknowledgementWithoutPeer) {
  // No "SU" yet: nobody to answer.
  EXPECT_NE(RTsendSUack(), NET_SENT);
  EXPECT_TRUE(sent().empty());
  EXPECT_TRUE(logged("SU acknowledgement without a suspend request: not sent\n"));
  // The requester's mailbox is gone: the ASSERT line, and the daemon goes on.
  ASSERT_EQ(route(su(), kTable), MSG_DROP);
  failMailbox(QVMBOXtoWIF, NET_NO_MAILBOX);
  EXPECT_EQ(RTsendSUack(), NET_NO_MAILBOX);
  EXPECT_TRUE(logged("qvMbox_txopen(SU_src, &txqTo) == 0"));
  // The status is set although the message could not be delivered, so a lost requester does not
  // hold up the suspend.
  EXPECT_TRUE(if_status(STS_SUSPENDED));
}

TEST_F(SuspendTest, WifiSuspendForcesTheRemoteControlOff) {
  // The request to disconnect holds for one "WS" only: the first message carries 1 and clears it,
  // and the second carries 0 again.
  set_force_rc_disconnect(1);
  ATsendWS();
  ATsendWS();
  // Bit 0 of the feature word forces the disconnect by itself, without the one-time request.
  feat = 1;
  ATsendWS();
  ASSERT_EQ(sent().size(), 3u);
  EXPECT_EQ(Hex(sent()[0].bytes), Hex(request(12, "WS", {1}, "/to_qvnet", "/to_ath")));
  EXPECT_EQ(Hex(sent()[1].bytes), Hex(request(12, "WS", {0}, "/to_qvnet", "/to_ath")));
  EXPECT_EQ(Hex(sent()[2].bytes), Hex(request(12, "WS", {1}, "/to_qvnet", "/to_ath")));
  EXPECT_EQ(get_force_rc_disconnect(), 0u);
  // Twice, for the first and the third message.
  EXPECT_EQ(qvtest::Count(log(), "WS Wifi Suspend (force RC disconnect)"), 2u);

  set_status(STS_BT_SLOW_ADVERTISING);
  clearSent();
  BTsendBS();
  EXPECT_EQ(Hex(sent()[0].bytes), Hex(request(14, "BS", {1}, "/to_qvnet", "/to_ble")));
  // A missing Bluetooth manager costs the message and an ASSERT line.
  failMailbox(QVMBOXtoBLE, NET_NO_MAILBOX);
  EXPECT_EQ(BTsendBS(), NET_NO_MAILBOX);
  EXPECT_TRUE(logged("qvMbox_txopen(\"/to_ble\", &txqTo) == 0"));
}

TEST_F(SuspendTest, SystemLogIsCollectedOncePerSuspend) {
  ASSERT_EQ(route(su(), kTable), MSG_DROP);
  // With this feature the log is collected in suspend_linux(), after the acknowledgement and its
  // sleep. Without it RTsendSUack() collects the log before sleeping, as in the complete
  // handshake.
  feat = 1u << FEAT_MODEL_15;
  RTsendSUack();
  suspend_linux();
  EXPECT_EQ(osCalls(), (std::vector<std::string>{"sleep 1", "collect log", "suspend"}));
}

TEST_F(SuspendTest, WaitForARunningCameraCommand) {
  // The end of the wait is reported through this callback, which sets SUSP_YY and posts the next
  // command. It has to be in place before the wait begins.
  yysy_set_done(suspend_yy_done);
  yysy_command_passes();
  suspend_yy_step();
  EXPECT_TRUE(if_status(STS_CAMERA_CMD_AWAITED));
  EXPECT_EQ(suspend_flags(), 0u);
  EXPECT_TRUE(takePosted().empty());
  // Two ticks at most.
  yysy_wait_tick();
  EXPECT_EQ(suspend_flags(), 0u);
  yysy_wait_tick();
  EXPECT_FALSE(if_status(STS_CAMERA_CMD_AWAITED));
  EXPECT_EQ(suspend_flags(), SUSP_YY);
  EXPECT_EQ(takePosted(), (std::vector<Posted>{{"wfr", SEND_PS_CMD}}));
  EXPECT_TRUE(logged("YY(SY)     :YY (or SY) timeout\n"));

  // The next camera command ends the wait at once.
  suspend_flags_clear();
  yysy_command_passes();
  suspend_yy_step();
  // No tick has passed since the step, so only this second command can have ended the wait.
  yysy_command_passes();
  EXPECT_EQ(suspend_flags(), SUSP_YY);
  EXPECT_EQ(takePosted(), (std::vector<Posted>{{"wfr", SEND_PS_CMD}}));
}

TEST_F(SuspendTest, FactoryResetIsDoneWhenAllThreeHaveReported) {
  const Bytes fr = reply(15, "FR", {}, QVMBOXtoBLE, {0});
  const Bytes wf = reply(13, "WF", {1}, QVMBOXtoATH, {0});
  EXPECT_EQ(route(wf, kTable), MSG_DROP);
  EXPECT_EQ(route(fr, kTable), MSG_DROP);
  EXPECT_EQ(suspend_flags(), SUSP_FR | SUSP_WF);
  EXPECT_TRUE(takePosted().empty());
  EXPECT_TRUE(logged("/fr_ble    :FR BLE Reset ok\n")) << log();
  EXPECT_TRUE(logged("/fr_ath    :WF WIFI Reset ok\n"));
  suspend_reset_started();
  // All three bits were present when the line below was logged, 70000000, and were cleared once
  // DONE_FACTORY_RST had been posted.
  EXPECT_EQ(suspend_flags(), 0u);
  EXPECT_EQ(takePosted(), (std::vector<Posted>{{"wfr", DONE_FACTORY_RST}}));
  EXPECT_TRUE(
      logged("SUSP-SS    :SUSPEND STATE MACHINE:   su+yy+ps bs+ws ack+so [WIFI_RST+FR+WF] 70000000\n"));
  // The suspend flags are not touched by a reset.
  suspend_start_step();
  suspend_reset_started();
  // The reset's own bit stays, because "FR" and "WF" have not come again, and SUSP_SU beside it is
  // kept.
  EXPECT_EQ(suspend_flags(), SUSP_SU | SUSP_WIFI_RST);
}

}  // namespace
