// The daemon in the sandbox. World: qvNet started as at boot (it detaches),
// mqtool peers playing the platform daemon ("/to_pla"), the Wi-Fi manager
// ("/to_ath"), the Bluetooth manager ("/to_ble") and the control daemon
// ("/to_qvCtlD"), and mailboxes of the test itself standing in for the
// programs that send requests and for the camera ("/to_camera"). Everything
// goes through "/to_qvnet"; the checks read the bytes that arrive, the
// system log, the daemon's standard error and the recorders.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <mqueue.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "netBytes.h"
#include "netConf.h"
#include "netPeer.h"
#include "qvMailboxes.h"
#include "qvauto.h"
#include "qvtest/mailbox.h"
#include "qvtest/sandbox.h"

namespace {

using nettest::ask;
using nettest::Bytes;
using nettest::Hex;
using nettest::Message;
using nettest::Peer;
using nettest::reply;
using nettest::request;
using nettest::Text;
using namespace std::chrono_literals;

// Waits for room, as a daemon's send does.
bool sendTo(const std::string& mbox, const Bytes& m) {
  return qvtest::SendTo(mbox, m, true);
}

constexpr const char* kDaemonOut = "/tmp/qvnet.out";

class QvNetSandbox : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::remove(kDaemonOut);
    daemon_ = new qvtest::Process(qvtest::Process::StartDaemon({QVNET_PATH}, kDaemonOut));
  }
  static void TearDownTestSuite() {
    delete daemon_;
    daemon_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(qvtest::WaitForMailbox(QVMBOXtoQVNET));
    ASSERT_TRUE(daemon_->Running());
  }
  void TearDown() override { EXPECT_TRUE(daemon_->Running()); }

  // Waits until everything sent before has been handled: the loop handles
  // one message after the other.
  void barrier() {
    Bytes r = ask(request(18, "ZZ", {}, "/to_t_barrier", QVMBOXtoQVNET), "/to_t_barrier");
    ASSERT_EQ(r, reply(18, "ZZ", {}, "/to_t_barrier", "/to_qvnet", {1}));
  }
  static bool daemonErrorHas(const std::string& t) {
    return qvtest::WaitFor([&] { return qvtest::ReadFile(kDaemonOut).find(t) != std::string::npos; });
  }

  static qvtest::Process* daemon_;
};

qvtest::Process* QvNetSandbox::daemon_ = nullptr;

TEST_F(QvNetSandbox, CreatesItsInbox) {
  mqd_t q = mq_open(QVMBOXtoQVNET, O_WRONLY);
  ASSERT_NE(q, static_cast<mqd_t>(-1));
  struct mq_attr a = {};
  mq_getattr(q, &a);
  mq_close(q);
  EXPECT_EQ(a.mq_maxmsg, 40);
  EXPECT_EQ(a.mq_msgsize, 1500);
}

TEST_F(QvNetSandbox, UnknownCommandOfCategory18IsRefusedByTheDefaultRow) {
  size_t mark = qvtest::SyslogMark();
  Bytes r = ask(request(18, "ZZ", {}, "/to_t1", QVMBOXtoQVNET), "/to_t1");
  EXPECT_EQ(Hex(r),
            "002e0013"
            "000002415a5a"
            "00000042"
            "000006432f746f5f7431"
            "000009442f746f5f71766e6574"
            "0000014501"
            "000000ee");
  EXPECT_TRUE(qvtest::WaitForSyslog(
      "INtlcFail: ERROR-Unexpected 'ZZ' command in catagory:CAT_QVNET_CMD. Nacking.", mark));
}

