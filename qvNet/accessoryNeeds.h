// What the accessory commands, the Bluetooth link, the traffic check and the
// CSI change reactions need of the modules that own the wireless menu
// machines (wifman.h), the wireless settings (wifiState.h), the pairing
// (pairing.h), the power sequences (powerSeq.h, powerRun.h), the Wi-Fi
// manager link (wifiLink.h), the network-configuration machine, the suspend
// sequencing and the resume handling. The declarations are those of the
// owners; each function has a weak default in accessoryNeeds.cpp, used while
// its owner is not part of the build, and the owner's definition takes its
// place. Main thread only.
#pragma once

#include <cstdint>

// Events of the wireless menu machines that these modules post (the
// numbering of wifman.h).
namespace menu {
constexpr uint32_t EVENT_NOP = 0;
constexpr uint32_t MENU_OFF = 1;
constexpr uint32_t MENU_ON_SMART = 3;
constexpr uint32_t MENU_ON_AP_ONLY = 5;
constexpr uint32_t MENU_ON_RC_ONLY = 6;
constexpr uint32_t MENU_ON_BLE_ONLY = 7;
constexpr uint32_t MENU_ON_RC_BLE = 8;
constexpr uint32_t NETW_WANTS_BT_OFF = 12;
constexpr uint32_t AP_KX7_OK = 21;
constexpr uint32_t TIMEOUT_NO_TRAFFIC = 28;
constexpr uint32_t WIFI_PAIR_FOUND = 40;
constexpr uint32_t WIFI_STA_ASSOC = 41;
constexpr uint32_t BT_PAIR_SUCCESS = 44;
constexpr uint32_t BT_PAIR_FAIL = 45;
constexpr uint32_t BT_ROLE_ONLY_CENT = 47;
constexpr uint32_t BT_CONNECTS = 50;
constexpr uint32_t EXTERNAL_POWER = 51;
constexpr uint32_t RECORDING = 52;
constexpr uint32_t LED_CONFIG = 53;
constexpr uint32_t POKE_THE_LEDS = 54;
}  // namespace menu

// Events of the network-configuration machine that the owner state posts.
namespace xev {
constexpr uint32_t NRA_NA = 14;
constexpr uint32_t NRA_NR = 15;
}  // namespace xev

// Wireless menu machines: posts a menu event (held back while a resume is
// under way). The default logs the event and drops it.
int wfr_wifman_sm_post_event(uint32_t event);
// The remote-control traffic trend, once per tick: samples the remote
// control's message count on even times since resume (and clears it), else
// moves the trend on. The default does that without telling the Wi-Fi
// manager how to resume.
int update_rc_trend();
// Seconds since the last resume, counted by the tick.
uint32_t get_since_resume();
void set_since_resume(uint32_t seconds);
// The recording flag, written by the reaction to CSI_RECORDING.
void set_recording_flag(int value);
int get_recording_flag();

// Wireless settings: the run-time enable and mode, and the menu event they
// restore (MENU_OFF while disabled or in mode 0, else by mode). Defaults 0.
uint8_t get_wifi_enable();
uint8_t get_wifi_mode();
uint32_t wifi_menu_event();

// Pairing: the kind of the pairing in progress (0 none, 1 app, 2 remote
// control, 3 sensor), the app PIN of the last "BP" answer and the PIN
// reported to the app. Defaults 0.
uint8_t pair_type();
uint32_t pair_app_pin();
void pair_set_key(uint32_t key);

// Suspend sequencing: 1 makes the next Wi-Fi suspend disconnect the remote
// control.
void set_force_rc_disconnect(uint32_t value);
uint32_t get_force_rc_disconnect();

// Wi-Fi manager link: the indicator command "LD" (mode 0-7, 8 from the
// reboot countdown). The default logs and sends nothing.
int ATsendLD(uint8_t mode);

// Power sequences: the since-resume time of the next RESUME or COLDBOOT
// step (default: none before 600 s), the resume interpreter (which 2:
// COLDBOOT, else RESUME; cont 1 goes on from the saved step), the battery
// level the conditions read. Compiling a sequence text: ps_parse of
// powerSeq.h (default: nothing compiled).
int32_t psm_next_time();
void run_resume(int cont, int which);
void psm_set_battery(uint32_t percent);
// Resume handling: the boot type of the last Hello Ready (2 cold boot; 0
// before the first) and the late wake reason of CSI_NEW_WAKEUP_REASON.
uint8_t get_boot_type();
void late_wake_reason(uint8_t reason);

// Network-configuration machine: posts one of its events.
int xev_post_event(uint32_t event);
