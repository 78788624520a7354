// One phone with many connections at once against the HTTP server whose
// threads all run on one CPU, as on the camera's slower processor, or on
// two: the rate of answers at 10 and at 30 connections from the same
// address, and the requests closed without an answer; and how long a
// request head in two pieces waits in the connection gate next to one in
// one piece. Run inside the sandbox with the phone's namespace,
//
//   testbed/sandbox/qvsandbox --build build --phone -- build/bench/http_gate_bench
//
// The server runs in this program on its real ports; the CPUs it is pinned
// to are the first this program may use (the first of them the one
// QV_BENCH_CPU names). The load runs on the other CPUs: each connection
// asks for a 200-byte file and opens the next as soon as the server has
// answered and closed it.
//
//   BM_OneAddress/C/N   the server on C CPUs, N connections at once for 5 s
//                       per iteration
//   BM_HeadInPieces/P   the server on one CPU, one connection at a time,
//                       its head in P pieces (the second 20 ms after the
//                       first), 200 requests per iteration
//   BM_TrickledHeads/N  the server on one CPU, N connections of the phone
//                       sending a head a byte at a time as fast as they
//                       can for 10 s (each on a thread of its own, a new
//                       connection when the camera closes one), and one
//                       request of the camera's own client (127.0.0.1, port
//                       8000) 3 s into it
//
// Counters: answers_per_s, closed (closed without an answer), failed
// (refused, timed out or answered other than 200); for the pieces,
// median_ms and p90_ms, from the head's last byte sent to the answer's
// first byte; for the trickle, bytes (sent), gate_cpu_ms (the gate
// thread's), gate_us_per_kb, refused (heads answered 400) and answer_ms
// (the camera's request, connect to close; -1 when it was not answered).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "http_server.h"
#include "phone_load.h"
#include "qvCsiKeys.h"
#include "qvtest/csi_double.h"

