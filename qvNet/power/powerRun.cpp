/*
 * Steps through the compiled power sequences until an instruction asks for a wait. run_resume
 * drives the COLDBOOT or RESUME codelet and leaves the time of the next step in g_nextTime;
 * run_suspend drives the SUSPEND codelet and leaves an alarm in g_wakeAlarm and the status bits
 * for what stays powered. Each codelet has a context in g_ctx whose position and registers survive
 * between calls, so a run can go on behind the last wait. Both loops give up after PS_STEP_LIMIT
 * instructions.
 */
#include "powerRun.h"

#include <cstdio>

#include "identity.h"
#include "netStatus.h"
#include "qvLog.h"
#include "wifman.h"

namespace {

constexpr int kLine = 200;

// Seconds, 0 for no alarm. Kept between suspends, because PSARG_CONTINUE deducts the time already
// slept from it.
int32_t g_wakeAlarm = 0;
int32_t g_nextTime = 0;
int32_t g_mtimer = 0;
uint32_t g_battery = 0;
PsContext g_ctx[PS_CODELETS] = {};

const char* opName(uint32_t code) {
  const char* n = ps_opcode_name(code);
  return n != nullptr ? n : "?";
}

const char* argName(uint32_t code) {
  const char* n = ps_operand_name(code);
  return n != nullptr ? n : "?";
}

int32_t clamp32(int64_t v) {
  return v > INT32_MAX ? INT32_MAX : (v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v));
}

// The product is formed in 64 bits and then limited: 3 PSOP_HOURS give 10800, while 30000
// PSOP_DAYS would be 2592000000 and come back as INT32_MAX.
int32_t waitSeconds(const PsInstruction& ins) {
  int64_t unit = 1;
  switch (ins.time_unit) {
    case PSOP_MINS:
      unit = 60;
      break;
    case PSOP_HOURS:
      unit = 3600;
      break;
    case PSOP_DAYS:
      unit = 86400;
      break;
    default:
      break;
  }
  return clamp32(unit * ins.time_value);
}

// The register an operation names, or null for an operand that is none.
int32_t* reg(PsContext& ctx, uint32_t operand) {
  if (operand < PSARG_REG_A || operand > PSARG_REG_C) {
    return nullptr;
  }
  return &ctx.reg[operand - PSARG_REG_A];
}

// A jump target or skip landing inside the codelet; anything else is
// skipped over (the run goes on with the next slot).
uint32_t target(int64_t where, uint32_t next, int slots, const char* tag) {
  // With 16 slots and next = 6, a target of 9 is taken, while 16 or -1 yields 6. The range is
  // checked before the cast, so a negative value cannot wrap into it.
  if (where >= 0 && where < slots) {
    return static_cast<uint32_t>(where);
  }
  QV_DMSG_TAG(16, tag, "   ERROR: target %lld outside the sequence, ignored\n",
              static_cast<long long>(where));
  return next;
}

void setBit41IfFirst(uint32_t next, int which) {
  // next is 1 only after slot 0, so just the opening wait of the COLDBOOT sequence sets the bit
  // that auto_shutter tests.
  if (next == 1 && which == 2) {
    set_status(STS_COLD_BOOT_STATE);
  }
}

// Whether the condition of "JMP" or "SKIP" holds.
bool holds(uint32_t operand, uint8_t button, uint8_t boot) {
  switch (operand) {
    case PSARG_PWR_NO_DIFF:
      return true;
    case PSARG_IF_BAT_GT_C:
      // Both battery tests are strict, so a level equal to register C satisfies neither. The cast
      // keeps a negative register from turning into a large unsigned number.
      return static_cast<int64_t>(g_battery) > g_ctx[PS_SUSPEND].reg[2];
    case PSARG_IF_BAT_LT_C:
      return static_cast<int64_t>(g_battery) < g_ctx[PS_SUSPEND].reg[2];
    case PSARG_IF_RC_BUTT:
      return button == 1;
    case PSARG_IF_APP_BUTT:
      // Button 3 meets both this test and the BLE one.
      return button == 2 || button == 3;
    case PSARG_IF_BLE_BUTT:
      return button == 3;
    case PSARG_IF_CAM_BUTT:
      return button == 0;
    case PSARG_IF_NOT_EXTPWR:
      return !if_status(STS_EXTERNAL_POWER);
    case PSARG_IF_EXTPWR:
      return if_status(STS_EXTERNAL_POWER) != 0;
    case PSARG_IF_AP_ASSOC:
      return if_status(STS_APP_ASSOCIATED) != 0;
    case PSARG_IF_ACTIVE:
      return if_status(STS_ACTIVITY) != 0;
    case PSARG_IF_QUICK_OFF:
      return (feat & (1u << FEAT_SHORT_TIMEOUTS_OFF)) != 0;
    case PSARG_IF_NOT_CLDSLT:
      return boot != BOOT_COLD_SILENT;
    case PSARG_IF_NOT_COLD:
      return boot != BOOT_COLD;
    case PSARG_IF_NOT_WRMSLT:
      return boot != BOOT_SILENT;
    case PSARG_IF_NOT_WARM:
      return boot != BOOT_WARM;
    default:
      return false;
  }
}

