// The Wi-Fi manager as a process in the sandbox: the test holds the network
// manager's inbox "/to_qvnet"; the sandbox's stand-ins are the driver
// ("wlan0", debugfs), the recorders of the Wi-Fi tools and the stand-in
// wpa_supplicant. The daemon registers its CSI keys, answers commands,
// brings the radio up on its seventh tick and starts the access point on
// the network manager's interface command.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "qvMailboxes.h"
#include "qvTlv.h"
#include "qvtest/bytes.h"
#include "qvtest/mailbox.h"
#include "qvtest/sandbox.h"

using namespace std::chrono_literals;
using qvtest::Bytes;
using qvtest::Elem;
using qvtest::Message;
using qvtest::Text;

namespace {

Bytes cmd(const std::string& code, const Bytes& arg, std::vector<Elem> extra = {}) {
  std::vector<Elem> e = {{TLV_CMD, Text(code)}, {TLV_CMDARG, arg}};
  e.insert(e.end(), extra.begin(), extra.end());
  e.push_back({TLV_SRC, Text(QVMBOXtoQVNET)});
  e.push_back({TLV_DST, Text(QVMBOXtoATH)});
  return Message(12, e);
}

Bytes elemOf(const Bytes& msg, int type) {
  Bytes copy = msg;
  copy.resize(QVMSG_MAX, 0);
  const uint8_t* e = tlv_find(copy.data(), type);
  return e == nullptr ? Bytes{} : Bytes(tlv_elem_value(e), tlv_elem_value(e) + tlv_elem_len(e));
}

// The next message of `code`, skipping others; empty after the time-out.
Bytes next(qvtest::Mailbox& box, const std::string& code, std::chrono::milliseconds timeout = 3000ms) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    Bytes m;
    if (box.Receive(&m, 200ms) && elemOf(m, TLV_CMD) == Text(code)) {
      return m;
    }
  }
  return {};
}

void itron(const char* text) {
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  struct sockaddr_un addr = {};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, "/tmp/itron_connection");
  ASSERT_EQ(connect(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(write(fd, text, std::strlen(text)), static_cast<ssize_t>(std::strlen(text)));
  close(fd);
}

// The supplicant stand-ins that an earlier daemon of this test program
// started (they detach) and the pids that still run.
std::vector<pid_t> supplicants() {
  std::vector<pid_t> pids;
  DIR* dir = opendir("/proc");
  for (dirent* e = dir != nullptr ? readdir(dir) : nullptr; e != nullptr; e = readdir(dir)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
    if (pid > 0 && qvtest::ReadFile("/proc/" + std::string(e->d_name) + "/comm") == "wpa_supplicant\n") {
      pids.push_back(pid);
    }
  }
  if (dir != nullptr) {
    closedir(dir);
  }
  return pids;
}

// Ends them before a daemon starts its own: one that ends while the new
// one binds removes its control socket from under it.
void stopSupplicants() {
  for (pid_t pid : supplicants()) {
    kill(pid, SIGTERM);
  }
  EXPECT_TRUE(qvtest::WaitFor([] { return supplicants().empty(); }));
}

}  // namespace

