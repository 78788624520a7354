// The access point, station, driver-event, resume and driver-load flows
// inside the sandbox, with its stand-ins for the driver: "wlan0" exists and
// the AR6134 debugfs tree lies under /sys/kernel/debug/ieee80211/phy0. The
// programs the daemon runs, its wpa_supplicant commands and its messages are
// caught; the files it writes are written.
#include <gtest/gtest.h>
#include <linux/nl80211.h>
#include <netlink/msg.h>
#include <netlink/netlink.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "athAp.h"
#include "athDriver.h"
#include "athDrvEvents.h"
#include "athDrvLoad.h"
#include "athEvents.h"
#include "athIo.h"
#include "athNeeds.h"
#include "athShellOps.h"
#include "athSta.h"
#include "athState.h"
#include "athTestIo.h"
#include "athWpaCtrl.h"
#include "netLists.h"
#include "nl80211Event.h"
#include "qvTlv.h"
#include "qvtest/sandbox.h"

using athtest::Bytes;
using athtest::captured;
using athtest::elem;
using qvtest::Text;

namespace {

// The trailing slash lets the cases append a bare file name, as in kAth6kl + "zelko_channel".
const std::string kAth6kl = "/sys/kernel/debug/ieee80211/phy0/ath6kl/";

// Reads the whole file through its stream buffer. A file that cannot be opened gives an empty
// string, so a missing file and an empty one look the same to the caller.
std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Replaces the file's content. The stream is a temporary, destroyed at the end of the statement,
// so the text is written out and the file closed before the code under test reads it.
void writeFile(const std::string& path, const std::string& text) {
  std::ofstream(path) << text;
}

// Matches the whole recorded line, spaces included. An EXPECT_FALSE(ran(...)) therefore means
// something only while its text is spelled exactly as the daemon runs the command.
bool ran(const std::string& line) {
  const auto& runs = captured().runs;
  return std::find(runs.begin(), runs.end(), line) != runs.end();
}

// Counts over the messages recorded since the last captured().clear(), so a case clears first when
// it wants the messages of one step alone.
int countSent(const std::string& code) {
  int n = 0;
  for (const Bytes& m : captured().sent) {
    n += athtest::command(m) == code ? 1 : 0;
  }
  return n;
}

// Gives each case reset daemon state, caught programs, supplicant commands and messages, and
// driver files with known content. The cases then call the daemon's functions directly and compare
// the globals, the records and the files. Files other than the two written in SetUp may keep what
// an earlier case left in them.
class AthFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    ath_state_reset();
    athtest::captureIo(true);
    // A descriptor already held is kept. The scan schedule is checked by reading this timer back,
    // so it has to be a real one.
    if (g_scantimer_fd < 0) {
      g_scantimer_fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK);
    }
    // The starting point is an idle station, and a station table of one header line, which counts
    // as no phones. Cases overwrite these files to change what the driver seems to report.
    writeFile(kAth6kl + "zelko_channel", "STA IDLE 0\nAP UP 2437\n");
    writeFile(kAth6kl + "tgt_ap_stats", "stations\n");
  }
  void TearDown() override { athtest::restoreIo(); }
  // The radio side up with the access point running on the QCA9377.
  void apRunning(const char* ssid = "Cam", const char* pass = "secret12") {
    // Has to be set before the start: until the radio is ready, start_ap_mode just keeps the
    // request as pending.
    g_wireless_ready = 1;
    // Channel 6 is 2407 + 5 * 6 = 2437 MHz, so the frequency already agrees with the start below.
    g_ap_freq = 2437;
    start_ap_mode(ssid, pass, 6);
    // Drops the records of the start itself, so that a case sees just what its own steps cause.
    captured().clear();
  }
  // Reads the period back from the kernel in whole seconds. A disarmed timer whose interval was
  // cleared reads 0, which is how the end of pairing is checked.
  int scanInterval() {
    struct itimerspec t;
    timerfd_gettime(g_scantimer_fd, &t);
    return static_cast<int>(t.it_interval.tv_sec);
  }
  // Builds a driver event and hands it straight to the handler, with no netlink socket between.
  // With a null mac the event carries no address. The message belongs to this helper and is freed
  // after the handler returns. A failed ASSERT here leaves the helper but not the calling case.
  void event(int cmd, const uint8_t* mac = nullptr) {
    struct nl_msg* msg = wifi_nl80211_event(cmd, mac);
    ASSERT_NE(msg, nullptr);
    process_drv_event(msg, nullptr);
    nlmsg_free(msg);
  }
};

// The 0x02 in the first byte marks a locally administered unicast address, one that no maker
// assigns.
const uint8_t kPhone[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};

}  // namespace

// The pending request is a single slot, not a queue: the second start overwrites name, passphrase
// and channel together, and neither start reaches the supplicant or runs a program.
TEST_F(AthFlow, EarlyStartsAreKeptAndTheLastWins) {
  start_ap_mode("One", "pass1111", 1);
  start_ap_mode("Two", "pass2222", 11);
  EXPECT_EQ(g_ap_start_pending, 1);
  EXPECT_STREQ(g_pending_ap_ssid, "Two");
  EXPECT_STREQ(g_pending_ap_pass, "pass2222");
  EXPECT_EQ(g_pending_ap_channel, 11u);
  EXPECT_EQ(g_ap_up, 0);
  EXPECT_TRUE(captured().runs.empty());
  EXPECT_TRUE(captured().wpa.empty());
}

