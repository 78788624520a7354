/*
 * Handles the suspend command in stages, several of which can end it early. The request is stored
 * first, with its response argument added, so that the answer can be sent from a later exit or
 * after a reset. The station machine then learns who asked, and shell commands arm the chip
 * according to its kind.
 */
#include "athSuspend.h"

#include <time.h>

#include "athDriver.h"
#include "athEvents.h"
#include "athIo.h"
#include "athSta.h"
#include "athState.h"
#include "mdnsAdvert.h"
#include "qvTlv.h"
#include "staMachine.h"

int ATsetWS(uint8_t* msg, int len, int cap, int) {
  g_suspended = 1;
  int added = sntlv_add_dat(msg, cap, TLV_RSPARG, 1, 0);
  ath_save_ws(msg, len + added);
  if (g_wireless_ready == 0) {
    ATH_LOG(ATH_DBG, 31, "qvAth Suspending without Wifi driver installed...\n");
    send_ws_ack();
    return -1;
  }
  if (g_mdns_ready != 0) {
    qvAth_mDNS_services_stop();
  }
  enum { kArg, kSrc, kSlots };
  static constexpr qvTlvPolicy kPolicy[kSlots] = {{TLV_CMDARG, 0, TLV_VALUE_MAX}, {TLV_SRC, 0, TLV_NAME_MAX}};
  const qvTlvRead in(msg, kPolicy);
  if (!SNTLV_REQUIRE(in.slot, sntlv_row(kArg) | sntlv_row(kSrc))) {
    // Nothing to arm by: the camera still gets its answer.
    send_ws_ack();
    return -1;
  }
  // The first argument byte tells who asked: 1 is the remote, another value or an empty argument
  // counts as the camera. The length is tested first so that an empty value is not read.
  bool byRc = in[kArg].len >= 1 && in[kArg].value[0] == 1;
  if (byRc) {
    sm_post_event(STA_EVT_WS_BY_RC);
    // A connected or disconnecting station goes back to connecting; the other modes stay as they
    // are.
    if (g_sta_mode == STA_MODE_CONNECTED || g_sta_mode == STA_MODE_DISCONNECTING) {
      set_sta_mode("ATsetWS", STA_MODE_CONNECTING);
    }
  } else {
    sm_post_event(STA_EVT_WS_BY_CAM);
  }
  g_resume_ticks = 0;
  // By this point the station event is posted and the services are stopped; only the arming and
  // the answer are put off.
  if (g_rr_pending != 0 || (g_wifi_hw == WIFI_HW_QCA9377 && g_drv_loaded == 0)) {
    return -1;  // the reset sends the answer
  }
  if (g_wifi_hw == WIFI_HW_QCA9377) {
    ATH_SYSTEM({"iw", STA_INTERFACE, "wowlan", "enable", "any"});
    ATH_SYSTEM({"iwpriv", STA_INTERFACE, "wowlAddPtrn", WOWL_PATTERN_STA});
    if (g_sta_mode != STA_MODE_OFF) {
      config_sta_offload();
    }
    if (g_ap_up != 0) {
      ATH_SYSTEM({"iwpriv", AP_INTERFACE, "wowlAddPtrn", WOWL_PATTERN_AP});
      ATH_SYSTEM({"iw", AP_INTERFACE, "wowlan", "enable", "magic-packet"});
    }
    // 100000 ns, so a pause of 0.1 ms between the last arming command and the answer.
    struct timespec ts = {0, 100000};
    nanosleep(&ts, nullptr);
  } else if (g_wifi_hw == WIFI_HW_AR6134) {
    if (g_sta_mode != STA_MODE_OFF) {
      config_sta_offload();
    }
    // Unlike the QCA9377 branch, this arms both interfaces whatever g_ap_up says.
    ATH_SYSTEM({"iw", AP_INTERFACE, "wowlan", "enable", "disconnect"});
    ATH_SYSTEM({"iw", STA_INTERFACE, "wowlan", "enable", "disconnect"});
  } else {
    ath_hw_undefined(__func__, __LINE__);
  }
  send_ws_ack();
  return -1;
}
