/*
 * Tries the test support helpers on real programs: running a command, following a daemon and
 * searching the syslog.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include "qvtest/sandbox.h"

namespace {

TEST(TestSupport, RunCapturesOutputAndStatus) {
  int status = 0;
  EXPECT_EQ("hi\n", qvtest::Run({"sh", "-c", "echo hi; exit 3"}, &status));
  // The status is in the form wait gives, so the exit code has to be extracted.
  EXPECT_EQ(3, WEXITSTATUS(status));
}

TEST(TestSupport, StartDaemonFollowsTheDetachedChild) {
  // The shell forks a copy of itself and exits, as a daemon detaching does.
  qvtest::Process sleeper =
      qvtest::Process::StartDaemon({"/bin/bash", "-c", "(while :; do sleep 0.1; done) & exit 0"});
  ASSERT_GT(sleeper.pid(), 0);
  EXPECT_TRUE(sleeper.Running());
  sleeper.Stop(SIGTERM);
  EXPECT_FALSE(sleeper.Running());
}

TEST(TestSupport, SyslogMarksSeeOnlyNewLines) {
  size_t mark = qvtest::SyslogMark();
  qvtest::Run({"logger", "testsupport-line"});
  EXPECT_TRUE(qvtest::WaitForSyslog("testsupport-line", mark));
  // This mark is taken after the line was logged, so the line must not be found; the 50 ms keeps
  // the expected failure short.
  EXPECT_FALSE(qvtest::WaitForSyslog("testsupport-line", qvtest::SyslogMark(), std::chrono::milliseconds(50)));
}

}  // namespace
