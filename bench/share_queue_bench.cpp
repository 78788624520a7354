// The share service's upload queue: the time of one step of a walk over
// 16 to 16,384 items, forward as the item log walks and backward as the
// cancel of everything walks, taking each item's predecessor and then
// removing the item (with the liveness check before it); and the cancel of
// everything itself, through the service, over as many items without files.
// A constant step shows as a flat "step" column:
//   build-test/bench/share_queue_bench
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "share/ShareService.h"
#include "share/UploadQueue.h"

namespace {

std::shared_ptr<UploadItem> makeItem(int n) {
  MediaShareInfo info;
  info.fileNames = {"/tmp/fuse_d/DCIM/100ZELKO/BENCH.MP4"};
  info.mediaType = kMediaType_Video;
  info.zumi = "ZBENCH" + std::to_string(n);
  auto item = std::make_shared<ZelkoUploadItem>(0, "t", "d", "a", "l", "e", 0, info);
  item->setJobId("ShareRequest_bench_" + std::to_string(n));
  return item;
}

std::vector<std::shared_ptr<UploadItem>> makeItems(int count) {
  std::vector<std::shared_ptr<UploadItem>> items;
  for (int n = 0; n < count; ++n) {
    items.push_back(makeItem(n));
  }
  return items;
}

// The time of one step, as "step".
void perStep(benchmark::State& state, int64_t steps) {
  state.counters["step"] = benchmark::Counter(static_cast<double>(steps),
                                              benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_WalkForward(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  UploadQueue queue;
  for (const auto& item : makeItems(count)) {
    queue.addItem(item);
  }
  int64_t steps = 0;
  for (auto _ : state) {
    for (std::shared_ptr<UploadItem> item = queue.getFirst(); item; item = queue.getNext(item.get())) {
      benchmark::DoNotOptimize(item.get());
      ++steps;
    }
  }
  perStep(state, steps);
}

void BM_CancelWalk(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const std::vector<std::shared_ptr<UploadItem>> items = makeItems(count);
  int64_t steps = 0;
  for (auto _ : state) {
    state.PauseTiming();
    UploadQueue queue;
    for (const auto& item : items) {
      queue.addItem(item);
    }
    state.ResumeTiming();
    std::shared_ptr<UploadItem> item = queue.getLast();
    while (item) {
      std::shared_ptr<UploadItem> previous = queue.getPrev(item.get());
      if (queue.contains(item.get())) {
        queue.removeItem(item.get());
      }
      item = std::move(previous);
      ++steps;
    }
  }
  perStep(state, steps);
}

void BM_CancelAllUploads(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  int64_t steps = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto service = std::make_unique<ShareService>();
    for (const auto& item : makeItems(count)) {
      service->getImpl()->getQueue().addItem(item);
    }
    state.ResumeTiming();
    service->cancelAllUploads(4);
    steps += count;
    state.PauseTiming();
    if (service->getUploadItemCount() != 0) {
      state.SkipWithError("items left after the cancel");
    }
    service.reset();
    state.ResumeTiming();
  }
  perStep(state, steps);
}

BENCHMARK(BM_WalkForward)->RangeMultiplier(8)->Range(16, 16384);
BENCHMARK(BM_CancelWalk)->RangeMultiplier(8)->Range(16, 16384);
BENCHMARK(BM_CancelAllUploads)->RangeMultiplier(8)->Range(16, 16384)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
