// The loop's own work: the command line, the debug link's commands, the
// station monitor's lines and the tick duties.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "athIo.h"
#include "athLoop.h"
#include "athState.h"
#include "athTestIo.h"
#include "qvLog.h"

using athtest::captured;

namespace {

class AthLoop : public ::testing::Test {
 protected:
  void SetUp() override {
    ath_state_reset();
    athtest::captureIo();
    saved_ = g_debug_level;
    g_debug_level = 0x285420;
  }
  void TearDown() override {
    athtest::restoreIo();
    g_debug_level = saved_;
  }
  // The arguments are taken by value because argv needs writable strings that live through the
  // call. The program name goes in first, as inserting it later could move the strings and leave
  // the pointers dangling. The closing null isn't counted in argc.
  int parse(std::vector<std::string> args, int* nodaemon) {
    std::vector<char*> argv;
    args.insert(args.begin(), "qvAth");
    for (std::string& a : args) {
      argv.push_back(&a[0]);
    }
    argv.push_back(nullptr);
    testing::internal::CaptureStdout();
    int rc = ath_parse_options(static_cast<int>(args.size()), argv.data(), nodaemon);
    out_ = testing::internal::GetCapturedStdout();
    return rc;
  }
  std::string itron(const char* text) {
    testing::internal::CaptureStdout();
    handle_itron_text(text);
    return testing::internal::GetCapturedStdout();
  }
  uint32_t saved_ = 0;
  // What the last parse() printed; the next call overwrites it.
  std::string out_;
};

}  // namespace

