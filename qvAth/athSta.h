// Station mode on "wlan0": joining the wireless remote (RC mode) or a saved
// network (network mode), the scan schedule while a connection is sought,
// the RC pairing scan and the RC reconnect offload before a suspend.
#pragma once

#include <cstdint>

#include "athState.h"

// {scan interval in seconds, tick at which the next step begins}.
struct StaScanStep {
  int interval;
  unsigned next_tick;
};
constexpr int STA_SCAN_STEPS = 4;
extern const StaScanStep sta_scan_schedule[STA_SCAN_STEPS];
constexpr const char* RC_SSID_PREFIX = "VEXA-RC-";

int init_sta_mode();
int start_sta_mode(StaMode mode);
int stop_sta_mode();
int start_or_defer_sta_mode(int mode);
void select_rc_network();
int enable_sta_mode();
int disable_sta_mode();
void search_and_connect_sta_mode();
void start_timed_scan();
void stop_timed_scan();
// Arms the scan timer with the interval as first expiry and period (0
// disarms); a failure ends the daemon.
void arm_scan_timer(int seconds);
int config_sta_offload();

// The three "VENDOR" requests of the QCA9377 RC reconnect offload.
void sta_offload_requests(char* ssid_req, char* param_req, char* enable_req, int size);

// Command handlers: "WP" start RC pairing, "WX" cancel it, "NN" next network.
int ATsetWP(uint8_t* msg, int len, int cap, int row);
int ATsetWX(uint8_t* msg, int len, int cap, int row);
int ATsetNN(uint8_t* msg, int len, int cap, int row);
