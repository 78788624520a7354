/*
 * Keeps the wireless settings in three bytes and carries their changes outward. Setters alter the
 * bytes, apply_wifi_settings copies enable and mode to the status bit, the configuration and the
 * CSI key, and menu events ask the wireless machines to switch. At start-up apply_wireless_state
 * works the other way and loads the bytes from the configuration. A change made through
 * set_wifi_values alone leaves the copies behind until apply_wifi_settings runs.
 */
#include "wifiState.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "configuration.h"
#include "csiStore.h"
#include "netConf.h"
#include "netHooks.h"
#include "netStatus.h"
#include "powerRun.h"
#include "wifman.h"

namespace {

// The resume interpreter's COLDBOOT context, run from its first step.
constexpr int kFromStart = 0;
constexpr int kColdBoot = 2;

uint8_t g_enable = 0;
uint8_t g_mode = 0;
uint8_t g_netEnable = 0;

uint8_t hexByte(const char* section, const char* name) {
  const char* text = conf_get(section, name);
  return text != nullptr ? static_cast<uint8_t>(std::strtoul(text, nullptr, 16) & 0xff) : 0;
}

void setDecimal(const char* name, uint8_t value) {
  // A byte needs at most three digits and the terminator, so the text is never cut.
  char text[8];
  std::snprintf(text, sizeof text, "%u", value);
  conf_set(CONF_USER, name, text);
}

// A pairing item counts when it exists and is not exactly "0".
bool itemSet(const char* section, const char* name) {
  const char* text = conf_get(section, name);
  return text != nullptr && std::strcmp(text, "0") != 0;
}

// Clearing first makes the bit follow the argument whatever it held before, so a pairing gone from
// the configuration leaves no bit set.
void statusFrom(int bit, bool on) {
  clr_status(bit);
  if (on) {
    set_status(bit);
  }
}

}  // namespace

uint8_t get_wifi_enable() {
  return g_enable;
}

uint8_t get_wifi_mode() {
  return g_mode;
}

uint8_t get_net_enable() {
  return g_netEnable;
}

void set_wifi_values(uint8_t enable, uint8_t mode) {
  g_enable = enable;
  g_mode = mode;
}

uint32_t wifi_menu_event() {
  return wifi_menu_event_for(g_enable, g_mode);
}

void apply_wifi_settings() {
  // The bit is touched only when it disagrees with the value; the configuration and the CSI key
  // are written on each call.
  if (g_enable != 0 && !if_status(STS_WIRELESS_ENABLED)) {
    set_status(STS_WIRELESS_ENABLED);
  } else if (g_enable == 0 && if_status(STS_WIRELESS_ENABLED)) {
    clr_status(STS_WIRELESS_ENABLED);
  }
  setDecimal("wifienable", g_enable);
  setDecimal("wifimode", g_mode);
  uint8_t value[2] = {g_enable, g_mode};
  set_csi_key(CSI_WIRELESS_MODE, sizeof value, value);
}

void enable_wifi() {
  g_enable = 1;
  apply_wifi_settings();
}

// Kinds 1, 2 and 4 add their bit to the mode, so clients already admitted stay: mode 4 with kind 2
// becomes 6. Kind 7 replaces the mode. Only kinds 1 and 7 post a menu event here.
void set_pairing_wifi_mode(int kind) {
  switch (kind) {
    case 0:
      g_enable = 0;
      g_mode = 0;
      break;
    case 1:
      g_enable = 1;
      g_mode |= 1;
      conf_set(CONF_WIRELESS, "app_pair", "1");
      conf_set(CONF_WIRELESS, "smart_menu", "0");
      wfr_wifman_sm_post_event(MENU_ON_AP_ONLY);
      break;
    case 2:
    case 4:
      g_enable = 1;
      g_mode = static_cast<uint8_t>(g_mode | kind);
      break;
    case 7:
      g_enable = 1;
      g_mode = 7;
      conf_set(CONF_WIRELESS, "app_pair", "1");
      conf_set(CONF_WIRELESS, "smart_menu", "1");
      wfr_wifman_sm_post_event(MENU_ON_SMART);
      break;
    default:
      // Returns before apply_wifi_settings, so an unknown kind writes nothing.
      return;
  }
  apply_wifi_settings();
}