// Sets the four bits that PSARG_PWR_ALL_OFF clears. The other states only clear bits, so their
// effects add up until a restore.
void restoreKeepFlags() {
  set_status(STS_KEEP_AP);
  set_status(STS_KEEP_RC);
  set_status(STS_KEEP_BT);
  set_status(STS_RTOS_NO_DEEP_SLEEP);
}

void append(char* line, int cap, const char* text) {
  if (line == nullptr || cap <= 0) {
    return;
  }
  int used = 0;
  while (used < cap && line[used] != '\0') {
    ++used;
  }
  if (used < cap) {
    std::snprintf(line + used, static_cast<size_t>(cap - used), "%s", text);
  }
}

void logLine(const char* line) {
  if (qvDebugOn(32)) {
    qvDebugPrint("%s\n", line);
  }
}

}  // namespace

// A cont of 0 starts at slot 0, any other value goes on at the saved position; the registers are
// not cleared in either case. The time is read once, so a wait of 2 PSOP_MINS in a call made at 10
// seconds gives g_nextTime 130.
void run_resume(int cont, int which) {
  const PsCodelet codelet = which == 2 ? PS_COLDBOOT : PS_RESUME;
  const char* label = which == 2 ? "COLDBOOT" : "RESUME";
  const PsInstruction* code = ps_codelet(codelet);
  const int slots = ps_codelet_slots(codelet);
  PsContext& ctx = g_ctx[codelet];
  const int32_t since = clamp32(get_since_resume());
  if (cont == 0) {
    ctx.pc = 0;
    g_nextTime = since;
  }
  for (int step = 0; step < PS_STEP_LIMIT; ++step) {
    if (ctx.pc >= static_cast<uint32_t>(slots)) {
      ctx.pc = 0;
    }
    const PsInstruction& ins = code[ctx.pc];
    QV_DMSG_TAG(32, "PSMR", "   %s POWER STATE (@ resume time=%d) [%d]: Set:%s then WAIT %d %s\n", label,
                since, static_cast<int>(ctx.pc), argName(ins.power_state), static_cast<int>(ins.time_value),
                opName(ins.time_unit));
    const uint32_t next = ctx.pc + 1 >= static_cast<uint32_t>(slots) ? 0 : ctx.pc + 1;
    int32_t* r = reg(ctx, ins.power_state);
    switch (ins.time_unit) {
      case PSOP_NOP:
      case PSOP_PHOTO:
        ctx.pc = next;
        continue;
      case PSOP_JMP:
        // Unconditional here, whatever the operand; run_suspend treats the operand as a condition.
        ctx.pc = target(ins.time_value, next, slots, "PSMR");
        continue;
      case PSOP_DECR_JNZ:
      case PSOP_DECR_SNZ:
      case PSOP_SET_REG:
        if (r == nullptr) {
          ctx.pc = next;
          continue;
        }
        if (ins.time_unit == PSOP_SET_REG) {
          *r = ins.time_value;
          ctx.pc = next;
        } else {
          *r = clamp32(static_cast<int64_t>(*r) - 1);
          // PSOP_DECR_JNZ names a slot, PSOP_DECR_SNZ a distance from the next one: at slot 4 a
          // value of 2 leads to slot 2 or slot 7. A register of 3 jumps at 2 and 1 and falls
          // through at 0.
          int64_t to =
              ins.time_unit == PSOP_DECR_JNZ ? ins.time_value : static_cast<int64_t>(next) + ins.time_value;
          ctx.pc = *r > 0 ? target(to, next, slots, "PSMR") : next;
        }
        QV_DMSG_TAG(32, "PSMR", "   (%s: %s=%d)%d\n", opName(ins.time_unit), argName(ins.power_state),
                    static_cast<int>(*r), static_cast<int>(ctx.pc));
        continue;
      case PSOP_MINS:
      case PSOP_HOURS:
      case PSOP_DAYS:
      case PSOP_SECS:
        g_nextTime = clamp32(static_cast<int64_t>(since) + waitSeconds(ins));
        QV_DMSG_TAG(32, "PSMR", "   next_time=%d since_resume=%d\n", static_cast<int>(g_nextTime),
                    static_cast<int>(since));
        if (ins.power_state == PSARG_PWR_ALL_ON) {
          setBit41IfFirst(next, which);
        } else if (ins.power_state == PSARG_PWR_AP_OFF || ins.power_state == PSARG_PWR_ALL_OFF ||
                   ins.power_state == PSARG_PWR_BLE_ONLY) {
          set_status(STS_NO_TRAFFIC_AP_OFF);
          setBit41IfFirst(next, which);
        }
        ctx.pc = next;
        return;
      default:
        ctx.pc = next;
        return;
    }
  }
  QV_DMSG_TAG(16, "PSMR", "   ERROR: %s sequence runs without a wait, stopped at [%d]\n", label,
              static_cast<int>(ctx.pc));
}

