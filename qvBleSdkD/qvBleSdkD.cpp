// The BLE command daemon: serves the phone app's control protocol on the
// GATT streams that the Bluetooth daemon hands over as 88-byte records.
#include <unistd.h>

#include "qvBleServer.h"
#include "qvCsiKeys.h"
#include "qvInstance.h"
#include "qvLog.h"
#include "qvUtil.h"

namespace {
// CSI keys whose changes drive upload-status pushes, the offload readiness
// state and the metadata timer.
constexpr uint8_t kSubscribedKeys[] = {CSI_XEV_DEV_MGR_STAER,  CSI_XEV_YVO_STAER,   CSI_XEV_XEVA_STAER,
                                       CSI_XEV_FEATURE_ENABLE, CSI_XEV_ACTIVE,      CSI_XEV_AUTHORIZED,
                                       CSI_RECORDING,          CSI_NEW_MEDIA_AVAIL, CSI_SD_CARD_STATE,
                                       CSI_BV_PAUSED,          CSI_MODEL_NUMBER,    CSI_FS_UNSAFE_TO_WRITE};
}  // namespace

int main(int argc, char** argv) {
  (void)argc;
  // One BLE command daemon at a time: two would take the Bluetooth daemon's
  // records in turns. The lock is taken before detaching, so that a second
  // copy's refusal and status reach whoever started it, and before its
  // inboxes, which belong to the running copy.
  if (qvInstanceLock("qvBleSdkD", QV_PIDFILE_QVBLESDKD) != 0)
    return 1;
  int rc = daemon_init();
  if (rc != 0) {
    QV_KLOG(UTIL_LOG_ERROR, "qvBleD daemon_init failed %d", rc);
    return rc;
  }
  qvInstanceWritePid();
  QV_KLOG(UTIL_LOG_INFO, "Starting qvBleD daemon");
  QvBleServer* server = QvBleServer::get();
  rc = server->start();
  if (rc != 0) {
    QV_KLOG(UTIL_LOG_ERROR, "Failed to start daemon [%s]\n", argv[0]);
    QvBleServer::destroy();
    return rc;
  }
  // Waits for the thread to have come up, not for it to run still: a stop
  // request it served within the first second ends the daemon in order.
  for (int round = 0; !server->hasStarted(); ++round) {
    if (round == 10) {
      QvBleServer::destroy();
      QV_KLOG(UTIL_LOG_INFO, "Exiting qvBleSdkD daemon due to error");
      return -1;
    }
    QV_KLOG(UTIL_LOG_ERROR, "Waiting for qvBleSdkD fernwick thread to start");
    sleep(1);
  }
  for (uint8_t key : kSubscribedKeys)
    subscribeCsiKey(key);
  while (server->isRunning())
    sleep(1);
  for (uint8_t key : kSubscribedKeys)
    unsubscribeCsiKey(key);
  QvBleServer::destroy();
  QV_KLOG(UTIL_LOG_INFO, "Exiting qvBleD daemon");
  return 0;
}
