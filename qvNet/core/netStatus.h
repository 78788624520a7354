// The wireless status of the camera in one 64-bit word of numbered bits.
// Changes of the published low bits (0-3, 6-16, 18-23) raise a kind-4
// wireless analytics event; the other bits change silently. Main thread
// only; nothing of it is saved.
#pragma once

#include <cstdint>

enum StatusBit : int {
  STS_RC_PAIRED = 0,
  STS_APP_PAIRED = 1,
  STS_NET_PAIRED = 2,
  STS_SMART_MENU = 4,
  STS_BT_PAIRED = 6,
  STS_BT_SENSOR_PAIRED = 7,
  STS_AP_MENU_ENABLED = 8,
  STS_AP_UP = 9,
  STS_APP_ASSOCIATED = 10,
  STS_APP_IN_FOCUS = 11,
  STS_BT_ON = 12,
  STS_BLE_VERY_ACTIVE = 13,
  STS_NET_MODE = 14,
  STS_NET_ASSOCIATED = 15,
  STS_RC_MODE = 16,
  STS_RC_ASSOCIATED = 17,
  STS_RC_IN_RANGE = 18,
  STS_WIRELESS_ENABLED = 19,
  STS_APP_PAIRING = 24,
  STS_RC_PAIRING = 25,
  STS_SENSOR_PAIRING = 26,
  STS_PAIR_OK = 27,
  STS_PAIR_FAILED = 28,
  STS_BLE_ACTIVE = 29,
  STS_BT_SLOW_ADVERTISING = 30,
  STS_RTOS_NO_DEEP_SLEEP = 31,
  STS_SUSPEND_REQUESTED = 33,
  STS_SUSPENDED = 34,
  STS_CAMERA_CMD_AWAITED = 35,
  STS_KEEP_AP = 36,
  STS_KEEP_RC = 37,
  STS_KEEP_BT = 38,
  STS_WAKE_ALARM = 39,
  STS_RC_ASSOCIATED_AT_RESUME = 40,
  STS_COLD_BOOT_STATE = 41,
  STS_EXTERNAL_POWER = 42,
  STS_RC_PAIRING_RC_OFF = 43,
  STS_APP_PAIRING_AP_OFF = 44,
  STS_BLUE_LED_DISABLED = 45,
  STS_INDICATOR_CHANGED = 46,
  STS_AP_JUST_STARTED = 47,
  STS_NO_TRAFFIC_AP_OFF = 48,
  STS_RC_TRAFFIC = 49,
  STS_APP_TRAFFIC = 50,
  STS_RC_PRESENT = 51,
  STS_APP_FOCUS_SEEN = 52,
  STS_CAMERA_CMD_ACTIVITY = 53,
  STS_ACTIVITY = 54,
  STS_APP_STREAMING = 55,
  STS_OFFLOAD_PAUSED = 56,
  STS_NEW_MEDIA = 57,
  STS_AP_STATE_ON = 58,
};

constexpr int STATUS_BITS = 64;
// The low bits whose change is published.
constexpr uint32_t STATUS_PUBLISHED_MASK = 0x00fdffcfu;

// Set, clear and test one bit. A bit number outside 0-63 is a programming
// error of the daemon and ends it with the ASSERT line "bit < 64".
void set_status(int bit);
void clr_status(int bit);
int if_status(int bit);

// Bits 0-31 and 32-63.
uint32_t status_low();
uint32_t status_high();
// Publishes the kind-4 event of the current status when the published bits
// differ from `old_low`, for code that changes several low bits at once.
void status_publish(uint32_t old_low);
// Replaces the low word and publishes as set_status does.
void status_set_low(uint32_t low);
// All bits 0 (start of a test).
void status_reset();
