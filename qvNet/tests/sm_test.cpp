// The state-machine engine on a small machine of its own, and the offload
// machine with its idle limits.
#include <gtest/gtest.h>

#include <vector>

#include "netConf.h"
#include "netTest.h"
#include "qvBrookvaleSM.h"
#include "smEngine.h"

namespace {

// Exercises a table-driven state machine engine on a three-state machine, then the BV_ machine
// built on it. Posting puts an event in the machine's ring and changes nothing else, so the tests
// post, call the run step and then look at the state. The small machine's actions and its
// after-event hook append to global vectors, which show which events were handled and in what
// order. The BV_ machine is reached through its bv_ functions and keeps its state between calls,
// so it is reset before each test and before each table case.
enum : uint32_t { S_IDLE, S_BUSY, S_NOP };
enum : uint32_t { E_GO, E_STOP, E_FAIL, E_NOP };

std::vector<uint32_t> g_actions;

// The engine takes the new state from the action's return value, so an action must return one of
// the row's two states.
uint32_t goAction(const SmRow& row) {
  g_actions.push_back(row.event);
  return row.next;
}

// In its one row, S_BUSY with E_FAIL, the next state is S_BUSY and the alternative S_IDLE, so
// taking the alternative shows as a change of state.
uint32_t failAction(const SmRow& row) {
  g_actions.push_back(row.event);
  return row.alternative;
}

// Columns are state, event, next state, alternative and action. The machine gets no row count, so
// the SM_END_STATE row has to stay last.
constexpr SmRow kRows[] = {
    {S_IDLE, E_GO, S_BUSY, S_NOP, goAction},
    {S_BUSY, E_STOP, S_IDLE, S_NOP, goAction},
    {S_BUSY, E_FAIL, S_BUSY, S_IDLE, failAction},
    {S_NOP, E_NOP, S_NOP, S_NOP, sm_nop},
    {SM_END_STATE, 0, 0, 0, nullptr},
};
constexpr const char* kStates[] = {"S_IDLE", "S_BUSY", "S_NOP"};
constexpr const char* kEvents[] = {"E_GO", "E_STOP", "E_FAIL", "E_NOP"};
// One name per row of kRows, in row order: the first two rows share goAction but are named "go"
// and "stop". A new row needs a name at the same place.
constexpr const char* kActions[] = {"go", "stop", "fail", "sm_nop"};

std::vector<uint32_t> g_after;
void afterEvent(uint32_t event) {
  g_after.push_back(event);
}

class EngineTest : public nettest::NetTest {
 protected:
  // The vectors are globals and outlive a test; the machine is a fixture member and is built
  // afresh for each one.
  void SetUp() override {
    NetTest::SetUp();
    g_actions.clear();
    g_after.clear();
  }
  // 3 and 4 are the lengths of kStates and kEvents and must follow them. E_NOP is the event that
  // ends a run step, S_IDLE the starting state, and the ring starts empty.
  SmMachine m = {"Test Machin", kRows, kStates, 3, kEvents, 4, kActions, E_NOP, S_IDLE, {{0}, 0, 0}, nullptr};
};

TEST_F(EngineTest, EventsWaitForTheRunStepAndKeepTheirOrder) {
  sm_post_event(m, E_GO);
  sm_post_event(m, E_STOP);
  EXPECT_EQ(m.state, S_IDLE);
  EXPECT_TRUE(g_actions.empty());
  sm_run(m);
  EXPECT_EQ(g_actions, (std::vector<uint32_t>{E_GO, E_STOP}));
  EXPECT_EQ(m.state, S_IDLE);
  EXPECT_EQ(sm_ring_pending(m.ring), 0);
}

TEST_F(EngineTest, NopEventEndsTheRunStep) {
  sm_post_event(m, E_GO);
  sm_post_event(m, E_NOP);
  sm_post_event(m, E_STOP);
  sm_run(m);
  // The first run took E_GO and E_NOP and stopped there; E_STOP stays in the ring for the second
  // run.
  EXPECT_EQ(m.state, S_BUSY);
  EXPECT_EQ(sm_ring_pending(m.ring), 1);
  sm_run(m);
  EXPECT_EQ(m.state, S_IDLE);
}

TEST_F(EngineTest, EventWithoutRowIsIgnored) {
  sm_post_event(m, E_STOP);  // no row in S_IDLE
  sm_post_event(m, E_GO);
  sm_run(m);
  EXPECT_EQ(m.state, S_BUSY);
  // The event without a row is used up with no action, and it does not hold back the one behind
  // it.
  EXPECT_EQ(g_actions, (std::vector<uint32_t>{E_GO}));
}

TEST_F(EngineTest, ActionMayReturnTheAlternative) {
  m.state = S_BUSY;
  sm_post_event(m, E_FAIL);
  sm_run(m);
  EXPECT_EQ(m.state, S_IDLE);
}

TEST_F(EngineTest, RingWrapsAround) {
  for (int round = 0; round < 3; ++round) {
    // Events 0 to 48 alternate, 25 E_GO and 24 E_STOP, so the machine ends busy and a 50th event
    // brings it back to idle. Three rounds pass 150 events through a ring that holds 48.
    for (int i = 0; i < 49; ++i) {
      SCOPED_TRACE(i);
      ASSERT_EQ(sm_post_event(m, i % 2 == 0 ? E_GO : E_STOP), 0);
      sm_run(m);
    }
    EXPECT_EQ(m.state, S_BUSY);
    sm_post_event(m, E_STOP);
    sm_run(m);
  }
  EXPECT_EQ(sm_ring_pending(m.ring), 0);
  EXPECT_EQ(g_actions.size(), 3u * 50u);
}

TEST_F(EngineTest, FullRingKeepsWhatItHolds) {
  for (int i = 0; i < 48; ++i) {
    ASSERT_EQ(sm_post_event(m, i % 2 == 0 ? E_GO : E_STOP), 0);
  }
  EXPECT_EQ(sm_ring_pending(m.ring), 48);
  // The 49th event is refused with -1 and logged. The 48 already queued must survive: they are 24
  // pairs of go and stop, so the run ends in S_IDLE.
  EXPECT_EQ(sm_post_event(m, E_GO), -1);
  EXPECT_TRUE(logged("pend_evt_tail != pend_evt_head"));
  EXPECT_EQ(sm_ring_pending(m.ring), 48);
  sm_run(m);
  EXPECT_EQ(g_actions.size(), 48u);
  EXPECT_EQ(m.state, S_IDLE);
  EXPECT_EQ(sm_post_event(m, E_GO), 0);
}

TEST_F(EngineTest, TraceLine) {
  sm_post_event(m, E_GO);
  sm_run(m);
  EXPECT_EQ(
      log(),
      "Test Machin:   S_IDLE                     + E_GO                     -> go               S_BUSY\n");
  clearLog();
  // The low bits still hold 0x20, level 32, so the silence comes from the topic bit alone.
  g_debug_level = 0x284420;  // topic bit 12 off
  sm_post_event(m, E_STOP);
  sm_run(m);
  EXPECT_EQ(log(), "");
}

TEST_F(EngineTest, AfterEventHookSeesEveryEventButNop) {
  m.after_event = afterEvent;
  sm_post_event(m, E_STOP);  // no row
  sm_post_event(m, E_GO);
  sm_post_event(m, E_NOP);
  sm_run(m);
  EXPECT_EQ(g_after, (std::vector<uint32_t>{E_STOP, E_GO}));
}

class OffloadTest : public nettest::NetTest {
 protected:
  void SetUp() override {
    NetTest::SetUp();
    bv_reset();
  }
  // Queues all the events before a single run step. The state carries over from call to call
  // within a test, and an empty list just runs what was queued elsewhere.
  uint32_t run(std::initializer_list<uint32_t> events) {
    for (uint32_t e : events) {
      bv_post_event(e);
    }
    bv_sm_run();
    return bv_state();
  }
};

TEST_F(OffloadTest, Transitions) {
  struct Case {
    std::vector<uint32_t> events;
    uint32_t state;
  };
  // Each path starts in BV_OFF. For example STARTPWR, TIMEOUT, START goes through BV_WOKEUP_CAM
  // and BV_DONE to BV_USING_CAM. RECORDING or TIMEOUT alone leaves BV_OFF unchanged.
  const Case cases[] = {
      {{BV_EVT_STARTPWR}, BV_WOKEUP_CAM},
      {{BV_EVT_STARTPWR, BV_EVT_TIMEOUT}, BV_DONE},
      {{BV_EVT_STARTPWR, BV_EVT_STOP}, BV_DONE},
      {{BV_EVT_STARTPWR, BV_EVT_RECORDING}, BV_USING_CAM},
      {{BV_EVT_STARTPWR, BV_EVT_START}, BV_USING_CAM},
      {{BV_EVT_RECORDING}, BV_OFF},
      {{BV_EVT_TIMEOUT}, BV_OFF},
      {{BV_EVT_START}, BV_USING_CAM},
      {{BV_EVT_START, BV_EVT_TIMEOUT}, BV_USING_CAM},
      {{BV_EVT_START, BV_EVT_STOP}, BV_OFF},
      {{BV_EVT_STARTPWR, BV_EVT_TIMEOUT, BV_EVT_START}, BV_USING_CAM},
      {{BV_EVT_STARTPWR, BV_EVT_TIMEOUT, BV_EVT_STARTPWR}, BV_WOKEUP_CAM},
      {{BV_EVT_START, BV_EVT_STARTPWR}, BV_USING_CAM},
  };
  for (const Case& c : cases) {
    bv_reset();
    for (uint32_t e : c.events) {
      bv_post_event(e);
    }
    bv_sm_run();
    EXPECT_EQ(bv_state(), c.state) << "after " << c.events.size() << " events";
  }
}

TEST_F(OffloadTest, ResumeReturnsToOffFromEveryState) {
  // The paths end in BV_OFF, BV_USING_CAM, BV_WOKEUP_CAM and BV_DONE, in that order.
  const std::vector<uint32_t> paths[] = {
      {}, {BV_EVT_START}, {BV_EVT_STARTPWR}, {BV_EVT_STARTPWR, BV_EVT_STOP}};
  for (const auto& path : paths) {
    bv_reset();
    for (uint32_t e : path) {
      bv_post_event(e);
    }
    bv_post_event(BV_EVT_RESUME);
    bv_sm_run();
    EXPECT_EQ(bv_state(), BV_OFF);
  }
}

TEST_F(OffloadTest, ActivityValues) {
  EXPECT_EQ(bv_post_activity(2), 0);
  EXPECT_EQ(run({}), BV_WOKEUP_CAM);
  EXPECT_EQ(bv_post_activity(3), 0);
  EXPECT_EQ(run({}), BV_DONE);
  EXPECT_EQ(bv_post_activity(1), 0);
  EXPECT_EQ(run({}), BV_USING_CAM);
  // 0 and 4 lie just outside the accepted values 1 to 3 and are refused with 1.
  EXPECT_EQ(bv_post_activity(0), 1);
  EXPECT_EQ(bv_post_activity(4), 1);
}

TEST_F(OffloadTest, TraceLineNamesTheMachine) {
  run({BV_EVT_STARTPWR});
  // A row with sm_nop does no work of its own but still moves the machine to its next state.
  EXPECT_TRUE(
      logged("BrookvaleSM:   BV_OFF                     + BV_EVT_STARTPWR          -> sm_nop           "
             "BV_WOKEUP_CAM"));
}

TEST_F(OffloadTest, IdleLimits) {
  int a = -1;
  int b = -1;
  EXPECT_EQ(read_brookvale_limits(&a, &b), 0);
  conf_set(CONF_USER, "brookvale", "300:20");
  EXPECT_EQ(read_brookvale_limits(&a, &b), 2);
  EXPECT_EQ(a, 300);
  EXPECT_EQ(b, 20);
  a = b = -1;
  conf_set(CONF_USER, "brookvale", "300");
  EXPECT_EQ(read_brookvale_limits(&a, &b), 1);
  // The result counts the numbers read, and the outputs are written only when both are there:
  // "300" gives 1 and leaves -1 in place.
  EXPECT_EQ(a, -1);
  conf_set(CONF_USER, "brookvale", "x");
  EXPECT_EQ(read_brookvale_limits(&a, &b), 0);

  conf_set(CONF_USER, "brookvale", "300");
  // With one number in the setting the built-in limits hold: 10 in BV_OFF, 180 in BV_WOKEUP_CAM
  // and 5 in BV_DONE.
  EXPECT_EQ(bv_idle_limit(), 10);
  EXPECT_EQ(run({BV_EVT_STARTPWR}), BV_WOKEUP_CAM);
  EXPECT_EQ(bv_idle_limit(), 180);
  EXPECT_EQ(run({BV_EVT_TIMEOUT}), BV_DONE);
  EXPECT_EQ(bv_idle_limit(), 5);
  conf_set(CONF_USER, "brookvale", "300:20");
  // The new setting counts at once, without a reset. Its second number is the limit in BV_DONE,
  // its first the one in BV_WOKEUP_CAM.
  EXPECT_EQ(bv_idle_limit(), 20);
  EXPECT_EQ(run({BV_EVT_STARTPWR}), BV_WOKEUP_CAM);
  EXPECT_EQ(bv_idle_limit(), 300);
}

}  // namespace
