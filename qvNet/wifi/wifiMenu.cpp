// The mapping of the wireless settings to a menu event. It stands alone so
// that the modules and test stand-ins which read the settings their own way
// share it.
#include "wifiMenu.h"

#include "wifman.h"

uint32_t wifi_menu_event_for(uint8_t enable, uint8_t mode) {
  if (enable == 0) {
    return MENU_OFF;
  }
  switch (mode) {
    case 0:
      return MENU_OFF;
    case 1:
    case 3:
      return MENU_ON_AP_ONLY;
    case 2:
      return MENU_ON_BLE_ONLY;
    case 4:
      return MENU_ON_RC_ONLY;
    case 6:
      return MENU_ON_RC_BLE;
    case 7:
      return MENU_ON_SMART;
    default:
      return EVENT_NOP;
  }
}
