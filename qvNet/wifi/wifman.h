// The wireless menu machines: the AP machine (the camera's access point for
// the phone app), the RC machine (the station link to a remote control or,
// in network mode, to a home network) and the BT machine (Bluetooth).
//
// Menu events come from handlers, the tick and the suspend and resume
// sequencing. One event drives all three machines in turn (AP, RC, BT);
// their actions fill a request record, and after the three machines the
// combined requests go out: "WI" to the Wi-Fi manager, "BI" to the
// Bluetooth side, the indicator "LD" when the indicator mode changes, and
// the operating system's suspend. Events wait in a ring until the main
// loop's run step; while a resume is in progress (suspend state
// SS_RESUMING) the ordinary poster holds them in a second, deferred ring.
// Main thread only.
#pragma once

#include <cstdint>

#include "qvWifiWire.h"

enum MenuEvent : uint32_t {
  EVENT_NOP = 0,
  MENU_OFF = 1,
  MENU_ON_PREVIOUS = 2,
  MENU_ON_SMART = 3,
  MENU_ON_SMART_OFF = 4,
  MENU_ON_AP_ONLY = 5,
  MENU_ON_RC_ONLY = 6,
  MENU_ON_BLE_ONLY = 7,
  MENU_ON_RC_BLE = 8,
  MENU_ON_AP_RC = 9,
  MENU_ON_NETWORK = 10,
  NETW_WANTS_AP_OFF = 11,
  NETW_WANTS_BT_OFF = 12,
  MENU_FACTORY_RST = 13,
  DONE_FACTORY_RST = 14,
  AP_BOUNCE_DN = 15,
  AP_BOUNCE_UP = 16,
  AP_BOUNCE_IF_UP = 17,
  NET_BOUNCE_IF_UP = 18,
  NET_BOUNCE_UP = 19,
  AP_KX1_OK = 20,
  AP_KX7_OK = 21,
  AP_KX_FAIL = 22,
  AP_KX_BLE_OFF = 23,
  MENU_PAIR_RC = 24,
  MENU_PAIR_APP = 25,
  MENU_PAIR_SENSOR = 26,
  MENU_PAIR_CANCEL = 27,
  TIMEOUT_NO_TRAFFIC = 28,
  WAKE_FR_SUSPEND = 29,
  SEND_PS_CMD = 30,
  SEND_WU_CMD = 31,
  WAIT_FOR_YY_OR_SY = 32,
  SEND_WS_CMD = 33,
  SEND_BS_CMD = 34,
  SEND_SU_ACK = 35,
  PREPARE_TO_RESUME0 = 36,
  PREPARE_TO_RESUME1 = 37,
  PREPARE_COLD_BOOT = 38,
  RESUME_COMPLETE = 39,
  WIFI_PAIR_FOUND = 40,
  WIFI_STA_ASSOC = 41,
  WIFI_STA_DHCP = 42,
  WIFI_AP_ASSOC = 43,
  BT_PAIR_SUCCESS = 44,
  BT_PAIR_FAIL = 45,
  BT_REQ_AP_ON = 46,
  BT_ROLE_ONLY_CENT = 47,
  BT_REQ_SSID = 48,
  BT_SET_SSID = 49,
  BT_CONNECTS = 50,
  EXTERNAL_POWER = 51,
  RECORDING = 52,
  LED_CONFIG = 53,
  POKE_THE_LEDS = 54,
  SR_SUSPEND_KEEP = 55,
  SR_SUSPEND_START = 56,
  SUSPEND_LINUX = 57,
  MENU_EVENT_COUNT = 58,
};

enum ApState : uint32_t {
  AP_USER_OFF = 0,
  AP_USER_PAIR = 1,
  AP_USER_ON = 2,
  AP_SMRT_ON = 3,
  AP_SMRT_OFF = 4,
  AP_SMRT_PAIR = 5,
  AP_NOP = 6,
};

enum RcState : uint32_t {
  RC_USER_OFF = 0,
  RC_USER_NET = 1,
  RC_USER_ON = 2,
  RC_ON_NTPAIR = 3,
  RC_PAIR = 4,
  RC_ASOC_WAIT = 5,
  RC_NOP = 6,
};

enum BtState : uint32_t {
  BT_USER_OFF = 0,
  BT_USER_ON = 1,
  BT_OFF_PAIR1 = 2,
  BT_ON_PAIR1 = 3,
  BT_NOP = 4,
};

// Suspend states of the resume sequencing (get_suspend_state).
constexpr uint32_t SS_OFF = 0;
constexpr uint32_t SS_RESUMING = 1;
constexpr uint32_t SS_RESUMED = 2;

// The ordinary poster: into the deferred ring while the suspend state is
// SS_RESUMING, else into the run ring. The immediate poster always writes
// the run ring (the resume and power handlers). A full ring keeps the 48
// events it holds and drops the new one with the ASSERT line; -1 then, else 0.
int wfr_wifman_sm_post_event(uint32_t event);
int dwfr_wifman_sm_post_event(uint32_t event);
// Moves the deferred events, oldest first and up to the first EVENT_NOP,
// into the run ring (the suspend state has become SS_RESUMED).
void wifman_release_deferred();
// The run step: one menu step per pending event; EVENT_NOP ends the run and
// leaves later events for the next one. Declared in netSteps.h too.
void wireless_menu_run();
// One menu step: the three machines on the event, then the requests.
void wifman_step(uint32_t event);

// The request record of the last menu step.
struct MenuRequests {
  uint8_t ap;   // IFMODES
  uint8_t rc;   // IFMODES
  uint8_t sys;  // 3: suspend the operating system
  uint8_t bt;   // 0 none, 1 on, 3 off
};

uint32_t wifman_ap_state();
uint32_t wifman_rc_state();
uint32_t wifman_bt_state();
// Events waiting in the run ring and in the deferred ring.
int wifman_pending();
int wifman_deferred();
// The run ring as the run step takes it, and the resets of the rings and
// counters.
bool wifman_take_event(uint32_t* event);
void wifman_clear_rings();
void wifman_reset_counters();
// The indicator mode last sent (0 to 7).
int wifman_indicator();

// Counters the tick reads. The remote-control trend moves once per tick:
// on an odd time since resume it only moves on, on an even time it samples
// the remote-control messages counted since the last sample. At time 4
// with status bit 40 set the Wi-Fi manager is told how to resume.
int update_rc_trend();
void wifman_reset_rc_counters();
void wifman_reset_ap_counters();
// Seconds since the last resume, counted by the tick.
uint32_t get_since_resume();
void set_since_resume(uint32_t seconds);
// CSI_RECORDING as the change reactions last reported it.
void set_recording_flag(int value);
int get_recording_flag();

// Sets a one-byte CSI key.
void set_csi_u8(int key, const uint8_t* value);

// Machines in state 0, rings empty, counters and indicator 0 (tests).
void wifman_reset();
