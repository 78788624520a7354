/*
 * Tests the message queue, both as C calls and through the MessageQueue wrapper. A message is a
 * type number and a pointer; messages come out in the order they were sent. The timeout argument
 * has three meanings: -1 polls, 0 waits without limit, and a positive number waits that many
 * milliseconds. An empty poll returns 0 with type 0, while a wait that runs out returns
 * ZCORE_TIMEOUT, so callers have to look at the type as well as the status.
 */
#include <gtest/gtest.h>
#include <stdint.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "qvtest/failing_alloc.h"
#include "zcore/MessageQueue.h"
#include "zcore/zcore_msgq.h"

namespace {

using Clock = std::chrono::steady_clock;

long long msSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Packs a small number into a pointer so that a message can be recognised by its data. The result
// must never be dereferenced.
void* word(uintptr_t v) {
  return reinterpret_cast<void*>(v);
}

class ZcoreMsgq : public ::testing::Test {
 protected:
  void SetUp() override {
    queue_ = zcore_msgq_create();
    ASSERT_NE(nullptr, queue_);
    // Creation and initialisation are separate steps, and the queue is usable only after both.
    ASSERT_EQ(0, zcore_msgq_init(queue_));
  }
  void TearDown() override { EXPECT_EQ(0, zcore_msgq_destroy(queue_)); }
  zcore_msgq_t* queue_ = nullptr;
};

TEST_F(ZcoreMsgq, OldestFirst) {
  for (uint32_t type = 1; type <= 3; ++type) {
    ASSERT_EQ(0, zcore_msgq_send(queue_, type, word(type * 10)));
  }
  for (uint32_t type = 1; type <= 3; ++type) {
    uint32_t got = 0;
    void* data = nullptr;
    EXPECT_EQ(0, zcore_msgq_recv(queue_, -1, &got, &data));
    EXPECT_EQ(type, got);
    EXPECT_EQ(word(type * 10), data);
  }
}

TEST_F(ZcoreMsgq, PollOnEmptyReturnsAtOnce) {
  // The preset 9s show that an empty poll really clears both outputs and does not merely leave
  // them alone.
  uint32_t type = 9;
  void* data = word(9);
  auto start = Clock::now();
  EXPECT_EQ(0, zcore_msgq_recv(queue_, -1, &type, &data));
  // The bound is wide so that a busy machine does not fail the test; it only has to tell a poll
  // from a real wait.
  EXPECT_LT(msSince(start), 1000);
  EXPECT_EQ(0u, type);
  EXPECT_EQ(nullptr, data);
}

TEST_F(ZcoreMsgq, TimedReceiveExpires) {
  uint32_t type = 9;
  void* data = word(9);
  auto start = Clock::now();
  EXPECT_EQ(ZCORE_TIMEOUT, zcore_msgq_recv(queue_, 200, &type, &data));
  // msSince drops fractions of a millisecond, so a wait of 199.9 ms counts as 199; hence the bound
  // is one below the 200 asked for.
  EXPECT_GE(msSince(start), 199);
  EXPECT_EQ(0u, type);
  EXPECT_EQ(nullptr, data);
}

TEST_F(ZcoreMsgq, TimedReceiveGetsAMessageSentMeanwhile) {
  std::thread sender([&] {
    // The pause usually lets the receiver start waiting first. If the message arrives earlier, the
    // result is the same.
    zcore_sleep_ms(20);
    zcore_msgq_send(queue_, 5, word(55));
  });
  uint32_t type = 0;
  void* data = nullptr;
  EXPECT_EQ(0, zcore_msgq_recv(queue_, 10000, &type, &data));
  EXPECT_EQ(5u, type);
  EXPECT_EQ(word(55), data);
  sender.join();
}

// A timed receive waits once: woken with the queue still empty (its message
// taken by another receiver, or a wake-up without one) it returns 0 with
// type 0 before its time is up.
TEST_F(ZcoreMsgq, TimedReceiveWokenToAnEmptyQueueReturnsTypeZero) {
  // Only this flag is shared while both threads run; rc, type and data are read after the join.
  std::atomic<bool> done{false};
  uint32_t type = 9;
  void* data = word(9);
  int rc = -1;
  std::thread receiver([&] {
    // The timeout is far longer than the test should take, so a return of 0 cannot be confused
    // with an expired wait.
    rc = zcore_msgq_recv(queue_, 20000, &type, &data);
    done = true;
  });
  // Wake the waiting receiver without a message, as a send whose message
  // another receiver took would, until it has returned.
  while (!done) {
    ASSERT_EQ(0, zcore_mutex_lock(queue_->mutex));
    // A broadcast reaches only threads that are already waiting. One sent before the receiver gets
    // there is lost, so the loop repeats it until the receiver has returned.
    zcore_cond_broadcast(queue_->cond);
    ASSERT_EQ(0, zcore_mutex_unlock(queue_->mutex));
    zcore_sleep_ms(5);
  }
  receiver.join();
  EXPECT_EQ(0, rc);
  EXPECT_EQ(0u, type);
  EXPECT_EQ(nullptr, data);
}

TEST_F(ZcoreMsgq, BlockingReceiveWaitsForASender) {
  std::atomic<bool> received{false};
  uint32_t type = 0;
  void* data = nullptr;
  int rc = -1;
  std::thread receiver([&] {
    // 0 means wait for as long as it takes, not poll; only the send below can end this call
    // normally.
    rc = zcore_msgq_recv(queue_, 0, &type, &data);
    received = true;
  });
  zcore_sleep_ms(20);
  // A receiver thread that starts late still passes this check; it fails only if the call returned
  // without a message.
  EXPECT_FALSE(received);
  ASSERT_EQ(0, zcore_msgq_send(queue_, 7, word(77)));
  receiver.join();
  EXPECT_EQ(0, rc);
  EXPECT_EQ(7u, type);
  EXPECT_EQ(word(77), data);
}

TEST_F(ZcoreMsgq, PeekLeavesTheEntry) {
  zcore_msgq_send(queue_, 4, word(44));
  // Peeking twice gives the same message, and the count stays at 1 after each time.
  for (int i = 0; i < 2; ++i) {
    uint32_t type = 0;
    void* data = nullptr;
    EXPECT_EQ(0, zcore_msgq_peek(queue_, -1, &type, &data));
    EXPECT_EQ(4u, type);
    EXPECT_EQ(word(44), data);
    uint32_t count = 0;
    EXPECT_EQ(0, zcore_msgq_count(queue_, &count));
    EXPECT_EQ(1u, count);
  }
  uint32_t type = 0;
  // The data pointer may be null when the caller wants only the type; a null type pointer is
  // refused, as a later test shows.
  EXPECT_EQ(0, zcore_msgq_recv(queue_, -1, &type, nullptr));
  EXPECT_EQ(4u, type);
  uint32_t count = 9;
  EXPECT_EQ(0, zcore_msgq_count(queue_, &count));
  EXPECT_EQ(0u, count);
  EXPECT_EQ(ZCORE_TIMEOUT, zcore_msgq_peek(queue_, 10, &type, nullptr));
}

TEST_F(ZcoreMsgq, FlushEmptiesTheQueue) {
  for (uint32_t i = 0; i < 5; ++i) {
    zcore_msgq_send(queue_, i + 1, nullptr);
  }
  uint32_t count = 0;
  zcore_msgq_count(queue_, &count);
  EXPECT_EQ(5u, count);
  EXPECT_EQ(0, zcore_msgq_flush(queue_));
  zcore_msgq_count(queue_, &count);
  EXPECT_EQ(0u, count);
  // Entries left queued are released with the queue (checked by ASan).
  zcore_msgq_send(queue_, 1, nullptr);
}

TEST_F(ZcoreMsgq, ManySendersAndReceivers) {
  constexpr int kSenders = 3;
  constexpr int kPerSender = 200;
  std::atomic<int> received{0};
  std::atomic<uintptr_t> sum{0};
  std::vector<std::thread> threads;
  for (int r = 0; r < 2; ++r) {
    threads.emplace_back([&] {
      for (;;) {
        uint32_t type = 0;
        void* data = nullptr;
        // Type 99 is this test's own stop message.
        if (zcore_msgq_recv(queue_, 0, &type, &data) != 0 || type == 99) {
          return;
        }
        sum += reinterpret_cast<uintptr_t>(data);
        ++received;
      }
    });
  }
  for (int s = 0; s < kSenders; ++s) {
    threads.emplace_back([&] {
      for (int i = 1; i <= kPerSender; ++i) {
        zcore_msgq_send(queue_, 1, word(static_cast<uintptr_t>(i)));
      }
    });
  }
  for (int s = 0; s < kSenders; ++s) {
    // The two receivers were started first, so the senders sit at index 2 and up. They are joined
    // first so that the stop messages queue up behind all their messages.
    threads[2 + s].join();
  }
  // One stop message per receiver: each leaves after taking a single one, and with fewer the other
  // would wait forever.
  zcore_msgq_send(queue_, 99, nullptr);
  zcore_msgq_send(queue_, 99, nullptr);
  threads[0].join();
  threads[1].join();
  EXPECT_EQ(kSenders * kPerSender, received.load());
  // Each sender adds 1 to 200, which is 20100, so three give 60300. The sum catches a message lost
  // while another came twice, which the count alone would miss.
  EXPECT_EQ(static_cast<uintptr_t>(kSenders * kPerSender * (kPerSender + 1) / 2), sum.load());
}

TEST(ZcoreMsgqErrors, NullAndIncompleteQueues) {
  uint32_t type = 3;
  void* data = word(3);
  EXPECT_EQ(1, zcore_msgq_recv(nullptr, -1, &type, &data));
  // Even without a queue the outputs are cleared, so a caller that ignores the status does not see
  // old values.
  EXPECT_EQ(0u, type);
  EXPECT_EQ(nullptr, data);
  EXPECT_EQ(1, zcore_msgq_send(nullptr, 1, nullptr));
  EXPECT_EQ(1, zcore_msgq_init(nullptr));
  EXPECT_EQ(1, zcore_msgq_destroy(nullptr));
  EXPECT_EQ(1, zcore_msgq_flush(nullptr));

  // A member that could not be allocated leaves the queue unusable, and
  // every call says so.
  zcore_msgq_t* queue = zcore_msgq_create();
  {
    FailingAlloc alloc(0);
    // init returns 0 even though an allocation failed. The failure shows up only in the later
    // calls, so the result of init is no proof of a usable queue.
    EXPECT_EQ(0, zcore_msgq_init(queue));
  }
  uint32_t count = 0;
  EXPECT_EQ(1, zcore_msgq_send(queue, 1, nullptr));
  EXPECT_EQ(1, zcore_msgq_count(queue, &count));
  EXPECT_EQ(1, zcore_msgq_peek(queue, -1, &type, &data));
  EXPECT_EQ(1, zcore_msgq_flush(queue));
  // An incomplete queue can still be destroyed, and must be, to release the record itself.
  EXPECT_EQ(0, zcore_msgq_destroy(queue));

  zcore_msgq_t* ok = zcore_msgq_create();
  zcore_msgq_init(ok);
  EXPECT_EQ(1, zcore_msgq_recv(ok, -1, nullptr, &data));
  {
    FailingAlloc alloc(0);
    EXPECT_EQ(1, zcore_msgq_send(ok, 1, nullptr));  // no entry
  }
  // The failed send leaves the queue working and unchanged: it can still be counted, and the count
  // is 0.
  EXPECT_EQ(0, zcore_msgq_count(ok, &count));
  EXPECT_EQ(0u, count);
  zcore_msgq_destroy(ok);
}

TEST(ZcoreMessageQueue, ForwardsAndFailsWithoutARecord) {
  zcore::MessageQueue queue;
  ASSERT_NE(nullptr, queue.getHandle());
  EXPECT_EQ(0, queue.send(2, word(22)));
  uint32_t count = 0;
  EXPECT_EQ(0, queue.count(&count));
  EXPECT_EQ(1u, count);
  uint32_t type = 0;
  void* data = nullptr;
  EXPECT_EQ(0, queue.peek(-1, &type, &data));
  EXPECT_EQ(0, queue.receive(100, &type, &data));
  EXPECT_EQ(2u, type);
  EXPECT_EQ(word(22), data);
  EXPECT_EQ(ZCORE_TIMEOUT, queue.receive(10, &type, &data));
  EXPECT_EQ(0, queue.flush());

  // Stays in force until the end of the test, so the next queue gets no record and its calls
  // return 1.
  FailingAlloc alloc(0);
  zcore::MessageQueue broken;
  EXPECT_EQ(nullptr, broken.getHandle());
  type = 5;
  data = word(5);
  EXPECT_EQ(1, broken.send(1, nullptr));
  // The wrapper clears both outputs itself here, just as the C call does for a null queue.
  EXPECT_EQ(1, broken.receive(-1, &type, &data));
  EXPECT_EQ(0u, type);
  EXPECT_EQ(nullptr, data);
  EXPECT_EQ(1, broken.peek(-1, &type, &data));
  EXPECT_EQ(1, broken.count(&count));
  EXPECT_EQ(1, broken.flush());
}

}  // namespace
