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
//   testbed/sandbox/qvsandbox --build build -- build/bench/remote_api_bench
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <mqueue.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_util.h"
#include "qvMailboxes.h"
#include "qvMsg.h"
#include "qvTLcmds.h"
#include "qvTlv.h"
#include "qvc_commands.h"
#include "qvc_setup.h"
#include "qvc_video.h"

namespace {

constexpr const char* kReplyMbox = "/to_bench_api";
constexpr int kRoundTrips = 10000;
constexpr int kWarmUp = 300;
constexpr int kMailboxTries = 500;  // 10 ms apart

// The bare camera: answers every request into "/to_qvnet" at once.
[[noreturn]] void bareCameraMain() {
  mq_unlink(QVMBOXtoCAMERA);
  struct mq_attr a = {};
  a.mq_maxmsg = 40;
  a.mq_msgsize = QVMSG_MAX;
  mqd_t rx = mq_open(QVMBOXtoCAMERA, O_RDONLY | O_CREAT, 0664, &a);
  mqd_t tx = mq_open(QVMBOXtoQVNET, O_WRONLY);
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
  mq_unlink(QVMBOXtoCAMERA);
}

void startBareCamera() {
  stopCamera();
  pid_t pid = fork();
  if (pid == 0) {
    bareCameraMain();
  }
  g_world.camera = pid;
  g_world.camsim = false;
  benchutil::WaitForMailbox(QVMBOXtoCAMERA, kMailboxTries);
}

void startCamsim() {
  stopCamera();
  mq_unlink(QVMBOX_CAMSIM_CONTROL);
  g_world.camera = benchutil::Spawn(benchutil::BuildPath("CAMSIM_PATH", "testbed/camsim/camsim"));
  g_world.camsim = true;
  benchutil::WaitForMailbox(QVMBOX_CAMSIM_CONTROL, kMailboxTries);
}

void setUp() {
  benchutil::Begin("remote_api_bench", "REMOTE_API_BENCH_CPU");
  g_world.qvnet = benchutil::StartQvNet(kMailboxTries);
  if (qvc_init_context(&g_world.context, kReplyMbox) != 0) {
    benchutil::Fail("no remote-API context");
  }
  // Debug level 0: nothing logged per message.
  const uint8_t* reply = nullptr;
  int len = 0;
  if (qvc_send_qvmsg(&g_world.context, CAT_QVNET_CMD, QVMBOXtoQVNET, QVMBOXtoQVNET, "DB",
                     benchutil::kQuietDebug, sizeof benchutil::kQuietDebug, &reply, &len) != 0 ||
      len != 1) {
    benchutil::Fail("qvNet does not answer");
  }
}

void tearDown() {
  stopCamera();
  qvc_close_context(&g_world.context);
  if (g_world.qvnet > 0) {
    kill(g_world.qvnet, SIGTERM);
  }
}

std::vector<std::pair<std::string, benchutil::Figures>> g_figures;

template <typename Request>
void measure(benchmark::State& state, const char* name, Request request) {
  benchutil::Figures f;
  if (!benchutil::Measure(
          state, kWarmUp, [&] { return benchutil::Timed(request); }, "request failed", &f)) {
    return;
  }
  g_figures.emplace_back(name, f);
  state.counters["rps"] = f.rate;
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
    std::printf("%-20s %14.0f %10.1f %10.1f\n", name.c_str(), f.rate, f.p50, f.p99);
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
