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
#include <time.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "netConf.h"
#include "qvauto.h"
#include "qvtest/sandbox.h"

namespace {

using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

constexpr const char* kDaemonOut = "/tmp/qvnet.out";

Bytes text(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

struct Elem {
  int type;
  Bytes value;
};

Bytes msg(int category, const std::vector<Elem>& elems) {
  Bytes b = {0, 0, 0, static_cast<uint8_t>(category)};
  std::vector<Elem> all = elems;
  all.push_back({0xEE, {}});
  for (const Elem& e : all) {
    b.push_back(0);
    b.push_back(static_cast<uint8_t>(e.value.size() >> 8));
    b.push_back(static_cast<uint8_t>(e.value.size()));
    b.push_back(static_cast<uint8_t>(e.type));
    b.insert(b.end(), e.value.begin(), e.value.end());
  }
  b[0] = static_cast<uint8_t>(b.size() >> 8);
  b[1] = static_cast<uint8_t>(b.size());
  return b;
}

Bytes request(int category, const std::string& cmd, const Bytes& arg, const std::string& src,
              const std::string& dst) {
  return msg(category, {{'A', text(cmd)}, {'B', arg}, {'D', text(src)}, {'C', text(dst)}});
}

// The reply rule: category + 1, addresses re-typed in place, TLV_RSPARG.
Bytes reply(int category, const std::string& cmd, const Bytes& arg, const std::string& src,
            const std::string& dst, const Bytes& rsp) {
  return msg(category + 1, {{'A', text(cmd)}, {'B', arg}, {'C', text(src)}, {'D', text(dst)}, {'E', rsp}});
}

std::string hex(const Bytes& b) {
  std::string s;
  char two[3];
  for (uint8_t c : b) {
    std::snprintf(two, sizeof two, "%02x", c);
    s += two;
  }
  return s;
}

// A mailbox of the test: created for reading, removed again at the end.
class Mailbox {
 public:
  explicit Mailbox(const std::string& name, long depth = 2) : name_(name) {
    mq_unlink(name.c_str());
    struct mq_attr a = {};
    a.mq_maxmsg = depth;
    a.mq_msgsize = 1500;
    q_ = mq_open(name.c_str(), O_RDONLY | O_CREAT, 0664, &a);
  }
  ~Mailbox() {
    mq_close(q_);
    mq_unlink(name_.c_str());
  }
  bool ok() const { return q_ != static_cast<mqd_t>(-1); }
  // The next message, or nothing after the time-out.
  Bytes receive(std::chrono::milliseconds timeout = 3000ms) {
    struct timespec deadline;
    clock_gettime(CLOCK_REALTIME, &deadline);
    long ns = deadline.tv_nsec + static_cast<long>(timeout.count() % 1000) * 1000000L;
    deadline.tv_sec += static_cast<time_t>(timeout.count() / 1000) + ns / 1000000000L;
    deadline.tv_nsec = ns % 1000000000L;
    uint8_t buf[1500];
    ssize_t n = mq_timedreceive(q_, reinterpret_cast<char*>(buf), sizeof buf, nullptr, &deadline);
    return n < 0 ? Bytes() : Bytes(buf, buf + n);
  }

 private:
  std::string name_;
  mqd_t q_;
};

bool sendTo(const std::string& mbox, const Bytes& m) {
  mqd_t q = mq_open(mbox.c_str(), O_WRONLY);
  if (q == static_cast<mqd_t>(-1)) {
    return false;
  }
  bool ok = mq_send(q, reinterpret_cast<const char*>(m.data()), m.size(), 0) == 0;
  mq_close(q);
  return ok;
}

// An mqtool peer that owns a mailbox and answers by the reply rule; what it
// receives is read back from its output as raw bytes.
class Peer {
 public:
  Peer(const std::string& mbox, std::vector<std::string> extra)
      : out_("/tmp/peer" + mbox.substr(3) + ".out") {
    std::remove(out_.c_str());
    std::vector<std::string> argv = {MQTOOL_PATH, "peer", mbox, "--reply-to", "/to_qvnet"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    proc_ = qvtest::Process::Start(argv, out_);
    ready_ = qvtest::WaitFor([this] { return qvtest::ReadFile(out_).find("READY") != std::string::npos; });
  }
  bool ready() const { return ready_; }
  // Raw bytes of every message the peer received, in order.
  std::vector<std::string> received() const {
    std::vector<std::string> raws;
    std::istringstream lines(qvtest::ReadFile(out_));
    std::string line;
    while (std::getline(lines, line)) {
      size_t at = line.find(" raw=");
      if (line.rfind("RX ", 0) == 0 && at != std::string::npos) {
        raws.push_back(line.substr(at + 5));
      }
    }
    return raws;
  }
  bool waitReceived(size_t count) const {
    return qvtest::WaitFor([&] { return received().size() >= count; });
  }

 private:
  std::string out_;
  qvtest::Process proc_;
  bool ready_ = false;
};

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
    ASSERT_TRUE(qvtest::WaitForMailbox("/to_qvnet"));
    ASSERT_TRUE(daemon_->Running());
  }
  void TearDown() override { EXPECT_TRUE(daemon_->Running()); }

  // Sends a request through the router and returns what comes back to its
  // source mailbox.
  Bytes ask(const Bytes& req, const std::string& src, std::chrono::milliseconds timeout = 3000ms) {
    Mailbox box(src);
    EXPECT_TRUE(box.ok());
    EXPECT_TRUE(sendTo("/to_qvnet", req));
    return box.receive(timeout);
  }
  // Waits until everything sent before has been handled: the loop handles
  // one message after the other.
  void barrier() {
    Bytes r = ask(request(18, "ZZ", {}, "/to_t_barrier", "/to_qvnet"), "/to_t_barrier");
    ASSERT_EQ(r, reply(18, "ZZ", {}, "/to_t_barrier", "/to_qvnet", {1}));
  }
  static bool daemonErrorHas(const std::string& t) {
    return qvtest::WaitFor([&] { return qvtest::ReadFile(kDaemonOut).find(t) != std::string::npos; });
  }

  static qvtest::Process* daemon_;
};

qvtest::Process* QvNetSandbox::daemon_ = nullptr;

TEST_F(QvNetSandbox, CreatesItsInbox) {
  mqd_t q = mq_open("/to_qvnet", O_WRONLY);
  ASSERT_NE(q, static_cast<mqd_t>(-1));
  struct mq_attr a = {};
  mq_getattr(q, &a);
  mq_close(q);
  EXPECT_EQ(a.mq_maxmsg, 40);
  EXPECT_EQ(a.mq_msgsize, 1500);
}

TEST_F(QvNetSandbox, UnknownCommandOfCategory18IsRefusedByTheDefaultRow) {
  size_t mark = qvtest::SyslogMark();
  Bytes r = ask(request(18, "ZZ", {}, "/to_t1", "/to_qvnet"), "/to_t1");
  EXPECT_EQ(hex(r),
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
  Peer pla("/to_pla", {});
  Peer ble("/to_ble", {});
  ASSERT_TRUE(pla.ready());
  ASSERT_TRUE(ble.ready());
  struct Case {
    int category;
    const char* cmd;
    const char* peer;
    const Peer* p;
  };
  const Case cases[] = {
      {16, "QQ", "/to_pla", &pla}, {14, "BT", "/to_ble", &ble}, {14, "BM", "/to_ble", &ble}};
  size_t seen[2] = {0, 0};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cmd);
    Bytes req = request(c.category, c.cmd, {1, 2, 3}, "/to_t_fwd", c.peer);
    Bytes r = ask(req, "/to_t_fwd");
    EXPECT_EQ(hex(r), hex(reply(c.category, c.cmd, {1, 2, 3}, "/to_t_fwd", c.peer, {0})));
    size_t& n = seen[c.p == &pla ? 0 : 1];
    ASSERT_TRUE(c.p->waitReceived(n + 1));
    EXPECT_EQ(c.p->received()[n], hex(req));  // forwarded unchanged
    ++n;
  }
}

