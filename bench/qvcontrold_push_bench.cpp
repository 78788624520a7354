// Control daemon: what a flood of connects to port 8081 costs qvControlD
// while its push list is full, beside ten clients that keep writing and
// beside ten quiet ones. Every connect of the flood reaches a full list, so
// the daemon looks at the ten before it refuses and closes the newcomer; the
// flood waits for that close before the next connect. The ten stay paused
// and the camera quiet, so nothing is pushed.
//
//   ten quiet       ten connected clients that never write
//   ten writing     ten connected clients that write without end: a thread
//                   sends to each whatever its socket takes and otherwise
//                   sleeps in poll until one has room again
//
// Each benchmark starts qvControlD afresh (qvNet and camsim run throughout),
// floods for QVCONTROLD_PUSH_BENCH_SECONDS seconds (default 20) and reports
// the daemon's CPU time over the flood (user and system, from
// /proc/<pid>/stat), the connects refused, the CPU time per connect and the
// bytes the ten wrote meanwhile; the end of the run prints them in one table.
//
// All processes share one CPU (the first the run may use), as in the other
// daemon benchmarks; QVCONTROLD_PUSH_BENCH_CPU=all leaves them free,
// QVCONTROLD_PUSH_BENCH_CPU=N picks CPU N.
//
// Needs the sandbox (mailboxes, port 8081, the identity files):
//   testbed/sandbox/qvsandbox --build build -- build/bench/qvcontrold_push_bench
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_util.h"
#include "qvLog.h"
#include "qvMailboxes.h"
#include "qvMsg.h"
#include "qvTLcmds.h"
#include "qvc_commands.h"
#include "qvcontrol_if.h"

namespace {

constexpr const char* kBenchApi = "/to_bench_ctldpush";
constexpr int kHeld = 10;  // the push list's limit
constexpr int kCloseWaitMs = 5000;

pid_t g_qvnet = -1;
pid_t g_camsim = -1;

// The process's user and system CPU time in seconds; negative when it cannot
// be read.
double cpuSeconds(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // The command name in parentheses may hold blanks: fields count from
  // after its closing parenthesis (field 3, the state, comes first).
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) {
    return -1;
  }
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  unsigned long long utime = 0;
  unsigned long long stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) {
      utime = std::strtoull(field.c_str(), nullptr, 10);
    } else if (i == 15) {
      stime = std::strtoull(field.c_str(), nullptr, 10);
    }
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// A connection to the daemon's port 8081, or -1.
int connectPush() {
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(8081);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (s >= 0 && connect(s, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) != 0) {
    close(s);
    return -1;
  }
  return s;
}

// Closes with a reset, so that nothing lingers on either side.
void resetClose(int s) {
  const struct linger hard = {1, 0};
  setsockopt(s, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  close(s);
}

// True when the daemon closed the connection within the wait.
bool refused(int s) {
  struct pollfd p = {s, POLLIN, 0};
  char byte;
  return poll(&p, 1, kCloseWaitMs) == 1 && recv(s, &byte, 1, 0) == 0;
}

pid_t startDaemon(const std::string& exe) {
  waitpid(benchutil::Spawn(exe), nullptr, 0);
  benchutil::WaitForMailbox(QVMBOXtoQVCTLD2);
  const pid_t daemon = benchutil::FindDaemon(exe);
  if (daemon < 0 || qvcontrol_interface_open() != 0 ||
      qvcontrol_send_command_param_response(40, nullptr, 0, nullptr, 0) != 0) {
    benchutil::Fail("qvControlD does not answer");
  }
  return daemon;
}

void stopDaemon(pid_t daemon) {
  qvcontrol_send_command_param_response(59, nullptr, 0, nullptr, 0);
  qvcontrol_interface_close();
  for (int i = 0; i < 1000 && kill(daemon, 0) == 0; ++i) {
    usleep(10000);
  }
}

// Writes to the ten whatever their sockets take until `stop` is signalled;
// sleeps in poll while none has room.
void writeWithoutEnd(const std::vector<int>& ten, int stop, std::atomic<uint64_t>* written) {
  const std::string chunk(64 * 1024, 'w');
  std::vector<struct pollfd> fds;
  for (int s : ten) {
    fds.push_back({s, POLLOUT, 0});
  }
  fds.push_back({stop, POLLIN, 0});
  for (;;) {
    if (poll(fds.data(), fds.size(), -1) < 0) {
      return;
    }
    if (fds.back().revents != 0) {
      return;
    }
    for (size_t i = 0; i + 1 < fds.size(); ++i) {
      if ((fds[i].revents & POLLOUT) == 0) {
        continue;
      }
      const ssize_t n = send(fds[i].fd, chunk.data(), chunk.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n > 0) {
        *written += static_cast<uint64_t>(n);
      } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
        fds[i].events = 0;  // the daemon closed it: this one writes no more
      }
    }
  }
}

