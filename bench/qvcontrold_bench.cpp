// Control daemon: commands from the camera control library in this program
// (a host built as the system's hosts are: common library whole and
// exported, libqvCtrlD shared) to qvControlD, which carries them out through
// qvNet's camera relay on camsim and answers; and the push latency from a
// change made on camsim to the TCP push client's frame.
//
//   command 40      answered by the daemon itself: the library and the
//                   daemon's command server alone
//   command 32      the status blob: one remote-API round trip (8, 11)
//   command 33      status and settings: two round trips
//   command 29      a setter, setting 91 (the LED) to 0 and 1 in turn: one
//                   round trip (7, 15)
//   command 32 + push client   as command 32 while a push client wants
//                   pushes, so the daemon polls the camera before every
//                   receive (two more round trips per command)
//   push latency    camsim changes setting 91 on its own ("setting 91 N" on
//                   its control mailbox) at a random moment of the daemon's
//                   cycle; the time until the TCP client on port 8081 holds
//                   the change frame. The daemon polls before each receive
//                   and waits at most 500 ms for a command, so the latency is
//                   up to half a second by design.
// Each benchmark reports operations per second and p50 and p99 latency; the
// end of the run prints them in one table. qvNet runs with its debug level
// at 0; qvControlD logs errors only; camsim logs two lines per message.
//
// All processes share one CPU (the first the run may use), as in the other
// road benchmarks; QVCONTROLD_BENCH_CPU=all leaves them free,
// QVCONTROLD_BENCH_CPU=N picks CPU N.
//
// Needs the sandbox (mailboxes, port 8081, the identity files):
//   testbed/sandbox/qvsandbox --build build -- build/bench/qvcontrold_bench
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <mqueue.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench_util.h"
#include "qvLog.h"
#include "qvMailboxes.h"
#include "qvMsg.h"
#include "qvTLcmds.h"
#include "qvTlv.h"
#include "qvc_commands.h"
#include "qvcontrol_if.h"

namespace {

constexpr const char* kBenchApi = "/to_bench_ctld";
constexpr const char* kCamsimReply = "/to_bench_sc";
constexpr int kCommands = 3000;
constexpr int kPolledCommands = 1000;
constexpr int kPushes = 40;
constexpr int kWarmUp = 100;

struct World {
  pid_t qvnet = -1;
  pid_t camsim = -1;
  pid_t daemon = -1;
  int push = -1;  // the TCP push client
  std::string frames;
};
World g_world;

// Runs script text in camsim; true when camsim carried it out.
bool camsimScript(const std::string& text) {
  qvmsg_iobuf io;
  io.size = QVMSG_MAX;
  qvmsg_build(&io, "SC", text.data(), static_cast<int>(text.size()), 0);
  if (qvmsg_send_timedreceive(&io, kCamsimReply, QVMBOX_CAMSIM_CONTROL, nullptr, 0) <= 0) {
    return false;
  }
  const uint8_t* rsp = nullptr;
  uint16_t len = 0;
  qvmsg_response(&io, &rsp, &len);
  return rsp != nullptr && len >= 1 && rsp[0] == 0;
}

int command(int id, const void* arg = nullptr, unsigned short length = 0, void* reply = nullptr,
            unsigned short replySize = 0) {
  return qvcontrol_send_command_param_response(id, arg, length, reply, replySize);
}

// The JSON text of the next push frame, or empty after the time-out.
std::string readFrame(int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const size_t head = g_world.frames.find("\n\n");
    if (head != std::string::npos && g_world.frames.compare(0, 7, "LENGTH:") == 0) {
      const size_t count = std::strtoul(g_world.frames.c_str() + 7, nullptr, 10);
      if (count > 0 && g_world.frames.size() >= head + 2 + count - 1) {
        std::string json = g_world.frames.substr(head + 2, count - 1);
        g_world.frames.erase(0, head + 2 + count - 1);
        return json;
      }
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
            .count();
    struct pollfd p = {g_world.push, POLLIN, 0};
    if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) {
      return std::string();
    }
    char chunk[8192];
    const ssize_t n = recv(g_world.push, chunk, sizeof chunk, 0);
    if (n <= 0) {
      return std::string();
    }
    g_world.frames.append(chunk, static_cast<size_t>(n));
  }
}

void setUp() {
  benchutil::Begin("qvcontrold_bench", "QVCONTROLD_BENCH_CPU");
  g_world.qvnet = benchutil::StartQvNet();

  // Debug level 0 in qvNet: nothing logged per message.
  qvc_msg_q_context_t context;
  if (qvc_init_context(&context, kBenchApi) != 0) {
    benchutil::Fail("no remote-API context");
  }
  const uint8_t* reply = nullptr;
  int len = 0;
  if (qvc_send_qvmsg(&context, CAT_QVNET_CMD, QVMBOXtoQVNET, QVMBOXtoQVNET, "DB", benchutil::kQuietDebug,
                     sizeof benchutil::kQuietDebug, &reply, &len) != 0) {
    benchutil::Fail("qvNet does not answer");
  }
  qvc_close_context(&context);

  mq_unlink(QVMBOX_CAMSIM_CONTROL);
  g_world.camsim = benchutil::Spawn(benchutil::BuildPath("CAMSIM_PATH", "testbed/camsim/camsim"));
  benchutil::WaitForMailbox(QVMBOX_CAMSIM_CONTROL);

  const std::string daemon = benchutil::BuildPath("QVCONTROLD_PATH", "qvControlD/qvControlD");
  waitpid(benchutil::Spawn(daemon), nullptr, 0);
  benchutil::WaitForMailbox(QVMBOXtoQVCTLD2);
  g_world.daemon = benchutil::FindDaemon(daemon);
  if (qvcontrol_interface_open() != 0 || command(40) != 0) {
    benchutil::Fail("qvControlD does not answer");
  }
}

