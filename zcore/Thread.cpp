/*
 * Runs a subclass's run method on a platform thread and lets the owner wait for its end. start
 * creates the thread, whose entry thread_helper calls run with the stored argument. The name and
 * the detached flag are handed over at creation, so they must be set before start to reach the
 * platform thread.
 */
#include "zcore/Thread.h"

#include <stdio.h>
#include <stdlib.h>

#include "zcore/Logger.h"

namespace zcore {

void assertionFailed(const char* expression, const char* file, int line, const char* function) {
  fprintf(stderr, "ASSERT:%s/%s:%d:%s\n", file, function, line, expression);
  fflush(stderr);
  Logger::debug(ZCORE_LOG_MODULE, ZCORE_LOG_ERROR, ZCORE_LOG_PREFIX_ERROR "ASSERT:%s/%s:%d:%s\n", file,
                function, line, expression);
  abort();
}

Thread::Thread()
    : mHandle(nullptr),
      mDetached(false),
      mArgument(nullptr),
      mName("zcore_thread"),
      mRunning(false),
      mJoined(false) {}

Thread::~Thread() {
  if (mHandle) {
    zcore_thread_destroy(mHandle);
  }
}

int Thread::start(void* arg) {
  AutoLock lock(&mMutex);
  // A repeated start returns 0 without creating a thread, and its arg is ignored.
  if (mRunning) {
    return 0;
  }
  zcore_thread_attr_t* attr = zcore_thread_attr_create();
  if (!attr) {
    return 1;
  }
  zcore_thread_attr_init(attr);
  if (mDetached) {
    zcore_thread_attr_set_detached(attr, 1);
  }
  // Stored before creation, because the new thread may read mArgument in thread_helper before
  // zcore_thread_create returns.
  mArgument = arg;
  mHandle = zcore_thread_create(attr, thread_helper, this, 0, mName, 0);
  zcore_thread_attr_destroy(attr);
  if (!mHandle) {
    return 1;
  }
  mRunning = true;
  return 0;
}

bool Thread::isRunning() {
  return mRunning;
}

void Thread::setName(const char* name) {
  mName = name;
}

void Thread::setDetached() {
  mDetached = true;
}

int Thread::join(void** result) {
  AutoLock lock(&mMutex);
  // A second join of the same thread, or a join of a detached one, would be
  // undefined on the platform: the thread may be gone and its handle freed.
  if (!mHandle || mJoined || mDetached) {
    return 1;
  }
  // mMutex stays held during this wait, so the thread must no longer need it;
  // EventThreadBase::terminate waits for kStopped before it joins.
  if (zcore_thread_join(mHandle, result) != 0) {
    return 1;
  }
  mJoined = true;
  return 0;
}

void Thread::exit(void* result) {
  zcore_thread_exit(result);
}

int Thread::sleep(uint32_t ms) {
  return zcore_sleep_ms(ms);
}

void* Thread::thread_helper(void* object) {
  auto* thread = static_cast<Thread*>(object);
  return thread->run(thread->mArgument);
}

}  // namespace zcore
