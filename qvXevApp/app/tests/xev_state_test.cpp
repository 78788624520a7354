// State records and supervisor events: key 99 and key 87 in an in-memory
// store, the events on a mailbox of the test's own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <mqueue.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "XevState.h"
#include "YvoEvent.h"
#include "qvTlv.h"

namespace {

std::mutex g_mutex;
std::vector<std::string> g_writes;

// Polls every 1 ms until the condition holds or the (generous) limit passes.
bool WaitFor(const std::function<bool()>& condition) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

std::vector<std::string> TakeWrites() {
  std::lock_guard<std::mutex> hold(g_mutex);
  std::vector<std::string> out;
  out.swap(g_writes);
  return out;
}

}  // namespace

extern "C" int csi_get(uint32_t, uint32_t, uint32_t* len, void*) {
  *len = 0;
  return -1;
}

extern "C" int csi_set(uint32_t key, const void* data, uint32_t len) {
  const auto* b = static_cast<const uint8_t*>(data);
  if (len == 4 && !(key == 87 && b[0] == 0xFF)) {
    char text[16];
    std::snprintf(text, sizeof text, "%u:%02x%02x%02x%02x", key, b[0], b[1], b[2], b[3]);
    std::lock_guard<std::mutex> hold(g_mutex);
    g_writes.push_back(text);
  }
  return 0;
}

