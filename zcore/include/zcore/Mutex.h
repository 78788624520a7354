// Object-style locking over the plain functions: a recursive mutex, a scoped
// lock and a condition variable used with the mutex.
#pragma once

#include <stdint.h>
#include <time.h>

#include "zcore/zcore_os.h"

namespace zcore {

// Always recursive: the same thread may lock it again and must unlock it as
// often. Without a handle (creation failed) lock and unlock do nothing.
class Mutex {
 public:
  Mutex();
  virtual ~Mutex();
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock();
  void unlock();
  zcore_mutex_t* getHandle() { return mHandle; }

 private:
  zcore_mutex_t* mHandle;
};

// Locks the mutex (when not null) for the lifetime of the scope.
class AutoLock {
 public:
  explicit AutoLock(Mutex* mutex);
  virtual ~AutoLock();
  AutoLock(const AutoLock&) = delete;
  AutoLock& operator=(const AutoLock&) = delete;

 private:
  Mutex* mMutex;
};

// The caller holds the mutex (exactly once) around every wait. A wait
// returns after one wake-up: callers re-check their own condition.
class Condition {
 public:
  Condition();
  virtual ~Condition();
  Condition(const Condition&) = delete;
  Condition& operator=(const Condition&) = delete;

  // 1 for a null mutex or a missing handle, else the platform result.
  int wait(Mutex* mutex);
  // 0 signalled, 100 deadline (absolute, CLOCK_REALTIME) passed, 1 other failure.
  int timedWait(Mutex* mutex, const struct timespec* deadline);
  int timedWait(Mutex* mutex, int32_t ms);
  void signal();
  void broadcast();
  zcore_cond_t* getHandle() { return mHandle; }

 private:
  zcore_cond_t* mHandle;
};

}  // namespace zcore
