// qvNet: the network manager daemon. It detaches, creates its inbox
// "/to_qvnet", loads its identity and configuration, makes a one-second
// timer, and then handles messages and ticks one at a time for ever (see
// DESIGN.md).
#include <cstdlib>

#include "netLoop.h"
#include "netNotices.h"
#include "netSteps.h"
#include "qvInstance.h"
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
  // One network manager at a time: two would write the same configuration
  // files.
  if (qvInstanceLock("qvNet", QV_PIDFILE_QVNET) != 0) {
    return 1;
  }
  int rc = daemon_init();
  if (rc != 0) {
    QV_DMSG_AT(16, "main", "%s %d: daemon_init failed %d\n", "main", __LINE__, rc);
    return rc;
  }
  qvInstanceWritePid();
  banner();
  // The inbox comes first: the start-up steps post values to the daemon's
  // own store through it (the access point's MAC among them), which the
  // loop takes in once it runs. Without it they would be lost.
  NetLoop loop;
  if (net_inbox_open(loop) != 0) {
    qvAssertFail(__FILE__, __func__, __LINE__,
                 "qvMbox_rxopen(QVMBOXtoQVNET, QVMSG_MAX_COUNT_LG, &rxqToQVnet) == 0");
  }
  store_hooks_init();
  load_manufacturing_data();
  apply_model_features();
  read_configuration();
  apply_led_style();
  apply_wireless_state();
  load_debug_words();
  load_start_values();

  loop.timer_fd = net_timer_open();
  if (loop.timer_fd < 0) {
    std::exit(-1);
  }
  subscribe_self();
  char autoBuf[QVMSG_MAX];
  qvauto(autoBuf, sizeof autoBuf, 0);

  for (;;) {
    net_pass(loop);
  }
}
