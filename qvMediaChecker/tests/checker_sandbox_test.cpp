// The new-media checker as the offload supervisor runs it. World: the
// simulated camera (camsim, --no-csi --direct) serving the media database
// on "rtos_media_db" from a card in /tmp/fuse_d/DCIM, its upload states set
// by script; this test owns "/to_yvo" as the supervisor does, reads the one
// EV message the checker sends there and ends the checker with SIGHUP.
#include <gtest/gtest.h>
#include <mqueue.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "qvMailboxes.h"
#include "qvtest/mailbox.h"
#include "qvtest/sandbox.h"

namespace {

using namespace std::chrono_literals;
using qvtest::Bytes;

constexpr const char* kCamsimOutput = "/tmp/camsim.out";
constexpr const char* kCheckerOutput = "/tmp/checker.out";

// The EV message of an event, byte for byte: header, "EV", the event
// little-endian, source and destination "/to_yvo", end marker.
Bytes eventMessage(uint8_t event) {
  Bytes m = {0x00, 0x2C, 0x00, 0x18, 0x00, 0x00,  0x02, 0x41, 'E',
             'V',  0x00, 0x00, 0x04, 0x42, event, 0x00, 0x00, 0x00};
  for (uint8_t type : {0x44, 0x43}) {
    Bytes element = {0x00, 0x00, 0x07, type, '/', 't', 'o', '_', 'y', 'v', 'o'};
    m.insert(m.end(), element.begin(), element.end());
  }
  Bytes end = {0x00, 0x00, 0x00, 0xEE};
  m.insert(m.end(), end.begin(), end.end());
  return m;
}

// The next message of an open mailbox (messages of `size` bytes at most)
// within five seconds; empty when none came.
Bytes receiveWithin5s(mqd_t q, size_t size) {
  Bytes buf(size);
  struct timespec deadline;
  clock_gettime(CLOCK_REALTIME, &deadline);
  deadline.tv_sec += 5;
  const ssize_t n = mq_timedreceive(q, reinterpret_cast<char*>(buf.data()), buf.size(), nullptr, &deadline);
  buf.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return buf;
}

void touch(const std::string& path) {
  qvtest::WriteFile(path, "x");
}

class Checker : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(nullptr, std::getenv("QV_SANDBOX")) << "run through testbed/sandbox/qvsandbox";
    for (const char* d : {"/tmp/fuse_d", "/tmp/fuse_d/DCIM", "/tmp/fuse_d/DCIM/100ZELKO"}) {
      mkdir(d, 0777);
    }
    touch("/tmp/fuse_d/DCIM/100ZELKO/ZELK0001.JPG");
    touch("/tmp/fuse_d/DCIM/100ZELKO/ZELK0002.MP4");
    touch("/tmp/fuse_d/DCIM/100ZELKO/ZELK0003.JPG");
  }
  void TearDown() override {
    checker_.Stop(SIGKILL);
    camsim_.Stop(SIGTERM);
    unsetenv("QVIPC_TIMEOUT_MS");
  }

  void startCamsim(const std::string& script) {
    ASSERT_TRUE(qvtest::StartMediaCamsim(&camsim_, CAMSIM_PATH, script, kCamsimOutput))
        << qvtest::ReadFile(kCamsimOutput);
  }

  void startChecker() { checker_ = qvtest::Process::Start({CHECKER_PATH}, kCheckerOutput); }

  // The checker stays until the supervisor's hang-up ends it.
  void expectIdleUntilHangUp() {
    EXPECT_EQ(-1, checker_.Wait(200ms)) << "the checker ended by itself";
    const int status = checker_.Stop(SIGHUP);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(SIGHUP, WTERMSIG(status));
  }

  qvtest::Process camsim_;
  qvtest::Process checker_;
};

