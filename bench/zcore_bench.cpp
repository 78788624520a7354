// Throughput of the thread, event and log core: events through an event
// thread, and message-queue round trips between two threads.
#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

#include "zcore/EventThreadBase.h"
#include "zcore/MessageQueue.h"

namespace {

struct Job {
  int priority;
};

class JobList : public TCList::RankedList<Job> {
 public:
  bool Rank(Job* queued, Job* incoming) override { return queued->priority >= incoming->priority; }
};

// Counts processed events and wakes the producer once a batch is done.
class Worker : public zcore::EventThreadBase<Job, JobList> {
 public:
  void processEvent(Job* job) override {
    delete job;
    zcore::AutoLock lock(&doneMutex_);
    if (++processed_ == target_) {
      done_.signal();
    }
  }

  void expect(long target) {
    zcore::AutoLock lock(&doneMutex_);
    target_ = target;
  }

  void waitDone() {
    zcore::AutoLock lock(&doneMutex_);
    while (processed_ < target_) {
      done_.wait(&doneMutex_);
    }
  }

 private:
  zcore::Mutex doneMutex_;
  zcore::Condition done_;
  long processed_ = 0;
  long target_ = 0;
};

// One batch of events with equal priority (arrival order, each insert walks
// to the tail) or with rising priorities (each insert stops at the head).
void runEvents(benchmark::State& state, bool rising) {
  const int batch = static_cast<int>(state.range(0));
  Worker worker;
  worker.start(nullptr);
  long total = 0;
  for (auto _ : state) {
    total += batch;
    worker.expect(total);
    for (int i = 0; i < batch; ++i) {
      worker.addEvent(new Job{rising ? i : 50});
    }
    worker.waitDone();
  }
  worker.terminate();
  state.SetItemsProcessed(total);
}

void BM_EventThreadSamePriority(benchmark::State& state) {
  runEvents(state, false);
}
void BM_EventThreadRisingPriority(benchmark::State& state) {
  runEvents(state, true);
}

// Keeps the queue short: one event in flight at a time.
void BM_EventThreadOneByOne(benchmark::State& state) {
  Worker worker;
  worker.start(nullptr);
  long total = 0;
  for (auto _ : state) {
    worker.expect(++total);
    worker.addEvent(new Job{50});
    worker.waitDone();
  }
  worker.terminate();
  state.SetItemsProcessed(total);
}

void BM_MessageQueueRoundTrip(benchmark::State& state) {
  zcore::MessageQueue ping;
  zcore::MessageQueue pong;
  constexpr uint32_t kPing = 1;
  constexpr uint32_t kStop = 2;
  std::thread echo([&] {
    for (;;) {
      uint32_t type = 0;
      void* data = nullptr;
      if (ping.receive(0, &type, &data) != 0 || type == kStop) {
        return;
      }
      pong.send(type, data);
    }
  });
  uintptr_t n = 0;
  for (auto _ : state) {
    ping.send(kPing, reinterpret_cast<void*>(++n));
    uint32_t type = 0;
    void* data = nullptr;
    pong.receive(0, &type, &data);
    benchmark::DoNotOptimize(data);
  }
  ping.send(kStop, nullptr);
  echo.join();
  state.SetItemsProcessed(state.iterations());
}

void BM_MessageQueueSendReceive(benchmark::State& state) {
  zcore::MessageQueue queue;
  for (auto _ : state) {
    queue.send(1, nullptr);
    uint32_t type = 0;
    queue.receive(-1, &type, nullptr);
    benchmark::DoNotOptimize(type);
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_EventThreadSamePriority)->Arg(16)->Arg(256)->UseRealTime();
BENCHMARK(BM_EventThreadRisingPriority)->Arg(256)->UseRealTime();
BENCHMARK(BM_EventThreadOneByOne)->UseRealTime();
BENCHMARK(BM_MessageQueueRoundTrip)->UseRealTime();
BENCHMARK(BM_MessageQueueSendReceive);

}  // namespace

BENCHMARK_MAIN();
