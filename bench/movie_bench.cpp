// Movie utilities at the size of a real recording: extraction of the video
// of a one-hour 60 fps movie next to "ffmpeg -map 0:v -c copy" of the same
// file, and the concatenation of two ten-minute movies next to ffmpeg's
// concat demuxer with "-c copy". The movies are made at start with ffmpeg
// (one second of H.264 and AAC encoded, then looped without re-encoding) in
// a scratch folder under $TMPDIR (or /tmp), and removed at the end.
//
//   build/bench/movie_bench [--benchmark_repetitions=N]
//
// After the runs it prints the two time ratios of the fastest runs, ours /
// ffmpeg's (aim: at most 1).
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench_util.h"
#include "camsimTelemetry.h"
#include "quicktime64/QuickTime64FileUtilities.h"

namespace {

struct Timing {
  double best = 0;
  bool Measured() const { return best > 0; }
  void Add(double seconds) { best = best == 0 || seconds < best ? seconds : best; }
};
Timing extractTiming, ffmpegExtractTiming, joinTiming, ffmpegJoinTiming;

template <typename Body>
void Timed(benchmark::State& state, Timing* timing, Body body) {
  for (auto _ : state) {
    const auto begin = std::chrono::steady_clock::now();
    body();
    timing->Add(std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
  }
}

int RunQuiet(const std::vector<std::string>& argv) {
  const pid_t pid = benchutil::Spawn(argv[0], std::vector<std::string>(argv.begin() + 1, argv.end()));
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
    return -1;
  }
  return WEXITSTATUS(status);
}

std::string folder;

std::string In(const std::string& name) {
  return folder + "/" + name;
}

// The movies to join carry their sound as the camera writes it (a version-1
// description of whole packets), which the join requires, as the simulated
// camera gives it to ffmpeg's.
bool CameraSound(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string movie((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string why;
  if (!camsim::cameraSound(&movie, &why)) {
    std::fprintf(stderr, "movie_bench: %s: %s\n", path.c_str(), why.c_str());
    return false;
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << movie;
  return out.good();
}

bool MakeMovies() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/movie_bench.XXXXXX";
  if (mkdtemp(&pattern[0]) == nullptr) {
    return false;
  }
  folder = pattern;
  const std::string second = In("second.mp4");
  if (RunQuiet({"/usr/bin/ffmpeg",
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
                "libx264",
                "-preset",
                "ultrafast",
                "-g",
                "60",
                "-c:a",
                "aac",
                second}) != 0) {
    return false;
  }
  std::ofstream list(In("list.txt"));
  list << "file '" << In("ten1.mp4") << "'\nfile '" << In("ten2.mp4") << "'\n";
  list.close();
  // The ten-minute movie is encoded whole: looping would leave the uneven
  // sample durations of the loop points in its tables, which no camera writes.
  return RunQuiet({"/usr/bin/ffmpeg", "-v", "error", "-y", "-stream_loop", "3599", "-i", second, "-c", "copy",
                   In("hour.mp4")}) == 0 &&
         RunQuiet({"/usr/bin/ffmpeg",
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
                   "600",
                   "-c:v",
                   "libx264",
                   "-preset",
                   "ultrafast",
                   "-g",
                   "60",
                   "-c:a",
                   "aac",
                   In("ten1.mp4")}) == 0 &&
         CameraSound(In("ten1.mp4")) && RunQuiet({"/usr/bin/cp", In("ten1.mp4"), In("ten2.mp4")}) == 0;
}

void BM_ExtractVideoOfAnHour(benchmark::State& state) {
  Timed(state, &extractTiming, [&] {
    if (QuickTime64FileUtilities::ExtractTracks(In("hour.mp4"), In("out.mp4"),
                                                QuickTime64FileUtilities::kVideoTrack, nullptr) != 0) {
      state.SkipWithError("extraction failed");
    }
  });
}

void BM_FfmpegCopyVideoOfAnHour(benchmark::State& state) {
  Timed(state, &ffmpegExtractTiming, [&] {
    if (RunQuiet({"/usr/bin/ffmpeg", "-v", "error", "-y", "-i", In("hour.mp4"), "-map", "0:v", "-c", "copy",
                  In("ffout.mp4")}) != 0) {
      state.SkipWithError("ffmpeg failed");
    }
  });
}

void BM_JoinTwoTenMinuteMovies(benchmark::State& state) {
  Timed(state, &joinTiming, [&] {
    if (QuickTime64FileUtilities::ConcatenateMovies({In("ten1.mp4"), In("ten2.mp4")}, In("joined.mp4"),
                                                    nullptr) != 0) {
      state.SkipWithError("concatenation failed");
    }
  });
}

void BM_FfmpegConcatTwoTenMinuteMovies(benchmark::State& state) {
  Timed(state, &ffmpegJoinTiming, [&] {
    if (RunQuiet({"/usr/bin/ffmpeg", "-v", "error", "-y", "-f", "concat", "-safe", "0", "-i", In("list.txt"),
                  "-c", "copy", In("ffjoined.mp4")}) != 0) {
      state.SkipWithError("ffmpeg failed");
    }
  });
}

BENCHMARK(BM_ExtractVideoOfAnHour)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_FfmpegCopyVideoOfAnHour)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_JoinTwoTenMinuteMovies)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_FfmpegConcatTwoTenMinuteMovies)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void Ratio(const char* what, const Timing& ours, const Timing& theirs) {
  if (ours.Measured() && theirs.Measured()) {
    std::printf("%s: %.3f (best %.1f ms / %.1f ms)\n", what, ours.best / theirs.best, 1e3 * ours.best,
                1e3 * theirs.best);
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (!MakeMovies()) {
    benchutil::Fail("cannot make the movies with ffmpeg");
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  Ratio("extraction / ffmpeg -map 0:v -c copy, one hour at 60 fps", extractTiming, ffmpegExtractTiming);
  Ratio("concatenation / ffmpeg concat demuxer -c copy, two ten-minute movies", joinTiming, ffmpegJoinTiming);
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return 0;
}
