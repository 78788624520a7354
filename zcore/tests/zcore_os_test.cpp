/*
 * Exercises the C layer for stopwatches, deadlines, mutexes, condition variables, threads,
 * semaphores and sleeps, comparing return codes, struct fields and elapsed times with fixed
 * expectations. Locking, joining and destroying report success as 0, and the null arguments tried
 * on them give 1, except where a null timer is accepted. Elapsed times are checked against the
 * steady clock, which does not jump when the wall clock is set. Helper threads are joined before
 * the values they wrote are read, so those plain variables need no lock of their own.
 */
#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <string>
#include <thread>

#include "zcore/zcore_os.h"

namespace {

using Clock = std::chrono::steady_clock;

// Whole milliseconds, rounded down: 15.9 ms reads as 15, so a lower bound must not ask for more
// than the full milliseconds waited.
long long msSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// The microsecond readings of the stopwatch are cut from the same clock, so
// a stretch it measures between two of ours is at most ours plus 1 us.
double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

TEST(ZcoreTimer, StartStopReadAndReset) {
  EXPECT_EQ(0.0, zcore_timer(nullptr, ZCORE_TIMER_STOP));
  zcore_timer_t* t = zcore_timer_create();
  ASSERT_NE(nullptr, t);
  zcore_timer(t, ZCORE_TIMER_CALIBRATE);
  EXPECT_TRUE(t->flags & 1u);
  EXPECT_GE(t->overhead, 0);
  // The struct counts microseconds while the calls return seconds, hence the division by 1e6: an
  // overhead of 2 reads as 0.000002.
  EXPECT_DOUBLE_EQ(static_cast<double>(t->overhead) / 1e6, zcore_timer(t, ZCORE_TIMER_OVERHEAD));

  zcore_timer(t, ZCORE_TIMER_RESET | ZCORE_TIMER_START);
  EXPECT_TRUE(t->flags & 2u);
  zcore_sleep_ms(20);
  double first = zcore_timer(t, ZCORE_TIMER_STOP);
  // Leaves one millisecond of slack below the 20 ms slept.
  EXPECT_GE(first, 0.019);
  EXPECT_FALSE(t->flags & 2u);
  // A second stop measures again from the same start and adds once more.
  double second = zcore_timer(t, ZCORE_TIMER_STOP);
  EXPECT_GE(second, first);
  EXPECT_FALSE(t->flags & 2u);
  double accumulated = zcore_timer(t, ZCORE_TIMER_READ);
  // Both stops count in full from the one start: intervals of 0.020 and 0.021 s accumulate to
  // 0.041 s, not to 0.021 s.
  EXPECT_NEAR(first + second, accumulated, 1e-9);

  // After a reset and a start the reading holds no more than the time
  // between them, read around them on the same clock: neither the time
  // accumulated before nor the time since the earlier start.
  const auto before = Clock::now();
  zcore_timer(t, ZCORE_TIMER_RESET | ZCORE_TIMER_START);
  double running = zcore_timer(t, ZCORE_TIMER_READ);
  // The extra 1e-6 covers the timer's rounding to whole microseconds, which can make its interval
  // slightly longer than the one measured around it.
  EXPECT_LE(running, secondsSince(before) + 1e-6);
  double stoppedAndRead = zcore_timer(t, ZCORE_TIMER_STOP | ZCORE_TIMER_READ);
  EXPECT_NEAR(static_cast<double>(t->accumulated) / 1e6, stoppedAndRead, 1e-9);
  EXPECT_EQ(0, zcore_timer_destroy(t));
  EXPECT_EQ(0, zcore_timer_destroy(nullptr));
}

TEST(ZcoreTimer, LongIntervalsDoNotWrap) {
  zcore_timer_t* t = zcore_timer_create();
  const auto before = Clock::now();
  zcore_timer(t, ZCORE_TIMER_START);
  // Three hours are 10 800 000 000 us, more than the 4 294 967 296 values of 32 bits, so a
  // narrowed difference would come out far below the bound checked next. Moving the start back
  // avoids a real wait.
  t->start -= 3LL * 3600 * 1000000;  // as if started three hours ago
  double elapsed = zcore_timer(t, ZCORE_TIMER_STOP);
  EXPECT_GE(elapsed, 3 * 3600.0);
  EXPECT_LE(elapsed, 3 * 3600.0 + secondsSince(before) + 1e-6);
  zcore_timer_destroy(t);
}

// Adding milliseconds to a time of day must leave the nanoseconds within 0 to 999 999 999. 100.7 s
// plus 1500 ms carries into 102.2 s, and 100.2 s minus 1500 ms borrows to give 98.7 s. The third
// case keeps the odd microseconds: 100.999999 s plus 1 ms is 101.000999 s, thus 999 000 ns.
TEST(ZcoreDeadline, CarriesAndBorrows) {
  struct Case {
    long sec;
    long usec;
    int32_t ms;
    long wantSec;
    long wantNsec;
  } const cases[] = {
      {100, 200000, 1500, 101, 700000000}, {100, 700000, 1500, 102, 200000000}, {100, 999999, 1, 101, 999000},
      {100, 200000, 0, 100, 200000000},    {100, 200000, -1500, 98, 700000000}, {100, 0, -1, 99, 999000000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ms);
    struct timeval now = {c.sec, c.usec};
    struct timespec d = zcore_deadline_after_ms(&now, c.ms);
    EXPECT_EQ(c.wantSec, d.tv_sec);
    EXPECT_EQ(c.wantNsec, d.tv_nsec);
  }
}

TEST(ZcoreSync, RecursiveMutexAndTimedWaits) {
  zcore_mutex_t* m = zcore_mutex_create();
  ASSERT_EQ(0, zcore_mutex_init(m, nullptr));
  EXPECT_EQ(0, zcore_mutex_lock(m));
  // The owner gets the lock a second time because a mutex initialised without attributes is
  // recursive. Each success needs its own unlock, which is why two follow further down.
  EXPECT_EQ(0, zcore_mutex_trylock(m));
  // Another thread finds it busy.
  int other = -1;
  std::thread([&] { other = zcore_mutex_trylock(m); }).join();
  EXPECT_EQ(EBUSY, other);
  struct timeval now;
  gettimeofday(&now, nullptr);
  // The deadline is an absolute time of day and not a duration, so it is computed right before the
  // wait that uses it.
  struct timespec soon = zcore_deadline_after_ms(&now, 20);
  std::thread([&] { other = zcore_mutex_timedlock(m, &soon); }).join();
  EXPECT_EQ(ETIMEDOUT, other);
  EXPECT_EQ(0, zcore_mutex_unlock(m));
  EXPECT_EQ(0, zcore_mutex_unlock(m));

  zcore_cond_t* c = zcore_cond_create();
  ASSERT_EQ(0, zcore_cond_init(c, nullptr));
  // The waits below need the mutex held by the caller. It is held once here, since a condition
  // wait gives up a single level of a recursive lock.
  zcore_mutex_lock(m);
  auto start = Clock::now();
  EXPECT_EQ(ZCORE_TIMEOUT, zcore_cond_timedwait_ms(c, m, 30));
  EXPECT_GE(msSince(start), 29);
  // A negative wait is a deadline already past.
  start = Clock::now();
  EXPECT_EQ(ZCORE_TIMEOUT, zcore_cond_timedwait_ms(c, m, -5));
  EXPECT_LT(msSince(start), 1000);
  // Nanoseconds of 2 000 000 000 lie outside the valid range, so the wait is refused as an error
  // and not reported as a timeout, although the time itself is long past.
  struct timespec bad = {0, 2000000000};
  EXPECT_EQ(ZCORE_ERROR, zcore_cond_timedwait(c, m, &bad));
  zcore_mutex_unlock(m);

  EXPECT_EQ(1, zcore_mutex_lock(nullptr));
  EXPECT_EQ(1, zcore_mutex_init(nullptr, nullptr));
  EXPECT_EQ(1, zcore_mutex_timedlock(m, nullptr));
  EXPECT_EQ(1, zcore_cond_wait(c, nullptr));
  EXPECT_EQ(1, zcore_cond_timedwait_ms(nullptr, m, 5));
  EXPECT_EQ(1, zcore_cond_signal(nullptr));
  EXPECT_EQ(0, zcore_cond_broadcast(c));
  EXPECT_EQ(0, zcore_cond_destroy(c));
  EXPECT_EQ(1, zcore_cond_destroy(nullptr));
  EXPECT_EQ(0, zcore_mutex_destroy(m));

  zcore_mutexattr_t* attr = zcore_mutexattr_create();
  ASSERT_EQ(0, zcore_mutexattr_init(attr));
  zcore_mutex_t* plain = zcore_mutex_create();
  EXPECT_EQ(0, zcore_mutex_init(plain, attr));
  // The attribute object is only read while the mutex is initialised, so it may go before the
  // mutex does.
  EXPECT_EQ(0, zcore_mutexattr_destroy(attr));
  EXPECT_EQ(0, zcore_mutex_destroy(plain));
  EXPECT_EQ(1, zcore_mutexattr_destroy(nullptr));
}

TEST(ZcoreSync, SignalWakesAWaiter) {
  zcore_mutex_t* m = zcore_mutex_create();
  zcore_cond_t* c = zcore_cond_create();
  zcore_mutex_init(m, nullptr);
  zcore_cond_init(c, nullptr);
  bool ready = false;
  std::thread signaller([&] {
    zcore_mutex_lock(m);
    ready = true;
    zcore_cond_signal(c);
    zcore_mutex_unlock(m);
  });
  zcore_mutex_lock(m);
  int rc = 0;
  // The flag decides, not the signal: if the signaller ran first, ready is already true and no
  // wait happens, and a spurious wake-up just waits again. The 5000 ms limit turns a lost signal
  // into a failed check instead of a hang.
  while (!ready && rc == 0) {
    rc = zcore_cond_timedwait_ms(c, m, 5000);
  }
  // Must come before the join: after a timeout the signaller may still need this mutex to finish.
  zcore_mutex_unlock(m);
  signaller.join();
  EXPECT_EQ(0, rc);
  EXPECT_TRUE(ready);
  zcore_cond_destroy(c);
  zcore_mutex_destroy(m);
}

void* echo(void* arg) {
  return arg;
}

// A thread waiting at a cancellation point ends on cancel; its join gives
// the platform's cancelled result.
void* waitForever(void*) {
  for (;;) {
    // pause is a cancellation point and returns after a handled signal, so the loop keeps the
    // thread waiting until it is cancelled.
    pause();
  }
  return nullptr;
}

TEST(ZcoreThreads, Cancel) {
  zcore_thread_t* t = zcore_thread_create(nullptr, waitForever, nullptr, 0, "waiter", 0);
  ASSERT_NE(nullptr, t);
  // The request may arrive before the thread reaches pause; it then stays pending until that
  // cancellation point, so no handshake is needed.
  EXPECT_EQ(0, zcore_thread_cancel(t));
  void* result = nullptr;
  EXPECT_EQ(0, zcore_thread_join(t, &result));
  EXPECT_EQ(PTHREAD_CANCELED, result);
  EXPECT_EQ(0, zcore_thread_destroy(t));
  EXPECT_EQ(1, zcore_thread_cancel(nullptr));
}

TEST(ZcoreThreads, CreateJoinAndNames) {
  int value = 0;
  zcore_thread_t* t = zcore_thread_create(nullptr, echo, &value, 7, "abcdefghijklmnopqrst", 5);
  ASSERT_NE(nullptr, t);
  EXPECT_EQ(7u, t->word);
  // Twenty letters are cut to fifteen, which with the terminator fills the 16 bytes Linux allows
  // for a thread name.
  EXPECT_STREQ("abcdefghijklmno", t->name);
  void* result = nullptr;
  EXPECT_EQ(0, zcore_thread_join(t, &result));
  EXPECT_EQ(&value, result);
  // Starts at a value other than the expected 0, so the check shows that the call wrote the
  // result.
  int32_t prio = 9;
  EXPECT_EQ(0, zcore_thread_get_priority(t, &prio));
  EXPECT_EQ(0, prio);
  EXPECT_EQ(0, zcore_thread_destroy(t));
  EXPECT_EQ(1, zcore_thread_destroy(nullptr));
  EXPECT_EQ(1, zcore_thread_join(nullptr, nullptr));
  EXPECT_EQ(1, zcore_thread_detach(nullptr));
  EXPECT_EQ(nullptr, zcore_thread_create(nullptr, nullptr, nullptr, 0, nullptr, 0));

  zcore_thread_attr_t* attr = zcore_thread_attr_create();
  ASSERT_EQ(0, zcore_thread_attr_init(attr));
  EXPECT_EQ(1, zcore_thread_attr_set_detached(attr, 2));
  EXPECT_EQ(0, zcore_thread_attr_set_detached(attr, 0));
  zcore_thread_t* joinable = zcore_thread_create(attr, echo, nullptr, 0, "short", 0);
  ASSERT_NE(nullptr, joinable);
  EXPECT_STREQ("short", joinable->name);
  EXPECT_EQ(0, zcore_thread_join(joinable, nullptr));
  zcore_thread_destroy(joinable);
  EXPECT_EQ(0, zcore_thread_attr_destroy(attr));
  EXPECT_EQ(1, zcore_thread_attr_destroy(nullptr));

  pthread_t self;
  pthread_t other;
  EXPECT_EQ(0, zcore_thread_self(&self));
  EXPECT_EQ(1, zcore_thread_self(nullptr));
  EXPECT_EQ(1, zcore_thread_equal(&self, &self));
  // A null argument gives the same 1 as two equal threads, so the result alone does not tell these
  // cases apart.
  EXPECT_EQ(1, zcore_thread_equal(&self, nullptr));
  std::thread([&] { zcore_thread_self(&other); }).join();
  EXPECT_EQ(0, zcore_thread_equal(&self, &other));
}

TEST(ZcoreSemaphores, UnnamedAndNamed) {
  zcore_sem_t* s = zcore_sem_create(0, 1);
  ASSERT_NE(nullptr, s);
  EXPECT_EQ(1, s->owned);
  // The count starts at 1: the wait takes it to 0, the trywait then fails with -1, and the post
  // brings it back to 1.
  EXPECT_EQ(0, zcore_sem_wait(s));
  EXPECT_EQ(-1, zcore_sem_trywait(s));
  EXPECT_EQ(0, zcore_sem_post(s));
  int value = -1;
  EXPECT_EQ(0, zcore_sem_getvalue(s, &value));
  EXPECT_EQ(1, value);
  EXPECT_EQ(1, zcore_sem_close(s));  // unnamed semaphores are not closed
  EXPECT_EQ(0, zcore_sem_destroy(s));
  EXPECT_EQ(1, zcore_sem_wait(nullptr));
  EXPECT_EQ(1, zcore_sem_destroy(nullptr));

  // The process id keeps test runs going on at the same time from sharing a name, which would make
  // the exclusive create fail.
  std::string name = "/zcore_test_" + std::to_string(getpid());
  zcore_sem_t* named = zcore_sem_open(name.c_str(), ZCORE_SEM_CREATE | ZCORE_SEM_EXCLUSIVE, 0600, 2);
  ASSERT_NE(nullptr, named);
  EXPECT_EQ(0, named->owned);
  EXPECT_EQ(nullptr, zcore_sem_open(name.c_str(), ZCORE_SEM_CREATE | ZCORE_SEM_EXCLUSIVE, 0600, 0));
  zcore_sem_t* again = zcore_sem_open(name.c_str(), 0, 0, 0);
  ASSERT_NE(nullptr, again);
  // Both handles refer to one semaphore: taking a unit through the second lowers the count of 2 to
  // the 1 read through the first.
  EXPECT_EQ(0, zcore_sem_trywait(again));
  EXPECT_EQ(0, zcore_sem_getvalue(named, &value));
  EXPECT_EQ(1, value);
  EXPECT_EQ(0, zcore_sem_close(again));
  EXPECT_EQ(1, zcore_sem_post(again));  // closed: no semaphore any more
  EXPECT_EQ(0, zcore_sem_destroy(again));
  EXPECT_EQ(0, zcore_sem_close(named));
  EXPECT_EQ(0, zcore_sem_destroy(named));
  // Closing leaves the name in the system; only after the unlink does an open without the create
  // flag find nothing.
  sem_unlink(name.c_str());
  EXPECT_EQ(nullptr, zcore_sem_open(name.c_str(), 0, 0, 0));
}

TEST(ZcoreTime, SleepAndClock) {
  auto start = Clock::now();
  EXPECT_EQ(0, zcore_sleep_ms(0));
  EXPECT_LT(msSince(start), 1000);
  start = Clock::now();
  EXPECT_EQ(0, zcore_sleep_ms(15));
  EXPECT_GE(msSince(start), 15);
  struct timeval tv = {};
  EXPECT_EQ(0, zcore_gettimeofday(&tv, nullptr));
  EXPECT_GT(tv.tv_sec, 1500000000);
}

TEST(ZcoreTime, LongSleepsDoNotWrap) {
  // 4 294 968 ms in microseconds exceeds 32 bits; wrapped it would be 704 us.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child leaves with _exit, so it neither runs the parent's exit handlers nor flushes
    // copied output buffers a second time.
    zcore_sleep_ms(4294968u);
    _exit(0);
  }
  int status = 0;
  pid_t done = 0;
  // Polls for at least 100 ms in steps of 2 ms; waitpid with WNOHANG returns 0 as long as the
  // child is still asleep.
  for (int i = 0; i < 50 && done == 0; ++i) {
    zcore_sleep_ms(2);
    done = waitpid(child, &status, WNOHANG);
  }
  EXPECT_EQ(0, done) << "the long sleep ended early";
  kill(child, SIGKILL);
  waitpid(child, &status, 0);
}

}  // namespace