void app_pair(int kind) {
  set_pairing_wifi_mode(kind);
}

void add_rc_wifi_mode() {
  g_enable = 1;
  switch (g_mode) {
    case 0:
    case 1:
    case 2:
      // The 0x4 bit is clear in modes 0 to 2, so adding 4 just sets it: mode 2 becomes 6. The
      // other modes keep their value.
      g_mode = static_cast<uint8_t>(g_mode + 4);
      wfr_wifman_sm_post_event(MENU_ON_RC_ONLY);
      break;
    case 4:
      wfr_wifman_sm_post_event(MENU_ON_RC_ONLY);
      break;
    case 7:
      wfr_wifman_sm_post_event(MENU_ON_SMART);
      break;
    default:
      break;
  }
  // Runs for the modes without an event too, because Wi-Fi may have been off until now.
  apply_wifi_settings();
}

void set_netenable(uint8_t value) {
  g_netEnable = value;
  apply_netenable();
}

void apply_netenable() {
  switch (g_netEnable) {
    case NE_NETWORK_ENABLE_AP_NOCHANGE:
      conf_set(CONF_USER, "netenable", "1");
      wfr_wifman_sm_post_event(MENU_ON_NETWORK);
      break;
    case NE_NETWORK_ENABLE_AP_OFF:
      conf_set(CONF_USER, "netenable", "1");
      // Posted ahead of MENU_ON_NETWORK so that the machines take the access point request first.
      // The configuration holds "1" for both enabling requests and does not tell them apart.
      wfr_wifman_sm_post_event(NETW_WANTS_AP_OFF);
      wfr_wifman_sm_post_event(MENU_ON_NETWORK);
      break;
    case NE_NETWORK_DISABLE_AP_RESTORE:
      conf_set(CONF_USER, "netenable", "0");
      // The event is worked out from the current settings: enable 1 and mode 7 give MENU_ON_SMART,
      // enable 0 gives MENU_OFF.
      wfr_wifman_sm_post_event(wifi_menu_event());
      break;
    default:
      break;
  }
}

void apply_wireless_state() {
  const NetHooks& hooks = net_hooks();
  if (hooks.suspend_times_now != nullptr) {
    hooks.suspend_times_now();
  }
  // Cleared before the run so that the test below sees only what this run of the codelet decided.
  clr_status(STS_COLD_BOOT_STATE);
  run_resume(kFromStart, kColdBoot);
  if (if_status(STS_COLD_BOOT_STATE)) {
    g_enable = hexByte(CONF_USER, "wifienable");
    if (hooks.compile_coldboot != nullptr) {
      hooks.compile_coldboot();
    }
  } else {
    // Wi-Fi stays off whatever the configuration says, and apply_wifi_settings then writes this 0
    // to "wifienable" too. The mode is still loaded.
    g_enable = 0;
  }
  g_mode = hexByte(CONF_USER, "wifimode");
  apply_wifi_settings();
  if (hooks.set_suspend_state != nullptr) {
    hooks.set_suspend_state(SS_OFF);
  }

  statusFrom(STS_BT_PAIRED, itemSet(CONF_WIRELESS, "ble_pair"));
  statusFrom(STS_APP_PAIRED, itemSet(CONF_WIRELESS, "app_pair"));
  statusFrom(STS_NET_PAIRED, itemSet(CONF_WIRELESS, "net_pair"));
  statusFrom(STS_SMART_MENU, itemSet(CONF_WIRELESS, "smart_menu"));
  // The classic override wins over "smart_menu", so it must come after the line that may set the
  // bit.
  if (itemSet(CONF_WIRELESS, "smart_menu_classic")) {
    clr_status(STS_SMART_MENU);
  }
  // A remote control counts as paired once the stored name differs from the default; a missing
  // name counts as unpaired.
  const char* rcssid = conf_get(CONF_USER, "rcssid");
  statusFrom(STS_RC_PAIRED, rcssid != nullptr && std::strcmp(rcssid, DEFAULT_RCSSID) != 0);
}

void wifi_state_reset() {
  // Only the bytes are reset; configuration, status bits and CSI key keep their contents.
  g_enable = 0;
  g_mode = 0;
  g_netEnable = 0;
}
