// One copy of each daemon at a time: a second copy started beside a running
// one says which copy holds the lock, in one line, and ends without touching
// the first one's mailboxes (with 1; the Bluetooth daemon through its
// start-up assertion, whose ASSERT line follows, with -1); the first goes on
// reading its inbox.
// The daemons that detach are started as the platform starts them, so that
// their second copy is refused before it detaches.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <mqueue.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "qvMailboxes.h"
#include "qvtest/mailbox.h"
#include "qvtest/sandbox.h"

namespace {

using namespace std::chrono_literals;

// What runs before the daemon.
enum class World {
  kNone,
  kRouter,  // the network manager
  kCamera,  // the network manager, camsim and the control daemon
};

// A mailbox the test holds in the place of a peer it does not start.
struct Peer {
  const char* name;
  long size;  // of a message
};

constexpr long kMessageSize = 1500;  // a TLV message at most
constexpr long kRecordSize = 88;     // the Bluetooth daemon's GATT records

struct Daemon {
  const char* name;  // as the refusal names it
  std::vector<std::string> argv;
  const char* inbox;  // the mailbox the running copy reads
  World world;
  std::vector<Peer> peers;
  // Inboxes it creates exclusive and leaves behind when it is stopped: they
  // go before the next copy starts.
  std::vector<const char*> leftBehind;
  int status;  // of a second copy, as its parent sees it
  // The condition of the start-up assertion that ends a second copy, null
  // when the one line is all it says.
  const char* assertion;
};

const std::vector<Daemon>& daemons() {
  static const std::vector<Daemon> table = {
      {"qvNet", {QVNET_PATH}, QVMBOXtoQVNET, World::kNone, {}, {}, 1, nullptr},
      {"qvAth", {QVATH_PATH}, QVMBOXtoATH, World::kRouter, {}, {}, 1, nullptr},
      // It asks the Bluetooth daemon for its features at its start, and ends
      // where that daemon's inbox is not there.
      {"qvBtMan", {QVBTMAN_PATH}, QVMBOXtoBLE, World::kRouter, {{QVMBOXtoFWK, kMessageSize}}, {}, 1, nullptr},
      {"qvPlatform", {QVPLATFORM_PATH}, QVMBOXtoPLA, World::kRouter, {}, {}, 1, nullptr},
      {"yvoDaemon", {YVO_PATH}, QVMBOXtoYVO, World::kRouter, {}, {}, 1, nullptr},
      {"camsim", {CAMSIM_PATH, "--no-csi"}, QVMBOXtoCAMERA, World::kRouter, {}, {}, 1, nullptr},
      {"qvControlD", {QVCONTROLD_PATH}, QVMBOXtoQVCTLD, World::kRouter, {}, {}, 1, nullptr},
      // Its messages all go to the Bluetooth manager's inbox, which it waits
      // for before it brings its stack up. A second copy ends with -1.
      {"fernwick",
       {FERNWICK_PATH},
       QVMBOXtoFWK,
       World::kNone,
       {{QVMBOXtoBLE, kMessageSize}},
       {},
       255,
       "!assert_single_instance()"},
      // It asks the control daemon for the camera's model and reads the
      // Bluetooth daemon's records.
      {"qvBleSdkD",
       {BLESDKD_PATH},
       QVMBOXtoBLESDK,
       World::kCamera,
       {{QVMQtoBLESDK, kRecordSize}, {QVMQtoFERNWICK, kRecordSize}},
       {QVMBOXtoQVBLED, QVMBOXtoBLESDK},
       1,
       nullptr},
  };
  return table;
}

long waitingIn(const char* inbox) {
  mqd_t q = mq_open(inbox, O_RDONLY | O_NONBLOCK);
  if (q == static_cast<mqd_t>(-1)) {
    return -1;
  }
  struct mq_attr attr = {};
  mq_getattr(q, &attr);
  mq_close(q);
  return attr.mq_curmsgs;
}

class PeerMailbox {
 public:
  explicit PeerMailbox(const Peer& peer) : name_(peer.name) {
    mq_unlink(name_);
    struct mq_attr attr = {};
    attr.mq_maxmsg = 40;
    attr.mq_msgsize = peer.size;
    q_ = mq_open(name_, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0664, &attr);
  }
  ~PeerMailbox() {
    if (ok()) {
      mq_close(q_);
      mq_unlink(name_);
    }
  }
  PeerMailbox(const PeerMailbox&) = delete;
  PeerMailbox& operator=(const PeerMailbox&) = delete;
  bool ok() const { return q_ != static_cast<mqd_t>(-1); }

