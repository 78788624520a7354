// wpa_supplicant answers: logging-only answers, scan results into the scan
// list with the scan's end, and the access point's signal report.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "athbFakes.h"
#include "netLists.h"
#include "provisionEvents.h"
#include "qvCryptoInternal.h"
#include "qvLog.h"
#include "wpaReplies.h"

namespace {

// Tab-separated scan results under a heading line. Of the seven lines after it five become
// entries; the one with an empty SSID and the one without tabs do not. The two names written as
// \x00 sequences are hidden networks.
const char* kResults =
    "bssid / frequency / signal level / flags / ssid\n"
    "00:11:22:33:44:01\t2412\t-40\t[WPA2-PSK-CCMP][ESS]\tHome\n"
    "00:11:22:33:44:02\t2437\t-60\t[ESS]\tCafe\n"
    "00:11:22:33:44:03\t2462\t-70\t[WEP][ESS]\tOld\n"
    "00:11:22:33:44:04\t2412\t-50\t[WPA2-PSK-CCMP][ESS]\t\\x00\\x00\\x00\n"
    "00:11:22:33:44:05\t2412\t-55\t[WPA-PSK-TKIP][ESS]\t\\x00\\x00\n"
    "00:11:22:33:44:06\t2412\t-55\t[ESS]\t\n"
    "garbage line\n";

class WpaReplyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rec = &ath_fake_lists();
    prov_state_reset();
    signal_reset();
    ap_signal_reset();
    g_scan_inprogress = 0;
    g_scan_requested = 0;
    g_sta_mode = STA_MODE_OFF;
    g_net_chosen = 0;
    // Bit 25 turns on the simulated entries, which would upset the counts in the other tests.
    g_debug_level &= ~(1u << 25);
  }
  AthRecord* rec = nullptr;
};

TEST_F(WpaReplyTest, EncryptionKindFromFlags) {
  // PSK gives 1, while WEP and EAP both give 17. With none of them in the flags the kind is 0, and
  // WPS alone does not change that.
  struct Case {
    const char* flags;
    uint8_t kind;
  } cases[] = {{"[WPA2-PSK-CCMP][ESS]", 1}, {"[WPA-PSK-TKIP][WPS][ESS]", 1}, {"[ESS]", 0}, {"[WPS][ESS]", 0},
               {"[WEP][ESS]", 17},          {"[WPA2-EAP-CCMP][ESS]", 17}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    EXPECT_EQ(scan_result_kind(c.flags), c.kind);
  }
}

// With no scan in progress and the station off, even a full result text is ignored.
TEST_F(WpaReplyTest, ResultsWithoutAScanChangeNothing) {
  wpa_reply_handle(kResults);
  EXPECT_EQ(scan_list_count(), 0);
  wpa_reply_handle("OK\n");
  wpa_reply_handle("OK");
  wpa_reply_handle("FAIL\n");
  EXPECT_TRUE(rec->calls.empty());
}

TEST_F(WpaReplyTest, RequestedScanFillsTheListsAndNotifies) {
  g_scan_inprogress = 1;
  g_scan_requested = 1;
  prov_state().requested_scan_id = 3;
  wpa_reply_handle(kResults);
  std::vector<std::string> ssids;
  for (NetEntry* e = scan_list_next(nullptr); e != nullptr; e = scan_list_next(e)) {
    ssids.push_back(e->ssid);
  }
  // Hidden networks get a running number, not one taken from their length: three zero bytes become
  // number 0 and two become number 1.
  EXPECT_EQ(ssids, (std::vector<std::string>{"Home", "Cafe", "Old", "<NULL SSID> 0", "<NULL SSID> 1"}));
  EXPECT_EQ(scan_list_next(nullptr)->enc, 1);
  EXPECT_EQ(show_list_count(), 3);  // hidden networks are not shown
  EXPECT_EQ(prov_state().current_scan_id, 3);
  EXPECT_EQ(g_scan_requested, 0);
  EXPECT_EQ(g_scan_inprogress, 0);
  ASSERT_EQ(rec->sent.size(), 1u);
  EXPECT_EQ(cmd_of(rec->sent[0]), "NS");
  EXPECT_EQ(rec->calls, (std::vector<std::string>{"search_and_connect_sta_mode"}));
  // The next scan without "Cafe" drops it; no notification is owed now.
  g_scan_inprogress = 1;
  wpa_reply_handle(
      "bssid / frequency / signal level / flags / ssid\n00:11:22:33:44:01\t2412\t-40\t[ESS]\tHome\n");
  // Only "Home" is in the new results, so the other four entries go, the hidden ones included. The
  // first scan cleared g_scan_requested, which is why the number of sent messages stays at 1.
  EXPECT_EQ(scan_list_count(), 1);
  EXPECT_EQ(rec->sent.size(), 1u);
}