TEST_F(AthFlow, AccessPointStartsThenOnlyWhatChangedIsRedone) {
  g_wireless_ready = 1;
  // Channel 1's frequency, so that the start on channel 6 below has to move it to 2437.
  g_ap_freq = 2412;
  // First start: stored credentials empty, so no driver reload.
  ASSERT_EQ(start_ap_mode("Cam", "secret12", 6), 0);
  EXPECT_FALSE(ran("rmmod wlan"));
  EXPECT_EQ(captured().wpaOn(WPA_AP_CTRL), std::vector<std::string>{"RECONFIGURE"});
  EXPECT_TRUE(ran("ifconfig ap0 up"));
  // The expected text comes from the daemon's own generator, so the next check pins the frequency
  // line to a literal as well.
  EXPECT_EQ(readFile(WPA_AP_CONF), wpa_ap_conf_text("Cam", 1));
  EXPECT_NE(readFile(WPA_AP_CONF).find("frequency=2437\n"), std::string::npos);
  EXPECT_EQ(g_ap_up, 1);

  // A start with the same name, passphrase and channel has to be a no-op: no command, no program
  // and no file written, so connected phones are not disturbed.
  captured().clear();
  start_ap_mode("Cam", "secret12", 6);
  EXPECT_TRUE(captured().wpa.empty());
  EXPECT_TRUE(captured().runs.empty());
  EXPECT_TRUE(captured().files.empty());

  // A new channel, same credentials: reconfigure only.
  start_ap_mode("Cam", "secret12", 1);
  EXPECT_EQ(g_ap_freq, 2412);
  EXPECT_EQ(captured().wpaOn(WPA_AP_CTRL), std::vector<std::string>{"RECONFIGURE"});
  EXPECT_FALSE(ran("rmmod wlan"));

  // Stopped, then started with the same credentials: back without a reload.
  stop_ap_mode();
  EXPECT_TRUE(ran("ifconfig ap0 down"));
  EXPECT_FALSE(ran("iw ap0 set power_save off"));
  EXPECT_EQ(g_ap_up, 0);
  // Clears the records of the stop, so the check for "rmmod wlan" covers the restart alone.
  captured().clear();
  start_ap_mode("Cam", "secret12", 0);
  EXPECT_EQ(g_ap_up, 1);
  EXPECT_FALSE(ran("rmmod wlan"));
}

TEST_F(AthFlow, NewPassphraseOnTheQca9377ReloadsTheDriverAndRestartsTheStation) {
  // The key's line has lines on both sides, a blank one among them: the rewrite must change the
  // value and leave everything else byte for byte.
  writeFile(QCA_INI, "gEnableWow=3\ngSAPAuthOffloadKey=secret12\n\nEND\n");
  apRunning();
  // The station has to be in use before the reload, or there would be no mode to find restored
  // afterwards.
  g_sta_mode = STA_MODE_CONNECTING;
  ASSERT_EQ(start_ap_mode("Cam", "another1", 0), 0);
  EXPECT_EQ(readFile(QCA_INI), "gEnableWow=3\ngSAPAuthOffloadKey=another1\n\nEND\n");
  EXPECT_TRUE(ran("rmmod wlan"));
  EXPECT_TRUE(ran("insmod /lib/modules/wlan.ko"));
  EXPECT_EQ(g_drv_loaded, 1);
  EXPECT_EQ(countSent("HW"), 1);
  std::vector<std::string> ap = captured().wpaOn(WPA_AP_CTRL);
  // One command takes the network down and at least one more follows it. The size is asserted
  // first because front() on an empty vector is undefined.
  ASSERT_GE(ap.size(), 2u);
  EXPECT_EQ(ap.front(), "DISABLE_NETWORK all");
  std::vector<std::string> sta = captured().wpaOn(WPA_STA_CTRL);
  EXPECT_EQ(sta.front(), "DISABLE_NETWORK all");
  // The reload takes the station's network down too, yet the mode must come back as it was so that
  // the search for a network goes on.
  EXPECT_EQ(g_sta_mode, STA_MODE_CONNECTING);
  EXPECT_EQ(g_ap_up, 1);
  EXPECT_STREQ(g_ap_pass, "another1");
  // The passphrase is never shown in the log of commands.
  for (const std::string& r : captured().runs) {
    EXPECT_EQ(r.find("another1"), std::string::npos) << r;
  }
}

TEST_F(AthFlow, NewPassphraseOnTheAr6134GoesToTheDriverFile) {
  // Set before apRunning, since the kind of chip decides where start_ap_mode puts the passphrase:
  // into this driver file, or into the ini file followed by a reload.
  g_wifi_hw = WIFI_HW_AR6134;
  apRunning("Cam", "secret12");
  EXPECT_EQ(readFile(kAth6kl + "offload_passphrase"), "secret12\n");
  start_ap_mode("Cam", "another1", 0);
  EXPECT_EQ(readFile(kAth6kl + "offload_passphrase"), "another1\n");
  EXPECT_FALSE(ran("rmmod wlan"));
  start_ap_mode("Cam", "", 0);  // an empty passphrase leaves the chip's as it was
  EXPECT_EQ(readFile(kAth6kl + "offload_passphrase"), "another1\n");
  stop_ap_mode();
  // Both lines come from the steps after apRunning, which cleared the records. On the QCA9377 the
  // stop runs no "power_save off", as the start and stop case checks.
  EXPECT_TRUE(ran("iw ap0 set power_save off"));
  EXPECT_TRUE(ran("iw ap0 set power_save on"));
}