TEST_F(QvNetSandbox, ForwardsToPeersAndCarriesTheirRepliesBack) {
  Peer pla(QVMBOXtoPLA, {});
  Peer ble(QVMBOXtoBLE, {});
  ASSERT_TRUE(pla.ready());
  ASSERT_TRUE(ble.ready());
  struct Case {
    int category;
    const char* cmd;
    const char* peer;
    const Peer* p;
  };
  const Case cases[] = {
      {16, "QQ", QVMBOXtoPLA, &pla}, {14, "BT", QVMBOXtoBLE, &ble}, {14, "BM", QVMBOXtoBLE, &ble}};
  size_t seen[2] = {0, 0};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cmd);
    Bytes req = request(c.category, c.cmd, {1, 2, 3}, "/to_t_fwd", c.peer);
    Bytes r = ask(req, "/to_t_fwd");
    EXPECT_EQ(Hex(r), Hex(reply(c.category, c.cmd, {1, 2, 3}, "/to_t_fwd", c.peer, {0})));
    size_t& n = seen[c.p == &pla ? 0 : 1];
    ASSERT_TRUE(c.p->waitReceived(n + 1));
    EXPECT_EQ(c.p->received()[n], Hex(req));  // forwarded unchanged
    ++n;
  }
}

TEST_F(QvNetSandbox, ReaddressesToTheWifiManager) {
  Peer ath(QVMBOXtoATH, {});
  ASSERT_TRUE(ath.ready());
  qvtest::Mailbox cgi("/to_kqcgi77", 2);
  ASSERT_TRUE(sendTo(QVMBOXtoQVNET, request(2, "al", {0, 0, 0, 0}, "/to_kqcgi77", QVMBOXtoCAMERA)));
  ASSERT_TRUE(ath.waitReceived(1));
  EXPECT_EQ(ath.received()[0], Hex(request(12, "al", {0, 0, 0, 0}, "/to_kqcgi77", "/to_ath")));
  // The Wi-Fi manager's answer goes back to the requester.
  EXPECT_EQ(Hex(cgi.Receive()), Hex(reply(12, "al", {0, 0, 0, 0}, "/to_kqcgi77", "/to_ath", {0})));
}

TEST_F(QvNetSandbox, NoticeToTheControlDaemonIsForwarded) {
  Peer ctl(QVMBOXtoQVCTLD, {"--depth", "2", "--on", "JR=none"});
  ASSERT_TRUE(ctl.ready());
  Bytes req = request(16, "JR", {}, QVMBOXtoQVNET, QVMBOXtoQVCTLD);
  ASSERT_TRUE(sendTo(QVMBOXtoQVNET, req));
  ASSERT_TRUE(ctl.waitReceived(1));
  EXPECT_EQ(ctl.received()[0], Hex(req));
}

TEST_F(QvNetSandbox, DropsWhatIsToBeDropped) {
  Peer pla(QVMBOXtoPLA, {});
  ASSERT_TRUE(pla.ready());
  qvtest::Mailbox sink("/to_t_sink", 2);
  size_t mark = qvtest::SyslogMark();
  // The platform daemon's acknowledgement of "et": asked for by the daemon
  // itself, dropped on its way back.
  ASSERT_TRUE(sendTo(QVMBOXtoQVNET, request(16, "et", {}, QVMBOXtoQVNET, QVMBOXtoPLA)));
  ASSERT_TRUE(pla.waitReceived(1));
  // Replies and links the router does not serve, addressed to the sink.
  ASSERT_TRUE(sendTo(QVMBOXtoQVNET, request(17, "et", {}, QVMBOXtoPLA, "/to_t_sink")));
  ASSERT_TRUE(sendTo(QVMBOXtoQVNET, request(19, "CI", Bytes(5, 0), QVMBOXtoPLA, "/to_t_sink")));
  ASSERT_TRUE(sendTo(QVMBOXtoQVNET, request(21, "ZZ", {}, "/to_t_sink", "/to_t_sink")));
  ASSERT_TRUE(sendTo(QVMBOXtoQVNET, Message(18, {{'A', Text("ZZ")},
                                                 {'B', {}},
                                                 {'D', Text("/to_t_sink")},
                                                 {'C', Text(QVMBOXtoQVNET)},
                                                 {'E', {0}}})));
  Bytes broken = request(18, "ZZ", {}, "/to_t_sink", QVMBOXtoQVNET);
  broken[broken.size() - 1] = 0x55;
  ASSERT_TRUE(sendTo(QVMBOXtoQVNET, broken));
  barrier();
  EXPECT_TRUE(sink.Receive(200ms).empty());
  EXPECT_TRUE(
      qvtest::WaitForSyslog("ERROR-Unexpected 'ZZ' response in catagory:CAT_QVNET_CMD. Dropping.", mark));
  EXPECT_TRUE(qvtest::WaitForSyslog("ERROR- process_arriving_message - validate failed", mark));
}

