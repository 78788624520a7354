// What the menu step shares with the tables and actions of the three
// machines (wifmanAp.cpp, wifmanRcBt.cpp): the machines, the request record
// of the running step and the traffic counters' resets.
#pragma once

#include "smEngine.h"
#include "wifman.h"

SmMachine& wifman_ap_machine();
SmMachine& wifman_rc_machine();
SmMachine& wifman_bt_machine();

// Names of the menu events, as logged.
extern const char* const wifman_event_names[MENU_EVENT_COUNT];

// The request record that the actions of the running step fill.
MenuRequests& wifman_req();
// The Bluetooth pairing progress word: bit 0 BLE pairing succeeded, bit 1
// the app confirmed it; both finish the pairing.
uint32_t& wifman_bt_progress_word();

// Rows of the three tables are written as X-macro lists of
// (state, event, next, alternative, action); these turn one list into the
// rows and into the action names.
#define WIFMAN_ROW(state, event, next, alt, action) {state, event, next, alt, action},
#define WIFMAN_NAME(state, event, next, alt, action) #action,
