// qvNet: the network manager daemon. It detaches, loads its identity and
// configuration, creates its inbox "/to_qvnet" and a one-second timer, and
// then handles messages and ticks one at a time for ever (see DESIGN.md).
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "netLoop.h"
#include "netNotices.h"
#include "netSteps.h"
#include "qvLog.h"
#include "qvMbox.h"
#include "qvTlv.h"
#include "qvUtil.h"
#include "qvauto.h"
#include "storeHooks.h"

#ifndef QVNET_BUILDER
#define QVNET_BUILDER "unknown"
#endif
#ifndef QVNET_REVISION
#define QVNET_REVISION "unknown"
#endif

namespace {

// One network manager at a time: two would write the same configuration
// files. The lock is a flock on the pid file, taken before detaching: it
// belongs to the open file, which the detached child keeps, so it holds for
// the daemon's whole life and goes with its end, whatever the end.
constexpr const char* kPidPath = "/tmp/qvnet.pid";

int g_pid_fd = -1;

// 0 with the lock held, 1 when another instance holds it, -1 when the pid
// file cannot be opened.
int lockInstance(char* holder, size_t holderCap) {
  int fd = open(kPidPath, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) {
    std::snprintf(holder, holderCap, "%s", std::strerror(errno));
    return -1;
  }
  fchmod(fd, 0644);
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ssize_t n = pread(fd, holder, holderCap - 1, 0);
    holder[n > 0 ? n : 0] = '\0';
    holder[std::strcspn(holder, "\n")] = '\0';
    close(fd);
    return 1;
  }
  g_pid_fd = fd;
  return 0;
}

// The running daemon's pid, written once it has detached.
void writePid() {
  char text[32];
  int n = std::snprintf(text, sizeof text, "%d\n", static_cast<int>(getpid()));
  if (ftruncate(g_pid_fd, 0) != 0 || pwrite(g_pid_fd, text, static_cast<size_t>(n), 0) != n) {
    QV_DMSG(16, "qvNet: pid not written to %s\n", kPidPath);
  }
}

void banner() {
  if (!qvDebugOnTopic(8, 0x1000)) {
    return;
  }
  qvDebugPrint("\nStarting qvNet %s ", "daemon");
  qvDebugPrint("version %d.%d.%d.%d  built on %s %s by %s at %s\n\n", 5, 0, 1, 1, __DATE__, __TIME__,
               QVNET_BUILDER, QVNET_REVISION);
  // Commands of the real-time side's console: should the Linux console be
  // wired into that console's input by mistake, the camera beeps, blinks and
  // restarts at once, which makes the fault visible.
  qvDebugPrint("Test for debug cable shorted to RTOS console input:");
  qvDebugPrint("t api system beep_blink beep_blink_error\n");
  qvDebugPrint("t api system beep_blink beep_blink_error\n");
  qvDebugPrint("reboot yes\n");
}

}  // namespace

int main() {
  char holder[32] = "";
  int locked = lockInstance(holder, sizeof holder);
  if (locked != 0) {
    if (locked > 0) {
      std::fprintf(stderr, "qvNet: another qvNet is already running (pid %s); not starting a second one\n",
                   holder[0] != '\0' ? holder : "unknown");
      QV_DMSG(8, "qvNet: another qvNet is already running (pid %s); not starting a second one\n",
              holder[0] != '\0' ? holder : "unknown");
    } else {
      std::fprintf(stderr, "qvNet: cannot open %s (%s); not starting\n", kPidPath, holder);
      QV_DMSG(8, "qvNet: cannot open %s (%s); not starting\n", kPidPath, holder);
    }
    return 1;
  }
  int rc = daemon_init();
  if (rc != 0) {
    QV_DMSG_AT(16, "main", "%s %d: daemon_init failed %d\n", "main", __LINE__, rc);
    return rc;
  }
  writePid();
  banner();
  store_hooks_init();
  load_manufacturing_data();
  apply_model_features();
  read_configuration();
  apply_led_style();
  apply_wireless_state();
  load_debug_words();
  load_start_values();

  NetLoop loop;
  loop.timer_fd = net_timer_open();
  if (loop.timer_fd < 0) {
    std::exit(-1);
  }
  if (net_inbox_open(loop) != 0) {
    qvAssertFail(__FILE__, __func__, __LINE__,
                 "qvMbox_rxopen(QVMBOXtoQVNET, QVMSG_MAX_COUNT_LG, &rxqToQVnet) == 0");
  }
  subscribe_self();
  char autoBuf[QVMSG_MAX];
  qvauto(autoBuf, sizeof autoBuf, 0);

  for (;;) {
    net_pass(loop);
  }
}
