/*
 * Decides by a table of states and events who may use the network, and holds the owner record, the
 * handle counter and the countdown beside it. Events enter through nra_post_event and nra_sm_run
 * works the machine; the row for the present state and event names the next state and an action.
 * The actions load the timer, switch "netenable" and post events to the Wi-Fi manager.
 * nra_countdown_tick turns an expired timer into NRA_EVT_TIMEOUT, and publishState reports the
 * state as a small owner code.
 */
#include "qvNraSM.h"

#include <cstring>

#include "configuration.h"
#include "csiStore.h"
#include "netConf.h"
#include "netNotices.h"
#include "wifiState.h"
#include "wifman.h"

namespace {

// Seconds a configured network stays in network mode without an owner:
// one tick when the upload feature will take it at once, else a minute.
constexpr int kNotOwnedUpload = 1;
constexpr int kNotOwnedIdle = 60;
// A configuration that brings no result within this time is ended by the timeout row of
// NRA_CONFIGING.
constexpr int kConfigLimit = 60;

NraOwner g_owner = {0, 0, 0, 0, ""};
uint8_t g_handle = 0;
// Ticks left until the timeout event; 0 means stopped.
int g_timer = 0;
// The time-out of the latest granted "NA", kept apart from g_timer because the countdown begins
// only when a start action runs.
int g_reload = 0;

void load(int seconds) {
  g_timer = seconds;
}

bool uploadFeatureEnabled() {
  uint8_t rec[16];
  int n = get_csi_struct(rec, sizeof rec, CSI_XEV_FEATURE_ENABLE);
  // The first five bytes do not count as features. A failed read or a record of five bytes or
  // fewer leaves the loop unentered and gives false.
  for (int i = 5; i < n; ++i) {
    if (rec[i] != 0) {
      return true;
    }
  }
  return false;
}

uint32_t sm_start(const SmRow& row) {
  load(g_reload);
  conf_set(CONF_USER, "netenable", "1");
  wfr_wifman_sm_post_event(MENU_ON_NETWORK);
  return row.next;
}

uint32_t sm_start_nap(const SmRow& row) {
  load(g_reload);
  conf_set(CONF_USER, "netenable", "1");
  // Posted ahead of MENU_ON_NETWORK, so the wish to drop the access point is known before network
  // mode is requested.
  wfr_wifman_sm_post_event(NETW_WANTS_AP_OFF);
  wfr_wifman_sm_post_event(MENU_ON_NETWORK);
  return row.next;
}

// Network mode ends and the menu of the wireless settings comes back.
uint32_t sm_stop(const SmRow& row) {
  // The timer is left running; a timeout that arrives in NRA_DISABLED has no row there.
  conf_set(CONF_USER, "netenable", "0");
  wfr_wifman_sm_post_event(wifi_menu_event());
  return row.next;
}

// Loads no new time-out when a connection is lost: what is left of the old countdown applies, and
// if that has run out the search goes on without a limit.
uint32_t sm_restart(const SmRow& row) {
  return row.next;
}

uint32_t sm_owner_none(const SmRow& row) {
  nra_clear_owner();
  return row.next;
}

// With no upload feature enabled the timer is set to 60. When it expires the state stays
// NRA_NOTOWNED while sm_stop ends network mode, and the disassociation that follows leads to
// NRA_DISABLED.
uint32_t sm_nown_timer(const SmRow& row) {
  nra_clear_owner();
  load(uploadFeatureEnabled() ? kNotOwnedUpload : kNotOwnedIdle);
  return row.next;
}

uint32_t sm_cnfg_timer(const SmRow& row) {
  load(kConfigLimit);
  return row.next;
}

// The columns are state, event, next state, alternative state and action. An allocation in
// NRA_NOTOWNED goes straight to NRA_CONNECTED with sm_nop, because the network is already up and
// needs no search or timer. A new row belongs in this list, from which both the table and the
// action names are made.
#define NRA_ROWS(X)                                                           \
  X(NRA_DISABLED, NRA_EVT_ALLOC, NRA_SEARCHING, NRA_NOP, sm_start)            \
  X(NRA_DISABLED, NRA_EVT_ALLOC_NAP, NRA_SEARCHING, NRA_NOP, sm_start_nap)    \
  X(NRA_DISABLED, NRA_EVT_ASSOC, NRA_NOTOWNED, NRA_NOP, sm_nown_timer)        \
  X(NRA_DISABLED, NRA_EVT_CONFIG_NOW, NRA_CONFIGING, NRA_NOP, sm_cnfg_timer)  \
  X(NRA_SEARCHING, NRA_EVT_RELEASE, NRA_DISABLED, NRA_NOP, sm_stop)           \
  X(NRA_SEARCHING, NRA_EVT_SUSPEND, NRA_DISABLED, NRA_NOP, sm_stop)           \
  X(NRA_SEARCHING, NRA_EVT_ASSOC, NRA_CONNECTED, NRA_NOP, sm_nop)             \
  X(NRA_SEARCHING, NRA_EVT_TIMEOUT, NRA_SRCH_FAIL, NRA_NOP, sm_stop)          \
  X(NRA_CONNECTED, NRA_EVT_RELEASE, NRA_DISABLED, NRA_NOP, sm_stop)           \
  X(NRA_CONNECTED, NRA_EVT_SUSPEND, NRA_DISABLED, NRA_NOP, sm_stop)           \
  X(NRA_CONNECTED, NRA_EVT_DISASSOC, NRA_SEARCHING, NRA_NOP, sm_restart)      \
  X(NRA_SRCH_FAIL, NRA_EVT_DISASSOC, NRA_DISABLED, NRA_NOP, sm_owner_none)    \
  X(NRA_SRCH_FAIL, NRA_EVT_ASSOC, NRA_CONNECTED, NRA_NOP, sm_nop)             \
  X(NRA_SRCH_FAIL, NRA_EVT_ALLOC, NRA_SEARCHING, NRA_NOP, sm_start)           \
  X(NRA_SRCH_FAIL, NRA_EVT_ALLOC_NAP, NRA_SEARCHING, NRA_NOP, sm_start_nap)   \
  X(NRA_SRCH_FAIL, NRA_EVT_SUSPEND, NRA_DISABLED, NRA_NOP, sm_nop)            \
  X(NRA_SRCH_FAIL, NRA_EVT_RELEASE, NRA_DISABLED, NRA_NOP, sm_nop)            \
  X(NRA_SRCH_FAIL, NRA_EVT_CONFIG_NOW, NRA_CONFIGING, NRA_NOP, sm_cnfg_timer) \
  X(NRA_NOTOWNED, NRA_EVT_TIMEOUT, NRA_NOTOWNED, NRA_NOP, sm_stop)            \
  X(NRA_NOTOWNED, NRA_EVT_SUSPEND, NRA_DISABLED, NRA_NOP, sm_nop)             \
  X(NRA_NOTOWNED, NRA_EVT_DISASSOC, NRA_DISABLED, NRA_NOP, sm_nop)            \
  X(NRA_NOTOWNED, NRA_EVT_ALLOC, NRA_CONNECTED, NRA_NOP, sm_nop)              \
  X(NRA_NOTOWNED, NRA_EVT_ALLOC_NAP, NRA_CONNECTED, NRA_NOP, sm_nop)          \
  X(NRA_CONFIGING, NRA_EVT_CONFIG_OK, NRA_NOTOWNED, NRA_NOP, sm_nown_timer)   \
  X(NRA_CONFIGING, NRA_EVT_CONFIG_NG, NRA_DISABLED, NRA_NOP, sm_nop)          \
  X(NRA_CONFIGING, NRA_EVT_TIMEOUT, NRA_DISABLED, NRA_NOP, sm_stop)           \
  X(NRA_NOP, NRA_EVT_NOP, NRA_NOP, NRA_NOP, sm_nop)

#define NRA_ROW(state, event, next, alt, action) {state, event, next, alt, action},
#define NRA_NAME(state, event, next, alt, action) #action,

// The closing SM_END_STATE row marks the end of the table and has no action name, hence the minus
// one in the check below.
constexpr SmRow kRows[] = {NRA_ROWS(NRA_ROW){SM_END_STATE, 0, 0, 0, nullptr}};
constexpr const char* kActionNames[] = {NRA_ROWS(NRA_NAME)};
static_assert(sizeof kActionNames / sizeof kActionNames[0] == sizeof kRows / sizeof kRows[0] - 1,
              "one action name per row");

constexpr const char* kStateNames[] = {"NRA_DISABLED", "NRA_SEARCHING", "NRA_CONNECTED", "NRA_SRCH_FAIL",
                                       "NRA_NOTOWNED", "NRA_CONFIGING", "NRA_NOP"};
// Checks the number of names, not their order; the names must follow the enum by hand. The same
// holds for the event names.
static_assert(sizeof kStateNames / sizeof kStateNames[0] == NRA_NOP + 1, "one name per state");

constexpr const char* kEventNames[] = {"NRA_EVT_NOP",       "NRA_EVT_ALLOC",    "NRA_EVT_ALLOC_NAP",
                                       "NRA_EVT_RELEASE",   "NRA_EVT_ASSOC",    "NRA_EVT_DISASSOC",
                                       "NRA_EVT_TIMEOUT",   "NRA_EVT_SUSPEND",  "NRA_EVT_CONFIG_NOW",
                                       "NRA_EVT_CONFIG_OK", "NRA_EVT_CONFIG_NG"};
static_assert(sizeof kEventNames / sizeof kEventNames[0] == NRA_EVT_CONFIG_NG + 1, "one name per event");

// Ignores its parameter and asks the machine, so the reported value is the state that holds at the
// time of the call.
void publishState(uint32_t) {
  uint8_t value = nra_owner_state(nra_state());
  QVsendCI(CSI_STA_NETWORK_OWNER_STATE, 1, &value);
}

SmMachine g_machine = {"NRAState Ma",         kRows,        kStateNames, NRA_NOP + 1,  kEventNames,
                       NRA_EVT_CONFIG_NG + 1, kActionNames, NRA_EVT_NOP, NRA_DISABLED, {{0}, 0, 0},
                       publishState};

}  // namespace

