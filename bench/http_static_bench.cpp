// A small static file as the phone gets it from the HTTP server program,
// next to Debian's civetweb program serving the same file with the same
// options, in one run. Runs inside the sandbox with the phone's namespace:
//
//   testbed/sandbox/qvsandbox --build build --phone -- build/bench/http_static_bench
//
// The server is the program itself (qvHTTPServer) with the network manager
// (qvNet) as its CSI store, so every request carries the access policy's
// read of the access mode, as on the camera. Both servers close the
// connection after each answer (enable_keep_alive no), run 8 workers and
// send without delay (tcp_nodelay). 8 client threads in the phone's
// namespace open one connection per request to 10.5.5.9, first to one
// server then to the other, for kRounds rounds each, so both see the same
// load of the shared machine; the figures are the totals of all rounds.
//
//   BM_Static200Pair   requests/s of each (ours_rps, civetweb_rps), the
//                      ratio ours / civetweb, p50/p99 of ours, and failures
//
// HTTP_STATIC_BENCH_CPUS="0-3" pins every process of the run to those CPUs
// (a list for sched_setaffinity: "N", "N-M" or "N,M,..."); unset leaves
// them free.
#include <benchmark/benchmark.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_util.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kCamera = "10.5.5.9";
constexpr const char* kDir = "/tmp/fuse_d/DCIM/100ZELKO";
constexpr const char* kOurPath = "/videos/DCIM/100ZELKO/STATIC.TXT";
constexpr const char* kTheirPath = "/DCIM/100ZELKO/STATIC.TXT";
constexpr int kOurPort = 80;
constexpr int kCivetwebPort = 18080;
constexpr int kClients = 8;
constexpr int kPerClient = 250;  // requests of one client in one round
constexpr int kRounds = 4;
// Whatever the machine's load, one round of one server ends by then.
constexpr std::chrono::seconds kRoundLimit{60};

struct Round {
  double seconds = 0;
  int64_t done = 0;
  int64_t failed = 0;
  std::vector<double> latencies;
};

// kClients threads in the phone's namespace, each with kPerClient requests
// on new connections, started together.
Round runRound(int port, const char* path) {
  Round round;
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::atomic<int64_t> done{0};
  std::atomic<int64_t> failed{0};
  std::vector<std::vector<double>> latencies(kClients);
  std::vector<std::thread> clients;
  const auto limit = Clock::now() + kRoundLimit;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      benchutil::EnterPhone();
      std::vector<char> buffer(4096);
      latencies[c].reserve(kPerClient);
      ++ready;
      while (!go.load()) {
        std::this_thread::yield();
      }
      for (int i = 0; i < kPerClient && Clock::now() < limit; ++i) {
        int status = 0;
        const auto start = Clock::now();
        if (benchutil::Fetch(kCamera, port, path, buffer, &status) <= 0 || status != 200) {
          ++failed;
        }
        latencies[c].push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        ++done;
      }
    });
  }
  while (ready.load() < kClients) {
    std::this_thread::yield();
  }
  const auto start = Clock::now();
  go = true;
  for (std::thread& t : clients) {
    t.join();
  }
  round.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  round.done = done.load();
  round.failed = failed.load();
  for (const auto& mine : latencies) {
    round.latencies.insert(round.latencies.end(), mine.begin(), mine.end());
  }
  return round;
}

