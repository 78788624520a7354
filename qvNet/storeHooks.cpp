#include "storeHooks.h"

#include "analytics.h"
#include "configuration.h"
#include "csiStore.h"
#include "jsonFile.h"
#include "netIo.h"
#include "netNotices.h"
#include "netStatus.h"
#include "netWanl.h"
#include "powerSuspend.h"
#include "qvTlv.h"
#include "qvXevSM.h"
#include "qvauto.h"
#include "yysyWait.h"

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
  conf_set_hooks({runQvauto, sendFb, suspend_reset_started});
  // A suspend that waited for a camera command goes on from here.
  yysy_set_done(suspend_yy_done);
  anal_set_event_fn(wanl_raise);
  // The platform daemon's internet check drives the network configuration.
  anal_set_et_fn(xev_et_result);
  wanl_set_counter_names(anl_names, ANL_MAX);
}
