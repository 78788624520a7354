// The Wi-Fi manager as a process in the sandbox: the test holds the network
// manager's inbox "/to_qvnet"; the sandbox's stand-ins are the driver
// ("wlan0", debugfs), the recorders of the Wi-Fi tools and the stand-in
// wpa_supplicant. The daemon registers its CSI keys, answers commands,
// brings the radio up on its seventh tick and starts the access point on
// the network manager's interface command.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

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
