// Power sequences from outside: a text as CSI keys 85 (RESUME), 91
// (SUSPEND) and 93 (COLDBOOT) carry it, or a phone's packed
// RequestSetSuspendSequence turned into that text, compiled and then run by
// both interpreters. Nothing may crash, read out of bounds or loop for ever;
// every slot must hold codes of the tables; a text made from a request must
// compile back to the entries it was printed from.
//
// Input: byte 0 chooses the key (bits 0-1: 85, 91, 93, 85), a packed
// request instead of a text (bit 2) and the log lines (bit 3); byte 1 is
// the suspend's button, byte 2 the boot type, byte 3 the battery
// percentage, byte 4 the seconds between Hello Ready and the suspend's
// acknowledgement; the rest is the text or the request.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "netIo.h"
#include "netStatus.h"
#include "powerProto.h"
#include "powerRun.h"
#include "powerSeq.h"
#include "qvLog.h"
#include "wifman.h"

// The common library's test seam for the system log (not in its public
// headers).
using QvSyslogSink = void (*)(int priority, const char* text);
void qvLogSetSyslogSink(QvSyslogSink sink);

namespace {

constexpr size_t kHeader = 5;
// Resume-interpreter steps taken on the since-resume clock, and suspends in
// a row (the suspend interpreter's counter survives between them).
constexpr int kResumeSteps = 8;
constexpr int kSuspends = 3;

void noLog(int, const char*) {}

int noSend(const char*, const uint8_t*, int) {
  return NET_SENT;
}

void check(bool ok) {
  if (!ok) {
    std::abort();
  }
}

void checkCodelet(PsCodelet c) {
  const PsInstruction* code = ps_codelet(c);
  for (int i = 0; i < ps_codelet_slots(c); ++i) {
    check(code[i].time_unit < PS_OPCODES && code[i].power_state < PS_OPERANDS);
  }
}

// The compiled slots printed again give the text they came from, as long as
// no entry went past the last slot.
void checkRoundTrip(PsCodelet c, const std::string& text, int count) {
  if (count >= ps_codelet_slots(c) - 1) {
    return;
  }
  const PsInstruction* code = ps_codelet(c);
  std::string again;
  for (int i = 0; i < count; ++i) {
    char entry[64];
    int n = ps_print(entry, sizeof entry, i, code[i].time_unit, code[i].power_state, code[i].time_value);
    check(n > 0 && static_cast<size_t>(n) < sizeof entry);
    again += entry;
  }
  check(again == text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kHeader) {
    return 0;
  }
  net_set_send(noSend);
  qvLogSetSyslogSink(noLog);
  g_debug = 0;
  g_debug_level = (data[0] & 8) != 0 ? 32 : 0;
  status_reset();
  ps_load_builtin();
  power_run_reset();
  set_since_resume(0);

  static const PsCodelet kByKey[4] = {PS_RESUME, PS_SUSPEND, PS_COLDBOOT, PS_RESUME};
  const PsCodelet codelet = kByKey[data[0] & 3];
  const bool request = (data[0] & 4) != 0;
  const uint8_t button = data[1];
  const uint8_t boot = data[2];
  psm_set_battery(data[3]);
  const int64_t delta = data[4];
  const uint8_t* payload = data + kHeader;
  const size_t len = size - kHeader;

  std::string text;
  if (request) {
    static char out[CSI_VALUE_MAX + 1];
    int n = power_proto_to_text(payload, len, out, sizeof out);
    if (n < 0) {
      return 0;
    }
    check(static_cast<size_t>(n) <= CSI_VALUE_MAX && std::strlen(out) == static_cast<size_t>(n));
    text.assign(out, static_cast<size_t>(n));
    int count = ps_parse(codelet, text.data(), text.size());
    check(count > 0);
    checkRoundTrip(codelet, text, count);
  } else {
    text.assign(reinterpret_cast<const char*>(payload), len);
    int count = ps_parse(codelet, text.data(), text.size());
    check(count >= 0 && count < ps_codelet_slots(codelet));
  }
  checkCodelet(codelet);

  // The resume interpreter as the tick drives it: each wait moves the clock
  // to the next step's time.
  const int which = codelet == PS_COLDBOOT ? 2 : 1;
  run_resume(0, which);
  for (int i = 0; i < kResumeSteps; ++i) {
    int32_t next = psm_next_time();
    if (next > static_cast<int32_t>(get_since_resume())) {
      set_since_resume(static_cast<uint32_t>(next));
    }
    run_resume(1, which);
    check(power_context(codelet).pc < static_cast<uint32_t>(ps_codelet_slots(codelet)));
  }

  for (int i = 0; i < kSuspends; ++i) {
    run_suspend(button, i == 0 ? boot : static_cast<uint8_t>(BOOT_SILENT_RTC), 1000, 1000 + delta);
    check(power_context(PS_SUSPEND).pc < static_cast<uint32_t>(PS_SLOTS_LONG));
    const int32_t alarm = power_wake_alarm();
    check(power_wake_seconds() == (alarm > 0 ? static_cast<uint32_t>(alarm) : 0u));
  }
  return 0;
}
