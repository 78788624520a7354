// A worker thread that owns two ranked queues of heap-allocated events, a
// normal and a priority queue, and hands the events one at a time to the
// subclass's processEvent, always draining the priority queue first. It can
// be started once, paused and resumed (while events keep arriving) and
// terminated; each state change is a handshake through conditions. A pause
// may be held by several parties at once (holdPause), and lasts until the
// last of them lets go.
//
// Event: a class created with new. A queued event belongs to the queue,
// which deletes the events it still holds when the thread is destroyed;
// processEvent owns each event it is given. An event added to a stopped
// thread is deleted at once.
//
// Queue: a default-constructible TCList::RankedList<Event> whose Rank gives
// the order. Rank runs under the thread's mutex, so it must not wait for the
// thread.
//
// Locking: one recursive mutex (Thread::mMutex) guards the flags, the state
// and both queues. processEvent runs without it. Called from processEvent,
// pause must be given noWait = true and terminate must not be called.
#pragma once

#include <atomic>

#include "zcore/Logger.h"
#include "zcore/Mutex.h"
#include "zcore/TCList.h"
#include "zcore/Thread.h"

namespace zcore {

template <class Event, class Queue>
class EventThreadBase : protected Thread {
 public:
  enum State { kNew = 0, kRunning = 1, kPaused = 2, kStopped = 3 };

  EventThreadBase() = default;

  // The owner terminates the thread first; destroying a live event thread
  // ends the process.
  ~EventThreadBase() override {
    if (this->isAlive()) {
      assertionFailed("!this->isAlive()", __FILE__, __LINE__, __func__);
    }
  }

  // 0 once the loop runs; -1 when the thread was started before; 1 when the
  // platform thread cannot be created (the thread stays new).
  int start(void* arg) override {
    AutoLock lock(&mMutex);
    if (mState != kNew) {
      return -1;
    }
    if (Thread::start(arg) != 0) {
      return 1;
    }
    while (mState == kNew) {
      mStartedCondition.wait(&mMutex);
    }
    return 0;
  }

  bool isRunning() override {
    AutoLock lock(&mMutex);
    return mState == kRunning;
  }

  using Thread::setName;

  // Pauses the loop for the caller, one party among those that hold a pause
  // (holdPause): it pauses once the current event is done, and runs again
  // only when every party has let go, so no party's resume ends a pause
  // another still holds. A second pause before resume changes nothing.
  // Unless noWait, returns when it has paused (or stopped, or was resumed).
  virtual void pause(bool noWait) {
    {
      AutoLock lock(&mMutex);
      if (mState != kRunning && mState != kPaused) {
        return;
      }
      if (!mPausedByCall) {
        mPausedByCall = true;
        addHold();
      }
    }
    if (!noWait) {
      waitUntilPaused();
    }
  }

  virtual void resume() {
    AutoLock lock(&mMutex);
    if (mPausedByCall) {
      mPausedByCall = false;
      dropHold();
    }
    // A pause() still waiting for a request that was just withdrawn.
    mPausedCondition.broadcast();
  }

  // A pause held by one more party (each holdPause is let go by one
  // releasePause); unless noWait, returns once the loop has paused (or
  // stopped).
  void holdPause(bool noWait) {
    {
      AutoLock lock(&mMutex);
      addHold();
    }
    if (!noWait) {
      waitUntilPaused();
    }
  }

  void releasePause() {
    AutoLock lock(&mMutex);
    dropHold();
  }

  // Returns once the loop has paused or stopped, or no hold is left. The
  // caller must not hold the mutex: the wait would not release it.
  void waitUntilPaused() {
    AutoLock lock(&mMutex);
    while (mState == kRunning && mPauseHolds > 0) {
      mPausedCondition.wait(&mMutex);
    }
  }

  int pauseHolds() {
    AutoLock lock(&mMutex);
    return mPauseHolds;
  }

