/*
 * Tracks passing camera commands with a countdown and ends a suspend's wait for the camera.
 * yysy_command_passes ends a pending wait at once, or else marks activity and restarts the
 * countdown. yysy_wait_tick counts down and, at 0, clears the activity bit and ends a wait still
 * pending.
 */
#include "yysyWait.h"

#include "netStatus.h"
#include "netSteps.h"
#include "qvLog.h"

namespace {

constexpr uint32_t kTopic = 0x1000;

uint32_t g_countdown = 0;
uint8_t g_requester = SUSPEND_BY_CAMERA;

void noMore() {}

YysyDoneFn g_done = noMore;

// The suspend no longer waits for the camera.
void endWait() {
  // Cleared before the callback, so g_done already sees the wait as over.
  clr_status(STS_CAMERA_CMD_AWAITED);
  g_done();
}

}  // namespace

void yysy_command_passes() {
  if (if_status(STS_CAMERA_CMD_AWAITED)) {
    endWait();
    return;
  }
  set_status(STS_CAMERA_CMD_ACTIVITY);
  g_countdown = YYSY_RUNNING_TICKS;
}

void yysy_wait_tick() {
  if (g_countdown > 0) {
    --g_countdown;
  }
  // A countdown that is already 0 passes here too, so a pending wait then ends on the first tick.
  if (g_countdown != 0) {
    return;
  }
  clr_status(STS_CAMERA_CMD_ACTIVITY);
  if (if_status(STS_CAMERA_CMD_AWAITED)) {
    QV_DMSG_TAG_T(32, kTopic, "YY(SY)", "YY (or SY) timeout\n");
    endWait();
  }
}

uint32_t yysy_countdown() {
  return g_countdown;
}

void yysy_clear_countdown() {
  g_countdown = 0;
}

YysyDoneFn yysy_set_done(YysyDoneFn fn) {
  YysyDoneFn old = g_done;
  g_done = fn != nullptr ? fn : noMore;
  return old;
}

void set_suspend_requester(uint8_t who) {
  g_requester = who;
}

uint8_t suspend_requester() {
  return g_requester;
}

void yysy_reset() {
  g_countdown = 0;
  g_requester = SUSPEND_BY_CAMERA;
  g_done = noMore;
}
