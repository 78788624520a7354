// The HTTP server as the phone sees it, over the access point's link: run
// inside the sandbox with the phone's namespace,
//
//   testbed/sandbox/qvsandbox --build build --phone -- build/bench/http_bench
//
// The server runs in this program on its real ports with the CSI store in
// memory and the fake control daemon (scripted with whole settings-and-status
// answers); the client threads enter the phone's network namespace and open
// a connection per request, as the server closes each after its reply.
//
//   BM_ControlStatus   "/qv/qvControl/status" through the control road
//   BM_Static200       a 200-byte file served by the same server
//   BM_Download        a 1 GiB file under "/videos/DCIM", next to Debian's
//                      civetweb program and nginx (sendfile on) serving the
//                      same file, in turns; nginx only when installed
//                      ("apt-get install nginx", not a dependency)
//   BM_MediaList       "/qv/qvMediaList" over a folder of 1,000 or 10,000
//                      files (MP4 and LRV pairs, or photos), next to
//                      "ls -l" of the same folder
//
// Requests report requests per second and p50/p99 latency; the download
// reports both rates in MB/s and their ratio.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench_util.h"
#include "camera_status.h"
#include "http_server.h"
#include "qvCsiKeys.h"
#include "qvtest/csi_double.h"
#include "qvtest/fake_ctld.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kCamera = "10.5.5.9";
constexpr const char* kRoot = "/tmp/www";
constexpr const char* kMediaDir = "/tmp/fuse_d/DCIM/100QVPRO";
constexpr const char* kMediaName = "QV990001.MP4";
constexpr uint64_t kMediaSize = 1ull << 30;
constexpr int kCivetwebPort = 18080;
constexpr int kNginxPort = 18081;
bool s_haveNginx = false;
constexpr int kStatusRequests = 6000;  // scripted answers of the control daemon

void enterPhone() {
  benchutil::EnterPhone();
}

int64_t fetch(int port, const std::string& path, std::vector<char>& buffer, int* status = nullptr) {
  return benchutil::Fetch(kCamera, port, path, buffer, status);
}

std::mutex s_latencyMutex;
std::vector<double> s_latencies;

