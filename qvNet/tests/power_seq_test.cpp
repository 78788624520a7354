// The power-sequence language: the parser of the texts of CSI keys 85, 91
// and 93, the printer of one entry and the built-in codelets.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "configuration.h"
#include "netTest.h"
#include "powerSeq.h"
#include "qvtest/sandbox.h"

namespace {

using nettest::NetTest;

struct Slot {
  uint32_t opcode;
  uint32_t operand;
  int32_t value;
};

void expectSlot(PsCodelet c, int i, const Slot& want) {
  SCOPED_TRACE("slot " + std::to_string(i));
  const PsInstruction& got = ps_codelet(c)[i];
  EXPECT_EQ(got.time_unit, want.opcode);
  EXPECT_EQ(got.power_state, want.operand);
  EXPECT_EQ(got.time_value, want.value);
}

int parse(PsCodelet c, const std::string& text) {
  return ps_parse(c, text.data(), text.size());
}

// N entries "i,PWR_ALL_ON,i,SECS;" for i = 0 .. n-1.
std::string entries(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) {
    s += std::to_string(i) + ",PWR_ALL_ON," + std::to_string(i) + ",SECS;";
  }
  return s;
}

class PowerSeq : public NetTest {
 protected:
  void SetUp() override {
    NetTest::SetUp();
    ps_load_builtin();
  }
};

TEST_F(PowerSeq, BuiltInContents) {
  struct Case {
    PsCodelet codelet;
    int slots;
    int32_t first;
  };
  for (const Case& c : {Case{PS_COLDBOOT, 32, 10}, Case{PS_RESUME, 32, 10}, Case{PS_SUSPEND, 64, 20}}) {
    SCOPED_TRACE(c.codelet);
    ASSERT_EQ(ps_codelet_slots(c.codelet), c.slots);
    expectSlot(c.codelet, 0, {PSOP_MINS, PSARG_PWR_ALL_ON, c.first});
    expectSlot(c.codelet, 1, {PSOP_MINS, PSARG_PWR_AP_OFF, 0});
    for (int i = 2; i < 15; ++i) {
      expectSlot(c.codelet, i, {PSOP_STOP, PSARG_PWR_NO_DIFF, 0});
    }
    for (int i = 15; i < c.slots; ++i) {
      expectSlot(c.codelet, i, {PSOP_NOP, PSARG_PWR_NO_DIFF, 0});
    }
  }
}

TEST_F(PowerSeq, TwoEntriesLeaveTheRestAsItWas) {
  EXPECT_EQ(parse(PS_RESUME, "0,PWR_ALL_ON,10,MINS;1,PWR_ALL_OFF,0,MINS;"), 2);
  expectSlot(PS_RESUME, 0, {PSOP_MINS, PSARG_PWR_ALL_ON, 10});
  expectSlot(PS_RESUME, 1, {PSOP_MINS, PSARG_PWR_ALL_OFF, 0});
  expectSlot(PS_RESUME, 2, {PSOP_STOP, PSARG_PWR_NO_DIFF, 0});
  // A shorter text later keeps the second slot.
  EXPECT_EQ(parse(PS_RESUME, "0,PWR_BT_OFF,3,SECS;"), 1);
  expectSlot(PS_RESUME, 0, {PSOP_SECS, PSARG_PWR_BT_OFF, 3});
  expectSlot(PS_RESUME, 1, {PSOP_MINS, PSARG_PWR_ALL_OFF, 0});
}

