// The remote control chosen during pairing and the LED of the Wi-Fi chip.
//
// "PC" (Wi-Fi manager, internal categories; TLV_RCSSID 'H' the remote
// control's SSID, TLV_RC_MAC 'I' its MAC text): the selection goes into
// "rcssid" and "rcmacadd" of the dynamic document's "Dynamic Wireless
// State" and the menu machines get WIFI_PAIR_FOUND, followed by
// WIFI_STA_ASSOC when it is the remote control already paired. When the
// pairing completes, commit_rc_selection makes it the paired one ("rcssid"
// and "rcmacadd" of "User Configuration").
//
// "LD" {code}: 0, 2 and 4 are accepted without effect, 16 to 23 write LED
// pattern code - 16 into the driver's GPIO control file, anything else is
// refused. Main thread only.
#pragma once

#include <cstdint>

constexpr const char* GPIO_CONTROL_FILE = "/sys/kernel/debug/ieee80211/phy0/ath6kl/gpio_control";

int ATsetPC(uint8_t* msg, int len, int cap, int row);
int KQsetLD(uint8_t* msg, int len, int cap, int row);

// Called by the menu machines when the remote-control pairing completes. A
// selection lost with a restart (no dynamic "rcssid") changes nothing.
void commit_rc_selection();

// Writes LED pattern n (0-7) as one line into GPIO_CONTROL_FILE; on models
// whose LED is not wired to the Wi-Fi chip (feature bit 7) only logs. A
// failed write is logged and otherwise not noticed.
void gpio_led_pattern(int n);

// How a line reaches the GPIO file: the file written directly (no shell);
// tests put a recorder here. Returns 0 when written. Null restores it.
using LedWriteFn = int (*)(const char* path, const char* line);
LedWriteFn led_set_writer(LedWriteFn fn);
