// Outside programs run through an argument vector within a time limit.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>

#include "XevProgramRunner.h"

namespace {

TEST(ProgramRunner, ReportsTheExitStatusOfAProgramThatEnds) {
  int status = -1;
  EXPECT_EQ(kXevRun_Exited, XevRunProgram({"/bin/sh", "-c", "exit 3"}, 10000, &status));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(3, WEXITSTATUS(status));
  EXPECT_EQ(kXevRun_Exited, XevRunProgram({"/bin/true"}, 0, &status));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(ProgramRunner, ArgumentsReachTheProgramAsTheyAre) {
  // No shell between: a text with shell syntax is one argument.
  int status = -1;
  EXPECT_EQ(kXevRun_Exited,
            XevRunProgram({"/bin/sh", "-c", "[ \"$1\" = 'a; exit 9' ]", "sh", "a; exit 9"}, 10000, &status));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status));
}

TEST(ProgramRunner, AProgramThatCannotStartIsReportedByTheParent) {
  int status = 0;
  EXPECT_EQ(kXevRun_NotStarted, XevRunProgram({"/nonexistent/qvDeviceManager"}, 1000, &status));
  EXPECT_EQ(ENOENT, status);
  EXPECT_EQ(kXevRun_NotStarted, XevRunProgram({"relative/path"}, 1000, &status));
  EXPECT_EQ(kXevRun_NotStarted, XevRunProgram({}, 1000, &status));
}

TEST(ProgramRunner, AProgramOverItsLimitIsKilledWithItsChildren) {
  // The shell starts a child of its own, which must not survive the limit.
  int status = 0;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(kXevRun_TimedOut, XevRunProgram({"/bin/sh", "-c", "sleep 600 & sleep 600"}, 300, &status));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(SIGKILL, WTERMSIG(status));
}

TEST(ProgramRunner, TheChildStartsWithNoSignalBlocked) {
  // The upload program blocks its signals in every thread; the programs it
  // runs must not inherit that.
  sigset_t blocked;
  sigset_t previous;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGTERM);
  ASSERT_EQ(0, pthread_sigmask(SIG_BLOCK, &blocked, &previous));
  int status = 0;
  const XevRunResult r = XevRunProgram({"/bin/sh", "-c", "kill -TERM $$; sleep 30"}, 20000, &status);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  EXPECT_EQ(kXevRun_Exited, r);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(SIGTERM, WTERMSIG(status));
}

}  // namespace
