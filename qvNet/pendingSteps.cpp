// Steps of modules that this build of the daemon does not contain yet. Each
// module that provides one removes it here.
#include "netSteps.h"

void apply_wireless_state() {}
void load_start_values() {}

void traffic_tick() {}
void nra_countdown_tick() {}

void xev_sm_run() {}
void wireless_menu_run() {}
void nra_sm_run() {}
