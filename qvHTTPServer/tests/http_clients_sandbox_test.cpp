// Hostile clients on the phone's network beside a normal one: connections
// that send their request head one byte a second, and thousands of
// connections held open without a byte. The server keeps its 8 workers and
// 30 s request time-out; the normal client must still get its answers at
// once.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "http_fixture.h"
#include "qvtest/csi_double.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kRoot = "/tmp/www-clients";
// A normal request is answered in milliseconds; the limit leaves room for
// a loaded 2-core machine. Starved, the answer came after 30 to 40 s.
constexpr auto kAnswerLimit = std::chrono::seconds(3);

HttpServerConfig clientsConfig() {
  HttpServerConfig config = qvhttp_default_config();
  for (auto& option : config.options) {
    if (option.first == "document_root") {
      option.second = kRoot;
    }
  }
  return config;
}

// Connections of an attacker in the phone's namespace, closed at the end.
class Attack {
 public:
  ~Attack() {
    stop_ = true;
    if (trickle_.joinable()) {
      trickle_.join();
    }
    for (int fd : fds_) {
      close(fd);
    }
  }
  // Opens up to `count` connections to port 80; the number opened.
  size_t Open(size_t count) {
    for (size_t i = 0; i < count; ++i) {
      const int fd = httptest::PhoneConnect(80);
      if (fd < 0) {
        break;
      }
      fds_.push_back(fd);
    }
    return fds_.size();
  }
  // From now on every connection gets one more byte of a request head each
  // second (never the end of it).
  void Trickle() {
    trickle_ = std::thread([this] {
      const std::string head = "GET /page.txt HTTP/1.1\r\nHost: camera\r\nX-Slow: ";
      size_t at = 0;
      while (!stop_) {
        const char byte = at < head.size() ? head[at] : 'a';
        ++at;
        for (int fd : fds_) {
          send(fd, &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        }
        for (int i = 0; i < 10 && !stop_; ++i) {
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
      }
    });
  }

 private:
  std::vector<int> fds_;
  std::thread trickle_;
  std::atomic<bool> stop_{false};
};

class Clients : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    mkdir(kRoot, 0755);
    std::ofstream(std::string(kRoot) + "/page.txt") << "a normal page\n";
    // The attacker's connections are file descriptors of this process.
    httptest::RaiseOpenFileLimit();
  }
  void SetUp() override {
    csidouble::Reset();
    httptest::SetAccessMode(0);
    server_ = std::make_unique<httptest::ServerScope>(clientsConfig());
    ASSERT_TRUE(server_->ok());
  }
  // A few requests of a normal client from the phone, each answered within
  // the limit.
  static void expectNormalClientServed() {
    for (int i = 0; i < 5; ++i) {
      SCOPED_TRACE(i);
      const Clock::time_point start = Clock::now();
      const int fd = httptest::PhoneConnect(80);
      ASSERT_GE(fd, 0);
      const httptest::Response r = httptest::Parse(
          httptest::ExchangeOn(fd, "GET /page.txt HTTP/1.1\r\nHost: camera\r\n\r\n", nullptr, 60000));
      close(fd);
      const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
      EXPECT_EQ(r.status, 200);
      EXPECT_EQ(r.body, "a normal page\n");
      EXPECT_LT(waited, kAnswerLimit) << waited.count() << " ms";
    }
  }
  std::unique_ptr<httptest::ServerScope> server_;
};

TEST_F(Clients, SlowHeadsDoNotStarveANormalClient) {
  Attack attack;
  ASSERT_EQ(attack.Open(50), 50u);
  attack.Trickle();
  // Let the slow heads take whatever they can take.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  expectNormalClientServed();
}

TEST_F(Clients, HeldConnectionsDoNotStarveANormalClient) {
  Attack attack;
  EXPECT_EQ(attack.Open(2000), 2000u);
  expectNormalClientServed();
}

// Loopback connections of this network namespace in TIME_WAIT.
int loopbackTimeWaits() {
  return httptest::LoopbackConnections(httptest::kTcpTimeWait, false);
}

// Every connection from the phone passes the gate's loopback hand-over;
// none of them keeps a loopback port waiting afterwards, so a busy phone
// cannot fill the loopback port range.
TEST_F(Clients, HandOversLeaveNoLoopbackConnectionWaiting) {
  const int before = loopbackTimeWaits();
  for (int i = 0; i < 200; ++i) {
    const int fd = httptest::PhoneConnect(80);
    ASSERT_GE(fd, 0);
    const httptest::Response r = httptest::Parse(
        httptest::ExchangeOn(fd, "GET /page.txt HTTP/1.1\r\nHost: camera\r\n\r\n", nullptr, 10000));
    close(fd);
    ASSERT_EQ(r.status, 200) << i;
  }
  EXPECT_LT(loopbackTimeWaits() - before, 10);
}

}  // namespace
