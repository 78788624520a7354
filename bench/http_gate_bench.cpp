// One phone with many connections at once against the HTTP server whose
// threads all run on one CPU, as on the camera's slower processor: the rate
// of answers at 10 and at 30 connections from the same address, and the
// requests closed without an answer. Run inside the sandbox with the
// phone's namespace,
//
//   testbed/sandbox/qvsandbox --build build --phone -- build/bench/http_gate_bench
//
// The server runs in this program on its real ports; the CPU it is pinned
// to is the first this program may use, or the one QV_BENCH_CPU names. The
// load runs on the other CPUs: each connection asks for a 200-byte file and
// opens the next as soon as the server has answered and closed it.
//
//   BM_OneAddress/N   N connections at once for 5 s per iteration
//
// Counters: answers_per_s, closed (closed without an answer), failed
// (refused, timed out or answered other than 200).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "http_server.h"
#include "phone_load.h"
#include "qvCsiKeys.h"
#include "qvtest/csi_double.h"

namespace {

constexpr const char* kRoot = "/tmp/www-gate-bench";

int s_serverCpu = 0;

void BM_OneAddress(benchmark::State& state) {
  httptest::LoadPlan plan;
  plan.connections = static_cast<int>(state.range(0));
  plan.request = "GET /page200.txt HTTP/1.1\r\nHost: camera\r\n\r\n";
  plan.duration = std::chrono::seconds(5);
  plan.avoidCpus = {s_serverCpu};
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
BENCHMARK(BM_OneAddress)->Arg(10)->Arg(30)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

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
  s_serverCpu = cpu != nullptr ? std::atoi(cpu) : httptest::AllowedCpus().front();
  bool started = false;
  httptest::StartPinned({s_serverCpu}, [&config, &started] {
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
