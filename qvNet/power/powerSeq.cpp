/*
 * Compiles the text of a power sequence into one of three fixed codelets and prints single
 * instructions back as text. ps_parse() walks the text with scanEntry(), which takes the four
 * fields of an entry through a bounded Scanner, and lookup() turns the two names into codes by
 * their position in the name tables. The codelets are shared mutable arrays that ps_codelet()
 * hands out by pointer, so a parse or ps_load_builtin() changes them in place for whoever holds
 * one.
 */
#include "powerSeq.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "qvLog.h"

namespace {

// A name's position is its code, so the order must follow PsOpcode. The array must also stay full:
// a missing entry would be a null pointer, which lookup() passes to strcmp().
constexpr std::array<const char*, PS_OPCODES> kOpcodeNames = {
    "NOP",      "MINS",    "HOURS",     "DAYS",   "SECS",     "JMP",   "SKIP", "DECR_JNZ",
    "DECR_SNZ", "SET_REG", "SET_BTSLO", "MTIMER", "TEST_JNZ", "PHOTO", "STOP", "RR_OPCODE_END",
};

constexpr std::array<const char*, PS_OPERANDS> kOperandNames = {
    "PWR_NO_DIFF",   "PWR_ALL_ON",  "PWR_AP_OFF",  "PWR_RC_OFF",   "PWR_ALL_OFF",   "PWR_SR_OFF",
    "PWR_BT_OFF",    "REG_A",       "REG_B",       "REG_C",        "IF_BAT_GT_C",   "IF_BAT_LT_C",
    "IF_RC_BUTT",    "IF_APP_BUTT", "IF_BLE_BUTT", "IF_CAM_BUTT",  "IF_NOT_EXTPWR", "IF_EXTPWR",
    "PWR_RESTORE",   "IF_AP_ASSOC", "IF_ACTIVE",   "IF_QUICK_OFF", "IF_NOT_CLDSLT", "IF_NOT_COLD",
    "IF_NOT_WRMSLT", "IF_NOT_WARM", "CONTINUE",    "PWR_AP_ASSOC", "SET_MTIMER",    "PWR_BLE_ONLY",
    "RR_PARM_END",
};

// Longest name an entry may carry.
constexpr int kNameMax = 13;

template <size_t N>
constexpr std::array<PsInstruction, N> builtin(int32_t firstWait) {
  std::array<PsInstruction, N> code{};
  for (size_t i = 0; i < N; ++i) {
    code[i] = {i < 15 ? PSOP_STOP : PSOP_NOP, PSARG_PWR_NO_DIFF, 0};
  }
  code[0] = {PSOP_MINS, PSARG_PWR_ALL_ON, firstWait};
  code[1] = {PSOP_MINS, PSARG_PWR_AP_OFF, 0};
  return code;
}

// Both are computed at compile time, so the codelets copied from them are filled before any
// dynamic initialiser runs.
constexpr auto kBuiltinShort = builtin<PS_SLOTS_SHORT>(10);
constexpr auto kBuiltinLong = builtin<PS_SLOTS_LONG>(20);

// The codelets hold their built-in contents from the start of the process.
std::array<PsInstruction, PS_SLOTS_SHORT> g_coldboot = kBuiltinShort;
std::array<PsInstruction, PS_SLOTS_SHORT> g_resume = kBuiltinShort;
std::array<PsInstruction, PS_SLOTS_LONG> g_suspend = kBuiltinLong;

struct Entry {
  int32_t index = 0;
  char operand[kNameMax + 1] = "";
  int32_t value = 0;
  char opcode[kNameMax + 1] = "";
};

class Scanner {
 public:
  Scanner(const char* p, const char* end) : begin_(p), p_(p), end_(end) {}

  bool number(int32_t* out) {
    while (p_ < end_ && isSpace(*p_)) {
      ++p_;
    }
    bool negative = false;
    if (p_ < end_ && (*p_ == '-' || *p_ == '+')) {
      negative = *p_ == '-';
      ++p_;
    }
    if (p_ >= end_ || *p_ < '0' || *p_ > '9') {
      return false;
    }
    // Out-of-range numbers saturate, as on the camera's 32-bit processor.
    int64_t v = 0;
    while (p_ < end_ && *p_ >= '0' && *p_ <= '9') {
      // Checking before the multiplication keeps v far inside 64 bits, while the remaining digits
      // are still consumed. For 99999999999 the sum stops at 9999999999 and the result is
      // 2147483647; with a minus sign it is -2147483648.
      if (v <= INT32_MAX) {
        v = v * 10 + (*p_ - '0');
      }
      ++p_;
    }
    if (negative) {
      v = -v;
    }
    *out = v > INT32_MAX ? INT32_MAX : (v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v));
    return true;
  }

  bool literal(char c) {
    if (p_ < end_ && *p_ == c) {
      ++p_;
      return true;
    }
    return false;
  }

