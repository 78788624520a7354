// One copy of each daemon at a time: a second copy started beside a running
// one says which copy holds the lock and ends non-zero without touching the
// first one's mailboxes; the first goes on reading its inbox.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <mqueue.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "qvMailboxes.h"
#include "qvtest/mailbox.h"
#include "qvtest/sandbox.h"

namespace {

using namespace std::chrono_literals;

struct Daemon {
  const char* name;  // as the refusal names it
  std::vector<std::string> argv;
  const char* inbox;  // the mailbox the running copy reads
  bool needsRouter;   // started beside a network manager
};

const std::vector<Daemon>& daemons() {
  static const std::vector<Daemon> table = {
      {"qvNet", {QVNET_PATH}, QVMBOXtoQVNET, false},
      {"qvAth", {QVATH_PATH}, QVMBOXtoATH, true},
      {"qvBtMan", {QVBTMAN_PATH}, QVMBOXtoBLE, true},
      {"qvPlatform", {QVPLATFORM_PATH}, QVMBOXtoPLA, true},
      {"yvoDaemon", {YVO_PATH}, QVMBOXtoYVO, true},
      {"camsim", {CAMSIM_PATH, "--no-csi"}, QVMBOXtoCAMERA, true},
      {"qvControlD", {QVCONTROLD_PATH}, QVMBOXtoQVCTLD, true},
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

class SingleInstance : public testing::TestWithParam<size_t> {};

TEST_P(SingleInstance, SecondCopyIsRefusedAndTheFirstRunsOn) {
  const Daemon& d = daemons()[GetParam()];
  SCOPED_TRACE(d.name);
  qvtest::Process router;
  if (d.needsRouter) {
    router = qvtest::Process::StartDaemon({QVNET_PATH}, "/tmp/single-qvnet.out");
    ASSERT_TRUE(qvtest::WaitForMailbox(QVMBOXtoQVNET));
  }
  const std::string firstOut = std::string("/tmp/single-first-") + d.name + ".out";
  const std::string secondOut = std::string("/tmp/single-second-") + d.name + ".out";
  qvtest::Process first = d.argv[0] == CAMSIM_PATH ? qvtest::Process::Start(d.argv, firstOut)
                                                   : qvtest::Process::StartDaemon(d.argv, firstOut);
  ASSERT_TRUE(qvtest::WaitForMailbox(d.inbox, 10000ms)) << qvtest::ReadFile(firstOut);

  qvtest::Process second = qvtest::Process::Start(d.argv, secondOut);
  const int status = second.Wait(10000ms);
  ASSERT_TRUE(WIFEXITED(status)) << "the second copy still runs: " << qvtest::ReadFile(secondOut);
  EXPECT_NE(WEXITSTATUS(status), 0);
  const std::string line = std::string(d.name) + ": another " + d.name + " is already running (pid " +
                           std::to_string(first.pid()) + "); not starting a second one\n";
  EXPECT_NE(qvtest::ReadFile(secondOut).find(line), std::string::npos) << qvtest::ReadFile(secondOut);
  EXPECT_TRUE(qvtest::WaitForSyslog(line.substr(0, line.size() - 1)));

  // The first copy still reads its inbox: a malformed message is taken and
  // dropped, and the copy runs on.
  ASSERT_TRUE(first.Running());
  ASSERT_TRUE(qvtest::SendTo(d.inbox, {0x00, 0x40, 0x00, 0x0c, 0x41}));
  EXPECT_TRUE(qvtest::WaitFor([&] { return waitingIn(d.inbox) == 0; })) << waitingIn(d.inbox);
  EXPECT_TRUE(first.Running());

  // Once it has ended, a new copy starts.
  first.Stop();
  qvtest::Process again = d.argv[0] == CAMSIM_PATH ? qvtest::Process::Start(d.argv, secondOut)
                                                   : qvtest::Process::StartDaemon(d.argv, secondOut);
  EXPECT_TRUE(qvtest::WaitFor([&] { return again.Running() && qvtest::MailboxExists(d.inbox); }, 10000ms))
      << qvtest::ReadFile(secondOut);
  again.Stop();
  if (d.needsRouter) {
    router.Stop();
  }
}

INSTANTIATE_TEST_SUITE_P(Daemons, SingleInstance, testing::Range<size_t>(0, daemons().size()),
                         [](const testing::TestParamInfo<size_t>& info) {
                           return std::string(daemons()[info.param].name);
                         });

}  // namespace
