// What the suspend sequence shares with the camera relay and the power
// commands: the wait for a running camera command ("YY" or "sy") and who
// asked for the power-off.
//
// A camera command that the relay forwards or refuses counts as running for
// two ticks (status bit 53 and a countdown of 2). A suspend that finds one
// running sets status bit 35 and waits; the next camera command, or the end
// of the countdown, clears bit 35 and lets the sequence go on through the
// continuation set with yysy_set_done. Main thread only.
#pragma once

#include <cstdint>

// Ticks a camera command counts as running.
constexpr uint32_t YYSY_RUNNING_TICKS = 2;

// A "YY" or "sy" was forwarded to the camera or refused in its place.
void yysy_command_passes();
// Tick duty: counts down, clears status bit 53 at 0 and ends a suspend's
// wait for the camera (log "YY (or SY) timeout").
void yysy_wait_tick();
// Ticks left before the running command counts as finished (0: none runs).
uint32_t yysy_countdown();
// Forgets a running command (a resume begins): countdown 0, nothing else.
void yysy_clear_countdown();

// Called, after status bit 35 has been cleared, when a suspend waited for a
// camera command and may go on. Null restores the default, which does
// nothing more. Returns the previous one.
using YysyDoneFn = void (*)();
YysyDoneFn yysy_set_done(YysyDoneFn fn);

// Who asked for the power-off that the next suspend carries out.
enum SuspendRequester : uint8_t {
  SUSPEND_BY_CAMERA = 0,
  SUSPEND_BY_RC = 1,
  SUSPEND_BY_APP = 2,
  SUSPEND_BY_BLE = 3,
};
void set_suspend_requester(uint8_t who);
uint8_t suspend_requester();

// Countdown 0, requester 0, default continuation (start of a test).
void yysy_reset();
