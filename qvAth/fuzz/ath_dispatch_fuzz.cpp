// Mailbox bytes into the Wi-Fi manager's dispatcher, with its ways out
// caught: no input may crash it or end the process.
#include <sys/timerfd.h>

#include <cstdint>
#include <cstring>

#include "athCmds.h"
#include "athIo.h"
#include "athLoop.h"
#include "athState.h"
#include "provisionNeeds.h"
#include "qvLog.h"
#include "qvTlv.h"

namespace {

int noSend(const uint8_t*, int) {
  return 0;
}
int noRun(const std::vector<std::string>&, bool) {
  return 0;
}
int noWrite(const char*, const std::string&) {
  return 0;
}
int noWpa(AthWpaConn, const char*, size_t) {
  return 0;
}
int noRunArgv(const char* const*) {
  return 0;
}
void noSleep(int) {}
int noScan() {
  return 0;
}

// "MD" and "WI" bring the radio up (driver, supplicants, debugfs): nothing a
// harness can stand in for. Their arguments have a harness of their own.
bool startsTheRadio(const uint8_t* buf, int len) {
  if (sntlv_validate(buf, len) != 0) {
    return false;
  }
  const uint8_t* cmd = tlv_find(buf, TLV_CMD);
  if (cmd == nullptr || tlv_elem_len(cmd) < 2) {
    return false;
  }
  const uint8_t* c = tlv_elem_value(cmd);
  return (c[0] == 'M' && c[1] == 'D') || (c[0] == 'W' && c[1] == 'I');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool once = [] {
    g_scantimer_fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK);
    return true;
  }();
  (void)once;
  ath_state_reset();
  ath_io() = AthIo{noSend, noRun, noWrite, noWpa};
  ath_needs_reset();
  ath_wire_modules();
  ath_needs().send_qvnet = noSend;
  ath_needs().run = noRunArgv;
  ath_needs().sleep_ms = noSleep;
  ath_needs().start_scan = noScan;
  g_debug_level = 0;
  g_debug = 0;
  uint8_t buf[QVMSG_MAX] = {};
  size_t n = size < sizeof buf ? size : sizeof buf;
  std::memcpy(buf, data, n);
  if (!startsTheRadio(buf, static_cast<int>(n))) {
    ath_process_qvmsg(buf, static_cast<int>(n), sizeof buf);
  }
  return 0;
}
