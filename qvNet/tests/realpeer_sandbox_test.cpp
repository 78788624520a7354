// The network manager against the real outside programs it drives, where
// they run on a PC: iptables in the sandbox's own network namespace and the
// TFTP service's udpsvd and tftpd on the access point's link. The fast tests keep
// using the recorders; these check that the real programs read our command
// lines as we mean them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "netBytes.h"
#include "netPeer.h"
#include "qvMailboxes.h"
#include "qvtest/sandbox.h"

namespace {

using nettest::ask;
using nettest::Bytes;
using nettest::elementOf;
using nettest::Hex;
using nettest::request;
using namespace std::chrono_literals;

constexpr const char* kIptables = "/usr/sbin/iptables";
constexpr const char* kTftpDir = "/usr/local/zelko/tftp";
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
    ASSERT_TRUE(qvtest::WaitForMailbox(QVMBOXtoQVNET));
  }
  void TearDown() override {
    if (daemon_.pid() > 0) {
      EXPECT_TRUE(daemon_.Running());
      daemon_.Stop();
    }
  }
  // The first byte of the answer to a "TF" request with code `code`.
  static int tftp(uint8_t code) {
    Bytes r = elementOf(Hex(ask(request(0, "TF", {code}, "/to_t_tf", QVMBOXtoQVNET), "/to_t_tf")), 0x45);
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
// listening on the access point's address alone, and ends when the service
// stops.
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

// The camera's "tftpd [-r] DIR" (read-only, DIR as the root of every path)
// as tftpd-hpa spells it: -s makes DIR the root; without -c nothing new is
// created, and as the unprivileged user it runs as it can change no file of
// root's.
constexpr const char* kTftpdAdapter =
    "#!/bin/sh\n"
    "while getopts r opt; do :; done\n"
    "shift $((OPTIND - 1))\n"
    "exec /usr/sbin/in.tftpd -s \"$1\"\n";

// A TFTP read with tftp-hpa's client, run as `prefix` (a namespace): the
// bytes received, empty when the server refused or did not answer (1 s
// between retries, 3 s in all).
std::string tftpGet(const std::vector<std::string>& prefix, const std::string& server,
                    const std::string& path) {
  const std::string local = "/tmp/tftp-got.bin";
  unlink(local.c_str());
  std::string command;
  for (const std::string& word : prefix) {
    command += word + " ";
  }
  command += "/usr/bin/tftp " + server;
  qvtest::Run({"/bin/sh", "-c",
               "printf 'mode octet\\nrexmt 1\\ntimeout 3\\nget %s %s\\n' '" + path + "' '" + local + "' | " +
                   command});
  return qvtest::ReadFile(local);
}

const std::vector<std::string> kPhone = {"/usr/sbin/ip", "netns", "exec", "phone"};
const std::vector<std::string> kAir = {"/usr/sbin/ip", "netns", "exec", "air"};

// The whole service against the real programs: udpsvd starts tftpd-hpa
// for each request. The phone on the access point fetches the update
// image byte for byte; a path that leaves the folder, an upload, a client
// on the station interface and any request after the stop get nothing.
TEST_F(RealPeerSandbox, TftpServesTheFolderToTheAccessPointOnly) {
  for (const char* path : {"/usr/bin/udpsvd", "/usr/sbin/in.tftpd", "/usr/bin/tftp"}) {
    if (access(path, X_OK) != 0) {
      GTEST_SKIP() << path << " is not installed (./camera deps)";
    }
  }
  qvtest::WriteFile("/usr/bin/tftpd", kTftpdAdapter);
  chmod("/usr/bin/tftpd", 0755);
  // An image of 100 000 bytes holding every byte value, its version at 80.
  std::string image(100000, '\0');
  for (size_t i = 0; i < image.size(); ++i) {
    image[i] = static_cast<char>((i * 7 + i / 256) & 0xff);
  }
  image.replace(80, 12, std::string("RC1.05.00.0\0", 12));
  mkdir(kTftpDir, 0755);
  qvtest::WriteFile(std::string(kTftpDir) + "/ota.bin", image);
  qvtest::WriteFile("/usr/local/zelko/secret.txt", "not for the air\n");
  // The station side: the camera's "wlan0" at 10.71.0.2, a client on its
  // far end in the namespace "air".
  for (const std::vector<std::string>& argv : std::vector<std::vector<std::string>>{
           {"/usr/sbin/ip", "netns", "add", "air"},
           {"/usr/sbin/ip", "link", "set", "wlan0-air", "netns", "air"},
           {"/usr/sbin/ip", "-n", "air", "addr", "add", "10.71.0.1/24", "dev", "wlan0-air"},
           {"/usr/sbin/ip", "-n", "air", "link", "set", "wlan0-air", "up"},
           {"/usr/sbin/ip", "addr", "add", "10.71.0.2/24", "dev", "wlan0"},
           {"/usr/sbin/ip", "link", "set", "wlan0", "up"}}) {
    int status = -1;
    qvtest::Run(argv, &status);
    ASSERT_EQ(status, 0) << argv[3];
  }

  ASSERT_EQ(tftp(1), 0);
  ASSERT_TRUE(qvtest::WaitFor([] { return !tftpListeners().empty(); }, 10000ms));
  for (const char* name : {"ota.bin", "/ota.bin"}) {
    std::string got = tftpGet(kPhone, "10.5.5.9", name);
    EXPECT_TRUE(got == image) << name << ": " << got.size() << " bytes";
  }
  for (const char* outside : {"../secret.txt", "/usr/local/zelko/secret.txt", "../../../etc/passwd"}) {
    EXPECT_EQ(tftpGet(kPhone, "10.5.5.9", outside).size(), 0u) << outside;
  }
  // An upload over the image is refused and leaves it as it was.
  qvtest::WriteFile("/tmp/tftp-put.bin", "other image");
  qvtest::Run({"/bin/sh", "-c",
               "printf 'mode octet\\nrexmt 1\\ntimeout 3\\nput /tmp/tftp-put.bin ota.bin\\n' | "
               "/usr/sbin/ip netns exec phone /usr/bin/tftp 10.5.5.9"});
  EXPECT_TRUE(qvtest::ReadFile(std::string(kTftpDir) + "/ota.bin") == image);
  // The camera's address on the station interface serves nothing.
  EXPECT_EQ(tftpGet(kAir, "10.71.0.2", "ota.bin").size(), 0u);

  // After the stop nothing answers, not even a server udpsvd started.
  ASSERT_EQ(tftp(0), 0);
  EXPECT_TRUE(qvtest::WaitFor([] { return tftpListeners().empty(); }, 10000ms));
  EXPECT_EQ(tftpGet(kPhone, "10.5.5.9", "ota.bin").size(), 0u);
}

}  // namespace