TEST_F(QvNetSandbox, LengthLimitsOfTheRows) {
  Peer pla(QVMBOXtoPLA, {});
  ASSERT_TRUE(pla.ready());
  // 10 bytes where "DB" takes at most 9: the default of category 0 refuses.
  Bytes r = ask(request(0, "DB", Bytes(10, 0), "/to_t_db78", QVMBOXtoQVNET), "/to_t_db78");
  EXPECT_EQ(r, reply(0, "DB", Bytes(10, 0), "/to_t_db78", "/to_qvnet", {1}));
  EXPECT_TRUE(daemonErrorHas("ERROR - Illegal parm length DB:(0<=10<=9)\n"));
  // 258 bytes where "CR" takes at most 257: the default of category 16
  // forwards the message to its destination.
  Bytes cr = request(16, "CR", Bytes(258, 7), "/to_t_cr", QVMBOXtoPLA);
  r = ask(cr, "/to_t_cr");
  EXPECT_EQ(r, reply(16, "CR", Bytes(258, 7), "/to_t_cr", "/to_pla", {0}));
  ASSERT_TRUE(pla.waitReceived(1));
  EXPECT_EQ(pla.received()[0], Hex(cr));
  EXPECT_TRUE(daemonErrorHas("ERROR - Illegal parm length CR:(2<=258<=257)\n"));
}

TEST_F(QvNetSandbox, DebugLevelCommand) {
  qvtest::Mailbox camera(QVMBOXtoCAMERA, 10);
  Bytes r =
      ask(request(18, "DB", {0x00, 0x00, 0x10, 0x20, 0x00, 0x01, 0x00, 0x00}, "/to_t_db", QVMBOXtoQVNET),
          "/to_t_db");
  EXPECT_EQ(r,
            reply(18, "DB", {0x00, 0x00, 0x10, 0x20, 0x00, 0x01, 0x00, 0x00}, "/to_t_db", "/to_qvnet", {0}));
  // Passed on to the camera side in host order.
  EXPECT_EQ(Hex(camera.Receive()),
            Hex(request(10, "DB", {0x20, 0x10, 0, 0, 0, 0, 1, 0}, "/to_qvnet", "/to_camera")));
  // Short: refused, nothing changes.
  r = ask(request(18, "DB", {0, 0, 0, 0}, "/to_t_db", QVMBOXtoQVNET), "/to_t_db");
  EXPECT_EQ(r, reply(18, "DB", {0, 0, 0, 0}, "/to_t_db", "/to_qvnet", {1}));
  EXPECT_TRUE(camera.Receive(200ms).empty());
  // Back to the initial words for the other cases.
  size_t mark = qvtest::SyslogMark();
  r = ask(request(18, "DB", {0x00, 0x28, 0x54, 0x20, 0x30, 0x00, 0x00, 0x00}, "/to_t_db", QVMBOXtoQVNET),
          "/to_t_db");
  EXPECT_EQ(r,
            reply(18, "DB", {0x00, 0x28, 0x54, 0x20, 0x30, 0x00, 0x00, 0x00}, "/to_t_db", "/to_qvnet", {0}));
  EXPECT_EQ(Hex(camera.Receive()),
            Hex(request(10, "DB", {0x20, 0x54, 0x28, 0, 0, 0, 0, 0x30}, "/to_qvnet", "/to_camera")));
  EXPECT_TRUE(qvtest::WaitForSyslog("KQsetDB: g_debug = 0x00010000 -> 0x30000000", mark));
}

