/*
 * Checks an event thread's queue order, pausing, termination and event ownership through a
 * recorder that notes the ids of the events it handles. Events enter by rank, at the front or
 * through a priority queue, and the event thread passes them to processEvent, where a gate can
 * hold it in the middle of an event. Tests that depend on order first fix the loop's state, by
 * queueing before the start, by pausing, or by closing the gate and waiting for an event to enter.
 * They then compare ids and deletion counts.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "event_doubles.h"
#include "qvtest/failing_alloc.h"
#include "zcore/EventThreadBase.h"

namespace {

// Bounds waitEntered, waitFinished and eventually, so that a condition that never comes true gives
// a failed check instead of an endless wait.
constexpr auto kWait = std::chrono::seconds(10);

// Records the ids of the events it processes; optionally blocks inside
// processEvent until the gate opens, and lets one event trigger a pause and
// a put-back from inside the event thread.
class Recorder : public zcore::EventThreadBase<Request, RequestPriorityList> {
 public:
  // Takes ownership of the event. entered_ rises before the gate and finished_ only after the
  // delete, so waitEntered proves that the loop holds an event, and waitFinished that the event is
  // recorded and deleted.
  void processEvent(Request* event) override {
    std::unique_lock<std::mutex> lock(mutex_);
    ++entered_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return gateOpen_; });
    processed_.push_back(event->id);
    bool pauseHere = event->id == pauseOnId_;
    // The calls back into the event thread below, and the event's destructor, run without the
    // recorder's mutex, so other threads can still use the gate and the counters.
    lock.unlock();
    if (pauseHere) {
      // Must not wait: the loop can pause only after this method has returned.
      pause(true);
      // Event 1 puts back 101, which differs from pauseOnId_ and so does not pause the loop again.
      addEventToFront(new Request(event->id + 100, 0));
    }
    delete event;
    lock.lock();
    ++finished_;
    changed_.notify_all();
  }

  // Holds only events that have not yet passed the gate, so tests close it before adding the event
  // they want held.
  void closeGate() {
    std::lock_guard<std::mutex> lock(mutex_);
    gateOpen_ = false;
  }
  void openGate() {
    std::lock_guard<std::mutex> lock(mutex_);
    gateOpen_ = true;
    changed_.notify_all();
  }
  void pauseOn(int id) {
    std::lock_guard<std::mutex> lock(mutex_);
    pauseOnId_ = id;
  }
  bool waitEntered(int n) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kWait, [&] { return entered_ >= n; });
  }
  bool waitFinished(int n) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kWait, [&] { return finished_ >= n; });
  }
  std::vector<int> processed() {
    std::lock_guard<std::mutex> lock(mutex_);
    return processed_;
  }
  // Shows a pause that is asked for but not yet reached, which isPaused does not report.
  bool pauseRequested() const { return mPauseRequested; }

 private:
  std::mutex mutex_;
  // Shared by the gate and both counters, so every change notifies all waiters; waking a single
  // one could pick a thread waiting for something else.
  std::condition_variable changed_;
  bool gateOpen_ = true;
  // Test ids start at 0, so -1 matches no event.
  int pauseOnId_ = -1;
  int entered_ = 0;
  int finished_ = 0;
  std::vector<int> processed_;
};

// Polls every millisecond, for state that has no condition to wait on. The predicate runs at least
// once, and false means it still failed after the deadline.
template <class Pred>
bool eventually(Pred pred) {
  auto deadline = std::chrono::steady_clock::now() + kWait;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// All four are queued before the start, so arrival cannot race with processing: 70 goes ahead of
// 50, the second 50 stays behind its equal, and 90 goes to the head.
TEST(EventThread, ProcessesNormalEventsByRank) {
  Recorder t;
  t.addEvent(new Request(1, 50));
  t.addEvent(new Request(2, 70));
  t.addEvent(new Request(3, 50));
  t.addEvent(new Request(4, 90));
  ASSERT_EQ(0, t.start(nullptr));
  EXPECT_TRUE(t.isRunning());
  ASSERT_TRUE(t.waitFinished(4));
  EXPECT_EQ((std::vector<int>{4, 2, 1, 3}), t.processed());
  t.terminate();
  EXPECT_FALSE(t.isAlive());
}

TEST(EventThread, PriorityQueueFirstThenFrontThenRanked) {
  Recorder t;
  ASSERT_EQ(0, t.start(nullptr));
  t.pause(false);
  ASSERT_TRUE(t.isPaused());
  t.addEvent(new Request(1, 90));
  t.addEvent(new Request(2, 80));
  t.addPriorityEvent(new Request(3, 10));
  t.addEventToFront(new Request(4, 5));
  t.addPriorityEvent(new Request(5, 20));
  // The front is a position, not a rank. The normal queue is 4, 1, 2 here, and its head has
  // priority 5, so 95 is inserted before it. Events 5 and 3 still come first, from the priority
  // queue.
  t.addEvent(new Request(6, 95));
  EXPECT_TRUE(t.processed().empty());
  t.resume();
  ASSERT_TRUE(t.waitFinished(6));
  EXPECT_EQ((std::vector<int>{5, 3, 6, 4, 1, 2}), t.processed());
  t.terminate();
}

TEST(EventThread, PauseHandshakes) {
  Recorder t;
  ASSERT_EQ(0, t.start(nullptr));
  t.closeGate();
  t.addEvent(new Request(1, 50));
  // Without this wait the pause could take effect before event 1 is taken, and the checks below
  // would find a paused loop.
  ASSERT_TRUE(t.waitEntered(1));

  // Without waiting, pause returns while the event is still being processed.
  t.pause(true);
  EXPECT_TRUE(t.isRunning());
  EXPECT_FALSE(t.isPaused());
  t.openGate();
  ASSERT_TRUE(eventually([&] { return t.isPaused(); }));

  // A second pause while paused does nothing and does not wait.
  t.pause(false);
  EXPECT_TRUE(t.isPaused());

  t.addEvent(new Request(2, 10));
  t.addEvent(new Request(3, 30));
  t.addEvent(new Request(4, 20));
  EXPECT_EQ((std::vector<int>{1}), t.processed());
  t.resume();
  ASSERT_TRUE(t.waitFinished(4));
  EXPECT_EQ((std::vector<int>{1, 3, 4, 2}), t.processed());

  // A waiting pause returns once the loop has paused.
  t.pause(false);
  EXPECT_TRUE(t.isPaused());
  t.resume();
  EXPECT_TRUE(t.isRunning());
  t.terminate();
}

TEST(EventThread, ResumeReleasesAPauseStillWaiting) {
  Recorder t;
  ASSERT_EQ(0, t.start(nullptr));
  t.closeGate();
  t.addEvent(new Request(1, 50));
  ASSERT_TRUE(t.waitEntered(1));
  std::atomic<bool> returned{false};
  std::thread pauser([&] {
    t.pause(false);
    returned = true;
  });
  // Resuming before the pause is registered would release nothing, and the pauser would then wait
  // on the closed gate.
  ASSERT_TRUE(eventually([&] { return t.pauseRequested(); }));
  t.resume();
  EXPECT_TRUE(eventually([&] { return returned.load(); }));
  // Opened only after the pause has returned, so it was the resume that released it and not the
  // loop reaching its pause.
  t.openGate();
  pauser.join();
  ASSERT_TRUE(t.waitFinished(1));
  EXPECT_TRUE(t.isRunning());
  t.terminate();
}

// A pause held by several parties ends with the last of them, whichever
// order they come and go in; pause and resume count as one party.
TEST(EventThread, APauseHeldBySeveralEndsWithTheLastHolder) {
  Recorder t;
  ASSERT_EQ(0, t.start(nullptr));
  t.pause(false);
  ASSERT_TRUE(t.isPaused());
  t.holdPause(false);  // already paused: at once
  t.releasePause();
  EXPECT_TRUE(t.isPaused());
  t.addEvent(new Request(1, 50));
  t.holdPause(true);
  // Gives up only the share taken by pause; the hold taken just before keeps the loop paused until
  // releasePause.
  t.resume();
  EXPECT_TRUE(t.isPaused());
  EXPECT_TRUE(t.processed().empty());
  t.releasePause();
  ASSERT_TRUE(t.waitFinished(1));
  EXPECT_TRUE(t.isRunning());
  EXPECT_EQ(t.pauseHolds(), 0);
  t.releasePause();  // none held: nothing
  EXPECT_TRUE(t.isRunning());
  t.terminate();
}

// A party lets go of its hold while the loop is still busy with an event
// and another party's pause waits: the waiting pause returns only once the
// loop has paused, and the loop stays paused.
TEST(EventThread, APauseStillWaitingOutlastsAnotherHolderLettingGo) {
  Recorder t;
  ASSERT_EQ(0, t.start(nullptr));
  t.closeGate();
  t.addEvent(new Request(1, 50));
  ASSERT_TRUE(t.waitEntered(1));
  // Must not wait, because this same thread opens the gate later.
  t.holdPause(true);
  std::atomic<bool> returned{false};
  std::atomic<bool> pausedOnReturn{false};
  std::thread pauser([&] {
    t.pause(false);
    // Sampled on the pausing thread directly after the return, before the main thread can resume
    // the loop.
    pausedOnReturn = t.isPaused();
    returned = true;
  });
  // Both holds must be counted before one is released: 2 falls to 1, and the waiting pause stays
  // in force.
  ASSERT_TRUE(eventually([&] { return t.pauseHolds() == 2; }));
  t.releasePause();
  // Queued before the gate opens, so a loop that failed to pause would have an event to process.
  t.addEvent(new Request(2, 50));
  t.openGate();
  ASSERT_TRUE(eventually([&] { return returned.load(); }));
  pauser.join();
  EXPECT_TRUE(pausedOnReturn);
  EXPECT_TRUE(t.isPaused());
  EXPECT_EQ((std::vector<int>{1}), t.processed());
  t.resume();
  ASSERT_TRUE(t.waitFinished(2));
  t.terminate();
}

TEST(EventThread, PauseAndPutBackFromInsideProcessEvent) {
  Recorder t;
  t.pauseOn(1);
  t.addEvent(new Request(1, 50));
  t.addEvent(new Request(2, 40));
  ASSERT_EQ(0, t.start(nullptr));
  ASSERT_TRUE(eventually([&] { return t.isPaused(); }));
  EXPECT_EQ((std::vector<int>{1}), t.processed());
  // Event 101 has priority 0 but runs before event 2 with 40, because it was put at the front.
  t.resume();
  ASSERT_TRUE(t.waitFinished(3));
  EXPECT_EQ((std::vector<int>{1, 101, 2}), t.processed());
  t.terminate();
}

TEST(EventThread, TerminatePausedKeepsQueuedEventsForTheDestructor) {
  int deletedBefore = Request::sDeleted;
  {
    // The inner scope separates the two counts: terminate deletes nothing, and the destructor
    // deletes all three events.
    Recorder t;
    ASSERT_EQ(0, t.start(nullptr));
    t.pause(false);
    t.addEvent(new Request(1, 1));
    t.addEvent(new Request(2, 2));
    t.addPriorityEvent(new Request(3, 3));
    t.terminate();
    EXPECT_FALSE(t.isAlive());
    EXPECT_FALSE(t.isPaused());
    EXPECT_FALSE(t.isRunning());
    EXPECT_TRUE(t.processed().empty());
    EXPECT_EQ(deletedBefore, Request::sDeleted);
  }
  EXPECT_EQ(deletedBefore + 3, Request::sDeleted);
}

TEST(EventThread, StartOnlyOnceAndStoppedThreadsDropEvents) {
  Recorder t;
  ASSERT_EQ(0, t.start(nullptr));
  // A repeated start is refused with -1, also after terminate, whereas zcore::Thread::start
  // documents 0 for a thread already started.
  EXPECT_EQ(-1, t.start(nullptr));
  t.terminate();
  EXPECT_EQ(-1, t.start(nullptr));
  t.terminate();  // nothing to do
  t.pause(false);
  t.resume();
  EXPECT_FALSE(t.isAlive());

  int deletedBefore = Request::sDeleted;
  t.addEvent(new Request(1, 1));
  t.addEventToFront(new Request(2, 1));
  t.addPriorityEvent(new Request(3, 1));
  // The recorder still exists here, so the events were deleted by the add calls themselves and not
  // by its destructor.
  EXPECT_EQ(deletedBefore + 3, Request::sDeleted);
  EXPECT_EQ(nullptr, t.getNextEvent());
  t.addEvent(nullptr);
}

TEST(EventThread, NeverStartedThreadDeletesQueuedEvents) {
  int deletedBefore = Request::sDeleted;
  {
    Recorder t;
    t.addEvent(new Request(1, 1));
    t.addEventToFront(new Request(2, 1));
    t.addPriorityEvent(new Request(3, 1));
    // With no loop to reach a pause, even the waiting form has to return.
    t.pause(false);
    t.resume();
    t.terminate();
    EXPECT_FALSE(t.isAlive());
  }
  EXPECT_EQ(deletedBefore + 3, Request::sDeleted);
}

TEST(EventThread, FailedStartReportsAndCanBeRetried) {
  Recorder t;
  t.addEvent(new Request(1, 1));
  {
    // The failure is confined to this scope. The event queued earlier survives it and is processed
    // after the retry.
    FailingAlloc alloc(0);
    EXPECT_EQ(1, t.start(nullptr));
  }
  EXPECT_FALSE(t.isAlive());
  ASSERT_EQ(0, t.start(nullptr));
  ASSERT_TRUE(t.waitFinished(1));
  t.terminate();
}

TEST(EventThread, ManyProducers) {
  Recorder t;
  ASSERT_EQ(0, t.start(nullptr));
  constexpr int kProducers = 4;
  constexpr int kEach = 100;
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&t, p] {
      for (int i = 0; i < kEach; ++i) {
        // Gives each event its own id from 0 to 399; producer 2 at step 5 makes 205.
        int id = p * kEach + i;
        if (i % 10 == 0) {
          t.addPriorityEvent(new Request(id, i % 7));
        } else {
          t.addEvent(new Request(id, i % 5));
        }
        // Only one producer pauses, once, after adding its event 50, while the others may still be
        // adding.
        if (i == kEach / 2 && p == 0) {
          t.pause(false);
          t.resume();
        }
      }
    });
  }
  for (auto& p : producers) {
    p.join();
  }
  // Terminating earlier could leave events queued and unprocessed. Order is not checked, since it
  // depends on how the producers interleave.
  ASSERT_TRUE(t.waitFinished(kProducers * kEach));
  t.terminate();
  EXPECT_EQ(static_cast<size_t>(kProducers * kEach), t.processed().size());
}

TEST(EventThreadDeathTest, DestroyingALiveThreadEndsTheProcess) {
  // This style runs the test binary afresh for the child instead of continuing from a fork, which
  // matters because the statement starts a thread.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        Recorder t;
        t.start(nullptr);
      },
      "isAlive");
}

}  // namespace
