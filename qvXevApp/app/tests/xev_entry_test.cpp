// The entry's signal forwarding with a controller double: signals go to the
// process as the supervisor sends them, and the calls reach the controller
// in order, from the entry's thread.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "XevEntry.h"

namespace {

std::mutex g_mutex;
std::condition_variable g_changed;
std::vector<std::string> g_calls;

void Record(const std::string& call) {
  std::lock_guard<std::mutex> hold(g_mutex);
  g_calls.push_back(call);
  g_changed.notify_all();
}

// Waits (generously) until `count` calls were made.
bool WaitForCalls(size_t count) {
  std::unique_lock<std::mutex> hold(g_mutex);
  return g_changed.wait_for(hold, std::chrono::seconds(30), [count] { return g_calls.size() >= count; });
}

std::vector<std::string> Calls() {
  std::lock_guard<std::mutex> hold(g_mutex);
  return g_calls;
}

}  // namespace

extern "C" int csi_get(uint32_t, uint32_t, uint32_t* len, void*) {
  *len = 0;
  return -1;
}

extern "C" int csi_set(uint32_t key, const void* data, uint32_t len) {
  const auto* b = static_cast<const uint8_t*>(data);
  if (key == 87 && len == 4 && b[0] != 0xFF) {
    char text[16];
    std::snprintf(text, sizeof text, "87:%02x%02x%02x%02x", b[0], b[1], b[2], b[3]);
    Record(text);
  }
  return 0;
}

namespace {

class FakeControl : public XevControl {
 public:
  int startResult = 0;
  int pauseResult = 0;
  // Sent by the first Stop: two terminating signals at once.
  bool stopRaisesTwoSignals = false;
  ~FakeControl() override { Record("deleted"); }
  int Start() override {
    Record("Start");
    return startResult;
  }
  int Stop() override {
    Record("Stop");
    if (stopRaisesTwoSignals) {
      stopRaisesTwoSignals = false;
      kill(getpid(), SIGTERM);
      kill(getpid(), SIGINT);
    }
    return 0;
  }
  int Pause() override {
    Record("Pause");
    return pauseResult;
  }
  int Resume() override {
    Record("Resume");
    return 0;
  }
  int Join() override {
    Record("Join");
    return 0;
  }
};

class Entry : public ::testing::Test {
 protected:
  void SetUp() override {
    std::lock_guard<std::mutex> hold(g_mutex);
    g_calls.clear();
    xev_app_block_signals();
  }
  void TearDown() override { xev_app_reset_signals(); }

  // Sends the signals one at a time, each once the calls before it arrived,
  // as the supervisor does between ticks.
  static std::thread Sender(std::vector<std::pair<int, size_t>> steps) {
    return std::thread([steps] {
      for (const auto& step : steps) {
        if (!WaitForCalls(step.second)) {
          return;
        }
        kill(getpid(), step.first);
      }
    });
  }
};

TEST_F(Entry, PauseResumeThenHangUpStopsJoinsAndDeletes) {
  auto* control = new FakeControl;
  std::thread sender = Sender({{SIGUSR1, 1}, {SIGUSR2, 2}, {SIGHUP, 3}});
  EXPECT_EQ(0, XevRunEntry(control));
  sender.join();
  const std::vector<std::string> expected = {"Start", "Pause", "Resume", "Stop", "Join", "deleted"};
  EXPECT_EQ(expected, Calls());
}

TEST_F(Entry, FailedPauseAsksForAStopAndTheRunGoesOnUntilTerminated) {
  auto* control = new FakeControl;
  control->pauseResult = 1;
  // A second terminating signal posts no second stop.
  control->stopRaisesTwoSignals = true;
  std::thread sender = Sender({{SIGUSR1, 1}});
  EXPECT_EQ(0, XevRunEntry(control));
  sender.join();
  const std::vector<std::string> expected = {"Start", "Pause", "Stop", "Stop", "Join", "deleted"};
  EXPECT_EQ(expected, Calls());
}

// Signals that come before the controller exists are only logged: an early
// pause and resume reach no controller; an early hang-up stops the run
// right after its start.
TEST_F(Entry, SignalsBeforeTheControllerExistsAreOnlyLogged) {
  kill(getpid(), SIGUSR1);
  kill(getpid(), SIGUSR2);
  EXPECT_FALSE(xev_app_take_early_signals());
  auto* control = new FakeControl;
  std::thread sender = Sender({{SIGHUP, 1}});
  EXPECT_EQ(0, XevRunEntry(control, false));
  sender.join();
  EXPECT_EQ((std::vector<std::string>{"Start", "Stop", "Join", "deleted"}), Calls());
}

TEST_F(Entry, AHangUpBeforeTheControllerExistsStopsTheRunAfterItsStart) {
  kill(getpid(), SIGUSR1);
  kill(getpid(), SIGHUP);
  const bool done = xev_app_take_early_signals();
  EXPECT_TRUE(done);
  auto* control = new FakeControl;
  EXPECT_EQ(0, XevRunEntry(control, done));
  EXPECT_EQ((std::vector<std::string>{"Start", "Stop", "Join", "deleted"}), Calls());
}

TEST_F(Entry, FailedStartReportsAndExitsWithOne) {
  FakeControl control;
  control.startResult = 1;
  // Pending when the start fails: discarded, so its default action cannot
  // end the process once the signals are unblocked.
  kill(getpid(), SIGHUP);
  EXPECT_EQ(1, XevRunEntry(&control));
  const std::vector<std::string> expected = {"Start", "87:77010001"};
  EXPECT_EQ(expected, Calls());
}

// Whether a program started now finds descriptor `fd` open, as a shell
// sees its own descriptors.
bool OpenInAProgramStartedNow(int fd) {
  const std::string test = "[ -e /proc/$$/fd/" + std::to_string(fd) + " ]";
  const pid_t pid = fork();
  if (pid == 0) {
    execl("/bin/sh", "sh", "-c", test.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = -1;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 127) << status;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The upload lock as the supervisor hands it over: an open descriptor,
// not closed on exec, that holds a flock. The program keeps it (and the
// lock) for its life, but no program it starts inherits it; the standard
// descriptors are handed on as before.
TEST(InheritedDescriptors, StayWithTheProgramAndReachNothingItStarts) {
  char path[] = "/tmp/xev_entry_lock_XXXXXX";
  const int lock = mkstemp(path);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(0, fcntl(lock, F_GETFD) & FD_CLOEXEC);
  ASSERT_EQ(0, flock(lock, LOCK_EX));
  ASSERT_TRUE(OpenInAProgramStartedNow(lock)) << "handed on before";
  int before[3];
  for (int fd = 0; fd < 3; ++fd) {
    before[fd] = fcntl(fd, F_GETFD);
  }

  xev_app_keep_inherited_descriptors();

  EXPECT_FALSE(OpenInAProgramStartedNow(lock));
  EXPECT_NE(0, fcntl(lock, F_GETFD) & FD_CLOEXEC);
  const int other = open(path, O_RDONLY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  EXPECT_NE(0, flock(other, LOCK_EX | LOCK_NB)) << "the program still holds the lock";
  EXPECT_EQ(EWOULDBLOCK, errno);
  close(other);
  for (int fd = 0; fd < 3; ++fd) {
    SCOPED_TRACE(fd);
    EXPECT_EQ(before[fd], fcntl(fd, F_GETFD));
    if (before[fd] >= 0 && (before[fd] & FD_CLOEXEC) == 0) {
      EXPECT_TRUE(OpenInAProgramStartedNow(fd));
    }
  }
  close(lock);
  unlink(path);
}

}  // namespace
