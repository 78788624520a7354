// The cost of an ordinary download: a large file from the card as the
// phone gets it from the HTTP server program, next to a one-call sendfile
// server (sendfile_floor) and, when given, other builds of the program, on
// the phone's link as it is, limited in rate, and with a round trip. Runs
// inside the sandbox with the phone's namespace:
//
//   testbed/sandbox/qvsandbox --build build --phone -- build/bench/download_bench
//
// and beside the program of another tree, built once (several separated by
// ':' are taken in turn, as "other", "other2", ...):
//
//   export DOWNLOAD_BENCH_OTHER_SERVER=/path/to/old/qvHTTPServer
//   testbed/sandbox/qvsandbox --build build --phone -- build/bench/download_bench
//
// QVHTTPSERVER_PATH names the program measured as "ours" (default: this
// build's). It runs with the network manager (qvNet) as its CSI store, so
// the request carries the access policy's read of the access mode, as on
// the camera. The file is in the card folder (a tmpfs in the sandbox); the
// client, in the phone's namespace, sends one GET and reads the answer
// until the server closes, 256 KiB at a time, as a plain socket reader.
// Each round downloads once from every server, the order turned by one
// each round, so all see the same load of the shared machine. A program
// server is started for its download and stopped after it (two cannot
// hold port 80 at once); its CPU time is taken from the moment it answered
// a small file until the client has read the last byte.
//
// Cases, each one benchmark (--benchmark_filter=rate100 runs one):
//   direct   the veth ap0 <-> phone0 as the sandbox makes it, 256 MiB
//   rate400  ap0 limited to 400 Mbit/s (tbf), 256 MiB
//   rate100  ap0 limited to 100 Mbit/s (tbf), 64 MiB: 256 MiB would take
//            21 s per download
//   rtt20    a 20 ms round trip with no rate limit, 256 MiB
//   rtt50    a 50 ms round trip, 256 MiB
// The round trips take a second road: camera dl0 10.6.6.9 <-> dla, in a
// namespace "delay", where link_delay holds each frame for half the round
// trip each way and forwards it to dlb <-> dlp0 10.6.6.100 in the phone's
// namespace. The access policy admits that address as it admits the
// phone's first one (any address but loopback is a plain client).
//
// Figures of each server, medians of the rounds (GB = 10^9 bytes of body):
//   <server>_cpu_ms_per_GB      CPU time of all the server's threads
//                               (/proc/<pid>/task/*/schedstat run time)
//   <server>_wakeups_per_GB     their voluntary and involuntary context
//                               switches (/proc/<pid>/task/*/status)
//   <server>_MBps               the client's throughput, 10^6 bytes/s
// and the medians of the rounds' ratios: cpu_ours_per_floor,
// cpu_ours_per_other, wakeups_ours_per_floor, wakeups_ours_per_other (and
// ..._other2 ...), and `failed`, downloads that did not bring the whole
// file. The server's kernel work for the socket counts where it runs in
// its threads; on a veth pair that includes part of the receiving side's.
//
// Environment: DOWNLOAD_BENCH_SERVER_CPU (default 4) pins the servers,
// DOWNLOAD_BENCH_CLIENT_CPU (default 5) the client, the benchmark itself,
// qvNet and link_delay; DOWNLOAD_BENCH_ROUNDS sets the rounds of every
// case (defaults: 5 direct, 3 otherwise). The TCP metrics cache is off in
// both namespaces, so no download starts from what an earlier one learnt.
// Each round's figures are printed as they come, and a WARNING names a CPU
// of the run that other work kept busy when it started. It needs root (the
// sandbox does) and is run by hand, never by CTest; --benchmark_out needs a
// folder that the sandbox's own outside user may write.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench_util.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kCamera = "10.5.5.9";
constexpr const char* kDelayCamera = "10.6.6.9";
constexpr const char* kCardRoot = "/tmp/fuse_d";
constexpr const char* kDir = "/tmp/fuse_d/DCIM/100ZELKO";
constexpr const char* kSmall = "READY.TXT";
constexpr int kProgramPort = 80;
constexpr int kFloorPort = 18081;
constexpr uint64_t kMiB = 1024 * 1024;
constexpr size_t kReadSize = 256 * 1024;
// Whatever the load, a download ends by then (64 MiB at 100 Mbit/s: 5.4 s).
constexpr int kDownloadLimitS = 120;

