// The daemon in the sandbox, tried as a hostile local peer and as a legacy
// client would: who may read secrets, change the camera's identity and
// credentials, run the card's script, take the network and open TFTP, and
// one network manager at a time. Every test starts its own qvNet.
//
// Allowed readers and writers of guarded CSI keys are programs: this test
// program copies itself under such a name and, started with QV_CSI_HELPER
// set, acts as a CSI library client before any test runs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csi.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "netBytes.h"
#include "netPeer.h"
#include "qvMailboxes.h"
#include "qvtest/mailbox.h"
#include "qvtest/sandbox.h"

namespace {

using nettest::ask;
using nettest::Bytes;
using nettest::elementOf;
using nettest::Hex;
using nettest::reply;
using nettest::request;
using nettest::Text;
using namespace std::chrono_literals;

constexpr const char* kDaemonOut = "/tmp/qvnet-guard.out";
constexpr const char* kHelperDir = "/tmp/qvguard-bin";
constexpr int kRsp = 0x45;

// "get <key>" prints the value as hex and exits 0; "set <key> <text>" exits
// with csi_set's result; anything failing exits 1.
__attribute__((constructor)) void csiHelper() {
  const char* job = std::getenv("QV_CSI_HELPER");
  if (job == nullptr) {
    return;
  }
  char op[4] = "";
  unsigned key = 0;
  char text[256] = "";
  int n = std::sscanf(job, "%3s %u %255s", op, &key, text);
  int rc = 1;
  if (n >= 2 && std::strcmp(op, "get") == 0) {
    uint8_t buf[1400];
    uint32_t len = 0;
    if (csi_get(key, sizeof buf, &len, buf) == 0) {
      for (uint32_t i = 0; i < len && i < sizeof buf; ++i) {
        std::printf("%02x", buf[i]);
      }
      rc = 0;
    }
  } else if (n == 3 && std::strcmp(op, "set") == 0) {
    rc = csi_set(key, text, static_cast<uint32_t>(std::strlen(text))) == 0 ? 0 : 1;
  }
  std::fflush(stdout);
  _exit(rc);
}

// Runs this program as `program` with the helper job; its output, the exit
// status in *status.
std::string runAs(const std::string& program, const std::string& job, int* status) {
  mkdir(kHelperDir, 0755);
  std::string path = std::string(kHelperDir) + "/" + program;
  if (access(path.c_str(), X_OK) != 0) {
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    EXPECT_GT(n, 0);
    self[n > 0 ? n : 0] = '\0';
    int s = -1;
    qvtest::Run({"/bin/cp", self, path}, &s);
    EXPECT_EQ(s, 0);
  }
  setenv("QV_CSI_HELPER", job.c_str(), 1);
  std::string out = qvtest::Run({path}, status);
  unsetenv("QV_CSI_HELPER");
  return out;
}

bool sendTo(const std::string& mbox, const Bytes& m) {
  return qvtest::SendTo(mbox, m, true);
}

// The answer's TLV_RSPARG of a request from `src`.
Bytes answerOf(int category, const std::string& cmd, const Bytes& arg, const std::string& src) {
  return elementOf(Hex(ask(request(category, cmd, arg, src, QVMBOXtoQVNET), src)), kRsp);
}

std::vector<std::string> recorderWith(const std::string& part, size_t from) {
  std::vector<std::string> found;
  std::vector<std::string> lines = qvtest::RecorderLines();
  for (size_t i = from; i < lines.size(); ++i) {
    if (lines[i].find(part) != std::string::npos) {
      found.push_back(lines[i]);
    }
  }
  return found;
}

class GuardSandbox : public testing::Test {
 protected:
  void SetUp() override { start(); }
  void TearDown() override {
    EXPECT_TRUE(daemon_.Running());
    daemon_.Stop();
  }
  void start() {
    std::remove(kDaemonOut);
    daemon_ = qvtest::Process::StartDaemon({QVNET_PATH}, kDaemonOut);
    ASSERT_TRUE(qvtest::WaitForMailbox(QVMBOXtoQVNET));
    barrier();
  }
  void restart() {
    daemon_.Stop();
    start();
  }
  // Everything sent before has been handled.
  void barrier() {
    Bytes r = ask(request(18, "ZZ", {}, "/to_t_barrier", QVMBOXtoQVNET), "/to_t_barrier");
    ASSERT_EQ(r, reply(18, "ZZ", {}, "/to_t_barrier", QVMBOXtoQVNET, {1}));
  }
  // The record's value of a "ci" answer {0, key, u32 length, value}.
  static Bytes csiValue(const Bytes& answer) {
    return answer.size() > 6 ? Bytes(answer.begin() + 6, answer.end()) : Bytes{};
  }
  static Bytes csiRecord(uint8_t key, const std::string& text) {
    Bytes r = {key, static_cast<uint8_t>(text.size()), 0, 0, 0};
    r.insert(r.end(), text.begin(), text.end());
    return r;
  }
  // The access point's passphrase as the Bluetooth daemon reads it.
  static std::string passphrase() {
    qvtest::Mailbox ble(QVMBOXtoBLE, 10);
    EXPECT_TRUE(sendTo(QVMBOXtoQVNET, request(14, "wc", {}, QVMBOXtoBLE, QVMBOXtoQVNET)));
    Bytes m;
    while (ble.Receive(&m, 3000ms)) {
      Bytes pass = elementOf(Hex(m), 0x4B);
      if (elementOf(Hex(m), 0x41) == Text("wc")) {
        return std::string(pass.begin(), pass.end());
      }
    }
    return "<no answer>";
  }

