// The interpreters of the power sequences (powerSeq.h).
//
// The resume interpreter (log tag "PSMR") runs the COLDBOOT or the RESUME
// codelet while the camera is awake: a wait sets `next_time`, the point on
// the since-resume clock at which the tick runs the next step, and the power
// states it meets raise status bits 41 (wireless allowed at cold boot) and
// 48 (switch the access point off when idle).
//
// The suspend interpreter (log tag "PSMS") runs the SUSPEND codelet once per
// suspend request: it sets the keep flags of the radios (status bits 36-38
// and 31), the slow-advertising bit 30 and the wake alarm (bit 39 when one
// is armed). Its program counter survives between suspends, so a camera that
// woke on its own alarm goes on where the last run stopped.
//
// Both only change status bits and their own state; the messages that act
// on them belong to the suspend and resume sequencing. A run stops at a
// wait, a stop or "CONTINUE", and after PS_STEP_LIMIT instructions at the
// latest. Jumps, skips and register operations that address no slot or
// register are skipped over. Main thread only.
#pragma once

#include <cstdint>

#include "powerSeq.h"

// Boot types, set by the Hello Ready handling.
enum BootType : uint8_t {
  BOOT_NONE = 0,
  BOOT_COLD = 2,
  BOOT_WARM = 4,
  BOOT_SILENT_RTC = 5,  // woken by the real-time clock's alarm
  BOOT_SILENT = 6,      // SD card, end of charge, USB removal, unknown
  BOOT_COLD_SILENT = 7,
};

// Who asked for the suspend (yysyWait.h SuspendRequester): 0 the camera's
// button, 1 the remote control, 2 the app over Wi-Fi, 3 the app over BLE.

struct PsContext {
  uint32_t pc;     // program counter, saved between runs
  uint32_t start;  // where the current SUSPEND run began
  int32_t reg[3];  // REG_A, REG_B, REG_C
};

constexpr int PS_STEP_LIMIT = 4096;
// "CONTINUE" never arms an alarm shorter than this.
constexpr int32_t PS_MIN_ALARM = 20;

// which 2 runs COLDBOOT (label "COLDBOOT"), any other value RESUME; cont 0
// starts at slot 0 (and sets next_time to the since-resume clock), 1 goes on
// from the saved counter.
void run_resume(int cont, int which);
// One run of SUSPEND. delta = t_suack - t_hr, minus the length of the last
// sleep, corrects the remaining sleep of "CONTINUE" and the m-timer.
void run_suspend(uint8_t button, uint8_t boot_type, int64_t t_hr, int64_t t_suack);
// The suspend-side effect of a power state on the keep flags; appends
// " pwr AP off" to `line` (capacity cap) when it switches the access point
// off for want of an associated client. `line` may be null.
void apply_suspend_state(uint32_t operand, char* line = nullptr, int cap = 0);

// The wake alarm in seconds (above 0: armed) and the same clamped at 0.
int32_t power_wake_alarm();
uint32_t power_wake_seconds();
// The since-resume point of the next RESUME or COLDBOOT step.
int32_t psm_next_time();
int32_t power_mtimer();
const PsContext& power_context(PsCodelet codelet);

// The battery percentage the conditions read, kept by the reaction to
// CSI_BATTERY_LIFE.
void psm_set_battery(uint32_t percent);
uint32_t psm_battery();

// All state 0 (start of a test).
void power_run_reset();
