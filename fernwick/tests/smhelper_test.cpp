// The daemon's state-machine engine and timers: its event numbers from the
// machine's first event id, its lines through the daemon's log family, its
// eight timer slots and its ends of the process.
#include "fwkSmHelper.h"

#include <gtest/gtest.h>

#include <string>

#include "fwkDmsg.h"

namespace {

enum { S_A = 0, S_B };
constexpr int32_t FIRST = 0x1000;
// Names are looked up by event minus FIRST, so the order here must match kEvents: E_GO is 4096
// with index 0, E_IDLE is 4097 with index 1.
enum { E_GO = FIRST, E_IDLE };

// The value an action returns becomes the machine's state; this one returns the row's first next
// state, S_B for the only row that uses it.
int32_t actGo(sm_context*, const sm_table_entry* row, void*) {
  return static_cast<int32_t>(row->nxt_state1);
}

// E_IDLE has no row, so the machine ignores it with a warning and stays where it is. The
// SM_TABLE_END row closes the table.
const sm_table_entry kTable[] = {
    {S_A, E_GO, S_B, S_A, actGo},
    {SM_TABLE_END, SM_TABLE_END, 0, 0, nullptr},
};
const char* const kStates[] = {"S_A", "S_B", nullptr};
const char* const kEvents[] = {"E_GO", "E_IDLE", nullptr};
const char* const kActions[] = {"act_go", nullptr};

class FwkSmHelper : public ::testing::Test {
 protected:
  void SetUp() override {
    g_log_mode = 1;  // every line to standard error, where the test reads it
    sm = init_sm(kTable, nullptr, nullptr, kStates, kActions, kEvents, FIRST, S_A, "T SM", nullptr);
    ASSERT_NE(nullptr, sm);
  }
  void TearDown() override {
    deinit_sm(sm);
    g_log_mode = 0;
  }
  sm_context* sm = nullptr;
};

TEST_F(FwkSmHelper, EventsAreNumberedFromTheFirstIdAndEachActionIsNamedBeforeItRuns) {
  ::testing::internal::CaptureStderr();
  sm_post_event(sm, E_IDLE, nullptr);
  sm_post_event(sm, E_GO, nullptr);
  // One call works off both waiting events in the order they were posted: E_IDLE is ignored in
  // S_A, then E_GO moves the machine to S_B.
  state_machine(sm);
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(S_B, sm_get_curr_state(sm));
  EXPECT_STREQ("E_IDLE", sm_get_event_name(sm, E_IDLE));
  EXPECT_NE(std::string::npos, log.find("sm_post_event: Event=E_GO (4096)\n")) << log;
  EXPECT_NE(
      std::string::npos,
      log.find("state_machine: Warning: event E_IDLE               is ignored. Curr state=S_A         \n"))
      << log;
  size_t call = log.find("Calling sm action func act_go\n");
  size_t trace = log.find("T SM:S_A         + E_GO                -> act_go          S_B         \n");
  ASSERT_NE(std::string::npos, call) << log;
  ASSERT_NE(std::string::npos, trace) << log;
  EXPECT_LT(call, trace);
}

TEST_F(FwkSmHelper, AnEventOutsideTheMachinesRangeEndsTheDaemonWithStatus2) {
  // 500 above the first id still has a place (past the names: "?").
  EXPECT_STREQ("?", sm_get_event_name(sm, FIRST + SM_MAX_VERY_LARGE_NUM_EVENTS));
  struct Case {
    int32_t event;
    const char* condition;
  };
  // The accepted range is 4096 to 4596, both ends included. The cases stand just outside it, at
  // 4095 and 4597, and far off on either side.
  const Case cases[] = {
      {FIRST - 1, "condition=\\(event - sm->first_event_id\\) >= 0"},
      {-1, "condition=\\(event - sm->first_event_id\\) >= 0"},
      {INT32_MIN, "condition=\\(event - sm->first_event_id\\) >= 0"},
      {FIRST + SM_MAX_VERY_LARGE_NUM_EVENTS + 1,
       "condition=\\(event - sm->first_event_id\\) <= MAX_VERY_LARGE_NUM_EVENTS"},
      {INT32_MAX, "condition=\\(event - sm->first_event_id\\) <= MAX_VERY_LARGE_NUM_EVENTS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.event);
    // EXPECT_EXIT runs the post in a child process, so sm is intact for the next case. The text is
    // a regular expression matched against the child's standard error, hence the escaped
    // parentheses.
    EXPECT_EXIT(sm_post_event(sm, c.event, nullptr), ::testing::ExitedWithCode(2),
                std::string("Assertion at function=sm_get_event_name, file=.*, line=[0-9]+, ") + c.condition);
  }
}

TEST_F(FwkSmHelper, The49thWaitingEventEndsTheDaemonWithStatus2) {
  // Nothing leaves the ring, as state_machine is not called. The ring holds one event less than it
  // has slots, because the tail must not catch up with the head.
  for (int i = 0; i < SM_EVENT_RING - 1; ++i)
    sm_post_event(sm, E_IDLE, nullptr);
  EXPECT_EXIT(sm_post_event(sm, E_IDLE, nullptr), ::testing::ExitedWithCode(2),
              "condition=sm->pend_evt_tail != sm->pend_evt_head");
}

void noop(sm_timer*, int32_t, void*) {}

TEST_F(FwkSmHelper, EightTimerSlotsAndADeleteThatAnswersMinusOne) {
  int fd = sm_timer_create();
  ASSERT_GE(fd, 0);
  sm_timer* slots[8];
  for (sm_timer*& t : slots) {
    t = sm_timer_register(noop, nullptr);
    ASSERT_NE(nullptr, t);
  }
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(nullptr, sm_timer_register(noop, nullptr));
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(std::string::npos, log.find("sm_timer_register: ERROR: No free timer.\n")) << log;
  // A freed slot is given again.
  ASSERT_EQ(0, sm_timer_unregister(slots[3], noop, nullptr));
  EXPECT_EQ(slots[3], sm_timer_register(noop, nullptr));

  ::testing::internal::CaptureStderr();
  // Slot 0 is registered but was never started, so there is nothing to stop.
  EXPECT_EQ(-1, sm_timer_stop(slots[0]));
  EXPECT_EQ(-1, sm_timer_delete(fd));
  log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(std::string::npos, log.find("sm_timer_stop: Error: no timer(0) is scheduled\n")) << log;
  EXPECT_NE(std::string::npos, log.find("sm_timer_delete: timer_fd=")) << log;
  // Deleted: no slot is given until the module is created again.
  EXPECT_EQ(nullptr, sm_timer_register(noop, nullptr));
  EXPECT_EQ(-1, sm_timer_get_fd());
}

}  // namespace