enum class Link { kDirect, kRate, kDelay };

struct LinkCase {
  const char* name;
  Link link;
  int value;  // Mbit/s for kRate, round trip in ms for kDelay
  uint64_t bytes;
  int rounds;
};

const LinkCase kCases[] = {
    {"direct", Link::kDirect, 0, 256 * kMiB, 5}, {"rate400", Link::kRate, 400, 256 * kMiB, 3},
    {"rate100", Link::kRate, 100, 64 * kMiB, 3}, {"rtt20", Link::kDelay, 20, 256 * kMiB, 3},
    {"rtt50", Link::kDelay, 50, 256 * kMiB, 3},
};

struct Server {
  std::string name;  // "ours", "floor", "other", "other2", ...
  std::string exe;
  bool program;  // the HTTP server program: started for each download
  pid_t pid = -1;
};

std::vector<Server> s_servers;
int s_serverCpu = 4;
int s_clientCpu = 5;
pid_t s_linkDelay = -1;
bool s_delayRoad = false;

std::string fileName(uint64_t bytes) {
  return "DL" + std::to_string(bytes / kMiB) + "M.MP4";
}

std::string pathOn(const Server& server, const std::string& file) {
  return (server.program ? "/videos/DCIM/100ZELKO/" : "/DCIM/100ZELKO/") + file;
}

int portOf(const Server& server) {
  return server.program ? kProgramPort : kFloorPort;
}

bool pin(pid_t pid, int cpu) {
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  return sched_setaffinity(pid, sizeof one, &one) == 0;
}

// Starts a program on one CPU, in the network namespace `netns` when one is
// named; its output is thrown away unless keepErrors.
pid_t start(const std::string& exe, const std::vector<std::string>& args, int cpu,
            const char* netns = nullptr, bool keepErrors = false) {
  return benchutil::Spawn(
      exe, args,
      [cpu, netns] {
        pin(0, cpu);
        if (netns != nullptr) {
          const int fd = open(netns, O_RDONLY | O_CLOEXEC);
          if (fd < 0 || setns(fd, CLONE_NEWNET) != 0) {
            _exit(126);
          }
        }
      },
      keepErrors);
}

void stop(pid_t* pid) {
  if (*pid <= 0) {
    return;
  }
  kill(*pid, SIGTERM);
  for (int i = 0; i < 1000; ++i) {
    if (waitpid(*pid, nullptr, WNOHANG) == *pid) {
      *pid = -1;
      return;
    }
    usleep(10000);
  }
  kill(*pid, SIGKILL);
  waitpid(*pid, nullptr, 0);
  *pid = -1;
}

void run(const std::string& command) {
  if (std::system(command.c_str()) != 0) {
    benchutil::Fail("failed: " + command);
  }
}

// Runs `work` on a thread of its own in the phone's namespace (the calling
// thread stays in the camera's, where the servers start).
template <typename Work>
void inPhone(Work work) {
  std::thread phone([&] {
    benchutil::EnterPhone();
    work();
  });
  phone.join();
}

struct Download {
  bool whole = false;
  uint64_t body = 0;
  double seconds = 0;
};

