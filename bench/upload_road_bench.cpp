// The whole auto-upload road with 100 photos and a 1 GiB video on the card:
// the time from the supervisor's trigger to the upload program's last
// completion (its batch closed, state 6 in key 99), next to `curl -T` of
// the same files to the same cloudsim in the same run, and the upload
// program's peak resident memory. The road's time holds a wait of the
// upload program's own, the same on a camera: its controller probes the
// cloud only on the first 5 s time-out of its command queue. The figure
// to set against curl is the road without that wait, printed apart. The
// world is the system test's (qvtest/upload_world.h); cloudsim keeps only
// the length and SHA-256 of the parts. Runs in the sandbox:
//   testbed/sandbox/qvsandbox --build build -- build/bench/upload_road_bench
// UPLOAD_BENCH_CPU as the other benchmarks' CPU variable ("all" leaves the
// processes free).
#include <cjson/cJSON.h>
#include <dirent.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_util.h"
#include "qvtest/upload_world.h"

namespace {

using namespace std::chrono_literals;
using namespace uploadworld;

constexpr int kPhotos = 100;
constexpr const char* kVideo = "ZELK0101.MP4";
// Frames of 1080p noise at the encoder's finest quantiser: about 2.85 MB a
// frame, so about 1 GiB.
constexpr int kVideoFrames = 377;
// The upload program's controller waits this long on its command queue
// before its first probe of the cloud (seconds).
constexpr double kFirstQueueTimeout = 5.0;

UploadWorld* gWorld = nullptr;
std::vector<std::string> gFiles;
long long gBytes = 0;
double gRoadSeconds = 0;
double gUploadSeconds = 0;  // state 5 (uploading) to 6 (batch closed)
double gCurlSeconds = 0;
std::atomic<long> gPeakKiB{0};

long long FileSize(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  return in ? static_cast<long long>(in.tellg()) : -1;
}

// The process id of the running upload program, or -1.
pid_t FindUploader() {
  DIR* proc = opendir("/proc");
  if (proc == nullptr) {
    return -1;
  }
  pid_t found = -1;
  while (dirent* e = readdir(proc)) {
    char target[512];
    const std::string link = std::string("/proc/") + e->d_name + "/exe";
    const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    if (n > 0) {
      target[n] = '\0';
      const std::string exe(target);
      if (exe.size() >= 9 && exe.compare(exe.size() - 9, 9, "/qvXevApp") == 0) {
        found = static_cast<pid_t>(std::atoi(e->d_name));
        break;
      }
    }
  }
  closedir(proc);
  return found;
}

// The kernel's high-water mark of the process's resident memory (VmHWM).
long PeakKiB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, 6, "VmHWM:") == 0) {
      return std::atol(line.c_str() + 6);
    }
  }
  return 0;
}

void PrepareCard() {
  std::vector<std::string> photos;
  for (int i = 1; i <= kPhotos; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "ZELK%04d.JPG", i);
    photos.push_back(name);
  }
  std::string why;
  if (!gWorld->Shoot(photos, &why)) {
    benchutil::Fail(why);
  }
  const std::string video = std::string(kCard) + "/" + kVideo;
  if (!Shell("ffmpeg -nostdin -loglevel error -y -f lavfi -i "
             "'testsrc2=size=1920x1080:rate=30,noise=alls=80:allf=t' -frames:v " +
                 std::to_string(kVideoFrames) + " -c:v mpeg4 -q:v 1 -pix_fmt yuv420p " + video,
             &why)) {
    benchutil::Fail(why);
  }
  gFiles = photos;
  gFiles.push_back(kVideo);
  for (std::string& f : gFiles) {
    f = std::string(kCard) + "/" + f;
    gBytes += FileSize(f);
  }
}