TEST_F(AthFlow, DriverLoadFirstReloadAndMissingInterface) {
  // The athdiag register write depends on the platform: 19 gets it, while 12, used for the reload
  // below, must not.
  g_platform_id = 19;
  // Argument 0 is a first load, with no supplicant commands beforehand. Argument 1 is a reload,
  // which first disables the networks of both interfaces.
  ASSERT_EQ(load_drv_qca9377(0), 1);
  EXPECT_TRUE(captured().wpa.empty());
  EXPECT_TRUE(ran("athdiag --set --address=0xd580 --value=0x5c57bc13"));
  EXPECT_TRUE(ran("iw dev wlan0 interface add ap0 type __ap"));
  EXPECT_EQ(countSent("CI"), 2);
  EXPECT_EQ(countSent("HW"), 1);

  captured().clear();
  g_platform_id = 12;
  load_drv_qca9377(1);  // access point down, station off
  EXPECT_EQ(captured().wpaOn(WPA_AP_CTRL), std::vector<std::string>{"DISABLE_NETWORK all"});
  EXPECT_EQ(captured().wpaOn(WPA_STA_CTRL), std::vector<std::string>{"DISABLE_NETWORK all"});
  EXPECT_FALSE(ran("athdiag --set --address=0xd580 --value=0x5c57bc13"));

  // Renaming the interface makes the load end without a "wlan0", which is how a failed load shows
  // itself. The commands themselves still succeed, since they are just recorded.
  ASSERT_EQ(std::system("ip link set wlan0 name wlan9"), 0);
  captured().clear();
  // Back to not loaded, so that the check after the call shows the failed load did not set it.
  g_drv_loaded = 0;
  EXPECT_EQ(load_drv_qca9377(0), 0);
  EXPECT_EQ(g_drv_loaded, 0);
  EXPECT_EQ(countSent("HW"), 0);
  EXPECT_EQ(countSent("RR"), 1);
  ASSERT_EQ(countSent("CI"), 1);
  // The argument is the byte 88, a length of four bytes with the lowest first, then the text. The
  // text has 31 characters and its closing zero is counted, which gives 32, 0, 0, 0.
  EXPECT_EQ(elem(captured().sent[0], TLV_CMDARG),
            qvtest::Concat({Bytes{88, 32, 0, 0, 0}, Text("WIFIDRV: Failed to load driver!"), Bytes{0}}));
  // The sandbox's interface outlives the case, so the name is put back for whatever runs after it.
  ASSERT_EQ(std::system("ip link set wlan9 name wlan0"), 0);
}

TEST_F(AthFlow, AccessPointFollowsTheStationChannel) {
  g_wifi_hw = WIFI_HW_AR6134;
  g_ap_up = 1;
  g_ap_freq = 2437;
  // The file still holds SetUp's "STA IDLE 0": without a connection there is no channel to follow.
  change_ap_freq();  // station idle
  writeFile(kAth6kl + "zelko_channel", "STA CONN 2437\nAP UP 2437\n");
  change_ap_freq();  // same channel
  EXPECT_TRUE(captured().wpa.empty());
  writeFile(kAth6kl + "zelko_channel", "STA CONN 2462\nAP UP 2437\n");
  change_ap_freq();
  // The order matters: the network is disabled, given the new frequency, then enabled. The station
  // sits on 2462 and the access point on 2437, so the access point is the one that moves.
  ASSERT_EQ(captured().wpa.size(), 3u);
  EXPECT_EQ(captured().wpa[0].text, "DISABLE_NETWORK all");
  EXPECT_EQ(captured().wpa[1].text, "SET_NETWORK 0 frequency 2462");
  // The length is that of the text without its closing zero.
  EXPECT_EQ(captured().wpa[1].len, std::strlen("SET_NETWORK 0 frequency 2462"));
  EXPECT_EQ(captured().wpa[2].text, "ENABLE_NETWORK all");
  EXPECT_EQ(g_ap_freq, 2462);
  EXPECT_EQ(g_sta_net.freq, 2462);
}

TEST_F(AthFlow, Ar6134StationTableAndSignalFile) {
  g_wifi_hw = WIFI_HW_AR6134;
  // The first line is a heading and does not count: four lines make three stations.
  writeFile(kAth6kl + "tgt_ap_stats", "header\na\nb\nc\n");
  EXPECT_EQ(get_current_ap_count(), 3);
  writeFile(kAth6kl + "zelko_ap_rssi", "rssi = -52\n");
  EXPECT_EQ(read_ap_rssi(), -52);
  // Text that is no reading gives 0 and also sends one "RR"; the good reading before it sent none.
  writeFile(kAth6kl + "zelko_ap_rssi", "READ FAILED\n");
  EXPECT_EQ(read_ap_rssi(), 0);
  EXPECT_EQ(countSent("RR"), 1);
  std::remove((kAth6kl + "zelko_ap_rssi").c_str());
  EXPECT_EQ(read_ap_rssi(), 0);
}