int nra_post_event(uint32_t event) {
  return sm_post_event(g_machine, event);
}

void nra_sm_run() {
  sm_run(g_machine);
}

void nra_countdown_tick() {
  // Fires once, on the step from 1 to 0; zero and negative values stay as they are. A timer of 1
  // expires on the next tick.
  if (g_timer > 0 && --g_timer == 0) {
    nra_post_event(NRA_EVT_TIMEOUT);
  }
}

uint32_t nra_state() {
  return g_machine.state;
}

// NRA_NOTOWNED and NRA_CONFIGING share code 4; NRA_DISABLED and unknown values give 0.
uint8_t nra_owner_state(uint32_t state) {
  switch (state) {
    case NRA_SEARCHING:
      return 1;
    case NRA_CONNECTED:
      return 2;
    case NRA_SRCH_FAIL:
      return 3;
    case NRA_NOTOWNED:
    case NRA_CONFIGING:
      return 4;
    default:
      return 0;
  }
}

// Hands out the record itself, so QVsetNA changes it in place and must call nra_publish_owner
// afterwards for others to see it.
NraOwner& nra_owner() {
  return g_owner;
}

uint8_t nra_handle() {
  return g_handle;
}

// Counts before returning: the first grant after a reset gets 1, and 255 is followed by 0.
uint8_t nra_next_handle() {
  return ++g_handle;
}

int nra_timer() {
  return g_timer;
}

void nra_set_reload(int seconds) {
  g_reload = seconds;
}

// Publishes that there is no owner but leaves g_owner as it was. The length 4 covers "NONE"
// without its terminator.
void nra_clear_owner() {
  uint8_t none = 0;
  QVsendCI(CSI_STA_NETWORK_OWNER_ENUM, 1, &none);
  QVsendCI(CSI_STA_NETWORK_OWNER_NAME, 4, "NONE");
}

void nra_publish_owner() {
  QVsendCI(CSI_STA_NETWORK_OWNER_ENUM, 1, &g_owner.type);
  QVsendCI(CSI_STA_NETWORK_OWNER_NAME, static_cast<uint32_t>(std::strlen(g_owner.name)), g_owner.name);
}

SmMachine& nra_machine() {
  return g_machine;
}

void nra_reset() {
  sm_reset(g_machine);
  g_owner = {0, 0, 0, 0, ""};
  g_handle = 0;
  g_timer = 0;
  g_reload = 0;
}
