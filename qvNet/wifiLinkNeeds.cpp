// Defaults of the steps the Wi-Fi side takes in other modules. Each is weak:
// the module that owns the step defines it and takes its place.
#include "wifiLinkNeeds.h"

#include "qvLog.h"

#define QV_WEAK __attribute__((weak))

namespace {

void notBuilt(const char* step, uint32_t value) {
  QV_DMSG(16, "%s(%u): not part of this build\n", step, value);
}

}  // namespace

QV_WEAK int wfr_wifman_sm_post_event(uint32_t event) {
  notBuilt("wfr_wifman_sm_post_event", event);
  return -1;
}

QV_WEAK int xev_post_event(uint32_t event) {
  notBuilt("xev_post_event", event);
  return -1;
}

QV_WEAK int nra_post_event(uint32_t event) {
  notBuilt("nra_post_event", event);
  return -1;
}

QV_WEAK uint32_t nra_state() {
  return nra::DISABLED;
}

QV_WEAK uint8_t get_wifi_enable() {
  return 0;
}

QV_WEAK uint8_t get_wifi_mode() {
  return 0;
}

QV_WEAK uint8_t get_net_enable() {
  return 0;
}

QV_WEAK uint32_t wifi_menu_event() {
  return 1;  // MENU_OFF
}
