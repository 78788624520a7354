// Power sequences: small programs that decide which radios stay powered,
// and for how long, after a cold boot (COLDBOOT), after a resume (RESUME)
// and while the camera sleeps (SUSPEND, which also sets the wake alarm).
//
// A sequence travels and is stored as text, one entry per instruction:
//   index,OPERAND,value,OPCODE;
// e.g. "0,PWR_ALL_ON,10,MINS;1,PWR_ALL_OFF,0,MINS;". The index is read and
// ignored (an entry's slot is its position in the text); names are at most
// 13 characters; an unknown name reads as code 0. Texts come from CSI keys
// 85 (RESUME), 91 (SUSPEND) and 93 (COLDBOOT) and are compiled into three
// fixed codelets that live for the whole process; the interpreters
// (powerRun.h) execute them. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qvCsiKeys.h"

// Opcodes: the wait unit of time_value, or the operation of the entry.
enum PsOpcode : uint32_t {
  PSOP_NOP = 0,
  PSOP_MINS = 1,
  PSOP_HOURS = 2,
  PSOP_DAYS = 3,
  PSOP_SECS = 4,
  PSOP_JMP = 5,
  PSOP_SKIP = 6,
  PSOP_DECR_JNZ = 7,
  PSOP_DECR_SNZ = 8,
  PSOP_SET_REG = 9,
  PSOP_SET_BTSLO = 10,
  PSOP_MTIMER = 11,
  PSOP_TEST_JNZ = 12,
  PSOP_PHOTO = 13,
  PSOP_STOP = 14,
  PSOP_END = 15,  // "RR_OPCODE_END"
};
constexpr uint32_t PS_OPCODES = 16;

// Operands: a power state, a register or a condition.
enum PsOperand : uint32_t {
  PSARG_PWR_NO_DIFF = 0,
  PSARG_PWR_ALL_ON = 1,
  PSARG_PWR_AP_OFF = 2,
  PSARG_PWR_RC_OFF = 3,
  PSARG_PWR_ALL_OFF = 4,
  PSARG_PWR_SR_OFF = 5,
  PSARG_PWR_BT_OFF = 6,
  PSARG_REG_A = 7,
  PSARG_REG_B = 8,
  PSARG_REG_C = 9,
  PSARG_IF_BAT_GT_C = 10,
  PSARG_IF_BAT_LT_C = 11,
  PSARG_IF_RC_BUTT = 12,
  PSARG_IF_APP_BUTT = 13,
  PSARG_IF_BLE_BUTT = 14,
  PSARG_IF_CAM_BUTT = 15,
  PSARG_IF_NOT_EXTPWR = 16,
  PSARG_IF_EXTPWR = 17,
  PSARG_PWR_RESTORE = 18,
  PSARG_IF_AP_ASSOC = 19,
  PSARG_IF_ACTIVE = 20,
  PSARG_IF_QUICK_OFF = 21,
  PSARG_IF_NOT_CLDSLT = 22,
  PSARG_IF_NOT_COLD = 23,
  PSARG_IF_NOT_WRMSLT = 24,
  PSARG_IF_NOT_WARM = 25,
  PSARG_CONTINUE = 26,
  PSARG_PWR_AP_ASSOC = 27,
  PSARG_SET_MTIMER = 28,
  PSARG_PWR_BLE_ONLY = 29,
  PSARG_END = 30,  // "RR_PARM_END"
};
constexpr uint32_t PS_OPERANDS = 31;

// One instruction. The fields carry the names of the protobuf entry they map
// to one to one: time_unit is the opcode, power_state the operand.
struct PsInstruction {
  uint32_t time_unit;
  uint32_t power_state;
  int32_t time_value;
};

enum PsCodelet : int {
  PS_COLDBOOT = 0,
  PS_RESUME = 1,
  PS_SUSPEND = 2,
};
constexpr int PS_CODELETS = 3;
constexpr int PS_SLOTS_SHORT = 32;  // COLDBOOT, RESUME
constexpr int PS_SLOTS_LONG = 64;   // SUSPEND

// Name of a code, or null outside the table.
const char* ps_opcode_name(uint32_t code);
const char* ps_operand_name(uint32_t code);

// Compiles a text of `len` bytes (it ends earlier at a NUL; at most
// CSI_VALUE_MAX bytes are read) into the codelet and returns the number of
// entries counted, at most slots - 1. Entry i goes to slot i; entries
// beyond the counted maximum all land in the last slot, the last one
// winning (logged as an overrun at level 16). An entry that does not scan
// (a missing field or separator, an operand name over 13 characters, a
// missing ';') becomes an all-zero slot and ends the text; it is counted.
// Slots behind the last entry keep what they held. An empty text changes
// nothing and returns 0.
int ps_parse(PsCodelet codelet, const char* text, size_t len);

// Writes one entry "%d,%s,%d,%s;" (index, operand name, value, opcode name)
// into buf, cut to size; returns the length of the whole entry as snprintf
// does, or -1 for a code outside the tables (nothing written).
int ps_print(char* buf, size_t size, int index, uint32_t opcode, uint32_t operand, int32_t value);

// The codelet's slots (32 or 64) and their number.
PsInstruction* ps_codelet(PsCodelet codelet);
int ps_codelet_slots(PsCodelet codelet);
// Puts the built-in contents back into all three codelets: slot 0 a wait of
// 10 minutes (20 for SUSPEND) with everything on, slot 1 a wait of 0 with
// the access point off, slots 2-14 "STOP", the rest "NOP".
void ps_load_builtin();
