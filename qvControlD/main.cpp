// qvControlD: the control daemon. Detaches, then serves the control
// library's commands on its command thread and push clients on its main
// thread until command 59 stops it.
#include "ctldListener.h"
#include "qvInstance.h"
#include "qvLog.h"
#include "qvUtil.h"

int main(int argc, char** argv) {
  // One control daemon at a time: two would read "/to_qvCtlD" in turns and
  // answer each other's requests.
  if (qvInstanceLock("qvControlD", QV_PIDFILE_QVCONTROLD) != 0) {
    return 1;
  }
  const int rc = daemon_init();
  if (rc != 0) {
    QV_KLOG(UTIL_LOG_ERROR, "daemon_init failed %d", rc);
    return rc;
  }
  qvInstanceWritePid();
  return qvcontrold_run(argc > 0 ? argv[0] : "qvControlD");
}
