// Media identity: CityHash128 on a 256 MiB buffer next to FarmHash's
// Fingerprint128 on the same buffer, and the ZUMI of a one-hour 60 fps movie
// next to "ffprobe -show_format" of the same file. The movie is made at
// start with ffmpeg (one second encoded, then looped without re-encoding)
// in a scratch folder under $TMPDIR (or /tmp), and removed at the end.
//
//   build/bench/zumi_bench [--benchmark_repetitions=N]
//
// After the runs it prints the two ratios of the fastest runs: hash
// throughput CityHash128 / Fingerprint128 (aim: at least 0.9), from rounds
// that alternate the two, and time ZUMI / ffprobe (aim: at most 0.5).
#include <benchmark/benchmark.h>
#include <farmhash.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "CityHash.h"
#include "bench_util.h"
#include "cloud/ZUMICalculator.h"

namespace {

constexpr size_t kBufferSize = 256u << 20;

// The fastest iteration of each benchmark, for the ratios: on a shared,
// loaded machine the minimum is the figure least disturbed by others.
struct Timing {
  double best = 0;
  bool Measured() const { return best > 0; }
  void Add(double seconds) { best = best == 0 || seconds < best ? seconds : best; }
};
Timing zumiTiming, ffprobeTiming;

const std::vector<uint8_t>& Buffer() {
  static const std::vector<uint8_t> buffer = [] {
    std::vector<uint8_t> bytes(kBufferSize);
    uint64_t x = 0x9E3779B97F4A7C15ULL;
    for (uint8_t& b : bytes) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      b = static_cast<uint8_t>(x >> 24);
    }
    return bytes;
  }();
  return buffer;
}

template <typename Body>
void Timed(benchmark::State& state, Timing* timing, Body body) {
  for (auto _ : state) {
    const auto begin = std::chrono::steady_clock::now();
    body();
    timing->Add(std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
  }
}

void BM_CityHash128(benchmark::State& state) {
  const std::vector<uint8_t>& bytes = Buffer();
  for (auto _ : state) {
    benchmark::DoNotOptimize(CityHash128(bytes.data(), bytes.size()));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}

void BM_FarmHashFingerprint128(benchmark::State& state) {
  const std::vector<uint8_t>& bytes = Buffer();
  for (auto _ : state) {
    benchmark::DoNotOptimize(util::Fingerprint128(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}

// Runs argv (argv[0] a full path) with its output thrown away; the exit
// status, or -1.
int RunQuiet(const std::vector<std::string>& argv) {
  const pid_t pid = benchutil::Spawn(argv[0], std::vector<std::string>(argv.begin() + 1, argv.end()));
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
    return -1;
  }
  return WEXITSTATUS(status);
}

std::string movieFolder;
std::string moviePath;

// One second of 60 fps video with sound, looped to an hour without
// re-encoding: 216,000 video samples in the tables.
bool MakeHourMovie() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/zumi_bench.XXXXXX";
  if (mkdtemp(&pattern[0]) == nullptr) {
    return false;
  }
  movieFolder = pattern;
  const std::string second = movieFolder + "/second.mp4";
  moviePath = movieFolder + "/hour.MP4";
  return RunQuiet({"/usr/bin/ffmpeg",
                   "-v",
                   "error",
                   "-y",
                   "-f",
                   "lavfi",
                   "-i",
                   "testsrc=size=64x48:rate=60",
                   "-f",
                   "lavfi",
                   "-i",
                   "sine=sample_rate=48000",
                   "-t",
                   "1",
                   "-c:v",
                   "mpeg4",
                   "-g",
                   "60",
                   "-c:a",
                   "aac",
                   second}) == 0 &&
         RunQuiet({"/usr/bin/ffmpeg", "-v", "error", "-y", "-stream_loop", "3599", "-i", second, "-c", "copy",
                   moviePath}) == 0;
}

void BM_Zumi(benchmark::State& state) {
  ZUMICalculator calculator;
  std::string zumi;
  Timed(state, &zumiTiming, [&] {
    if (calculator.calculate(moviePath, &zumi, false) != 0) {
      state.SkipWithError("no ZUMI");
    }
  });
}

void BM_FfprobeShowFormat(benchmark::State& state) {
  Timed(state, &ffprobeTiming, [&] {
    if (RunQuiet({"/usr/bin/ffprobe", "-v", "error", "-show_format", moviePath}) != 0) {
      state.SkipWithError("ffprobe failed");
    }
  });
}

BENCHMARK(BM_CityHash128)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_FarmHashFingerprint128)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Zumi)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_FfprobeShowFormat)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (!MakeHourMovie()) {
    benchutil::Fail("cannot make the one-hour movie with ffmpeg");
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The hash ratio from rounds that alternate the two hashes, so that both
  // see the same machine load.
  const std::vector<uint8_t>& bytes = Buffer();
  Timing city, farm;
  uint64_t sink = 0;
  for (int round = 0; round < 15; ++round) {
    const auto t0 = std::chrono::steady_clock::now();
    sink += CityHash128(bytes.data(), bytes.size()).low;
    const auto t1 = std::chrono::steady_clock::now();
    sink +=
        util::Uint128Low64(util::Fingerprint128(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    const auto t2 = std::chrono::steady_clock::now();
    city.Add(std::chrono::duration<double>(t1 - t0).count());
    farm.Add(std::chrono::duration<double>(t2 - t1).count());
  }
  benchmark::DoNotOptimize(sink);
  std::printf(
      "CityHash128 / Fingerprint128 throughput on 256 MiB, alternating: %.2f (best %.1f ms / %.1f ms)\n",
      farm.best / city.best, 1e3 * city.best, 1e3 * farm.best);
  if (zumiTiming.Measured() && ffprobeTiming.Measured()) {
    std::printf(
        "ZUMI / ffprobe -show_format time on a one-hour 60 fps movie: %.3f (best %.1f ms / %.1f ms)\n",
        zumiTiming.best / ffprobeTiming.best, 1e3 * zumiTiming.best, 1e3 * ffprobeTiming.best);
  }
  std::error_code ignored;
  std::filesystem::remove_all(movieFolder, ignored);
  return 0;
}
