// The wpa_supplicant control client and the station configuration file
// against the real wpa_supplicant, run with the wired driver on the
// sandbox's "wlan0". Scans and the 4-way handshake need a radio: they stay
// with the stand-in supplicant (athwpa_sandbox_test).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "athState.h"
#include "athWpaCtrl.h"
#include "qvtest/sandbox.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kSupplicant = "/usr/sbin/wpa_supplicant";
constexpr const char* kCtrl = "/var/run/wpa_supplicant/wlan0";
constexpr const char* kPidFile = "/tmp/wpa_sta.pid";

// The real program, not the stand-in (which says so in its usage).
bool realSupplicant() {
  if (access(kSupplicant, X_OK) != 0) {
    return false;
  }
  int status = -1;
  std::string out = qvtest::Run({kSupplicant, "-v"}, &status);
  return out.find("wpa_supplicant v2.") != std::string::npos;
}

class AthWpaReal : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!realSupplicant()) {
      GTEST_SKIP() << "the real wpa_supplicant (wpasupplicant) is not installed (./camera deps)";
    }
    ath_state_reset();
  }
  void TearDown() override {
    qv_wpa_ctrl_close(&ctrl_);
    stop();
  }
  // Starts wpa_supplicant on WPA_STA_CONF as the manager does, with the
  // wired driver in place of nl80211; waits for its control socket.
  void start() {
    std::remove(kPidFile);
    // Its output to a file: the detached supplicant keeps it open.
    qvtest::Process starter = qvtest::Process::Start(
        {kSupplicant, "-Dwired", "-iwlan0", std::string("-c") + WPA_STA_CONF, "-B", "-P", kPidFile},
        "/tmp/wpa_sta.out");
    int status = starter.Wait(10000ms);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << qvtest::ReadFile("/tmp/wpa_sta.out");
    // The pid file is written after the socket appears.
    ASSERT_TRUE(qvtest::WaitFor(
        [] { return access(kCtrl, F_OK) == 0 && qvtest::ReadFile(kPidFile).find('\n') != std::string::npos; },
        10000ms));
    pid_ = std::stoi(qvtest::ReadFile(kPidFile));
    ASSERT_EQ(qv_wpa_ctrl_open(kCtrl, &ctrl_), 0);
  }
  void stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      qvtest::WaitFor([this] { return kill(pid_, 0) != 0; }, 10000ms);
      pid_ = 0;
    }
  }
  // One command as the manager sends it (with its final NUL) and the reply.
  std::string ask(const std::string& cmd) {
    char buf[4096];
    while (recv(ctrl_.s, buf, sizeof buf, MSG_DONTWAIT) > 0) {
    }
    if (qv_wpa_ctrl_send(&ctrl_, cmd.c_str(), cmd.size() + 1) != 0) {
      return "<not sent>";
    }
    for (int i = 0; i < 500; ++i) {
      ssize_t n = recv(ctrl_.s, buf, sizeof buf, MSG_DONTWAIT);
      if (n > 0) {
        return std::string(buf, static_cast<size_t>(n));
      }
      usleep(10000);
    }
    return "<no reply>";
  }

  athWpaCtrl ctrl_ = {-1, {}, {}};
  int pid_ = 0;
};

// The file the manager writes, with the remote's network (an SSID in the
// hex form) and a chosen network with a passphrase that holds a quote, is
// read by wpa_supplicant as meant; then the manager's commands get the
// real replies.
TEST_F(AthWpaReal, StationFileIsAcceptedAndCommandsGetTheirReplies) {
  g_sta_mode_rc = 1;
  std::strcpy(g_rc_net.ssid, "R\xc3\xa9mote\"1");
  std::strcpy(g_rc_net.bssid, "00:11:22:33:44:55");
  g_sta_mode_net = 1;
  g_net_chosen = 1;
  g_sta_net.enc = 1;
  std::strcpy(g_sta_net.ssid, "Home");
  std::strcpy(g_sta_net.pass, "se\"cr\\et 12");
  ASSERT_EQ(prepare_wpa_supplicant_conf(1), 0);
  ASSERT_NE(qvtest::ReadFile(WPA_STA_CONF).find("ssid=52c3a96d6f74652231"), std::string::npos);
  start();
  EXPECT_EQ(ask("PING"), "PONG\n");
  EXPECT_EQ(ask("LIST_NETWORKS"),
            "network id / ssid / bssid / flags\n"
            "0\tR\\xc3\\xa9mote\\\"1\t00:11:22:33:44:55\t\n"
            "1\tHome\tany\t[DISABLED]\n");
  // The passphrase is read to the line's last quote.
  EXPECT_EQ(ask("GET_NETWORK 1 psk"), "*");  // never shown back
  EXPECT_EQ(ask("GET_NETWORK 1 key_mgmt"), "WPA-PSK");
  EXPECT_EQ(ask("GET_NETWORK 1 proto"), "WPA RSN");

  // The manager's own commands: the two slots at start (ids follow the
  // file's networks; an id given with the command is refused), then the
  // rest.
  EXPECT_EQ(ask("ADD_NETWORK 0"), "UNKNOWN COMMAND\n");
  EXPECT_EQ(ask("ADD_NETWORK"), "2\n");
  EXPECT_EQ(ask("ADD_NETWORK"), "3\n");
  EXPECT_EQ(ask("SET_NETWORK 2 ssid \"Cafe 2\""), "OK\n");
  EXPECT_EQ(ask("SET_NETWORK 3 ssid 52c3a9"), "OK\n");
  EXPECT_EQ(ask("SET_NETWORK 3 psk \"password1\""), "OK\n");
  EXPECT_EQ(ask("GET_NETWORK 2 ssid"), "\"Cafe 2\"");
  EXPECT_EQ(ask("GET_NETWORK 3 ssid"), "52c3a9");
  for (const char* cmd : {"BSS_FLUSH 0", "ENABLE_NETWORK all", "SELECT_NETWORK 3", "DISCONNECT",
                          "DISABLE_NETWORK all", "REMOVE_NETWORK 2"}) {
    EXPECT_EQ(ask(cmd), "OK\n") << cmd;
  }
  EXPECT_NE(ask("STATUS").find("wpa_state="), std::string::npos);
  EXPECT_EQ(ask("SAVE_CONFIG"), "OK\n");
  EXPECT_EQ(ask("RECONFIGURE"), "OK\n");
  EXPECT_EQ(ask("LIST_NETWORKS"),
            "network id / ssid / bssid / flags\n"
            "0\tR\\xc3\\xa9mote\\\"1\t00:11:22:33:44:55\t[DISABLED]\n"
            "1\tHome\tany\t[DISABLED]\n"
            "2\tR\\xc3\\xa9\tany\t[DISABLED]\n");
  // Without networks the header alone starts a supplicant with none.
  qv_wpa_ctrl_close(&ctrl_);
  stop();
  ASSERT_EQ(prepare_wpa_supplicant_conf(0), 0);
  start();
  EXPECT_EQ(ask("LIST_NETWORKS"), "network id / ssid / bssid / flags\n");
  EXPECT_EQ(ask("ADD_NETWORK"), "0\n");
  EXPECT_EQ(ask("ADD_NETWORK"), "1\n");
}

}  // namespace