TEST_F(PowerSeq, EntriesOfOneSlot) {
  struct Case {
    const char* text;
    int counted;
    Slot slot0;
  };
  const Case cases[] = {
      {"0,REG_A,-3,DECR_SNZ;", 1, {PSOP_DECR_SNZ, PSARG_REG_A, -3}},
      // Unknown names read as code 0.
      {"0,PWR_ALL_ON,10,WEEKS;", 1, {PSOP_NOP, PSARG_PWR_ALL_ON, 10}},
      {"0,PWR_HALF_ON,10,MINS;", 1, {PSOP_MINS, PSARG_PWR_NO_DIFF, 10}},
      // No comma at all: one failed entry.
      {"garbage", 1, {PSOP_NOP, PSARG_PWR_NO_DIFF, 0}},
      // 14 characters of operand name: the entry fails to scan.
      {"0,PWR_ALL_ON_XYZ,10,MINS;", 1, {PSOP_NOP, PSARG_PWR_NO_DIFF, 0}},
      // 13 characters of each name are fine.
      {"0,IF_NOT_EXTPWR,7,RR_OPCODE_END;", 1, {PSOP_END, PSARG_IF_NOT_EXTPWR, 7}},
      // White space only before the numbers.
      {" \t0,PWR_AP_OFF, +5,SECS;", 1, {PSOP_SECS, PSARG_PWR_AP_OFF, 5}},
      {"0, PWR_AP_OFF,5,SECS;", 1, {PSOP_SECS, PSARG_PWR_NO_DIFF, 5}},
      // A missing ';' (or an opcode name over 13 characters) ends the text
      // as a failed entry.
      {"0,PWR_AP_OFF,5,SECS", 1, {PSOP_NOP, PSARG_PWR_NO_DIFF, 0}},
      {"0,PWR_AP_OFF,5,SECONDS_AND_MORE;", 1, {PSOP_NOP, PSARG_PWR_NO_DIFF, 0}},
      // Values beyond 32 bits saturate.
      {"0,REG_B,99999999999,SET_REG;", 1, {PSOP_SET_REG, PSARG_REG_B, INT32_MAX}},
      {"0,REG_B,-99999999999,SET_REG;", 1, {PSOP_SET_REG, PSARG_REG_B, INT32_MIN}},
      // The index is read and ignored.
      {"42,PWR_SR_OFF,2,MINS;", 1, {PSOP_MINS, PSARG_PWR_SR_OFF, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ps_load_builtin();
    EXPECT_EQ(parse(PS_SUSPEND, c.text), c.counted);
    expectSlot(PS_SUSPEND, 0, c.slot0);
    expectSlot(PS_SUSPEND, 1, {PSOP_MINS, PSARG_PWR_AP_OFF, 0});
  }
}

TEST_F(PowerSeq, FailedEntryIsCountedAndEndsTheText) {
  EXPECT_EQ(parse(PS_SUSPEND, "0,PWR_ALL_ON,1,SECS;1,PWR_AP_OFF;2,PWR_ALL_OFF,0,MINS;"), 2);
  expectSlot(PS_SUSPEND, 0, {PSOP_SECS, PSARG_PWR_ALL_ON, 1});
  expectSlot(PS_SUSPEND, 1, {PSOP_NOP, PSARG_PWR_NO_DIFF, 0});
  expectSlot(PS_SUSPEND, 2, {PSOP_STOP, PSARG_PWR_NO_DIFF, 0});
}

TEST_F(PowerSeq, EmptyTextChangesNothing) {
  EXPECT_EQ(parse(PS_RESUME, ""), 0);
  EXPECT_EQ(ps_parse(PS_RESUME, nullptr, 5), 0);
  expectSlot(PS_RESUME, 0, {PSOP_MINS, PSARG_PWR_ALL_ON, 10});
}

TEST_F(PowerSeq, OverrunLandsInTheLastSlot) {
  g_debug_level = (g_debug_level & ~0xffu) | 16;
  EXPECT_EQ(parse(PS_RESUME, entries(33)), 31);
  for (int i = 0; i < 31; ++i) {
    expectSlot(PS_RESUME, i, {PSOP_SECS, PSARG_PWR_ALL_ON, i});
  }
  expectSlot(PS_RESUME, 31, {PSOP_SECS, PSARG_PWR_ALL_ON, 32});
  EXPECT_EQ(qvtest::Count(log(), "Codelet overrun!"), 2u);
  EXPECT_TRUE(logged("PSMS       :   ERROR: Codelet overrun! [31] 01,31, 04   remaining(len=" +
                     std::to_string(entries(32).size()) + ")=>32,PWR_ALL_ON,32,SECS;\n"));
  EXPECT_TRUE(logged("PSMS       :   ERROR: Codelet overrun! [31] 01,32, 04   remaining(len=" +
                     std::to_string(entries(33).size()) + ")=>\n"));

  // Below level 16 the overrun is silent; SUSPEND counts up to 63.
  clearLog();
  g_debug_level = (g_debug_level & ~0xffu) | 15;
  ASSERT_LE(entries(64).size(), CSI_VALUE_MAX);
  EXPECT_EQ(parse(PS_SUSPEND, entries(64)), 63);
  expectSlot(PS_SUSPEND, 62, {PSOP_SECS, PSARG_PWR_ALL_ON, 62});
  expectSlot(PS_SUSPEND, 63, {PSOP_SECS, PSARG_PWR_ALL_ON, 63});
  EXPECT_FALSE(logged("overrun"));
}

TEST_F(PowerSeq, TextIsBoundedByItsLengthItsNulAndTheStoreLimit) {
  // Only `len` bytes are read: the rest of the buffer is not the text.
  const std::string text = "0,PWR_BT_OFF,4,SECS;1,PWR_RC_OFF,5,SECS;";
  EXPECT_EQ(ps_parse(PS_SUSPEND, text.data(), 20), 1);
  expectSlot(PS_SUSPEND, 0, {PSOP_SECS, PSARG_PWR_BT_OFF, 4});
  expectSlot(PS_SUSPEND, 1, {PSOP_MINS, PSARG_PWR_AP_OFF, 0});
  // A number cut at the end of the text.
  ps_load_builtin();
  std::vector<char> cut(text.begin(), text.begin() + 14);
  EXPECT_EQ(ps_parse(PS_SUSPEND, cut.data(), cut.size()), 1);
  expectSlot(PS_SUSPEND, 0, {PSOP_NOP, PSARG_PWR_NO_DIFF, 0});
  // A NUL ends the text.
  ps_load_builtin();
  std::string withNul = text;
  withNul[20] = '\0';
  EXPECT_EQ(ps_parse(PS_SUSPEND, withNul.data(), withNul.size()), 1);
  expectSlot(PS_SUSPEND, 1, {PSOP_MINS, PSARG_PWR_AP_OFF, 0});
  // At most CSI_VALUE_MAX characters are looked at.
  ps_load_builtin();
  std::string padded = std::string(CSI_VALUE_MAX - 20, ' ') + "0,PWR_BT_OFF,4,SECS;" + "1,PWR_RC_OFF,5,SECS;";
  EXPECT_EQ(parse(PS_SUSPEND, padded), 1);
  expectSlot(PS_SUSPEND, 0, {PSOP_SECS, PSARG_PWR_BT_OFF, 4});
  expectSlot(PS_SUSPEND, 1, {PSOP_MINS, PSARG_PWR_AP_OFF, 0});
}

TEST_F(PowerSeq, DefaultSuspendSequenceCompilesTo53Slots) {
  const std::string& text = default_suspend_sequence();
  ASSERT_EQ(text.size(), 1144u);
  for (int i = 53; i < 64; ++i) {
    ps_codelet(PS_SUSPEND)[i] = {PSOP_PHOTO, PSARG_REG_C, i};
  }
  EXPECT_EQ(parse(PS_SUSPEND, text), 53);
  expectSlot(PS_SUSPEND, 0, {PSOP_JMP, PSARG_IF_EXTPWR, 40});
  expectSlot(PS_SUSPEND, 22, {PSOP_HOURS, PSARG_SET_MTIMER, 8});
  expectSlot(PS_SUSPEND, 49, {PSOP_DECR_SNZ, PSARG_REG_A, -3});
  expectSlot(PS_SUSPEND, 52, {PSOP_SKIP, PSARG_PWR_NO_DIFF, -3});
  for (int i = 53; i < 64; ++i) {
    expectSlot(PS_SUSPEND, i, {PSOP_PHOTO, PSARG_REG_C, i});
  }
}

TEST_F(PowerSeq, PrinterAndNames) {
  char buf[64];
  EXPECT_EQ(ps_print(buf, sizeof buf, 0, PSOP_SECS, PSARG_PWR_ALL_ON, 30), 21);
  EXPECT_STREQ(buf, "0,PWR_ALL_ON,30,SECS;");
  EXPECT_EQ(ps_print(buf, sizeof buf, 12, PSOP_DECR_SNZ, PSARG_REG_A, -3), 21);
  EXPECT_STREQ(buf, "12,REG_A,-3,DECR_SNZ;");
  // Cut to the buffer; the whole length is returned.
  EXPECT_EQ(ps_print(buf, 8, 1, PSOP_MINS, PSARG_PWR_ALL_OFF, 0), 21);
  EXPECT_STREQ(buf, "1,PWR_A");
  // Codes outside the tables write nothing.
  std::strcpy(buf, "kept");
  EXPECT_EQ(ps_print(buf, sizeof buf, 0, PS_OPCODES, 0, 0), -1);
  EXPECT_EQ(ps_print(buf, sizeof buf, 0, 0, PS_OPERANDS, 0), -1);
  EXPECT_STREQ(buf, "kept");

  EXPECT_STREQ(ps_opcode_name(PSOP_END), "RR_OPCODE_END");
  EXPECT_STREQ(ps_operand_name(PSARG_END), "RR_PARM_END");
  EXPECT_STREQ(ps_operand_name(PSARG_IF_NOT_WRMSLT), "IF_NOT_WRMSLT");
  EXPECT_EQ(ps_opcode_name(16), nullptr);
  EXPECT_EQ(ps_operand_name(31), nullptr);
  // Every name reads back to its own code.
  for (uint32_t op = 0; op < PS_OPCODES; ++op) {
    for (uint32_t arg = 0; arg < PS_OPERANDS; ++arg) {
      ps_print(buf, sizeof buf, 0, op, arg, 5);
      ASSERT_EQ(parse(PS_SUSPEND, buf), 1) << buf;
      expectSlot(PS_SUSPEND, 0, {op, arg, 5});
    }
  }
}

}  // namespace