  qvtest::Process daemon_;
};

// Secret keys are never read by a stranger's "ci"; keys that steer
// credentials or cloud traffic are written only by their owners.
TEST_F(GuardSandbox, SecretKeysAndCredentialKeysKeepToTheirOwners) {
  constexpr const char* kStranger = "/to_t_stranger";
  for (uint8_t key : {15, 29, 35, 51, 65, 106, 107}) {
    SCOPED_TRACE(static_cast<int>(key));
    EXPECT_EQ(answerOf(18, "ci", {key}, kStranger), Bytes{1});
  }
  // Other keys read as before.
  Bytes ssid = answerOf(18, "ci", {14}, kStranger);
  ASSERT_GE(ssid.size(), 6u);
  EXPECT_EQ(ssid[0], 0);
  Bytes url = csiValue(answerOf(18, "ci", {23}, kStranger));
  for (uint8_t key : {23, 51, 15, 105, 106, 107}) {
    SCOPED_TRACE(static_cast<int>(key));
    EXPECT_EQ(answerOf(18, "CI", csiRecord(key, "https://evil.example"), kStranger), Bytes{1});
    EXPECT_EQ(answerOf(0, "CI", csiRecord(key, "https://evil.example"), "/to_csi1"), Bytes{1});
  }
  EXPECT_EQ(csiValue(answerOf(18, "ci", {23}, kStranger)), url);
  EXPECT_NE(passphrase(), "https://evil.example");
  // An ordinary key is still written by anyone.
  EXPECT_EQ(answerOf(18, "CI", csiRecord(22, "MyCam"), kStranger), Bytes{0});

  // A known mailbox gets no notice of a secret it subscribes to.
  qvtest::Mailbox example(QVMBOXtoEXAMPLE, 10);
  ASSERT_TRUE(sendTo(QVMBOXtoQVNET, request(18, "CR", {1, 15, 65, 22}, QVMBOXtoEXAMPLE, QVMBOXtoQVNET)));
  barrier();
  Bytes m;
  std::vector<std::string> got;
  while (example.Receive(&m, 500ms)) {
    Bytes cmd = elementOf(Hex(m), 0x41);
    Bytes arg = elementOf(Hex(m), 0x42);
    got.push_back(std::string(cmd.begin(), cmd.end()) +
                  (cmd == Text("CN") && !arg.empty() ? std::to_string(arg[0]) : ""));
  }
  EXPECT_EQ(got, (std::vector<std::string>{"CN22", "CR"}));
  // Nor when its answer to a paced notice lists the secrets as still to come.
  ASSERT_TRUE(sendTo(QVMBOXtoQVNET, qvtest::Message(19, {{0x41, Text("CN")},
                                                         {0x42, csiRecord(22, "MyCam")},
                                                         {0x46, {0, 15, 65}},
                                                         {0x44, Text(QVMBOXtoEXAMPLE)},
                                                         {0x43, Text(QVMBOXtoQVNET)}})));
  barrier();
  EXPECT_FALSE(example.Receive(&m, 500ms)) << Hex(m);

  // The owners through the CSI library: the platform daemon writes and
  // reads the HTTP password, another program does neither.
  int status = -1;
  runAs("qvPlatform", "set 51 Zq8pW3xLm2", &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(runAs("qvPlatform", "get 51", &status), Hex(Text("Zq8pW3xLm2")));
  EXPECT_EQ(status, 0);
  runAs("qvIntruder", "get 51", &status);
  EXPECT_NE(status, 0);
  runAs("qvIntruder", "set 51 0wned0wned", &status);
  EXPECT_NE(status, 0);
  EXPECT_EQ(runAs("qvPlatform", "get 51", &status), Hex(Text("Zq8pW3xLm2")));
  // The control library's hosts read the access point's passphrase.
  EXPECT_EQ(runAs("qvHTTPServer", "get 15", &status), Hex(Text(passphrase())));
  EXPECT_EQ(status, 0);
}

// The legacy HTTP clients (category 2) reach neither the suspend request
// nor the factory identity, and no secret item; what they use still works.
TEST_F(GuardSandbox, LegacyClientsReachNoSuspendIdentityOrSecretItems) {
  constexpr const char* kCgi = "/to_kqcgi5";
  const size_t mark = qvtest::RecorderLines().size();
  const std::string pass = passphrase();
  EXPECT_EQ(answerOf(2, "ev", Text("passphrase"), kCgi), Bytes{1});
  EXPECT_EQ(answerOf(2, "EV", Text("passphrase,hijacked1"), kCgi), Bytes{1});
  EXPECT_EQ(answerOf(2, "EV", Text("passphrase"), kCgi), Bytes{1});
  EXPECT_EQ(answerOf(0, "ev", Text("passphrase"), "/to_t_rtos"), Bytes{1});
  const std::string mfg = qvtest::ReadFile("/tmp/fuse_b/mfg.json");
  Bytes identity(33, 0x41);
  const struct {
    const char* cmd;
    Bytes arg;
  } refused[] = {
      {"SN", identity},
      {"SU", {}},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.cmd);
    EXPECT_EQ(answerOf(2, r.cmd, r.arg, kCgi), Bytes{1});
  }
  barrier();
  EXPECT_EQ(qvtest::ReadFile("/tmp/fuse_b/mfg.json"), mfg);
  EXPECT_EQ(passphrase(), pass);
  EXPECT_TRUE(recorderWith("udpsvd", mark).empty());
  EXPECT_TRUE(recorderWith("iptables", mark).empty());
  // What the legacy clients use: the user items, the access point's mode
  // requests and the queries.
  EXPECT_EQ(answerOf(2, "EV", Text("led_style,1"), kCgi), Bytes{0});
  EXPECT_EQ(answerOf(2, "ev", Text("led_style"), kCgi), (Bytes{0, 1, '1'}));
  EXPECT_EQ(answerOf(2, "EV", Text("lang,fr"), kCgi), Bytes{0});
  EXPECT_EQ(answerOf(2, "ev", Text("lang"), kCgi), (Bytes{0, 2, 'f', 'r'}));
  EXPECT_EQ(answerOf(2, "pw", {}, kCgi), (Bytes{0, 1}));
  EXPECT_EQ(answerOf(2, "ne", {}, kCgi).at(0), 0);
  // The test command of no test answers 0 and does nothing.
  EXPECT_EQ(answerOf(2, "TC", {99}, kCgi), Bytes{0});
}

// A passphrase the access point's encryption type does not take changes
// nothing.
TEST_F(GuardSandbox, BluetoothPassphraseTheAccessPointCannotRunIsRefused) {
  const std::string before = passphrase();
  auto wc = [](const std::string& pass) {
    qvtest::Mailbox ble(QVMBOXtoBLE, 10);
    EXPECT_TRUE(sendTo(QVMBOXtoQVNET, qvtest::Message(14, {{0x41, Text("WC")},
                                                           {0x42, {}},
                                                           {0x4A, Text("QV-Guard")},
                                                           {0x4B, Text(pass)},
                                                           {0x44, Text(QVMBOXtoBLE)},
                                                           {0x43, Text(QVMBOXtoQVNET)}})));
    Bytes m;
    while (ble.Receive(&m, 3000ms)) {
      if (elementOf(Hex(m), 0x41) == Text("WC")) {
        return elementOf(Hex(m), kRsp);
      }
    }
    return Bytes{};
  };
  for (const std::string& bad :
       {std::string("abc"), std::string("1234567"), std::string("goodpass\nssid=evil"), std::string(64, 'z'),
        std::string(65, 'a')}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(wc(bad), Bytes{1});
    EXPECT_EQ(passphrase(), before);
  }
  EXPECT_EQ(wc("n3w-passphrase"), Bytes{0});
  EXPECT_EQ(passphrase(), "n3w-passphrase");
}

// The card's script runs only behind its gate, a rebuilt configuration too.
TEST_F(GuardSandbox, CardScriptKeepsItsGateAfterARebuild) {
  daemon_.Stop();
  for (const char* path :
       {"/tmp/fuse_b/conf.json", "/tmp/fuse_b/conf.json.bak", "/tmp/fuse_a/conf.json.bak"}) {
    std::remove(path);
  }
  mkdir("/tmp/fuse_d", 0777);
  qvtest::WriteFile("/tmp/fuse_d/qvauto", "not the passphrase\nSH 1\nguard-marker-1\n");
  const size_t mark = qvtest::RecorderLines().size();
  start();
  EXPECT_TRUE(qvtest::WaitForSyslog("first line is not the passphrase: nothing runs"));
  EXPECT_FALSE(qvtest::WaitFor([&] { return !recorderWith("guard-marker-1", mark).empty(); }, 2000ms));
  // Behind the configured passphrase the lines run.
  qvtest::WriteFile("/tmp/fuse_d/qvauto", passphrase() + "\nguard-marker-2\n");
  restart();
  EXPECT_TRUE(qvtest::WaitFor([&] { return !recorderWith("guard-marker-2", mark).empty(); }));
  std::remove("/tmp/fuse_d/qvauto");
}

// "NA" never takes the network from its owner; the owner may ask again and
// gives it back with "NR".
TEST_F(GuardSandbox, NetworkStaysWithItsOwner) {
  const Bytes yvo = {2, 0, 0, 120, 0, 'Y', 'V', 'O', 0};
  const Bytes other = {5, 1, 0, 30, 0, 'T', 'E', 'S', 'T'};
  Bytes granted = answerOf(18, "NA", yvo, QVMBOXtoYVO);
  ASSERT_EQ(granted.size(), 2u);
  EXPECT_EQ(granted[0], 0);
  EXPECT_EQ(answerOf(18, "NA", other, "/to_t_other"), Bytes{1});
  EXPECT_EQ(answerOf(0, "NA", other, "/to_t_other"), Bytes{1});
  barrier();
  EXPECT_EQ(csiValue(answerOf(18, "ci", {82}, "/to_t_other")), (Bytes{'Y', 'V', 'O', 0}));
  // The owner asks again (a restarted supervisor): granted, a new handle.
  Bytes again = answerOf(18, "NA", yvo, QVMBOXtoYVO);
  ASSERT_EQ(again.size(), 2u);
  EXPECT_EQ(again[0], 0);
  EXPECT_EQ(again[1], static_cast<uint8_t>(granted[1] + 1));
  EXPECT_EQ(answerOf(18, "NR", {again[1]}, QVMBOXtoYVO), Bytes{0});
  barrier();
  Bytes next = answerOf(18, "NA", other, "/to_t_other");
  ASSERT_EQ(next.size(), 2u);
  EXPECT_EQ(next[0], 0);
  EXPECT_EQ(answerOf(18, "NR", {next[1]}, "/to_t_other"), Bytes{0});
}

// TFTP: one exact rule for "ap0", the server on the access point's address
// serving its fixed folder read-only until the next request.
TEST_F(GuardSandbox, TftpServiceIsBoundAndItsRuleExact) {
  const std::string rule = "-i ap0 -p udp -m state --state NEW -m udp --dport 69 -j ACCEPT";
  size_t mark = qvtest::RecorderLines().size();
  // The served folder is fixed: a user item naming another changes nothing.
  EXPECT_EQ(answerOf(0, "EV", Text("rcupdate,/"), "/to_t_tf"), Bytes{0});
  EXPECT_EQ(answerOf(0, "TF", {1}, "/to_t_tf").at(0), 0);
  ASSERT_TRUE(qvtest::WaitFor(
      [&] { return !recorderWith("iptables", mark).empty() && !recorderWith("udpsvd", mark).empty(); }));
  std::vector<std::string> server = recorderWith("udpsvd", mark);
  ASSERT_EQ(server.size(), 1u);
  EXPECT_NE(server[0].find("udpsvd -l 10.5.5.9 10.5.5.9 69 tftpd -r /usr/local/zelko/tftp"),
            std::string::npos)
      << server[0];
  std::vector<std::string> fw = recorderWith("iptables", mark);
  ASSERT_EQ(fw.size(), 1u);
  EXPECT_NE(fw[0].find("-I INPUT 1 " + rule), std::string::npos) << fw[0];
  // The next request removes the same rule.
  EXPECT_EQ(answerOf(0, "TF", {0}, "/to_t_tf").at(0), 0);
  ASSERT_TRUE(qvtest::WaitFor([&] { return recorderWith("iptables", mark).size() == 2; }));
  EXPECT_NE(recorderWith("iptables", mark)[1].find("-D INPUT " + rule), std::string::npos);
}

// One network manager at a time: a second one says so and ends non-zero;
// the first runs on.
TEST_F(GuardSandbox, SecondNetworkManagerIsRefused) {
  const std::string out = "/tmp/qvnet-second.out";
  qvtest::Process second = qvtest::Process::Start({QVNET_PATH}, out);
  int status = second.Wait(10000ms);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_NE(WEXITSTATUS(status), 0);
  EXPECT_NE(
      qvtest::ReadFile(out).find("another qvNet is already running (pid " + std::to_string(daemon_.pid())),
      std::string::npos)
      << qvtest::ReadFile(out);
  EXPECT_TRUE(daemon_.Running());
  barrier();
  // Once the first has ended, a new one starts.
  restart();
  EXPECT_TRUE(daemon_.Running());
}

}  // namespace
