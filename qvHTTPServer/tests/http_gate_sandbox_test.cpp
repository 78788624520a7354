// One phone with many connections at once, against a server whose threads
// all run on one CPU, as on the camera's slower processor: the web server
// then falls behind the gate, which must neither close complete requests
// nor stop the web server while it waits for it. And the same on two CPUs,
// where the gate's thread and the web server's accept() run at the same
// time and each hand-over must still reach its own client. The server runs
// in this test program on its real ports; the load comes from the phone's
// namespace (10.5.5.100) on the other CPUs, another phone is 10.5.5.101
// there, and the camera's own clients come from 127.0.0.1 to port 8000.
#include <gtest/gtest.h>
#include <sys/socket.h>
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
#include "qvtest/sandbox.h"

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
// Another phone, an address of its own on the phone's network.
constexpr const char* kOtherPhone = "10.5.5.101";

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
    int status = -1;
    qvtest::Run({"ip", "-n", "phone", "addr", "add", std::string(kOtherPhone) + "/24", "dev", "phone0"},
                &status);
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

// The page from another phone, and from the camera itself on its internal
// port: each answered within the limit, with the page.
void expectPageAnswered(bool phone) {
  SCOPED_TRACE(phone ? "from another phone" : "from inside the camera on port 8000");
  const std::string limit = std::to_string(seconds(kAnswerLimit).count());
  const auto start = std::chrono::steady_clock::now();
  const httptest::Response r =
      phone ? httptest::Phone({"--interface", kOtherPhone, "--max-time", limit,
                               "http://" + std::string(httptest::kCamera) + "/page.txt"})
            : httptest::Local({"--max-time", limit, "http://127.0.0.1:8000/page.txt"});
  const auto took = std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - start);
  EXPECT_EQ(r.status, 200) << "curl " << r.exitCode << " after " << took.count() << " ms";
  EXPECT_EQ(r.body, "a normal page\n");
  EXPECT_LT(took.count(), milliseconds(kAnswerLimit).count()) << "ms";
}

// Connections of one phone that send a head a byte at a time as fast as
// they can, each replaced by a new one when the camera refuses it, for
// 10 s: meanwhile another phone and the camera's own client are answered
// at once, and the gate's thread spends no more than a little per byte it
// got (one that peeked a growing head again for each byte had another
// phone wait 32 s behind 16 such connections, and minutes behind 50).
TEST_P(OneBusyPhone, HeadsSentAByteAtATimeLeaveTheServerAnswering) {
  // The gate's CPU time per byte the phone sent: a look and a wake for it,
  // and a new connection for every few hundred.
  constexpr double kCpuMicrosPerByte = 5;
  for (const int connections : {16, 50}) {
    SCOPED_TRACE(std::to_string(connections) + " connections");
    httptest::TricklePlan trickle;
    trickle.connections = connections;
    trickle.duration = seconds(10);
    trickle.avoidCpus = serverCpus_;
    const long long cpu = httptest::ThreadCpuMs("qvhttp-gate");
    ASSERT_GE(cpu, 0);
    httptest::TrickleResult r;
    std::thread phone([&] { r = httptest::Trickle(trickle); });
    std::this_thread::sleep_for(seconds(3));  // well into the trickle
    expectPageAnswered(true);
    expectPageAnswered(false);
    phone.join();
    const long long used = httptest::ThreadCpuMs("qvhttp-gate") - cpu;
    ASSERT_TRUE(r.ran);
    std::printf("%d connections: %lld bytes on %d connections (%d answered 400), gate CPU %lld ms\n",
                connections, r.bytes, r.opened, r.answered400, used);
    EXPECT_GT(r.bytes, 0);
    EXPECT_LE(static_cast<double>(used) * 1000, kCpuMicrosPerByte * static_cast<double>(r.bytes))
        << "ms of CPU for " << r.bytes << " bytes";
  }
}

// A gallery's 30 connections on port 80 beside the camera's own client on
// port 8000: both ports are served.
TEST_P(OneBusyPhone, AGalleryLeavesTheCameraPortAnswering) {
  httptest::LoadPlan gallery = plan(30);
  gallery.duration = seconds(8);
  httptest::LoadResult r;
  std::thread phone([&] { r = httptest::PhoneLoad(gallery); });
  std::this_thread::sleep_for(seconds(2));
  expectPageAnswered(false);
  phone.join();
  EXPECT_GT(r.answered, 0);
  EXPECT_EQ(r.answered, r.started);
  EXPECT_LT(r.slowest.count(), milliseconds(kAnswerLimit).count()) << "ms";
}

// Heads with each kind of ending, from the phone: the gate hands each over
// where the web server ends it or refuses it, so each is answered at once
// (not at the gate's 10 s head deadline, nor after the web server's 30 s
// request time-out). A head that the web server does not end with its
// first piece ("\n\r\n") goes on when its end comes.
TEST_P(OneBusyPhone, EveryHeadEndingIsAnsweredAtOnce) {
  struct Case {
    const char* name;
    std::string head;
    std::string rest;  // sent 200 ms later, when not empty
    int status;
  };
  const std::string line = "GET /page.txt HTTP/1.1";
  const Case kCases[] = {
      {"CRLF CRLF", line + "\r\nHost: camera\r\n\r\n", "", 200},
      {"LF LF", line + "\nHost: camera\n\n", "", 200},
      {"CRLF LF", line + "\r\nHost: camera\r\n\n", "", 200},
      {"LF CRLF, then LF", line + "\nHost: camera\n\r\n", "\n", 200},
      {"a control byte", line + "\r\nHost: cam\x01era", "", 400},
      {"a tab", line + "\r\nHost:\tcamera", "", 400},
      {"DEL", line + "\r\nHost: camera\x7f", "", 400},
  };
  // Far below the deadlines above, with room for a loaded machine.
  constexpr milliseconds kAtOnce{2000};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const int fd = httptest::PhoneConnect(80);
    ASSERT_GE(fd, 0);
    std::string request = c.head;
    if (!c.rest.empty()) {
      ASSERT_EQ(send(fd, c.head.data(), c.head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(c.head.size()));
      std::this_thread::sleep_for(milliseconds(200));
      request = c.rest;
    }
    const auto start = std::chrono::steady_clock::now();
    bool closed = false;
    const std::string answer = httptest::ExchangeOn(fd, request, &closed, static_cast<int>(kAtOnce.count()));
    const auto took = std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - start);
    close(fd);
    EXPECT_TRUE(closed);
    EXPECT_LT(took.count(), kAtOnce.count()) << "ms";
    EXPECT_EQ(answer.compare(0, 12, "HTTP/1.1 " + std::to_string(c.status)), 0) << answer;
  }
}

INSTANTIATE_TEST_SUITE_P(ServerCpus, OneBusyPhone, ::testing::Values(1, 2));

}  // namespace
