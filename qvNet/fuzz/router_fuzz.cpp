// Arbitrary bytes into the router's arrival steps, with a send function that
// only checks what would leave: nothing may crash or end the daemon, and
// every message sent must be a whole, valid one of at most 1500 bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "netIo.h"
#include "netStatus.h"
#include "netTables.h"
#include "powerOs.h"
#include "qvLog.h"
#include "qvTlv.h"
#include "tftpService.h"

// The common library's test seam for the system log (not in its public
// headers): a level word taken from the input must not reach a real log.
using QvSyslogSink = void (*)(int priority, const char* text);
void qvLogSetSyslogSink(QvSyslogSink sink);

namespace {

void noLog(int, const char*) {}

// The firmware service's outside programs never run here.
int noWait(const char* const*) {
  return 0;
}
int noChild(const char*, const char* const*) {
  return 0;
}
void noStop(int) {}

// Nor do the operating-system steps of the suspend and resume.
void noKill(const char*) {}
void noOp() {}
void noSleep(unsigned) {}
int64_t zeroTime() {
  return 0;
}
const PowerOs kNoOs = {noKill, noOp, noOp, noOp, noSleep, zeroTime};

int checkSend(const char* mbox, const uint8_t* msg, int len) {
  if (mbox == nullptr || len < TLV_HDR_LEN || len > QVMSG_MAX || sntlv_msg_len(msg, len) != len) {
    std::abort();
  }
  return NET_SENT;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  net_set_send(checkSend);
  tftp_set_runner({noWait, noChild, noStop});
  power_os_set(&kNoOs);
  qvLogSetSyslogSink(noLog);
  // Quiet logs; the header's reserved byte, which every reader ignores,
  // chooses the status: bit 0 suspended (the filter is on), bit 1 suspend
  // requested (camera commands are refused), bit 2 access point state on.
  g_debug_level = 0;
  g_debug = 0;
  status_reset();
  if (size > 2 && (data[2] & 1)) {
    set_status(STS_SUSPENDED);
  }
  if (size > 2 && (data[2] & 2)) {
    set_status(STS_SUSPEND_REQUESTED);
  }
  if (size > 2 && (data[2] & 4)) {
    set_status(STS_AP_STATE_ON);
  }
  uint8_t buf[QVMSG_MAX];
  std::memset(buf, 0, sizeof buf);
  size_t n = size < sizeof buf ? size : sizeof buf;
  if (n > 0) {
    std::memcpy(buf, data, n);
  }
  process_arriving_message(buf, static_cast<int>(size > sizeof buf ? sizeof buf + 1 : size), QVMSG_MAX);
  return 0;
}
