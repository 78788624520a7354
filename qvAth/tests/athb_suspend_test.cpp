// "WS": the station machine is told who asked, the chip is armed to wake on
// wireless, and the answer goes out at once, after the set-up, or not
// before a pending reset.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "athEvents.h"
#include "athState.h"
#include "athSuspend.h"
#include "athTestIo.h"
#include "qvTlv.h"
#include "staMachine.h"

namespace {

using athtest::Bytes;

// Calls the handler directly and looks at the captured commands and messages. The return value
// says nothing about the answer: ATsetWS gives -1 in each case here, whether or not one went out,
// so answers() counts the replies themselves.
class SuspendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ath_state_reset();
    sta_sm_reset();
    athtest::captureIo();
    athtest::captured().clear();
  }
  void TearDown() override { athtest::restoreIo(); }
  int ws(uint8_t by) {
    Bytes arg = {by};
    Bytes m = athtest::command("WS", &arg);
    m.resize(QVMSG_MAX, 0);
    // The buffer was padded to QVMSG_MAX to leave room behind the message. Adding what
    // sntlv_remove returns keeps len in step once the end marker is gone.
    int len = sntlv_msg_len(m.data(), QVMSG_MAX) + sntlv_remove(m.data(), QVMSG_MAX, TLV_EE);
    return ATsetWS(m.data(), len, QVMSG_MAX, 0);
  }
  bool ran(const std::string& part) {
    const auto& runs = athtest::captured().runs;
    return std::any_of(runs.begin(), runs.end(),
                       [&](const std::string& r) { return r.find(part) != std::string::npos; });
  }
  // The answers sent: each a "WS" reply in category 13 with TLV_RSPARG {0}.
  int answers() {
    int n = 0;
    for (const Bytes& m : athtest::captured().sent) {
      if (athtest::command(m) == "WS") {
        EXPECT_EQ(athtest::category(m), 13);
        EXPECT_EQ(athtest::elem(m, TLV_RSPARG), (Bytes{0}));
        ++n;
      }
    }
    return n;
  }
};

TEST_F(SuspendTest, WithoutTheWirelessPartTheAnswerGoesAtOnce) {
  g_wireless_ready = 0;
  EXPECT_EQ(ws(1), -1);
  EXPECT_EQ(answers(), 1);
  EXPECT_EQ(sta_sm_pending(), 0);
  EXPECT_EQ(g_suspended, 1);
}

TEST_F(SuspendTest, RemoteAskedOnTheQca9377WithTheAccessPointOff) {
  g_wireless_ready = 1;
  g_wifi_hw = WIFI_HW_QCA9377;
  g_drv_loaded = 1;
  g_ap_up = 0;
  g_sta_mode = STA_MODE_CONNECTED;
  // Starts at 9, and the mode at STA_MODE_CONNECTED, so that both changes show: the request sets
  // the ticks to 0 and takes the mode back to STA_MODE_CONNECTING.
  g_resume_ticks = 9;
  EXPECT_EQ(ws(1), -1);
  EXPECT_EQ(sta_sm_pending(), 1);
  EXPECT_EQ(g_sta_mode, STA_MODE_CONNECTING);
  EXPECT_EQ(g_resume_ticks, 0);
  EXPECT_TRUE(ran("iw wlan0 wowlan enable any"));
  EXPECT_TRUE(ran("iwpriv wlan0 wowlAddPtrn " + std::string(WOWL_PATTERN_STA)));
  // With g_ap_up at 0 no command may name the access point's interface.
  EXPECT_FALSE(ran("ap0"));
  EXPECT_EQ(answers(), 1);
}

TEST_F(SuspendTest, AccessPointAndAr6134Patterns) {
  g_wireless_ready = 1;
  g_wifi_hw = WIFI_HW_QCA9377;
  g_drv_loaded = 1;
  g_ap_up = 1;
  EXPECT_EQ(ws(0), -1);
  EXPECT_TRUE(ran("iwpriv ap0 wowlAddPtrn " + std::string(WOWL_PATTERN_AP)));
  EXPECT_TRUE(ran("iw ap0 wowlan enable magic-packet"));
  // The second request starts with an empty record, so the single answer counted at the end is its
  // own.
  athtest::captured().clear();
  g_wifi_hw = WIFI_HW_AR6134;
  EXPECT_EQ(ws(0), -1);
  EXPECT_EQ(athtest::captured().runs.front(), "iw ap0 wowlan enable disconnect");
  EXPECT_TRUE(ran("iw wlan0 wowlan enable disconnect"));
  EXPECT_EQ(answers(), 1);
}

TEST_F(SuspendTest, PendingResetOrMissingDriverKeepsTheAnswer) {
  g_wireless_ready = 1;
  g_wifi_hw = WIFI_HW_QCA9377;
  g_drv_loaded = 1;
  g_rr_pending = 1;
  EXPECT_EQ(ws(0), -1);
  EXPECT_EQ(answers(), 0);
  // While a reset is pending the wake set-up is held back too, not just the answer.
  EXPECT_TRUE(athtest::captured().runs.empty());
  send_ws_ack();  // what the reset does at its end
  EXPECT_EQ(answers(), 1);
  athtest::captured().clear();
  g_rr_pending = 0;
  // A missing driver withholds the answer even when no reset is pending.
  g_drv_loaded = 0;
  EXPECT_EQ(ws(0), -1);
  EXPECT_EQ(answers(), 0);
}

}  // namespace
