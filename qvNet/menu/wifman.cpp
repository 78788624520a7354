/*
 * Feeds menu events one by one to three state machines (access point, station, Bluetooth) and
 * carries out what they ask for. Their actions write the wanted radio modes into one shared
 * request record, change status flags and send some messages themselves. Once all three have run,
 * the step turns the record into Wi-Fi and Bluetooth commands, renews the indicator and, last, may
 * suspend the system. The machines keep their states between events, while the record starts
 * afresh with each one.
 */
#include "wifman.h"

#include "btLink.h"
#include "csiStore.h"
#include "identity.h"
#include "netStatus.h"
#include "powerSuspend.h"
#include "qvLog.h"
#include "wifiLink.h"
#include "wifmanMachines.h"

namespace {

MenuRequests g_req = {0, 0, 0, 0};
uint32_t g_btProgress = 0;
int g_indicator = 0;

// An event without a row in the current state is ignored: no state change and no trace line.
// Otherwise the action itself picks the new state by returning its row's next or alternative.
void runMachine(SmMachine& m, uint32_t event) {
  int row = sm_find_row(m.rows, m.state, event);
  if (row < 0 || m.rows[row].action == nullptr) {
    return;
  }
  uint32_t old = m.state;
  m.state = m.rows[row].action(m.rows[row]);
  if (qvDebugOnTopic(32, 0x1000)) {
    qvDebugPrint("%s:   %-12s+ %-20s-> %-15s %-12s\n", m.name, sm_name(m.state_names, m.state_count, old),
                 sm_name(m.event_names, m.event_count, event), m.action_names[row],
                 sm_name(m.state_names, m.state_count, m.state));
  }
}

// RC request of a bounce, once the interface has been switched off: what the
// station is to come up as.
uint8_t rcModeAfterBounce() {
  // Reads the flags the RC actions have set in this same step: after sm_rc_on_netB only
  // STS_NET_MODE is set, so the station comes back with IFMODES_ON_NET. With neither flag it stays
  // off.
  bool net = if_status(STS_NET_MODE) != 0;
  bool rc = if_status(STS_RC_MODE) != 0;
  if (net && rc) {
    return IFMODES_ON;
  }
  if (net) {
    return IFMODES_ON_NET;
  }
  return rc ? IFMODES_ON_RC : IFMODES_NC;
}

// The first match wins. Under both LED styles a suspend request outranks pairing, and pairing
// outranks the link tests; without a style bit only pairing and STS_AP_UP count.
int chooseIndicator() {
  if (!if_status(STS_RTOS_NO_DEEP_SLEEP) || if_status(STS_BLUE_LED_DISABLED)) {
    return 0;
  }
  bool pairing = if_status(STS_APP_PAIRING) || if_status(STS_RC_PAIRING);
  if (feat & (1u << FEAT_LED_STYLE_1)) {
    if (if_status(STS_SUSPEND_REQUESTED)) {
      return 6;
    }
    if (pairing) {
      return 5;
    }
    if (!if_status(STS_RC_TRAFFIC) && !if_status(STS_APP_TRAFFIC)) {
      return 6;
    }
    return if_status(STS_RC_IN_RANGE) || if_status(STS_APP_IN_FOCUS) ? 3 : 4;
  }
  if (feat & (1u << FEAT_LED_STYLE_2)) {
    if (if_status(STS_SUSPEND_REQUESTED)) {
      return 6;
    }
    if (pairing) {
      return 5;
    }
    return if_status(STS_RC_ASSOCIATED) || if_status(STS_APP_IN_FOCUS) ? 3 : 4;
  }
  if (pairing) {
    return 5;
  }
  return if_status(STS_AP_UP) ? 6 : 7;
}

void updateIndicator() {
  int mode = chooseIndicator();
  // An unchanged mode ends here, so "LD" goes out once per change and not once per event.
  if (mode == g_indicator) {
    return;
  }
  g_indicator = mode;
  ATsendLD(static_cast<uint8_t>(mode));
  if (!if_status(STS_RTOS_NO_DEEP_SLEEP)) {
    clr_status(STS_INDICATOR_CHANGED);
  } else {
    set_status(STS_INDICATOR_CHANGED);
  }
}

}  // namespace

