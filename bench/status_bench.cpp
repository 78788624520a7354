// Settings and status JSON: serialisations per second with the largest model
// tables (model 19: every status field and every setting), from blobs with
// every field set, as the control daemon and the HTTP interface make them.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <sstream>
#include <vector>

#include "camera_status.h"

namespace {

// Goes to every serializer call below except the settings change list, which takes no model
// argument.
constexpr int kModel = 19;

// The fixed offsets below reach byte 343, so CAMERA_STATUS_BLOB_SIZE must be at least 344.
std::vector<uint8_t> statusBlob(uint8_t seed) {
  std::vector<uint8_t> blob(CAMERA_STATUS_BLOB_SIZE);
  for (size_t i = 0; i < blob.size(); ++i) {
    // The cast wraps modulo 256: with seed 0, byte 40 is 280 - 256 = 24, and with seed 1 it is 25.
    blob[i] = static_cast<uint8_t>(i * 7 + seed);
  }
  const uint8_t date[] = {0x07, 0xE0, 12, 31, 23, 59, 59};
  std::memcpy(&blob[150], date, sizeof date);
  const char wlan[] = "home \"network\"";
  const char ap[] = "QV19-camera";
  // Clears bytes 266 to 331, the room of both names, so that no pattern bytes remain behind the
  // shorter text. The copies include the terminating zero: 15 bytes from 266 and 12 from 299.
  std::memset(&blob[266], 0, 66);
  std::memcpy(&blob[266], wlan, sizeof wlan);
  std::memcpy(&blob[299], ap, sizeof ap);
  blob[341] = 1;
  blob[342] = 40;
  blob[343] = 60;
  return blob;
}

// Values stay within 0 to 4, and neighbouring seeds differ at every index: byte 4 is 4 with seed 0
// and 0 with seed 1.
std::vector<uint8_t> settingsBlob(uint8_t seed) {
  std::vector<uint8_t> blob(CAMERA_SETTINGS_BLOB_SIZE);
  for (size_t i = 0; i < blob.size(); ++i) {
    blob[i] = static_cast<uint8_t>((i + seed) % 5);
  }
  return blob;
}

void BM_StatusJson(benchmark::State& state) {
  const std::vector<uint8_t> blob = statusBlob(0);
  std::ostringstream out;
  for (auto _ : state) {
    // Rewinds the write position but keeps the stream's buffer, so each pass overwrites the last
    // one. Without it the text would grow with every iteration.
    out.seekp(0);
    camera_status_serialize_status_to_json(out, blob.data(), blob.size(), kModel);
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations());
  // The rewind makes this the length of the last pass alone, not the sum over all iterations.
  state.counters["bytes"] = static_cast<double>(out.tellp());
}
BENCHMARK(BM_StatusJson);

void BM_SettingsJson(benchmark::State& state) {
  const std::vector<uint8_t> blob = settingsBlob(0);
  std::ostringstream out;
  for (auto _ : state) {
    out.seekp(0);
    camera_settings_serialize_to_json(out, blob.data(), blob.size(), kModel);
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["bytes"] = static_cast<double>(out.tellp());
}
BENCHMARK(BM_SettingsJson);

// The full state of the HTTP interface and of a new push client, in a fresh
// stream each time.
void BM_FullState(benchmark::State& state) {
  const std::vector<uint8_t> status = statusBlob(0);
  const std::vector<uint8_t> settings = settingsBlob(0);
  for (auto _ : state) {
    // Built inside the loop, so the stream's construction and buffer growth are part of the
    // measured time.
    std::ostringstream out;
    out << '{';
    camera_status_serialize_status_to_json(out, status.data(), status.size(), kModel);
    out << ",\n";
    camera_settings_serialize_to_json(out, settings.data(), settings.size(), kModel);
    out << '}';
    // str() copies the finished text, and that copy is timed too.
    benchmark::DoNotOptimize(out.str());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FullState);

// Change lists of one poll: every field differs between the two blobs.
void BM_StatusChanges(benchmark::State& state) {
  const std::vector<uint8_t> fresh = statusBlob(1);
  const std::vector<uint8_t> old = statusBlob(0);
  // Comes from the Arg values at the registration, so classes 1 and 2 are timed as separate
  // benchmarks.
  const int pollClass = static_cast<int>(state.range(0));
  std::ostringstream out;
  for (auto _ : state) {
    out.seekp(0);
    benchmark::DoNotOptimize(camera_status_serialize_status_changes_to_json(
        out, pollClass, fresh.data(), fresh.size(), old.data(), old.size(), kModel));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StatusChanges)->Arg(1)->Arg(2);

void BM_SettingsChanges(benchmark::State& state) {
  const std::vector<uint8_t> fresh = settingsBlob(1);
  const std::vector<uint8_t> old = settingsBlob(0);
  std::ostringstream out;
  for (auto _ : state) {
    out.seekp(0);
    // Seeds 1 and 0 make every byte of the two blobs differ, so no pass compares equal settings.
    benchmark::DoNotOptimize(camera_status_serialize_settings_changes_to_json(out, fresh.data(), fresh.size(),
                                                                              old.data(), old.size()));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SettingsChanges);

}  // namespace

BENCHMARK_MAIN();
