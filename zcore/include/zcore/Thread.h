// Base of every long-lived worker thread: a subclass supplies run, start
// runs it once on a new platform thread.
#pragma once

#include <stdint.h>

#include <atomic>

#include "zcore/Mutex.h"
#include "zcore/zcore_os.h"

namespace zcore {

// Reports a broken contract on standard error (and the process logger) and
// ends the process.
[[noreturn]] void assertionFailed(const char* expression, const char* file, int line, const char* function);

class Thread {
 public:
  Thread();
  // Releases the handle without joining: the owner ends the body and joins
  // before destroying the object.
  virtual ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // Starts the thread once: 0 when started or already started, 1 when the
  // platform thread cannot be created (start may then be tried again).
  virtual int start(void* arg);
  // True once started; never cleared.
  virtual bool isRunning();
  // Only the pointer is kept, for the next start: the text must outlive it.
  virtual void setName(const char* name);
  void setDetached();
  // Waits for the body to end; 1 when never started, already joined,
  // detached, or the platform join fails. Holds the object's mutex while
  // it waits.
  int join(void** result);
  // Ends the calling thread; meant to be called from inside run.
  void exit(void* result);
  static int sleep(uint32_t ms);
  // The platform handle (its name holds at most 15 characters), or null.
  const zcore_thread_t* getHandle() const { return mHandle; }

 protected:
  virtual void* run(void* arg) = 0;
  static void* thread_helper(void* object);

  zcore_thread_t* mHandle;
  bool mDetached;
  // Guards start and join; subclasses guard their own state with it too.
  Mutex mMutex;
  void* mArgument;
  const char* mName;
  std::atomic<bool> mRunning;

 private:
  bool mJoined;
};

}  // namespace zcore
