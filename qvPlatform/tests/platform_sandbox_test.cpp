// The platform daemon in the sandbox with the network manager. World: the
// flash provisioned with the factory identity; qvNet and camsim (model 19)
// as the camera boots them; qvPlatform started as at boot (it detaches),
// with a control CGI program in the CGI folder; the cloud's host name
// resolves to this sandbox, where a local stand-in serves the hello page on
// port 80. Peers of the test answer the network manager in the places of
// the Wi-Fi manager, the Bluetooth manager and the control daemon; the test
// plays the offload supervisor ("/to_yvo") and a device manager (a copy of
// sleep named qvDeviceManager), and sends requests through "/to_qvnet" as
// other programs do. The checks read the bytes that come back, the status
// keys (through the CSI library), the credentials file, the recorders and
// the system log.
//
// The cases build on each other and run in their order: start-up, commands,
// a resume, a suspend.
#include <gtest/gtest.h>
#include <mqueue.h>
#include <openssl/evp.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "csi.h"
#include "helloServer.h"
#include "plaTest.h"
#include "qvMailboxes.h"
#include "qvtest/camera_world.h"
#include "qvtest/mailbox.h"
#include "qvtest/sandbox.h"

namespace {

using platest::Bytes;
using platest::Hex;
using platest::Message;
using platest::reply;
using platest::request;
using platest::Text;
using namespace std::chrono_literals;

constexpr const char* kOutput = "/tmp/qvplatform.out";
constexpr const char* kDigest = "/tmp/auth.digest";
constexpr const char* kCgi = "/usr/local/zelko/cgi-bin/qvControl";
constexpr const char* kAlphabet = "0123456789@_-ABCDFGHJKLMNPQRSTVWXYZabcdfghjklmnpqrstvwxyz";

std::string md5Hex(const std::string& text) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(text.data(), text.size(), md, &n, EVP_md5(), nullptr);
  std::string hex;
  char two[3];
  for (unsigned int i = 0; i < n; ++i) {
    std::snprintf(two, sizeof two, "%02x", md[i]);
    hex += two;
  }
  return hex;
}

Bytes csiValue(uint32_t key) {
  uint8_t buf[1400];
  uint32_t len = 0;
  if (csi_get(key, sizeof buf, &len, buf) != 0) {
    return {};
  }
  return Bytes(buf, buf + (len < sizeof buf ? len : sizeof buf));
}
std::string csiText(uint32_t key) {
  Bytes b = csiValue(key);
  return std::string(b.begin(), b.end());
}

// The network manager reads secret keys to their owners only, so the test
// finds them where the store keeps them: the text of the item `name` in the
// saved configuration, once it is there ("" until then).
std::string storedSecret(const std::string& name) {
  std::string text;
  qvtest::WaitFor([&] {
    const std::string conf = qvtest::ReadFile("/tmp/fuse_b/conf.json");
    size_t at = conf.find("\"" + name + "\"");
    size_t open = at == std::string::npos ? at : conf.find('"', conf.find(':', at) + 1);
    size_t close = open == std::string::npos ? open : conf.find('"', open + 1);
    if (close == std::string::npos) {
      return false;
    }
    text = conf.substr(open + 1, close - open - 1);
    return true;
  });
  return text;
}

// The offload supervisor's side of the suspend event: every message is
// kept, and an "EV" answers category 25 with one byte 0 to its sender.
class Supervisor {
 public:
  Supervisor()
      : server_(QVMBOXtoYVO, 10, [this](const Bytes& m) {
          {
            std::lock_guard<std::mutex> lock(mutex_);
            got_.push_back(m);
          }
          const Bytes srcBytes = qvtest::ElementOf(m, 0x44);
          const std::string src(srcBytes.begin(), srcBytes.end());
          if (!src.empty()) {
            qvtest::SendTo(
                src,
                Message(25, {{0x41, Text("EV")}, {0x42, {0}}, {0x44, Text(QVMBOXtoYVO)}, {0x43, Text(src)}}));
          }
        }) {}
  bool ok() const { return server_.ok(); }
  std::vector<Bytes> got() {
    std::lock_guard<std::mutex> lock(mutex_);
    return got_;
  }