struct Figures {
  double cpu = 0;  // seconds of the daemon's CPU over the flood
  double seconds = 0;
  uint64_t connects = 0;
  double writtenMb = 0;
};
std::vector<std::pair<std::string, Figures>> g_figures;

void flood(benchmark::State& state, const char* name, bool writing) {
  const std::string exe = benchutil::BuildPath("QVCONTROLD_PATH", "qvControlD/qvControlD");
  const char* env = std::getenv("QVCONTROLD_PUSH_BENCH_SECONDS");
  const double floodSeconds = env != nullptr ? std::atof(env) : 20.0;
  const pid_t daemon = startDaemon(exe);

  // The listener comes up after the command thread: the first of the ten
  // may have to try again.
  std::vector<int> ten;
  for (int tries = 0; static_cast<int>(ten.size()) < kHeld; ++tries) {
    const int s = connectPush();
    if (s >= 0) {
      ten.push_back(s);
    } else if (tries < 1000) {
      usleep(10000);
    } else {
      benchutil::Fail("qvControlD does not listen on 8081");
    }
  }
  const int stop = eventfd(0, EFD_CLOEXEC);
  std::atomic<uint64_t> written{0};
  std::thread writer;
  if (writing) {
    writer = std::thread(writeWithoutEnd, std::cref(ten), stop, &written);
  }

  Figures f;
  bool ok = true;
  for (auto _ : state) {
    // The listener accepts in order: the first connect of the flood comes
    // after the ten are in.
    const uint64_t writtenBefore = written.load();
    const double cpuBefore = cpuSeconds(daemon);
    const auto begin = std::chrono::steady_clock::now();
    const auto end = begin + std::chrono::duration<double>(floodSeconds);
    while (std::chrono::steady_clock::now() < end) {
      const int s = connectPush();
      if (s < 0 || !refused(s)) {
        ok = false;
        if (s >= 0) {
          resetClose(s);
        }
        break;
      }
      close(s);
      ++f.connects;
    }
    f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    f.cpu = cpuSeconds(daemon) - cpuBefore;
    f.writtenMb = static_cast<double>(written.load() - writtenBefore) / 1e6;
  }

  if (writer.joinable()) {
    const uint64_t one = 1;
    if (write(stop, &one, sizeof one) != sizeof one) {
      benchutil::Fail("cannot stop the writer");
    }
    writer.join();
  }
  close(stop);
  for (int s : ten) {
    resetClose(s);
  }
  stopDaemon(daemon);
  if (!ok) {
    state.SkipWithError("a connect of the flood was not refused: the ten did not hold the list");
    return;
  }
  g_figures.emplace_back(name, f);
  state.counters["daemon_cpu_s"] = f.cpu;
  state.counters["connects"] = static_cast<double>(f.connects);
  state.counters["cpu_us_per_connect"] = f.connects > 0 ? f.cpu * 1e6 / static_cast<double>(f.connects) : 0;
  state.counters["written_MB"] = f.writtenMb;
}

void BM_ConnectFloodBesideTenQuiet(benchmark::State& state) {
  flood(state, "ten quiet", false);
}
void BM_ConnectFloodBesideTenWriting(benchmark::State& state) {
  flood(state, "ten writing", true);
}
BENCHMARK(BM_ConnectFloodBesideTenQuiet)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_ConnectFloodBesideTenWriting)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

void printTable() {
  std::printf("\n%-22s %8s %12s %10s %14s %12s\n", "flood of connects", "seconds", "daemon CPU", "connects",
              "CPU/connect", "ten wrote");
  for (const auto& [name, f] : g_figures) {
    std::printf("%-22s %8.1f %10.2f s %10llu %11.1f us %9.1f MB\n", name.c_str(), f.seconds, f.cpu,
                static_cast<unsigned long long>(f.connects),
                f.connects > 0 ? f.cpu * 1e6 / static_cast<double>(f.connects) : 0.0, f.writtenMb);
  }
}

void setUp() {
  benchutil::Begin("qvcontrold_push_bench", "QVCONTROLD_PUSH_BENCH_CPU");
  g_qvnet = benchutil::StartQvNet();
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
  g_camsim = benchutil::Spawn(benchutil::BuildPath("CAMSIM_PATH", "testbed/camsim/camsim"));
  benchutil::WaitForMailbox(QVMBOX_CAMSIM_CONTROL);
}

void tearDown() {
  if (g_camsim > 0) {
    kill(g_camsim, SIGTERM);
    waitpid(g_camsim, nullptr, 0);
  }
  if (g_qvnet > 0) {
    kill(g_qvnet, SIGTERM);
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
