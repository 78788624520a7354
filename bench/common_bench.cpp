// Common messaging library: TLV build and validate rates, the password mask
// of a query with a 16 KiB parameter name, and a mailbox round trip between
// two processes through the library next to the bare mq_send/mq_receive
// round trip measured in the same run.
//
// Mailboxes of depth 10 fit the host's limit; run inside the sandbox for the
// system's own depths: testbed/sandbox/qvsandbox --build build -- build/bench/common_bench
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <mqueue.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench_util.h"
#include "qvLog.h"
#include "qvMailboxes.h"
#include "qvMbox.h"
#include "qvMsg.h"
#include "qvSecret.h"
#include "qvTLcmds.h"
#include "qvTlv.h"

namespace {

constexpr long kDepth = 10;

int buildRequest(uint8_t* buf, const char* src, const char* dst) {
  int len = sntlv_msg_init(buf, QVMSG_MAX, CAT_PLT_CMD);
  len += sntlv_add_bin(buf, QVMSG_MAX, TLV_CMD, 2, "PS");
  len += sntlv_add_bin(buf, QVMSG_MAX, TLV_CMDARG, 2, "\x01\x02");
  len += sntlv_add_bin(buf, QVMSG_MAX, TLV_SRC, static_cast<int>(std::strlen(src)), src);
  len += sntlv_add_bin(buf, QVMSG_MAX, TLV_DST, static_cast<int>(std::strlen(dst)), dst);
  len += sntlv_add_dat(buf, QVMSG_MAX, TLV_EE, 0, 0);
  return len;
}

void BM_TlvBuild(benchmark::State& state) {
  uint8_t buf[QVMSG_MAX];
  for (auto _ : state) {
    benchmark::DoNotOptimize(buildRequest(buf, QVMBOXtoQVNET, QVMBOXtoPLA));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TlvBuild);

void BM_TlvValidateAndFind(benchmark::State& state) {
  uint8_t buf[QVMSG_MAX];
  int len = buildRequest(buf, QVMBOXtoQVNET, QVMBOXtoPLA);
  if (state.range(0) > 0) {
    // A large message: the argument element fills most of the buffer.
    len = sntlv_msg_init(buf, QVMSG_MAX, CAT_CGI_CAM_CMD);
    std::vector<uint8_t> arg(static_cast<size_t>(state.range(0)), 0x5a);
    len += sntlv_add_bin(buf, QVMSG_MAX, TLV_CMD, 2, "YY");
    len += sntlv_add_bin(buf, QVMSG_MAX, TLV_CMDARG, static_cast<int>(arg.size()), arg.data());
    len += sntlv_add_bin(buf, QVMSG_MAX, TLV_SRC, 10, "/to_QVCU77");
    len += sntlv_add_bin(buf, QVMSG_MAX, TLV_DST, 10, QVMBOXtoCAMERA);
    len += sntlv_add_dat(buf, QVMSG_MAX, TLV_EE, 0, 0);
  }
  for (auto _ : state) {
    int ok = sntlv_validate(buf, len);
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(tlv_find(buf, TLV_CMD));
    benchmark::DoNotOptimize(tlv_find(buf, TLV_SRC));
    benchmark::DoNotOptimize(tlv_find(buf, TLV_DST));
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(std::to_string(len) + " bytes");
}
BENCHMARK(BM_TlvValidateAndFind)->Arg(0)->Arg(1440);

// A query whose parameter name is 16 KiB: plain letters, or a name crafted
// to decode one level at a time ("%", "25" 8,190 times, then "70w", which
// is "pw" after 8,191 decodings). The crafted name should cost about what
// the plain one does.
void BM_MaskQueryLongName(benchmark::State& state) {
  constexpr size_t kName = 16384;
  std::string name;
  if (state.range(0) == 0) {
    name.assign(kName, 'a');
  } else {
    name = "%";
    while (name.size() + 2 + 3 <= kName) {
      name += "25";
    }
    name += "70w";
  }
  const std::string query = "ssid=homeS&" + name + "=x";
  for (auto _ : state) {
    benchmark::DoNotOptimize(qvMaskQueryPasswords(query.c_str()));
  }
  state.SetLabel(state.range(0) == 0 ? "plain" : "crafted");
}
BENCHMARK(BM_MaskQueryLongName)->Arg(0)->Arg(1);

// Echo server in a child process: answers every message on `req` with the
// same bytes on `rsp`, through the library or bare calls; a 1-byte message
// ends it.
pid_t startEcho(const std::string& req, const std::string& rsp, bool library) {
  pid_t pid = fork();
  if (pid != 0) {
    return pid;
  }
  uint8_t buf[QVMSG_MAX];
  if (library) {
    qvMboxAttr in, out;
    if (qvMbox_rxopen(req.c_str(), kDepth, &in) != 0 || qvMbox_txopen(rsp.c_str(), &out) != 0) {
      _exit(2);
    }
    for (;;) {
      int len = snqvMbox_receive(buf, sizeof buf, &in);
      if (len <= 1) {
        _exit(0);
      }
      qvMbox_send(buf, len, &out);
    }
  }
  mqd_t in = mq_open(req.c_str(), O_RDONLY);
  mqd_t out = mq_open(rsp.c_str(), O_WRONLY);
  if (in == static_cast<mqd_t>(-1) || out == static_cast<mqd_t>(-1)) {
    _exit(2);
  }
  for (;;) {
    ssize_t len = mq_receive(in, reinterpret_cast<char*>(buf), sizeof buf, nullptr);
    if (len <= 1) {
      _exit(0);
    }
    mq_send(out, reinterpret_cast<char*>(buf), static_cast<size_t>(len), 0);
  }
}

struct RoundTripResult {
  double rps = 0;
  double p50us = 0;
  double p99us = 0;
};
// Sums over the interleaved runs.
struct RoundTripTotals {
  double rps = 0;
  double p50us = 0;
  double p99us = 0;
  int runs = 0;
  void add(const RoundTripResult& r) {
    rps += r.rps;
    p50us += r.p50us;
    p99us += r.p99us;
    ++runs;
  }
};
RoundTripTotals g_bare, g_library;

void reportLatencies(benchmark::State& state, std::vector<double>* lat, RoundTripResult* out) {
  if (lat->empty()) {
    return;
  }
  const benchutil::Percentiles p = benchutil::TakePercentiles(lat);
  out->p50us = p.p50 / 1000.0;
  out->p99us = p.p99 / 1000.0;
  double total = 0;
  for (double ns : *lat) {
    total += ns;
  }
  out->rps = 1e9 * static_cast<double>(lat->size()) / total;
  state.counters["p50_us"] = out->p50us;
  state.counters["p99_us"] = out->p99us;
  state.counters["req_per_s"] = out->rps;
  state.SetItemsProcessed(state.iterations());
}

// Both processes on the CPU the benchmark runs on, so the figures show the
// cost of the calls rather than cross-CPU wake-ups that vary with the load.
void pinToCurrentCpu() {
  int cpu = sched_getcpu();
  if (cpu >= 0) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    sched_setaffinity(0, sizeof set, &set);
  }
}

void roundTrip(benchmark::State& state, bool library, RoundTripTotals* totals) {
  pinToCurrentCpu();
  std::string req = "/qvbench_req_" + std::to_string(getpid());
  std::string rsp = "/qvbench_rsp_" + std::to_string(getpid());
  mq_unlink(req.c_str());
  mq_unlink(rsp.c_str());
  qvMbox_create(req.c_str(), kDepth);
  qvMboxAttr in;
  if (qvMbox_rxopen(rsp.c_str(), kDepth, &in) != 0) {
    state.SkipWithError("cannot create the mailboxes (msg_max?)");
    return;
  }
  pid_t echo = startEcho(req, rsp, library);
  qvMboxAttr out;
  qvMbox_txopen(req.c_str(), &out);
  uint8_t msg[QVMSG_MAX];
  int len = buildRequest(msg, rsp.c_str(), req.c_str());
  uint8_t buf[QVMSG_MAX];
  std::vector<double> lat;
  lat.reserve(1 << 20);
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    if (library) {
      qvMbox_send(msg, len, &out);
      snqvMbox_receive(buf, sizeof buf, &in);
    } else {
      mq_send(out.mqd, reinterpret_cast<char*>(msg), static_cast<size_t>(len), 0);
      mq_receive(in.mqd, reinterpret_cast<char*>(buf), sizeof buf, nullptr);
    }
    lat.push_back(std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count());
  }
  const uint8_t stop = 0;
  mq_send(out.mqd, reinterpret_cast<const char*>(&stop), 1, 0);
  waitpid(echo, nullptr, 0);
  qvMbox_close(&out);
  qvMbox_close(&in);
  mq_unlink(req.c_str());
  mq_unlink(rsp.c_str());
  RoundTripResult result;
  reportLatencies(state, &lat, &result);
  // Only the measured runs, not the short ones that size the iterations.
  if (result.rps > 0 && state.iterations() >= 20000) {
    totals->add(result);
  }
}

void BM_RoundTripBare(benchmark::State& state) {
  roundTrip(state, false, &g_bare);
}
void BM_RoundTripLibrary(benchmark::State& state) {
  roundTrip(state, true, &g_library);
}
// Interleaved, so both see the same machine load.
BENCHMARK(BM_RoundTripBare)->UseRealTime()->MinTime(0.5);
BENCHMARK(BM_RoundTripLibrary)->UseRealTime()->MinTime(0.5);
BENCHMARK(BM_RoundTripBare)->UseRealTime()->MinTime(0.5);
BENCHMARK(BM_RoundTripLibrary)->UseRealTime()->MinTime(0.5);
BENCHMARK(BM_RoundTripBare)->UseRealTime()->MinTime(0.5);
BENCHMARK(BM_RoundTripLibrary)->UseRealTime()->MinTime(0.5);

// A whole request as the daemons make it: a fresh reply mailbox per request,
// the destination opened per send, the reply built by the reply rule.
void BM_RequestReply(benchmark::State& state) {
  pinToCurrentCpu();
  std::string srv = "/qvbench_srv_" + std::to_string(getpid());
  std::string cli = "/qvbench_cli_" + std::to_string(getpid());
  mq_unlink(srv.c_str());
  qvMboxAttr rx;
  if (qvMbox_rxopen(srv.c_str(), kDepth, &rx) != 0) {
    state.SkipWithError("cannot create the mailbox");
    return;
  }
  pid_t pid = fork();
  if (pid == 0) {
    uint8_t buf[QVMSG_MAX];
    for (;;) {
      int len = snqvMbox_receive(buf, sizeof buf, &rx);
      if (len <= 1) {
        _exit(0);
      }
      char src[64];
      if (sntlv_find_str(src, sizeof src, TLV_SRC, buf) <= 0) {
        continue;
      }
      int n = qvmsg_reply_inplace(buf, QVMSG_MAX, "\0", 1);
      qvMboxAttr tx;
      if (n > 0 && qvMbox_txopen(src, &tx) == 0) {
        qvMbox_send(buf, n, &tx);
        qvMbox_close(&tx);
      }
    }
  }
  qvmsg_iobuf io{};
  io.size = QVMSG_MAX;
  std::vector<double> lat;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    qvmsg_build(&io, "PS", nullptr, 0, CAT_PLT_CMD);
    if (qvmsg_send_timedreceive(&io, cli.c_str(), srv.c_str(), nullptr, 0) <= 0) {
      state.SkipWithError("no reply");
      break;
    }
    lat.push_back(std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count());
  }
  qvMboxAttr tx;
  qvMbox_txopen(srv.c_str(), &tx);
  const uint8_t stop = 0;
  qvMbox_send(&stop, 1, &tx);
  qvMbox_close(&tx);
  waitpid(pid, nullptr, 0);
  qvMbox_close(&rx);
  mq_unlink(srv.c_str());
  RoundTripResult r;
  reportLatencies(state, &lat, &r);
}
BENCHMARK(BM_RequestReply)->UseRealTime()->MinTime(0.5);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_bare.runs > 0 && g_library.runs > 0) {
    double nb = g_bare.runs;
    double nl = g_library.runs;
    std::printf(
        "round trip through the library / bare mq_send+mq_receive, mean of %d runs each: %.3fx\n"
        "  library: %.0f req/s, p50 %.1f us, p99 %.1f us\n"
        "  bare:    %.0f req/s, p50 %.1f us, p99 %.1f us\n",
        g_library.runs, (g_bare.rps / nb) / (g_library.rps / nl), g_library.rps / nl, g_library.p50us / nl,
        g_library.p99us / nl, g_bare.rps / nb, g_bare.p50us / nb, g_bare.p99us / nb);
  }
  return 0;
}