void BM_Static200Pair(benchmark::State& state) {
  double oursSeconds = 0;
  double theirsSeconds = 0;
  int64_t oursDone = 0;
  int64_t theirsDone = 0;
  int64_t failed = 0;
  std::vector<double> oursLatencies;
  for (auto _ : state) {
    for (int r = 0; r < kRounds; ++r) {
      Round ours = runRound(kOurPort, kOurPath);
      Round theirs = runRound(kCivetwebPort, kTheirPath);
      oursSeconds += ours.seconds;
      theirsSeconds += theirs.seconds;
      oursDone += ours.done;
      theirsDone += theirs.done;
      failed += ours.failed + theirs.failed;
      oursLatencies.insert(oursLatencies.end(), ours.latencies.begin(), ours.latencies.end());
    }
  }
  const double oursRate = static_cast<double>(oursDone) / oursSeconds;
  const double theirsRate = static_cast<double>(theirsDone) / theirsSeconds;
  const benchutil::Percentiles p = benchutil::TakePercentiles(&oursLatencies);
  state.counters["ours_rps"] = oursRate;
  state.counters["civetweb_rps"] = theirsRate;
  state.counters["ratio"] = oursRate / theirsRate;
  state.counters["p50_us"] = p.p50;
  state.counters["p99_us"] = p.p99;
  state.counters["failed"] = static_cast<double>(failed);
  std::printf("200-byte file, %d connections: ours %.0f requests/s, civetweb %.0f requests/s, ratio %.2f\n",
              kClients, oursRate, theirsRate, oursRate / theirsRate);
}
BENCHMARK(BM_Static200Pair)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// "N", "N-M" and "N,M-K" lists of CPUs.
bool parseCpus(const char* text, cpu_set_t* set) {
  CPU_ZERO(set);
  const char* p = text;
  while (*p != '\0') {
    char* end = nullptr;
    const long first = std::strtol(p, &end, 10);
    if (end == p || first < 0 || first >= CPU_SETSIZE) {
      return false;
    }
    long last = first;
    p = end;
    if (*p == '-') {
      last = std::strtol(p + 1, &end, 10);
      if (end == p + 1 || last < first || last >= CPU_SETSIZE) {
        return false;
      }
      p = end;
    }
    for (long cpu = first; cpu <= last; ++cpu) {
      CPU_SET(static_cast<int>(cpu), set);
    }
    if (*p == ',') {
      ++p;
    } else if (*p != '\0') {
      return false;
    }
  }
  return CPU_COUNT(set) > 0;
}

bool waitForPort(int port, const char* path) {
  std::vector<char> buffer(4096);
  for (int i = 0; i < 200; ++i) {
    int status = 0;
    if (benchutil::Fetch(kCamera, port, path, buffer, &status) > 0 && status == 200) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (access("/var/run/netns/phone", F_OK) != 0 || std::getenv("QV_SANDBOX") == nullptr) {
    std::fprintf(stderr, "http_static_bench runs in the sandbox with --phone\n");
    return 2;
  }
  if (const char* cpus = std::getenv("HTTP_STATIC_BENCH_CPUS")) {
    cpu_set_t set;
    if (!parseCpus(cpus, &set) || sched_setaffinity(0, sizeof set, &set) != 0) {
      std::fprintf(stderr, "http_static_bench: cannot pin to CPUs \"%s\"\n", cpus);
      return 2;
    }
    std::printf("every process on CPUs %s\n", cpus);
  }
  mkdir("/tmp/fuse_d/DCIM", 0755);
  mkdir(kDir, 0755);
  std::ofstream(std::string(kDir) + "/STATIC.TXT") << std::string(200, 'x');

  const pid_t qvnet = benchutil::StartQvNet();
  const pid_t ours = benchutil::Spawn(benchutil::BuildPath("QVHTTPSERVER_PATH", "qvHTTPServer/qvHTTPServer"));
  // The options of the program that bear on this request, the rest left
  // at their defaults as the program leaves them.
  const pid_t civetweb = benchutil::Spawn(
      "/usr/bin/civetweb", {"-listening_ports", std::to_string(kCivetwebPort), "-document_root",
                            "/tmp/fuse_d", "-enable_keep_alive", "no", "-num_threads", "8", "-tcp_nodelay",
                            "1", "-request_timeout_ms", "30000", "-enable_directory_listing", "yes",
                            "-hide_files_patterns", "*.thm", "-extra_mime_types", ".LRV=video/mp4"});
  int rc = 0;
  benchutil::EnterPhone();
  if (!waitForPort(kOurPort, kOurPath) || !waitForPort(kCivetwebPort, kTheirPath)) {
    std::fprintf(stderr, "http_static_bench: a server did not answer\n");
    rc = 1;
  } else {
    benchmark::RunSpecifiedBenchmarks();
  }
  benchmark::Shutdown();
  for (pid_t pid : {civetweb, ours}) {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
  if (qvnet > 0) {
    kill(qvnet, SIGTERM);
  }
  return rc;
}
