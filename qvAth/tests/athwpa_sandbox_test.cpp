// The wpa_supplicant control client against the sandbox's stand-in
// supplicant: local paths, path lengths, commands, replies and monitor
// events.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "athState.h"
#include "athWpaCtrl.h"
#include "qvtest/sandbox.h"

namespace {

// The client names its local sockets by process id and a counter; this builds the same name so
// that the tests can look for the files.
std::string localPath(int n) {
  return "/tmp/wpa_ctrl_" + std::to_string(getpid()) + "-" + std::to_string(n);
}

// Polls without blocking, 300 times with 10 ms between, so a datagram that never comes costs about
// 3 seconds and gives an empty string instead of a hang. The string takes the received length,
// which keeps a NUL inside the message.
std::string receive(int fd) {
  char buf[1024];
  for (int i = 0; i < 300; ++i) {
    ssize_t n = recv(fd, buf, sizeof buf - 1, MSG_DONTWAIT);
    if (n > 0) {
      return std::string(buf, static_cast<size_t>(n));
    }
    usleep(10000);
  }
  return "";
}

class AthWpa : public ::testing::Test {
 protected:
  // Runs once for the suite: -B puts the supplicant in the background, so system() returns and the
  // tests share that one wlan0 supplicant.
  static void SetUpTestSuite() {
    ASSERT_EQ(std::system("wpa_supplicant -Dnl80211 -iwlan0 -c/tmp/none.conf -B"), 0);
  }
};

}  // namespace

// First in this file: the process-wide counter starts at 0.
TEST_F(AthWpa, OpensGetNumberedLocalPathsAndALeftOverFileIsReplaced) {
  athWpaCtrl a = {-1, {}, {}};
  athWpaCtrl b = {-1, {}, {}};
  ASSERT_EQ(qv_wpa_ctrl_open("/var/run/wpa_supplicant/wlan0", &a), 0);
  ASSERT_EQ(qv_wpa_ctrl_open("/var/run/wpa_supplicant/wlan0", &b), 0);
  EXPECT_EQ(std::string(a.local.sun_path), localPath(1));
  EXPECT_EQ(std::string(b.local.sun_path), localPath(2));
  // An existing file at the socket's path makes bind() fail, so the open has to remove it first.
  qvtest::WriteFile(localPath(3), "left over");
  athWpaCtrl c = {-1, {}, {}};
  ASSERT_EQ(qv_wpa_ctrl_open("/var/run/wpa_supplicant/wlan0", &c), 0);
  EXPECT_EQ(std::string(c.local.sun_path), localPath(3));
  qv_wpa_ctrl_close(&a);
  qv_wpa_ctrl_close(&b);
  qv_wpa_ctrl_close(&c);
  // Closing must remove the socket's file too, for the kernel leaves it behind when the descriptor
  // is closed.
  EXPECT_NE(access(localPath(1).c_str(), F_OK), 0);
}

TEST_F(AthWpa, DestinationOf107CharactersIsTheLongest) {
  // sun_path holds 108 bytes on Linux, so 107 characters leave room for the final NUL: 5 for
  // "/tmp/" and 102 more.
  std::string path107 = "/tmp/" + std::string(102, 'd');
  ASSERT_EQ(path107.size(), 107u);
  int server = socket(AF_UNIX, SOCK_DGRAM, 0);
  struct sockaddr_un addr = {};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path107.c_str(), path107.size() + 1);
  ASSERT_EQ(bind(server, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr), 0);
  athWpaCtrl ctrl = {-1, {}, {}};
  EXPECT_EQ(qv_wpa_ctrl_open(path107.c_str(), &ctrl), 0);
  // The length counts the final NUL, 4 letters and 1, so the server's side compares 5 bytes.
  EXPECT_EQ(qv_wpa_ctrl_send(&ctrl, "PING", 5), 0);
  EXPECT_EQ(receive(server), std::string("PING", 5));
  qv_wpa_ctrl_close(&ctrl);
  std::string path108 = path107 + "x";
  EXPECT_EQ(qv_wpa_ctrl_open(path108.c_str(), &ctrl), -1);
  EXPECT_EQ(ctrl.s, -1);
  EXPECT_EQ(qv_wpa_ctrl_open("/var/run/wpa_supplicant/nothing", &ctrl), -1);
  EXPECT_EQ(ctrl.s, -1);
  close(server);
}

