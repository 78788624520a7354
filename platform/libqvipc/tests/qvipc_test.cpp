// The IPC stand-in on real sockets: a service served by a thread of the test
// (or by nobody), a client through the platform calls.
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "qvipc.h"
#include "qvipc_server.h"

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

// Serves one service on a thread: every request gets the replies that
// `answer` gives (none, one or several).
class Service {
 public:
  Service(const char* name, std::function<std::vector<Bytes>(const Bytes&)> answer)
      : answer_(std::move(answer)) {
    // Listening starts before the thread does, so a client can connect as soon as the constructor
    // returns; the connection waits in the listen queue until run() accepts it.
    listener_ = qvIpcListen(name);
    if (listener_ >= 0) {
      thread_ = std::thread([this] { run(); });
    }
  }
  ~Service() {
    // The thread must have ended before the descriptors are closed, because run() uses them and
    // clients_ without a lock. Its poll lasts at most 20 ms, so it soon sees stop_.
    stop_ = true;
    if (thread_.joinable()) {
      thread_.join();
    }
    for (int fd : clients_) {
      close(fd);
    }
    if (listener_ >= 0) {
      close(listener_);
    }
  }
  bool ok() const { return listener_ >= 0; }
  // Closes every client channel from the service side.
  void hangUp() { hangUp_ = true; }

 private:
  void run() {
    while (!stop_) {
      // Rebuilt on each pass: entry 0 is the listener and the clients follow. A client accepted in
      // this pass is polled from the next one on.
      std::vector<pollfd> fds{{listener_, POLLIN, 0}};
      for (int fd : clients_) {
        fds.push_back({fd, POLLIN, 0});
      }
      poll(fds.data(), fds.size(), 20);
      if (fds[0].revents & POLLIN) {
        int fd = qvIpcAccept(listener_);
        if (fd >= 0) {
          clients_.push_back(fd);
        }
      }
      // Runs over fds and not clients_, which may just have grown by a client that has no poll
      // result yet.
      for (size_t i = 1; i < fds.size(); ++i) {
        if (!(fds[i].revents & POLLIN)) {
          continue;
        }
        // Larger than QVIPC_MAX_MSG, so any request qvIpcSend lets through fits.
        uint8_t buf[4096];
        int n = qvIpcServerReceive(fds[i].fd, buf, sizeof buf);
        if (n <= 0) {
          continue;
        }
        // The hang-up takes effect when a request arrives, and that request gets no answer.
        // shutdown ends the channel but keeps the descriptor valid, so the destructor can close it
        // exactly once.
        if (hangUp_) {
          shutdown(fds[i].fd, SHUT_RDWR);
          continue;
        }
        for (const Bytes& reply : answer_(Bytes(buf, buf + n))) {
          qvIpcServerSend(fds[i].fd, reply.data(), reply.size());
        }
      }
    }
  }

  std::function<std::vector<Bytes>(const Bytes&)> answer_;
  int listener_ = -1;
  std::vector<int> clients_;
  // Both flags are set by the test's thread and read by the service thread, hence atomic.
  std::atomic<bool> stop_{false};
  std::atomic<bool> hangUp_{false};
  std::thread thread_;
};

class QvIpc : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here keeps the test body from running, so no service name is claimed outside
    // the sandbox.
    ASSERT_NE(nullptr, std::getenv("QV_SANDBOX")) << "run through testbed/sandbox/qvsandbox";
    // Shortens the wait of tests that expect no reply; the 1 replaces a value already set.
    setenv("QVIPC_TIMEOUT_MS", "300", 1);
  }
};

TEST_F(QvIpc, NoServiceMeansNoConnectionAndAZeroHandle) {
  // Starts with non-zero words, so the zeros checked below must come from qvIpcInit.
  qvIpcHandle h = {{7, 7}};
  EXPECT_EQ(-1, qvIpcInit("nobody_here", &h));
  EXPECT_EQ(0u, h.word[0]);
  EXPECT_EQ(0u, h.word[1]);
  EXPECT_EQ(-1, qvIpcInit("nobody_here", nullptr));
  // One character more than the 64 a service name may have.
  EXPECT_EQ(-1, qvIpcInit(std::string(65, 'x').c_str(), &h));
  EXPECT_EQ(-1, qvIpcInit("", &h));
}

TEST_F(QvIpc, CallsOnAHandleNotOpenAreRefused) {
  qvIpcHandle h = {{0, 0}};
  uint8_t buf[QVIPC_MAX_MSG];
  EXPECT_EQ(-1, qvIpcSend(&h, "x", 1));
  EXPECT_EQ(-1, qvIpcReceive(&h, buf));
  qvIpcDestroy(&h);  // nothing happens
  EXPECT_EQ(-1, qvIpcSend(nullptr, "x", 1));
}