void tearDown() {
  if (g_world.push >= 0) {
    close(g_world.push);
  }
  command(59);
  qvcontrol_interface_close();
  for (int i = 0; i < 500 && g_world.daemon > 0 && kill(g_world.daemon, 0) == 0; ++i) {
    usleep(10000);
  }
  if (g_world.camsim > 0) {
    kill(g_world.camsim, SIGTERM);
    waitpid(g_world.camsim, nullptr, 0);
  }
  if (g_world.qvnet > 0) {
    kill(g_world.qvnet, SIGTERM);
  }
}

struct Figures {
  std::string unit;
  double rate = 0;
  double p50 = 0;
  double p99 = 0;
};
std::vector<std::pair<std::string, Figures>> g_figures;

// Runs op once per iteration; op returns the latency in microseconds, or a
// negative number when it failed.
template <typename Op>
void measure(benchmark::State& state, const char* name, int warmUp, Op op, bool milliseconds = false) {
  benchutil::Figures us;
  if (!benchutil::Measure(state, warmUp, op, "operation failed", &us)) {
    return;
  }
  Figures f;
  f.unit = milliseconds ? "ms" : "us";
  f.rate = us.rate;
  f.p50 = milliseconds ? us.p50 / 1000.0 : us.p50;
  f.p99 = milliseconds ? us.p99 / 1000.0 : us.p99;
  g_figures.emplace_back(name, f);
  state.counters["per_s"] = f.rate;
  state.counters[milliseconds ? "p50_ms" : "p50_us"] = f.p50;
  state.counters[milliseconds ? "p99_ms" : "p99_us"] = f.p99;
}

double localCommand() {
  return benchutil::Timed([] { return command(40); });
}

double statusCommand() {
  static uint8_t blob[353];
  return benchutil::Timed([] { return command(32, nullptr, 0, blob, sizeof blob); });
}

double bothCommand() {
  static uint8_t blob[539];
  return benchutil::Timed([] { return command(33, nullptr, 0, blob, sizeof blob); });
}

double setterCommand() {
  static uint32_t value = 0;
  value ^= 1;
  const uint32_t arg[2] = {91, value};
  return benchutil::Timed([&] { return command(29, arg, sizeof arg); });
}

bool connectPushClient() {
  g_world.push = socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(8081);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(g_world.push, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) != 0) {
    return false;
  }
  // The resume reaches the clients accepted by then: resume until this one
  // has been taken in and receives the full state.
  const char resume[] = "status=1";
  for (int i = 0; i < 10; ++i) {
    if (command(42, resume, sizeof resume) == 0 && !readFrame(700).empty()) {
      return true;
    }
  }
  return false;
}

// A change made on camsim, until its frame is read. The change comes at a
// random moment after the previous frame, so it falls anywhere in the
// daemon's wait.
double pushLatency() {
  static int value = 0;
  static std::mt19937 random(8081);
  value ^= 1;
  std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 600)(random)));
  const std::string expected = "\"91\":" + std::to_string(value);
  const auto t0 = std::chrono::steady_clock::now();
  if (!camsimScript("setting 91 " + std::to_string(value))) {
    return -1;
  }
  for (;;) {
    const std::string frame = readFrame(3000);
    if (frame.empty()) {
      return -1;
    }
    if (frame.find(expected) != std::string::npos) {
      return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
    }
  }
}

void BM_CommandAnsweredByDaemon(benchmark::State& state) {
  measure(state, "command 40 (daemon)", kWarmUp, localCommand);
}
void BM_CommandStatus(benchmark::State& state) {
  measure(state, "command 32 (8, 11)", kWarmUp, statusCommand);
}
void BM_CommandStatusSettings(benchmark::State& state) {
  measure(state, "command 33 (two)", kWarmUp, bothCommand);
}
void BM_CommandSetter(benchmark::State& state) {
  measure(state, "command 29 setter", kWarmUp, setterCommand);
}
void BM_CommandStatusWithPushClient(benchmark::State& state) {
  if (!connectPushClient()) {
    state.SkipWithError("no push client");
    return;
  }
  measure(state, "command 32 + push client", kWarmUp, statusCommand);
  g_world.frames.clear();
}
void BM_PushLatency(benchmark::State& state) {
  measure(state, "push latency", 2, pushLatency, true);
}
BENCHMARK(BM_CommandAnsweredByDaemon)->Iterations(kCommands)->UseRealTime();
BENCHMARK(BM_CommandStatus)->Iterations(kCommands)->UseRealTime();
BENCHMARK(BM_CommandStatusSettings)->Iterations(kCommands)->UseRealTime();
BENCHMARK(BM_CommandSetter)->Iterations(kCommands)->UseRealTime();
BENCHMARK(BM_CommandStatusWithPushClient)->Iterations(kPolledCommands)->UseRealTime();
BENCHMARK(BM_PushLatency)->Iterations(kPushes)->UseRealTime();

void printTable() {
  std::printf("\n%-26s %12s %10s %10s\n", "library -> qvControlD", "per second", "p50", "p99");
  for (const auto& [name, f] : g_figures) {
    std::printf("%-26s %12.0f %8.1f%s %8.1f%s\n", name.c_str(), f.rate, f.p50, f.unit.c_str(), f.p99,
                f.unit.c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // The library's debug lines stay out of the figures.
  g_debug_level &= ~QV_DBG_LEVEL_MASK;
  setUp();
  benchmark::RunSpecifiedBenchmarks();
  printTable();
  tearDown();
  benchmark::Shutdown();
  return 0;
}
