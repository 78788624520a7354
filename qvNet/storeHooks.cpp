#include "storeHooks.h"

#include "analytics.h"
#include "configuration.h"
#include "csiStore.h"
#include "jsonFile.h"
#include "netIo.h"
#include "netNotices.h"
#include "netStatus.h"
#include "netWanl.h"
#include "qvTlv.h"
#include "qvauto.h"

namespace {

bool suspended() {
  return if_status(STS_SUSPENDED) != 0;
}

void runQvauto(int force) {
  char buf[QVMSG_MAX];
  qvauto(buf, sizeof buf, force);
}

void sendFb() {
  PLsendFB();
}

}  // namespace

void store_hooks_init() {
  csi_set_send(net_send);
  json_set_suspended_fn(suspended);
  // The suspend sequencing's reset event and the network-configuration
  // machine join here once the daemon has them.
  conf_set_hooks({runQvauto, sendFb, nullptr});
  anal_set_event_fn(wanl_raise);
  wanl_set_counter_names(anl_names, ANL_MAX);
}