TEST(AthDaemon, ServesTheNetworkManagerAndBringsTheAccessPointUp) {
  qvtest::Mailbox qvnet(QVMBOXtoQVNET, 40);
  ASSERT_TRUE(qvnet.ok());
  const std::string out = "/run/qvsandbox/qvAth.out";
  qvtest::Process ath = qvtest::Process::Start({qvtest::BuildPath("qvAth/qvAth"), "-n"}, out);
  ASSERT_TRUE(qvtest::WaitForMailbox(QVMBOXtoATH));

  Bytes cr = next(qvnet, "CR");
  EXPECT_EQ(elemOf(cr, TLV_CMDARG), (Bytes{2, 75, 76, 77, 84}));

  // Commands are answered through the router; garbage costs nothing.
  ASSERT_TRUE(qvtest::SendTo(QVMBOXtoATH, Bytes{0x00, 0x40, 0x00, 0x0c, 0x41}));
  ASSERT_TRUE(qvtest::SendTo(QVMBOXtoATH, cmd("TC", {1})));
  EXPECT_FALSE(next(qvnet, "WW").empty());
  Bytes reply = next(qvnet, "TC");
  EXPECT_EQ(reply[3], 13);
  EXPECT_EQ(elemOf(reply, TLV_RSPARG), Bytes{0});

  itron("ping");
  EXPECT_TRUE(qvtest::WaitFor([&] { return qvtest::ReadFile(out).find("\nPong") != std::string::npos; }));

  // The radio comes up on the seventh tick: driver, both supplicants.
  EXPECT_TRUE(qvtest::WaitForRecorder("insmod /lib/modules/wlan.ko", 12000ms));
  Bytes hw = next(qvnet, "HW", 12000ms);
  ASSERT_FALSE(hw.empty());
  EXPECT_EQ(hw[3], 10);
  EXPECT_EQ(elemOf(hw, TLV_DST), Text("/to_wif"));
  EXPECT_TRUE(qvtest::WaitFor(
      [] { return qvtest::Count(qvtest::ReadFile("/run/qvsandbox/wpa_wlan0.log"), "ADD_NETWORK\n") == 2; }));

  // The interface command starts the access point on channel 6.
  ASSERT_TRUE(qvtest::SendTo(QVMBOXtoATH, cmd("WI", {},
                                              {{TLV_MODES, {0, 1}},
                                               {TLV_APSSID, Text("CamAP")},
                                               {TLV_APPASS, Text("secret12")},
                                               {TLV_CHANNEL, {6}}})));
  Bytes wi = next(qvnet, "WI");
  EXPECT_EQ(elemOf(wi, TLV_RSPARG), Bytes{0});
  EXPECT_TRUE(qvtest::WaitFor([] {
    return qvtest::ReadFile("/run/qvsandbox/wpa_ap0.log").find("RECONFIGURE") != std::string::npos;
  }));
  std::string conf = qvtest::ReadFile("/tmp/wpa_supplicant_ap.conf");
  EXPECT_NE(conf.find("ssid=\"CamAP\"\nfrequency=2437\n"), std::string::npos) << conf;
  EXPECT_EQ(conf.find("secret12"), std::string::npos);

  // The resume report flushes the station's scan results.
  ASSERT_TRUE(qvtest::SendTo(QVMBOXtoATH, cmd("WR", {0})));
  EXPECT_EQ(elemOf(next(qvnet, "WR"), TLV_RSPARG), Bytes{0});
  EXPECT_TRUE(qvtest::WaitFor([] {
    return qvtest::ReadFile("/run/qvsandbox/wpa_wlan0.log").find("BSS_FLUSH 0") != std::string::npos;
  }));
  EXPECT_TRUE(ath.Running());
}

