/*
 * Exercises a thread pool and its message queue: clamping of the thread count, message order,
 * blocking, shutdown and delivery under load. A test points Worker::current at its own counters,
 * starts threads on Worker::run and pushes messages for them to pop. Leaving the pool's scope ends
 * the workers, so results are read after that block. Messages to be processed belong to the test
 * and must outlive the pool, while other types are deleted by the worker and must come from new.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "quicktime64/ThreadPoolLibThreadPool.h"

namespace {

class RecordingMessage : public ThreadPoolLibProcessMessage {
 public:
  RecordingMessage(int value, std::vector<int>* order, std::mutex* lock)
      : value_(value), order_(order), lock_(lock) {}
  // Runs on a worker thread, so the shared vector is changed under the lock.
  void Process() override {
    std::lock_guard<std::mutex> guard(*lock_);
    order_->push_back(value_);
  }

 private:
  int value_;
  std::vector<int>* order_;
  std::mutex* lock_;
};

class CountingMessage : public ThreadPoolLibProcessMessage {
 public:
  // Holds a pointer to the counter because an atomic cannot be copied, and the load test fills a
  // vector with copies of one message.
  explicit CountingMessage(std::atomic<int>* hits) : hits_(hits) {}
  void Process() override { hits_->fetch_add(1); }
  std::atomic<int>* hits_;
};

// The worker protocol of the pool's owners: process type 3, delete other
// types, return on quit.
struct Worker {
  std::atomic<int> quits{0};
  std::atomic<int> others{0};
  static void* run(void* argument) {
    auto* pool = static_cast<ThreadPoolLibThreadPool*>(argument);
    // The thread argument is already taken by the pool, so the counters arrive through a static
    // pointer. It must be set before the workers start.
    Worker* self = current;
    for (;;) {
      ThreadPoolLibThreadMessage* message = nullptr;
      pool->Pop(&message);
      if (message->type == ThreadPoolLibThreadMessage::kProcessMessage) {
        static_cast<ThreadPoolLibProcessMessage*>(message)->Process();
        continue;
      }
      // The type is remembered first because the message no longer exists after the delete.
      bool quit = message->type == ThreadPoolLibThreadMessage::kQuitMessage;
      delete message;
      if (quit) {
        self->quits.fetch_add(1);
        return nullptr;
      }
      self->others.fetch_add(1);
    }
  }
  static Worker* current;
};
Worker* Worker::current = nullptr;

TEST(ThreadPoolTest, CountIsClampedAndEveryWorkerGetsOneQuit) {
  Worker worker;
  Worker::current = &worker;
  {
    // A request for 40 threads is cut to 32. Each of the 32 workers must then pop its own quit
    // message, since a worker returns after the first one it sees.
    ThreadPoolLibThreadPool pool(40);
    EXPECT_EQ(32, pool.threadCount());
    EXPECT_EQ(0u, pool.StartWorkerThreads(&Worker::run, &pool));
    EXPECT_EQ(32, pool.startedCount());
  }
  EXPECT_EQ(32, worker.quits.load());
}

TEST(ThreadPoolTest, MessagesQueuedBeforeStartArePoppedInOrder) {
  Worker worker;
  Worker::current = &worker;
  std::vector<int> order;
  std::mutex lock;
  RecordingMessage a(1, &order, &lock), b(2, &order, &lock), c(3, &order, &lock);
  auto* other = new ThreadPoolLibThreadMessage(7);
  {
    // A single worker makes the order predictable; with several, the recorded values could
    // interleave even if the queue kept its order.
    ThreadPoolLibThreadPool pool(1);
    pool.Push(&a);
    pool.Push(other);
    pool.Push(&b);
    pool.Push(&c);
    pool.StartWorkerThreads(&Worker::run, &pool);
  }
  EXPECT_EQ((std::vector<int>{1, 2, 3}), order);
  EXPECT_EQ(1, worker.others.load());
  EXPECT_EQ(1, worker.quits.load());
}

TEST(ThreadPoolTest, PoolWithoutStartedWorkersIsDestroyedWithoutBlocking) {
  // No worker is there to take a quit message, so the destructor must not wait for one.
  auto done = std::async(std::launch::async, [] { ThreadPoolLibThreadPool pool(1); });
  EXPECT_EQ(std::future_status::ready, done.wait_for(std::chrono::seconds(10)));
}

TEST(ThreadPoolTest, PopBlocksUntilPush) {
  ThreadPoolLibMessageQueue queue;
  ThreadPoolLibThreadMessage message(3);
  auto popped = std::async(std::launch::async, [&queue] {
    ThreadPoolLibThreadMessage* out = nullptr;
    queue.Pop(&out);
    return out;
  });
  // Still waiting after 50 ms shows that Pop blocks on an empty queue instead of returning null.
  EXPECT_EQ(std::future_status::timeout, popped.wait_for(std::chrono::milliseconds(50)));
  EXPECT_EQ(0u, queue.Push(&message));
  ASSERT_EQ(std::future_status::ready, popped.wait_for(std::chrono::seconds(10)));
  EXPECT_EQ(&message, popped.get());
}

TEST(ThreadPoolTest, ConcurrentProducersAndWorkersProcessEachMessageOnce) {
  Worker worker;
  Worker::current = &worker;
  constexpr int kPerProducer = 2000;
  std::atomic<int> hits{0};
  // The vector keeps its size from here on, so the pointers pushed below stay valid. Each producer
  // has its own slice; producer 1 pushes elements 2000 to 3999.
  std::vector<CountingMessage> messages(3 * kPerProducer, CountingMessage(&hits));
  {
    ThreadPoolLibThreadPool pool(4);
    pool.StartWorkerThreads(&Worker::run, &pool);
    std::vector<std::thread> producers;
    for (int p = 0; p < 3; ++p) {
      producers.emplace_back([&pool, &messages, p] {
        for (int i = 0; i < kPerProducer; ++i)
          pool.Push(&messages[p * kPerProducer + i]);
      });
    }
    // All pushes must be finished before the pool's scope ends and the quit messages are posted.
    for (std::thread& t : producers)
      t.join();
  }
  // Queued work is served before the quit messages posted behind it.
  EXPECT_EQ(3 * kPerProducer, hits.load());
  EXPECT_EQ(4, worker.quits.load());
}

TEST(ThreadPoolDeathTest, CountBelowOneEndsTheProcess) {
  // The threadsafe style runs the test binary again for the child instead of relying on a plain
  // fork, which suits a program whose other tests start threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH({ ThreadPoolLibThreadPool pool(0); }, "0 < m_threadCount");
}

}  // namespace