TEST_F(QvIpc, RequestAndReplyKeepTheirBoundaries) {
  // Answers each request twice, so "abc" brings "abc" and then "abcabc". Reading 3 and then 6
  // bytes shows that queued replies are not merged.
  Service s("echo", [](const Bytes& req) {
    Bytes twice = req;
    twice.insert(twice.end(), req.begin(), req.end());
    return std::vector<Bytes>{req, twice};
  });
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(-1, qvIpcListen("echo")) << "one server per name";
  qvIpcHandle h = {{0, 0}};
  ASSERT_EQ(0, qvIpcInit("echo", &h));
  EXPECT_EQ(3, qvIpcSend(&h, "abc", 3));
  uint8_t buf[QVIPC_MAX_MSG];
  ASSERT_EQ(3, qvIpcReceive(&h, buf));
  EXPECT_EQ(0, std::memcmp(buf, "abc", 3));
  ASSERT_EQ(6, qvIpcReceive(&h, buf));
  EXPECT_EQ(0, std::memcmp(buf, "abcabc", 6));
  // Lengths 0 and 1501 lie just outside the permitted range and are refused before anything
  // reaches the socket.
  EXPECT_EQ(-1, qvIpcSend(&h, buf, 0));
  EXPECT_EQ(-1, qvIpcSend(&h, buf, QVIPC_MAX_MSG + 1));
  qvIpcDestroy(&h);
  EXPECT_EQ(0u, h.word[0]);
  EXPECT_EQ(0u, h.word[1]);
}

TEST_F(QvIpc, EmptyAndFullSizeRepliesArriveWhole) {
  // The empty reply must come back as 0 and not be taken for a closed channel; the second is
  // exactly the largest size accepted.
  Service s("sizes", [](const Bytes&) { return std::vector<Bytes>{Bytes(), Bytes(QVIPC_MAX_MSG, 0x5a)}; });
  ASSERT_TRUE(s.ok());
  qvIpcHandle h = {{0, 0}};
  ASSERT_EQ(0, qvIpcInit("sizes", &h));
  ASSERT_EQ(1, qvIpcSend(&h, "x", 1));
  uint8_t buf[QVIPC_MAX_MSG];
  EXPECT_EQ(0, qvIpcReceive(&h, buf));
  EXPECT_EQ(QVIPC_MAX_MSG, qvIpcReceive(&h, buf));
  qvIpcDestroy(&h);
}

TEST_F(QvIpc, ReceiveGivesUpAfterTheTimeOut) {
  Service s("silent", [](const Bytes&) { return std::vector<Bytes>{}; });
  ASSERT_TRUE(s.ok());
  qvIpcHandle h = {{0, 0}};
  ASSERT_EQ(0, qvIpcInit("silent", &h));
  ASSERT_EQ(1, qvIpcSend(&h, "x", 1));
  uint8_t buf[QVIPC_MAX_MSG];
  auto t0 = Clock::now();
  EXPECT_EQ(-1, qvIpcReceive(&h, buf));
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
  // The time-out is 300 ms: the lower bound allows for rounding and the upper one for a busy
  // machine.
  EXPECT_GE(ms, 250);
  EXPECT_LT(ms, 2000);
  qvIpcDestroy(&h);
}

TEST_F(QvIpc, ATooLongReplyIsDroppedAndTheBufferKept) {
  // 1501 bytes is the smallest reply that is too long. The two-byte reply behind it must still
  // arrive, which shows that only the oversized one was consumed.
  Service s("big", [](const Bytes&) {
    return std::vector<Bytes>{Bytes(QVIPC_MAX_MSG + 1, 0x11), Bytes{1, 2}};
  });
  ASSERT_TRUE(s.ok());
  qvIpcHandle h = {{0, 0}};
  ASSERT_EQ(0, qvIpcInit("big", &h));
  ASSERT_EQ(1, qvIpcSend(&h, "x", 1));
  // A guard behind the 1500 bytes shows that nothing more is ever written.
  std::vector<uint8_t> buf(QVIPC_MAX_MSG + 16, 0xcc);
  EXPECT_EQ(-1, qvIpcReceive(&h, buf.data()));
  // The fill value is still there, so the refused reply did not reach the caller's buffer.
  EXPECT_EQ(0xcc, buf[0]);
  EXPECT_EQ(2, qvIpcReceive(&h, buf.data()));
  EXPECT_EQ(0xcc, buf[QVIPC_MAX_MSG]);
  qvIpcDestroy(&h);
}

TEST_F(QvIpc, AChannelClosedByTheServiceFailsAtOnce) {
  // A time-out far longer than a loaded machine ever holds the receive up:
  // a receive that waited for it instead of seeing the closed channel takes
  // all of it.
  setenv("QVIPC_TIMEOUT_MS", "20000", 1);
  Service s("hangup", [](const Bytes&) { return std::vector<Bytes>{}; });
  ASSERT_TRUE(s.ok());
  // Set before the client sends, so its first request already triggers the shutdown.
  s.hangUp();
  qvIpcHandle h = {{0, 0}};
  ASSERT_EQ(0, qvIpcInit("hangup", &h));
  ASSERT_EQ(1, qvIpcSend(&h, "x", 1));
  uint8_t buf[QVIPC_MAX_MSG];
  auto t0 = Clock::now();
  EXPECT_EQ(-1, qvIpcReceive(&h, buf));
  // Half of the 20000 ms time-out: a receive that sat it out would fail here.
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count(), 10000);
  qvIpcDestroy(&h);
}

}  // namespace
