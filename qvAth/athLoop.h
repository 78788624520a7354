// The Wi-Fi manager's process: command line, start-up and the one select
// loop over the netlink sockets, the driver recovery socket, the mailbox,
// the two timers, the wpa_supplicant monitor connection and the debug link.
#pragma once

#include <cstdint>

constexpr const char* ATH_ITRON_PATH = "/tmp/itron_connection";

// Parses the command line into the debug word and flags. Returns 0 to go
// on, 1 when the usage was printed (the process then exits with 0).
int ath_parse_options(int argc, char** argv, int* nodaemon);

// One debug-link command.
void handle_itron_text(const char* text);
// One line of the station wpa_supplicant's monitor connection.
void qv_wpa_event_text(const char* text);

// Counters of the tick duties.
struct AthTicks {
  int start_count;
  int announce_count;
  unsigned quarter;
};
// The tick duties but the scan-schedule step (process_tick_timeout).
void ath_tick_duties(AthTicks* ticks);

// Joins the saved-network, provisioning and station-machine modules to the
// daemon's own operations; ath_main does it first.
void ath_wire_modules();

// Start-up and the loop; returns only when start-up fails.
int ath_main(int argc, char** argv);