TEST_F(AthFlow, PhonesArriveAndLeaveOnTheQca9377) {
  // The name goes out with each "WA" message, in TLV_RCSSID.
  std::strcpy(g_ap_ssid, "Cam");
  event(NL80211_CMD_NEW_STATION, kPhone);
  // The same address a second time still raises the count: on this chip the events are counted,
  // not the addresses.
  event(NL80211_CMD_NEW_STATION, kPhone);
  EXPECT_EQ(g_ap_sta_count, 2);
  EXPECT_EQ(elem(captured().sent.back(), TLV_CMDARG), (Bytes{WA_APP_ASSOC, 2}));
  EXPECT_EQ(elem(captured().sent.back(), TLV_RCSSID), Text("Cam"));
  event(NL80211_CMD_DEL_STATION, kPhone);
  event(NL80211_CMD_DEL_STATION, kPhone);
  // One leave more than there were arrivals. The count stops at 0 instead of wrapping, and the
  // message is sent all the same: two arrivals and three leaves make the five "WA" below.
  event(NL80211_CMD_DEL_STATION, kPhone);
  EXPECT_EQ(g_ap_sta_count, 0);
  EXPECT_EQ(elem(captured().sent.back(), TLV_CMDARG), (Bytes{WA_APP_DISASSOC, 0}));
  EXPECT_EQ(countSent("WA"), 5);

  captured().clear();
  // While suspended an arrival is neither counted nor reported; the resume takes the count afresh.
  g_suspended = 1;
  event(NL80211_CMD_NEW_STATION, kPhone);
  EXPECT_EQ(g_ap_sta_count, 0);
  EXPECT_TRUE(captured().sent.empty());
  // An event without an address, and one of no interest, change nothing.
  event(NL80211_CMD_TRIGGER_SCAN);
  event(200);
  EXPECT_TRUE(captured().sent.empty());
}

TEST_F(AthFlow, StationConnectDisconnectAndScanAbort) {
  g_sta_mode = STA_MODE_CONNECTING;
  event(NL80211_CMD_CONNECT);
  EXPECT_EQ(g_sta_mode, STA_MODE_CONNECTED);
  // A nonzero value, to show that the loss restarts the tick count, from which the wait before
  // reconnecting is measured.
  g_sta_ticks = 12;
  event(NL80211_CMD_DISCONNECT);
  EXPECT_EQ(g_sta_mode, STA_MODE_DISCONNECTING);
  EXPECT_EQ(g_sta_ticks, 0u);
  // A connect event that comes after the station was switched off must not bring it back to
  // connected.
  g_sta_mode = STA_MODE_OFF;
  event(NL80211_CMD_CONNECT);
  EXPECT_EQ(g_sta_mode, STA_MODE_OFF);

  // A scan that ends early has to release its flag: the abort clears g_scan_inprogress, the
  // stopped schedule clears g_scan_requested.
  g_scan_inprogress = 1;
  g_scan_requested = 0;
  event(NL80211_CMD_SCAN_ABORTED);
  EXPECT_EQ(g_scan_inprogress, 0);
  g_scan_requested = 1;
  event(NL80211_CMD_SCHED_SCAN_STOPPED);
  EXPECT_EQ(g_scan_requested, 0);
}

TEST_F(AthFlow, ScanScheduleStepsUpAndRestartsAfterALostConnection) {
  g_sta_mode = STA_MODE_CONNECTING;
  start_timed_scan();
  EXPECT_EQ(scanInterval(), 2);
  struct Step {
    unsigned tick;
    int interval;
    int step;
  };
  // Tick count, expected interval in seconds and expected step, taken on both sides of each limit.
  // Tick 59 still scans every 2 s, 60 goes to 3 s and 120 to 4 s. By 180 the step has risen to 3
  // while the interval stays at 4 s.
  const Step steps[] = {{59, 2, 0}, {60, 3, 1}, {119, 3, 1}, {120, 4, 2}, {180, 4, 3}, {181, 4, 3}};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.tick);
    process_tick_timeout(s.tick);
    EXPECT_EQ(scanInterval(), s.interval);
    EXPECT_EQ(g_scan_step, s.step);
  }
  // The largest tick value: the step stays at its last value and does not run past the schedule.
  process_tick_timeout(0xFFFFFFFFu);
  EXPECT_EQ(g_scan_step, 3);

  captured().clear();
  // After a loss the daemon waits 30 ticks before it searches again: tick 29 does nothing, and
  // tick 30 disables the old network, forgets the choice and starts the schedule over at 2 s.
  g_sta_mode = STA_MODE_DISCONNECTING;
  g_net_chosen = 1;
  process_tick_timeout(29);
  EXPECT_TRUE(captured().wpa.empty());
  process_tick_timeout(30);
  EXPECT_EQ(g_sta_mode, STA_MODE_CONNECTING);
  EXPECT_EQ(g_net_chosen, 0);
  EXPECT_EQ(g_scan_step, 0);
  EXPECT_EQ(scanInterval(), 2);
  EXPECT_EQ(captured().wpaOn(WPA_STA_CTRL), std::vector<std::string>{"DISABLE_NETWORK all"});

  // Once connected, ticks change nothing, though 60 would raise the step while connecting and 30
  // would restart the search while disconnecting.
  g_sta_mode = STA_MODE_CONNECTED;
  captured().clear();
  process_tick_timeout(60);
  process_tick_timeout(30);
  EXPECT_TRUE(captured().wpa.empty());
  EXPECT_EQ(g_scan_step, 0);
}

