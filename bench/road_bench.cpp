// The control road through the real daemons, as the phone sees it: the
// whole system booted by system-up (qvNet, camsim, qvControlD, qvHTTPServer
// and the rest), then "/qv/qvControl/status" next to a 200-byte file served
// by the same server, at 1 and 8 connections. Run inside the sandbox with
// the phone's namespace:
//
//   testbed/sandbox/qvsandbox --build build --phone -- build/bench/road_bench
//
// Each request reports requests per second (items_per_second) and p50/p99
// latency; the road's share of the static file's rate is the figure to
// watch (BM_RoadStatus / BM_RoadStatic at the same thread count).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_util.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kCamera = "10.5.5.9";
constexpr const char* kStaticDir = "/tmp/fuse_d/DCIM/100ZELKO";
constexpr const char* kStaticPath = "/videos/DCIM/100ZELKO/STATIC.TXT";
constexpr const char* kUpLog = "/run/qvsandbox/road_bench_up.log";

std::mutex s_mutex;
std::vector<double> s_latencies;
int s_done = 0;

void requests(benchmark::State& state, const std::string& path) {
  benchutil::EnterPhone();
  if (state.thread_index() == 0) {
    std::lock_guard<std::mutex> lock(s_mutex);
    s_latencies.clear();
    s_done = 0;
  }
  std::vector<char> buffer(16384);
  std::vector<double> mine;
  int status = 0;
  int failures = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    if (benchutil::Fetch(kCamera, 80, path, buffer, &status) <= 0 || status != 200) {
      ++failures;
    }
    mine.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["failed"] = failures;
  {
    std::lock_guard<std::mutex> lock(s_mutex);
    s_latencies.insert(s_latencies.end(), mine.begin(), mine.end());
    ++s_done;
  }
  // Thread 0 reports the percentiles of every thread's requests.
  if (state.thread_index() == 0) {
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(s_mutex);
        if (s_done == state.threads() || Clock::now() > deadline) {
          const benchutil::Percentiles p = benchutil::TakePercentiles(&s_latencies);
          state.counters["p50_us"] = p.p50;
          state.counters["p99_us"] = p.p99;
          break;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
}

void BM_RoadStatus(benchmark::State& state) {
  requests(state, "/qv/qvControl/status");
}
BENCHMARK(BM_RoadStatus)->Threads(1)->Iterations(1000)->UseRealTime();
BENCHMARK(BM_RoadStatus)->Threads(8)->Iterations(250)->UseRealTime();

void BM_RoadStatic(benchmark::State& state) {
  requests(state, kStaticPath);
}
BENCHMARK(BM_RoadStatic)->Threads(1)->Iterations(1000)->UseRealTime();
BENCHMARK(BM_RoadStatic)->Threads(8)->Iterations(250)->UseRealTime();

bool logSays(const char* text) {
  std::ifstream in(kUpLog);
  std::stringstream all;
  all << in.rdbuf();
  return all.str().find(text) != std::string::npos;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const char* source = std::getenv("QV_SOURCE_DIR");
  if (access("/var/run/netns/phone", F_OK) != 0 || source == nullptr) {
    std::fprintf(stderr, "road_bench runs in the sandbox with --phone\n");
    return 2;
  }
  mkdir("/tmp/fuse_d/DCIM", 0755);
  mkdir(kStaticDir, 0755);
  std::ofstream(std::string(kStaticDir) + "/STATIC.TXT") << std::string(200, 'x');

  // The whole system, as "./camera up --detach" starts it.
  const pid_t up = fork();
  if (up == 0) {
    const int fd = open(kUpLog, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 1);
    dup2(fd, 2);
    const std::string script = std::string(source) + "/testbed/sandbox/system-up";
    execl(script.c_str(), script.c_str(), "--detached", static_cast<char*>(nullptr));
    _exit(127);
  }
  const auto deadline = Clock::now() + std::chrono::seconds(300);
  while (!logSays("camera is up")) {
    if (Clock::now() > deadline || waitpid(up, nullptr, WNOHANG) == up) {
      std::fprintf(stderr, "road_bench: the system did not come up (%s)\n", kUpLog);
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }

  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  kill(up, SIGTERM);
  waitpid(up, nullptr, 0);
  return 0;
}