TEST_F(Checker, SendsTheEventOfTheUploadStates) {
  struct Case {
    const char* name;
    const char* script;
    uint8_t event;
  };
  const Case cases[] = {
      {"all new", "", 24},
      {"every medium in state 2",
       "db set 100ZELKO/ZELK0001.JPG us=2\ndb set 100ZELKO/ZELK0002.MP4 us=2\n"
       "db set 100ZELKO/ZELK0003.JPG us=2\n",
       23},
      {"uploaded and batch complete",
       "db set 100ZELKO/ZELK0001.JPG us=1\ndb set 100ZELKO/ZELK0002.MP4 us=2\n"
       "db set 100ZELKO/ZELK0003.JPG us=5\n",
       23},
      {"one medium failed",
       "db set 100ZELKO/ZELK0001.JPG us=2\ndb set 100ZELKO/ZELK0002.MP4 us=4\n"
       "db set 100ZELKO/ZELK0003.JPG us=2\n",
       24},
      {"one medium to try later",
       "db set 100ZELKO/ZELK0001.JPG us=1\ndb set 100ZELKO/ZELK0002.MP4 us=1\n"
       "db set 100ZELKO/ZELK0003.JPG us=3\n",
       24},
      {"database answers with a cut histogram", "db fault 10 short 60\n", 25},
      // A status is a warning only: the counters that came are read.
      {"whole histogram with status 3", "db fault 10 status 3\n", 24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    startCamsim(c.script);
    qvtest::Mailbox yvo(QVMBOXtoYVO);
    ASSERT_TRUE(yvo.ok());
    startChecker();
    EXPECT_EQ(eventMessage(c.event), yvo.Receive(5000ms));
    EXPECT_TRUE(yvo.Empty()) << "one event only";
    expectIdleUntilHangUp();
    camsim_.Stop(SIGTERM);
  }
}

TEST_F(Checker, DatabaseThatNeverAnswers) {
  // Each of the 11 attempts waits 100 ms for its reply and pauses 100 ms.
  startCamsim("db fault 10 none\n");
  setenv("QVIPC_TIMEOUT_MS", "100", 1);
  qvtest::Mailbox yvo(QVMBOXtoYVO);
  const auto start = std::chrono::steady_clock::now();
  startChecker();
  EXPECT_EQ(eventMessage(25), yvo.Receive(10000ms));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 2000ms);
  expectIdleUntilHangUp();
}

TEST_F(Checker, NoDatabaseAtAll) {
  // No service to connect to: the check fails at once.
  qvtest::Mailbox yvo(QVMBOXtoYVO);
  startChecker();
  EXPECT_EQ(eventMessage(25), yvo.Receive(2000ms));
  expectIdleUntilHangUp();
}

TEST_F(Checker, MailboxOfTheSupervisorKeepsItsAttributes) {
  startCamsim("");
  mq_unlink(QVMBOXtoYVO);
  struct mq_attr attr = {};
  attr.mq_maxmsg = 3;
  attr.mq_msgsize = 64;
  mqd_t q = mq_open(QVMBOXtoYVO, O_RDONLY | O_CREAT, 0600, &attr);
  ASSERT_NE(static_cast<mqd_t>(-1), q);
  startChecker();
  EXPECT_EQ(eventMessage(24), receiveWithin5s(q, 64));
  struct mq_attr now = {};
  mq_getattr(q, &now);
  EXPECT_EQ(3, now.mq_maxmsg);
  EXPECT_EQ(64, now.mq_msgsize);
  mq_close(q);
  mq_unlink(QVMBOXtoYVO);
  expectIdleUntilHangUp();
}

TEST_F(Checker, CreatesTheMailboxWhenMissing) {
  startCamsim("");
  mq_unlink(QVMBOXtoYVO);
  startChecker();
  ASSERT_TRUE(qvtest::WaitForMailbox(QVMBOXtoYVO));
  mqd_t q = mq_open(QVMBOXtoYVO, O_RDONLY);
  ASSERT_NE(static_cast<mqd_t>(-1), q);
  struct mq_attr attr = {};
  mq_getattr(q, &attr);
  EXPECT_EQ(10, attr.mq_maxmsg);
  EXPECT_EQ(1500, attr.mq_msgsize);
  EXPECT_EQ(eventMessage(24), receiveWithin5s(q, 1500));
  mq_close(q);
  mq_unlink(QVMBOXtoYVO);
  expectIdleUntilHangUp();
}

TEST_F(Checker, WaitsWhileTheMailboxIsFull) {
  startCamsim("");
  qvtest::Mailbox yvo(QVMBOXtoYVO, 3);
  ASSERT_TRUE(yvo.ok());
  const Bytes other = {0x00, 0x08, 0x00, 0x18, 0x00, 0x00, 0x00, 0xEE};
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(qvtest::SendTo(QVMBOXtoYVO, other));
  }
  startChecker();
  // The checker has its answer long before this and waits for room.
  EXPECT_EQ(-1, checker_.Wait(500ms));
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(other, yvo.Receive(1000ms));
  }
  EXPECT_EQ(eventMessage(24), yvo.Receive(5000ms));
  expectIdleUntilHangUp();
}

}  // namespace