TEST_F(AthFlow, ResumeReportsTheRemoteAndRecountsPhones) {
  std::strcpy(g_sta_net.ssid, "VEXA-RC-0123456789ABCD");
  g_sta_mode = STA_MODE_CONNECTED;
  g_sta_mode_rc = 1;
  g_rr_pending = 1;
  // The resume must clear this, or the phone events that follow would go on being ignored.
  g_suspended = 1;
  Bytes one = {1};
  Bytes msg = athtest::command("WR", &one);
  uint8_t buf[QVMSG_MAX] = {};
  std::memcpy(buf, msg.data(), msg.size());
  // TLV_EE is taken out before the handler gets the message, so the length passed to ATsetWR is
  // worked out afterwards, from the shortened message.
  sntlv_remove(buf, sizeof buf, TLV_EE);
  EXPECT_EQ(ATsetWR(buf, sntlv_msg_len(buf, sizeof buf), sizeof buf, 1), 5);
  EXPECT_EQ(g_rr_pending, 0);
  EXPECT_EQ(g_suspended, 0);
  EXPECT_EQ(g_sta_mode, STA_MODE_CONNECTED);
  ASSERT_EQ(countSent("WA"), 1);
  EXPECT_EQ(elem(captured().sent[0], TLV_CMDARG), (Bytes{WA_RC_ASSOC, 0}));
  // Comparing the whole list fixes the order, vendor command before flush, and shows that the
  // station got no other command.
  EXPECT_EQ(captured().wpaOn(WPA_STA_CTRL),
            (std::vector<std::string>{"VENDOR 1374 52 11001000000000000100040000000000", "BSS_FLUSH 0"}));

  captured().clear();
  // Argument 1 above left the remote connected; argument 2 reports it gone, so the station goes
  // back to connecting with its scan schedule at the start.
  Bytes two = {2};
  msg = athtest::command("WR", &two);
  // The buffer is used again: the new message overwrites its front, and the length is measured
  // anew from that.
  std::memcpy(buf, msg.data(), msg.size());
  sntlv_remove(buf, sizeof buf, TLV_EE);
  g_scan_step = 2;
  ATsetWR(buf, sntlv_msg_len(buf, sizeof buf), sizeof buf, 1);
  EXPECT_EQ(elem(captured().sent[0], TLV_CMDARG), (Bytes{WA_RC_DISASSOC, 0}));
  EXPECT_EQ(g_sta_mode, STA_MODE_CONNECTING);
  EXPECT_EQ(g_scan_step, 0);

  // Phones that came while the camera slept are counted once, at resume.
  captured().clear();
  g_wifi_hw = WIFI_HW_AR6134;
  g_sta_mode = STA_MODE_OFF;
  g_ap_up = 1;
  g_suspended = 1;
  // A heading and two stations. The arrival event is dropped during suspend, so the 2 after the
  // resume can come only from this table, and it is reported in one message instead of one for
  // each phone.
  writeFile(kAth6kl + "tgt_ap_stats", "header\na\nb\n");
  event(NL80211_CMD_NEW_STATION, kPhone);
  EXPECT_EQ(g_ap_sta_count, 0);
  Bytes zero = {0};
  msg = athtest::command("WR", &zero);
  std::memcpy(buf, msg.data(), msg.size());
  sntlv_remove(buf, sizeof buf, TLV_EE);
  ATsetWR(buf, sntlv_msg_len(buf, sizeof buf), sizeof buf, 1);
  EXPECT_EQ(readFile(kAth6kl + "qrf_enable"), "0\n");
  EXPECT_EQ(g_ap_sta_count, 2);
  ASSERT_EQ(countSent("WA"), 1);
  EXPECT_EQ(elem(captured().sent[0], TLV_CMDARG), (Bytes{WA_APP_ASSOC, 2}));
}

TEST_F(AthFlow, RemotePairingScanAndShortPasswords) {
  Bytes empty;
  Bytes msg = athtest::command("WP", &empty);
  uint8_t buf[QVMSG_MAX] = {};
  std::memcpy(buf, msg.data(), msg.size());
  sntlv_remove(buf, sizeof buf, TLV_EE);
  EXPECT_EQ(ATsetWP(buf, sntlv_msg_len(buf, sizeof buf), sizeof buf, 3), 5);
  EXPECT_EQ(g_rc_pairing, 1);
  EXPECT_EQ(scanInterval(), 2);
  // Pairing limits the scan to channels 1, 6 and 11 and flushes old results, so that a remote seen
  // earlier is not taken for one in range now.
  EXPECT_EQ(captured().wpaOn(WPA_STA_CTRL),
            (std::vector<std::string>{"SET freq_list 2412 2437 2462", "BSS_FLUSH 0"}));
  captured().clear();
  // Ending the pairing undoes both settings: the timer is stopped, and the empty list, with the
  // space after its name, lifts the frequency limit.
  ATsetWX(buf, sntlv_msg_len(buf, sizeof buf), sizeof buf, 4);
  EXPECT_EQ(g_rc_pairing, 0);
  EXPECT_EQ(scanInterval(), 0);
  EXPECT_EQ(captured().wpaOn(WPA_STA_CTRL), std::vector<std::string>{"SET freq_list "});

  captured().clear();
  g_sta_mode_net = 1;
  g_sta_net.enc = 1;
  std::strcpy(g_sta_net.ssid, "Home");
  // Seven characters, one below the least a WPA passphrase may have. The start is refused before
  // any command is sent; the same call with eight goes through.
  std::strcpy(g_sta_net.pass, "1234567");
  EXPECT_EQ(enable_sta_mode(), -1);
  EXPECT_TRUE(captured().wpa.empty());
  std::strcpy(g_sta_net.pass, "12345678");
  g_net_chosen = 1;
  EXPECT_EQ(enable_sta_mode(), 0);
  EXPECT_EQ(captured().wpaOn(WPA_STA_CTRL),
            (std::vector<std::string>{"RECONFIGURE", "SCAN", "ENABLE_NETWORK all"}));
  // The network is written as disabled, so it takes the "ENABLE_NETWORK all" at the end of the
  // commands to start joining.
  EXPECT_NE(readFile(WPA_STA_CONF).find(" psk=\"12345678\"\n disabled=1\n"), std::string::npos);
  EXPECT_EQ(access(WPA_STA_CONF, F_OK), 0);
}

