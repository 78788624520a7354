// Remote-API round trips: the camera control library in this program (a host
// built as the system's hosts are: common library whole and exported,
// libqvCtrlD shared) sends a request "YY" into "/to_qvnet"; qvNet's camera
// relay passes it to "/to_camera" and the camera's answer back into the
// host's reply mailbox, where the library reads it.
//
//   bare camera   a trivial process on "/to_camera" that answers every
//                 request at once (category + 1, addresses swapped, a
//                 nine-byte answer) and logs nothing: the cost of the
//                 library and of the relay's two passes
//   camsim        the simulated real-time side, which logs two lines (system
//                 log, standard output and error) for every message
// Requests: the app mode (1, 4), a 9-byte answer; the status blob (8, 11), a
// 360-byte answer that the relay patches; a setter (2, 3) with 3 bytes.
// Each benchmark reports round trips per second and p50 and p99 latency;
// the end of the run prints them in one table. qvNet runs with its debug
// level at 0.
//
// All processes share one CPU (the first the run may use), as in qvnet_bench,
// so the figures compare the work per message; REMOTE_API_BENCH_CPU=all
// leaves them free, REMOTE_API_BENCH_CPU=N picks CPU N.
//
// Needs the sandbox (mailboxes of depth 40, "/to_qvnet", the identity files):
//   platform/sandbox/qvsandbox --build build -- build/bench/remote_api_bench
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <mqueue.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "qvMsg.h"
#include "qvTlv.h"
#include "qvc_commands.h"
#include "qvc_setup.h"
#include "qvc_video.h"

namespace {

constexpr const char* kReplyMbox = "/to_bench_api";
constexpr const char* kQvnet = "/to_qvnet";
constexpr const char* kCamera = "/to_camera";
constexpr int kRoundTrips = 10000;
constexpr int kWarmUp = 300;

std::string buildPath(const char* env, const char* relative) {
  const char* given = std::getenv(env);
  if (given != nullptr) {
    return given;
  }
  const char* build = std::getenv("QV_BUILD_DIR");
  return std::string(build != nullptr ? build : ".") + "/" + relative;
}

bool mailboxExists(const char* name) {
  struct stat st;
  return stat((std::string("/dev/mqueue") + name).c_str(), &st) == 0;
}

void waitForMailbox(const char* name) {
  for (int i = 0; i < 500; ++i) {
    if (mailboxExists(name)) {
      return;
    }
    usleep(10000);
  }
  std::fprintf(stderr, "remote_api_bench: %s did not appear\n", name);
  std::exit(1);
}

// Runs a program with its output thrown away; returns its process id.
pid_t spawn(const std::string& exe, const std::vector<std::string>& args = {}) {
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    std::vector<char*> argv = {const_cast<char*>(exe.c_str())};
    for (const std::string& a : args) {
      argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    execv(exe.c_str(), argv.data());
    _exit(127);
  }
  return pid;
}

// qvNet detaches; it is found again by its program file to be stopped.
pid_t findDaemon(const std::string& exe) {
  char real[4096];
  if (realpath(exe.c_str(), real) == nullptr) {
    return -1;
  }
  DIR* proc = opendir("/proc");
  pid_t found = -1;
  while (struct dirent* e = proc != nullptr ? readdir(proc) : nullptr) {
    pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
    char link[64];
    char target[4096];
    std::snprintf(link, sizeof link, "/proc/%d/exe", static_cast<int>(pid));
    ssize_t n = pid > 0 ? readlink(link, target, sizeof target - 1) : -1;
    if (n > 0) {
      target[n] = '\0';
      if (std::strcmp(real, target) == 0) {
        found = pid;
      }
    }
  }
  if (proc != nullptr) {
    closedir(proc);
  }
  return found;
}

// The bare camera: answers every request into "/to_qvnet" at once.
[[noreturn]] void bareCameraMain() {
  mq_unlink(kCamera);
  struct mq_attr a = {};
  a.mq_maxmsg = 40;
  a.mq_msgsize = QVMSG_MAX;
  mqd_t rx = mq_open(kCamera, O_RDONLY | O_CREAT, 0664, &a);
  mqd_t tx = mq_open(kQvnet, O_WRONLY);
  const uint8_t answer[] = {0, 1, 4, 0, 0, 0, 2, 0, 0};  // ack, (1, 4), error 0, 2 bytes {mode, sub mode}
  uint8_t buf[QVMSG_MAX];
  for (;;) {
    ssize_t n = mq_receive(rx, reinterpret_cast<char*>(buf), sizeof buf, nullptr);
    if (n < 0 || sntlv_validate(buf, static_cast<int>(n)) != 0) {
      continue;
    }
    int len = qvmsg_reply_inplace(buf, QVMSG_MAX, answer, sizeof answer);
    if (len > 0) {
      mq_send(tx, reinterpret_cast<const char*>(buf), static_cast<size_t>(len), 0);
    }
  }
}

struct World {
  qvc_msg_q_context_t context = {};
  pid_t qvnet = -1;
  pid_t camera = -1;
  bool camsim = false;
};
World g_world;

void stopCamera() {
  if (g_world.camera > 0) {
    kill(g_world.camera, g_world.camsim ? SIGTERM : SIGKILL);
    waitpid(g_world.camera, nullptr, 0);
    g_world.camera = -1;
  }
  mq_unlink(kCamera);
}

void startBareCamera() {
  stopCamera();
  pid_t pid = fork();
  if (pid == 0) {
    bareCameraMain();
  }
  g_world.camera = pid;
  g_world.camsim = false;
  waitForMailbox(kCamera);
}

void startCamsim() {
  stopCamera();
  mq_unlink("/to_camsim_ctl");
  g_world.camera = spawn(buildPath("CAMSIM_PATH", "platform/camsim/camsim"));
  g_world.camsim = true;
  waitForMailbox("/to_camsim_ctl");
}

// Pins this process, and so everything it starts, to one CPU.
void pinCpu() {
  const char* choice = std::getenv("REMOTE_API_BENCH_CPU");
  if (choice != nullptr && std::strcmp(choice, "all") == 0) {
    std::printf("processes not pinned\n");
    return;
  }
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) {
    return;
  }
  int cpu = choice != nullptr ? std::atoi(choice) : -1;
  for (int i = 0; cpu < 0 && i < CPU_SETSIZE; ++i) {
    if (CPU_ISSET(i, &allowed)) {
      cpu = i;
    }
  }
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  if (sched_setaffinity(0, sizeof one, &one) == 0) {
    std::printf("all processes on CPU %d\n", cpu);
  }
}