TEST_F(QvNetSandbox, MissingOrFullMailboxCostsOnlyTheMessage) {
  size_t mark = qvtest::SyslogMark();
  ASSERT_TRUE(sendTo(QVMBOXtoQVNET, request(18, "EX", {}, "/to_t_ex", QVMBOXtoQVNET)));
  EXPECT_TRUE(qvtest::WaitForSyslog("MSG_FORWARD (qvMbox_txopen()) failed", mark));
  qvtest::Mailbox full("/to_t_full", 1);
  ASSERT_TRUE(sendTo("/to_t_full", request(16, "QQ", {}, "/to_t_x", "/to_t_full")));
  ASSERT_TRUE(sendTo(QVMBOXtoQVNET, request(16, "QQ", {}, "/to_t_x", "/to_t_full")));
  EXPECT_TRUE(qvtest::WaitForSyslog("Mailbox Full: mbox=\"/to_t_full\" >= 1 messages", mark));
  ASSERT_TRUE(sendTo(QVMBOXtoQVNET, request(16, "QQ", {}, "/to_t_x", QVMBOXtoQVNET)));
  EXPECT_TRUE(qvtest::WaitForSyslog("MSG_FORWARD to own inbox /to_qvnet in category 16 dropped", mark));
  barrier();
}

TEST_F(QvNetSandbox, MailboxMadeAfreshGetsTheNextMessage) {
  // The daemon keeps write descriptors open between sends; a mailbox removed
  // and created again under the same name must receive what follows.
  Bytes req = request(16, "QQ", {4}, "/to_t_x", "/to_t_again");
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    qvtest::Mailbox again("/to_t_again", 2);
    ASSERT_TRUE(sendTo(QVMBOXtoQVNET, req));
    EXPECT_EQ(again.Receive(), req);
  }
  size_t mark = qvtest::SyslogMark();
  ASSERT_TRUE(sendTo(QVMBOXtoQVNET, req));
  EXPECT_TRUE(qvtest::WaitForSyslog("target Mbox=\"/to_t_again\" errno=\"No such file or directory\"", mark));
}

TEST_F(QvNetSandbox, AutomationFileLinesRunAsOneArgumentEach) {
  // The hook as the daemon runs it, here with a configured passphrase.
  conf_clear();
  conf_set(CONF_USER, "passphrase", "varadorav");
  mkdir("/tmp/fuse_d", 0777);
  FILE* f = std::fopen(QVAUTO_FILE, "w");
  ASSERT_NE(f, nullptr);
  std::fputs("varadorav\nSH 1\nx; /usr/sbin/reboot\n$(/usr/sbin/reboot)\n", f);
  std::fclose(f);
  char buf[1500];
  EXPECT_EQ(qvauto(buf, sizeof buf, 0), 3);
  // The three run in the background; the recorder log may hold lines of
  // other programs too.
  auto qvsendLines = [] {
    std::vector<std::string> found;
    for (const std::string& l : qvtest::RecorderLines()) {
      if (l.rfind("/usr/local/zelko/scripts/qvsend ", 0) == 0) {
        found.push_back(l);
      }
    }
    return found;
  };
  ASSERT_TRUE(qvtest::WaitFor([&] { return qvsendLines().size() >= 3; }))
      << testing::PrintToString(qvtest::RecorderLines());
  for (const std::string& l : qvtest::RecorderLines()) {
    EXPECT_NE(l.rfind("/usr/sbin/reboot", 0), 0u) << l;
  }
  std::vector<std::string> qvsend = qvsendLines();
  ASSERT_EQ(qvsend.size(), 3u);
  EXPECT_NE(std::find(qvsend.begin(), qvsend.end(), "/usr/local/zelko/scripts/qvsend SH\\ 1"), qvsend.end());
  EXPECT_NE(
      std::find(qvsend.begin(), qvsend.end(), "/usr/local/zelko/scripts/qvsend x\\;\\ /usr/sbin/reboot"),
      qvsend.end());
  std::remove(QVAUTO_FILE);
}

}  // namespace
