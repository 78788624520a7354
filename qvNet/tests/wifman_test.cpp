// The wireless menu machines: menu events in, the machines' states, the
// trace lines and the "WI", "BI", "LD", "PZ" and pairing commands out.
#include <gtest/gtest.h>

#include "csiKeys.h"
#include "identity.h"
#include "netConf.h"
#include "netStatus.h"
#include "netTraffic.h"
#include "pairing.h"
#include "powerResume.h"
#include "qvMailboxes.h"
#include "qvTlv.h"
#include "wifiState.h"
#include "wifman.h"
#include "wifmanMachines.h"
#include "wirelessTest.h"

namespace {

using nettest::Bytes;
using nettest::Hex;
using nettest::Text;

// Works on the real machines: events go into the run ring, wireless_menu_run() takes them, and the
// tests read the states, the status bits, the recorded sends and the trace.
class MenuTest : public nettest::NetMachinesTest {
 protected:
  void SetUp() override {
    NetMachinesTest::SetUp();
    wifman_reset();
  }
  void TearDown() override {
    // The feature word is a global that IndicatorStyles changes; left set, it would alter the
    // indicator in later tests.
    feat = 0;
    NetMachinesTest::TearDown();
  }
  // Gives "none" past the end, so a missing send fails the comparison instead of reading outside
  // the list.
  std::string sentHex(size_t i) const { return i < sent().size() ? Hex(sent()[i].bytes) : "none"; }
  // Posts the events and runs the menu machines once.
  static void menu(std::initializer_list<uint32_t> events) {
    // The events are all posted before the single run, so a test can check what one run does with
    // several of them.
    for (uint32_t e : events) {
      wfr_wifman_sm_post_event(e);
    }
    wireless_menu_run();
  }
};

// One event passes through all three machines. The access point and Bluetooth change and send one
// request each; the remote control's machine only takes a no-operation row and sends nothing.
TEST_F(MenuTest, ApOnlyFromOffSwitchesTheAccessPointAndBluetoothOn) {
  menu({MENU_ON_AP_ONLY});
  EXPECT_EQ(wifman_ap_state(), AP_USER_ON);
  EXPECT_EQ(wifman_rc_state(), RC_USER_OFF);
  EXPECT_EQ(wifman_bt_state(), BT_USER_ON);
  ASSERT_EQ(sent().size(), 2u);
  EXPECT_EQ(sent()[0].mbox, "/to_ath");
  // The remote control's slot holds IFMODES_NC because only the access point's side is to change.
  EXPECT_EQ(sentHex(0), Hex(wi(IFMODES_NC, IFMODES_ON)));
  EXPECT_EQ(sent()[1].mbox, "/to_ble");
  EXPECT_EQ(sentHex(1), Hex(bi(IFMODES_ON, IFMODES_NC, 1)));
  for (int bit : {STS_AP_MENU_ENABLED, STS_AP_UP, STS_BT_ON, STS_AP_JUST_STARTED, STS_AP_STATE_ON}) {
    EXPECT_EQ(if_status(bit), 1) << bit;
  }
  EXPECT_EQ(csiValue(CSI_AP_STATE), Bytes{1});
  EXPECT_EQ(csiValue(CSI_PREVENT_RTOS_DEEP_SLEEP), Bytes{0});
  // The whole line is compared, column padding included, so a change to the trace format has to be
  // made here as well.
  EXPECT_TRUE(logged("AP State Ma:   AP_USER_OFF + MENU_ON_AP_ONLY     -> sm_ap_en        AP_USER_ON  \n"));
  EXPECT_TRUE(logged("RC State Ma:   RC_USER_OFF + MENU_ON_AP_ONLY     -> sm_rc_nop       RC_USER_OFF \n"));
  EXPECT_TRUE(logged("BT State Ma:   BT_USER_OFF + MENU_ON_AP_ONLY     -> sm_bt_on        BT_USER_ON  \n"));
}

TEST_F(MenuTest, MenuOffSwitchesBothOffAgain) {
  menu({MENU_ON_AP_ONLY});
  // Drops the sends of the preparing run; the indexes below count from the run under test.
  clearSent();
  menu({MENU_OFF});
  EXPECT_EQ(wifman_ap_state(), AP_USER_OFF);
  EXPECT_EQ(wifman_bt_state(), BT_USER_OFF);
  ASSERT_EQ(sent().size(), 2u);
  EXPECT_EQ(sentHex(0), Hex(wi(IFMODES_NC, IFMODES_OFF)));
  EXPECT_EQ(sentHex(1), Hex(bi(IFMODES_OFF, IFMODES_NC, 3)));
  EXPECT_EQ(if_status(STS_AP_UP), 0);
  EXPECT_EQ(if_status(STS_AP_MENU_ENABLED), 0);
  EXPECT_EQ(csiValue(CSI_AP_STATE), Bytes{0});
}

// The state is the same before and after, so only the two messages and their order show that the
// bounce took place.
TEST_F(MenuTest, ApBounceSendsOffThenOn) {
  menu({MENU_ON_AP_ONLY});
  clearSent();
  menu({AP_BOUNCE_UP});
  EXPECT_EQ(wifman_ap_state(), AP_USER_ON);
  ASSERT_EQ(sent().size(), 2u);
  EXPECT_EQ(sentHex(0), Hex(wi(IFMODES_NC, IFMODES_OFF)));
  EXPECT_EQ(sentHex(1), Hex(wi(IFMODES_NC, IFMODES_ON)));
}

TEST_F(MenuTest, NetworkModeFromRemoteControlBouncesTheStation) {
  // Without the paired bit the same menu event ends in RC_ON_NTPAIR and sends nothing, as the next
  // test shows.
  set_status(STS_RC_PAIRED);
  menu({MENU_ON_RC_ONLY});
  EXPECT_EQ(wifman_rc_state(), RC_USER_ON);
  EXPECT_EQ(sentHex(0), Hex(wi(IFMODES_ON_RC, IFMODES_NC)));
  clearSent();
  menu({MENU_ON_NETWORK});
  EXPECT_EQ(wifman_rc_state(), RC_USER_NET);
  ASSERT_EQ(sent().size(), 2u);
  // The station is switched off before it comes up in network mode; it does not go from one mode
  // to the other in a single request.
  EXPECT_EQ(sentHex(0), Hex(wi(IFMODES_OFF, IFMODES_NC)));
  EXPECT_EQ(sentHex(1), Hex(wi(IFMODES_ON_NET, IFMODES_NC)));
  EXPECT_EQ(if_status(STS_NET_MODE), 1);
  EXPECT_EQ(if_status(STS_RC_MODE), 0);
}

TEST_F(MenuTest, RemoteControlMenuWithoutPairedRemoteWaitsForPairing) {
  menu({MENU_ON_RC_ONLY});
  EXPECT_EQ(wifman_rc_state(), RC_ON_NTPAIR);
  EXPECT_TRUE(sent().empty());
}

TEST_F(MenuTest, AppPairingCancelReturnsToTheStateBeforeIt) {
  struct Case {
    const char* name;
    bool apOnBefore;
    uint32_t apAfter;
    bool apOffSent;
  };
  for (const Case& c :
       {Case{"AP off before", false, AP_USER_OFF, true}, Case{"AP on before", true, AP_USER_ON, false}}) {
    SCOPED_TRACE(c.name);
    SetUp();
    if (c.apOnBefore) {
      menu({MENU_ON_AP_ONLY});
    }
    // Pairing starts through the "PD" handler and not by a posted event, so that the pairing type
    // is set as well. The cancel reports that type in the last byte of "PZ" and then returns it to
    // PAIR_NONE.
    handle(KQsetPD, nettest::request(10, "PD", {0, PAIR_APP}, QVMBOXtoCAMERA, QVMBOXtoQVNET));
    wireless_menu_run();
    EXPECT_EQ(wifman_ap_state(), AP_USER_PAIR);
    EXPECT_EQ(if_status(STS_APP_PAIRING), 1);
    clearSent();
    menu({MENU_PAIR_CANCEL});
    EXPECT_EQ(wifman_ap_state(), c.apAfter);
    EXPECT_EQ(if_status(STS_APP_PAIRING), 0);
    EXPECT_EQ(if_status(STS_PAIR_FAILED), 1);
    EXPECT_EQ(if_status(STS_AP_UP), c.apOnBefore ? 1 : 0);
    // The actions' own messages first, then the interface requests.
    std::vector<std::string> expected = {"/to_wif:PZ", "/to_ble:BX"};
    // Pairing brings the access point up. The cancel has to switch it off again only if it was off
    // before, so "WI" is expected in that case alone.
    if (c.apOffSent) {
      expected.push_back("/to_ath:WI");
    }
    expected.push_back("/to_ble:BI");
    EXPECT_EQ(sentCommands(), expected);
    EXPECT_EQ(Hex(sent()[0].bytes), Hex(out(10, "PZ", {3, 0, 0, PAIR_APP}, "/to_wif")));
    EXPECT_EQ(pair_type(), PAIR_NONE);
  }
}

TEST_F(MenuTest, BluetoothPairingNeedsBothConfirmationsInEitherOrder) {
  for (bool bleFirst : {true, false}) {
    SCOPED_TRACE(bleFirst ? "BLE first" : "app first");
    SetUp();
    menu({MENU_PAIR_APP});
    EXPECT_EQ(wifman_bt_state(), BT_OFF_PAIR1);
    clearSent();
    menu({bleFirst ? BT_PAIR_SUCCESS : AP_KX7_OK});
    // The first confirmation, whichever it is, leaves the state and the paired bit as they were;
    // the second one completes the pairing.
    EXPECT_EQ(wifman_bt_state(), BT_OFF_PAIR1);
    EXPECT_EQ(if_status(STS_BT_PAIRED), 0);
    menu({bleFirst ? AP_KX7_OK : BT_PAIR_SUCCESS});
    EXPECT_EQ(wifman_bt_state(), BT_USER_ON);
    EXPECT_EQ(if_status(STS_BT_PAIRED), 1);
    EXPECT_EQ(if_status(STS_BT_ON), 1);
    EXPECT_STREQ(conf_get(CONF_WIRELESS, "ble_pair"), "1");
    EXPECT_TRUE(logged("BT pairing success"));
    bool bx3 = false;
    // Searches all the sends, because the test does not fix the place of "BX" among them.
    for (const nettest::Sent& s : sent()) {
      bx3 = bx3 || Hex(s.bytes) == Hex(out(14, "BX", {3}, QVMBOXtoBLE));
    }
    EXPECT_TRUE(bx3);
  }
}

TEST_F(MenuTest, RemoteControlPairingCancelRevertsOrSwitchesOff) {
  struct Case {
    const char* name;
    bool rcOnBefore;
    uint32_t rcAfter;
    const char* log;
  };
  for (const Case& c : {Case{"RC off before", false, RC_USER_OFF, "RC Pairing cancelled. RC off."},
                        Case{"RC on before", true, RC_USER_ON, "RC Pairing cancelled. Use previous RC."}}) {
    SCOPED_TRACE(c.name);
    SetUp();
    if (c.rcOnBefore) {
      set_status(STS_RC_PAIRED);
      menu({MENU_ON_RC_ONLY});
    }
    clearSent();
    menu({MENU_PAIR_RC});
    EXPECT_EQ(wifman_rc_state(), RC_PAIR);
    // at() throws when nothing was sent, where an index would read outside the list.
    EXPECT_EQ(Hex(sent().at(0).bytes), Hex(out(12, "WP", {}, "/to_ath")));
    // The bit is set only when the remote control was off as pairing began, which is the
    // difference between the two outcomes of the cancel below.
    EXPECT_EQ(if_status(STS_RC_PAIRING_RC_OFF), c.rcOnBefore ? 0 : 1);
    clearSent();
    menu({MENU_PAIR_CANCEL});
    EXPECT_EQ(wifman_rc_state(), c.rcAfter);
    EXPECT_TRUE(logged(c.log));
    EXPECT_EQ(if_status(STS_RC_MODE), c.rcOnBefore ? 1 : 0);
    bool wx = false;
    for (const nettest::Sent& s : sent()) {
      wx = wx || Hex(s.bytes) == Hex(out(12, "WX", {}, QVMBOXtoATH));
    }
    EXPECT_TRUE(wx);
  }
}

TEST_F(MenuTest, RemoteControlFoundThenAssociatedIsSaved) {
  // Both events are handled in one run: the first enters pairing, the second moves on to the wait
  // for the association.
  menu({MENU_PAIR_RC, WIFI_PAIR_FOUND});
  EXPECT_EQ(wifman_rc_state(), RC_ASOC_WAIT);
  clearSent();
  menu({WIFI_STA_ASSOC});
  EXPECT_EQ(wifman_rc_state(), RC_USER_ON);
  EXPECT_EQ(if_status(STS_RC_PAIRED), 1);
  EXPECT_EQ(if_status(STS_PAIR_OK), 1);
  // The Wi-Fi mode admits the remote control.
  EXPECT_EQ(get_wifi_enable(), 1);
  // The mode was 0 after the reset, and the remote control adds 4 to it.
  EXPECT_EQ(get_wifi_mode(), 4);
  EXPECT_EQ(sentCommands(), std::vector<std::string>{"/to_wif:PZ"});
}

TEST_F(MenuTest, EventsPostedWhileResumingWaitForTheResumeToComplete) {
  set_suspend_state(SS_RESUMING);
  wfr_wifman_sm_post_event(MENU_ON_AP_ONLY);
  // While resuming, the poster puts the event into a second ring that the run does not read.
  EXPECT_EQ(wifman_deferred(), 1);
  wireless_menu_run();
  EXPECT_EQ(wifman_ap_state(), AP_USER_OFF);
  // The immediate poster is not held back.
  dwfr_wifman_sm_post_event(PREPARE_TO_RESUME1);
  wireless_menu_run();
  EXPECT_EQ(if_status(STS_AP_JUST_STARTED), 1);
  set_suspend_state(SS_RESUMED);
  // Only moves the events to the run ring; another run is needed before the machines see them.
  wifman_release_deferred();
  EXPECT_EQ(wifman_deferred(), 0);
  wireless_menu_run();
  EXPECT_EQ(wifman_ap_state(), AP_USER_ON);
}

TEST_F(MenuTest, NopEndsTheRunAndTheRestWaits) {
  // The EVENT_NOP is itself taken from the ring, so the one event still pending is MENU_OFF.
  menu({MENU_ON_AP_ONLY, EVENT_NOP, MENU_OFF});
  EXPECT_EQ(wifman_ap_state(), AP_USER_ON);
  EXPECT_EQ(wifman_pending(), 1);
  wireless_menu_run();
  EXPECT_EQ(wifman_ap_state(), AP_USER_OFF);
}

TEST_F(MenuTest, FullRingKeepsItsEventsAndTheDaemonGoesOn) {
  // Each ring holds 48 events. The next post is refused with -1 and a log line, and the waiting
  // events are kept.
  for (int i = 0; i < 48; ++i) {
    ASSERT_EQ(wfr_wifman_sm_post_event(RECORDING), 0);
  }
  EXPECT_EQ(wfr_wifman_sm_post_event(MENU_ON_AP_ONLY), -1);
  EXPECT_TRUE(logged("pend_evt_tail != pend_evt_head"));
  EXPECT_EQ(wifman_pending(), 48);
  // From here on posts go to the deferred ring, which has the same capacity and the same answer
  // when full.
  set_suspend_state(SS_RESUMING);
  for (int i = 0; i < 48; ++i) {
    ASSERT_EQ(wfr_wifman_sm_post_event(RECORDING), 0);
  }
  EXPECT_EQ(wfr_wifman_sm_post_event(MENU_ON_AP_ONLY), -1);
  EXPECT_TRUE(logged("wfr_pend_evt_tail != wfr_pend_evt_head"));
  // Empties the run ring but leaves the deferred one alone, which makes room for all 48 events
  // released below.
  wireless_menu_run();
  EXPECT_EQ(wifman_pending(), 0);
  set_suspend_state(SS_RESUMED);
  wifman_release_deferred();
  EXPECT_EQ(wifman_pending(), 48);
  EXPECT_EQ(wifman_deferred(), 0);
}

TEST_F(MenuTest, IndicatorFollowsTheStatusWhileTheCameraStaysAwake) {
  // The indicator shows a mode only while this bit is set; once it is cleared at the end of the
  // test, the mode goes to 0.
  set_status(STS_RTOS_NO_DEEP_SLEEP);
  menu({MENU_ON_AP_ONLY});
  EXPECT_EQ(wifman_indicator(), 6);
  EXPECT_EQ(if_status(STS_INDICATOR_CHANGED), 1);
  // "LD" is the last message of a run, after the interface requests, hence back().
  EXPECT_EQ(Hex(sent().back().bytes), Hex(out(12, "LD", {6}, "/to_ath")));
  EXPECT_EQ(csiValue(CSI_PREVENT_RTOS_DEEP_SLEEP), Bytes{1});
  clearSent();
  menu({MENU_OFF});
  EXPECT_EQ(wifman_indicator(), 7);
  clearSent();
  clr_status(STS_RTOS_NO_DEEP_SLEEP);
  // The machines are already off; the event is there to make a run work out the indicator again
  // after the status change.
  menu({MENU_OFF});
  EXPECT_EQ(wifman_indicator(), 0);
  EXPECT_EQ(if_status(STS_INDICATOR_CHANGED), 0);
  EXPECT_EQ(Hex(sent().back().bytes), Hex(out(12, "LD", {0}, "/to_ath")));
}

TEST_F(MenuTest, IndicatorStyles) {
  struct Case {
    const char* name;
    // A bit number in the feature word, or -1 for none: the loop turns style n into 1u << n.
    int style;
    std::vector<int> bits;
    int mode;
  };
  const Case cases[] = {
      {"style 1, suspend requested", FEAT_LED_STYLE_1, {STS_SUSPEND_REQUESTED}, 6},
      {"style 1, pairing", FEAT_LED_STYLE_1, {STS_RC_PAIRING}, 5},
      {"style 1, no traffic seen", FEAT_LED_STYLE_1, {}, 6},
      {"style 1, RC in range", FEAT_LED_STYLE_1, {STS_RC_TRAFFIC, STS_RC_IN_RANGE}, 3},
      {"style 1, traffic only", FEAT_LED_STYLE_1, {STS_APP_TRAFFIC}, 4},
      {"style 2, app in focus", FEAT_LED_STYLE_2, {STS_APP_IN_FOCUS}, 3},
      {"style 2, idle", FEAT_LED_STYLE_2, {}, 4},
      {"no style, pairing", -1, {STS_APP_PAIRING}, 5},
      {"blue LED disabled", -1, {STS_BLUE_LED_DISABLED}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    feat = c.style >= 0 ? 1u << c.style : 0;
    set_status(STS_RTOS_NO_DEEP_SLEEP);
    for (int bit : c.bits) {
      set_status(bit);
    }
    // The event only serves to start a run, at whose end the indicator is worked out from the bits
    // set above.
    menu({RECORDING});
    EXPECT_EQ(wifman_indicator(), c.mode);
  }
}

TEST_F(MenuTest, SuspendKeepDecidesPerRadio) {
  set_status(STS_RC_PAIRED);
  menu({MENU_ON_SMART});
  EXPECT_EQ(wifman_ap_state(), AP_SMRT_ON);
  EXPECT_EQ(wifman_rc_state(), RC_USER_ON);
  EXPECT_EQ(wifman_bt_state(), BT_USER_ON);
  // With only the remote control marked to be kept, the same event switches the access point and
  // Bluetooth off and leaves the remote control on.
  set_status(STS_KEEP_RC);
  clearSent();
  menu({SR_SUSPEND_KEEP});
  EXPECT_EQ(wifman_ap_state(), AP_SMRT_OFF);
  EXPECT_EQ(wifman_rc_state(), RC_USER_ON);
  EXPECT_EQ(wifman_bt_state(), BT_USER_OFF);
  EXPECT_EQ(Hex(sent().at(0).bytes), Hex(wi(IFMODES_NC, IFMODES_OFF)));
}

TEST_F(MenuTest, RemoteControlTrend) {
  // Even times sample the message count, odd ones move the trend on.
  struct Step {
    uint32_t since;
    uint32_t msgs;
    int trend;
  };
  // The counter adds up. The 3 messages at time 0 give 1, and time 1 moves it to 2. No new message
  // by time 2 gives -1, and time 3 moves it to -2 although 5 messages arrive then. They count at
  // time 4, where the trend returns to 0; time 5 leaves it there, and the message at time 6 makes
  // it 1.
  const Step steps[] = {{0, 3, 1}, {1, 0, 2}, {2, 0, -1}, {3, 5, -2}, {4, 2, 0}, {5, 0, 0}, {6, 1, 1}};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.since);
    set_since_resume(s.since);
    traffic_counts().rc_msgs += s.msgs;
    EXPECT_EQ(update_rc_trend(), s.trend);
  }
}

}  // namespace