// One GET on a new connection; the body read until the server closed.
Download fetch(const char* address, int port, const std::string& path, uint64_t expected) {
  Download d;
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const timeval limit{kDownloadLimitS, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, address, &to.sin_addr);
  const std::string request = "GET " + path + " HTTP/1.1\r\nHost: camera\r\nConnection: close\r\n\r\n";
  std::vector<char> buffer(kReadSize);
  std::string head;
  bool inBody = false;
  int status = 0;
  const auto begin = Clock::now();
  if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
      send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    for (;;) {
      const ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
      if (n <= 0) {
        break;
      }
      if (inBody) {
        d.body += static_cast<uint64_t>(n);
        continue;
      }
      head.append(buffer.data(), static_cast<size_t>(n));
      const size_t end = head.find("\r\n\r\n");
      if (end != std::string::npos) {
        inBody = true;
        status = head.size() > 12 ? std::atoi(head.c_str() + 9) : 0;
        d.body = head.size() - end - 4;
      }
    }
  }
  d.seconds = std::chrono::duration<double>(Clock::now() - begin).count();
  close(fd);
  d.whole = status == 200 && d.body == expected;
  return d;
}

// The run time and context switches of a process's threads, by thread.
struct ThreadUse {
  uint64_t runNs = 0;
  uint64_t switches = 0;
};

std::map<int, ThreadUse> threadUse(pid_t pid) {
  std::map<int, ThreadUse> use;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = opendir(tasks.c_str());
  while (dirent* e = dir != nullptr ? readdir(dir) : nullptr) {
    const int tid = std::atoi(e->d_name);
    if (tid <= 0) {
      continue;
    }
    ThreadUse& t = use[tid];
    std::ifstream(tasks + "/" + e->d_name + "/schedstat") >> t.runNs;
    std::ifstream status(tasks + "/" + e->d_name + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.compare(0, 24, "voluntary_ctxt_switches:") == 0) {
        t.switches += std::strtoull(line.c_str() + 24, nullptr, 10);
      } else if (line.compare(0, 27, "nonvoluntary_ctxt_switches:") == 0) {
        t.switches += std::strtoull(line.c_str() + 27, nullptr, 10);
      }
    }
  }
  if (dir != nullptr) {
    closedir(dir);
  }
  return use;
}

struct Sample {
  bool whole = false;
  double cpuMsPerGB = 0;
  double wakeupsPerGB = 0;
  double mbps = 0;
  int lostThreads = 0;  // threads that ended during the download: their part is missing
};

bool answers(const Server& server) {
  bool ok = false;
  inPhone([&] {
    for (int i = 0; i < 400 && !ok; ++i) {
      ok = fetch(kCamera, portOf(server), pathOn(server, kSmall), 200).whole;
      if (!ok) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
      }
    }
  });
  return ok;
}

Sample downloadFrom(Server& server, const char* address, const std::string& file, uint64_t bytes) {
  if (server.program) {
    server.pid = start(server.exe, {}, s_serverCpu);
    if (!answers(server)) {
      benchutil::Fail(server.name + " (" + server.exe + ") did not answer");
    }
  }
  const std::map<int, ThreadUse> before = threadUse(server.pid);
  Download d;
  inPhone([&] { d = fetch(address, portOf(server), pathOn(server, file), bytes); });
  // What the server does once it has closed the connection belongs to the
  // download too.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const std::map<int, ThreadUse> after = threadUse(server.pid);
  if (server.program) {
    stop(&server.pid);
  }
  Sample s;
  s.whole = d.whole;
  uint64_t runNs = 0;
  uint64_t switches = 0;
  for (const auto& [tid, use] : after) {
    const auto was = before.find(tid);
    runNs += use.runNs - (was != before.end() ? was->second.runNs : 0);
    switches += use.switches - (was != before.end() ? was->second.switches : 0);
  }
  for (const auto& [tid, use] : before) {
    s.lostThreads += after.count(tid) == 0 ? 1 : 0;
  }
  const double gb = static_cast<double>(d.body) / 1e9;
  if (d.body > 0) {
    s.cpuMsPerGB = static_cast<double>(runNs) / 1e6 / gb;
    s.wakeupsPerGB = static_cast<double>(switches) / gb;
    s.mbps = static_cast<double>(d.body) / 1e6 / d.seconds;
  }
  return s;
}