// Text from outside in the Wi-Fi manager's lines, with its level and dumps
// raised by the status keys of "DB" (and its lines written to the card):
// the camera's identity and name of "MD", the access point's SSID of "WI",
// a command of an unknown name with an argument no layout reads, a message
// on the local socket and a scan result the supplicant did not encode. Each
// holds a line feed, a carriage return or an escape by its marker: none
// starts a line or brings a raw carriage return or escape, and the
// passphrases reach no log.
TEST(AthDaemon, TextsFromOutsideStartNoLineOfTheirOwn) {
  qvtest::Mailbox qvnet(QVMBOXtoQVNET, 40);
  ASSERT_TRUE(qvnet.ok());
  stopSupplicants();
  const std::string out = "/run/qvsandbox/qvAth-texts.out";
  qvtest::Process ath = qvtest::Process::Start({qvtest::BuildPath("qvAth/qvAth"), "-n"}, out);
  ASSERT_TRUE(qvtest::WaitForMailbox(QVMBOXtoATH));
  ASSERT_FALSE(next(qvnet, "CR").empty());
  // With every topic on, each line also goes to the card's log file, and
  // "WI" restarts the access point: on a loaded machine an answer can take
  // seconds.
  constexpr auto kAnswerWait = 10000ms;
  // The debug level and the dump filter, as the network manager notifies
  // their status keys: every topic and dump on, the card's log file too.
  for (const Bytes& record :
       {Bytes{75, 4, 0, 0, 0, 0x7f, 0xff, 0xff, 0x3d}, Bytes{76, 4, 0, 0, 0, 0xff, 0xff, 0xff, 0xff}}) {
    ASSERT_TRUE(qvtest::SendTo(QVMBOXtoATH, cmd("CN", record)));
    ASSERT_FALSE(next(qvnet, "CN", kAnswerWait).empty());
  }
  // The radio comes up on the seventh tick; scans need it.
  ASSERT_FALSE(next(qvnet, "HW", 30000ms).empty());

  const auto forged = [](const std::string& marker) { return "a\n" + marker + "\r\x1bz"; };
  const Bytes mac = {0x04, 0x41, 0x69, 0x12, 0x34, 0x56};
  ASSERT_TRUE(qvtest::SendTo(QVMBOXtoATH, cmd("MD", mac,
                                              {{TLV_MDNS_SERIAL, Text("C3441324567890")},
                                               {TLV_MDNS_NAME, Text(forged("MkMdName"))},
                                               {TLV_MDNS_FIRMWARE, Text(forged("MkMdFw"))},
                                               {TLV_MDNS_MODEL, Text(forged("MkMdModel"))},
                                               {TLV_MDNS_MODEL_NUMBER, Text("19")},
                                               {TLV_APPASS, Text("AthApPw1x")}})));
  ASSERT_FALSE(next(qvnet, "MD", kAnswerWait).empty());
  ASSERT_TRUE(qvtest::SendTo(QVMBOXtoATH, cmd("WI", {},
                                              {{TLV_MODES, {0, 1}},
                                               {TLV_APSSID, Text(forged("MkWiAp"))},
                                               {TLV_APPASS, Text("AthApPw2x")},
                                               {TLV_CHANNEL, {6}}})));
  ASSERT_FALSE(next(qvnet, "WI", kAnswerWait).empty());
  ASSERT_TRUE(qvtest::SendTo(QVMBOXtoATH, cmd("X\n", Text(std::string("home\0AthPw3x\0", 13)))));
  ASSERT_FALSE(next(qvnet, "X\n", kAnswerWait).empty());
  itron(forged("MkItron").c_str());
  qvtest::WriteFile("/run/qvsandbox/wpa_wlan0_scan.txt",
                    "bssid / frequency / signal level / flags / ssid\n"
                    "c8:d7:19:0d:02:01\t2437\tMkBad\r\x1b\n");
  ASSERT_TRUE(qvtest::SendTo(QVMBOXtoATH, cmd("NI", {1, 1})));

  const std::vector<std::string> expected = {
      ":  NAME   =a\\x0aMkMdName\\x0d\\x1bz",
      ":  VERSION=a\\x0aMkMdFw\\x0d\\x1bz",
      ":  MODEL  =a\\x0aMkMdModel\\x0d\\x1bz",
      "WI Set Wifi Interface ap=IFMODES_ON (a\\x0aMkWiAp\\x0d\\x1bz,********)",
      "nacking cmd:0x0c(X\\x0a)",
      "unknown message from itron ->a\\x0aMkItron\\x0d\\x1bz<-",
      "scan result incomplete (2/5): c8:d7:19:0d:02:01\t2437\tMkBad\\x0d\\x1b",
  };
  for (const std::string& line : expected) {
    EXPECT_TRUE(
        qvtest::WaitFor([&] { return qvtest::ReadFile(out).find(line) != std::string::npos; }, 10000ms))
        << line;
  }
  for (const std::string& path :
       {out, std::string("/run/qvsandbox/syslog.log"), std::string("/tmp/fuse_d/wifi_log.txt")}) {
    SCOPED_TRACE(path);
    const std::string text = qvtest::ReadFile(path);
    for (const char* secret : {"AthApPw1x", "AthApPw2x", "AthPw3x"}) {
      EXPECT_EQ(text.find(secret), std::string::npos) << secret;
    }
    for (const char* marker : {"MkMdName", "MkMdFw", "MkMdModel", "MkWiAp", "MkItron", "MkBad"}) {
      for (size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + 1)) {
        const size_t end = at + std::strlen(marker);
        EXPECT_TRUE(at > 0 && text[at - 1] != '\n') << text.substr(at, 80);
        EXPECT_TRUE(end >= text.size() || (text[end] != '\r' && text[end] != '\x1b')) << text.substr(at, 80);
      }
    }
  }
  EXPECT_NE(qvtest::ReadFile("/tmp/fuse_d/wifi_log.txt").find("MkWiAp"), std::string::npos);
  EXPECT_TRUE(ath.Running());
}