namespace {

TEST(MenuTables, EveryStateAndEventPairHasOneRow) {
  struct Table {
    const char* name;
    SmMachine& machine;
    // The no-operation state has the highest number of its machine, so it serves as the upper
    // limit for the state columns.
    uint32_t nopState;
    int rows;
  };
  // Rows of the tables once multi-event cells are spread.
  const Table tables[] = {{"AP", wifman_ap_machine(), AP_NOP, 90},
                          {"RC", wifman_rc_machine(), RC_NOP, 82},
                          {"BT", wifman_bt_machine(), BT_NOP, 76}};
  for (const Table& t : tables) {
    SCOPED_TRACE(t.name);
    int n = 0;
    // The table has no stored length; the SM_END_STATE row ends it.
    for (; t.machine.rows[n].state != SM_END_STATE; ++n) {
      const SmRow& r = t.machine.rows[n];
      EXPECT_LE(r.state, t.nopState) << n;
      EXPECT_LE(r.next, t.nopState) << n;
      EXPECT_LE(r.alternative, t.nopState) << n;
      EXPECT_LT(r.event, static_cast<uint32_t>(MENU_EVENT_COUNT)) << n;
      // The search returns the first match, so a second row for the same state and event gives a
      // smaller index than n.
      EXPECT_EQ(sm_find_row(t.machine.rows, r.state, r.event), n) << "duplicate of row " << n;
    }
    EXPECT_EQ(n, t.rows);
    EXPECT_EQ(t.machine.rows[n - 1].state, t.nopState);
  }
}

}  // namespace