double median(std::vector<double> values) {
  if (values.empty()) {
    return 0;
  }
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The second road, through link_delay, made once.
void makeDelayRoad() {
  if (s_delayRoad) {
    return;
  }
  run("ip netns add delay");
  run("ip link add dl0 type veth peer name dla netns delay");
  run("ip link add dlp0 netns phone type veth peer name dlb netns delay");
  run("ip addr add 10.6.6.9/24 dev dl0 && ip link set dl0 up");
  run("ip -n delay link set dla up && ip -n delay link set dlb up");
  run("ip -n phone addr add 10.6.6.100/24 dev dlp0 && ip -n phone link set dlp0 up");
  s_delayRoad = true;
}

void setLink(const LinkCase& c) {
  switch (c.link) {
    case Link::kDirect:
      break;
    case Link::kRate:
      // A bucket larger than the 64 KiB segments the stack hands the veth,
      // so none is cut up in the queue; up to 20 ms queued.
      run("tc qdisc replace dev ap0 root tbf rate " + std::to_string(c.value) +
          "mbit burst 128kb latency 20ms");
      break;
    case Link::kDelay: {
      makeDelayRoad();
      s_linkDelay =
          start(benchutil::BuildPath("LINK_DELAY_PATH", "bench/link_delay"),
                {"dla", "dlb", std::to_string(c.value * 1000)}, s_clientCpu, "/var/run/netns/delay", true);
      // The road is there once the floor answers through it.
      Download small;
      inPhone([&] {
        for (int i = 0; i < 200 && !small.whole; ++i) {
          small = fetch(kDelayCamera, kFloorPort, "/DCIM/100ZELKO/" + std::string(kSmall), 200);
        }
      });
      if (!small.whole) {
        benchutil::Fail("no answer through link_delay");
      }
      // The first may have waited for link_delay to start; the next one's
      // connect and request are a round trip each.
      inPhone([&] { small = fetch(kDelayCamera, kFloorPort, "/DCIM/100ZELKO/" + std::string(kSmall), 200); });
      std::printf("%s: a small file through link_delay in %.1f ms\n", c.name, small.seconds * 1000);
      break;
    }
  }
}

void clearLink(const LinkCase& c) {
  switch (c.link) {
    case Link::kDirect:
      break;
    case Link::kRate:
      run("tc qdisc del dev ap0 root");
      break;
    case Link::kDelay:
      stop(&s_linkDelay);
      break;
  }
}

void runCase(benchmark::State& state, const LinkCase& c) {
  const char* address = c.link == Link::kDelay ? kDelayCamera : kCamera;
  const std::string file = fileName(c.bytes);
  int rounds = c.rounds;
  if (const char* given = std::getenv("DOWNLOAD_BENCH_ROUNDS")) {
    rounds = std::max(1, std::atoi(given));
  }
  const size_t count = s_servers.size();
  std::vector<std::vector<Sample>> samples(count);
  int failed = 0;
  int lost = 0;
  for (auto _ : state) {
    setLink(c);
    for (int r = 0; r < rounds; ++r) {
      std::printf("%s round %d:", c.name, r + 1);
      std::vector<Sample> round(count);
      for (size_t k = 0; k < count; ++k) {
        const size_t i = (k + static_cast<size_t>(r)) % count;
        round[i] = downloadFrom(s_servers[i], address, file, c.bytes);
      }
      for (size_t i = 0; i < count; ++i) {
        const Sample& s = round[i];
        std::printf(" %s %.0f ms/GB %.0f wakeups/GB %.0f MB/s%s;", s_servers[i].name.c_str(), s.cpuMsPerGB,
                    s.wakeupsPerGB, s.mbps, s.whole ? "" : " (not whole)");
        failed += s.whole ? 0 : 1;
        lost += s.lostThreads;
        samples[i].push_back(s);
      }
      std::printf("\n");
      std::fflush(stdout);
    }
    clearLink(c);
  }
  // Medians of each server's figures, and of the rounds' ratios of ours
  // (index 0) to each other server; a round counts where both were whole.
  auto figure = [&](size_t i, double Sample::*field) {
    std::vector<double> values;
    for (const Sample& s : samples[i]) {
      if (s.whole) {
        values.push_back(s.*field);
      }
    }
    return median(values);
  };
  auto ratio = [&](size_t i, double Sample::*field) {
    std::vector<double> values;
    for (size_t r = 0; r < samples[0].size(); ++r) {
      const Sample& ours = samples[0][r];
      const Sample& theirs = samples[i][r];
      if (ours.whole && theirs.whole && theirs.*field > 0) {
        values.push_back(ours.*field / (theirs.*field));
      }
    }
    return median(values);
  };
  for (size_t i = 0; i < count; ++i) {
    const std::string& name = s_servers[i].name;
    state.counters[name + "_cpu_ms_per_GB"] = figure(i, &Sample::cpuMsPerGB);
    state.counters[name + "_wakeups_per_GB"] = figure(i, &Sample::wakeupsPerGB);
    state.counters[name + "_MBps"] = figure(i, &Sample::mbps);
    if (i > 0) {
      state.counters["cpu_ours_per_" + name] = ratio(i, &Sample::cpuMsPerGB);
      state.counters["wakeups_ours_per_" + name] = ratio(i, &Sample::wakeupsPerGB);
    }
  }
  state.counters["failed"] = failed;
  if (lost > 0) {
    state.counters["threads_ended"] = lost;
  }
}

void writeFile(const std::string& path, uint64_t bytes) {
  std::ofstream out(path, std::ios::binary);
  std::vector<char> block(kMiB);
  for (size_t i = 0; i < block.size(); ++i) {
    block[i] = static_cast<char>(i * 7 + 3);
  }
  for (uint64_t done = 0; done < bytes; done += block.size()) {
    out.write(block.data(), static_cast<std::streamsize>(std::min<uint64_t>(block.size(), bytes - done)));
  }
  if (!out) {
    benchutil::Fail("cannot write " + path);
  }
}

// The jiffies CPU `cpu` spent busy and in all, from /proc/stat.
std::pair<uint64_t, uint64_t> cpuTimes(int cpu) {
  std::ifstream stat("/proc/stat");
  const std::string name = "cpu" + std::to_string(cpu);
  std::string line;
  while (std::getline(stat, line)) {
    std::istringstream fields(line);
    std::string first;
    fields >> first;
    if (first != name) {
      continue;
    }
    uint64_t total = 0;
    uint64_t idle = 0;
    uint64_t value = 0;
    for (int i = 0; fields >> value; ++i) {
      total += value;
      idle += i == 3 || i == 4 ? value : 0;  // idle and iowait
    }
    return {total - idle, total};
  }
  return {0, 0};
}

// Other work on the CPUs of the run shares them with the servers and the
// client: their time slices and caches, and so the figures. Says so.
void warnIfBusy(const std::vector<int>& cpus) {
  std::vector<std::pair<uint64_t, uint64_t>> before;
  for (int cpu : cpus) {
    before.push_back(cpuTimes(cpu));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  for (size_t i = 0; i < cpus.size(); ++i) {
    const auto after = cpuTimes(cpus[i]);
    const uint64_t total = after.second - before[i].second;
    const double busy = total > 0 ? static_cast<double>(after.first - before[i].first) / total : 0;
    if (busy > 0.2) {
      std::printf("WARNING: CPU %d was %.0f%% busy before the run; the figures share it with that work\n",
                  cpus[i], busy * 100);
    }
  }
}

int cpuFrom(const char* env, int fallback) {
  const char* given = std::getenv(env);
  return given != nullptr ? std::atoi(given) : fallback;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (access("/var/run/netns/phone", F_OK) != 0 || std::getenv("QV_SANDBOX") == nullptr) {
    std::fprintf(stderr, "download_bench runs in the sandbox with --phone\n");
    return 2;
  }
  s_serverCpu = cpuFrom("DOWNLOAD_BENCH_SERVER_CPU", 4);
  s_clientCpu = cpuFrom("DOWNLOAD_BENCH_CLIENT_CPU", 5);
  // Every thread made from here on, and qvNet, runs on the client's CPU.
  if (!pin(0, s_clientCpu)) {
    benchutil::Fail("cannot pin to CPU " + std::to_string(s_clientCpu));
  }
  std::printf("servers on CPU %d, client on CPU %d\n", s_serverCpu, s_clientCpu);
  warnIfBusy({s_serverCpu, s_clientCpu});

  mkdir("/tmp/fuse_d/DCIM", 0755);
  mkdir(kDir, 0755);
  std::ofstream(std::string(kDir) + "/" + kSmall) << std::string(200, 'x');
  std::vector<uint64_t> sizes;
  for (const LinkCase& c : kCases) {
    if (std::find(sizes.begin(), sizes.end(), c.bytes) == sizes.end()) {
      sizes.push_back(c.bytes);
      writeFile(std::string(kDir) + "/" + fileName(c.bytes), c.bytes);
    }
  }
  run("echo 1 > /proc/sys/net/ipv4/tcp_no_metrics_save");
  run("ip netns exec phone sh -c 'echo 1 > /proc/sys/net/ipv4/tcp_no_metrics_save'");
  // The servers' send buffers and the client's receive buffer bound the
  // bytes in flight, and so the throughput over a round trip.
  std::string buffers;
  std::getline(std::ifstream("/proc/sys/net/ipv4/tcp_wmem"), buffers);
  std::printf("camera's tcp_wmem: %s\n", buffers.c_str());
  inPhone([&] {
    std::getline(std::ifstream("/proc/sys/net/ipv4/tcp_rmem"), buffers);
    std::printf("phone's tcp_rmem: %s\n", buffers.c_str());
  });

  s_servers.push_back({"ours", benchutil::BuildPath("QVHTTPSERVER_PATH", "qvHTTPServer/qvHTTPServer"), true});
  s_servers.push_back({"floor", benchutil::BuildPath("SENDFILE_FLOOR_PATH", "bench/sendfile_floor"), false});
  if (const char* others = std::getenv("DOWNLOAD_BENCH_OTHER_SERVER")) {
    std::stringstream list(others);
    std::string exe;
    int n = 0;
    while (std::getline(list, exe, ':')) {
      if (!exe.empty()) {
        ++n;
        s_servers.push_back({n == 1 ? "other" : "other" + std::to_string(n), exe, true});
      }
    }
  }
  for (const Server& s : s_servers) {
    if (access(s.exe.c_str(), X_OK) != 0) {
      benchutil::Fail("no program " + s.exe);
    }
    std::printf("%s: %s\n", s.name.c_str(), s.exe.c_str());
  }
  const pid_t qvnet = benchutil::StartQvNet();
  s_servers[1].pid = start(s_servers[1].exe, {std::to_string(kFloorPort), kCardRoot}, s_serverCpu);
  if (!answers(s_servers[1])) {
    benchutil::Fail("sendfile_floor did not answer");
  }
  for (const LinkCase& c : kCases) {
    benchmark::RegisterBenchmark((std::string("BM_Download/") + c.name).c_str(),
                                 [&c](benchmark::State& state) { runCase(state, c); })
        ->Iterations(1)
        ->Unit(benchmark::kSecond)
        ->UseRealTime();
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  stop(&s_servers[1].pid);
  if (qvnet > 0) {
    kill(qvnet, SIGTERM);
  }
  return 0;
}
