// A 1 GiB file sent to cloudsim over HTTPS: through the REST client in
// parts of 5,345,280 bytes (one storage PUT per part, as the upload plug-in
// sends them), next to `curl -T` of the same file to the same server in the
// same run. Prints both rates and their ratio. Runs in the sandbox:
//   testbed/sandbox/qvsandbox --build build -- build/bench/cloud_upload_bench
// CLOUD_BENCH_FILE names the file to send (made when missing; default
// /tmp/cloud_bench_1GiB.bin); CLOUD_BENCH_CPU as the other benchmarks ("all" leaves the
// processes free).
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_util.h"
#include "cloudsim/cloudsim.h"
#include "restclient/qvsdk_orvanta.h"

namespace {

constexpr long long kFileSize = 1LL << 30;
// 1,073,741,824 bytes make 200 full parts and a last one of 4,685,824 bytes, 201 in total.
constexpr long long kPartSize = 5345280;

// Points at the instance on main's stack. It is set before the benchmarks run, and Settings and
// both benchmarks dereference it unchecked.
cloudsim::Instance* gSim = nullptr;
std::string gFile;
// Both rates stay 0 until their benchmark has finished, which is how main tells that one was
// filtered out.
double gClientRate = 0;
double gCurlRate = 0;

void MakeFile(const std::string& path) {
  struct stat st;
  // Only the size decides whether an existing file is reused; its contents are not compared. A
  // file of any other size is overwritten.
  if (stat(path.c_str(), &st) == 0 && st.st_size == kFileSize) {
    return;
  }
  FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) {
    benchutil::Fail("cannot write " + path);
  }
  // The 1 MiB block divides the file size evenly, so 1024 writes give exactly kFileSize bytes.
  std::string block(1 << 20, '\0');
  // A xorshift generator needs a nonzero seed, because zero would stay zero. The fixed seed gives
  // the same contents on each run, and x carries over from block to block so the blocks are not
  // copies of one another.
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

// The caller owns the result and releases it with qvsdk_orvanta_settings_destroy.
qvsdk_orvanta_settings* Settings() {
  qvsdk_orvanta_settings* s = nullptr;
  qvsdk_orvanta_settings_create(&s, gSim->BaseUrl().c_str(), "cloudsim-client", "cloudsim-secret", "bench/1");
  qvsdk_orvanta_settings_set_ssl_cacert(s, nullptr, gSim->CaFile().c_str());
  qvsdk_orvanta_settings_set_oauth2_tokens(s, "at-initial", "rt-initial", 0);
  return s;
}

// A medium, a derivative and an upload of it; the upload's id.
std::string NewUpload(qvsdk_orvanta_settings* s, std::string* derivative) {
  qvsdk_orvanta_media2_create_request m = {};
  m.on_public_profile = -1;
  m.revision_number = -1;
  m.type = "Video";
  qvsdk_orvanta_media2_create_response* mr = nullptr;
  if (qvsdk_orvanta_media2_create_v2(s, &m, &mr) != 0) {
    benchutil::Fail("media create failed");
  }
  // The id is copied because the response that holds it is destroyed on the next line. The request
  // below borrows the copy's characters, so medium must live until that call returns.
  std::string medium = mr->medium.id;
  qvsdk_orvanta_media2_create_response_destroy(mr);
  qvsdk_orvanta_media2_derivative_create_request d = {
      -1, -1,       "default",      nullptr, "MP4", -1.0,    nullptr, -1,
      1,  "source", medium.c_str(), nullptr, -1,    nullptr, "Video", -1};
  qvsdk_orvanta_media2_derivative_create_response* dr = nullptr;
  if (qvsdk_orvanta_media2_derivative_create_v2(s, &d, &dr) != 0) {
    benchutil::Fail("derivative create failed");
  }
  *derivative = dr->derivative.id;
  qvsdk_orvanta_media2_derivative_create_response_destroy(dr);
  // Borrows the caller's string, which therefore has to be filled in first.
  qvsdk_orvanta_media2_upload_create_request u = {derivative->c_str(), 1, "default", nullptr};
  qvsdk_orvanta_media2_upload_create_response* ur = nullptr;
  if (qvsdk_orvanta_media2_upload_create_v2(s, &u, &ur) != 0) {
    benchutil::Fail("upload create failed");
  }
  std::string id = ur->id;
  qvsdk_orvanta_media2_upload_create_response_destroy(ur);
  return id;
}

// Creates the upload and obtains the authorizations with the timer paused, so that only the part
// requests are measured. The parts go out one after another on this thread.
void BM_ClientParts(benchmark::State& state) {
  qvsdk_orvanta_settings* s = Settings();
  for (auto _ : state) {
    state.PauseTiming();
    std::string derivative;
    std::string upload = NewUpload(s, &derivative);
    const std::string size = std::to_string(kFileSize);
    const std::string part = std::to_string(kPartSize);
    // The request holds pointers into upload, derivative, size and part, which is why the numbers
    // are kept in named strings rather than temporaries.
    qvsdk_orvanta_media2_upload_show_request show = {upload.c_str(), derivative.c_str(), 1, "default",
                                                     size.c_str(),   part.c_str(),       0, 0};
    qvsdk_orvanta_media2_upload_show_response* auths = nullptr;
    if (qvsdk_orvanta_media2_upload_show_v2(s, &show, &auths) != 0) {
      benchutil::Fail("upload show failed");
    }
    FILE* file = std::fopen(gFile.c_str(), "rb");
    state.ResumeTiming();
    // A separate clock beside the library's timer, because main needs the rate after the benchmark
    // has ended. It starts after the file is opened and stops before the cleanup.
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < auths->num_parts; ++i) {
      const qvsdk_orvanta_upload_authorization* a = &auths->authorizations[i];
      // The length comes from the authorization as decimal text, so the last part can be shorter
      // than the others. The readers share one FILE and nothing here seeks between parts, so the
      // loop must keep the order of the authorizations.
      qvsdk_http_file_reader reader = {file, nullptr, std::atol(a->content_length)};
      qvsdk_orvanta_media2_upload_part_request request = {};
      request.bytes_to_send = static_cast<int32_t>(reader.remaining);
      // Points into auths, which must not be destroyed before the last part is sent.
      request.authorization = a;
      request.read_callback = fileio_request_callback;
      request.read_data = &reader;
      int status = 0;
      if (qvsdk_orvanta_media2_upload_part_v2(s, &request, &status) != 0) {
        benchutil::Fail("part " + std::to_string(i + 1) + " failed");
      }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // Counts the whole file, so it holds only if the authorized lengths add up to kFileSize.
    gClientRate = static_cast<double>(kFileSize) / seconds;
    state.PauseTiming();
    state.counters["parts"] = auths->num_parts;
    std::fclose(file);
    qvsdk_orvanta_media2_upload_show_response_destroy(auths);
    // Pairs with the pause above, so the loop goes on, or ends, with the timer running.
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFileSize);
  qvsdk_orvanta_settings_destroy(s);
}

// The baseline: one PUT of the whole file by a separate curl process. A new upload is created with
// the timer paused to get an id for the URL, but the time measured includes starting curl and its
// connection setup.
void BM_CurlWhole(benchmark::State& state) {
  qvsdk_orvanta_settings* s = Settings();
  for (auto _ : state) {
    state.PauseTiming();
    std::string derivative;
    std::string upload = NewUpload(s, &derivative);
    std::string url = gSim->BaseUrl() + "/storage/" + upload + "/1";
    state.ResumeTiming();
    const auto t0 = std::chrono::steady_clock::now();
    // Starts as a failure, so a status that is never filled in is not taken for success.
    int status = -1;
    qvtest::Run({"curl", "-sS", "-o", "/dev/null", "--cacert", gSim->CaFile(), "-T", gFile, url}, &status);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (status != 0) {
      benchutil::Fail("curl -T failed");
    }
    gCurlRate = static_cast<double>(kFileSize) / seconds;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFileSize);
  qvsdk_orvanta_settings_destroy(s);
}

// Registration order is run order, so curl goes first. One iteration keeps the library from
// repeating a 1 GiB transfer to reach its minimum time, and real time is used because curl's work
// happens in another process and would not show in this one's CPU time.
BENCHMARK(BM_CurlWhole)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ClientParts)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // Comes before the server and curl are started, so that child processes inherit the CPU chosen
  // here.
  benchutil::Begin("cloud_upload_bench", "CLOUD_BENCH_CPU");
  gFile = std::getenv("CLOUD_BENCH_FILE") ? std::getenv("CLOUD_BENCH_FILE") : "/tmp/cloud_bench_1GiB.bin";
  // Done before any benchmark runs, so generating the file never counts towards a rate.
  MakeFile(gFile);
  qvsdk_orvanta_global_init();
  cloudsim::Instance sim;
  if (!sim.Start("/tmp/cloudsim-bench", {"--no-keep-parts"})) {
    benchutil::Fail("cloudsim did not start");
  }
  gSim = &sim;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Skips the summary unless both benchmarks ran, which also keeps the ratio from dividing by
  // zero.
  if (gClientRate > 0 && gCurlRate > 0) {
    // MB means 10^6 bytes here: a transfer of 2 seconds prints as 536.9 MB/s. A ratio above 1
    // means the client was faster than curl.
    std::printf("client %.1f MB/s, curl -T %.1f MB/s, ratio %.2f\n", gClientRate / 1e6, gCurlRate / 1e6,
                gClientRate / gCurlRate);
  }
  return 0;
}
