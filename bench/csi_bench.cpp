// The CSI library: csi_get and csi_set of one key through the network
// manager's CSI store (qvNet, debug level 0), as a daemon calls them. Each
// benchmark reports calls per second and the p50 and p99 latency of one
// call through the process's reply mailbox (made at its first call).
//
// All processes share one CPU (the first the run may use), so that the
// figures compare the work per call; CSI_BENCH_CPU=all leaves them free,
// CSI_BENCH_CPU=N picks CPU N.
//
// Needs the sandbox (mailboxes of depth 40, "/to_qvnet"):
//   testbed/sandbox/qvsandbox --build build -- build/bench/csi_bench
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <mqueue.h>
#include <signal.h>
#include <time.h>

#include <cstdio>
#include <cstring>

#include "bench_util.h"
#include "csi.h"
#include "qvCsiKeys.h"
#include "qvMailboxes.h"
#include "qvTlv.h"

namespace {

constexpr int kCalls = 20000;
constexpr int kWarmUp = 500;

pid_t g_qvnet = -1;

// Sets qvNet's debug level to 0 with its "DB" command, answered into a
// mailbox of this program.
bool quietQvNet() {
  constexpr const char* kReply = "/to_csi_bench";
  mq_unlink(kReply);
  struct mq_attr a = {};
  a.mq_maxmsg = 2;
  a.mq_msgsize = QVMSG_MAX;
  mqd_t rx = mq_open(kReply, O_RDONLY | O_CREAT, 0664, &a);
  mqd_t tx = mq_open(QVMBOXtoQVNET, O_WRONLY);
  uint8_t buf[QVMSG_MAX];
  int len = sntlv_msg_init(buf, sizeof buf, 18);
  len += sntlv_add_bin(buf, sizeof buf, TLV_CMD, 2, "DB");
  len += sntlv_add_bin(buf, sizeof buf, TLV_CMDARG, sizeof benchutil::kQuietDebug, benchutil::kQuietDebug);
  len += sntlv_add_bin(buf, sizeof buf, TLV_SRC, static_cast<int>(std::strlen(kReply)), kReply);
  len += sntlv_add_bin(buf, sizeof buf, TLV_DST, static_cast<int>(std::strlen(QVMBOXtoQVNET)), QVMBOXtoQVNET);
  len += sntlv_add_dat(buf, sizeof buf, TLV_EE, 0, 0);
  bool ok = rx != static_cast<mqd_t>(-1) && tx != static_cast<mqd_t>(-1) &&
            mq_send(tx, reinterpret_cast<const char*>(buf), static_cast<size_t>(len), 0) == 0;
  if (ok) {
    struct timespec deadline;
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += 5;
    ok = mq_timedreceive(rx, reinterpret_cast<char*>(buf), sizeof buf, nullptr, &deadline) > 0;
  }
  mq_close(rx);
  mq_close(tx);
  mq_unlink(kReply);
  return ok;
}

void report(benchmark::State& state, const benchutil::Figures& f) {
  state.counters["calls_per_s"] = f.rate;
  state.counters["p50_us"] = f.p50;
  state.counters["p99_us"] = f.p99;
}

void BM_CsiGet(benchmark::State& state) {
  auto get = [] {
    return benchutil::Timed([] {
      uint8_t model = 0;
      uint32_t len = 0;
      return csi_get(CSI_MODEL_NUMBER, sizeof model, &len, &model);
    });
  };
  benchutil::Figures f;
  if (benchutil::Measure(state, kWarmUp, get, "csi_get failed", &f)) {
    report(state, f);
  }
}

void BM_CsiSet(benchmark::State& state) {
  auto set = [] {
    return benchutil::Timed([] {
      static const char kProgress[] = "000001:000003:033";
      return csi_set(CSI_XEV_UPLOAD_PROGRESS, kProgress, sizeof kProgress);
    });
  };
  benchutil::Figures f;
  if (benchutil::Measure(state, kWarmUp, set, "csi_set failed", &f)) {
    report(state, f);
  }
}

BENCHMARK(BM_CsiGet)->Iterations(kCalls)->UseRealTime();
BENCHMARK(BM_CsiSet)->Iterations(kCalls)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchutil::Begin("csi_bench", "CSI_BENCH_CPU");
  g_qvnet = benchutil::StartQvNet();
  if (g_qvnet <= 0 || !quietQvNet()) {
    benchutil::Fail("qvNet does not answer");
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  kill(g_qvnet, SIGTERM);
  return 0;
}
