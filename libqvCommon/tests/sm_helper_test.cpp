// The state-machine engine and the timer multiplexer, with a clock of the
// test's own so expiries are exact.
#include "sm_helper.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

namespace {

enum { S_A = 0, S_B, S_C };
enum { E_GO = 0, E_STAY, E_CHAIN, E_TWICE, E_ALT };

// The callbacks append to this in the order they run, so one comparison checks both what ran and
// in which order.
std::vector<std::string> g_trace;
sm_context* g_sm = nullptr;

// An action decides the next state by its return value; the row only offers two candidates. The
// state name is recorded while the action runs, before the machine moves on.
int32_t actNext(sm_context* sm, const sm_table_entry* row, void*) {
  g_trace.push_back("act@" + std::string(sm_get_state_name(sm, sm_get_curr_state(sm))));
  return static_cast<int32_t>(row->nxt_state1);
}
int32_t actAlt(sm_context*, const sm_table_entry* row, void*) {
  g_trace.push_back("alt");
  return static_cast<int32_t>(row->nxt_state2);
}
// Posts from inside an action, while the machine is still draining its events. It returns S_A, so
// the posted E_GO is then matched against the S_A rows.
int32_t actChain(sm_context* sm, const sm_table_entry* row, void*) {
  g_trace.push_back("chain");
  sm_post_event(sm, E_GO, nullptr);
  return static_cast<int32_t>(row->nxt_state1);
}
int32_t actFirst(sm_context*, const sm_table_entry* row, void*) {
  g_trace.push_back("first");
  return static_cast<int32_t>(row->nxt_state1);
}
int32_t actSecond(sm_context*, const sm_table_entry* row, void*) {
  g_trace.push_back("second");
  return static_cast<int32_t>(row->nxt_state1);
}
// st is the state being entered, while the exit function below gets the one being left: going from
// S_A to S_B passes 1 here and 0 there.
void enterB(sm_context* sm, int32_t st) {
  // Entry functions run while curr_state still holds the old state.
  g_trace.push_back("enterB(" + std::to_string(st) + ") cur=" + std::to_string(sm_get_curr_state(sm)));
}
void exitA(sm_context* sm, int32_t st) {
  g_trace.push_back("exitA(" + std::to_string(st) + ") cur=" + std::to_string(sm_get_curr_state(sm)));
}

// Rows hold state, event, two candidate next states and the action, and are searched from the top.
// E_TWICE has two rows in S_A to test that order, and S_C has none, so it cannot be left. The
// SM_TABLE_END row closes the table.
const sm_table_entry kTable[] = {
    {S_A, E_GO, S_B, S_C, actNext},      {S_A, E_STAY, S_A, S_C, actNext},
    {S_A, E_CHAIN, S_A, S_C, actChain},  {S_A, E_TWICE, S_A, S_C, actFirst},
    {S_A, E_TWICE, S_B, S_C, actSecond}, {S_A, E_ALT, S_B, S_C, actAlt},
    {S_B, E_GO, S_A, S_C, actNext},      {SM_TABLE_END, SM_TABLE_END, 0, 0, nullptr},
};
// Indexed by state; a null entry means there is nothing to run.
const sm_state_fn kEntry[] = {nullptr, enterB, nullptr};
const sm_state_fn kExit[] = {exitA, nullptr, nullptr};
const char* const kStates[] = {"S_A", "S_B", "S_C", nullptr};
const char* const kEvents[] = {"E_GO", "E_STAY", "E_CHAIN", "E_TWICE", "E_ALT", nullptr};
// One name for each of the seven rows of kTable, in the same order, then a null. A new row needs a
// name here too.
const char* const kActions[] = {"a0", "a1", "a2", "a3", "a4", "a5", "a6", nullptr};

void quietLog(int, const char*, const char*, va_list) {}

class SmEngine : public testing::Test {
 protected:
  void SetUp() override {
    sm_set_logger(quietLog);
    g_trace.clear();
    g_sm = init_sm(kTable, kEntry, kExit, kStates, kActions, kEvents, S_A, "TEST SM", &ext_);
    ASSERT_NE(g_sm, nullptr);
  }
  void TearDown() override {
    // Frees whatever g_sm holds at the end, so a test that calls deinit_sm itself must put a new
    // machine in its place.
    deinit_sm(g_sm);
    sm_set_logger(nullptr);
  }
  int ext_ = 7;
};

TEST_F(SmEngine, TransitionRunsExitThenEntryWhileTheOldStateIsCurrent) {
  EXPECT_EQ(sm_get_ext_info(g_sm), &ext_);
  // Posting only queues the event; nothing runs until state_machine is called.
  sm_post_event(g_sm, E_GO, nullptr);
  state_machine(g_sm);
  EXPECT_EQ(sm_get_curr_state(g_sm), S_B);
  EXPECT_EQ(g_trace, (std::vector<std::string>{"act@S_A", "exitA(0) cur=0", "enterB(1) cur=0"}));
}

TEST_F(SmEngine, SameStateRunsNoExitOrEntry) {
  sm_post_event(g_sm, E_STAY, nullptr);
  state_machine(g_sm);
  EXPECT_EQ(sm_get_curr_state(g_sm), S_A);
  // S_A does have an exit function, so its absence from the trace shows that staying in a state
  // skips it.
  EXPECT_EQ(g_trace, (std::vector<std::string>{"act@S_A"}));
}

TEST_F(SmEngine, FirstMatchingRowWinsAndAlternativeIsTheActionsChoice) {
  sm_post_event(g_sm, E_TWICE, nullptr);
  state_machine(g_sm);
  EXPECT_EQ(g_trace, (std::vector<std::string>{"first"}));
  EXPECT_EQ(sm_get_curr_state(g_sm), S_A);
  sm_post_event(g_sm, E_ALT, nullptr);
  state_machine(g_sm);
  // The row names S_B first, but actAlt returns nxt_state2, and that is where the machine goes.
  EXPECT_EQ(sm_get_curr_state(g_sm), S_C);
}

TEST_F(SmEngine, UnmatchedEventsAreIgnoredAndPostedEventsRunInTheSameDrain) {
  sm_post_event(g_sm, E_ALT, nullptr);  // to S_C, where nothing matches
  sm_post_event(g_sm, E_GO, nullptr);
  state_machine(g_sm);
  EXPECT_EQ(sm_get_curr_state(g_sm), S_C);

  // S_C has no way out, so the second half needs a fresh machine. The old one is released first,
  // since TearDown only knows the current pointer.
  deinit_sm(g_sm);
  g_trace.clear();
  g_sm = init_sm(kTable, kEntry, kExit, kStates, kActions, kEvents, S_A, "TEST SM", nullptr);
  sm_post_event(g_sm, E_CHAIN, nullptr);
  state_machine(g_sm);
  // One call covers both steps: E_CHAIN stays in S_A, then the E_GO posted by its action leads to
  // S_B.
  EXPECT_EQ(sm_get_curr_state(g_sm), S_B);
  EXPECT_EQ(g_trace.front(), "chain");
}

TEST_F(SmEngine, StopEventEndsTheDrainAndLeavesTheRest) {
  sm_post_event(g_sm, SM_EVENT_STOP, nullptr);
  sm_post_event(g_sm, E_GO, nullptr);
  state_machine(g_sm);
  EXPECT_EQ(sm_get_curr_state(g_sm), S_A);
  // The E_GO behind the stop event was kept in the queue, and this second call handles it.
  state_machine(g_sm);
  EXPECT_EQ(sm_get_curr_state(g_sm), S_B);
}

TEST_F(SmEngine, NamesOutsideTheTablesAreQuestionMarks) {
  EXPECT_STREQ(sm_get_state_name(g_sm, 2), "S_C");
  EXPECT_STREQ(sm_get_state_name(g_sm, 3), "?");
  EXPECT_STREQ(sm_get_state_name(g_sm, -1), "?");
  EXPECT_STREQ(sm_get_event_name(g_sm, 99), "?");
  sm_set_first_event_id(g_sm, 4096);
  // Names are looked up relative to the first id: 4097 - 4096 = 1 gives E_STAY. A plain 1 now lies
  // below the range.
  EXPECT_STREQ(sm_get_event_name(g_sm, 4097), "E_STAY");
  EXPECT_STREQ(sm_get_event_name(g_sm, 1), "?");
}

TEST_F(SmEngine, FortyEightWaitingEventsFitTheFortyNinthEndsTheProcess) {
  for (int i = 0; i < SM_EVENT_RING - 1; ++i) {
    sm_post_event(g_sm, E_STAY, nullptr);
  }
  // This drain also empties the queue, so the next block starts from zero waiting events.
  state_machine(g_sm);
  EXPECT_EQ(g_trace.size(), 48u);
  // The statement runs in a child process, so the exit with code 2 does not end the test run.
  EXPECT_EXIT(
      {
        for (int i = 0; i < SM_EVENT_RING; ++i) {
          sm_post_event(g_sm, E_STAY, nullptr);
        }
      },
      testing::ExitedWithCode(2), "");
}

// Timers.

long g_now = 100;
// The fraction never changes, so only g_now moves time: a timer of 4 seconds started at 100 is due
// at 104.
int fakeClock(struct timespec* now) {
  now->tv_sec = g_now;
  now->tv_nsec = 500000000;
  return 0;
}
int failingClock(struct timespec*) {
  return -1;
}

struct Fired {
  int slot;
  int id;
};
std::vector<Fired> g_fired;
// Reads an int through arg, so a slot registered with a null arg must not be started with this
// callback.
void onTimer(sm_timer* t, int32_t id, void* arg) {
  g_fired.push_back({*static_cast<int*>(arg), id});
  (void)t;
}

// Only id 1 starts the slot again, under id 2, so the chain ends after the second call.
void restartOnce(sm_timer* t, int32_t id, void*) {
  g_fired.push_back({-1, id});
  if (id == 1) {
    EXPECT_EQ(sm_timer_start(t, 2, 3), 0);
  }
}

class SmTimers : public testing::Test {
 protected:
  void SetUp() override {
    sm_set_logger(quietLog);
    sm_timer_set_clock(fakeClock);
    g_now = 100;
    g_fired.clear();
    // Must come before the registrations: without a created timer, sm_timer_register returns null.
    fd_ = sm_timer_create();
    ASSERT_GE(fd_, 0);
    for (int i = 0; i < 3; ++i) {
      args_[i] = i;
      // The address of the array element is kept for the callback; as a fixture member it lives as
      // long as the slots are used.
      slots_[i] = sm_timer_register(onTimer, &args_[i]);
      ASSERT_NE(slots_[i], nullptr);
    }
  }
  void TearDown() override {
    sm_timer_delete(fd_);
    close(fd_);
    sm_timer_set_clock(nullptr);
    sm_set_logger(nullptr);
  }
  int fd_ = -1;
  int args_[3];
  sm_timer* slots_[3];
};

TEST_F(SmTimers, SameExpiryFiresLowerSlotFirstInOneCall) {
  // Slot 1 is started before slot 0 on purpose, to show that the slot number and not the starting
  // order decides.
  EXPECT_EQ(sm_timer_start(slots_[1], 11, 4), 0);
  EXPECT_EQ(sm_timer_start(slots_[0], 10, 4), 0);
  EXPECT_EQ(sm_timer_start(slots_[2], 12, 9), 0);
  g_now = 103;  // not yet due: re-armed, nothing fires
  sm_timer_timeout(fd_);
  EXPECT_TRUE(g_fired.empty());
  g_now = 104;
  sm_timer_timeout(fd_);
  ASSERT_EQ(g_fired.size(), 2u);
  EXPECT_EQ(g_fired[0].slot, 0);
  EXPECT_EQ(g_fired[1].slot, 1);
  EXPECT_TRUE(sm_timer_is_scheduled(slots_[2]));
  // Slot 2 was due at 109. A late call still fires it, and only once.
  g_now = 120;
  sm_timer_timeout(fd_);
  ASSERT_EQ(g_fired.size(), 3u);
  EXPECT_EQ(g_fired[2].id, 12);
}

TEST_F(SmTimers, StartAndStopResults) {
  struct Case {
    const char* name;
    int duration;
    int expect;
  };
  const Case cases[] = {{"zero duration", 0, -2}, {"negative duration", -3, -2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sm_timer_start(slots_[0], 1, c.duration), c.expect);
    EXPECT_FALSE(sm_timer_is_scheduled(slots_[0]));
  }
  EXPECT_EQ(sm_timer_stop(slots_[0]), -1);
  EXPECT_EQ(sm_timer_start(slots_[0], 1, 5), 0);
  // A scheduled slot keeps its old expiry.
  EXPECT_EQ(sm_timer_start(slots_[0], 2, 1), -1);
  // The refused start would have been due at 101. Nothing firing at 102 shows that the first
  // expiry, 105, still holds.
  g_now = 102;
  sm_timer_timeout(fd_);
  EXPECT_TRUE(g_fired.empty());
  EXPECT_EQ(sm_timer_stop(slots_[0]), 0);
  g_now = 200;
  sm_timer_timeout(fd_);  // disarmed: nothing started, nothing fires
  EXPECT_TRUE(g_fired.empty());
  sm_timer_set_clock(failingClock);
  EXPECT_EQ(sm_timer_start(slots_[0], 1, 5), -3);
}

TEST_F(SmTimers, StoppingTheEarliestReschedulesTheNext) {
  EXPECT_EQ(sm_timer_start(slots_[0], 1, 2), 0);
  EXPECT_EQ(sm_timer_start(slots_[1], 2, 6), 0);
  EXPECT_EQ(sm_timer_stop(slots_[0]), 0);
  // Past 102, the expiry of the stopped timer, but before 106, that of the remaining one.
  g_now = 103;
  sm_timer_timeout(fd_);
  EXPECT_TRUE(g_fired.empty());
  g_now = 106;
  sm_timer_timeout(fd_);
  ASSERT_EQ(g_fired.size(), 1u);
  EXPECT_EQ(g_fired[0].id, 2);
}

TEST_F(SmTimers, CallbackMayStartItsOwnSlotAgain) {
  sm_timer* t = sm_timer_register(restartOnce, nullptr);
  ASSERT_NE(t, nullptr);
  // Due at 101; the callback then asks for 3 more seconds, which gives 104. That start succeeds
  // only because the slot no longer counts as scheduled when its callback runs.
  EXPECT_EQ(sm_timer_start(t, 1, 1), 0);
  g_now = 101;
  sm_timer_timeout(fd_);
  EXPECT_TRUE(sm_timer_is_scheduled(t));
  g_now = 104;
  sm_timer_timeout(fd_);
  ASSERT_EQ(g_fired.size(), 2u);
  EXPECT_EQ(g_fired[1].id, 2);
}

TEST_F(SmTimers, SlotsRunOutAndUnregisterChecksTheCallback) {
  std::vector<sm_timer*> more;
  // Starts at 3 because the fixture already holds three slots.
  for (int i = 3; i < SM_TIMER_SLOTS; ++i) {
    more.push_back(sm_timer_register(onTimer, nullptr));
    EXPECT_NE(more.back(), nullptr);
  }
  EXPECT_EQ(sm_timer_register(onTimer, nullptr), nullptr);
  EXPECT_EQ(sm_timer_unregister(slots_[0], restartOnce, nullptr), -1);
  // The arg given here differs from the registered one, yet the call succeeds: the callback has to
  // match, the arg does not.
  EXPECT_EQ(sm_timer_unregister(slots_[0], onTimer, nullptr), 0);
  EXPECT_EQ(sm_timer_register(onTimer, nullptr), slots_[0]);
  sm_timer_delete(fd_);
  EXPECT_EQ(sm_timer_register(onTimer, nullptr), nullptr);
}

std::vector<std::string> g_lines;
// The arguments are valid only during the call, so the line is formatted at once and kept as text.
void keepLine(int, const char* func, const char* fmt, va_list ap) {
  char text[256];
  std::vsnprintf(text, sizeof text, fmt, ap);
  g_lines.push_back(std::string(func) + ": " + text);
}

// A slot given out is logged twice: its handle, then its callback and the
// module's timeout function.
TEST_F(SmTimers, RegisterLogsTheSlotAndItsCallback) {
  g_lines.clear();
  sm_set_logger(keepLine);
  sm_timer* t = sm_timer_register(onTimer, nullptr);
  ASSERT_NE(t, nullptr);
  char handle[64];
  std::snprintf(handle, sizeof handle, "%p", static_cast<void*>(t));
  char callbacks[96];
  std::snprintf(callbacks, sizeof callbacks, "func=%p, sm_timeout_callback=%p",
                reinterpret_cast<void*>(onTimer), reinterpret_cast<void*>(&sm_timer_timeout));
  // The index is 3 because the fixture took 0 to 2.
  EXPECT_EQ(g_lines,
            (std::vector<std::string>{"sm_timer_register: give timer index=3, handle=" + std::string(handle),
                                      "sm_timer_register: Timer index=3, " + std::string(callbacks)}));
  sm_set_logger(quietLog);
}

TEST_F(SmTimers, TimerFdIsReallyArmedAtTheExpirySecond) {
  // Back to the default clock: the descriptor becomes readable in real time, which the test's own
  // clock does not follow.
  sm_timer_set_clock(nullptr);
  EXPECT_EQ(sm_timer_start(slots_[0], 1, 1), 0);
  fd_set rd;
  FD_ZERO(&rd);
  FD_SET(fd_, &rd);
  // An upper limit for a timer of one second, so a descriptor that never fires fails the test
  // instead of hanging it.
  struct timeval tv = {3, 0};
  ASSERT_EQ(select(fd_ + 1, &rd, nullptr, nullptr, &tv), 1);
  uint64_t count = 0;
  ASSERT_EQ(read(fd_, &count, sizeof count), static_cast<ssize_t>(sizeof count));
  sm_timer_timeout(fd_);
  ASSERT_EQ(g_fired.size(), 1u);
}

}  // namespace