const char* const wifman_event_names[MENU_EVENT_COUNT] = {
    "EVENT_NOP",       "MENU_OFF",           "MENU_ON_PREVIOUS",   "MENU_ON_SMART",      "MENU_ON_SMART_OFF",
    "MENU_ON_AP_ONLY", "MENU_ON_RC_ONLY",    "MENU_ON_BLE_ONLY",   "MENU_ON_RC_BLE",     "MENU_ON_AP_RC",
    "MENU_ON_NETWORK", "NETW_WANTS_AP_OFF",  "NETW_WANTS_BT_OFF",  "MENU_FACTORY_RST",   "DONE_FACTORY_RST",
    "AP_BOUNCE_DN",    "AP_BOUNCE_UP",       "AP_BOUNCE_IF_UP",    "NET_BOUNCE_IF_UP",   "NET_BOUNCE_UP",
    "AP_KX1_OK",       "AP_KX7_OK",          "AP_KX_FAIL",         "AP_KX_BLE_OFF",      "MENU_PAIR_RC",
    "MENU_PAIR_APP",   "MENU_PAIR_SENSOR",   "MENU_PAIR_CANCEL",   "TIMEOUT_NO_TRAFFIC", "WAKE_FR_SUSPEND",
    "SEND_PS_CMD",     "SEND_WU_CMD",        "WAIT_FOR_YY_OR_SY",  "SEND_WS_CMD",        "SEND_BS_CMD",
    "SEND_SU_ACK",     "PREPARE_TO_RESUME0", "PREPARE_TO_RESUME1", "PREPARE_COLD_BOOT",  "RESUME_COMPLETE",
    "WIFI_PAIR_FOUND", "WIFI_STA_ASSOC",     "WIFI_STA_DHCP",      "WIFI_AP_ASSOC",      "BT_PAIR_SUCCESS",
    "BT_PAIR_FAIL",    "BT_REQ_AP_ON",       "BT_ROLE_ONLY_CENT",  "BT_REQ_SSID",        "BT_SET_SSID",
    "BT_CONNECTS",     "EXTERNAL_POWER",     "RECORDING",          "LED_CONFIG",         "POKE_THE_LEDS",
    "SR_SUSPEND_KEEP", "SR_SUSPEND_START",   "SUSPEND_LINUX",
};

MenuRequests& wifman_req() {
  return g_req;
}

uint32_t& wifman_bt_progress_word() {
  return g_btProgress;
}

void wireless_menu_run() {
  uint32_t event;
  while (wifman_take_event(&event)) {
    // EVENT_NOP ends the run without taking further events.
    if (event == EVENT_NOP) {
      return;
    }
    wifman_step(event);
  }
}

void wifman_step(uint32_t event) {
  // IFMODES_NC and 0 mean "nothing asked for", so a machine that stays silent causes no command.
  // The Bluetooth machine runs last and may read flags the other two have just set.
  g_req = {IFMODES_NC, IFMODES_NC, 0, 0};
  runMachine(wifman_ap_machine(), event);
  runMachine(wifman_rc_machine(), event);
  runMachine(wifman_bt_machine(), event);

  // A bounce is two commands: off now, on below. With only the access point bouncing, that is (NC,
  // OFF) and then (NC, ON).
  if (g_req.ap == IFMODES_BOUNCE_UP) {
    ATsendWI(IFMODES_NC, IFMODES_OFF);
    g_req.ap = IFMODES_ON;
  }
  if (g_req.rc == IFMODES_BOUNCE_UP) {
    ATsendWI(IFMODES_OFF, IFMODES_NC);
    g_req.rc = rcModeAfterBounce();
  }
  if (g_req.rc != IFMODES_NC) {
    ATsendWI(g_req.rc, g_req.ap);
  } else if (g_req.ap != IFMODES_NC) {
    ATsendWI(IFMODES_NC, g_req.ap);
  }
  if (g_req.bt != 0) {
    BTsendBI(g_req.rc, g_req.ap, g_req.bt);
  }
  updateIndicator();
  uint8_t noDeepSleep = if_status(STS_RTOS_NO_DEEP_SLEEP) ? 1 : 0;
  set_csi_u8(CSI_PREVENT_RTOS_DEEP_SLEEP, &noDeepSleep);
  // Suspending comes last, after this step's commands and the deep sleep setting.
  if (g_req.sys == 3) {
    suspend_linux();
  }
}

uint32_t wifman_ap_state() {
  return wifman_ap_machine().state;
}

uint32_t wifman_rc_state() {
  return wifman_rc_machine().state;
}

uint32_t wifman_bt_state() {
  return wifman_bt_machine().state;
}

int wifman_indicator() {
  return g_indicator;
}

void wifman_reset() {
  sm_reset(wifman_ap_machine());
  sm_reset(wifman_rc_machine());
  sm_reset(wifman_bt_machine());
  wifman_clear_rings();
  wifman_reset_counters();
  g_req = {0, 0, 0, 0};
  g_btProgress = 0;
  g_indicator = 0;
}
