// What the Wi-Fi driver reports, from outside bytes. Byte 0 chooses:
//   0  an nl80211 event: the rest is the generic-netlink payload (command
//      byte, version, reserved word, attributes) under a netlink header
//   1  a firmware-crash message of the recovery socket, received as the
//      daemon receives it (byte 1: the chip, even AR6134 with its netlink
//      header, odd QCA9377 with a kernel uevent text)
//   2  a line of the access point's signal report
// The daemon's ways out (mailboxes, programs, files, supplicant) are sinks,
// and the state starts afresh for every input.
#include <linux/netlink.h>
#include <netlink/msg.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "athDrvEvents.h"
#include "athFuzzQuiet.h"
#include "athIo.h"
#include "athLoop.h"
#include "athRecovery.h"
#include "athState.h"
#include "provisionNeeds.h"
#include "qvLog.h"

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

void freshDaemon() {
  ath_state_reset();
  ath_io() = AthIo{noSend, noRun, noWrite, noWpa};
  ath_needs_reset();
  ath_wire_modules();
  ath_fuzz_quiet();
  ath_needs().send_qvnet = noSend;
  ath_needs().run = noRunArgv;
  ath_needs().sleep_ms = noSleep;
  ath_needs().start_scan = noScan;
  g_debug_level = 0;
  g_debug = 0;
}

void driverEvent(const uint8_t* data, size_t size) {
  std::vector<uint8_t> buffer(NLMSG_HDRLEN + size);
  nlmsghdr header{};
  header.nlmsg_len = static_cast<uint32_t>(buffer.size());
  header.nlmsg_type = 0x1c;  // the family id the kernel gave nl80211
  std::memcpy(buffer.data(), &header, sizeof header);
  if (size != 0)
    std::memcpy(buffer.data() + NLMSG_HDRLEN, data, size);
  nl_msg* msg = nlmsg_convert(reinterpret_cast<nlmsghdr*>(buffer.data()));
  if (msg == nullptr)
    return;
  process_drv_event(msg, nullptr);
  nlmsg_free(msg);
}

void crashMessage(uint8_t chip, const uint8_t* data, size_t size) {
  g_wifi_hw = (chip & 1) == 0 ? WIFI_HW_AR6134 : WIFI_HW_QCA9377;
  // An AR6134 crash resets the chip at once, with the real pauses of an
  // SDIO reset (seconds): the harness stops at the decision.
  if (g_wifi_hw == WIFI_HW_AR6134 && size >= NLMSG_HDRLEN + 10 &&
      std::memcmp(data + NLMSG_HDRLEN, "FW_CRASH=1", 10) == 0)
    return;
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, pair) != 0)
    return;
  if (size != 0 && send(pair[0], data, size, MSG_DONTWAIT) == static_cast<ssize_t>(size))
    fw_recovery_receive(pair[1]);
  close(pair[0]);
  close(pair[1]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool once = [] {
    g_scantimer_fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK);
    return true;
  }();
  (void)once;
  if (size < 2 || size > 4096)
    return 0;
  freshDaemon();
  switch (data[0] % 3) {
    case 0:
      driverEvent(data + 1, size - 1);
      break;
    case 1:
      crashMessage(data[1], data + 2, size - 2);
      break;
    case 2: {
      const std::string line(reinterpret_cast<const char*>(data + 1), size - 1);
      parse_ap_rssi_line(line.c_str());
      break;
    }
  }
  return 0;
}
