// The run-time picture of the camera's wireless menu: whether Wi-Fi is
// enabled, which clients the Wi-Fi mode admits (0x1 phone app through the
// access point, 0x2 Bluetooth, 0x4 remote control; 7 is the smart menu) and
// the last network-enable request. They are mirrored in "wifienable",
// "wifimode" and "netenable" of the user configuration, in CSI key 18 and in
// status bit 19. Every change ends in an event for the wireless menu
// machines, which do the switching. Main thread only.
#pragma once

#include <cstdint>

#include "wifiMenu.h"

enum NetEnable : uint8_t {
  NE_NETWORK_ENABLE_AP_NOCHANGE = 0,
  NE_NETWORK_ENABLE_AP_OFF = 1,
  NE_NETWORK_DISABLE_AP_RESTORE = 2,
  NE_END = 3,
};

uint8_t get_wifi_enable();
uint8_t get_wifi_mode();
uint8_t get_net_enable();
// Sets the values without any other effect (start-up steps, tests).
void set_wifi_values(uint8_t enable, uint8_t mode);
// The menu event of the current values (wifi_menu_event_for, wifiMenu.h).
uint32_t wifi_menu_event();

// Status bit 19, "wifienable", "wifimode" and CSI key 18 in line with the
// values.
void apply_wifi_settings();
// Wi-Fi enabled, then apply_wifi_settings.
void enable_wifi();
// The Wi-Fi settings after a pairing or a factory reset: kind 0 all off, 1
// app (classic menu), 2 Bluetooth, 4 remote control, 7 app on the smart
// menu; other kinds change nothing.
void set_pairing_wifi_mode(int kind);
void app_pair(int kind);
// Admits the remote control (an RC has paired).
void add_rc_wifi_mode();
// Network-enable request: 0 network with the AP kept, 1 network without
// the AP, 2 network off and the menu restored; other values are only kept.
void set_netenable(uint8_t value);
void apply_netenable();
// Start-up step: the cold-boot codelet decides whether Wi-Fi may come up,
// the values are read from the configuration and the pairing status bits
// from the pairing items.
void apply_wireless_state();

// All values 0 (tests).
void wifi_state_reset();
