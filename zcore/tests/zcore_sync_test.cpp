/*
 * Checks the C++ wrappers for mutex and condition variable, using the C calls on the raw handle to
 * see the lock state from another thread. AutoLock takes the mutex for the length of a scope, and
 * a condition wait gives it up and holds it again on return. Shared plain variables are touched
 * only under the mutex or after a join.
 */
#include <errno.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "zcore/Mutex.h"

namespace {

using Clock = std::chrono::steady_clock;

TEST(ZcoreMutex, NestedAutoLocksThenAnotherThread) {
  zcore::Mutex mutex;
  ASSERT_NE(nullptr, mutex.getHandle());
  {
    zcore::AutoLock outer(&mutex);
    {
      zcore::AutoLock inner(&mutex);
      int busy = 0;
      // A try from the same thread would succeed, as the nested locks do, so a second thread has
      // to ask.
      std::thread([&] { busy = zcore_mutex_trylock(mutex.getHandle()); }).join();
      EXPECT_EQ(EBUSY, busy);
    }
  }
  int taken = -1;
  std::thread([&] {
    taken = zcore_mutex_trylock(mutex.getHandle());
    if (taken == 0) {
      // Unlocked by the thread that took it, since a recursive mutex accepts an unlock from its
      // owner only.
      zcore_mutex_unlock(mutex.getHandle());
    }
  }).join();
  EXPECT_EQ(0, taken);
}

TEST(ZcoreMutex, NullAutoLockDoesNothing) {
  zcore::AutoLock lock(nullptr);
  SUCCEED();
}

TEST(ZcoreMutex, GuardsSharedState) {
  zcore::Mutex mutex;
  int counter = 0;
  auto work = [&] {
    for (int i = 0; i < 2000; ++i) {
      zcore::AutoLock lock(&mutex);
      ++counter;
    }
  };
  std::thread a(work);
  std::thread b(work);
  a.join();
  b.join();
  EXPECT_EQ(4000, counter);
}

TEST(ZcoreCondition, TimedWaitExpiresWithTheMutexHeldAgain) {
  zcore::Mutex mutex;
  zcore::Condition cond;
  mutex.lock();
  auto start = Clock::now();
  EXPECT_EQ(ZCORE_TIMEOUT, cond.timedWait(&mutex, 50));
  auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  EXPECT_GE(waited, 49);
  // Unlocking succeeds only for the owner.
  EXPECT_EQ(0, zcore_mutex_unlock(mutex.getHandle()));

  struct timeval now;
  gettimeofday(&now, nullptr);
  struct timespec deadline = zcore_deadline_after_ms(&now, 10);
  mutex.lock();
  EXPECT_EQ(ZCORE_TIMEOUT, cond.timedWait(&mutex, &deadline));
  mutex.unlock();
}

TEST(ZcoreCondition, NullMutexIsRefused) {
  zcore::Condition cond;
  EXPECT_EQ(1, cond.wait(nullptr));
  EXPECT_EQ(1, cond.timedWait(nullptr, 10));
  EXPECT_EQ(1, cond.timedWait(nullptr, static_cast<const struct timespec*>(nullptr)));
}

TEST(ZcoreCondition, SignalAndBroadcastWakeWaiters) {
  zcore::Mutex mutex;
  zcore::Condition cond;
  int ready = 0;
  std::atomic<int> woken{0};
  auto waiter = [&] {
    zcore::AutoLock lock(&mutex);
    // Tests the state under the lock, so a waiter that arrives after the broadcast sees ready and
    // does not sleep for ever.
    while (ready == 0) {
      cond.wait(&mutex);
    }
    ++woken;
  };
  std::thread a(waiter);
  std::thread b(waiter);
  {
    zcore::AutoLock lock(&mutex);
    ready = 1;
    cond.broadcast();
  }
  a.join();
  b.join();
  EXPECT_EQ(2, woken);

  bool flag = false;
  std::thread c([&] {
    zcore::AutoLock lock(&mutex);
    flag = true;
    cond.signal();
  });
  {
    zcore::AutoLock lock(&mutex);
    int rc = 0;
    while (!flag && rc == 0) {
      rc = cond.timedWait(&mutex, 5000);
    }
    EXPECT_TRUE(flag);
  }
  c.join();
}

}  // namespace
