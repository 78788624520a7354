// qvControlD: the control daemon. Detaches, then serves the control
// library's commands on its command thread and push clients on its main
// thread until command 59 stops it.
#include "ctldListener.h"
#include "qvLog.h"
#include "qvUtil.h"

int main(int argc, char** argv) {
  const int rc = daemon_init();
  if (rc != 0) {
    QV_KLOG(UTIL_LOG_ERROR, "daemon_init failed %d", rc);
    return rc;
  }
  return qvcontrold_run(argc > 0 ? argv[0] : "qvControlD");
}
