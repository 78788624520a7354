/*
 * Checks the thread base class through small subclasses whose run method records or returns its
 * argument. A thread object starts once, is joined at most once and keeps reporting that it runs
 * afterwards. Failed starts and detached threads are covered too.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "qvtest/failing_alloc.h"
#include "zcore/Thread.h"

namespace {

class CountingThread : public zcore::Thread {
 public:
  std::atomic<int> runs{0};
  std::atomic<void*> seen{nullptr};

 protected:
  void* run(void* arg) override {
    ++runs;
    seen = arg;
    // The result tells the joiner which argument ran (null stays null).
    return arg == nullptr ? nullptr : static_cast<char*>(arg) + 1;
  }
};

class ExitingThread : public zcore::Thread {
 protected:
  void* run(void* arg) override {
    // Ends the thread from inside its body and passes arg to the joiner as the result.
    exit(arg);
    return nullptr;
  }
};

TEST(ZcoreThread, RunsOnceWithItsArgument) {
  CountingThread t;
  char data[2] = {};
  EXPECT_FALSE(t.isRunning());
  EXPECT_EQ(0, t.start(data));
  EXPECT_TRUE(t.isRunning());
  EXPECT_EQ(0, t.start(data));  // already started: nothing more
  void* result = nullptr;
  EXPECT_EQ(0, t.join(&result));
  EXPECT_EQ(data + 1, result);
  EXPECT_EQ(data, t.seen.load());
  EXPECT_EQ(1, t.runs.load());
  EXPECT_TRUE(t.isRunning());     // never cleared
  EXPECT_EQ(1, t.join(nullptr));  // joined already
}

TEST(ZcoreThread, JoinWithoutStartAndNames) {
  CountingThread idle;
  EXPECT_EQ(1, idle.join(nullptr));

  CountingThread named;
  named.setName("twenty-characters-xx");
  EXPECT_EQ(0, named.start(nullptr));
  ASSERT_NE(nullptr, named.getHandle());
  // The name is twenty characters long and is kept to the first fifteen.
  EXPECT_EQ(std::string("twenty-characte"), named.getHandle()->name);
  named.join(nullptr);

  CountingThread plain;
  plain.start(nullptr);
  EXPECT_STREQ("zcore_thread", plain.getHandle()->name);
  plain.join(nullptr);
}

TEST(ZcoreThread, ExitEndsTheBodyWithAResult) {
  ExitingThread t;
  int marker = 0;
  ASSERT_EQ(0, t.start(&marker));
  void* result = nullptr;
  EXPECT_EQ(0, t.join(&result));
  EXPECT_EQ(&marker, result);
}

TEST(ZcoreThread, FailedStartCanBeRetried) {
  CountingThread t;
  // Each allocator lives for one turn of the loop, so allocation works again for the start after
  // it. A failed start must leave the object as if never started, or that retry would do nothing.
  for (int failFrom : {0, 1}) {
    // 0: no thread attribute; 1: no thread handle.
    FailingAlloc alloc(failFrom);
    EXPECT_EQ(1, t.start(nullptr));
    EXPECT_FALSE(t.isRunning());
  }
  EXPECT_EQ(0, t.start(nullptr));
  EXPECT_TRUE(t.isRunning());
  EXPECT_EQ(0, t.join(nullptr));
  EXPECT_EQ(1, t.runs.load());
}

TEST(ZcoreThread, DetachedThreadIsNotJoined) {
  struct Detached : zcore::Thread {
    std::atomic<bool> done{false};
    void* run(void*) override {
      done = true;
      return nullptr;
    }
  } t;
  t.setDetached();
  ASSERT_EQ(0, t.start(nullptr));
  // Joined before and after the body ended: the platform's join of a thread
  // that is gone reads freed memory.
  EXPECT_EQ(1, t.join(nullptr));
  // Gives the body about a second, as a detached thread offers no join to wait on.
  for (int i = 0; i < 500 && !t.done; ++i) {
    zcore::Thread::sleep(2);
  }
  EXPECT_TRUE(t.done);
  // The flag is set before the body returns, so this pause gives the thread time to end as well.
  zcore::Thread::sleep(20);
  EXPECT_EQ(1, t.join(nullptr));
}

}  // namespace