TEST_F(WpaReplyTest, SimulationAddsTestEntriesUpToTheListLimit) {
  // The connecting state lets results in although no scan is marked as in progress.
  g_sta_mode = STA_MODE_CONNECTING;
  g_debug_level |= 1u << 25;
  wpa_reply_handle("bssid / frequency / signal level / flags / ssid\n");
  g_debug_level &= ~(1u << 25);
  // The text holds a heading and no network, so all 50 entries are simulated ones.
  EXPECT_EQ(scan_list_count(), 50);
  EXPECT_STREQ(scan_list_next(nullptr)->ssid, "TEST000");
  EXPECT_EQ(scan_list_next(scan_list_next(nullptr))->enc, 1);
}

TEST_F(WpaReplyTest, LongLinesAreCut) {
  g_sta_mode = STA_MODE_CONNECTING;
  // 300 characters go in and 32 come out, the longest SSID that 802.11 allows.
  std::string text =
      "bssid / frequency / signal level / flags / ssid\n00:11:22:33:44:01\t2412\t-40\t[ESS]\t" +
      std::string(300, 'S') + "\n";
  wpa_reply_handle(text.c_str());
  ASSERT_EQ(scan_list_count(), 1);
  EXPECT_EQ(std::string(scan_list_next(nullptr)->ssid).size(), 32u);
}

TEST_F(WpaReplyTest, OneAnswerIsReadFromItsConnection) {
  int sv[2];
  // A datagram pair keeps message boundaries, so one write on sv[1] is one answer on sv[0].
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM, 0, sv), 0);
  athWpaCtrl conn = {sv[0], {}, {}};
  g_sta_mode = STA_MODE_CONNECTING;
  const char* text =
      "bssid / frequency / signal level / flags / ssid\n00:11:22:33:44:01\t2412\t-40\t[ESS]\tHome\n";
  ASSERT_GT(write(sv[1], text, std::strlen(text)), 0);
  EXPECT_EQ(qv_wpa_ctrl_get_cmd_reply(&conn), 0);
  EXPECT_EQ(scan_list_count(), 1);
  // A receive that fails returns its error.
  close(sv[1]);
  close(sv[0]);
  // The descriptor held in conn is closed by now, so the receive itself fails.
  EXPECT_LT(qv_wpa_ctrl_get_cmd_reply(&conn), 0);
}

TEST_F(WpaReplyTest, ApSignalReportsOnlyChangedLevels) {
  g_ap_up = 1;
  g_resume_ticks = 3;
  rec->apRssi = 40;
  report_ap_signal();
  EXPECT_TRUE(rec->ci.empty());  // still within the first four ticks
  g_resume_ticks = 4;
  // The average covers four samples that start at 0, so a steady 40 gives 40 / 4 = 10 on the first
  // tick and 40 from the fourth on. The last two ticks repeat level 4 and send nothing. That the
  // levels begin at 1 also shows that the call at three ticks stored no sample.
  for (int i = 0; i < 6; ++i) {
    report_ap_signal();
  }
  // Averages 10, 20, 30, 40, 40, 40: the level climbs one step a tick.
  std::vector<int> levels;
  for (const CiReport& c : rec->ci) {
    EXPECT_EQ(c.key, 53);
    levels.push_back(c.value.at(0));
  }
  EXPECT_EQ(levels, (std::vector<int>{1, 2, 3, 4}));
  size_t before = rec->ci.size();
  report_ap_signal();
  EXPECT_EQ(rec->ci.size(), before);
  g_ap_up = 0;
  rec->apRssi = 0;
  // The signal has changed from 40 to 0, but with the access point down a change is not reported.
  report_ap_signal();
  EXPECT_EQ(rec->ci.size(), before);
}

}  // namespace