  bool name(char stop, char* out) {
    int n = 0;
    // Stopping at 13 characters does not fail here; the caller's next literal() then finds the
    // 14th character instead of the separator, and the entry is refused.
    while (n < kNameMax && p_ < end_ && *p_ != stop) {
      out[n++] = *p_++;
    }
    out[n] = '\0';
    return n > 0;
  }

  int used() const { return static_cast<int>(p_ - begin_); }

 private:
  static bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
  }

  const char* begin_;
  const char* p_;
  const char* end_;
};

// Reads one entry as the scan format "%d,%13[^,],%d,%13[^;];%n" reads it,
// never past `end`: the numbers skip white space before them, the names take
// 1 to 13 characters other than their terminator. Returns the number of
// fields converted (0 to 4); *used is the length of the whole entry, or -1
// when its closing ';' is missing.
int scanEntry(const char* p, const char* end, Entry* e, int* used) {
  Scanner s(p, end);
  *used = -1;
  if (!s.number(&e->index)) {
    return 0;
  }
  if (!s.literal(',') || !s.name(',', e->operand)) {
    return 1;
  }
  if (!s.literal(',') || !s.number(&e->value)) {
    return 2;
  }
  if (!s.literal(',') || !s.name(';', e->opcode)) {
    return 3;
  }
  // Without the ';' all four fields still count as converted, so the caller has to test *used as
  // well as the return value.
  if (s.literal(';')) {
    *used = s.used();
  }
  return 4;
}

template <size_t N>
uint32_t lookup(const std::array<const char*, N>& names, const char* name) {
  for (size_t i = 0; i < N; ++i) {
    if (std::strcmp(names[i], name) == 0) {
      return static_cast<uint32_t>(i);
    }
  }
  return 0;
}

}  // namespace

const char* ps_opcode_name(uint32_t code) {
  return code < PS_OPCODES ? kOpcodeNames[code] : nullptr;
}

const char* ps_operand_name(uint32_t code) {
  return code < PS_OPERANDS ? kOperandNames[code] : nullptr;
}

PsInstruction* ps_codelet(PsCodelet codelet) {
  switch (codelet) {
    case PS_COLDBOOT:
      return g_coldboot.data();
    case PS_RESUME:
      return g_resume.data();
    case PS_SUSPEND:
      return g_suspend.data();
  }
  return nullptr;
}

int ps_codelet_slots(PsCodelet codelet) {
  return codelet == PS_SUSPEND ? PS_SLOTS_LONG : PS_SLOTS_SHORT;
}

void ps_load_builtin() {
  g_coldboot = kBuiltinShort;
  g_resume = kBuiltinShort;
  g_suspend = kBuiltinLong;
}

int ps_parse(PsCodelet codelet, const char* text, size_t len) {
  PsInstruction* code = ps_codelet(codelet);
  if (code == nullptr || text == nullptr) {
    return 0;
  }
  // The text ends at its first NUL, as a C string would.
  const int length = static_cast<int>(strnlen(text, len < CSI_VALUE_MAX ? len : CSI_VALUE_MAX));
  // The index of the last slot, which s never passes. In a 32-slot codelet the first 31 entries
  // raise s to 31; the 32nd and later ones are all written to slot 31, and the result stays 31.
  const int counted = ps_codelet_slots(codelet) - 1;
  int p = 0;
  int s = 0;
  // Each good entry moves p past its ';' and a bad one sets it to length, so the loop ends. Text
  // after the last ';' counts as an entry too: "0,PWR_ALL_ON,10,MINS;" with a newline behind it
  // returns 2 and leaves slot 1 a NOP.
  while (p < length) {
    Entry e;
    int used = -1;
    int fields = scanEntry(text + p, text + length, &e, &used);
    PsInstruction& slot = code[s];
    if (fields < 4 || used < 0) {
      // A malformed entry is kept as a harmless slot and ends the text.
      slot = {PSOP_NOP, PSARG_PWR_NO_DIFF, 0};
      p = length;
    } else {
      slot = {lookup(kOpcodeNames, e.opcode), lookup(kOperandNames, e.operand), e.value};
      p += used;
    }
    if (s < counted) {
      ++s;
    } else if (qvDebugOn(16)) {
      // The sequence's text came from outside: the rest shown escaped.
      const std::string rest = qvLogEscape(text + p, static_cast<size_t>(length > p ? length - p : 0));
      qvDebugTag("PSMS", "   ERROR: Codelet overrun! [%d] %02x,%d, %02x   remaining(len=%d)=>%.*s\n", s,
                 slot.power_state, slot.time_value, slot.time_unit, p, static_cast<int>(rest.size()),
                 rest.c_str());
    }
  }
  return s;
}

int ps_print(char* buf, size_t size, int index, uint32_t opcode, uint32_t operand, int32_t value) {
  const char* op = ps_opcode_name(opcode);
  const char* arg = ps_operand_name(operand);
  if (op == nullptr || arg == nullptr) {
    return -1;
  }
  // A result of size or more means the text was cut, so a caller that appends entry after entry
  // must compare before moving on by it.
  return std::snprintf(buf, size, "%d,%s,%d,%s;", index, arg, static_cast<int>(value), op);
}
