// qvPlatform: platform chores for the network manager on "/to_pla".
#include <curl/curl.h>

#include <cstdlib>

#include "plaCloud.h"
#include "plaDaemon.h"
#include "qvInstance.h"
#include "qvLog.h"
#include "qvUtil.h"

int main() {
  // One platform daemon at a time: two would read "/to_pla" in turns.
  if (qvInstanceLock("qvPlatform", QV_PIDFILE_QVPLATFORM) != 0) {
    return 1;
  }
  int rc = daemon_init();
  if (rc != 0) {
    QV_DMSG(16, "%s: daemon_init failed %d\n", "main", rc);
    return rc;
  }
  qvInstanceWritePid();
  QV_DMSG(8, "\nStarting qvPlatform %s\n", "daemon");
  curl_global_init(CURL_GLOBAL_DEFAULT);
  pla_cloud_load();
  pla_run();
  return -1;
}
