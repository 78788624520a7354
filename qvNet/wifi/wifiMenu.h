// The mapping of the wireless settings to a menu event, below the settings
// themselves (wifiState.h) so that the modules and test stand-ins which read
// the settings their own way share it.
#pragma once

#include <cstdint>

// The menu event of (enable, mode): MENU_OFF while disabled or for mode 0,
// MENU_ON_AP_ONLY for 1 and 3, MENU_ON_BLE_ONLY 2, MENU_ON_RC_ONLY 4,
// MENU_ON_RC_BLE 6, MENU_ON_SMART 7, EVENT_NOP for 5 and above 7.
uint32_t wifi_menu_event_for(uint8_t enable, uint8_t mode);
