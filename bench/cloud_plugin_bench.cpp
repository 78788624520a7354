// The cloud upload plug-in sending a 1 GiB source file to cloudsim over
// HTTPS (search, medium, derivative, upload, authorizations, 201 parts of
// 5,345,280 bytes, completion), next to `curl -T` of the same file to the
// same server in the same run. Prints both rates, their ratio, and how far
// the plug-in's resident memory grew while it sent (parts are streamed from
// the file, never buffered whole). Runs in the sandbox:
//   testbed/sandbox/qvsandbox --build build -- build/bench/cloud_plugin_bench
// CLOUD_BENCH_FILE names the file to send (made when missing; default
// /tmp/cloud_bench_1GiB.bin); CLOUD_BENCH_CPU as the other benchmarks.
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "bench_util.h"
#include "cloud/ZelkoSharePlugin.h"
#include "cloudsim/cloudsim.h"
#include "restclient/qvsdk_orvanta.h"
#include "share/MediaFile.h"
#include "share/SharePluginInterface.h"
#include "share/UploadItem.h"

namespace {

constexpr long long kFileSize = 1LL << 30;

cloudsim::Instance* gSim = nullptr;
std::string gFile;
double gPluginRate = 0;
double gCurlRate = 0;
long gRssGrowthKb = -1;

void MakeFile(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) == 0 && st.st_size == kFileSize) {
    return;
  }
  FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) {
    benchutil::Fail("cannot write " + path);
  }
  std::string block(1 << 20, '\0');
  uint32_t x = 2463534242u;
  for (long long done = 0; done < kFileSize; done += static_cast<long long>(block.size())) {
    for (char& c : block) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      c = static_cast<char>(x);
    }
    std::fwrite(block.data(), 1, block.size(), out);
  }
  std::fclose(out);
}

long ResidentKb() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0)
      return std::atol(line.c_str() + 6);
  }
  return 0;
}

qvsdk_orvanta_settings* Settings() {
  qvsdk_orvanta_settings* s = nullptr;
  qvsdk_orvanta_settings_create(&s, gSim->BaseUrl().c_str(), "cloudsim-client", "cloudsim-secret", "bench/1");
  qvsdk_orvanta_settings_set_ssl_cacert(s, nullptr, gSim->CaFile().c_str());
  qvsdk_orvanta_settings_set_oauth2_tokens(s, "at-initial", "rt-initial", 0);
  return s;
}

void BM_PluginUpload(benchmark::State& state) {
  qvsdk_orvanta_settings* s = Settings();
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // The plug-in as the share service makes it for the cloud destination.
    std::unique_ptr<SharePluginImpl> plugin(SharePluginInterface::sCloudPluginFactory());
    plugin->setClientOpaqueSettings(s);
    plugin->setClientInfo({gSim->BaseUrl(), "cloudsim-client", "cloudsim-secret", "cam-0001", "bench"});
    MediaShareInfo info;
    info.fileNames = {gFile};
    info.mediaType = kMediaType_Video;
    char zumi[40];
    std::snprintf(zumi, sizeof zumi, "bench00000000000000000000000%04d", round++);
    info.zumi = zumi;
    // Held as the share service holds its items: the file links back to it.
    auto held = std::make_shared<ZelkoUploadItem>(0, "bench", "", "", "", "", 2, info);
    ZelkoUploadItem& item = *held;
    item.setZumi(zumi);
    auto* file = new MediaFile(kDerivativeType_Video, 0, 0, 0, MediaFile::MediumFormat_Source);
    file->setTranscodeRequired(false);
    file->setFilePath(gFile);
    file->setZumi(zumi);
    file->setDerivativeZumi(zumi);
    item.addMediaFile(file);
    std::atomic<bool> done{false};
    const long before = ResidentKb();
    long peak = before;
    std::thread sampler([&] {
      while (!done) {
        const long now = ResidentKb();
        if (now > peak)
          peak = now;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
    state.ResumeTiming();
    const auto t0 = std::chrono::steady_clock::now();
    const UploadError rc = plugin->uploadFile(file, "bench", "", "", "", "", 2);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.PauseTiming();
    done = true;
    sampler.join();
    if (rc != kUploadError_None || file->getBytesUploaded() != static_cast<uint64_t>(kFileSize)) {
      benchutil::Fail("plug-in upload failed: " + std::to_string(rc));
    }
    gPluginRate = static_cast<double>(kFileSize) / seconds;
    gRssGrowthKb = peak - before;
    state.counters["rss_growth_kB"] = static_cast<double>(gRssGrowthKb);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFileSize);
  qvsdk_orvanta_settings_destroy(s);
}

void BM_CurlWhole(benchmark::State& state) {
  for (auto _ : state) {
    const std::string url = gSim->BaseUrl() + "/storage/curl-bench/1";
    const auto t0 = std::chrono::steady_clock::now();
    int status = -1;
    qvtest::Run({"curl", "-sS", "-o", "/dev/null", "--cacert", gSim->CaFile(), "-T", gFile, url}, &status);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (status != 0) {
      benchutil::Fail("curl -T failed");
    }
    gCurlRate = static_cast<double>(kFileSize) / seconds;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFileSize);
}

BENCHMARK(BM_CurlWhole)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PluginUpload)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchutil::Begin("cloud_plugin_bench", "CLOUD_BENCH_CPU");
  gFile = std::getenv("CLOUD_BENCH_FILE") ? std::getenv("CLOUD_BENCH_FILE") : "/tmp/cloud_bench_1GiB.bin";
  MakeFile(gFile);
  installZelkoSharePlugin();
  qvsdk_orvanta_global_init();
  cloudsim::Instance sim;
  if (!sim.Start("/tmp/cloudsim-plugin-bench", {"--no-keep-parts"})) {
    benchutil::Fail("cloudsim did not start");
  }
  gSim = &sim;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (gPluginRate > 0 && gCurlRate > 0) {
    std::printf(
        "plug-in %.1f MB/s, curl -T %.1f MB/s, ratio %.2f; resident memory grew %ld kB while sending\n",
        gPluginRate / 1e6, gCurlRate / 1e6, gPluginRate / gCurlRate, gRssGrowthKb);
  }
  return 0;
}
