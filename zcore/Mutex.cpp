/*
 * Ties zcore mutex and condition handles to the lifetime of C++ objects. AutoLock holds a Mutex
 * for the length of a scope, and Condition waits with the handle of the Mutex it is given. If an
 * object's own handle could not be created, lock, unlock, signal and broadcast do nothing, and the
 * waits return ZCORE_ERROR.
 */
#include "zcore/Mutex.h"

namespace zcore {

Mutex::Mutex() : mHandle(zcore_mutex_create()) {
  if (mHandle) {
    zcore_mutex_init(mHandle, nullptr);
  }
}

Mutex::~Mutex() {
  if (mHandle) {
    zcore_mutex_destroy(mHandle);
  }
}

void Mutex::lock() {
  if (mHandle) {
    zcore_mutex_lock(mHandle);
  }
}

void Mutex::unlock() {
  if (mHandle) {
    zcore_mutex_unlock(mHandle);
  }
}

// A null mutex is accepted: the scope then runs unlocked, and the destructor skips the unlock to
// match.
AutoLock::AutoLock(Mutex* mutex) : mMutex(mutex) {
  if (mMutex) {
    mMutex->lock();
  }
}

AutoLock::~AutoLock() {
  if (mMutex) {
    mMutex->unlock();
  }
}

Condition::Condition() : mHandle(zcore_cond_create()) {
  if (mHandle) {
    zcore_cond_init(mHandle, nullptr);
  }
}

Condition::~Condition() {
  if (mHandle) {
    zcore_cond_destroy(mHandle);
  }
}

int Condition::wait(Mutex* mutex) {
  if (!mutex || !mHandle) {
    return ZCORE_ERROR;
  }
  return zcore_cond_wait(mHandle, mutex->getHandle());
}

int Condition::timedWait(Mutex* mutex, const struct timespec* deadline) {
  if (!mutex || !mHandle) {
    return ZCORE_ERROR;
  }
  return zcore_cond_timedwait(mHandle, mutex->getHandle(), deadline);
}

int Condition::timedWait(Mutex* mutex, int32_t ms) {
  if (!mutex || !mHandle) {
    return ZCORE_ERROR;
  }
  return zcore_cond_timedwait_ms(mHandle, mutex->getHandle(), ms);
}

void Condition::signal() {
  if (mHandle) {
    zcore_cond_signal(mHandle);
  }
}

void Condition::broadcast() {
  if (mHandle) {
    zcore_cond_broadcast(mHandle);
  }
}

}  // namespace zcore
