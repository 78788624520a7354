// Weak defaults of what the accessory side needs of other modules
// (accessoryNeeds.h). They keep the daemon whole while those modules are
// not part of the build and say so in the log; an owner's definition of the
// same function replaces the default at link time.
#include "accessoryNeeds.h"

#include "netTraffic.h"
#include "powerSeq.h"
#include "qvLog.h"

// The linker prefers an ordinary definition of the same function. Functions that share one of the
// variables below belong together: an owner that replaces only the setter leaves the default
// getter with the old value.
#define QV_WEAK __attribute__((weak))

namespace {

constexpr uint32_t kTopic = 0x1000;

uint32_t g_sinceResume = 0;
int g_rcTrend = 0;
int g_recording = 0;
uint32_t g_forceRcDisconnect = 0;

void notBuilt(const char* what, uint32_t value) {
  QV_DMSG_T(32, kTopic, "%s %u: not part of this build\n", what, value);
}

}  // namespace

QV_WEAK int wfr_wifman_sm_post_event(uint32_t event) {
  notBuilt("menu event", event);
  return 0;
}

// Messages gathered over two ticks are judged on even seconds: with traffic 3 becomes 4 and -6
// becomes 0, without it 5 becomes -1 and -1 becomes -2. It reads g_sinceResume directly, so an
// owner of the seconds since resume has to bring its own trend too.
QV_WEAK int update_rc_trend() {
  TrafficCounts& counts = traffic_counts();
  // On odd seconds the run goes on in its direction and rc_msgs is kept for the next sample; a
  // trend of 0 stays 0.
  if (g_sinceResume % 2 != 0) {
    if (g_rcTrend > 0) {
      ++g_rcTrend;
    } else if (g_rcTrend < 0) {
      --g_rcTrend;
    }
    return g_rcTrend;
  }
  if (counts.rc_msgs > 0) {
    g_rcTrend = g_rcTrend >= 0 ? g_rcTrend + 1 : 0;
  } else {
    g_rcTrend = g_rcTrend >= 1 ? -1 : g_rcTrend - 1;
  }
  counts.rc_msgs = 0;
  return g_rcTrend;
}

QV_WEAK uint32_t get_since_resume() {
  return g_sinceResume;
}

QV_WEAK void set_since_resume(uint32_t seconds) {
  g_sinceResume = seconds;
}

QV_WEAK void set_recording_flag(int value) {
  g_recording = value;
}

QV_WEAK int get_recording_flag() {
  return g_recording;
}

QV_WEAK uint8_t get_wifi_enable() {
  return 0;
}

QV_WEAK uint8_t get_wifi_mode() {
  return 0;
}

// Asks through the two getters, so an owner's settings take effect even with this default in
// place. With the default getters the result is MENU_OFF.
QV_WEAK uint32_t wifi_menu_event() {
  if (get_wifi_enable() == 0) {
    return menu::MENU_OFF;
  }
  switch (get_wifi_mode()) {
    case 0:
      return menu::MENU_OFF;
    case 1:
    case 3:
      return menu::MENU_ON_AP_ONLY;
    case 2:
      return menu::MENU_ON_BLE_ONLY;
    case 4:
      return menu::MENU_ON_RC_ONLY;
    case 6:
      return menu::MENU_ON_RC_BLE;
    case 7:
      return menu::MENU_ON_SMART;
    // Mode 5 and modes above 7 have no menu event.
    default:
      return menu::EVENT_NOP;
  }
}

QV_WEAK uint8_t pair_type() {
  return 0;
}

QV_WEAK uint32_t pair_app_pin() {
  return 0;
}

QV_WEAK void pair_set_key(uint32_t) {}

QV_WEAK void set_force_rc_disconnect(uint32_t value) {
  g_forceRcDisconnect = value;
}

QV_WEAK uint32_t get_force_rc_disconnect() {
  return g_forceRcDisconnect;
}

QV_WEAK int ATsendLD(uint8_t mode) {
  notBuilt("indicator LD", mode);
  return 0;
}

QV_WEAK int32_t psm_next_time() {
  return 600;
}

QV_WEAK void run_resume(int, int which) {
  notBuilt("resume sequence step", static_cast<uint32_t>(which));
}

QV_WEAK void psm_set_battery(uint32_t) {}

QV_WEAK int ps_parse(PsCodelet codelet, const char*, size_t) {
  notBuilt("power sequence text of codelet", static_cast<uint32_t>(codelet));
  return 0;
}

QV_WEAK uint8_t get_boot_type() {
  return 0;
}

QV_WEAK void late_wake_reason(uint8_t) {}

QV_WEAK int xev_post_event(uint32_t event) {
  notBuilt("network-configuration event", event);
  return 0;
}
