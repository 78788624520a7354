// Daemon-wide state of the Wi-Fi manager: the chip kind, the access point,
// the station, the scan schedule and the flags that the loop, the command
// handlers and the wpa_supplicant reply thread share. Plain words: the two
// threads only set and read whole flags.
#pragma once

#include <sys/timerfd.h>
#include <sys/un.h>

#include <cstdint>

#include "qvMailboxes.h"
#include "qvWifiWire.h"

enum AthChip : int { WIFI_HW_AR6134 = 0, WIFI_HW_QCA9377 = 1 };

enum StaMode : int {
  STA_MODE_OFF = 0,
  STA_MODE_CONNECTING = 1,
  STA_MODE_CONNECTED = 2,
  STA_MODE_DISCONNECTING = 3,
  STA_MODE_END = 4,
};
const char* sta_mode_name(int mode);

// Events of the station state machine, by number.
enum StaEvent : int {
  STA_EVT_NOP = 0,
  STA_EVT_WI_RC,
  STA_EVT_WI_NET,
  STA_EVT_WI_OFF,
  STA_EVT_WS_BY_RC,
  STA_EVT_WS_BY_CAM,
  STA_EVT_WR_RC_BOUNCE,
  STA_EVT_WR_NO_BOUNCE,
  STA_EVT_WR_RC_STILUP,
  STA_EVT_NEXT_NET,
  STA_EVT_CMD_CONNECT,
  STA_EVT_CMD_DISCONNECT,
  STA_EVT_WPA_CONNECTED,
  STA_EVT_WPA_DISCONNECT,
  STA_EVT_WPA_ASSOC_REJECT,
  STA_EVT_WPA_BAD_PASS,
  STA_EVT_WPA_EAP_FAIL,
  STA_EVT_WPA_4WAY_FAIL,
  STA_EVT_TICK,
};

// A network: the one being joined, the paired remote, or a scan entry (whose
// pass field then holds the salted SSID hash).
struct athNet {
  uint8_t tag;
  uint8_t enc;   // 0 open, 1 WPA/WPA2-PSK, 17 cannot be joined
  uint8_t bars;  // 0 to 3
  char ssid[33];
  char pass[33];
  char bssid[18];  // "aa:bb:cc:dd:ee:ff"
  uint8_t spare;
  int32_t dbm;
  int32_t freq;
  void* saved;  // saved-list entry the record came from, or null
};

// A connection to a wpa_supplicant control socket.
struct athWpaCtrl {
  int s;
  struct sockaddr_un local;
  struct sockaddr_un dest;
};

constexpr int ATH_SSID_MAX = 32;
constexpr const char* AP_INTERFACE = "ap0";
constexpr const char* STA_INTERFACE = "wlan0";
constexpr const char* AP_ADDRESS = "10.5.5.9";
constexpr const char* AP_NETMASK = "255.255.255.0";
constexpr const char* WPA_CTRL_DIR = "/var/run/wpa_supplicant";

// Chip and driver.
extern int g_wifi_hw;  // initial WIFI_HW_QCA9377
extern int g_drv_loaded;
extern int g_platform_id;

// Access point.
extern int g_ap_up;
extern char g_ap_ssid[33];
extern char g_ap_pass[33];
extern int g_ap_freq;
extern int g_wireless_ready;
extern int g_ap_start_pending;
extern char g_pending_ap_ssid[33];
extern char g_pending_ap_pass[33];
extern unsigned g_pending_ap_channel;
extern int g_ap_sta_count;

// Station.
extern StaMode g_sta_mode;
extern int g_sta_mode_rc;
extern int g_sta_mode_net;
extern athNet g_sta_net;
extern athNet g_rc_net;
extern int g_net_chosen;
extern int g_search_from_middle;
extern void* g_search_cursor;
extern int g_rc_pairing;
extern int g_sta_start_pending;
extern char g_sta_cur_ssid[33];

// Scanning.
extern int g_scantimer_fd;
extern struct itimerspec g_sta_scan_time;
extern int g_scan_step;
extern unsigned g_sta_ticks;
extern int g_scan_inprogress;
extern int g_scan_requested;
extern int g_rssi_failures;

// Suspend, resume and reports.
extern int g_suspended;
extern int g_rr_pending;
extern int g_resume_ticks;
extern int g_mdns_ready;
extern int g_led_mode;  // initial 6
extern int g_noreset;
extern uint32_t g_debug_testflags;
extern uint8_t g_sta_owner_state;

// wpa_supplicant connections; s is -1 while closed.
extern athWpaCtrl g_wpa_ap_ctrl;
extern athWpaCtrl g_wpa_sta_ctrl;
extern athWpaCtrl g_wpa_sta_mon;

// A scan asked for by a command (1): its completion is then reported.
void set_scan_requested(int value);

// Everything back to its start value (tests).
void ath_state_reset();
