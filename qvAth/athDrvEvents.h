// What the driver and the real-time side report: nl80211 events, the resume
// report "WR", the access point's signal and the station's per-tick duty.
#pragma once

#include <cstdint>

struct nl_msg;

// The nl80211 event socket's message callback; returns NL_SKIP.
int process_drv_event(struct nl_msg* msg, void* arg);
// The same for an event already taken apart: the nl80211 command and the
// station address (6 bytes, or null when the event carried none).
void ath_drv_event(int cmd, const uint8_t* mac);

int ATsetWR(uint8_t* msg, int len, int cap, int row);
void process_tick_timeout(unsigned tick);

// Signal of the access point's link in dBm, 0 when unknown.
int read_ap_rssi();
// The number two characters after the first '=' of the line, 0 without one.
int parse_ap_rssi_line(const char* line);

// Moves the suspended mDNS service files back.
void mdns_services_resume();
