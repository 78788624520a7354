#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "qvtest/bytes.h"
#include "qvtest/mailbox.h"
#include "qvtest/sandbox.h"

namespace {

TEST(TestSupport, RunCapturesOutputAndStatus) {
  int status = 0;
  EXPECT_EQ("hi\n", qvtest::Run({"sh", "-c", "echo hi; exit 3"}, &status));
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

TEST(TestSupport, StartDaemonFollowsTheDetachedChildNotAnOrphanItStarted) {
  // The detached copy starts a program in the background as the daemons do
  // (fork twice, the middle child exits): an orphan that runs the same
  // program for a moment before its exec, here for as long as its daemon
  // lives. The parent exits once both run.
  const std::string pidfile = "/tmp/testsupport-daemon.pid";
  std::remove(pidfile.c_str());
  qvtest::Process daemon = qvtest::Process::StartDaemon(
      {"/bin/bash", "-c",
       "(d=$BASHPID; ( (while kill -0 $d 2>/dev/null; do sleep 0.1; done) & ); echo $d > " + pidfile +
           "; while :; do sleep 0.1; done) & "
           "while [ ! -s " +
           pidfile + " ]; do sleep 0.01; done; exit 0"});
  EXPECT_EQ(std::to_string(daemon.pid()) + "\n", qvtest::ReadFile(pidfile));
  daemon.Stop(SIGTERM);
}

// A process's state letter from /proc/<pid>/stat ('Z' once its main
// thread has ended, while others may still run), or 0.
char StateOf(pid_t pid) {
  std::string stat = qvtest::ReadFile("/proc/" + std::to_string(pid) + "/stat");
  size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() ? stat[close + 2] : 0;
}

constexpr const char* kThreadsSocket = "/tmp/testsupport-threads.sock";

int UnixSocket(bool listen_on_it) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  std::snprintf(sa.sun_path, sizeof sa.sun_path, "%s", kThreadsSocket);
  int rc = listen_on_it ? (unlink(kThreadsSocket),
                           bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) || listen(fd, 4))
                        : connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  if (rc != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Run by the test below in a copy of this program: detaches, then its main
// thread ends at once while a second thread serves one connection on a
// listening socket until the test closes it (ten seconds at most). The
// launcher ends only once the detached child's main thread has, so the
// test always looks for a process whose main thread is gone.
TEST(TestSupport, HelperDetachedMainThreadEndsFirst) {
  if (std::getenv("QVTEST_THREADS_HELPER") == nullptr) {
    GTEST_SKIP() << "run by DetachedProcessRunsUntilItsLastThreadEnds";
  }
  if (pid_t child = fork(); child != 0) {
    qvtest::WaitFor([child] { return StateOf(child) == 'Z'; }, std::chrono::milliseconds(10000));
    _exit(0);
  }
  int listener = UnixSocket(true);
  timeval limit{10, 0};
  setsockopt(listener, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  std::thread([listener, limit] {
    int peer = accept(listener, nullptr, nullptr);
    if (peer >= 0) {
      setsockopt(peer, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      char c;
      while (read(peer, &c, 1) > 0) {
      }
    }
  }).detach();
  // Ends this thread only, without the unwinding pthread_exit would start
  // through the test framework.
  syscall(SYS_exit, 0);
}

// A detached process has not ended while its main thread is a zombie and
// another thread still runs with the process's descriptors open: a program
// started after it could meet its socket.
TEST(TestSupport, DetachedProcessRunsUntilItsLastThreadEnds) {
  setenv("QVTEST_THREADS_HELPER", "1", 1);
  qvtest::Process helper = qvtest::Process::StartDaemon(
      {"/proc/self/exe", "--gtest_filter=TestSupport.HelperDetachedMainThreadEndsFirst"});
  unsetenv("QVTEST_THREADS_HELPER");
  ASSERT_GT(helper.pid(), 0) << "found with its main thread ended";
  ASSERT_EQ('Z', StateOf(helper.pid()));
  int fd = UnixSocket(false);
  ASSERT_GE(fd, 0) << "the second thread listens";
  EXPECT_TRUE(helper.Running());
  close(fd);
  ASSERT_TRUE(qvtest::WaitFor([&] { return !helper.Running(); }));
  EXPECT_EQ(-1, UnixSocket(false)) << "ended, with its socket closed";
}

TEST(TestSupport, SyslogMarksSeeOnlyNewLines) {
  size_t mark = qvtest::SyslogMark();
  qvtest::Run({"logger", "testsupport-line"});
  EXPECT_TRUE(qvtest::WaitForSyslog("testsupport-line", mark));
  EXPECT_FALSE(
      qvtest::WaitForSyslog("testsupport-line", qvtest::SyslogMark(), std::chrono::milliseconds(50)));
}

TEST(TestSupport, MessageBytes) {
  EXPECT_EQ(qvtest::Hex(qvtest::Message(18, {{'A', qvtest::Text("ZZ")}, {'B', {}}})),
            "00120012"      // 18 bytes, category 18
            "000002415a5a"  // 'A' "ZZ"
            "00000042"      // 'B' empty
            "000000ee");    // end marker
  EXPECT_EQ(qvtest::Message(4, {{'A', {1}}}, false), (qvtest::Bytes{0, 9, 0, 4, 0, 0, 1, 'A', 1}));
  EXPECT_EQ(qvtest::Api(2, 3, {7, 8}), (qvtest::Bytes{0, 2, 3, 0, 2, 7, 8}));
  EXPECT_EQ(qvtest::Concat({{1}, {}, {2, 3}}), (qvtest::Bytes{1, 2, 3}));
  EXPECT_EQ(qvtest::Hex({0x00, 0xab, 0x0f}), "00ab0f");
}

TEST(TestSupport, ElementOfFindsTheFirstOfATypeWithinTheMessage) {
  const qvtest::Bytes m = qvtest::Message(18, {{'A', {1}}, {'B', {2, 3}}, {'B', {4}}});
  EXPECT_EQ(qvtest::ElementOf(m, 'B'), (qvtest::Bytes{2, 3}));
  EXPECT_EQ(qvtest::ElementOf(m, 'C'), qvtest::Bytes{});
  qvtest::Bytes cut(m.begin(), m.begin() + 10);  // 'B' announces two bytes, one came
  EXPECT_EQ(qvtest::ElementOf(cut, 'A'), (qvtest::Bytes{1}));
  EXPECT_EQ(qvtest::ElementOf(cut, 'B'), qvtest::Bytes{});
  EXPECT_EQ(qvtest::ElementOf({0, 4}, 'A'), qvtest::Bytes{});
}

TEST(TestSupport, MailboxesCarryMessages) {
  std::vector<qvtest::Bytes> served;
  {
    qvtest::Mailbox box("/to_t_support", 2);
    ASSERT_TRUE(box.ok());
    EXPECT_TRUE(box.Empty());
    EXPECT_TRUE(qvtest::SendTo("/to_t_support", {1, 2}));
    EXPECT_TRUE(qvtest::SendTo("/to_t_support", {3}));
    EXPECT_FALSE(qvtest::SendTo("/to_t_support", {4}));  // full
    EXPECT_EQ(box.Receive(), (qvtest::Bytes{1, 2}));
    EXPECT_EQ(box.Receive(), (qvtest::Bytes{3}));
    EXPECT_EQ(box.Receive(std::chrono::milliseconds(10)), qvtest::Bytes());
  }
  EXPECT_FALSE(qvtest::MailboxExists("/to_t_support"));
  EXPECT_FALSE(qvtest::SendTo("/to_t_support", {1}));

  std::mutex lock;
  qvtest::MailboxServer server("/to_t_served", 2, [&](const qvtest::Bytes& m) {
    std::lock_guard<std::mutex> hold(lock);
    served.push_back(m);
  });
  ASSERT_TRUE(server.ok());
  EXPECT_TRUE(qvtest::SendTo("/to_t_served", {9}));
  EXPECT_TRUE(qvtest::WaitFor([&] {
    std::lock_guard<std::mutex> hold(lock);
    return served.size() == 1;
  }));
  EXPECT_EQ(served[0], (qvtest::Bytes{9}));
}

}  // namespace
