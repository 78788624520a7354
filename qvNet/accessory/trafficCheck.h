// The per-second traffic check: how busy each wireless link is, and from
// that when the remote control or the app counts as present or gone, when
// the access point may go off for lack of traffic, and the reboot countdown
// after a factory reset.
//
// Each indicator keeps a run counter: n >= 0 means active for n + 1 ticks,
// -n idle for n ticks (the first active tick after idling gives 0, the
// first idle tick after activity -1). Indicators: received and sent packets
// of "ap0" (average over 4 ticks at least 50 and 90 per second), app
// commands, preview, Bluetooth, camera commands, external power,
// association and the remote control's traffic trend. Their results go to
// status bits, CSI keys 11, 12 and 60, the menu machines and the offload
// machine. Main thread only.
#pragma once

#include <cstdint>

// The run counters of the last tick.
struct TrafficIndicators {
  int32_t rx;
  int32_t tx;
  int32_t tcp;
  int32_t preview;
  int32_t ble;
  int32_t yy;
  int32_t extpwr;
  int32_t assoc;
  int32_t udp;
  int32_t rx_average;  // packets per second over the last 4 ticks
  int32_t tx_average;
};
const TrafficIndicators& traffic_indicators();

// The tick duty of the main loop (netSteps.h): process_traffic_indicators.
void process_traffic_indicators();

// The difference of an "ap0" packet counter ("rx_packets", "tx_packets")
// from *last, which takes the new value; 0 (and a log line) when the
// counter cannot be read.
int32_t read_ap0_traffic(const char* name, uint64_t* last);

// The time-out table in seconds; any output may be null. The first call
// also reads "boot_test" and "traffic_timeouts" of "User Configuration".
void get_traffic_timeouts(int32_t* noap, int32_t* rc_scan, int32_t* rc_loss, int32_t* rc_warn, int32_t* rc_ok,
                          int32_t* app_scan, int32_t* app_loss, int32_t* app_warn, int32_t* app_ok);

// Ticks left before the reboot after a factory reset (0: none pending): at
// 10 the Wi-Fi manager gets "LD" 8, at 5 the daemon powers the camera off,
// at 0 "/sbin/reboot" runs.
void set_tick_since_reset(int32_t ticks);
int32_t tick_since_reset();

// Test seams: the folder of the counters (default
// "/sys/class/net/ap0/statistics") and the runner of the reboot (default
// run_background). Null restores the default.
void traffic_set_stats_dir(const char* dir);
using TrafficRunFn = int (*)(const char* const argv[]);
void traffic_set_runner(TrafficRunFn fn);
// Everything back to its start (start of a test).
void traffic_reset();
