// qvBtMan: the Bluetooth manager. One thread: a select loop over the inbox
// "/to_ble" and the state-machine helper's timer descriptor.
#include <cstdio>
#include <cstdlib>

#include "btmHandlers.h"
#include "btmLog.h"
#include "btmMain.h"
#include "btmMsgs.h"
#include "qvInstance.h"
#include "qvMailboxes.h"
#include "qvMbox.h"
#include "qvUtil.h"
#include "sm_helper.h"

int main() {
  // One Bluetooth manager at a time: two would read "/to_ble" in turns.
  if (qvInstanceLock("qvBtMan", QV_PIDFILE_QVBTMAN) != 0) {
    return 1;
  }
  const int rc = daemon_init_ext(0);
  if (rc != 0) {
    std::printf("%s %d: daemon_init failed %d\n", __func__, __LINE__, rc);
    BTM_LOG(BTM_ERR, "%s %d: daemon_init failed %d", __func__, __LINE__, rc);
    std::exit(rc);
  }
  qvInstanceWritePid();
  g_debug_level = BTM_DEBUG_START;

  // A full inbox drops what comes, so it takes the start's largest burst
  // whole: the network manager answers the Bluetooth daemon's CSI
  // registration with one notice per key (15) and the reply, back to back,
  // and the notices of keys set meanwhile and the answers to the daemon's
  // own CSI writes come too (24 messages when none is read in time). It is
  // as deep as the other inboxes that several programs write to.
  qvMboxAttr rxqFrQV;
  if (qvMbox_rxopen(QVMBOXtoBLE, QVMSG_MAX_COUNT_LG, &rxqFrQV) != 0) {
    qvAssertFail(__FILE__, __func__, __LINE__,
                 "qvMbox_rxopen(QVMBOXtoBLE, QVMSG_MAX_COUNT_LG, &rxqFrQV) == 0");
  }

  if (btm_init_devices() != 0) {
    BTM_LOG(BTM_ERR, "Error: the device table cannot be made");
  }
  if (init_modules() != 0) {
    btm_assert_fail(__func__, __FILE__, __LINE__, "false");
  }
  const int sm_timer_fd = sm_timer_get_fd();
  BTM_LOG(BTM_INFO, "sm_timer_fd=%d, rxqFrQV.mqd=%d", sm_timer_fd, static_cast<int>(rxqFrQV.mqd));
  BTM_ASSERT(sm_timer_fd >= 0);
  state_machines_run();

  static uint8_t buf[QVMSG_MAX];
  for (;;) {
    btm_loop_pass(&rxqFrQV, buf, sizeof buf);
  }
}