// The caller must set g_wakeAlarm first, as a positive value also raises STS_WAKE_ALARM. Operands
// not listed leave the keep bits as they are.
void apply_suspend_state(uint32_t operand, char* line, int cap) {
  if (g_wakeAlarm > 0) {
    set_status(STS_WAKE_ALARM);
  }
  switch (operand) {
    case PSARG_PWR_AP_OFF:
      clr_status(STS_KEEP_AP);
      break;
    case PSARG_PWR_RC_OFF:
    case PSARG_PWR_BLE_ONLY:
      clr_status(STS_KEEP_RC);
      break;
    case PSARG_PWR_ALL_OFF:
      clr_status(STS_KEEP_AP);
      clr_status(STS_KEEP_RC);
      clr_status(STS_KEEP_BT);
      clr_status(STS_RTOS_NO_DEEP_SLEEP);
      break;
    case PSARG_PWR_SR_OFF:
      clr_status(STS_RTOS_NO_DEEP_SLEEP);
      break;
    case PSARG_PWR_BT_OFF:
      clr_status(STS_KEEP_BT);
      break;
    case PSARG_PWR_RESTORE:
      restoreKeepFlags();
      break;
    case PSARG_PWR_AP_ASSOC:
      if (!if_status(STS_APP_ASSOCIATED)) {
        clr_status(STS_KEEP_AP);
        append(line, cap, " pwr AP off");
      }
      break;
    default:
      break;
  }
}

