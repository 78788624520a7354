// Network ownership: one daemon at a time owns the camera's station link to
// a home network ("NA" allocate, "NR" release). The machine "NRAState Ma"
// starts network mode for the owner, watches the association with a
// time-out and publishes the ownership in CSI keys 83 (owner type), 82
// (owner name) and 84 (owner state), written through a "CI" the daemon
// sends itself. While a configuration of the app runs, allocation is
// refused; while the network is owned or searched, configuration is.
// Main thread only.
#pragma once

#include <cstdint>

#include "smEngine.h"

enum NraState : uint32_t {
  NRA_DISABLED = 0,
  NRA_SEARCHING = 1,
  NRA_CONNECTED = 2,
  NRA_SRCH_FAIL = 3,
  NRA_NOTOWNED = 4,
  NRA_CONFIGING = 5,
  NRA_NOP = 6,
};

enum NraEvent : uint32_t {
  NRA_EVT_NOP = 0,
  NRA_EVT_ALLOC = 1,
  NRA_EVT_ALLOC_NAP = 2,
  NRA_EVT_RELEASE = 3,
  NRA_EVT_ASSOC = 4,
  NRA_EVT_DISASSOC = 5,
  NRA_EVT_TIMEOUT = 6,
  NRA_EVT_SUSPEND = 7,
  NRA_EVT_CONFIG_NOW = 8,
  NRA_EVT_CONFIG_OK = 9,
  NRA_EVT_CONFIG_NG = 10,
};

// Owner name characters kept at most.
constexpr int NRA_NAME_MAX = 16;

struct NraOwner {
  uint8_t type;     // network_management.EnumNetworkOwner, 0 none to 5 test
  uint8_t ap;       // 1 leave the access point, other values switch it off
  int16_t timeout;  // seconds to find the network; 0 or less: no limit
  uint8_t mdns;
  char name[NRA_NAME_MAX + 1];
};

int nra_post_event(uint32_t event);
// The run step of the main loop; after every event other than the NOP
// event key 84 is published from the state.
void nra_sm_run();
// Tick duty: a running timer counts down and posts NRA_EVT_TIMEOUT at 0.
void nra_countdown_tick();
uint32_t nra_state();
// Key 84 of a state: 0 none, 1 searching, 2 connected, 3 search failed,
// 4 not owned or configuring.
uint8_t nra_owner_state(uint32_t state);

// The owner record, the handle of the last granted "NA" and the timer.
NraOwner& nra_owner();
uint8_t nra_handle();
uint8_t nra_next_handle();
int nra_timer();
void nra_set_reload(int seconds);
// Key 83 = 0 and key 82 = "NONE".
void nra_clear_owner();
// Keys 83 and 82 of the owner record.
void nra_publish_owner();

SmMachine& nra_machine();
// State NRA_DISABLED, empty ring, handle 0, timer idle, no owner (tests).
void nra_reset();