  // Stops a running or paused loop (queued events stay queued), waits for
  // it and joins the thread.
  virtual void terminate() {
    AutoLock lock(&mMutex);
    int state = mState;
    if (state != kRunning && state != kPaused) {
      return;
    }
    mTerminateRequested = true;
    if (state == kPaused) {
      mResumeCondition.signal();
    }
    mEventCondition.signal();
    while (mState != kStopped) {
      mStoppedCondition.wait(&mMutex);
    }
    Thread::join(nullptr);
  }

  virtual void addEvent(Event* event) { add(event, mQueue, false); }

  // Puts the event at the head of the normal queue, ahead of every ranked
  // event but behind all priority events.
  virtual void addEventToFront(Event* event) { add(event, mQueue, true); }

  virtual void addPriorityEvent(Event* event) { add(event, mPriorityQueue, false); }

  virtual bool isPaused() {
    AutoLock lock(&mMutex);
    return mState == kPaused;
  }

  virtual bool isAlive() { return isRunning() || isPaused(); }

  virtual void processEvent(Event* event) = 0;

  // The head of the priority queue, else of the normal queue, else null;
  // the caller owns the event.
  virtual Event* getNextEvent() {
    AutoLock lock(&mMutex);
    if (mPriorityQueue.count() != 0) {
      return mPriorityQueue.takeHead();
    }
    return mQueue.takeHead();
  }

 protected:
  void* run(void* /*arg*/) override {
    {
      AutoLock lock(&mMutex);
      mState = kRunning;
      mStartedCondition.broadcast();
    }
    for (;;) {
      Event* event = nullptr;
      {
        AutoLock lock(&mMutex);
        if (mTerminateRequested) {
          mState = kStopped;
          mStoppedCondition.broadcast();
          mPausedCondition.broadcast();
          return nullptr;
        }
        if (mPauseRequested) {
          mPauseRequested = false;
          mState = kPaused;
          mPausedCondition.broadcast();
          while (mState == kPaused && !mTerminateRequested) {
            mResumeCondition.wait(&mMutex);
          }
          mState = kRunning;
          continue;
        }
        event = getNextEvent();
      }
      if (event) {
        processEvent(event);
        continue;
      }
      AutoLock lock(&mMutex);
      if (!mTerminateRequested && !mPauseRequested && mQueue.count() == 0 && mPriorityQueue.count() == 0) {
        mEventCondition.wait(&mMutex);
      }
    }
  }

  // Set under the mutex; long event handlers may read them without it to
  // give up early.
  std::atomic<bool> mPauseRequested{false};
  std::atomic<bool> mTerminateRequested{false};
  std::atomic<int> mState{kNew};
  // Parties holding a pause, pause() counting as one (under the mutex).
  int mPauseHolds = 0;
  bool mPausedByCall = false;
  Condition mEventCondition;
  Condition mPausedCondition;
  Condition mResumeCondition;
  Condition mStoppedCondition;
  Condition mStartedCondition;
  Queue mQueue;
  Queue mPriorityQueue;

 private:
  void addHold() {
    ++mPauseHolds;
    if (mState == kRunning) {
      mPauseRequested = true;
      mEventCondition.signal();
    }
  }

  void dropHold() {
    if (mPauseHolds == 0 || --mPauseHolds > 0) {
      return;
    }
    mPauseRequested = false;
    if (mState == kPaused) {
      mState = kRunning;
      mResumeCondition.signal();
    }
    mPausedCondition.broadcast();
  }

  void add(Event* event, Queue& queue, bool toFront) {
    if (!event) {
      return;
    }
    AutoLock lock(&mMutex);
    if (mState == kStopped) {
      // Nobody would ever take it: the event is released here.
      queue.deleteItem(event);
      Logger::debug(ZCORE_LOG_MODULE, ZCORE_LOG_WARNING,
                    ZCORE_LOG_PREFIX_WARNING "[EventThread] %s: event dropped, the thread has stopped\n",
                    mName ? mName : "");
      return;
    }
    if (toFront) {
      queue.prepend(event);
    } else {
      queue.insertRanked(event);
    }
    mEventCondition.signal();
  }
};

}  // namespace zcore