namespace {

class StateReports : public ::testing::Test {
 protected:
  void SetUp() override {
    TakeWrites();
    name_ = "/xev_state_test_" + std::to_string(getpid());
    mq_unlink(name_.c_str());
    struct mq_attr attr = {};
    attr.mq_maxmsg = 10;
    attr.mq_msgsize = 1500;
    queue_ = mq_open(name_.c_str(), O_RDWR | O_CREAT | O_NONBLOCK, 0600, &attr);
    ASSERT_NE(static_cast<mqd_t>(-1), queue_);
    reader_ = mq_open(name_.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_NE(static_cast<mqd_t>(-1), reader_);
  }
  void TearDown() override {
    mq_close(reader_);
    mq_unlink(name_.c_str());
  }

  // The events waiting on the mailbox, in order.
  std::vector<uint32_t> Events() {
    std::vector<uint32_t> events;
    char buf[1500];
    ssize_t n;
    while ((n = mq_receive(reader_, buf, sizeof buf, nullptr)) > 0) {
      const uint8_t* arg = tlv_find(reinterpret_cast<const uint8_t*>(buf), TLV_CMDARG);
      uint32_t event = 0;
      if (arg != nullptr) {
        std::memcpy(&event, arg + 4, sizeof event);
      }
      events.push_back(event);
    }
    return events;
  }

  std::string name_;
  mqd_t queue_ = -1;
  mqd_t reader_ = -1;
};

TEST_F(StateReports, NormalRunSequence) {
  XevStateReporter reporter(queue_);
  struct Step {
    uint32_t sub, state, cat, err, event;
    uint32_t stateAfter;
    const char* record;
  };
  const Step steps[] = {
      {1, 1, 1, 0, 26, 1, "99:01010100"},  // thread started, no event
      {1, 2, 1, 0, 26, 2, "99:02010100"},  // probe succeeded
      {1, 3, 1, 0, 26, 3, "99:03010100"},  // login begins
      {1, 4, 1, 0, 12, 4, "99:04010100"},  // logged in
      {1, 5, 1, 0, 32, 5, "99:05010100"},  // uploading
      {1, 9, 1, 0, 29, 9, "99:09010100"},  // paused
      {1, 9, 1, 0, 31, 9, "99:09010100"},  // resumed
      {1, 6, 1, 0, 13, 6, "99:06010100"},  // batch closed
      {1, 7, 1, 0, 26, 7, "99:07010100"},  // stopped
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.record);
    reporter.StateChange(s.sub, s.state, s.cat, s.err, s.event);
    EXPECT_EQ(s.stateAfter, reporter.state());
    EXPECT_EQ(std::vector<std::string>{s.record}, TakeWrites());
  }
  EXPECT_EQ((std::vector<uint32_t>{12, 32, 29, 31, 13}), Events());
}

TEST_F(StateReports, ProbeFailingNineTimes) {
  XevStateReporter reporter(queue_);
  reporter.StateChange(1, 1, 1, 0, 26);
  TakeWrites();
  for (int failure = 1; failure <= 9; ++failure) {
    if (failure < 7) {
      reporter.StateChange(1, reporter.state(), 5, 9, 26);
    } else {
      reporter.StateChange(1, reporter.state(), 3, 9, 14);
    }
  }
  const std::vector<std::string> expected = {"99:01050109", "99:01050109", "99:01050109",
                                             "99:01050109", "99:01050109", "99:01050109",
                                             "99:01030109", "99:08030109", "99:08030109"};
  EXPECT_EQ(expected, TakeWrites());
  EXPECT_EQ(8u, reporter.state());
  EXPECT_EQ((std::vector<uint32_t>{14, 14, 14}), Events());
}

TEST_F(StateReports, RetryNoteNeverChangesStateNorSendsWhateverItsEvent) {
  XevStateReporter reporter(queue_);
  reporter.StateChange(1, 5, 1, 0, 32);
  Events();
  reporter.StateChange(1, 3, 5, 13, 17);
  EXPECT_EQ(5u, reporter.state());
  EXPECT_TRUE(Events().empty());
  // A failure goes to the error state whatever state it names.
  reporter.StateChange(4, 5, 3, 25, 18);
  EXPECT_EQ(8u, reporter.state());
  EXPECT_EQ((std::vector<uint32_t>{18}), Events());
}

TEST_F(StateReports, WithoutTheMailboxTheRecordStillGoesOutAndTheLossIsReported) {
  XevStateReporter reporter(static_cast<mqd_t>(-1));
  reporter.StateChange(1, 4, 1, 0, 12);
  reporter.StateChange(1, 3, 1, 0, 26);  // no event: nothing lost
  const std::vector<std::string> expected = {"99:04010100", "87:7701000a", "99:03010100"};
  EXPECT_EQ(expected, TakeWrites());
  EXPECT_EQ(3u, reporter.state());
}

// The supervisor's mailbox full (its other writers, or a supervisor busy
// elsewhere): an event waits for room and goes out behind what is there once
// one message has been read. When the waits are stopped (the controller's
// stop: a supervisor hanging up on the program reads no more), the waiting
// event gives up, reported as a failed send; an event that finds room still
// goes out.
TEST_F(StateReports, AnEventWaitsForRoomInTheMailboxUntilTheWaitsAreStopped) {
  // A descriptor that blocks, as the program's is.
  const mqd_t writer = mq_open(name_.c_str(), O_WRONLY);
  ASSERT_NE(static_cast<mqd_t>(-1), writer);
  XevStateReporter reporter(writer);
  qvmsg_iobuf filler;
  ASSERT_GT(BuildYvoEvent(&filler, 0), 0);
  auto fill = [&] {
    int n = 0;
    while (mq_send(queue_, reinterpret_cast<const char*>(filler.buf), filler.len, 0) == 0) {
      ++n;
    }
    return n;
  };
  // Runs the change on a thread of its own, as the controller does, and
  // waits until its record is written: its event is then due.
  std::atomic<bool> done{false};
  std::thread reporting;
  auto report = [&](uint32_t state, uint32_t event, const std::string& record) {
    done = false;
    reporting = std::thread([&reporter, &done, state, event] {
      reporter.StateChange(1, state, 1, 0, event);
      done = true;
    });
    return WaitFor([&] {
      std::lock_guard<std::mutex> hold(g_mutex);
      return std::find(g_writes.begin(), g_writes.end(), record) != g_writes.end();
    });
  };

  ASSERT_EQ(10, fill());
  ASSERT_TRUE(report(5, 32, "99:05010100"));
  char buf[1500];
  ASSERT_GT(mq_receive(reader_, buf, sizeof buf, nullptr), 0);  // one place free
  reporting.join();
  EXPECT_EQ(std::vector<std::string>{"99:05010100"}, TakeWrites());
  std::vector<uint32_t> expected(9, 0);
  expected.push_back(32);
  EXPECT_EQ(expected, Events());

  ASSERT_EQ(10, fill());
  ASSERT_TRUE(report(6, 13, "99:06010100"));
  reporter.StopWaiting();
  const bool gaveUp = WaitFor([&] { return done.load(); });
  if (!gaveUp) {
    Events();  // lets a change still waiting go
  }
  reporting.join();
  EXPECT_TRUE(gaveUp) << "the event kept waiting for room after the stop";
  EXPECT_EQ((std::vector<std::string>{"99:06010100", "87:77010009"}), TakeWrites());
  EXPECT_EQ(std::vector<uint32_t>(10, 0), Events());

  reporter.StateChange(1, 7, 1, 0, 29);
  EXPECT_EQ(std::vector<std::string>{"99:07010100"}, TakeWrites());
  EXPECT_EQ(std::vector<uint32_t>{29}, Events());
}

TEST_F(StateReports, ClosedMailboxReportsTheFailedSend) {
  XevStateReporter reporter(reader_);  // opened for reading only: the send fails
  reader_ = mq_open(name_.c_str(), O_RDONLY | O_NONBLOCK);
  reporter.StateChange(1, 4, 1, 0, 12);
  const std::vector<std::string> expected = {"99:04010100", "87:77010009"};
  EXPECT_EQ(expected, TakeWrites());
}

}  // namespace