namespace {

// Records every program, and really starts the stand-in wpa_supplicant.
int runSupplicant(const std::vector<std::string>& argv, bool background) {
  std::string line;
  for (const std::string& a : argv) {
    line += (line.empty() ? "" : " ") + a;
  }
  // Recorded before it is run, so ran() finds the line even when the start fails.
  captured().runs.push_back(line);
  (void)background;
  // Everything but the supplicant is reported as a success without being run. The line goes
  // through a shell, so an argument with a space in it would be split. The "-B" in the commands
  // detaches the supplicant, so the call returns.
  return argv[0] == "wpa_supplicant" ? std::system(line.c_str()) : 0;
}

}  // namespace

TEST_F(AthFlow, AccessPointInitialisationOnTheAr6134ReplacesAnOldSupplicant) {
  // The old supplicant gets a configuration path of its own, which is how the process search tells
  // it from the new one on the same interface.
  ASSERT_EQ(std::system("wpa_supplicant -Dnl80211 -iap0 -c/tmp/old.conf -B"), 0);
  ASSERT_EQ(ath_find_processes("wpa_supplicant", "-c/tmp/old.conf").size(), 1u);
  g_wifi_hw = WIFI_HW_AR6134;
  // Replaces the recording hook that SetUp installed, so it has to come after SetUp and before the
  // initialisation.
  ath_io().run = runSupplicant;
  ASSERT_EQ(init_ap_mode(), 0);
  // The channel is picked at initialisation, so any one of 1, 6 and 11 will do.
  EXPECT_TRUE(g_ap_freq == 2412 || g_ap_freq == 2437 || g_ap_freq == 2462);
  EXPECT_EQ(readFile(kAth6kl + "set_dhcp_server"), "1 10.5.5.9 100\n");
  // The length is given so that the comparison covers exactly two bytes.
  EXPECT_EQ(readFile("/tmp/ap_wow_pattern"), std::string("\xff\xff", 2));
  EXPECT_EQ(readFile(kAth6kl + "wow_pattern"), "1 50 /tmp/ap_wow_pattern\n");
  EXPECT_EQ(readFile(WPA_AP_CONF), wpa_ap_conf_text("", 0));
  EXPECT_TRUE(ran("wpa_supplicant -Dnl80211 -iap0 -c/tmp/wpa_supplicant_ap.conf -B"));
  EXPECT_TRUE(ran("ifconfig ap0 10.5.5.9 netmask 255.255.255.0"));
  EXPECT_TRUE(
      qvtest::WaitFor([] { return ath_find_processes("wpa_supplicant", "-c/tmp/old.conf").empty(); }));
  ASSERT_GE(g_wpa_ap_ctrl.s, 0);
  // Four letters and the closing zero make the 5. An answer shows that the daemon's connection
  // reaches a live supplicant.
  EXPECT_EQ(qv_wpa_ctrl_send(&g_wpa_ap_ctrl, "PING", 5), 0);
  qv_wpa_ctrl_close(&g_wpa_ap_ctrl);
}

// An old supplicant of the interface that is slow to end, for the access
// point and for the station: the new one must not start before it has
// gone, since the old one removes the control socket by name as it exits,
// which would then be the new one's. One that outlasts the grace period is
// killed, which leaves the socket file behind for the new one to take over.
namespace {

// The name serves as the case's name as well, so it must be unique and hold just letters, digits
// and underscores.
struct SlowSupplicant {
  const char* name;
  bool accessPoint;  // else the station
  int exitDelayMs;
};

// googletest finds this by argument lookup and prints the name; without it a failure would show
// the parameter as raw bytes.
void PrintTo(const SlowSupplicant& c, std::ostream* os) {
  *os << c.name;
}

// WithParamInterface adds the parameter alone. TestWithParam would bring in a second
// ::testing::Test base beside the one AthFlow already has.
class AthFlowSlowSupplicant : public AthFlow, public ::testing::WithParamInterface<SlowSupplicant> {};

}  // namespace

