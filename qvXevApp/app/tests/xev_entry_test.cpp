// The entry's signal forwarding with a controller double: signals go to the
// process as the supervisor sends them, and the calls reach the controller
// in order, from the entry's thread.
#include <gtest/gtest.h>
#include <unistd.h>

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

}  // namespace