namespace {

constexpr const char* kRoot = "/tmp/www-gate-bench";

constexpr const char* kRequest = "GET /page200.txt HTTP/1.1\r\nHost: camera\r\n\r\n";

std::vector<int> s_serverCpus;     // the first one or two this program may use
std::vector<int> s_serverThreads;  // the server's threads

// The server's threads on its first `count` CPUs; those CPUs.
std::vector<int> pinServer(int count) {
  const std::vector<int> cpus(s_serverCpus.begin(),
                              s_serverCpus.begin() + std::min<size_t>(count, s_serverCpus.size()));
  httptest::Pin(s_serverThreads, cpus);
  return cpus;
}

void BM_OneAddress(benchmark::State& state) {
  httptest::LoadPlan plan;
  plan.avoidCpus = pinServer(static_cast<int>(state.range(0)));
  if (plan.avoidCpus.size() < static_cast<size_t>(state.range(0))) {
    state.SkipWithError("fewer CPUs");
    return;
  }
  plan.connections = static_cast<int>(state.range(1));
  plan.request = kRequest;
  plan.duration = std::chrono::seconds(5);
  double seconds = 0;
  int answered = 0;
  int closed = 0;
  int failed = 0;
  for (auto _ : state) {
    const httptest::LoadResult r = httptest::PhoneLoad(plan);
    if (r.refused < 0) {
      state.SkipWithError("cannot enter the phone's namespace");
      return;
    }
    seconds += std::chrono::duration<double>(r.took).count();
    answered += r.answered;
    closed += r.unanswered;
    failed += r.refused + r.timedOut + r.otherStatus;
  }
  state.counters["answers_per_s"] = seconds > 0 ? answered / seconds : 0;
  state.counters["closed"] = closed;
  state.counters["failed"] = failed;
}
BENCHMARK(BM_OneAddress)
    ->ArgNames({"cpus", "connections"})
    ->Args({1, 10})
    ->Args({1, 30})
    ->Args({2, 10})
    ->Args({2, 30})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_HeadInPieces(benchmark::State& state) {
  httptest::LoadPlan plan;
  plan.avoidCpus = pinServer(1);
  plan.connections = 1;
  plan.maxRequests = 200;
  plan.duration = std::chrono::seconds(60);
  plan.request = kRequest;
  // The request line first, the header and the empty line after it.
  plan.firstPiece = state.range(0) > 1 ? plan.request.find('\n') + 1 : 0;
  std::vector<std::chrono::microseconds> times;
  int failed = 0;
  for (auto _ : state) {
    const httptest::LoadResult r = httptest::PhoneLoad(plan);
    if (r.refused < 0) {
      state.SkipWithError("cannot enter the phone's namespace");
      return;
    }
    times.insert(times.end(), r.firstByte.begin(), r.firstByte.end());
    failed += r.unanswered + r.refused + r.timedOut + r.otherStatus;
  }
  std::sort(times.begin(), times.end());
  const auto at = [&times](double share) {
    return times.empty()
               ? 0.0
               : times[static_cast<size_t>(share * static_cast<double>(times.size() - 1))].count() / 1000.0;
  };
  state.counters["median_ms"] = at(0.5);
  state.counters["p90_ms"] = at(0.9);
  state.counters["failed"] = failed;
}
BENCHMARK(BM_HeadInPieces)
    ->ArgName("pieces")
    ->Arg(1)
    ->Arg(2)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_TrickledHeads(benchmark::State& state) {
  httptest::TricklePlan trickle;
  trickle.avoidCpus = pinServer(1);
  trickle.connections = static_cast<int>(state.range(0));
  trickle.duration = std::chrono::seconds(10);
  httptest::LoadPlan one;
  one.avoidCpus = trickle.avoidCpus;
  one.connections = 1;
  one.maxRequests = 1;
  one.request = kRequest;
  one.phone = false;
  one.address = "127.0.0.1";
  one.port = 8000;
  double bytes = 0;
  double cpu = 0;
  double refused = 0;
  double answer = 0;
  for (auto _ : state) {
    const long long before = httptest::ThreadCpuMs("qvhttp-gate");
    httptest::TrickleResult r;
    std::thread phone([&] { r = httptest::Trickle(trickle); });
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const httptest::LoadResult other = httptest::PhoneLoad(one);
    phone.join();
    if (!r.ran) {
      state.SkipWithError("cannot enter the phone's namespace");
      return;
    }
    cpu += static_cast<double>(httptest::ThreadCpuMs("qvhttp-gate") - before);
    bytes += static_cast<double>(r.bytes);
    refused += r.answered400;
    answer = std::max(answer, static_cast<double>(other.answered == 1 ? other.took.count() : -1));
  }
  state.counters["bytes"] = bytes;
  state.counters["gate_cpu_ms"] = cpu;
  state.counters["gate_us_per_kb"] = bytes > 0 ? cpu * 1000 / (bytes / 1024) : 0;
  state.counters["refused"] = refused;
  state.counters["answer_ms"] = answer;
}
BENCHMARK(BM_TrickledHeads)
    ->ArgName("connections")
    ->Arg(16)
    ->Arg(50)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (access("/var/run/netns/phone", F_OK) != 0) {
    std::fprintf(stderr, "http_gate_bench runs in the sandbox with --phone\n");
    return 2;
  }
  mkdir(kRoot, 0755);
  std::ofstream(std::string(kRoot) + "/page200.txt") << std::string(199, 'x') << '\n';
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);

  // Access point mode, in which the phone reaches every path.
  csidouble::Set(CSI_ACCESS_MODE, std::string(4, '\0'));
  HttpServerConfig config = qvhttp_default_config();
  for (auto& option : config.options) {
    if (option.first == "document_root") {
      option.second = kRoot;
    }
  }
  const char* cpu = std::getenv("QV_BENCH_CPU");
  const std::vector<int> allowed = httptest::AllowedCpus();
  s_serverCpus.push_back(cpu != nullptr ? std::atoi(cpu) : allowed.front());
  for (int other : allowed) {
    if (other != s_serverCpus.front() && s_serverCpus.size() < 2) {
      s_serverCpus.push_back(other);
    }
  }
  bool started = false;
  s_serverThreads = httptest::StartPinned(s_serverCpus, [&config, &started] {
    started = qvhttp_start(config) != nullptr;
    if (started) {
      qvhttp_register_all(config);
    }
  });
  if (!started) {
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  qvhttp_stop();
  return 0;
}