TEST_F(AthLoop, CommandLineSetsTheDebugWord) {
  struct Case {
    std::vector<std::string> args;
    int rc;
    uint32_t set;
    uint32_t clear;
  };
  // The masks name only the bits a case cares about. With the start value 0x285020, "-s -o" has to
  // switch off 0x280000, which lies inside 0x1fe0000, and switch on 0x10000. An unknown option
  // such as "-q" ends like "-h", with the usage text and 1.
  const Case cases[] = {
      {{"-z"}, 0, 0x1fe0000, 0x10000 | 0x400 | 0x100},
      {{"-s", "-o"}, 0, 0x10000, 0x1fe0000},
      {{"--wpa", "-t"}, 0, 0x20000 | 0x40000, 0},
      {{"-h"}, 1, 0, 0},
      {{"--help"}, 1, 0, 0},
      {{"-q"}, 1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    // Set again for each case, so bits switched by one don't carry into the next.
    g_debug_level = 0x285020;
    int nodaemon = 0;
    EXPECT_EQ(parse(c.args, &nodaemon), c.rc);
    EXPECT_EQ(g_debug_level & c.set, c.set);
    EXPECT_EQ(g_debug_level & c.clear, 0u);
    if (c.rc == 1) {
      // rfind with position 0 matches only at the start, so nothing may be printed ahead of the
      // usage text.
      EXPECT_EQ(out_.rfind("Usage qvAth [OPTION]\n\nOptional Debug flags:\n  -a, --atheros", 0), 0u) << out_;
      EXPECT_NE(out_.find("  -r, --noreset            No recovery driver reset\n\n  -h, --help"),
                std::string::npos);
    }
  }
  int nodaemon = 0;
  EXPECT_EQ(parse({"-n", "-r"}, &nodaemon), 0);
  EXPECT_EQ(nodaemon, 1);
  EXPECT_EQ(g_noreset, 1);
}

TEST_F(AthLoop, DebugLinkCommands) {
  // All of 0x1fe0000 is on at first. "debug-off" leaves just 0x280000 of it and doesn't touch
  // 0x10000 or 0x20, which gives 0x290020.
  g_debug_level = 0x1fe0020 | 0x10000;
  EXPECT_EQ(itron("debug-off"), "");
  EXPECT_EQ(g_debug_level, 0x280020u | 0x10000u);
  itron("debug-anything");
  EXPECT_EQ(g_debug_level & 0x170000u, 0x170000u);
  EXPECT_EQ(itron("ping"), "\nPong");
  EXPECT_EQ(itron("hello"), "handle_itron_msg(): unknown message from itron ->hello<-\n");

  // Before the radio is up an access point start is kept for later.
  EXPECT_EQ(itron("ap3"), "AP test 3");
  EXPECT_STREQ(g_pending_ap_ssid, "Tarn-Test2");
  EXPECT_STREQ(g_pending_ap_pass, "marshfen4");
  // Wiped so that the next check sees the name written by "ap4" and not the one left by "ap3".
  std::memset(g_pending_ap_ssid, 0, sizeof g_pending_ap_ssid);
  EXPECT_EQ(itron("ap4"), "AP test 4");
  EXPECT_STREQ(g_pending_ap_ssid, "Tarn-Test2");
  EXPECT_STREQ(g_pending_ap_pass, "marshfen4");

  EXPECT_EQ(itron("result"), "Getting Scan Result");
  ASSERT_EQ(captured().wpa.size(), 1u);
  EXPECT_EQ(captured().wpa[0].text, "SCAN_RESULTS");
  // The command goes out with its terminating zero: 12 characters and one more byte.
  EXPECT_EQ(captured().wpa[0].len, 13u);
}

TEST_F(AthLoop, MonitorLines) {
  // An SSID has at most 32 bytes, so a longer one must be cut to fit g_sta_cur_ssid.
  std::string forty(40, 'n');
  qv_wpa_event_text(
      ("<3>Trying to associate with 00:11:22:33:44:55 (SSID='" + forty + "' freq=2412 MHz)").c_str());
  EXPECT_EQ(std::string(g_sta_cur_ssid), std::string(32, 'n'));
  qv_wpa_event_text("<3>Trying to associate with 00:11:22:33:44:55 (SSID='' freq=2412 MHz)");
  EXPECT_STREQ(g_sta_cur_ssid, "");
  // An empty quoted name clears the stored SSID, but a line with no SSID part must leave it alone.
  // The marker text tells the two apart.
  std::strcpy(g_sta_cur_ssid, "kept");
  qv_wpa_event_text("<3>Trying to associate with 00:11:22:33:44:55");
  qv_wpa_event_text("Trying to associate with 'x'");  // no priority prefix: ignored
  EXPECT_STREQ(g_sta_cur_ssid, "kept");

  qv_wpa_event_text("<3>CTRL-EVENT-SCAN-RESULTS ");
  EXPECT_TRUE(captured().wpa.empty());
  // Results are fetched only while a scan of our own is marked as running; the same event before
  // this sent nothing.
  g_scan_inprogress = 1;
  qv_wpa_event_text("<3>CTRL-EVENT-SCAN-RESULTS ");
  ASSERT_EQ(captured().wpa.size(), 1u);
  EXPECT_EQ(captured().wpa[0].len, 13u);

  g_sta_mode = STA_MODE_CONNECTING;
  qv_wpa_event_text("<3>CTRL-EVENT-ASSOC-REJECT bssid=00:11:22:33:44:55");
  EXPECT_EQ(g_sta_mode, STA_MODE_CONNECTING);
  // A rejection alone doesn't end the attempt. With g_sta_mode_rc at 1 the same event moves the
  // station from connecting to disconnecting.
  g_sta_mode_rc = 1;
  qv_wpa_event_text("<3>CTRL-EVENT-ASSOC-REJECT bssid=00:11:22:33:44:55");
  EXPECT_EQ(g_sta_mode, STA_MODE_DISCONNECTING);
}

TEST_F(AthLoop, RadioStartIsFirstTriedOnTheSeventhTick) {
  // The same counters are passed to every call, since the delay builds up across ticks: six calls
  // run no command, and the seventh starts by unloading the driver.
  AthTicks ticks = {0, 0, 0};
  for (int tick = 1; tick <= 6; ++tick) {
    ath_tick_duties(&ticks);
  }
  EXPECT_TRUE(captured().runs.empty());
  ath_tick_duties(&ticks);
  ASSERT_FALSE(captured().runs.empty());
  EXPECT_EQ(captured().runs[0], "rmmod wlan");
  EXPECT_EQ(g_resume_ticks, 7);
}