 private:
  std::mutex mutex_;
  std::vector<Bytes> got_;
  qvtest::MailboxServer server_;
};

// A daemon's place: commands are answered by the reply rule (category + 1,
// addresses re-typed, TLV_RSPARG {0}) into "/to_qvnet" when `answer`.
class RulePeer {
 public:
  RulePeer(const std::string& name, long depth, bool answer)
      : server_(name, depth, [answer](const Bytes& m) {
          if (!answer || m.size() < 8 || (m[3] & 1) != 0) {
            return;
          }
          Bytes r(m.begin(), m.end() - 4);
          r[3] = static_cast<uint8_t>(r[3] + 1);
          for (size_t at = 4; at + 4 <= r.size();) {
            if (r[at + 3] == 0x43 || r[at + 3] == 0x44) {
              r[at + 3] = r[at + 3] == 0x43 ? 0x44 : 0x43;
            }
            at += 4 + static_cast<size_t>(r[at + 1] << 8 | r[at + 2]);
          }
          for (uint8_t b : {0, 0, 1, 0x45, 0, 0, 0, 0, 0xee}) {
            r.push_back(b);
          }
          r[0] = static_cast<uint8_t>(r.size() >> 8);
          r[1] = static_cast<uint8_t>(r.size());
          qvtest::SendTo(QVMBOXtoQVNET, r);
        }) {}
  bool ok() const { return server_.ok(); }

 private:
  qvtest::MailboxServer server_;
};

class PlatformSandbox : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The hello page's host is this sandbox.
    qvtest::WriteFile("/run/qvsandbox/hosts", "127.0.0.1 localhost\n127.0.0.1 api.orvanta.com\n");
    ASSERT_EQ(mount("/run/qvsandbox/hosts", "/etc/hosts", nullptr, MS_BIND, nullptr), 0);
    hello_ = new platest::HelloServer(80);
    ASSERT_TRUE(hello_->ok());
    mkdir("/usr/local/zelko/cgi-bin", 0755);
    qvtest::WriteFile(kCgi,
                      "#!/bin/sh\nprintf '{\"method\":\"%s\",\"path\":\"%s\",\"query\":\"%s\"}' "
                      "\"$REQUEST_METHOD\" \"$PATH_INFO\" \"$QUERY_STRING\"\necho oops >&2\n");
    chmod(kCgi, 0755);
    world_ = new qvtest::CameraWorld("/to_t_script");
    std::string why;
    ASSERT_TRUE(world_->Start({PROVISION_IDENTITY_PATH, QVNET_PATH, CAMSIM_PATH}, {}, &why)) << why;
    ath_ = new RulePeer(QVMBOXtoATH, 10, true);
    ble_ = new RulePeer(QVMBOXtoBLE, 10, true);
    ctl_ = new RulePeer(QVMBOXtoQVCTLD, 2, false);
    ASSERT_TRUE(ath_->ok() && ble_->ok() && ctl_->ok());
    startDaemon();
  }
  static void TearDownTestSuite() {
    delete daemon_;
    daemon_ = nullptr;
    delete world_;
    world_ = nullptr;
    delete ath_;
    delete ble_;
    delete ctl_;
    delete hello_;
    hello_ = nullptr;
  }
  static void startDaemon() {
    delete daemon_;
    daemon_ = new qvtest::Process(qvtest::Process::StartDaemon({QVPLATFORM_PATH}, kOutput));
    ASSERT_TRUE(qvtest::WaitForMailbox(QVMBOXtoPLA));
    // Start-up is over once the credentials file is there.
    ASSERT_TRUE(qvtest::WaitFor([] { return access(kDigest, F_OK) == 0; }));
  }
  void SetUp() override {
    ASSERT_TRUE(world_->Running());
    ASSERT_TRUE(daemon_->Running());
  }
  void TearDown() override { EXPECT_TRUE(daemon_->Running()); }

  static Bytes ask(const Bytes& req, const std::string& src, std::chrono::milliseconds timeout = 5000ms) {
    qvtest::Mailbox box(src, 2);
    EXPECT_TRUE(box.ok());
    EXPECT_TRUE(qvtest::SendTo(QVMBOXtoQVNET, req, true));
    return box.Receive(timeout);
  }
  static bool script(const std::string& text) {
    std::string why;
    bool ok = world_->Script(text, &why);
    EXPECT_TRUE(ok) << why;
    return ok;
  }

  static qvtest::CameraWorld* world_;
  static qvtest::Process* daemon_;
  static platest::HelloServer* hello_;
  static RulePeer* ath_;
  static RulePeer* ble_;
  static RulePeer* ctl_;
};

