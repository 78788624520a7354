// Network manager: round trips through the router next to a bare relay
// measured in the same run.
//
//   self      a request qvNet answers itself (an unknown command, refused)
//   forward   a request qvNet forwards to a peer, and the peer's reply that
//             it carries back
// The relay is a trivial process doing mq_receive and mq_send: it turns a
// message addressed to itself around, and sends anything else on to the
// mailbox its TLV_DST names (descriptors kept open). The peer answers by the
// reply rule. Each benchmark reports round trips per second and the p50 and
// p99 latency; the end of the run prints qvNet's figures as ratios of the
// relay's. qvNet runs with its debug level at 0, as the relay logs nothing.
//
// All processes share one CPU (the first the run may use), so that the
// figures compare the work per message rather than where the scheduler
// happened to place the processes; QVNET_BENCH_CPU=all leaves them free,
// QVNET_BENCH_CPU=N picks CPU N.
//
// Needs the sandbox (mailboxes of depth 40, "/to_qvnet"):
//   testbed/sandbox/qvsandbox --build build -- build/bench/qvnet_bench
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <mqueue.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench_util.h"
#include "qvMailboxes.h"
#include "qvMsg.h"
#include "qvTlv.h"

namespace {

constexpr const char* kClient = "/to_bench_client";
constexpr const char* kPeerRouted = "/to_bench_peer";    // answers to "/to_qvnet"
constexpr const char* kPeerRelayed = "/to_bench_peer2";  // answers to the relay
constexpr const char* kRelay = "/to_bench_relay";
constexpr int kRoundTrips = 20000;
constexpr int kWarmUp = 500;

mqd_t openRx(const char* name, long depth) {
  mq_unlink(name);
  struct mq_attr a = {};
  a.mq_maxmsg = depth;
  a.mq_msgsize = QVMSG_MAX;
  return mq_open(name, O_RDONLY | O_CREAT, 0664, &a);
}

mqd_t openTx(const char* name) {
  for (int i = 0; i < 500; ++i) {
    mqd_t q = mq_open(name, O_WRONLY);
    if (q != static_cast<mqd_t>(-1)) {
      return q;
    }
    usleep(10000);
  }
  benchutil::Fail(std::string(name) + " did not appear");
}

std::string dstOf(const uint8_t* m) {
  char name[256];
  return sntlv_find_str(name, sizeof name, TLV_DST, m) > 0 ? name : "";
}

// The peer: turns every command into its reply and sends it to `replyTo`.
[[noreturn]] void peerMain(const char* inbox, const char* replyTo) {
  mqd_t rx = openRx(inbox, 40);
  mqd_t tx = openTx(replyTo);
  uint8_t buf[QVMSG_MAX];
  for (;;) {
    ssize_t n = mq_receive(rx, reinterpret_cast<char*>(buf), sizeof buf, nullptr);
    if (n < 0) {
      continue;
    }
    int len = qvmsg_reply_inplace(buf, QVMSG_MAX, "\0", 1);
    if (len > 0) {
      mq_send(tx, reinterpret_cast<const char*>(buf), static_cast<size_t>(len), 0);
    }
  }
}

// The bare relay.
[[noreturn]] void relayMain() {
  mqd_t rx = openRx(kRelay, 40);
  std::map<std::string, mqd_t> out;
  uint8_t buf[QVMSG_MAX];
  for (;;) {
    ssize_t n = mq_receive(rx, reinterpret_cast<char*>(buf), sizeof buf, nullptr);
    if (n < 0 || sntlv_validate(buf, static_cast<int>(n)) != 0) {
      continue;
    }
    int len = static_cast<int>(n);
    std::string dst = dstOf(buf);
    if (dst == kRelay) {
      len = qvmsg_reply_inplace(buf, QVMSG_MAX, "\1", 1);
      dst = dstOf(buf);
    }
    auto it = out.find(dst);
    if (it == out.end()) {
      it = out.emplace(dst, mq_open(dst.c_str(), O_WRONLY)).first;
    }
    if (len > 0 && it->second != static_cast<mqd_t>(-1)) {
      mq_send(it->second, reinterpret_cast<const char*>(buf), static_cast<size_t>(len), 0);
    }
  }
}

std::vector<pid_t> g_children;

void spawn(void (*body)(const char*, const char*), const char* a, const char* b) {
  pid_t pid = fork();
  if (pid == 0) {
    body(a, b);
  }
  g_children.push_back(pid);
}

void relayBody(const char*, const char*) {
  relayMain();
}

void peerBody(const char* inbox, const char* replyTo) {
  peerMain(inbox, replyTo);
}

struct World {
  mqd_t client = static_cast<mqd_t>(-1);
  mqd_t qvnet = static_cast<mqd_t>(-1);
  mqd_t relay = static_cast<mqd_t>(-1);
  pid_t daemon = -1;
};
World g_world;

int build(uint8_t* buf, int category, const char* cmd, const uint8_t* arg, int arglen, const char* dst) {
  qvmsg_iobuf io;
  io.size = QVMSG_MAX;
  qvmsg_build(&io, cmd, arg, arglen, category);
  io.len += sntlv_add_bin(io.buf, QVMSG_MAX, TLV_SRC, static_cast<int>(std::strlen(kClient)), kClient);
  io.len += sntlv_add_bin(io.buf, QVMSG_MAX, TLV_DST, static_cast<int>(std::strlen(dst)), dst);
  io.len += sntlv_add_dat(io.buf, QVMSG_MAX, TLV_EE, 0, 0);
  std::memcpy(buf, io.buf, io.len);
  return static_cast<int>(io.len);
}

bool roundTrip(mqd_t via, const uint8_t* req, int len, uint8_t* rsp) {
  if (mq_send(via, reinterpret_cast<const char*>(req), static_cast<size_t>(len), 0) != 0) {
    return false;
  }
  struct timespec deadline;
  clock_gettime(CLOCK_REALTIME, &deadline);
  deadline.tv_sec += 2;
  return mq_timedreceive(g_world.client, reinterpret_cast<char*>(rsp), QVMSG_MAX, nullptr, &deadline) > 0;
}

void setUp() {
  benchutil::Begin("qvnet_bench", "QVNET_BENCH_CPU");
  g_world.client = openRx(kClient, 2);
  std::string exe = benchutil::BuildPath("QVNET_PATH", "qvNet/qvNet");
  pid_t starter = fork();
  if (starter == 0) {
    execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  waitpid(starter, nullptr, 0);
  g_world.qvnet = openTx(QVMBOXtoQVNET);
  g_world.daemon = benchutil::FindDaemon(exe);
  spawn(relayBody, nullptr, nullptr);
  spawn(peerBody, kPeerRouted, QVMBOXtoQVNET);
  g_world.relay = openTx(kRelay);
  spawn(peerBody, kPeerRelayed, kRelay);
  openTx(kPeerRouted);
  openTx(kPeerRelayed);
  // Debug level 0: nothing logged per message.
  uint8_t buf[QVMSG_MAX];
  uint8_t rsp[QVMSG_MAX];
  int len = build(buf, 18, "DB", benchutil::kQuietDebug, sizeof benchutil::kQuietDebug, QVMBOXtoQVNET);
  if (!roundTrip(g_world.qvnet, buf, len, rsp)) {
    benchutil::Fail("qvNet does not answer");
  }
}

void tearDown() {
  for (pid_t pid : g_children) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  if (g_world.daemon > 0) {
    kill(g_world.daemon, SIGTERM);
  }
  for (const char* name : {kClient, kPeerRouted, kPeerRelayed, kRelay}) {
    mq_unlink(name);
  }
}

std::map<std::string, benchutil::Figures> g_figures;

void measure(benchmark::State& state, const char* name, mqd_t via, int category, const char* cmd,
             const char* dst) {
  uint8_t req[QVMSG_MAX];
  uint8_t rsp[QVMSG_MAX];
  const uint8_t arg[2] = {1, 2};
  int len = build(req, category, cmd, arg, sizeof arg, dst);
  auto roundTripTimed = [&] {
    return benchutil::Timed([&] { return roundTrip(via, req, len, rsp) ? 0 : -1; });
  };
  benchutil::Figures f;
  if (!benchutil::Measure(state, kWarmUp, roundTripTimed, "no answer", &f)) {
    return;
  }
  g_figures[name] = f;
  state.counters["rps"] = f.rate;
  state.counters["p50_us"] = f.p50;
  state.counters["p99_us"] = f.p99;
}

void BM_RelaySelf(benchmark::State& state) {
  measure(state, "relay self", g_world.relay, 18, "ZZ", kRelay);
}
void BM_QvNetSelf(benchmark::State& state) {
  measure(state, "qvNet self", g_world.qvnet, 18, "ZZ", QVMBOXtoQVNET);
}
void BM_RelayForward(benchmark::State& state) {
  measure(state, "relay forward", g_world.relay, 16, "QQ", kPeerRelayed);
}
void BM_QvNetForward(benchmark::State& state) {
  measure(state, "qvNet forward", g_world.qvnet, 16, "QQ", kPeerRouted);
}
BENCHMARK(BM_RelaySelf)->Iterations(kRoundTrips)->UseRealTime();
BENCHMARK(BM_QvNetSelf)->Iterations(kRoundTrips)->UseRealTime();
BENCHMARK(BM_RelayForward)->Iterations(kRoundTrips)->UseRealTime();
BENCHMARK(BM_QvNetForward)->Iterations(kRoundTrips)->UseRealTime();

void printRatios() {
  const char* pairs[][2] = {{"qvNet self", "relay self"}, {"qvNet forward", "relay forward"}};
  std::printf("\n%-14s %12s %10s %10s   %s\n", "", "round trips/s", "p50 us", "p99 us",
              "vs relay: rate, p99");
  for (const auto& p : pairs) {
    auto q = g_figures.find(p[0]);
    auto r = g_figures.find(p[1]);
    if (q == g_figures.end() || r == g_figures.end()) {
      continue;
    }
    std::printf("%-14s %12.0f %10.1f %10.1f\n", p[1], r->second.rate, r->second.p50, r->second.p99);
    std::printf("%-14s %12.0f %10.1f %10.1f   %.2fx, %.2fx\n", p[0], q->second.rate, q->second.p50,
                q->second.p99, q->second.rate / r->second.rate, q->second.p99 / r->second.p99);
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  setUp();
  benchmark::RunSpecifiedBenchmarks();
  printRatios();
  tearDown();
  benchmark::Shutdown();
  return 0;
}