 private:
  const char* name_;
  mqd_t q_ = static_cast<mqd_t>(-1);
};

// The source line an ASSERT line names, as "N": it is the code's, not the
// test's.
std::string withoutLineNumbers(const std::string& text) {
  static const std::regex number("(ASSERT:[^/:]+/[^:]+:)[0-9]+:");
  return std::regex_replace(text, number, "$1N:");
}

// Started as the platform starts it: camsim stays in the foreground.
qvtest::Process start(const Daemon& d, const std::string& out) {
  return d.argv[0] == CAMSIM_PATH ? qvtest::Process::Start(d.argv, out)
                                  : qvtest::Process::StartDaemon(d.argv, out);
}

class SingleInstance : public testing::TestWithParam<size_t> {};

TEST_P(SingleInstance, SecondCopyIsRefusedAndTheFirstRunsOn) {
  const Daemon& d = daemons()[GetParam()];
  SCOPED_TRACE(d.name);
  // The flash folder, where the Bluetooth daemon works once detached.
  mkdir("/tmp/fuse_b", 0755);
  qvtest::Process router;
  qvtest::Process camera;
  qvtest::Process control;
  if (d.world != World::kNone) {
    router = qvtest::Process::StartDaemon({QVNET_PATH}, "/tmp/single-qvnet.out");
    ASSERT_TRUE(qvtest::WaitForMailbox(QVMBOXtoQVNET));
  }
  if (d.world == World::kCamera) {
    const size_t mark = qvtest::SyslogMark();
    camera = qvtest::Process::Start({CAMSIM_PATH}, "/tmp/single-camsim.out");
    ASSERT_TRUE(qvtest::WaitForSyslog("camsim READY", mark, 10000ms))
        << qvtest::ReadFile("/tmp/single-camsim.out");
    control = qvtest::Process::StartDaemon({QVCONTROLD_PATH}, "/tmp/single-qvcontrold.out");
    ASSERT_TRUE(qvtest::WaitForMailbox(QVMBOXtoQVCTLD));
  }
  std::vector<std::unique_ptr<PeerMailbox>> peers;
  for (const Peer& p : d.peers) {
    peers.push_back(std::make_unique<PeerMailbox>(p));
    ASSERT_TRUE(peers.back()->ok()) << p.name;
  }
  const std::string firstOut = std::string("/tmp/single-first-") + d.name + ".out";
  const std::string secondOut = std::string("/tmp/single-second-") + d.name + ".out";
  qvtest::Process first = start(d, firstOut);
  ASSERT_TRUE(qvtest::WaitForMailbox(d.inbox, 10000ms)) << qvtest::ReadFile(firstOut);

  qvtest::Process second = qvtest::Process::Start(d.argv, secondOut);
  const int status = second.Wait(10000ms);
  ASSERT_TRUE(WIFEXITED(status)) << "the second copy still runs: " << qvtest::ReadFile(secondOut);
  EXPECT_EQ(d.status, WEXITSTATUS(status)) << qvtest::ReadFile(secondOut);
  const std::string line = std::string(d.name) + ": another " + d.name + " is already running (pid " +
                           std::to_string(first.pid()) + "); not starting a second one";
  // The ASSERT line reaches standard error as the system log echoes it,
  // after the program's name.
  const std::string assertLine =
      d.assertion ? std::string("\033[31mASSERT:") + d.name + "/main:N:" + d.assertion : std::string();
  const std::string err =
      line + "\n" + (d.assertion ? std::string(d.name) + ": " + assertLine + "\n\033[0m\n" : std::string());
  EXPECT_EQ(err, withoutLineNumbers(qvtest::ReadFile(secondOut)));
  EXPECT_TRUE(qvtest::WaitForSyslog(line));
  if (d.assertion) {
    EXPECT_TRUE(qvtest::WaitFor(
        [&] { return withoutLineNumbers(qvtest::Syslog()).find(assertLine) != std::string::npos; }, 5000ms));
  }

  // The first copy still reads its inbox: a malformed message is taken and
  // dropped, and the copy runs on. The send waits for room: a copy that has
  // not come to reading yet may have a full inbox (the control daemon's
  // holds two messages, and the network manager's answer to its
  // subscription comes before its command thread reads).
  ASSERT_TRUE(first.Running());
  ASSERT_TRUE(qvtest::SendTo(d.inbox, {0x00, 0x40, 0x00, 0x0c, 0x41}, true));
  EXPECT_TRUE(qvtest::WaitFor([&] { return waitingIn(d.inbox) == 0; }, 10000ms)) << waitingIn(d.inbox);
  EXPECT_TRUE(first.Running());

  // Once it has ended, a new copy starts.
  first.Stop();
  for (const char* name : d.leftBehind) {
    mq_unlink(name);
  }
  qvtest::Process again = start(d, secondOut);
  EXPECT_TRUE(qvtest::WaitFor([&] { return again.Running() && qvtest::MailboxExists(d.inbox); }, 10000ms))
      << qvtest::ReadFile(secondOut);
  again.Stop();
  for (const char* name : d.leftBehind) {
    mq_unlink(name);
  }
  control.Stop();
  camera.Stop();
  router.Stop();
}

INSTANTIATE_TEST_SUITE_P(Daemons, SingleInstance, testing::Range<size_t>(0, daemons().size()),
                         [](const testing::TestParamInfo<size_t>& info) {
                           return std::string(daemons()[info.param].name);
                         });

}  // namespace
