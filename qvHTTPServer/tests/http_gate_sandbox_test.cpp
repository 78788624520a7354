// One phone with many connections at once, against a server whose threads
// all run on one CPU, as on the camera's slower processor: the web server
// then falls behind the gate, which must neither close complete requests
// nor stop the web server while it waits for it. And the same on two CPUs,
// where the gate's thread and the web server's accept() run at the same
// time and each hand-over must still reach its own client. The server runs
// in this test program on its real ports; the load comes from the phone's
// namespace (10.5.5.100) on the other CPUs.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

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

// Loopback connections of this network namespace that are established: the
// gate's placeholders to the web server's loopback port (both ends). One
// stays only while a worker holds a placeholder that was never swapped for
// its client, which it does until the request time-out (30 s).
int establishedLoopbackEnds() {
  return httptest::LoopbackConnections(httptest::kTcpEstablished, true);
}

HttpServerConfig gateConfig() {
  HttpServerConfig config = qvhttp_default_config();
  for (auto& option : config.options) {
    if (option.first == "document_root") {
      option.second = kRoot;
    }
  }
  return config;
}

// The parameter: the number of CPUs the server's threads run on.
class OneBusyPhone : public ::testing::TestWithParam<int> {
 protected:
  static void SetUpTestSuite() {
    mkdir(kRoot, 0755);
    std::ofstream(std::string(kRoot) + "/page.txt") << "a normal page\n";
    httptest::RaiseOpenFileLimit();
  }
  void SetUp() override {
    csidouble::Reset();
    httptest::SetAccessMode(0);
    const std::vector<int> cpus = httptest::AllowedCpus();
    if (cpus.size() < static_cast<size_t>(GetParam())) {
      GTEST_SKIP() << "fewer CPUs than " << GetParam();
    }
    serverCpus_.assign(cpus.begin(), cpus.begin() + GetParam());
    httptest::StartPinned(serverCpus_,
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
    p.avoidCpus = serverCpus_;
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

  std::vector<int> serverCpus_;
  std::unique_ptr<httptest::ServerScope> server_;
};

// More connections than an address may keep waiting for their head, for
// 20 s: every request is complete as it comes, and each is answered without
// waiting on a worker that holds a placeholder instead of a client.
TEST_P(OneBusyPhone, EveryRequestOfManyConnectionsIsAnswered) {
  httptest::LoadPlan many = plan(30);
  many.duration = seconds(20);
  const httptest::LoadResult r = httptest::PhoneLoad(many);
  EXPECT_GT(r.answered, 0);
  EXPECT_EQ(r.answered, r.started);
  EXPECT_EQ(r.unanswered, 0);
  EXPECT_EQ(r.refused, 0);
  EXPECT_EQ(r.timedOut, 0);
  EXPECT_EQ(r.otherStatus, 0);
  EXPECT_LT(r.slowest.count(), milliseconds(kAnswerLimit).count()) << "ms";
  // Every request is answered, so no hand-over is under way.
  EXPECT_EQ(establishedLoopbackEnds(), 0);
}

// 400 connections for 10 s, each a new one when its answer is in: the web
// server stays behind the gate the whole time. Answers keep coming until the
// end, and once the phone lets go, a new request is answered at once, from
// the phone and from inside the camera.
TEST_P(OneBusyPhone, AFloodLeavesTheServerAnswering) {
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

INSTANTIATE_TEST_SUITE_P(ServerCpus, OneBusyPhone, ::testing::Values(1, 2));

}  // namespace
