// The HTTP server's memory while it answers the media list of a card with
// 30,000 photos (three folders of 10,000), run inside the sandbox with the
// phone's namespace,
//
//   testbed/sandbox/qvsandbox --build build --phone -- build/bench/http_list_memory_bench
//
// The server runs in this program on its real ports with the CSI store in
// memory; the phone's thread enters the phone's network namespace and reads
// "/qv/qvMediaList" to its end. Before each list the heap's free memory is
// given back (malloc_trim) and the kernel's high-water mark of resident
// memory is reset to the resident memory of the moment (clear_refs 5), so
// the mark after the list is the peak of that list alone.
//
//   BM_ListPeakMemory      one phone reading the whole list
//   BM_ListStalledPhone    one phone whose socket takes about 1 KB and that
//                          reads nothing until 300 ms after the first bytes
//                          came, then reads the rest
//
// Counters: peak_growth_kB (the largest growth of the high-water mark over
// the resident memory before the list, over the iterations), held_kB (the
// largest growth of the heap's bytes in use, mallinfo2, while the stalled
// phone reads nothing: what the server holds for it), answer_kB (the bytes the phone received, head
// included), failed (answers not 200, or no first bytes within 20 s).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_util.h"
#include "http_server.h"
#include "qvCsiKeys.h"
#include "qvtest/csi_double.h"

namespace {

constexpr const char* kCamera = "10.5.5.9";
constexpr int kFolders = 3;
constexpr int kPhotosPerFolder = 10000;

// A field of /proc/self/status in kB ("VmRSS:", "VmHWM:"), or -1.
long statusKb(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const size_t length = std::strlen(field);
  while (std::getline(in, line)) {
    if (line.compare(0, length, field) == 0) {
      return std::atol(line.c_str() + length);
    }
  }
  return -1;
}

// The bytes in use in all of malloc's arenas and its mapped blocks, in kB.
long heapInUseKb() {
  const struct mallinfo2 info = mallinfo2();
  return static_cast<long>((info.uordblks + info.hblkhd) / 1024);
}

// Sets the high-water mark of resident memory to the resident memory now.
bool resetPeak() {
  const int fd = open("/proc/self/clear_refs", O_WRONLY | O_CLOEXEC);
  if (fd < 0) {
    return false;
  }
  const bool ok = write(fd, "5", 1) == 1;
  close(fd);
  return ok;
}

void fillCard() {
  mkdir("/tmp/fuse_d", 0755);
  mkdir("/tmp/fuse_d/DCIM", 0755);
  for (int f = 0; f < kFolders; ++f) {
    char folder[64];
    std::snprintf(folder, sizeof folder, "/tmp/fuse_d/DCIM/%03dZELKO", 100 + f);
    mkdir(folder, 0755);
    for (int i = 0; i < kPhotosPerFolder; ++i) {
      char path[96];
      std::snprintf(path, sizeof path, "%s/ZELK%04d.JPG", folder, i);
      const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (fd < 0) {
        benchutil::Fail(std::string("cannot write ") + path);
      }
      (void)!write(fd, path, 12);
      close(fd);
    }
  }
}

void BM_ListPeakMemory(benchmark::State& state) {
  benchutil::EnterPhone();
  std::vector<char> buffer(1 << 16);
  long peakGrowth = 0;
  int64_t answer = 0;
  int failures = 0;
  for (auto _ : state) {
    state.PauseTiming();
    malloc_trim(0);
    if (!resetPeak()) {
      state.SkipWithError("cannot reset the high-water mark (/proc/self/clear_refs)");
      return;
    }
    const long before = statusKb("VmRSS:");
    state.ResumeTiming();
    int status = 0;
    answer = benchutil::Fetch(kCamera, 80, "/qv/qvMediaList", buffer, &status);
    state.PauseTiming();
    if (answer <= 0 || status != 200) {
      ++failures;
    }
    peakGrowth = std::max(peakGrowth, statusKb("VmHWM:") - before);
    state.ResumeTiming();
  }
  state.counters["peak_growth_kB"] = static_cast<double>(peakGrowth);
  state.counters["answer_kB"] = static_cast<double>(answer) / 1024.0;
  state.counters["failed"] = failures;
}
BENCHMARK(BM_ListPeakMemory)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

// Asks for the list on a socket that takes about 1 KB and reads nothing
// until 300 ms after the first bytes came; *held gets the growth of the
// heap's bytes in use then. The bytes of the whole answer, or -1.
int64_t stalledList(long before, long* held) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int small = 1024;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(80);
  inet_pton(AF_INET, kCamera, &to.sin_addr);
  const std::string request = "GET /qv/qvMediaList HTTP/1.1\r\nHost: camera\r\nConnection: close\r\n\r\n";
  pollfd p{fd, POLLIN, 0};
  if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 ||
      send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()) ||
      poll(&p, 1, 20000) != 1) {
    close(fd);
    return -1;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  *held = heapInUseKb() - before;
  int64_t total = 0;
  char buffer[1 << 16];
  ssize_t n;
  while ((n = recv(fd, buffer, sizeof buffer, 0)) > 0) {
    total += n;
  }
  close(fd);
  return total;
}

void BM_ListStalledPhone(benchmark::State& state) {
  benchutil::EnterPhone();
  long peakGrowth = 0;
  long heldMost = 0;
  int64_t answer = 0;
  int failures = 0;
  for (auto _ : state) {
    state.PauseTiming();
    malloc_trim(0);
    if (!resetPeak()) {
      state.SkipWithError("cannot reset the high-water mark (/proc/self/clear_refs)");
      return;
    }
    const long before = statusKb("VmRSS:");
    const long heapBefore = heapInUseKb();
    state.ResumeTiming();
    long held = 0;
    answer = stalledList(heapBefore, &held);
    state.PauseTiming();
    if (answer <= 0) {
      ++failures;
    }
    heldMost = std::max(heldMost, held);
    peakGrowth = std::max(peakGrowth, statusKb("VmHWM:") - before);
    state.ResumeTiming();
  }
  state.counters["held_kB"] = static_cast<double>(heldMost);
  state.counters["peak_growth_kB"] = static_cast<double>(peakGrowth);
  state.counters["answer_kB"] = static_cast<double>(answer) / 1024.0;
  state.counters["failed"] = failures;
}
BENCHMARK(BM_ListStalledPhone)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (access("/var/run/netns/phone", F_OK) != 0) {
    std::fprintf(stderr, "http_list_memory_bench runs in the sandbox with --phone\n");
    return 2;
  }
  fillCard();
  std::string off(4, '\0');
  csidouble::Set(CSI_ACCESS_MODE, off);
  csidouble::Set(CSI_RECORDING, off);
  const HttpServerConfig config = qvhttp_default_config();
  if (qvhttp_start(config) == nullptr) {
    return 1;
  }
  qvhttp_register_all(config);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  qvhttp_stop();
  return 0;
}
