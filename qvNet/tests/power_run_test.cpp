// The interpreters of the power sequences: the resume interpreter on the
// since-resume clock and the suspend interpreter that sets the keep flags
// and the wake alarm.
#include <gtest/gtest.h>

#include <string>

#include "configuration.h"
#include "identity.h"
#include "netStatus.h"
#include "netTest.h"
#include "powerRun.h"
#include "powerSeq.h"

// The since-resume clock of the menu machines, set by the tests.
namespace {
// In seconds, on the same scale as psm_next_time(): a wait of 10 minutes started at 0 ends at 600.
uint32_t g_since = 0;
}  // namespace
// Must have external linkage, as the resume interpreter in another translation unit calls it.
uint32_t get_since_resume() {
  return g_since;
}

namespace {

using nettest::NetTest;

// Loads short sequences as text, runs one of the two interpreters and reads the alarm, the slot
// pointer, the registers and the status bits it leaves.
class PowerRun : public NetTest {
 protected:
  void SetUp() override {
    NetTest::SetUp();
    // Sequences loaded by an earlier test would otherwise remain, as would its slot pointer and
    // registers without the reset after it.
    ps_load_builtin();
    power_run_reset();
    g_since = 0;
    feat = 0;
  }
  void TearDown() override {
    feat = 0;
    NetTest::TearDown();
  }
  // Replaces the slots named in the text and leaves the others as they were, so a short text can
  // run on into a slot of the earlier sequence. The ResumeSequence test uses this with the
  // built-in "STOP".
  static void load(PsCodelet c, const std::string& text) {
    ASSERT_GT(ps_parse(c, text.data(), text.size()), 0);
  }
  // One suspend run with delta = t_suack - t_hr.
  static void suspend(uint8_t button, uint8_t boot, int64_t delta = 0) {
    // With a negative delta the last sleep was that long: -90 puts the suspend acknowledgement at
    // 910 and the Hello Ready at 1000, 90 s later.
    run_suspend(button, boot, 1000, 1000 + delta);
  }
  // After a wait this is the slot behind the one that waited, where a wake-up by the alarm goes
  // on.
  static uint32_t pc(PsCodelet c) { return power_context(c).pc; }
  static bool bit(int b) { return if_status(b) != 0; }
  // Sets the four bits that the power states clear. After a status reset they are 0, and a test
  // for a cleared bit would then prove nothing.
  static void keepAll() {
    for (int b : {STS_KEEP_AP, STS_KEEP_RC, STS_KEEP_BT, STS_RTOS_NO_DEEP_SLEEP}) {
      set_status(b);
    }
  }
};

TEST_F(PowerRun, BuiltInSuspendAfterAColdBoot) {
  suspend(0, BOOT_COLD);
  // 20 minutes are 20 * 60 = 1200 s. The alarm and the number of seconds to sleep agree.
  EXPECT_EQ(power_wake_alarm(), 1200);
  EXPECT_EQ(power_wake_seconds(), 1200u);
  EXPECT_TRUE(bit(STS_WAKE_ALARM));
  EXPECT_EQ(pc(PS_SUSPEND), 1u);
  // "PWR_ALL_ON" changes no keep flag.
  EXPECT_EQ(status_high() & 0x70u, 0u);
  EXPECT_TRUE(logged(
      "PSMS       :   SUSPEND POWER STATE[sequence#00]: (PWR_ALL_ON   ) then wait (20) (MINS     )\n"));
}

TEST_F(PowerRun, SkipOverTwoSlots) {
  // A skip counts from the slot after itself: 0 + 1 + 2 = 3, so slots 1 and 2, which would switch
  // everything off, are passed over.
  load(PS_SUSPEND, "0,PWR_NO_DIFF,2,SKIP;1,PWR_ALL_OFF,0,MINS;2,PWR_ALL_OFF,0,MINS;3,PWR_AP_OFF,30,SECS;");
  keepAll();
  suspend(0, BOOT_WARM);
  EXPECT_EQ(power_wake_alarm(), 30);
  EXPECT_FALSE(bit(STS_KEEP_AP));
  EXPECT_TRUE(bit(STS_KEEP_RC));
  EXPECT_TRUE(bit(STS_KEEP_BT));
  EXPECT_TRUE(bit(STS_WAKE_ALARM));
  EXPECT_EQ(pc(PS_SUSPEND), 4u);
  // The log has lines for slots 0 and 3 alone, which proves that the skipped slots were not run.
  EXPECT_EQ(log(),
            "PSMS       :   SUSPEND POWER STATE[sequence#00]: (PWR_NO_DIFF  )           (02) (SKIP     )\n"
            "PSMS       :   SUSPEND POWER STATE[sequence#03]: (PWR_AP_OFF   )           (30) (SECS     )\n");
}

TEST_F(PowerRun, DecrementLoop) {
  // DECR_JNZ lowers the register first and then jumps while it is not zero. From 3 it gives 2, 1
  // and 0, so slot 1 runs three times before slot 2 is reached.
  load(PS_SUSPEND, "0,REG_A,3,SET_REG;1,REG_A,1,DECR_JNZ;2,PWR_ALL_OFF,0,MINS;");
  keepAll();
  suspend(0, BOOT_WARM);
  EXPECT_EQ(log(),
            "PSMS       :   SUSPEND POWER STATE[sequence#00]: (REG_A        )           (03) (SET_REG  ) "
            "(REG_A=3)\n"
            "PSMS       :   SUSPEND POWER STATE[sequence#01]: (REG_A        )           (01) (DECR_JNZ ) "
            "(REG_A=2)\n"
            "PSMS       :   SUSPEND POWER STATE[sequence#01]: (REG_A        )           (01) (DECR_JNZ ) "
            "(REG_A=1)\n"
            "PSMS       :   SUSPEND POWER STATE[sequence#01]: (REG_A        )           (01) (DECR_JNZ ) "
            "(REG_A=0)\n"
            "PSMS       :   SUSPEND POWER STATE[sequence#02]: (PWR_ALL_OFF  ) then wait (00) (MINS     )\n");
  EXPECT_EQ(power_context(PS_SUSPEND).reg[0], 0);
  EXPECT_EQ(power_wake_alarm(), 0);
  // Everything off, no alarm: nothing stays on and no wake-up is armed.
  EXPECT_EQ(status_high() & 0xf0u, 0u);
  EXPECT_FALSE(bit(STS_RTOS_NO_DEEP_SLEEP));
}

TEST_F(PowerRun, MTimerRunsDownByTheLastSleep) {
  // The timer is set to 8 * 3600 = 28800 s and reduced by the 600 s of the last sleep, which
  // leaves 28200 for the alarm.
  load(PS_SUSPEND, "0,SET_MTIMER,8,HOURS;1,PWR_AP_OFF,0,MTIMER;");
  keepAll();
  suspend(0, BOOT_WARM, -600);
  EXPECT_EQ(power_mtimer(), 28200);
  EXPECT_EQ(power_wake_alarm(), 28200);
  EXPECT_FALSE(bit(STS_KEEP_AP));
  EXPECT_TRUE(bit(STS_WAKE_ALARM));

  // Run down to 20 s or less, the timer goes on to the next slot.
  load(PS_SUSPEND, "0,SET_MTIMER,30,SECS;1,PWR_AP_OFF,0,MTIMER;2,PWR_BT_OFF,7,SECS;");
  // 30 - 10 = 20 is the limit itself, so this also shows that exactly 20 s no longer counts as a
  // wait.
  suspend(0, BOOT_WARM, -10);
  EXPECT_EQ(power_mtimer(), 20);
  EXPECT_EQ(power_wake_alarm(), 7);
  // The bit was still set from keepAll above, so its being clear shows that slot 2 was applied.
  EXPECT_FALSE(bit(STS_KEEP_BT));
}

TEST_F(PowerRun, ContinueKeepsTheRestOfTheSleep) {
  // CONTINUE resumes the interrupted wait. The slot pointer stays at 1 and does not move past it,
  // so further alarms come back to the same slot.
  load(PS_SUSPEND, "0,PWR_ALL_ON,100,SECS;1,CONTINUE,0,JMP;");
  suspend(0, BOOT_WARM);
  ASSERT_EQ(power_wake_alarm(), 100);
  ASSERT_EQ(pc(PS_SUSPEND), 1u);
  // Cleared so that the check after the second run can tell that the run armed the alarm again.
  clr_status(STS_WAKE_ALARM);
  // Woken by the alarm 90 s later, the camera goes on where it stopped.
  suspend(0, BOOT_SILENT_RTC, -90);
  // Of the 100 s, 90 have passed and 10 remain, but the alarm is 20: a shorter rest is raised to
  // 20 s.
  EXPECT_EQ(power_wake_alarm(), 20);
  EXPECT_TRUE(bit(STS_WAKE_ALARM));
  EXPECT_EQ(pc(PS_SUSPEND), 1u);
  EXPECT_EQ(power_context(PS_SUSPEND).start, 1u);

  power_run_reset();
  status_reset();
  // A sleep of 0 means no alarm. CONTINUE must keep it at 0 and not raise it to the 20 s of the
  // case above.
  load(PS_SUSPEND, "0,PWR_ALL_OFF,0,SECS;1,CONTINUE,0,JMP;");
  suspend(0, BOOT_WARM);
  suspend(0, BOOT_SILENT_RTC, -90);
  EXPECT_EQ(power_wake_alarm(), 0);
  EXPECT_FALSE(bit(STS_WAKE_ALARM));
}

// Checks the condition operands with both JMP and SKIP. A condition that holds leads to slot 3 and
// an alarm of 2 s, one that fails runs on into slot 2 and gives 1 s.
TEST_F(PowerRun, ConditionsOfJump) {
  struct Case {
    const char* operand;
    uint8_t button;
    uint8_t boot;
    int setup;  // status bit to set, or -1
    uint32_t features;
    // Compared with register C, which slot 0 sets to 40. The comparison is strict both ways, so at
    // 40 neither condition holds.
    uint32_t battery;
    bool holds;
  };
  // Button 0 is the camera, 1 the remote control, and 2 and 3 both count as the app, with 3 as BLE
  // in addition. The last six rows are operands that are no conditions, and they count as not
  // fulfilled.
  const Case cases[] = {
      {"PWR_NO_DIFF", 0, BOOT_WARM, -1, 0, 0, true},
      {"IF_BAT_GT_C", 0, BOOT_WARM, -1, 0, 41, true},
      {"IF_BAT_GT_C", 0, BOOT_WARM, -1, 0, 40, false},
      {"IF_BAT_LT_C", 0, BOOT_WARM, -1, 0, 39, true},
      {"IF_BAT_LT_C", 0, BOOT_WARM, -1, 0, 40, false},
      {"IF_RC_BUTT", 1, BOOT_WARM, -1, 0, 0, true},
      {"IF_RC_BUTT", 0, BOOT_WARM, -1, 0, 0, false},
      {"IF_APP_BUTT", 2, BOOT_WARM, -1, 0, 0, true},
      {"IF_APP_BUTT", 3, BOOT_WARM, -1, 0, 0, true},
      {"IF_APP_BUTT", 1, BOOT_WARM, -1, 0, 0, false},
      {"IF_BLE_BUTT", 3, BOOT_WARM, -1, 0, 0, true},
      {"IF_BLE_BUTT", 2, BOOT_WARM, -1, 0, 0, false},
      {"IF_CAM_BUTT", 0, BOOT_WARM, -1, 0, 0, true},
      {"IF_CAM_BUTT", 3, BOOT_WARM, -1, 0, 0, false},
      {"IF_NOT_EXTPWR", 0, BOOT_WARM, -1, 0, 0, true},
      {"IF_NOT_EXTPWR", 0, BOOT_WARM, STS_EXTERNAL_POWER, 0, 0, false},
      {"IF_EXTPWR", 0, BOOT_WARM, STS_EXTERNAL_POWER, 0, 0, true},
      {"IF_EXTPWR", 0, BOOT_WARM, -1, 0, 0, false},
      {"IF_AP_ASSOC", 0, BOOT_WARM, STS_APP_ASSOCIATED, 0, 0, true},
      {"IF_AP_ASSOC", 0, BOOT_WARM, -1, 0, 0, false},
      {"IF_ACTIVE", 0, BOOT_WARM, STS_ACTIVITY, 0, 0, true},
      {"IF_ACTIVE", 0, BOOT_WARM, -1, 0, 0, false},
      {"IF_QUICK_OFF", 0, BOOT_WARM, -1, 1u << 10, 0, true},
      {"IF_QUICK_OFF", 0, BOOT_WARM, -1, 0, 0, false},
      {"IF_NOT_CLDSLT", 0, BOOT_COLD, -1, 0, 0, true},
      {"IF_NOT_CLDSLT", 0, BOOT_COLD_SILENT, -1, 0, 0, false},
      {"IF_NOT_COLD", 0, BOOT_WARM, -1, 0, 0, true},
      {"IF_NOT_COLD", 0, BOOT_COLD, -1, 0, 0, false},
      {"IF_NOT_WRMSLT", 0, BOOT_WARM, -1, 0, 0, true},
      {"IF_NOT_WRMSLT", 0, BOOT_SILENT, -1, 0, 0, false},
      {"IF_NOT_WARM", 0, BOOT_SILENT, -1, 0, 0, true},
      {"IF_NOT_WARM", 0, BOOT_WARM, -1, 0, 0, false},
      {"PWR_ALL_ON", 0, BOOT_WARM, -1, 0, 0, false},
      {"REG_B", 0, BOOT_WARM, -1, 0, 0, false},
      {"PWR_AP_ASSOC", 0, BOOT_WARM, -1, 0, 0, false},
      {"SET_MTIMER", 0, BOOT_WARM, -1, 0, 0, false},
      {"PWR_BLE_ONLY", 0, BOOT_WARM, -1, 0, 0, false},
      {"RR_PARM_END", 0, BOOT_WARM, -1, 0, 0, false},
  };
  for (const Case& c : cases) {
    for (const char* op : {"JMP", "SKIP"}) {
      SCOPED_TRACE(std::string(c.operand) + " " + op + " button " + std::to_string(c.button));
      // Bits, registers and slot pointer from the case before would otherwise decide this one.
      status_reset();
      power_run_reset();
      feat = c.features;
      psm_set_battery(c.battery);
      if (c.setup >= 0) {
        set_status(c.setup);
      }
      // The jump goes to slot 3, the skip over slot 2 to slot 3 as well.
      std::string text = std::string("0,REG_C,40,SET_REG;1,") + c.operand + "," + (op[0] == 'J' ? "3" : "1") +
                         "," + op + ";2,PWR_ALL_ON,1,SECS;3,PWR_ALL_ON,2,SECS;";
      load(PS_SUSPEND, text);
      suspend(c.button, c.boot);
      EXPECT_EQ(power_wake_alarm(), c.holds ? 2 : 1);
    }
  }
}

TEST_F(PowerRun, RestoreSlowAdvertisingAndTargetsOutsideTheSequence) {
  struct Case {
    const char* text;
    int32_t alarm;
  };
  // A target outside the sequence, or a negative one, is ignored and the next slot runs. SET_REG
  // and DECR_JNZ on an operand that is no register change nothing. TEST_JNZ jumps to slot 3 when
  // register B is 1 and runs on to slot 2 when it is 0.
  const Case cases[] = {
      {"0,PWR_NO_DIFF,70,JMP;1,PWR_ALL_ON,5,SECS;", 5},
      {"0,PWR_NO_DIFF,-5,SKIP;1,PWR_ALL_ON,6,SECS;", 6},
      {"0,PWR_NO_DIFF,-1,JMP;1,PWR_ALL_ON,7,SECS;", 7},
      {"0,REG_A,2,SET_REG;1,REG_A,99,DECR_SNZ;2,PWR_ALL_ON,8,SECS;", 8},
      {"0,PWR_AP_OFF,5,SET_REG;1,PWR_AP_OFF,1,DECR_JNZ;2,PWR_ALL_ON,9,SECS;", 9},
      {"0,REG_B,1,SET_REG;1,REG_B,3,TEST_JNZ;2,PWR_ALL_ON,10,SECS;3,PWR_ALL_ON,11,SECS;", 11},
      {"0,REG_B,0,SET_REG;1,REG_B,3,TEST_JNZ;2,PWR_ALL_ON,10,SECS;3,PWR_ALL_ON,11,SECS;", 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Removes the slots that a longer text of an earlier case left behind.
    ps_load_builtin();
    power_run_reset();
    load(PS_SUSPEND, c.text);
    suspend(0, BOOT_WARM);
    EXPECT_EQ(power_wake_alarm(), c.alarm);
  }

  status_reset();
  // PWR_RESTORE turns the keep bits on and does not act as a fulfilled condition. If it did, the
  // jump to slot 0 would repeat without end. The operand of SET_BTSLO sets the bit with 1 and
  // clears it with 0.
  load(PS_SUSPEND, "0,PWR_RESTORE,0,JMP;1,PWR_NO_DIFF,1,SET_BTSLO;2,PWR_ALL_ON,3,SECS;");
  suspend(0, BOOT_WARM);
  EXPECT_EQ(status_high() & 0xf0u, 0xf0u);
  EXPECT_TRUE(bit(STS_RTOS_NO_DEEP_SLEEP));
  EXPECT_TRUE(bit(STS_BT_SLOW_ADVERTISING));
  load(PS_SUSPEND, "0,PWR_NO_DIFF,0,SET_BTSLO;1,PWR_ALL_ON,3,SECS;");
  suspend(0, BOOT_WARM);
  EXPECT_FALSE(bit(STS_BT_SLOW_ADVERTISING));
}

TEST_F(PowerRun, ARunWithoutAWaitIsStopped) {
  // The slot jumps to itself and contains no wait. The interpreter must give up by itself and log
  // the slot, or the daemon would hang here.
  load(PS_SUSPEND, "0,PWR_NO_DIFF,0,JMP;");
  suspend(0, BOOT_WARM);
  EXPECT_TRUE(logged("PSMS       :   ERROR: SUSPEND sequence runs without a wait, stopped at [0]\n"));
  load(PS_RESUME, "0,PWR_NO_DIFF,0,JMP;");
  // The second argument is the boot type: 4 runs the RESUME sequence and 2 the COLDBOOT one. With
  // 0 as the first argument the run starts at slot 0, with 1 it goes on at the slot pointer.
  run_resume(0, 4);
  EXPECT_TRUE(logged("PSMR       :   ERROR: RESUME sequence runs without a wait, stopped at [0]\n"));
}

TEST_F(PowerRun, SuspendStateOfEachPowerState) {
  struct Case {
    uint32_t operand;
    bool associated;
    uint32_t keep;  // bits 36-38 of the high word, and bit 31 as 0x80000000
    bool apLog;
  };
  // From the rows, 0x10 is the access point, 0x20 the remote control and 0x40 Bluetooth.
  // PWR_BLE_ONLY clears the same single bit as PWR_RC_OFF, PWR_SR_OFF clears bit 31 alone, and
  // PWR_AP_ASSOC turns the access point off unless an app is associated. A register operand
  // changes nothing.
  const Case cases[] = {
      {PSARG_PWR_ALL_ON, false, 0x80000070u, false},  {PSARG_PWR_AP_OFF, false, 0x80000060u, false},
      {PSARG_PWR_RC_OFF, false, 0x80000050u, false},  {PSARG_PWR_BLE_ONLY, false, 0x80000050u, false},
      {PSARG_PWR_ALL_OFF, false, 0x00000000u, false}, {PSARG_PWR_SR_OFF, false, 0x00000070u, false},
      {PSARG_PWR_BT_OFF, false, 0x80000030u, false},  {PSARG_PWR_AP_ASSOC, false, 0x80000060u, true},
      {PSARG_PWR_AP_ASSOC, true, 0x80000070u, false}, {PSARG_REG_A, false, 0x80000070u, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.operand);
    status_reset();
    keepAll();
    if (c.associated) {
      set_status(STS_APP_ASSOCIATED);
    }
    // Starts with some text to show that the note about the access point is appended and does not
    // replace the line.
    char line[64] = "line";
    apply_suspend_state(c.operand, line, sizeof line);
    EXPECT_EQ((status_high() & 0x70u) | (status_low() & 0x80000000u), c.keep);
    EXPECT_STREQ(line, c.apLog ? "line pwr AP off" : "line");
    // Applying a state does not arm the alarm. That belongs to the wait handling of the
    // interpreter.
    EXPECT_FALSE(bit(STS_WAKE_ALARM));
  }
  status_reset();
  // Starts from cleared bits, so PWR_RESTORE has to set the four of them. The log line may be left
  // out.
  apply_suspend_state(PSARG_PWR_RESTORE);
  EXPECT_EQ((status_high() & 0x70u) | (status_low() & 0x80000000u), 0x80000070u);
}

TEST_F(PowerRun, DefaultSuspendSequence) {
  load(PS_SUSPEND, default_suspend_sequence());
  // Cold boot, idle, no quick-off: two minutes with the real-time side let
  // sleep deeply, the radios kept.
  suspend(0, BOOT_COLD);
  EXPECT_EQ(power_wake_alarm(), 120);
  EXPECT_EQ(status_high() & 0xf0u, 0xf0u);
  EXPECT_FALSE(bit(STS_RTOS_NO_DEEP_SLEEP));
  // The pointer is one past the waiting slot, so the two minutes are slot 32.
  EXPECT_EQ(pc(PS_SUSPEND), 33u);
  EXPECT_EQ(power_context(PS_SUSPEND).reg[1], 0);

  // Cold silent boot: power off.
  status_reset();
  suspend(0, BOOT_COLD_SILENT);
  EXPECT_EQ(power_wake_alarm(), 0);
  // The run ended at slot 2 with a wait of 0, which means no alarm.
  EXPECT_EQ(pc(PS_SUSPEND), 3u);

  // On external power: 297 s with everything on, twice, then with the
  // access point off while register A counts down.
  status_reset();
  set_status(STS_EXTERNAL_POWER);
  suspend(0, BOOT_WARM);
  EXPECT_EQ(power_wake_alarm(), 297);
  EXPECT_EQ(pc(PS_SUSPEND), 43u);
  EXPECT_EQ(power_context(PS_SUSPEND).reg[1], 1);
  // BOOT_SILENT_RTC is a wake-up by the alarm, so the run goes on at slot 43. A warm or cold boot
  // starts again at slot 0.
  suspend(0, BOOT_SILENT_RTC, -297);
  EXPECT_EQ(pc(PS_SUSPEND), 45u);
  suspend(0, BOOT_SILENT_RTC, -297);
  EXPECT_EQ(power_wake_alarm(), 297);
  EXPECT_FALSE(bit(STS_KEEP_AP));
  // Register A is the loop counter of this phase and has to survive from one run to the next for
  // the countdown to work.
  EXPECT_EQ(power_context(PS_SUSPEND).reg[0], 94);
  EXPECT_EQ(pc(PS_SUSPEND), 48u);
  // The power is gone at the next alarm: back to slot 1, which for a silent
  // resume ends in power off at slot 19.
  clr_status(STS_EXTERNAL_POWER);
  suspend(0, BOOT_SILENT_RTC, -297);
  EXPECT_EQ(power_wake_alarm(), 0);
  EXPECT_EQ(pc(PS_SUSPEND), 20u);
}

TEST_F(PowerRun, ResumeSequenceOnTheSinceResumeClock) {
  load(PS_RESUME, "0,PWR_ALL_ON,10,MINS;1,PWR_ALL_OFF,0,MINS;");
  run_resume(0, 4);
  // The next time is the clock plus the wait: 0 + 10 * 60 = 600.
  EXPECT_EQ(psm_next_time(), 600);
  EXPECT_EQ(pc(PS_RESUME), 1u);
  EXPECT_FALSE(bit(STS_NO_TRAFFIC_AP_OFF));
  EXPECT_FALSE(bit(STS_COLD_BOOT_STATE));
  // The clock has reached the next time. Slot 1 adds a wait of 0, so the next time stays at 600
  // while the access point bit is set.
  g_since = 600;
  run_resume(1, 4);
  EXPECT_EQ(psm_next_time(), 600);
  EXPECT_TRUE(bit(STS_NO_TRAFFIC_AP_OFF));
  EXPECT_EQ(pc(PS_RESUME), 2u);
  EXPECT_TRUE(logged(
      "PSMR       :   RESUME POWER STATE (@ resume time=600) [1]: Set:PWR_ALL_OFF then WAIT 0 MINS\n"));
  EXPECT_TRUE(logged("PSMR       :   next_time=600 since_resume=600\n"));
  // The built-in "STOP" of slot 2 ends the codelet without a new point.
  g_since = 700;
  run_resume(1, 4);
  // The clock is at 700, yet the value is still 600, so "STOP" did not compute a new time.
  EXPECT_EQ(psm_next_time(), 600);
  EXPECT_EQ(pc(PS_RESUME), 3u);

  // Registers and jumps run on until a wait; skips stop.
  load(PS_RESUME,
       "0,REG_A,2,SET_REG;1,REG_A,1,DECR_JNZ;2,PWR_NO_DIFF,4,JMP;3,PWR_ALL_ON,1,SECS;4,PWR_AP_OFF,2,HOURS;");
  g_since = 5;
  run_resume(0, 4);
  // Register A goes from 2 to 1 to 0, slot 2 jumps over slot 3, and slot 4 waits 2 hours: 5 + 2 *
  // 3600 = 7205.
  EXPECT_EQ(psm_next_time(), 5 + 7200);
  EXPECT_EQ(pc(PS_RESUME), 5u);
  // The number after the bracket is the slot that follows: 1 again while the register is not zero,
  // then 2.
  EXPECT_TRUE(logged("PSMR       :   (DECR_JNZ: REG_A=1)1\n"));
  EXPECT_TRUE(logged("PSMR       :   (DECR_JNZ: REG_A=0)2\n"));
}

TEST_F(PowerRun, ColdBootSequenceAllowsWireless) {
  // Runs the built-in COLDBOOT sequence from SetUp. Its first wait has everything on, which sets
  // STS_COLD_BOOT_STATE, the bit that the completion of a cold boot needs for the menu.
  run_resume(0, 2);
  EXPECT_TRUE(bit(STS_COLD_BOOT_STATE));
  EXPECT_EQ(psm_next_time(), 600);
  EXPECT_EQ(pc(PS_COLDBOOT), 1u);
  EXPECT_TRUE(logged("COLDBOOT POWER STATE (@ resume time=0) [0]: Set:PWR_ALL_ON then WAIT 10 MINS"));

  status_reset();
  // PWR_NO_DIFF as the first wait says nothing about the radios, so wireless is not allowed.
  load(PS_COLDBOOT, "0,PWR_NO_DIFF,10,MINS;");
  run_resume(0, 2);
  EXPECT_FALSE(bit(STS_COLD_BOOT_STATE));
  // The access point off as first wait also allows wireless.
  load(PS_COLDBOOT, "0,PWR_AP_OFF,1,DAYS;");
  run_resume(0, 2);
  EXPECT_TRUE(bit(STS_COLD_BOOT_STATE));
  EXPECT_TRUE(bit(STS_NO_TRAFFIC_AP_OFF));
  // One day is 24 * 3600 = 86400 s, counted from a clock that is still at 0.
  EXPECT_EQ(psm_next_time(), 86400);
  // RESUME never sets bit 41.
  status_reset();
  run_resume(0, 4);
  EXPECT_FALSE(bit(STS_COLD_BOOT_STATE));
}

}  // namespace