void requests(benchmark::State& state, const std::string& path) {
  enterPhone();
  if (state.thread_index() == 0) {
    std::lock_guard<std::mutex> lock(s_latencyMutex);
    s_latencies.clear();
  }
  std::vector<char> buffer(16384);
  std::vector<double> mine;
  int status = 0;
  int failures = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    if (fetch(80, path, buffer, &status) <= 0 || status != 200) {
      ++failures;
    }
    mine.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["failed"] = failures;
  {
    std::lock_guard<std::mutex> lock(s_latencyMutex);
    s_latencies.insert(s_latencies.end(), mine.begin(), mine.end());
  }
  // Each thread adds its share after its loop; thread 0 waits for all of
  // them and reports the percentiles of the whole run.
  if (state.thread_index() == 0) {
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(s_latencyMutex);
        if (s_latencies.size() >= static_cast<size_t>(state.iterations()) * state.threads() ||
            Clock::now() > deadline) {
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

void BM_ControlStatus(benchmark::State& state) {
  requests(state, "/qv/qvControl/status");
}
BENCHMARK(BM_ControlStatus)->Threads(1)->Iterations(2000)->UseRealTime();
BENCHMARK(BM_ControlStatus)->Threads(8)->Iterations(400)->UseRealTime();

void BM_Static200(benchmark::State& state) {
  requests(state, "/static200.txt");
}
BENCHMARK(BM_Static200)->Threads(1)->Iterations(2000)->UseRealTime();
BENCHMARK(BM_Static200)->Threads(8)->Iterations(400)->UseRealTime();

void BM_Download(benchmark::State& state) {
  enterPhone();
  std::vector<char> buffer(1 << 20);
  const std::string ours = std::string("/videos/DCIM/100QVPRO/") + kMediaName;
  const std::string theirs = std::string("/DCIM/100QVPRO/") + kMediaName;
  double oursSeconds = 0;
  double theirsSeconds = 0;
  double nginxSeconds = 0;
  int64_t short_ = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    short_ += fetch(80, ours, buffer) < static_cast<int64_t>(kMediaSize) ? 1 : 0;
    oursSeconds += std::chrono::duration<double>(Clock::now() - start).count();
    start = Clock::now();
    short_ += fetch(kCivetwebPort, theirs, buffer) < static_cast<int64_t>(kMediaSize) ? 1 : 0;
    theirsSeconds += std::chrono::duration<double>(Clock::now() - start).count();
    if (s_haveNginx) {
      start = Clock::now();
      short_ += fetch(kNginxPort, theirs, buffer) < static_cast<int64_t>(kMediaSize) ? 1 : 0;
      nginxSeconds += std::chrono::duration<double>(Clock::now() - start).count();
    }
  }
  const double megabytes = static_cast<double>(kMediaSize) * static_cast<double>(state.iterations()) / 1e6;
  state.counters["ours_MBps"] = megabytes / oursSeconds;
  state.counters["civetweb_MBps"] = megabytes / theirsSeconds;
  state.counters["ratio"] = theirsSeconds / oursSeconds;
  if (s_haveNginx) {
    state.counters["nginx_MBps"] = megabytes / nginxSeconds;
    state.counters["nginx_ratio"] = nginxSeconds / oursSeconds;
  }
  state.counters["short"] = static_cast<double>(short_);
}
BENCHMARK(BM_Download)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

// Fills the media folder with `files` files: MP4 and LRV pairs (videos) or
// photos, each a few bytes.
void fillMediaFolder(int files, bool videos) {
  const std::string folder = "/tmp/fuse_d/DCIM/100ZELKO";
  std::filesystem::remove_all(folder);
  mkdir(folder.c_str(), 0755);
  for (int i = 0; i < files; ++i) {
    char name[24];
    const int number = videos ? i / 2 : i;
    const char* ext = videos ? (i % 2 == 0 ? "MP4" : "LRV") : "JPG";
    std::snprintf(name, sizeof name, "ZELK%04d.%s", number, ext);
    const int fd = open((folder + "/" + name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) {
      (void)!write(fd, name, 12);
      close(fd);
    }
  }
}

// The list of one folder of state.range(0) files (videos when range(1) is
// 1), timed next to "ls -l" of the same folder.
void BM_MediaList(benchmark::State& state) {
  enterPhone();
  fillMediaFolder(static_cast<int>(state.range(0)), state.range(1) == 1);
  std::vector<char> buffer(1 << 16);
  double oursSeconds = 0;
  double lsSeconds = 0;
  int failures = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    int status = 0;
    if (fetch(80, "/qv/qvMediaList", buffer, &status) <= 0 || status != 200) {
      ++failures;
    }
    oursSeconds += std::chrono::duration<double>(Clock::now() - start).count();
    start = Clock::now();
    waitpid(benchutil::Spawn("/bin/ls", {"-l", "/tmp/fuse_d/DCIM/100ZELKO"}), nullptr, 0);
    lsSeconds += std::chrono::duration<double>(Clock::now() - start).count();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["ours_ms"] = 1e3 * oursSeconds / n;
  state.counters["ls_ms"] = 1e3 * lsSeconds / n;
  state.counters["ratio_to_ls"] = oursSeconds / lsSeconds;
  state.counters["failed"] = failures;
}
BENCHMARK(BM_MediaList)
    ->Args({1000, 1})
    ->Args({10000, 1})
    ->Args({1000, 0})
    ->Args({10000, 0})
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void writeFile(const std::string& path, uint64_t size) {
  std::ofstream out(path, std::ios::binary);
  std::vector<char> block(1 << 20);
  for (size_t i = 0; i < block.size(); ++i) {
    block[i] = static_cast<char>(i * 7);
  }
  for (uint64_t written = 0; written < size; written += block.size()) {
    out.write(block.data(), static_cast<std::streamsize>(std::min<uint64_t>(block.size(), size - written)));
  }
}

void setU32(uint32_t key, uint32_t value) {
  std::string bytes(4, '\0');
  std::memcpy(&bytes[0], &value, 4);
  csidouble::Set(key, bytes);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (access("/var/run/netns/phone", F_OK) != 0) {
    std::fprintf(stderr, "http_bench runs in the sandbox with --phone\n");
    return 2;
  }
  mkdir(kRoot, 0755);
  writeFile(std::string(kRoot) + "/static200.txt", 200);
  mkdir("/tmp/fuse_d/DCIM", 0755);
  mkdir(kMediaDir, 0755);
  writeFile(std::string(kMediaDir) + "/" + kMediaName, kMediaSize);

  // The camera: access point mode, model 19, and a control daemon that
  // answers every status request with whole settings and status blobs.
  setU32(CSI_ACCESS_MODE, 0);
  csidouble::Set(CSI_MODEL_NUMBER, std::string(1, '\x13'));
  for (uint32_t key : {CSI_MODEL_NAME, CSI_FIRMWARE_VERSION, CAMERASN, BOARDTYPE, CSI_AP_MAC, CSI_APP_SSID,
                       CSI_APP_PASSPHRASE}) {
    csidouble::Set(key, "QV19");
  }
  setU32(CSI_COMMON_CAMERA_FEATURES, 1);
  fakectld::FakeControlDaemon daemon;
  std::vector<uint8_t> blobs(CAMERA_STATUS_BLOB_SIZE + CAMERA_SETTINGS_BLOB_SIZE, 1);
  for (int i = 0; i < kStatusRequests; ++i) {
    daemon.Script(fakectld::AnswerWithData(0, blobs));
  }

  HttpServerConfig config = qvhttp_default_config();
  for (auto& option : config.options) {
    if (option.first == "document_root") {
      option.second = kRoot;
    }
  }
  if (qvhttp_start(config) == nullptr) {
    return 1;
  }
  qvhttp_register_all(config);

  const pid_t civetweb = fork();
  if (civetweb == 0) {
    const std::string port = std::to_string(kCivetwebPort);
    execl("/usr/bin/civetweb", "civetweb", "-listening_ports", port.c_str(), "-document_root", "/tmp/fuse_d",
          "-enable_keep_alive", "no", "-num_threads", "8", static_cast<char*>(nullptr));
    _exit(127);
  }
  // nginx with sendfile, when installed: the bar for the download. It runs
  // as root in the sandbox, where no other user is mapped.
  pid_t nginx = -1;
  if (access("/usr/sbin/nginx", X_OK) == 0) {
    mkdir("/tmp/nginx_bench", 0755);
    std::ofstream conf("/tmp/nginx_bench/nginx.conf");
    conf << "user root root; daemon off; master_process off; worker_processes 1; error_log /dev/null;\n"
            "pid /tmp/nginx_bench/pid; events { worker_connections 64; }\n"
            "http { access_log off; sendfile on; tcp_nopush on; keepalive_timeout 0;\n"
            "  client_body_temp_path /tmp/nginx_bench; proxy_temp_path /tmp/nginx_bench;\n"
            "  fastcgi_temp_path /tmp/nginx_bench; uwsgi_temp_path /tmp/nginx_bench;\n"
            "  scgi_temp_path /tmp/nginx_bench;\n"
            "  server { listen "
         << kNginxPort << "; root /tmp/fuse_d; } }\n";
    conf.close();
    nginx =
        benchutil::Spawn("/usr/sbin/nginx", {"-p", "/tmp/nginx_bench", "-c", "/tmp/nginx_bench/nginx.conf"});
    s_haveNginx = nginx > 0;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));

  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (nginx > 0) {
    kill(nginx, SIGTERM);
    waitpid(nginx, nullptr, 0);
  }
  kill(civetweb, SIGTERM);
  waitpid(civetweb, nullptr, 0);
  qvhttp_stop();
  return 0;
}
