// One phone with many connections at once, against a server whose threads
// all run on one CPU, as on the camera's slower processor: the web server
// then falls behind the gate, which must neither close complete requests
// nor stop the web server while it waits for it. The server runs in this
// test program on its real ports; the load comes from the phone's
// namespace (10.5.5.100) on the other CPUs.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <numeric>
#include <string>
#include <thread>

#include "http_fixture.h"
#include "phone_load.h"
#include "qvtest/csi_double.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr const char* kRoot = "/tmp/www-gate";
constexpr const char* kRequest = "GET /page.txt HTTP/1.1\r\nHost: camera\r\n\r\n";
// A single request after the flood is answered in milliseconds; the limit
// leaves room for a loaded 2-core machine. With the gate stuck, none came
// in minutes.
constexpr auto kAnswerLimit = seconds(10);
// How long the server may take to stop before the test gives up on it.
constexpr auto kStopLimit = seconds(60);

HttpServerConfig gateConfig() {
  HttpServerConfig config = qvhttp_default_config();
  for (auto& option : config.options) {
    if (option.first == "document_root") {
      option.second = kRoot;
    }
  }
  return config;
}

class OneBusyPhone : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    mkdir(kRoot, 0755);
    std::ofstream(std::string(kRoot) + "/page.txt") << "a normal page\n";
    httptest::RaiseOpenFileLimit();
  }
  void SetUp() override {
    csidouble::Reset();
    httptest::SetAccessMode(0);
    serverCpu_ = httptest::AllowedCpus().front();
    httptest::StartPinned(serverCpu_,
                          [this] { server_ = std::make_unique<httptest::ServerScope>(gateConfig()); });
    ASSERT_TRUE(server_->ok());
  }
  // A server that does not stop ends the program after the test's own
  // failures are out, instead of holding the run until its time-out.
  void TearDown() override {
    std::mutex mutex;
    std::condition_variable stopped;
    bool done = false;
    std::thread stopper([&] {
      server_.reset();
      std::lock_guard<std::mutex> lock(mutex);
      done = true;
      stopped.notify_all();
    });
    std::unique_lock<std::mutex> lock(mutex);
    if (!stopped.wait_for(lock, kStopLimit, [&] { return done; })) {
      std::fprintf(stdout, "The server did not stop within %lld s\n",
                   static_cast<long long>(kStopLimit.count()));
      std::fflush(stdout);
      std::_Exit(1);
    }
    lock.unlock();
    stopper.join();
  }
  httptest::LoadPlan plan(int connections) const {
    httptest::LoadPlan p;
    p.connections = connections;
    p.request = kRequest;
    p.avoidCpu = serverCpu_;
    return p;
  }
  // One request on its own connection, answered within the limit.
  void expectAnsweredAtOnce(bool phone) const {
    SCOPED_TRACE(phone ? "from the phone" : "from inside the camera");
    httptest::LoadPlan one = plan(1);
    one.maxRequests = 1;
    one.phone = phone;
    one.requestLimit = kAnswerLimit;
    const httptest::LoadResult r = httptest::PhoneLoad(one);
    EXPECT_EQ(r.answered, 1) << "closed " << r.unanswered << ", refused " << r.refused << ", timed out "
                             << r.timedOut;
    EXPECT_LT(r.took.count(), milliseconds(kAnswerLimit).count()) << "ms";
  }

  int serverCpu_ = 0;
  std::unique_ptr<httptest::ServerScope> server_;
};

// More connections than an address may keep waiting for their head: every
// request is complete as it comes, and each is answered.
TEST_F(OneBusyPhone, EveryRequestOfManyConnectionsIsAnswered) {
  httptest::LoadPlan many = plan(30);
  many.duration = seconds(5);
  many.maxRequests = 3000;
  const httptest::LoadResult r = httptest::PhoneLoad(many);
  EXPECT_GT(r.answered, 0);
  EXPECT_EQ(r.answered, r.started);
  EXPECT_EQ(r.unanswered, 0);
  EXPECT_EQ(r.refused, 0);
  EXPECT_EQ(r.timedOut, 0);
  EXPECT_EQ(r.otherStatus, 0);
}

// 400 connections for 10 s, each a new one when its answer is in: the web
// server stays behind the gate the whole time. Answers keep coming until the
// end, and once the phone lets go, a new request is answered at once, from
// the phone and from inside the camera.
TEST_F(OneBusyPhone, AFloodLeavesTheServerAnswering) {
  httptest::LoadPlan flood = plan(400);
  flood.duration = seconds(10);
  flood.drain = false;
  const httptest::LoadResult r = httptest::PhoneLoad(flood);
  const std::vector<int>& perSecond = r.answeredPerSecond;
  const int lastSeconds =
      perSecond.size() > 7 ? std::accumulate(perSecond.begin() + 7, perSecond.end(), 0) : 0;
  EXPECT_GE(lastSeconds, 100) << "answered " << r.answered << " of " << r.started;
  // Only connections that sat without their head while the gate was full
  // may have been pushed out.
  EXPECT_LT(r.unanswered, r.answered / 20) << "answered " << r.answered;
  expectAnsweredAtOnce(true);
  expectAnsweredAtOnce(false);
}

}  // namespace
