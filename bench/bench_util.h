#pragma once
// What the benchmark programs share: starting the system's daemons in the
// sandbox, pinning the run to one CPU, and latency figures.
#include <benchmark/benchmark.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace benchutil {

// Ends the program with exit status 2 unless it runs inside the sandbox,
// then pins it, and so everything it starts, to one CPU: the first it may
// use, or the one the environment variable `cpuEnv` names ("all" leaves the
// processes free). `program` names the program in the error lines of Fail.
void Begin(const char* program, const char* cpuEnv);

// Ends the program with exit status 1 after "<program>: <what>" on stderr.
[[noreturn]] void Fail(const std::string& what);

// The file the environment variable `env` names, else `relative` under
// QV_BUILD_DIR (or the working directory).
std::string BuildPath(const char* env, const char* relative);

// Runs a program with its output thrown away (its standard error kept when
// keepErrors); returns its process id. `inChild`, when given, runs in the
// child before the program (to pin it to a CPU, enter a namespace, ...).
pid_t Spawn(const std::string& exe, const std::vector<std::string>& args = {},
            const std::function<void()>& inChild = {}, bool keepErrors = false);

// Waits until the mailbox exists; ends the program when it does not appear.
void WaitForMailbox(const char* name, int tries = 1000);

// A detached daemon, found again by its program file; -1 when none runs.
pid_t FindDaemon(const std::string& exe);

// Copies the factory identity into place and starts qvNet, which detaches;
// returns qvNet's process id once "/to_qvnet" is there.
pid_t StartQvNet(int mailboxTries = 1000);

// The argument of qvNet's "DB" command that sets its debug level to 0, so
// that it logs nothing per message.
extern const uint8_t kQuietDebug[8];

struct Percentiles {
  double p50 = 0;
  double p99 = 0;
};
// Sorts the latencies and reads the median and the 99th percentile.
Percentiles TakePercentiles(std::vector<double>* latencies);

struct Figures {
  double rate = 0;  // operations per second over the measured loop
  double p50 = 0;
  double p99 = 0;
};

// Runs `op` warmUp times, then once per iteration of `state`; `op` returns
// its latency in microseconds, or a negative number when it failed. A
// failure skips the benchmark ("no answer" in the warm-up, `failed` in the
// loop) and returns false.
template <typename Op>
bool Measure(benchmark::State& state, int warmUp, Op op, const char* failed, Figures* figures) {
  for (int i = 0; i < warmUp; ++i) {
    if (op() < 0) {
      state.SkipWithError("no answer");
      return false;
    }
  }
  std::vector<double> lat;
  lat.reserve(static_cast<size_t>(state.max_iterations));
  const auto begin = std::chrono::steady_clock::now();
  for (auto _ : state) {
    const double us = op();
    if (us < 0) {
      state.SkipWithError(failed);
      return false;
    }
    lat.push_back(us);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  const Percentiles p = TakePercentiles(&lat);
  figures->rate = static_cast<double>(lat.size()) / seconds;
  figures->p50 = p.p50;
  figures->p99 = p.p99;
  return true;
}

// Moves the calling thread into the phone's network namespace of the
// sandbox (qvsandbox --phone), once per thread; ends the program when it
// cannot.
void EnterPhone();

// One HTTP GET on a new connection to address:port; the bytes received
// until the server closes (headers included), or -1. *status gets the HTTP
// status of the answer.
int64_t Fetch(const char* address, int port, const std::string& path, std::vector<char>& buffer,
              int* status = nullptr);

// The duration of `call` in microseconds, or -1 when it returned other than 0.
template <typename Call>
double Timed(Call call) {
  const auto t0 = std::chrono::steady_clock::now();
  if (call() != 0) {
    return -1;
  }
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace benchutil
