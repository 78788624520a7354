/*
 * Gives the daemon's shared globals their storage and start values, names the station modes and
 * puts the state back to its start. Start values stand twice, at the definition and again in
 * ath_state_reset, so a new or changed variable needs both places. The reset leaves out the timer
 * descriptor and the three wpa_supplicant connections, because clearing them would lose
 * descriptors that may still be open.
 */
#include "athState.h"

#include <cstring>

int g_wifi_hw = WIFI_HW_QCA9377;
int g_drv_loaded = 0;
int g_platform_id = 0;

int g_ap_up = 0;
// Up to 32 bytes of name (ATH_SSID_MAX) and a terminating zero.
char g_ap_ssid[33];
char g_ap_pass[33];
int g_ap_freq = 0;
int g_wireless_ready = 0;
int g_ap_start_pending = 0;
char g_pending_ap_ssid[33];
char g_pending_ap_pass[33];
unsigned g_pending_ap_channel = 0;
int g_ap_sta_count = 0;

StaMode g_sta_mode = STA_MODE_OFF;
int g_sta_mode_rc = 0;
int g_sta_mode_net = 0;
athNet g_sta_net;
athNet g_rc_net;
int g_net_chosen = 0;
int g_search_from_middle = 0;
void* g_search_cursor = nullptr;
int g_rc_pairing = 0;
int g_sta_start_pending = 0;
char g_sta_cur_ssid[33];

int g_scantimer_fd = -1;
struct itimerspec g_sta_scan_time;
int g_scan_step = 0;
unsigned g_sta_ticks = 0;
int g_scan_inprogress = 0;
int g_scan_requested = 0;
int g_rssi_failures = 0;

int g_suspended = 0;
int g_rr_pending = 0;
int g_resume_ticks = 0;
int g_mdns_ready = 0;
int g_led_mode = 6;
int g_noreset = 0;
uint32_t g_debug_testflags = 0;
uint8_t g_sta_owner_state = 0;

// 0 is a valid descriptor, so a closed connection has to hold -1; the send and close functions
// test for s < 0.
athWpaCtrl g_wpa_ap_ctrl = {-1, {}, {}};
athWpaCtrl g_wpa_sta_ctrl = {-1, {}, {}};
athWpaCtrl g_wpa_sta_mon = {-1, {}, {}};

const char* sta_mode_name(int mode) {
  // Indexed by StaMode, so the order must follow the enum: 3 gives "STA_MODE_DISCONNECTING", while
  // -1 and 5 are out of range and give "STA_MODE_UNKNOWN".
  static const char* const kNames[] = {"STA_MODE_OFF", "STA_MODE_CONNECTING", "STA_MODE_CONNECTED",
                                       "STA_MODE_DISCONNECTING", "STA_MODE_END"};
  return mode >= 0 && mode <= STA_MODE_END ? kNames[mode] : "STA_MODE_UNKNOWN";
}

void set_scan_requested(int value) {
  g_scan_requested = value;
}

void ath_state_reset() {
  g_wifi_hw = WIFI_HW_QCA9377;
  g_drv_loaded = 0;
  g_platform_id = 0;
  g_ap_up = 0;
  std::memset(g_ap_ssid, 0, sizeof g_ap_ssid);
  std::memset(g_ap_pass, 0, sizeof g_ap_pass);
  g_ap_freq = 0;
  g_wireless_ready = 0;
  g_ap_start_pending = 0;
  std::memset(g_pending_ap_ssid, 0, sizeof g_pending_ap_ssid);
  std::memset(g_pending_ap_pass, 0, sizeof g_pending_ap_pass);
  g_pending_ap_channel = 0;
  g_ap_sta_count = 0;
  g_sta_mode = STA_MODE_OFF;
  g_sta_mode_rc = 0;
  g_sta_mode_net = 0;
  // Zeroing the whole record also empties its strings and makes its saved pointer null.
  std::memset(&g_sta_net, 0, sizeof g_sta_net);
  std::memset(&g_rc_net, 0, sizeof g_rc_net);
  g_net_chosen = 0;
  g_search_from_middle = 0;
  g_search_cursor = nullptr;
  g_rc_pairing = 0;
  g_sta_start_pending = 0;
  std::memset(g_sta_cur_ssid, 0, sizeof g_sta_cur_ssid);
  std::memset(&g_sta_scan_time, 0, sizeof g_sta_scan_time);
  g_scan_step = 0;
  g_sta_ticks = 0;
  g_scan_inprogress = 0;
  g_scan_requested = 0;
  g_rssi_failures = 0;
  g_suspended = 0;
  g_rr_pending = 0;
  g_resume_ticks = 0;
  g_mdns_ready = 0;
  g_led_mode = 6;
  g_noreset = 0;
  g_debug_testflags = 0;
  g_sta_owner_state = 0;
}
