// The offload machine "BrookvaleSM": follows the camera's offload activity
// as the real-time side reports it, so the traffic check can choose how long
// the radios may stay idle. Its actions only change the state.
#pragma once

#include <cstdint>

#include "smEngine.h"

enum BvState : uint32_t {
  BV_OFF = 0,
  BV_USING_CAM = 1,
  BV_WOKEUP_CAM = 2,
  BV_DONE = 3,
  BV_NOP = 4,
};

enum BvEvent : uint32_t {
  BV_EVT_START = 0,
  BV_EVT_STARTPWR = 1,
  BV_EVT_STOP = 2,
  BV_EVT_RECORDING = 3,
  BV_EVT_RESUME = 4,
  BV_EVT_TIMEOUT = 5,
  BV_EVT_NOP = 6,
};

// Idle limits in seconds while no "brookvale" item "%d:%d" sets them.
constexpr int BV_WOKEUP_LIMIT_DEFAULT = 180;
constexpr int BV_DONE_LIMIT_DEFAULT = 5;
constexpr int BV_OTHER_LIMIT = 10;

int bv_post_event(uint32_t event);
// The run step of the main loop.
void bv_sm_run();
uint32_t bv_state();
bool bv_is_wokeup_cam();
bool bv_is_done();
// Posts the event of a CSI_BV_ACTIVITY value: 1 start, 2 start with power,
// 3 stop; other values post nothing. Returns the sm_post_event result, or
// 1 when nothing was posted.
int bv_post_activity(int value);

// Reads the "brookvale" item of the user configuration as "%d:%d". Returns
// the number of values read (2 on success) and sets the outputs only then.
int read_brookvale_limits(int* first, int* second);
// Seconds the radios may stay idle in the current state: the first limit in
// BV_WOKEUP_CAM, the second in BV_DONE, BV_OTHER_LIMIT otherwise.
int bv_idle_limit();

// The machine itself (tests), and back to BV_OFF with no pending event.
SmMachine& bv_machine();
void bv_reset();
