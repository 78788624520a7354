// The network manager against the real outside programs it drives, where
// they run on a PC: iptables in the sandbox's own network namespace and the
// TFTP service's udpsvd on the access point's link. The fast tests keep
// using the recorders; these check that the real programs read our command
// lines as we mean them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "netBytes.h"
#include "netPeer.h"
#include "qvtest/sandbox.h"

namespace {

using nettest::ask;
using nettest::Bytes;
using nettest::elementOf;
using nettest::Hex;
using nettest::request;
using namespace std::chrono_literals;

constexpr const char* kQvnet = "/to_qvnet";
constexpr const char* kIptables = "/usr/sbin/iptables";
constexpr const char* kTftpRule = "-A INPUT -i ap0 -p udp -m state --state NEW -m udp --dport 69 -j ACCEPT";

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    out.push_back(line);
  }
  return out;
}

// The firewall as `iptables -S` shows it; empty when iptables failed.
std::vector<std::string> rules() {
  int status = -1;
  std::string out = qvtest::Run({kIptables, "-S"}, &status);
  return status == 0 ? lines(out) : std::vector<std::string>{};
}

class RealPeerSandbox : public testing::Test {
 protected:
  void SetUp() override {
    if (access(kIptables, X_OK) != 0 || rules().empty()) {
      GTEST_SKIP() << "iptables is not installed or does not run here (./camera deps)";
    }
    daemon_ = qvtest::Process::StartDaemon({QVNET_PATH}, "/tmp/qvnet-realpeer.out");
    ASSERT_TRUE(qvtest::WaitForMailbox(kQvnet));
  }
  void TearDown() override {
    if (daemon_.pid() > 0) {
      EXPECT_TRUE(daemon_.Running());
      daemon_.Stop();
    }
  }
  // The first byte of the answer to a "TF" request with code `code`.
  static int tftp(uint8_t code) {
    Bytes r = elementOf(Hex(ask(request(0, "TF", {code}, "/to_t_tf", kQvnet), "/to_t_tf")), 0x45);
    return r.empty() ? -1 : r[0];
  }

  qvtest::Process daemon_;
};

// The real iptables takes the service's rule as written: after the start
// exactly that rule stands first in INPUT; after the stop exactly the rules
// of before are left, an unrelated rule included.
TEST_F(RealPeerSandbox, IptablesHoldsExactlyTheTftpRuleWhileTheServiceRuns) {
  int status = -1;
  qvtest::Run({kIptables, "-A", "INPUT", "-s", "10.5.5.77/32", "-p", "tcp", "-j", "DROP"}, &status);
  ASSERT_EQ(status, 0);
  const std::vector<std::string> before = rules();
  ASSERT_FALSE(before.empty());
  std::vector<std::string> during = before;
  auto firstInput = during.begin();
  while (firstInput != during.end() && firstInput->rfind("-A ", 0) != 0) {
    ++firstInput;
  }
  during.insert(firstInput, kTftpRule);

  ASSERT_EQ(tftp(1), 0);
  EXPECT_TRUE(qvtest::WaitFor([&] { return rules() == during; }, 10000ms));
  EXPECT_EQ(rules(), during);
  ASSERT_EQ(tftp(0), 0);
  EXPECT_TRUE(qvtest::WaitFor([&] { return rules() == before; }, 10000ms));
  EXPECT_EQ(rules(), before);
  // A second stop finds no rule of its own to remove and removes nothing.
  ASSERT_EQ(tftp(0), 0);
  EXPECT_EQ(rules(), before);
}

// The local addresses of the UDP sockets on port 69, as /proc shows them
// ("0905050A" is 10.5.5.9).
std::vector<std::string> tftpListeners() {
  std::vector<std::string> found;
  for (const std::string& line : lines(qvtest::ReadFile("/proc/net/udp"))) {
    std::istringstream in(line);
    std::string slot, local;
    in >> slot >> local;
    size_t colon = local.find(':');
    if (colon != std::string::npos && local.substr(colon + 1) == "0045") {
      found.push_back(local.substr(0, colon));
    }
  }
  return found;
}

// The real udpsvd takes the service's command line: it keeps running,
// listening on the access point's address alone (a client on another
// interface reaches no server), and ends when the service stops. The
// transfer itself needs the camera's tftpd, which has no Debian package that
// runs in the sandbox: the Debian tftpd-hpa reads "-r" as another option and
// drops its groups, which a user namespace refuses.
TEST_F(RealPeerSandbox, UdpsvdListensOnTheAccessPointOnlyAndEndsWithTheService) {
  if (access("/usr/bin/udpsvd", X_OK) != 0) {
    GTEST_SKIP() << "udpsvd (ipsvd) is not installed (./camera deps)";
  }
  ASSERT_TRUE(tftpListeners().empty());
  ASSERT_EQ(tftp(1), 0);
  EXPECT_TRUE(qvtest::WaitFor([] { return !tftpListeners().empty(); }, 10000ms));
  // Still there a while later: udpsvd did not end on its own.
  qvtest::WaitFor([] { return false; }, 1000ms);
  EXPECT_EQ(tftpListeners(), std::vector<std::string>{"0905050A"});
  ASSERT_EQ(tftp(0), 0);
  EXPECT_TRUE(qvtest::WaitFor([] { return tftpListeners().empty(); }, 10000ms));
}

}  // namespace
