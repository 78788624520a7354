/*
 * Supplies the tables and the single machine instance that the engine in smEngine runs, and
 * derives the idle limit from its state. Posting only queues an event; the state changes when
 * bv_sm_run drains the ring, so bv_state and bv_idle_limit give the old answer in between.
 */
#include "qvBrookvaleSM.h"

#include <cstdio>

#include "netConf.h"

namespace {

// sm_nop returns the next state, so the alternative BV_NOP is not taken by any row. A pair without
// a row leaves the state alone: BV_EVT_RECORDING matters only in BV_WOKEUP_CAM. BV_EVT_STOP leads
// from BV_USING_CAM to BV_OFF, but from BV_WOKEUP_CAM to BV_DONE. The SM_END_STATE row must stay
// last, because the search stops there.
constexpr SmRow kRows[] = {
    {BV_OFF, BV_EVT_START, BV_USING_CAM, BV_NOP, sm_nop},
    {BV_OFF, BV_EVT_STARTPWR, BV_WOKEUP_CAM, BV_NOP, sm_nop},
    {BV_OFF, BV_EVT_RESUME, BV_OFF, BV_NOP, sm_nop},
    {BV_USING_CAM, BV_EVT_STOP, BV_OFF, BV_NOP, sm_nop},
    {BV_USING_CAM, BV_EVT_RESUME, BV_OFF, BV_NOP, sm_nop},
    {BV_USING_CAM, BV_EVT_TIMEOUT, BV_USING_CAM, BV_NOP, sm_nop},
    {BV_WOKEUP_CAM, BV_EVT_STOP, BV_DONE, BV_NOP, sm_nop},
    {BV_WOKEUP_CAM, BV_EVT_START, BV_USING_CAM, BV_NOP, sm_nop},
    {BV_WOKEUP_CAM, BV_EVT_RECORDING, BV_USING_CAM, BV_NOP, sm_nop},
    {BV_WOKEUP_CAM, BV_EVT_RESUME, BV_OFF, BV_NOP, sm_nop},
    {BV_WOKEUP_CAM, BV_EVT_TIMEOUT, BV_DONE, BV_NOP, sm_nop},
    {BV_DONE, BV_EVT_START, BV_USING_CAM, BV_NOP, sm_nop},
    {BV_DONE, BV_EVT_STARTPWR, BV_WOKEUP_CAM, BV_NOP, sm_nop},
    {BV_DONE, BV_EVT_RESUME, BV_OFF, BV_NOP, sm_nop},
    {BV_NOP, BV_EVT_NOP, BV_NOP, BV_NOP, sm_nop},
    {SM_END_STATE, 0, 0, 0, nullptr},
};
// Leaves out the end row: 16 entries give 15.
constexpr int kRowCount = sizeof kRows / sizeof kRows[0] - 1;

constexpr const char* kStateNames[] = {"BV_OFF", "BV_USING_CAM", "BV_WOKEUP_CAM", "BV_DONE", "BV_NOP"};
static_assert(sizeof kStateNames / sizeof kStateNames[0] == BV_NOP + 1, "one name per state");

constexpr const char* kEventNames[] = {"BV_EVT_START",  "BV_EVT_STARTPWR", "BV_EVT_STOP", "BV_EVT_RECORDING",
                                       "BV_EVT_RESUME", "BV_EVT_TIMEOUT",  "BV_EVT_NOP"};
static_assert(sizeof kEventNames / sizeof kEventNames[0] == BV_EVT_NOP + 1, "one name per event");

// sm_run indexes this table with the row number for its trace, so a new row needs a name at the
// same position.
constexpr const char* kActionNames[] = {"sm_nop", "sm_nop", "sm_nop", "sm_nop", "sm_nop",
                                        "sm_nop", "sm_nop", "sm_nop", "sm_nop", "sm_nop",
                                        "sm_nop", "sm_nop", "sm_nop", "sm_nop", "sm_nop"};
static_assert(sizeof kActionNames / sizeof kActionNames[0] == kRowCount, "one action name per row");

// Starts in BV_OFF with an empty ring and no after_event callback.
SmMachine g_machine = {"BrookvaleSM", kRows,      kStateNames, BV_NOP + 1,  kEventNames, BV_EVT_NOP + 1,
                       kActionNames,  BV_EVT_NOP, BV_OFF,      {{0}, 0, 0}, nullptr};

}  // namespace

int bv_post_event(uint32_t event) {
  return sm_post_event(g_machine, event);
}

void bv_sm_run() {
  sm_run(g_machine);
}

uint32_t bv_state() {
  return g_machine.state;
}

bool bv_is_wokeup_cam() {
  return g_machine.state == BV_WOKEUP_CAM;
}

bool bv_is_done() {
  return g_machine.state == BV_DONE;
}

int bv_post_activity(int value) {
  switch (value) {
    case 1:
      return bv_post_event(BV_EVT_START);
    case 2:
      return bv_post_event(BV_EVT_STARTPWR);
    case 3:
      return bv_post_event(BV_EVT_STOP);
    default:
      return 1;
  }
}

int read_brookvale_limits(int* first, int* second) {
  const char* text = conf_get(CONF_USER, "brookvale");
  if (text == nullptr) {
    return 0;
  }
  int a = 0;
  int b = 0;
  // Parsed into locals so that a partial text such as "30" returns 1 and leaves the caller's
  // values untouched, while "60:8" returns 2 and sets both.
  int n = std::sscanf(text, "%d:%d", &a, &b);
  if (n == 2) {
    *first = a;
    *second = b;
  }
  return n < 0 ? 0 : n;
}

int bv_idle_limit() {
  int wokeup = BV_WOKEUP_LIMIT_DEFAULT;
  int done = BV_DONE_LIMIT_DEFAULT;
  // The result can be ignored, since the defaults stay unless both numbers were read. With "60:8"
  // the limit is 60 in BV_WOKEUP_CAM and 8 in BV_DONE.
  read_brookvale_limits(&wokeup, &done);
  if (bv_is_wokeup_cam()) {
    return wokeup;
  }
  return bv_is_done() ? done : BV_OTHER_LIMIT;
}

SmMachine& bv_machine() {
  return g_machine;
}

// sm_reset sets state 0, so BV_OFF must keep that value.
void bv_reset() {
  sm_reset(g_machine);
}