// Replies come on ctrl and events on mon because only mon is attached, so one is not taken for the
// other.
TEST_F(AthWpa, CommandsRepliesAndMonitorEvents) {
  athWpaCtrl ctrl = {-1, {}, {}};
  athWpaCtrl mon = {-1, {}, {}};
  ASSERT_EQ(qv_wpa_ctrl_open("/var/run/wpa_supplicant/wlan0", &ctrl), 0);
  ASSERT_EQ(qv_wpa_ctrl_open("/var/run/wpa_supplicant/wlan0", &mon), 0);
  ASSERT_EQ(qv_wpa_ctrl_attach(&mon), 0);
  // The answer to the attach is read first, or it would be taken for the first event.
  EXPECT_EQ(receive(mon.s), "OK\n");
  ASSERT_EQ(qv_wpa_ctrl_send(&ctrl, "SCAN_RESULTS", 13), 0);
  EXPECT_EQ(receive(ctrl.s), "bssid / frequency / signal level / flags / ssid\n");
  ASSERT_EQ(qv_wpa_ctrl_send(&ctrl, "SCAN", 5), 0);
  EXPECT_EQ(receive(ctrl.s), "OK\n");
  EXPECT_EQ(receive(mon.s), "<3>CTRL-EVENT-SCAN-RESULTS ");
  EXPECT_TRUE(qvtest::WaitFor([] {
    return qvtest::ReadFile("/run/qvsandbox/wpa_wlan0.log").find("SCAN_RESULTS\nSCAN\n") != std::string::npos;
  }));
  qv_wpa_ctrl_close(&ctrl);
  qv_wpa_ctrl_close(&mon);
  athWpaCtrl closed = {-1, {}, {}};
  EXPECT_EQ(qv_wpa_ctrl_send(&closed, "PING", 5), -1);
}

TEST_F(AthWpa, StationConfigurationIsWrittenWholeForItsOwnerOnly) {
  ath_state_reset();
  g_sta_mode_net = 1;
  g_net_chosen = 1;
  g_sta_net.enc = 1;
  std::strcpy(g_sta_net.ssid, "Home");
  std::strcpy(g_sta_net.pass, "secret12");
  ASSERT_EQ(prepare_wpa_supplicant_conf(1), 0);
  EXPECT_EQ(qvtest::ReadFile(WPA_STA_CONF), wpa_sta_conf_text(1));
  struct stat st;
  ASSERT_EQ(stat(WPA_STA_CONF, &st), 0);
  // The mask drops the file type bits. The mode matters because the passphrase stands in the file
  // as plain text.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The second text is shorter, so any rest of the first one left in the file would show in the
  // comparison.
  ASSERT_EQ(prepare_wpa_supplicant_conf(0), 0);
  EXPECT_EQ(qvtest::ReadFile(WPA_STA_CONF),
            "ctrl_interface=/var/run/wpa_supplicant\nctrl_interface_group=0\nupdate_config=1\n");
}

// A scan's end is held back while the interface's hold file is there, made
// before or after its supplicant started; the supplicant answers meanwhile.
TEST_F(AthWpa, ScanEndIsHeldWhileTheHoldFileIsThere) {
  auto holdFile = [](const char* iface) { return std::string("/run/qvsandbox/wpa_") + iface + "_scan_hold"; };
  // wlan0's supplicant started with the suite, ap0's starts after its file.
  qvtest::WriteFile(holdFile("wlan0"), "");
  qvtest::WriteFile(holdFile("ap0"), "");
  ASSERT_EQ(std::system("wpa_supplicant -Dnl80211 -iap0 -c/tmp/none.conf -B"), 0);
  for (const char* iface : {"ap0", "wlan0"}) {
    SCOPED_TRACE(iface);
    const std::string hold = holdFile(iface);
    const std::string socketPath = std::string("/var/run/wpa_supplicant/") + iface;
    athWpaCtrl ctrl = {-1, {}, {}};
    athWpaCtrl mon = {-1, {}, {}};
    ASSERT_EQ(qv_wpa_ctrl_open(socketPath.c_str(), &ctrl), 0);
    ASSERT_EQ(qv_wpa_ctrl_open(socketPath.c_str(), &mon), 0);
    ASSERT_EQ(qv_wpa_ctrl_attach(&mon), 0);
    EXPECT_EQ(receive(mon.s), "OK\n");
    ASSERT_EQ(qv_wpa_ctrl_send(&ctrl, "SCAN", 5), 0);
    EXPECT_EQ(receive(ctrl.s), "OK\n");
    // An end not held would have been sent before the answer to this.
    ASSERT_EQ(qv_wpa_ctrl_send(&ctrl, "PING", 5), 0);
    EXPECT_EQ(receive(ctrl.s), "PONG\n");
    char buf[256];
    // With nothing queued a non-blocking recv returns -1, so a datagram here would be the scan's
    // end sent too early.
    EXPECT_EQ(recv(mon.s, buf, sizeof buf, MSG_DONTWAIT), -1) << "the scan's end came while held";
    // Removing the file is what lets the held end go out, and it leaves no hold for the next scan.
    ASSERT_EQ(unlink(hold.c_str()), 0);
    EXPECT_EQ(receive(mon.s), "<3>CTRL-EVENT-SCAN-RESULTS ");
    // Without the file a scan ends at once again.
    ASSERT_EQ(qv_wpa_ctrl_send(&ctrl, "SCAN", 5), 0);
    EXPECT_EQ(receive(ctrl.s), "OK\n");
    EXPECT_EQ(receive(mon.s), "<3>CTRL-EVENT-SCAN-RESULTS ");
    qv_wpa_ctrl_close(&ctrl);
    qv_wpa_ctrl_close(&mon);
  }
}