TEST_P(AthFlowSlowSupplicant, InitialisationStartsTheNewOneOnceTheOldHasGone) {
  const SlowSupplicant& c = GetParam();
  const std::string iface = c.accessPoint ? AP_INTERFACE : STA_INTERFACE;
  const std::string old = "wpa_supplicant -Dnl80211 -i" + iface + " -c/tmp/old.conf -B";
  // The variable stands in front of the command, so it applies to this one supplicant and not to
  // the one the daemon starts later.
  ASSERT_EQ(std::system(("QVFAKE_WPA_EXIT_DELAY_MS=" + std::to_string(c.exitDelayMs) + " " + old).c_str()),
            0);
  auto oldRunning = [] { return !ath_find_processes("wpa_supplicant", "-c/tmp/old.conf").empty(); };
  ASSERT_TRUE(oldRunning());
  g_wifi_hw = WIFI_HW_AR6134;
  ath_io().run = runSupplicant;
  ASSERT_EQ(c.accessPoint ? init_ap_mode() : init_sta_mode(), 0);
  // Checked at once, without waiting: the initialisation itself must not return while the old
  // supplicant still runs.
  EXPECT_FALSE(oldRunning());
  const std::string conf = c.accessPoint ? WPA_AP_CONF : WPA_STA_CONF;
  EXPECT_TRUE(ran("wpa_supplicant -Dnl80211 -i" + iface + " -c" + conf + " -B"));
  // Whatever the old one still does as it ends is done by now.
  EXPECT_TRUE(
      qvtest::WaitFor([&] { return !oldRunning(); }, std::chrono::milliseconds(c.exitDelayMs + 5000)));
  // A second connection, opened by path. The daemon's own would keep working even if the socket's
  // name had been removed, so only a fresh open shows that the name still leads to the new
  // supplicant. The -1 marks it as not open, since 0 is a valid descriptor.
  athWpaCtrl fresh{};
  fresh.s = -1;
  EXPECT_EQ(qv_wpa_ctrl_open(("/var/run/wpa_supplicant/" + iface).c_str(), &fresh), 0);
  if (fresh.s >= 0) {
    EXPECT_EQ(qv_wpa_ctrl_send(&fresh, "PING", 5), 0);
    qv_wpa_ctrl_close(&fresh);
  }
  athWpaCtrl& own = c.accessPoint ? g_wpa_ap_ctrl : g_wpa_sta_ctrl;
  ASSERT_GE(own.s, 0);
  EXPECT_EQ(qv_wpa_ctrl_send(&own, "PING", 5), 0);
  qv_wpa_ctrl_close(&own);
  // The station has a monitor connection besides its command connection, and both are closed here.
  if (!c.accessPoint) {
    qv_wpa_ctrl_close(&g_wpa_sta_mon);
  }
}

// Each interface runs once with an old supplicant that needs 500 ms to end and once with one that
// needs 20 s, on either side of the grace period.
INSTANTIATE_TEST_SUITE_P(
    OldSupplicant, AthFlowSlowSupplicant,
    ::testing::Values(SlowSupplicant{"AccessPointEndsWithinTheGrace", true, 500},
                      SlowSupplicant{"AccessPointOutlastsTheGraceAndIsKilled", true, 20000},
                      SlowSupplicant{"StationEndsWithinTheGrace", false, 500},
                      SlowSupplicant{"StationOutlastsTheGraceAndIsKilled", false, 20000}),
    [](const ::testing::TestParamInfo<SlowSupplicant>& info) { return info.param.name; });

TEST_F(AthFlow, DhcpLedAndRemoteOffloadOnTheAr6134) {
  start_dhcpc();
  EXPECT_TRUE(ran("/usr/local/zelko/scripts/respawn udhcpc  -i wlan0 -A 8 -S -b  &"));
  captured().clear();
  // With the client already started, a second start just flushes the address; a second respawn
  // would leave two clients on the same interface.
  start_dhcpc();
  EXPECT_EQ(captured().runs, std::vector<std::string>{"ip address flush dev wlan0"});

  g_wifi_hw = WIFI_HW_AR6134;
  g_led_mode = 6;
  set_6134_led_control();
  EXPECT_EQ(readFile(kAth6kl + "gpio_control"), "00026200 00000000 00016300 00000000\n");
  start_6134_mdns(0);
  EXPECT_EQ(readFile(kAth6kl + "mdns_response"), "/tmp/mdns_resp.bin\n");
  EXPECT_EQ(readFile(kAth6kl + "mdns_enable"), "1\n");

  // The offload is set up for a remote, so the station has to be in remote mode and connected
  // before config_sta_offload is called.
  g_sta_mode_rc = 1;
  g_sta_mode = STA_MODE_CONNECTED;
  std::strcpy(g_rc_net.ssid, "VEXA-RC-1");
  std::strcpy(g_rc_net.bssid, "aa:bb:cc:dd:ee:ff");
  config_sta_offload();
  EXPECT_EQ(readFile(kAth6kl + "qrf_set_ssid"), "0 VEXA-RC-1\n");
  EXPECT_EQ(readFile(kAth6kl + "qrf_set_mac"), "0 aa:bb:cc:dd:ee:ff\n");
  EXPECT_EQ(readFile(kAth6kl + "qrf_set_params"), "4000 30 2412 2437 2462\n");
  // The resume case expects "0" in this same file: the offload is switched on here and off again
  // when the camera wakes.
  EXPECT_EQ(readFile(kAth6kl + "qrf_enable"), "6\n");
}

