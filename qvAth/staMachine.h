// The station state machine ("STAState Ma"): what the station interface
// does on each "WI", "WS", "WR" and "NN" request and on each wpa_supplicant
// and driver event, for the remote control's network (RC) and for a saved
// or provisioned network (NET).
//
// Handlers post events (StaEvent of athState.h) into a ring of 49 slots;
// the main loop runs the machine after every mailbox message, wpa_supplicant
// event, driver event and tick. A run takes the pending events in order,
// looks each up in the transition table (first row of the current state and
// the event wins; no row drops the event), runs the row's action and enters
// its next state; an event 0 (STA_EVT_NOP) ends the run and leaves the
// events behind it for the next one. After a run the classic station mode
// (g_sta_mode) and the mode flags are checked against the state.
//
// The machine uses the daemon's state record: g_sta_mode_rc and
// g_sta_mode_net (which half it serves), g_sta_net (the attempt), g_rc_net
// (the remote control's network), g_net_chosen (a saved network is on
// trial), g_search_from_middle (the search continues after the current
// entry) and g_sta_ticks; and the station operations of the AthNeeds table.
// Main thread only.
#pragma once

#include <cstdint>

#include "athState.h"

enum StaState : int {
  STA_OFF = 0,
  STA_OFF_CONNECTED_RC = 1,
  STA_MODE_CONNECTING_RC = 2,
  STA_MODE_CONNECTED_RC = 3,
  STA_MODE_DISCONNECTING_RC = 4,
  STA_OFF_CONNECTED_NET = 5,
  STA_MODE_CONNECTING_NET = 6,
  STA_MODE_CONNECTED_NET = 7,
  STA_MODE_DISCONNECTING_NET = 8,
  STA_NOP = 9,
  STA_STATE_COUNT = 10,
};
constexpr int STA_EVT_COUNT = STA_EVT_TICK + 1;
constexpr int STA_RING_SLOTS = 49;

// Queues an event. A full ring (48 pending) is an ASSERT line and the event
// is dropped.
void sm_post_event(int event);
// Processes the pending events, then verify_mode.
void sta_sm_run();
// Compares the state with the classic station mode and checks the flags;
// logs what disagrees.
void verify_mode();

int sta_sm_state();
// Number of events waiting.
int sta_sm_pending();
// Back to STA_OFF with an empty ring (start-up and tests).
void sta_sm_reset();

const char* sta_state_name(int state);
const char* sta_event_name(int event);
// Number of rows of the transition table (the end row not counted).
int sta_sm_rows();