TEST_F(QvNetSandbox, ReaddressesToTheWifiManager) {
  Peer ath("/to_ath", {});
  ASSERT_TRUE(ath.ready());
  size_t mark = qvtest::SyslogMark();
  Mailbox cgi("/to_kqcgi77");
  ASSERT_TRUE(sendTo("/to_qvnet", request(2, "al", {0, 0, 0, 0}, "/to_kqcgi77", "/to_camera")));
  ASSERT_TRUE(ath.waitReceived(1));
  EXPECT_EQ(ath.received()[0], hex(request(12, "al", {0, 0, 0, 0}, "/to_kqcgi77", "/to_ath")));
  // The Wi-Fi manager's answer comes to the reply table, whose row for "al"
  // is not in this build: its default drops it.
  EXPECT_TRUE(qvtest::WaitForSyslog("INdropDefault:0x0d(al)", mark));
  EXPECT_TRUE(cgi.receive(300ms).empty());
}

TEST_F(QvNetSandbox, NoticeToTheControlDaemonIsForwarded) {
  Peer ctl("/to_qvCtlD", {"--depth", "2", "--on", "JR=none"});
  ASSERT_TRUE(ctl.ready());
  Bytes req = request(16, "JR", {}, "/to_qvnet", "/to_qvCtlD");
  ASSERT_TRUE(sendTo("/to_qvnet", req));
  ASSERT_TRUE(ctl.waitReceived(1));
  EXPECT_EQ(ctl.received()[0], hex(req));
}