TEST_F(AthFlow, PairingScanReportsTheStrongestNewRemote) {
  lists_init();
  std::strcpy(g_rc_net.ssid, "VEXA-RC-OLD");
  // Two stronger signals have to lose: "VEXA-RC-OLD" at -30 is already paired, and "Home" at -20
  // is not a remote. Of the other two, -50 beats -70.
  scan_list_add("VEXA-RC-OLD", "aa:aa:aa:aa:aa:01", 0, 2412, -30, "");
  scan_list_add("VEXA-RC-WEAK", "aa:aa:aa:aa:aa:02", 0, 2412, -70, "");
  scan_list_add("VEXA-RC-STRONG", "aa:aa:aa:aa:aa:03", 0, 2437, -50, "");
  scan_list_add("Home", "aa:aa:aa:aa:aa:04", 1, 2437, -20, "");
  g_rc_pairing = 1;
  g_sta_mode = STA_MODE_OFF;  // a pairing scan runs whatever the mode
  search_and_connect_sta_mode();
  EXPECT_EQ(g_rc_pairing, 0);
  ASSERT_EQ(countSent("PC"), 1);
  const Bytes& pc = captured().sent.back();
  EXPECT_EQ(pc, qvtest::Message(12, {{TLV_CMD, Text("PC")},
                                     {TLV_CMDARG, {1}},
                                     {TLV_RCSSID, Text("VEXA-RC-STRONG")},
                                     {TLV_RC_MAC, Text("aa:aa:aa:aa:aa:03")},
                                     {TLV_SRC, Text("/to_ath")},
                                     {TLV_DST, Text("/to_qvnet")}}));
  // Only the paired remote in range: nothing to report.
  captured().clear();
  lists_init();
  scan_list_add("VEXA-RC-OLD", "aa:aa:aa:aa:aa:01", 0, 2412, -30, "");
  g_rc_pairing = 1;
  search_and_connect_sta_mode();
  EXPECT_EQ(countSent("PC"), 0);
  // Pairing stays on when nothing new was found, so the next scan results are searched again.
  EXPECT_EQ(g_rc_pairing, 1);
}

TEST_F(AthFlow, SavedNetworkInRangeIsJoined) {
  lists_init();
  uint8_t hash[32];
  uint8_t cipher[64];
  qv_crypto_ssid_hash(hash, "Home");
  // The saved entry holds the name's hash and the encrypted passphrase, so finding "secret12" in
  // the written configuration shows that the join decrypted it with the same name.
  qv_crypto_encrypt(cipher, "secret12", "Home");
  save_list_add(hash, cipher, 1, 0, "Home");
  // Stronger than "Home" but not saved, so it must be passed over.
  scan_list_add("Other", "aa:aa:aa:aa:aa:05", 1, 2412, -40, "");
  scan_list_add("Home", "aa:aa:aa:aa:aa:06", 1, 2437, -60, "");
  g_sta_mode = STA_MODE_CONNECTING;
  g_sta_mode_net = 1;
  search_and_connect_sta_mode();
  EXPECT_EQ(g_net_chosen, 1);
  EXPECT_STREQ(g_sta_net.ssid, "Home");
  EXPECT_EQ(captured().wpaOn(WPA_STA_CTRL),
            (std::vector<std::string>{"RECONFIGURE", "SCAN", "ENABLE_NETWORK all"}));
  EXPECT_NE(readFile(WPA_STA_CONF).find(" ssid=\"Home\"\n"), std::string::npos);
  EXPECT_NE(readFile(WPA_STA_CONF).find(" psk=\"secret12\"\n"), std::string::npos);
  // Power saving is off on a network and on with a remote, as the next case checks.
  EXPECT_TRUE(ran("iw wlan0 set power_save off"));
  // Chosen: later scan results do not search again.
  captured().clear();
  search_and_connect_sta_mode();
  EXPECT_TRUE(captured().wpa.empty());
}

TEST_F(AthFlow, RemoteFoundByItsAddressIsJoinedOpen) {
  lists_init();
  std::strcpy(g_rc_net.ssid, "VEXA-RC-1");
  std::strcpy(g_rc_net.bssid, "aa:aa:aa:aa:aa:07");
  scan_list_add("VEXA-RC-1", "aa:aa:aa:aa:aa:07", 0, 2462, -45, "");
  g_sta_mode = STA_MODE_CONNECTING;
  g_sta_mode_rc = 1;
  search_and_connect_sta_mode();
  EXPECT_STREQ(g_sta_net.bssid, "aa:aa:aa:aa:aa:07");
  // A remote has no saved entry behind it, so no passphrase can be taken from one.
  EXPECT_EQ(g_sta_net.saved, nullptr);
  EXPECT_EQ(captured().wpaOn(WPA_STA_CTRL),
            (std::vector<std::string>{"BSS_FLUSH 0", "SCAN", "ENABLE_NETWORK all"}));
  EXPECT_TRUE(ran("iw wlan0 set power_save on"));
}

TEST_F(AthFlow, Qca9377SignalRequestWithoutAnAnswer) {
  // A marker value: 7 left in place shows that the call returned before touching the count, and 0
  // that it got as far as asking.
  uint8_t count = 7;
  EXPECT_EQ(read_ap_rssi_9377(&count), 0);  // driver not loaded: nothing asked, count untouched
  EXPECT_EQ(count, 7);
  g_drv_loaded = 1;
  EXPECT_EQ(read_ap_rssi_9377(&count), 0);  // "ap0" here has no private requests
  EXPECT_EQ(count, 0);
  EXPECT_EQ(countSent("RR"), 0);
  // After more than 30 failed requests the chip is reset, once.
  g_rssi_failures = 31;
  read_ap_rssi_9377(&count);
  EXPECT_EQ(countSent("RR"), 1);
  EXPECT_EQ(g_rssi_failures, 0);
}