void run_suspend(uint8_t button, uint8_t boot_type, int64_t t_hr, int64_t t_suack) {
  const PsInstruction* code = ps_codelet(PS_SUSPEND);
  constexpr int slots = PS_SLOTS_LONG;
  PsContext& ctx = g_ctx[PS_SUSPEND];
  // Negative when the Hello Ready came after t_suack: 1000 and 1060 give -60, so adding delta
  // takes the time asleep off a timer.
  const int32_t delta = clamp32(t_suack - t_hr);
  ctx.start = ctx.pc < static_cast<uint32_t>(slots) ? ctx.pc : 0;
  // Only a resume by the RTC alarm goes on at the saved slot. Any other start runs from slot 0,
  // with the saved slot held in ctx.start for PSARG_CONTINUE.
  ctx.pc = boot_type == BOOT_SILENT_RTC ? ctx.start : 0;
  char line[kLine];
  for (int step = 0; step < PS_STEP_LIMIT; ++step) {
    const uint32_t pc = ctx.pc;
    const PsInstruction& ins = code[pc];
    const bool shownWait =
        ins.time_unit == PSOP_MINS || ins.time_unit == PSOP_HOURS || ins.time_unit == PSOP_DAYS;
    std::snprintf(line, sizeof line,
                  "%-11s:   SUSPEND POWER STATE[sequence#%02d]: (%-13s) %-3s (%02d) (%-9s)", "PSMS",
                  static_cast<int>(pc), argName(ins.power_state), shownWait ? "then wait" : "         ",
                  static_cast<int>(ins.time_value), opName(ins.time_unit));
    const uint32_t next = pc + 1 >= static_cast<uint32_t>(slots) ? 0 : pc + 1;
    bool stop = false;
    bool resumeAtStart = false;
    int32_t* r = reg(ctx, ins.power_state);
    switch (ins.time_unit) {
      case PSOP_NOP:
      case PSOP_PHOTO:
        ctx.pc = next;
        break;
      case PSOP_MINS:
      case PSOP_HOURS:
      case PSOP_DAYS:
      case PSOP_SECS:
        if (ins.power_state == PSARG_SET_MTIMER) {
          g_mtimer = waitSeconds(ins);
          ctx.pc = next;
        } else {
          // A wait of 0 stops the run with no alarm pending.
          g_wakeAlarm = waitSeconds(ins);
          apply_suspend_state(ins.power_state, line, sizeof line);
          stop = true;
        }
        break;
      case PSOP_JMP:
      case PSOP_SKIP:
        if (ins.power_state == PSARG_PWR_RESTORE) {
          restoreKeepFlags();
          ctx.pc = next;
        } else if (ins.power_state == PSARG_CONTINUE) {
          // Returns to the interrupted wait. Say slot 4 asked for 600 seconds and saved position
          // 5, and a button ended the sleep after 60: the alarm becomes 540, or PS_MIN_ALARM if
          // that is more, and position 5 is saved again for the alarm's own resume.
          if (g_wakeAlarm > 0) {
            int32_t rest = clamp32(static_cast<int64_t>(g_wakeAlarm) + delta);
            g_wakeAlarm = rest > PS_MIN_ALARM ? rest : PS_MIN_ALARM;
            set_status(STS_WAKE_ALARM);
          }
          resumeAtStart = true;
          stop = true;
        } else if (holds(ins.power_state, button, boot_type)) {
          int64_t to =
              ins.time_unit == PSOP_JMP ? ins.time_value : static_cast<int64_t>(next) + ins.time_value;
          ctx.pc = target(to, next, slots, "PSMS");
        } else {
          ctx.pc = next;
        }
        break;
      case PSOP_DECR_JNZ:
      case PSOP_DECR_SNZ:
      case PSOP_SET_REG:
      case PSOP_TEST_JNZ:
        // Set first, so an operand that is no register, or a register at 0, simply moves on.
        ctx.pc = next;
        if (r == nullptr) {
          break;
        }
        if (ins.time_unit == PSOP_SET_REG) {
          *r = ins.time_value;
        } else if (ins.time_unit != PSOP_TEST_JNZ) {
          *r = clamp32(static_cast<int64_t>(*r) - 1);
        }
        if (*r > 0 && ins.time_unit != PSOP_SET_REG) {
          int64_t to =
              ins.time_unit == PSOP_DECR_SNZ ? static_cast<int64_t>(next) + ins.time_value : ins.time_value;
          ctx.pc = target(to, next, slots, "PSMS");
        }
        {
          char shown[40];
          std::snprintf(shown, sizeof shown, " (%s=%d)", argName(ins.power_state), static_cast<int>(*r));
          append(line, sizeof line, shown);
        }
        break;
      case PSOP_SET_BTSLO:
        if (ins.time_value != 0) {
          set_status(STS_BT_SLOW_ADVERTISING);
        } else {
          clr_status(STS_BT_SLOW_ADVERTISING);
        }
        ctx.pc = next;
        break;
      case PSOP_MTIMER:
        // Takes the last sleep off the countdown. While more than PS_MIN_ALARM is left, the rest
        // becomes the alarm and the run stops; otherwise the sequence goes on.
        g_mtimer = clamp32(static_cast<int64_t>(g_mtimer) + delta);
        if (g_mtimer <= PS_MIN_ALARM) {
          ctx.pc = next;
        } else {
          g_wakeAlarm = g_mtimer;
          apply_suspend_state(ins.power_state, line, sizeof line);
          stop = true;
        }
        break;
      default:
        stop = true;
        break;
    }
    logLine(line);
    if (stop) {
      ctx.pc = resumeAtStart ? ctx.start : next;
      return;
    }
  }
  QV_DMSG_TAG(16, "PSMS", "   ERROR: SUSPEND sequence runs without a wait, stopped at [%d]\n",
              static_cast<int>(ctx.pc));
}

int32_t power_wake_alarm() {
  return g_wakeAlarm;
}

uint32_t power_wake_seconds() {
  return g_wakeAlarm > 0 ? static_cast<uint32_t>(g_wakeAlarm) : 0;
}

int32_t psm_next_time() {
  return g_nextTime;
}

int32_t power_mtimer() {
  return g_mtimer;
}

const PsContext& power_context(PsCodelet codelet) {
  // Any other value gets the SUSPEND context, which keeps the index inside g_ctx.
  return g_ctx[codelet == PS_COLDBOOT || codelet == PS_RESUME ? codelet : PS_SUSPEND];
}

void psm_set_battery(uint32_t percent) {
  g_battery = percent;
}

uint32_t psm_battery() {
  return g_battery;
}

void power_run_reset() {
  g_wakeAlarm = 0;
  g_nextTime = 0;
  g_mtimer = 0;
  g_battery = 0;
  for (PsContext& c : g_ctx) {
    c = {};
  }
}