void setUp() {
  if (std::getenv("QV_SANDBOX") == nullptr) {
    std::fprintf(stderr, "remote_api_bench: run it inside the sandbox (platform/sandbox/qvsandbox -- ...)\n");
    std::exit(2);
  }
  pinCpu();
  const char* source = std::getenv("QV_SOURCE_DIR");
  pid_t provision =
      spawn(std::string(source != nullptr ? source : ".") + "/platform/sandbox/provision-identity");
  waitpid(provision, nullptr, 0);
  std::string exe = buildPath("QVNET_PATH", "qvNet/qvNet");
  waitpid(spawn(exe), nullptr, 0);
  waitForMailbox(kQvnet);
  g_world.qvnet = findDaemon(exe);
  if (qvc_init_context(&g_world.context, kReplyMbox) != 0) {
    std::fprintf(stderr, "remote_api_bench: no remote-API context\n");
    std::exit(1);
  }
  // Debug level 0: nothing logged per message.
  const uint8_t quiet[8] = {0x00, 0x28, 0x54, 0x00, 0x30, 0x00, 0x00, 0x00};
  const uint8_t* reply = nullptr;
  int len = 0;
  if (qvc_send_modlet_command(&g_world.context, "DB", quiet, sizeof quiet, &reply, &len) != 0 || len != 1) {
    std::fprintf(stderr, "remote_api_bench: qvNet does not answer\n");
    std::exit(1);
  }
}

void tearDown() {
  stopCamera();
  qvc_close_context(&g_world.context);
  if (g_world.qvnet > 0) {
    kill(g_world.qvnet, SIGTERM);
  }
}

struct Figures {
  double rps = 0;
  double p50 = 0;
  double p99 = 0;
};
std::vector<std::pair<std::string, Figures>> g_figures;

template <typename Request>
void measure(benchmark::State& state, const char* name, Request request) {
  for (int i = 0; i < kWarmUp; ++i) {
    if (request() != 0) {
      state.SkipWithError("no answer");
      return;
    }
  }
  std::vector<double> lat;
  lat.reserve(kRoundTrips);
  auto begin = std::chrono::steady_clock::now();
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    if (request() != 0) {
      state.SkipWithError("request failed");
      return;
    }
    lat.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  std::sort(lat.begin(), lat.end());
  Figures f;
  f.rps = static_cast<double>(lat.size()) / seconds;
  f.p50 = lat[lat.size() / 2];
  f.p99 = lat[lat.size() * 99 / 100];
  g_figures.emplace_back(name, f);
  state.counters["rps"] = f.rps;
  state.counters["p50_us"] = f.p50;
  state.counters["p99_us"] = f.p99;
}

int modeGet() {
  uint8_t mode = 0;
  uint8_t sub = 0;
  return qvc_app_get_mode_sub_mode(&g_world.context, &mode, &sub);
}

int statusGet() {
  const uint8_t* blob = nullptr;
  int len = 0;
  int rc = qvc_send_remote_api_for_response(&g_world.context, REMOTE_GROUP_SYSTEM, REMOTE_SYSTEM_STATUS_GET,
                                            &blob, &len);
  return rc == 0 && len == 353 ? 0 : -1;
}

int resolutionSet() {
  return qvc_video_set_res_fps_fov_camera(&g_world.context, 12, 8, 0);
}

void BM_BareCameraModeGet(benchmark::State& state) {
  startBareCamera();
  measure(state, "bare camera (1, 4)", modeGet);
}
void BM_CamsimModeGet(benchmark::State& state) {
  startCamsim();
  measure(state, "camsim (1, 4)", modeGet);
}
void BM_CamsimStatusGet(benchmark::State& state) {
  measure(state, "camsim (8, 11)", statusGet);
}
void BM_CamsimResolutionSet(benchmark::State& state) {
  measure(state, "camsim (2, 3)", resolutionSet);
}
BENCHMARK(BM_BareCameraModeGet)->Iterations(kRoundTrips)->UseRealTime();
BENCHMARK(BM_CamsimModeGet)->Iterations(kRoundTrips)->UseRealTime();
BENCHMARK(BM_CamsimStatusGet)->Iterations(kRoundTrips)->UseRealTime();
BENCHMARK(BM_CamsimResolutionSet)->Iterations(kRoundTrips)->UseRealTime();

void printTable() {
  std::printf("\n%-20s %14s %10s %10s\n", "remote API via qvNet", "round trips/s", "p50 us", "p99 us");
  for (const auto& [name, f] : g_figures) {
    std::printf("%-20s %14.0f %10.1f %10.1f\n", name.c_str(), f.rps, f.p50, f.p99);
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  setUp();
  benchmark::RunSpecifiedBenchmarks();
  printTable();
  tearDown();
  benchmark::Shutdown();
  return 0;
}
