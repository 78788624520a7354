// Steps of modules that this build of the daemon does not contain yet. Each
// module that provides one removes it here.
#include "netSteps.h"

void load_manufacturing_data() {}
void apply_model_features() {}
void read_configuration() {}
void apply_led_style() {}
void apply_wireless_state() {}
void load_start_values() {}

void traffic_tick() {}
void yysy_wait_tick() {}
void nra_countdown_tick() {}

void xev_sm_run() {}
void wireless_menu_run() {}
void nra_sm_run() {}
void json_save_pending() {}