TEST_F(QvNetSandbox, DropsWhatIsToBeDropped) {
  Peer pla("/to_pla", {});
  ASSERT_TRUE(pla.ready());
  Mailbox sink("/to_t_sink");
  size_t mark = qvtest::SyslogMark();
  // The platform daemon's acknowledgement of "et": asked for by the daemon
  // itself, dropped on its way back.
  ASSERT_TRUE(sendTo("/to_qvnet", request(16, "et", {}, "/to_qvnet", "/to_pla")));
  ASSERT_TRUE(pla.waitReceived(1));
  // Replies and links the router does not serve, addressed to the sink.
  ASSERT_TRUE(sendTo("/to_qvnet", request(17, "et", {}, "/to_pla", "/to_t_sink")));
  ASSERT_TRUE(sendTo("/to_qvnet", request(19, "CI", Bytes(5, 0), "/to_pla", "/to_t_sink")));
  ASSERT_TRUE(sendTo("/to_qvnet", request(21, "ZZ", {}, "/to_t_sink", "/to_t_sink")));
  ASSERT_TRUE(sendTo(
      "/to_qvnet",
      msg(18,
          {{'A', text("ZZ")}, {'B', {}}, {'D', text("/to_t_sink")}, {'C', text("/to_qvnet")}, {'E', {0}}})));
  Bytes broken = request(18, "ZZ", {}, "/to_t_sink", "/to_qvnet");
  broken[broken.size() - 1] = 0x55;
  ASSERT_TRUE(sendTo("/to_qvnet", broken));
  barrier();
  EXPECT_TRUE(sink.receive(200ms).empty());
  EXPECT_TRUE(
      qvtest::WaitForSyslog("ERROR-Unexpected 'ZZ' response in catagory:CAT_QVNET_CMD. Dropping.", mark));
  EXPECT_TRUE(qvtest::WaitForSyslog("ERROR- process_arriving_message - validate failed", mark));
}

TEST_F(QvNetSandbox, LengthLimitsOfTheRows) {
  Peer pla("/to_pla", {});
  ASSERT_TRUE(pla.ready());
  // 10 bytes where "DB" takes at most 9: the default of category 2 refuses.
  Bytes r = ask(request(2, "DB", Bytes(10, 0), "/to_kqcgi78", "/to_qvnet"), "/to_kqcgi78");
  EXPECT_EQ(r, reply(2, "DB", Bytes(10, 0), "/to_kqcgi78", "/to_qvnet", {1}));
  EXPECT_TRUE(daemonErrorHas("ERROR - Illegal parm length DB:(0<=10<=9)\n"));
  // 258 bytes where "CR" takes at most 257: the default of category 16
  // forwards the message to its destination.
  Bytes cr = request(16, "CR", Bytes(258, 7), "/to_t_cr", "/to_pla");
  r = ask(cr, "/to_t_cr");
  EXPECT_EQ(r, reply(16, "CR", Bytes(258, 7), "/to_t_cr", "/to_pla", {0}));
  ASSERT_TRUE(pla.waitReceived(1));
  EXPECT_EQ(pla.received()[0], hex(cr));
  EXPECT_TRUE(daemonErrorHas("ERROR - Illegal parm length CR:(2<=258<=257)\n"));
}

