// The daemon's steps that the main loop calls, in their order. Each module
// of the daemon provides its own.
#pragma once

// Start-up, after detaching and before the timer and the inbox exist.
void load_manufacturing_data();
void apply_model_features();
void read_configuration();
void apply_led_style();
void apply_wireless_state();
void load_debug_words();
void load_start_values();

// Tick duties, once per timer expiry, in this order.
void traffic_tick();
void yysy_wait_tick();
void nra_countdown_tick();

// After every wake-up of the loop, in this order.
void xev_sm_run();
void wireless_menu_run();
void nra_sm_run();
void bv_sm_run();
void json_save_pending();