qvtest::CameraWorld* PlatformSandbox::world_ = nullptr;
qvtest::Process* PlatformSandbox::daemon_ = nullptr;
platest::HelloServer* PlatformSandbox::hello_ = nullptr;
RulePeer* PlatformSandbox::ath_ = nullptr;
RulePeer* PlatformSandbox::ble_ = nullptr;
RulePeer* PlatformSandbox::ctl_ = nullptr;

TEST_F(PlatformSandbox, StartUpMakesInboxPasswordAndCredentials) {
  mqd_t q = mq_open(QVMBOXtoPLA, O_WRONLY);
  ASSERT_NE(q, static_cast<mqd_t>(-1));
  struct mq_attr a = {};
  mq_getattr(q, &a);
  mq_close(q);
  EXPECT_EQ(a.mq_maxmsg, 10);
  EXPECT_EQ(a.mq_msgsize, 1500);

  const std::string password = storedSecret("CSI_HTTP_PASSWORD");
  ASSERT_EQ(password.size(), 16u);
  EXPECT_EQ(password.find_first_not_of(kAlphabet), std::string::npos);
  const std::string line = "zelkoUser:zelkoRealm:" + md5Hex("zelkoUser:zelkoRealm:" + password);
  EXPECT_EQ(qvtest::ReadFile(kDigest), line);
  struct stat st;
  ASSERT_EQ(stat(kDigest, &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(qvtest::WaitFor([] { return access("/tmp/fuse_d/MISC/card", F_OK) == 0; }));
  // The subscription's first notification arrived and was logged.
  EXPECT_TRUE(qvtest::WaitForSyslog("CN subscription CSI_WLAN_INRANGE_ASSOC(0x0d) -> len="));

  // A later start keeps the password and writes the same file.
  daemon_->Stop();
  std::remove(kDigest);
  startDaemon();
  EXPECT_EQ(storedSecret("CSI_HTTP_PASSWORD"), password);
  EXPECT_EQ(qvtest::ReadFile(kDigest), line);
  EXPECT_EQ(qvtest::Syslog().find(password), std::string::npos);
}

TEST_F(PlatformSandbox, ControlCgiThroughTheRouter) {
  struct Case {
    const char* name;
    std::string request;
    std::string output;
  };
  const Case cases[] = {
      {"command with query", "/qv/qvControl/command/shutter?p=1",
       "{\"method\":\"GET\",\"path\":\"command/shutter\",\"query\":\"p=1\"}"},
      {"program alone", "/qv/qvControl", "{\"method\":\"GET\",\"path\":\"\",\"query\":\"\"}"},
      {"quotes stay text", "/qv/qvControl/a'b?x=$(reboot);`id`",
       "{\"method\":\"GET\",\"path\":\"a'b\",\"query\":\"x=$(reboot);`id`\"}"},
      {"no such program", "/qv/qvNothing", ""},
      {"no prefix", "/nothing/here", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes arg = Text(c.request);
    Bytes rsp = {0};
    for (char ch : c.output) {
      rsp.push_back(static_cast<uint8_t>(ch));
    }
    EXPECT_EQ(Hex(ask(request(16, "GC", arg, "/to_t_gc", QVMBOXtoPLA), "/to_t_gc")),
              Hex(reply(16, "GC", arg, "/to_t_gc", "/to_pla", &rsp)));
  }
  for (const std::string& line : qvtest::RecorderLines()) {
    EXPECT_EQ(line.find("reboot"), std::string::npos) << line;
  }
}

TEST_F(PlatformSandbox, UnknownAndMalformedMessages) {
  const Bytes refused = {1};
  EXPECT_EQ(Hex(ask(request(16, "QQ", {}, "/to_t_qq", QVMBOXtoPLA), "/to_t_qq")),
            Hex(reply(16, "QQ", {}, "/to_t_qq", "/to_pla", &refused)));
  // Straight into the inbox: no destination, then bytes that are no message.
  ASSERT_TRUE(qvtest::SendTo(QVMBOXtoPLA,
                             Message(16, {{0x41, Text("FB")}, {0x42, {}}, {0x44, Text("/to_t_x")}}), true));
  ASSERT_TRUE(qvtest::SendTo(QVMBOXtoPLA, Bytes{0xff, 0xff, 0, 16, 1, 2, 3}, true));
  ASSERT_TRUE(qvtest::SendTo(QVMBOXtoPLA, Bytes{0}, true));
  const Bytes ack = {0};
  EXPECT_EQ(Hex(ask(request(16, "OD", {}, "/to_t_od", QVMBOXtoPLA), "/to_t_od")),
            Hex(reply(16, "OD", {}, "/to_t_od", "/to_pla", &ack)));
  EXPECT_TRUE(daemon_->Running());
}

// A control request and a status value carry a phone's text and
// passwords: with both daemons' levels and dumps raised by their "DB" (and
// their lines written to the card), the request's passwords in every
// spelling reach no log, and its text and a status value start no line of
// their own and bring no raw carriage return or escape. An unexpected
// command's argument, dumped at the default level, is masked whole.
TEST_F(PlatformSandbox, PhoneTextAndPasswordsWithTheLevelsRaised) {
  const Bytes unread = Text(std::string("home\0PlaPw4x\0", 14));
  const size_t unexpected = qvtest::SyslogMark();
  {
    qvtest::Mailbox box("/to_t_qq2", 2);
    ASSERT_TRUE(qvtest::SendTo(QVMBOXtoPLA, request(16, "QQ", unread, "/to_t_qq2", QVMBOXtoPLA), true));
    EXPECT_FALSE(box.Receive().empty());
  }
  EXPECT_TRUE(qvtest::WaitForSyslog("PLcmdDefault: UNEXPECTED COMMAND RECEIVED.", unexpected));
  EXPECT_TRUE(qvtest::WaitForSyslog("ERROR 00000000", unexpected));
  // Each daemon's "DB": the network manager's (category 18, words in
  // network order), the platform daemon's (category 16, in the camera's).
  const auto db = [](uint32_t level, uint32_t filter) {
    const Bytes arg = {static_cast<uint8_t>(level >> 24),  static_cast<uint8_t>(level >> 16),
                       static_cast<uint8_t>(level >> 8),   static_cast<uint8_t>(level),
                       static_cast<uint8_t>(filter >> 24), static_cast<uint8_t>(filter >> 16),
                       static_cast<uint8_t>(filter >> 8),  static_cast<uint8_t>(filter)};
    EXPECT_FALSE(ask(request(18, "DB", arg, "/to_t_pladb", QVMBOXtoQVNET), "/to_t_pladb").empty());
    const size_t mark = qvtest::SyslogMark();
    ASSERT_TRUE(
        qvtest::SendTo(QVMBOXtoPLA,
                       request(16, "DB", qvtest::Concat({platest::le32(level), platest::le32(filter)}),
                               QVMBOXtoQVNET, QVMBOXtoPLA),
                       true));
    char applied[32];
    std::snprintf(applied, sizeof applied, "-> 0x%08x\n", filter);
    EXPECT_TRUE(qvtest::WaitForSyslog(applied, mark));
  };
  db(0x3dffff7f, 0xffffffff);
  const std::string gc = "/qv/qvNothing/x?ssid=a\nMkGc\r\x1bz&Pw=PlaPw1x&p%77=PlaPw2x&pw=PlaPw3x";
  const Bytes empty = {0};
  EXPECT_EQ(Hex(ask(request(16, "GC", Text(gc), "/to_t_gc2", QVMBOXtoPLA), "/to_t_gc2")),
            Hex(reply(16, "GC", Text(gc), "/to_t_gc2", "/to_pla", &empty)));
  // A status key's change with the phone's name, as the network manager
  // notifies its subscribers.
  const std::string name = "a\nMkCn\r\x1bz";
  ASSERT_TRUE(qvtest::SendTo(
      QVMBOXtoPLA,
      request(16, "CN", qvtest::Concat({{86}, platest::le32(static_cast<uint32_t>(name.size())), Text(name)}),
              QVMBOXtoQVNET, QVMBOXtoPLA),
      true));
  EXPECT_TRUE(qvtest::WaitFor([] {
    return qvtest::ReadFile(kOutput).find("CSI_PHONE_NAME(0x56) -> \"a\\x0aMkCn\\x0d\\x1bz\"") !=
           std::string::npos;
  })) << qvtest::ReadFile(kOutput);
  EXPECT_TRUE(qvtest::WaitFor([] {
    return qvtest::ReadFile(kOutput).find(
               "url: /qv/qvNothing/x?ssid=a\\x0aMkGc\\x0d\\x1bz&Pw=<password>&p%77="
               "<password>&pw=<password>") != std::string::npos;
  })) << qvtest::ReadFile(kOutput);
  EXPECT_TRUE(
      qvtest::WaitForSyslog("QvControl cmd: /qv/qvNothing/x?ssid=a\\x0aMkGc\\x0d\\x1bz&Pw=<password>"));
  db(0x00285420, 0x30000000);

  for (const std::string& path :
       {std::string(kOutput), std::string(qvtest::CameraWorld::kQvnetOutput),
        std::string("/run/qvsandbox/syslog.log"), std::string("/tmp/fuse_d/wifi_log.txt")}) {
    SCOPED_TRACE(path);
    const std::string text = qvtest::ReadFile(path);
    for (const char* secret : {"PlaPw1x", "PlaPw2x", "PlaPw3x", "PlaPw4x"}) {
      EXPECT_EQ(text.find(secret), std::string::npos) << secret;
    }
    for (const char* marker : {"MkGc", "MkCn"}) {
      for (size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + 1)) {
        const size_t end = at + std::strlen(marker);
        EXPECT_TRUE(at > 0 && text[at - 1] != '\n') << text.substr(at, 80);
        EXPECT_TRUE(end >= text.size() || (text[end] != '\r' && text[end] != '\x1b')) << text.substr(at, 80);
      }
    }
  }
  EXPECT_NE(qvtest::ReadFile("/tmp/fuse_d/wifi_log.txt").find("MkGc"), std::string::npos);
}

TEST_F(PlatformSandbox, BroadcastNoticeIsAcknowledgedToItsRequester) {
  // The network manager re-addresses the legacy "BC" to the platform
  // daemon; the acknowledgement finds its way back to the requester.
  const Bytes arg = Text("note");
  const Bytes ack = {0};
  EXPECT_EQ(Hex(ask(request(2, "BC", arg, "/to_kqcgi77", QVMBOXtoQVNET), "/to_kqcgi77")),
            Hex(reply(2, "BC", arg, "/to_kqcgi77", "/to_pla", &ack)));
}

TEST_F(PlatformSandbox, InternetCheckReportsToTheNetworkManager) {
  struct Case {
    const char* body;
    uint8_t state;
  };
  for (const Case& c : {Case{"Success", 4}, Case{"Down for maintenance", 12}, Case{"Success", 4}}) {
    SCOPED_TRACE(c.body);
    hello_->setBody(c.body);
    const int before = hello_->requests();
    ASSERT_TRUE(qvtest::SendTo(QVMBOXtoQVNET, request(16, "et", {}, QVMBOXtoQVNET, QVMBOXtoPLA), true));
    EXPECT_TRUE(qvtest::WaitFor([&] { return hello_->requests() > before; }));
    // The network manager stores the result in CSI_NETWORK_PROVISION_STATE.
    EXPECT_TRUE(qvtest::WaitFor([&] { return csiValue(59).size() >= 1 && csiValue(59)[0] == c.state; }));
  }
}

TEST_F(PlatformSandbox, ResumeStartsTheCheckScriptAndWritesCloudValues) {
  const uint8_t staging[4] = {1, 0, 0, 0};
  ASSERT_EQ(csi_set(124, staging, sizeof staging), 0);
  size_t mark = qvtest::SyslogMark();
  ASSERT_TRUE(script("notice HR hex:0002"));
  EXPECT_TRUE(qvtest::WaitForSyslog("PR Platform Resume ok", mark));
  // With every peer's answer the resume completes.
  EXPECT_TRUE(qvtest::WaitForSyslog("set_suspend_state: SS_RESUMED", mark));
  EXPECT_TRUE(qvtest::WaitForRecorder("/usr/local/zelko/scripts/certstorecheck.sh"));
  EXPECT_TRUE(qvtest::WaitFor([] {
    return storedSecret("CSI_XEV_CLIENT_SECRET") ==
           "d3659acc4dafc260b088bb07287523ba21e34f7f83278f70c6ce6a2cb0f6840b";
  }));
  // A test program is no owner: "ci" refuses it the secret.
  EXPECT_TRUE(csiValue(106).empty());
  EXPECT_EQ(csiText(105), "5f205d2064c0441b20710130c08d6ef23e52f19d657f31accc37c41fc129174f");
  EXPECT_EQ(csiText(23), "https://api.staging.orvanta.com");
  EXPECT_EQ(qvtest::Syslog().find("d3659acc4dafc260"), std::string::npos);
}

TEST_F(PlatformSandbox, SuspendResetsSupervisorDeviceManagerAndState) {
  Supervisor yvo;
  ASSERT_TRUE(yvo.ok());
  mkdir("/tmp/dm", 0755);
  const std::string dm = "/tmp/dm/qvDeviceManager";
  qvtest::WriteFile(dm, qvtest::ReadFile("/bin/sleep"));
  chmod(dm.c_str(), 0755);
  qvtest::Process manager = qvtest::Process::Start({dm, "60"});
  ASSERT_TRUE(manager.Running());
  // Running under its name once the exec is done.
  const std::string comm = "/proc/" + std::to_string(manager.pid()) + "/comm";
  ASSERT_TRUE(qvtest::WaitFor([&] { return qvtest::ReadFile(comm) == "qvDeviceManager\n"; }));
  const uint8_t busy = 0x1e;
  ASSERT_EQ(csi_set(34, &busy, 1), 0);

  size_t mark = qvtest::SyslogMark();
  ASSERT_TRUE(script("notice SU"));
  ASSERT_TRUE(qvtest::WaitFor([&] { return !yvo.got().empty(); }));
  const std::string box = QVMBOX_YVO_PREFIX + std::to_string(daemon_->pid());
  EXPECT_EQ(
      Hex(yvo.got()[0]),
      Hex(Message(24,
                  {{0x41, Text("EV")}, {0x42, {33, 0, 0, 0}}, {0x44, Text(box)}, {0x43, Text("/to_yvo")}})));
  EXPECT_TRUE(qvtest::WaitForSyslog("YVO reset complete.", mark));
  EXPECT_TRUE(qvtest::WaitForSyslog("qvDeviceManager still alive - killing", mark));
  EXPECT_TRUE(qvtest::WaitFor([&] { return !manager.Running(); }));
  EXPECT_TRUE(qvtest::WaitForSyslog("qvPlatform suspended.", mark));
  // The network manager took the answer and goes on with its suspend.
  EXPECT_TRUE(qvtest::WaitForSyslog("PS Platform Suspend ok", mark));
  ASSERT_FALSE(csiValue(34).empty());
  EXPECT_EQ(csiValue(34)[0], 0x0f);
  EXPECT_FALSE(qvtest::MailboxExists(box));
}

}  // namespace
