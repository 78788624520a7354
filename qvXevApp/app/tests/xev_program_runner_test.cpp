// Outside programs run through an argument vector within a time limit.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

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

// The upload program killed while a program it runs hangs (a device
// manager that never answers): the program ends with it, although it runs
// in a process group of its own. The test process plays the upload
// program's parent and adopts the orphan, so it sees how it ended.
TEST(ProgramRunner, AProgramEndsWithTheUploadProgramThatRanIt) {
  ASSERT_EQ(0, prctl(PR_SET_CHILD_SUBREAPER, 1));
  char dir[] = "/tmp/xev_runner_XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(dir));
  const std::string pidFile = std::string(dir) + "/pid";
  const pid_t uploader = fork();
  ASSERT_GE(uploader, 0);
  if (uploader == 0) {
    int status = 0;
    XevRunProgram(
        {"/bin/sh", "-c", "echo $$ > \"$1.new\" && mv \"$1.new\" \"$1\" && exec sleep 600", "sh", pidFile},
        600000, &status);
    _exit(0);
  }
  pid_t program = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (program <= 0 && std::chrono::steady_clock::now() < deadline) {
    std::ifstream(pidFile) >> program;
    if (program <= 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ASSERT_GT(program, 0) << "the program did not start";
  ASSERT_EQ(0, kill(uploader, SIGKILL));
  ASSERT_EQ(uploader, waitpid(uploader, nullptr, 0));
  int status = 0;
  bool ended = false;
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!ended && std::chrono::steady_clock::now() < limit) {
    ended = waitpid(program, &status, WNOHANG) == program;
    if (!ended) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  if (!ended) {
    kill(-program, SIGKILL);
    waitpid(program, nullptr, 0);
  }
  prctl(PR_SET_CHILD_SUBREAPER, 0);
  unlink(pidFile.c_str());
  rmdir(dir);
  ASSERT_TRUE(ended) << "the program outlived the upload program";
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
}

}  // namespace