TEST_F(QvNetSandbox, DebugLevelCommand) {
  Mailbox camera("/to_camera", 10);
  Bytes r = ask(request(18, "DB", {0x00, 0x00, 0x10, 0x20, 0x00, 0x01, 0x00, 0x00}, "/to_t_db", "/to_qvnet"),
                "/to_t_db");
  EXPECT_EQ(r,
            reply(18, "DB", {0x00, 0x00, 0x10, 0x20, 0x00, 0x01, 0x00, 0x00}, "/to_t_db", "/to_qvnet", {0}));
  // Passed on to the camera side in host order.
  EXPECT_EQ(hex(camera.receive()),
            hex(request(10, "DB", {0x20, 0x10, 0, 0, 0, 0, 1, 0}, "/to_qvnet", "/to_camera")));
  // Short: refused, nothing changes.
  r = ask(request(18, "DB", {0, 0, 0, 0}, "/to_t_db", "/to_qvnet"), "/to_t_db");
  EXPECT_EQ(r, reply(18, "DB", {0, 0, 0, 0}, "/to_t_db", "/to_qvnet", {1}));
  EXPECT_TRUE(camera.receive(200ms).empty());
  // Back to the initial words for the other cases.
  size_t mark = qvtest::SyslogMark();
  r = ask(request(18, "DB", {0x00, 0x28, 0x54, 0x20, 0x30, 0x00, 0x00, 0x00}, "/to_t_db", "/to_qvnet"),
          "/to_t_db");
  EXPECT_EQ(r,
            reply(18, "DB", {0x00, 0x28, 0x54, 0x20, 0x30, 0x00, 0x00, 0x00}, "/to_t_db", "/to_qvnet", {0}));
  EXPECT_EQ(hex(camera.receive()),
            hex(request(10, "DB", {0x20, 0x54, 0x28, 0, 0, 0, 0, 0x30}, "/to_qvnet", "/to_camera")));
  EXPECT_TRUE(qvtest::WaitForSyslog("KQsetDB: g_debug = 0x00010000 -> 0x30000000", mark));
}

TEST_F(QvNetSandbox, MissingOrFullMailboxCostsOnlyTheMessage) {
  size_t mark = qvtest::SyslogMark();
  ASSERT_TRUE(sendTo("/to_qvnet", request(18, "EX", {}, "/to_t_ex", "/to_qvnet")));
  EXPECT_TRUE(qvtest::WaitForSyslog("MSG_FORWARD (qvMbox_txopen()) failed", mark));
  Mailbox full("/to_t_full", 1);
  ASSERT_TRUE(sendTo("/to_t_full", request(16, "QQ", {}, "/to_t_x", "/to_t_full")));
  ASSERT_TRUE(sendTo("/to_qvnet", request(16, "QQ", {}, "/to_t_x", "/to_t_full")));
  EXPECT_TRUE(qvtest::WaitForSyslog("Mailbox Full: mbox=\"/to_t_full\" >= 1 messages", mark));
  ASSERT_TRUE(sendTo("/to_qvnet", request(16, "QQ", {}, "/to_t_x", "/to_qvnet")));
  EXPECT_TRUE(qvtest::WaitForSyslog("MSG_FORWARD to own inbox /to_qvnet in category 16 dropped", mark));
  barrier();
}

TEST_F(QvNetSandbox, MailboxMadeAfreshGetsTheNextMessage) {
  // The daemon keeps write descriptors open between sends; a mailbox removed
  // and created again under the same name must receive what follows.
  Bytes req = request(16, "QQ", {4}, "/to_t_x", "/to_t_again");
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    Mailbox again("/to_t_again");
    ASSERT_TRUE(sendTo("/to_qvnet", req));
    EXPECT_EQ(again.receive(), req);
  }
  size_t mark = qvtest::SyslogMark();
  ASSERT_TRUE(sendTo("/to_qvnet", req));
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
  ASSERT_TRUE(qvtest::WaitFor([] { return qvtest::RecorderLines().size() >= 3; }));
  std::vector<std::string> lines = qvtest::RecorderLines();
  std::vector<std::string> qvsend;
  for (const std::string& l : lines) {
    EXPECT_NE(l.rfind("/usr/sbin/reboot", 0), 0u) << l;
    if (l.rfind("/usr/local/zelko/scripts/qvsend ", 0) == 0) {
      qvsend.push_back(l);
    }
  }
  ASSERT_EQ(qvsend.size(), 3u);
  EXPECT_NE(std::find(qvsend.begin(), qvsend.end(), "/usr/local/zelko/scripts/qvsend SH\\ 1"), qvsend.end());
  EXPECT_NE(
      std::find(qvsend.begin(), qvsend.end(), "/usr/local/zelko/scripts/qvsend x\\;\\ /usr/sbin/reboot"),
      qvsend.end());
  std::remove(QVAUTO_FILE);
}

}  // namespace
