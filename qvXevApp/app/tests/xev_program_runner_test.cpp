// Outside programs run through an argument vector within a time limit.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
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
  EXPECT_EQ(kXevRun_ExecFailed, XevRunProgram({"/nonexistent/qvDeviceManager"}, 1000, &status));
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

// A child kept from its exec (here held stopped by a tracer from its first
// instruction on, as the scheduler held a starved one for minutes in a
// loaded test run) still ends at the limit: the runner does not wait for
// the exec's report past it, whether its poll works or fails. The test
// process traces a stand-in of the upload program, which runs a program
// with a limit of 1 s, and keeps the child that program forks stopped. For
// a poll that fails, the stand-in may open no descriptor from its fork on
// (poll refuses more descriptors than the open-file limit, EINVAL).
TEST(ProgramRunner, AChildThatNeverReachesItsExecIsKilledAtTheLimit) {
  const struct {
    const char* what;
    bool pollFails;
  } cases[] = {{"poll works", false}, {"poll fails", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int result[2];
    ASSERT_EQ(0, pipe(result));
    const pid_t uploader = fork();
    ASSERT_GE(uploader, 0);
    if (uploader == 0) {
      close(result[0]);
      if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0 || raise(SIGSTOP) != 0) {
        _exit(1);
      }
      int status = 0;
      const auto start = std::chrono::steady_clock::now();
      const int outcome[2] = {XevRunProgram({"/bin/true"}, 1000, &status),
                              static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                   std::chrono::steady_clock::now() - start)
                                                   .count())};
      _exit(write(result[1], outcome, sizeof outcome) == static_cast<ssize_t>(sizeof outcome) ? 0 : 1);
    }
    close(result[1]);
    int status = 0;
    ASSERT_EQ(uploader, waitpid(uploader, &status, 0));
    ASSERT_TRUE(WIFSTOPPED(status) && WSTOPSIG(status) == SIGSTOP);
    ASSERT_EQ(0, ptrace(PTRACE_SETOPTIONS, uploader, nullptr, PTRACE_O_TRACEFORK | PTRACE_O_EXITKILL));
    ASSERT_EQ(0, ptrace(PTRACE_CONT, uploader, nullptr, nullptr));
    // The stand-in's stops are let go (with their signals); its child's
    // first stop is kept, and its end reaped, so that its parent learns of
    // it.
    pid_t child = 0;
    bool ended = false;
    bool limited = !c.pollFails;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!ended && std::chrono::steady_clock::now() < limit) {
      const pid_t pid = waitpid(-1, &status, __WALL | WNOHANG);
      if (pid <= 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }
      if (pid == uploader && WIFSTOPPED(status)) {
        const bool forked = status >> 8 == (SIGTRAP | PTRACE_EVENT_FORK << 8);
        unsigned long id = 0;
        if (forked && ptrace(PTRACE_GETEVENTMSG, uploader, nullptr, &id) == 0) {
          child = static_cast<pid_t>(id);
        }
        if (forked && c.pollFails) {
          const struct rlimit none = {0, 0};
          limited = prlimit(uploader, RLIMIT_NOFILE, &none, nullptr) == 0;
        }
        ptrace(PTRACE_CONT, uploader, nullptr, forked ? 0 : WSTOPSIG(status));
      }
      ended = pid == uploader && (WIFEXITED(status) || WIFSIGNALED(status));
    }
    if (!ended) {
      kill(uploader, SIGKILL);
      if (child > 0) {
        kill(child, SIGKILL);
        waitpid(child, nullptr, __WALL);
      }
      waitpid(uploader, nullptr, __WALL);
    }
    int outcome[2] = {-1, -1};
    const ssize_t n = ended ? read(result[0], outcome, sizeof outcome) : 0;
    close(result[0]);
    ASSERT_TRUE(limited) << "the open-file limit was not set";
    ASSERT_TRUE(ended) << "the runner still waited for the exec 30 s after its limit of 1 s";
    ASSERT_GT(child, 0) << "no child was forked";
    ASSERT_EQ(static_cast<ssize_t>(sizeof outcome), n);
    EXPECT_EQ(kXevRun_TimedOut, outcome[0]);
    EXPECT_GE(outcome[1], 1000);
    EXPECT_LT(outcome[1], 20000);
  }
}

}  // namespace