void BM_UploadRoad(benchmark::State& state) {
  for (auto _ : state) {
    KeyWatch watch;
    if (!watch.Subscribe(99)) {
      benchutil::Fail("no subscription of key 99");
    }
    std::atomic<bool> sampling{true};
    std::thread sampler([&] {
      while (sampling) {
        const pid_t pid = FindUploader();
        if (pid > 0) {
          const long kib = PeakKiB(pid);
          if (kib > gPeakKiB) {
            gPeakKiB = kib;
          }
        }
        std::this_thread::sleep_for(20ms);
      }
    });
    std::string why;
    const auto t0 = std::chrono::steady_clock::now();
    const bool ran = gWorld->Trigger(&why) && gWorld->WaitForRunEnd(&watch, 1800000ms, &why);
    sampling = false;
    sampler.join();
    if (!ran) {
      benchutil::Fail(why);
    }
    std::chrono::steady_clock::time_point done;
    if (!watch.TimeOf(99, {6, 1, 1, 0}, &done)) {
      benchutil::Fail("the run ended without completing its batch: " + Records(watch.Values(99)));
    }
    gRoadSeconds = std::chrono::duration<double>(done - t0).count();
    std::chrono::steady_clock::time_point uploading;
    if (watch.TimeOf(99, {5, 1, 1, 0}, &uploading)) {
      gUploadSeconds = std::chrono::duration<double>(done - uploading).count();
    }
    state.SetIterationTime(gRoadSeconds);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * gBytes);
  state.counters["peak_rss_KiB"] = static_cast<double>(gPeakKiB.load());
}

// The same files, one `curl -T` each, to a storage address of the cloud.
void BM_CurlSameFiles(benchmark::State& state) {
  cJSON* root = cJSON_Parse(gWorld->cloud().State().c_str());
  const cJSON* uploads = cJSON_GetObjectItemCaseSensitive(root, "uploads");
  const std::string upload = uploads != nullptr && uploads->child != nullptr ? uploads->child->string : "";
  cJSON_Delete(root);
  if (upload.empty()) {
    benchutil::Fail("cloudsim holds no upload to send to");
  }
  const std::string url = gWorld->cloud().BaseUrl() + "/storage/" + upload + "/1";
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    for (const std::string& file : gFiles) {
      int status = -1;
      qvtest::Run({"curl", "-sS", "-o", "/dev/null", "--cacert", gWorld->cloud().CaFile(), "-T", file, url},
                  &status);
      if (status != 0) {
        benchutil::Fail("curl -T failed for " + file);
      }
    }
    gCurlSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.SetIterationTime(gCurlSeconds);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * gBytes);
}

BENCHMARK(BM_UploadRoad)->Iterations(1)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_CurlSameFiles)->Iterations(1)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
  benchutil::Begin("upload_road_bench", "UPLOAD_BENCH_CPU");
  UploadWorld world;
  std::string why;
  if (!world.Start({"--no-keep-parts"}, &why)) {
    benchutil::Fail(why);
  }
  gWorld = &world;
  PrepareCard();
  std::printf("card: %d photos and a video, %.1f MB in all\n", kPhotos, static_cast<double>(gBytes) / 1e6);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (gRoadSeconds > 0 && gCurlSeconds > 0) {
    const double megabytes = static_cast<double>(gBytes) / 1e6;
    const double own = gRoadSeconds - kFirstQueueTimeout;
    std::printf(
        "road %.1f s from the trigger to the batch's end, of which %.1f s the upload program's own wait "
        "(its first queue time-out before the probe) and %.1f s uploading (state 5 to 6)\n",
        gRoadSeconds, kFirstQueueTimeout, gUploadSeconds);
    std::printf(
        "road without that wait %.1f s (%.1f MB/s), curl -T of the same files %.1f s (%.1f MB/s): "
        "ratio %.2f, qvXevApp peak RSS %ld KiB\n",
        own, megabytes / own, gCurlSeconds, megabytes / gCurlSeconds, gCurlSeconds / own, gPeakKiB.load());
  }
  return 0;
}
