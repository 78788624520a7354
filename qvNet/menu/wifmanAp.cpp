// The AP machine: the camera's access point for the phone app.
#include "analytics.h"
#include "configuration.h"
#include "netNotices.h"
#include "netStatus.h"
#include "pairing.h"
#include "powerResume.h"
#include "qvLog.h"
#include "trafficCheck.h"
#include "wifiLink.h"
#include "wifiState.h"
#include "wifmanMachines.h"

namespace {

// Ticks between a factory reset and the reboot.
constexpr int kResetTicks = 15;

// Records the wish only; wifman_step sends it after all three machines have run. A later call in
// the same step replaces an earlier one.
void apRequest(uint8_t mode) {
  wifman_req().ap = mode;
}

uint32_t sm_ap_nop(const SmRow& row) {
  apRequest(IFMODES_NC);
  return row.next;
}

uint32_t sm_ap_stay_on(const SmRow& row) {
  return row.next;
}

// Switches the access point on without touching STS_AP_MENU_ENABLED, so the smart mode can go on
// and off while the menu choice stands. The counters restart, so that idle time from before does
// not count against the new session.
uint32_t sm_ap_on(const SmRow& row) {
  apRequest(IFMODES_ON);
  set_status(STS_AP_UP);
  wifman_reset_ap_counters();
  return row.next;
}

// The way in from a menu choice or a pairing: it marks the access point as enabled by the menu and
// as just started before it switches it on.
uint32_t sm_ap_en(const SmRow& row) {
  set_status(STS_AP_MENU_ENABLED);
  set_status(STS_AP_JUST_STARTED);
  return sm_ap_on(row);
}

// Leaves STS_AP_MENU_ENABLED alone: the radio goes off, the menu choice remains. sm_ap_dis is the
// variant that withdraws the choice as well.
uint32_t sm_ap_off(const SmRow& row) {
  apRequest(IFMODES_OFF);
  clr_status(STS_AP_UP);
  return row.next;
}

uint32_t sm_ap_dis(const SmRow& row) {
  clr_status(STS_AP_MENU_ENABLED);
  return sm_ap_off(row);
}

// wifman_step splits this request into an off and an on command. The state's meaning does not
// change, so the traffic counters run on, unlike in sm_ap_on.
uint32_t sm_ap_bounce(const SmRow& row) {
  apRequest(IFMODES_BOUNCE_UP);
  set_status(STS_AP_UP);
  return row.next;
}

// While Bluetooth runs as peripheral only (role 1) the app reaches the
// camera over BLE and would lose it with the access point: it stays on.
uint32_t sm_ap_off_if_p(const SmRow& row) {
  // The only row with this action is TIMEOUT_NO_TRAFFIC in AP_SMRT_ON: role 1 stays there, other
  // roles go to AP_SMRT_OFF.
  if (get_bt_role() == 1) {
    return row.alternative;
  }
  return sm_ap_off(row);
}

// Runs at SR_SUSPEND_KEEP in the smart mode. Without STS_KEEP_AP the access point goes off and the
// machine waits in AP_SMRT_OFF, where WAKE_FR_SUSPEND switches it on again through sm_ap_on.
uint32_t sm_ap_keep_on(const SmRow& row) {
  if (if_status(STS_KEEP_AP)) {
    return row.next;
  }
  apRequest(IFMODES_OFF);
  return row.alternative;
}

// Clears the result flags first, so that an earlier pairing's outcome is not taken for this one's.
// STS_APP_PAIRING_AP_OFF remembers how the access point stood before; sm_ap_cancel and
// sm_ap_pairng1 depend on it. Both cases end in sm_ap_en, which asks for IFMODES_ON even when the
// access point is already up.
uint32_t startPairing(const SmRow& row, bool ap_was_off) {
  set_status(STS_APP_PAIRING);
  clr_status(STS_PAIR_FAILED);
  clr_status(STS_PAIR_OK);
  if (ap_was_off) {
    set_status(STS_APP_PAIRING_AP_OFF);
  } else {
    clr_status(STS_APP_PAIRING_AP_OFF);
  }
  anal_set_count(ANL_APP_PAIR_ATTEMPT, 1);
  return sm_ap_en(row);
}

uint32_t sm_ap_pair(const SmRow& row) {
  QV_DMSG_T(32, 0x1000, "Start APP pairing...\n");
  return startPairing(row, true);
}

// Serves AP_USER_ON and both smart states. From AP_SMRT_OFF too the pairing counts as started with
// the access point on, so a cancel leads to AP_SMRT_ON and leaves it up.
uint32_t sm_ap_repair(const SmRow& row) {
  QV_DMSG_T(32, 0x1000, "Start APP re-pairing...\n");
  return startPairing(row, false);
}

// The phone has joined. The settings are applied only if this pairing switched the access point
// on. AP_SMRT_PAIR has a plain sm_ap_nop for the same event, since it is entered through
// sm_ap_repair and the flag is clear there.
uint32_t sm_ap_pairng1(const SmRow& row) {
  if (if_status(STS_APP_PAIRING_AP_OFF)) {
    apply_wifi_settings();
  }
  return row.next;
}

// Makes no radio request, so the access point stays up. The kind goes to app_pair, and the row
// chooses where to go: kind 1 ends in AP_USER_ON, kind 7 in AP_SMRT_ON.
uint32_t paired(const SmRow& row, int kind) {
  app_pair(kind);
  clr_status(STS_APP_PAIRING);
  set_status(STS_PAIR_OK);
  set_status(STS_APP_PAIRED);
  RTsendPZ(PAIR_SUCCEEDED);
  return row.next;
}

uint32_t sm_ap_paired1(const SmRow& row) {
  return paired(row, 1);
}

// The same AP_KX7_OK event goes on to the Bluetooth machine in this step, where sm_bt_paired7
// notes the app's confirmation.
uint32_t sm_ap_paired7(const SmRow& row) {
  return paired(row, 7);
}

// For menu choices made during a pairing. Unlike sm_ap_cancel it does not ask how things stood
// before: the access point goes off and the state is AP_USER_OFF in each row that uses it.
uint32_t sm_ap_abort(const SmRow& row) {
  QV_DMSG_T(32, 0x1000, "APP Pairing aborted.\n");
  clr_status(STS_AP_MENU_ENABLED);
  apRequest(IFMODES_OFF);
  clr_status(STS_AP_UP);
  clr_status(STS_APP_PAIRING);
  set_status(STS_PAIR_FAILED);
  RTsendPZ(PAIR_ABORTED);
  anal_set_count(ANL_APP_PAIR_CANCEL, 1);
  return row.next;
}

// Back to the access point's state before the pairing: off when the
// pairing switched it on, else as it was (the row's alternative).
uint32_t sm_ap_cancel(const SmRow& row) {
  clr_status(STS_APP_PAIRING);
  set_status(STS_PAIR_FAILED);
  RTsendPZ(PAIR_CANCELLED);
  // Example: a pairing begun in AP_USER_OFF has the flag set and returns to AP_USER_OFF with the
  // radio off. One begun in AP_USER_ON takes the alternative, AP_USER_ON, and sends no Wi-Fi mode
  // command for the access point.
  uint32_t next = row.alternative;
  if (if_status(STS_APP_PAIRING_AP_OFF)) {
    clr_status(STS_AP_MENU_ENABLED);
    apRequest(IFMODES_OFF);
    clr_status(STS_AP_UP);
    next = row.next;
  }
  anal_set_count(ANL_APP_PAIR_CANCEL, 1);
  return next;
}

// A Bluetooth connection counts as an app pairing of kind 2. The access point and the state stay
// as they are.
uint32_t sm_ap_simpair2(const SmRow& row) {
  app_pair(2);
  return row.next;
}

// MENU_FACTORY_RST has a row in AP_USER_OFF only, so in other states the event does nothing.
// Pairing record and configuration are reset first, then the Bluetooth and Wi-Fi sides are told,
// the pairing flags fall, and the tick count towards the reboot is set.
uint32_t sm_ap_factory(const SmRow& row) {
  app_pair(0);
  reset_configuration();
  BTsendFR();
  ATsendWFall();
  for (int bit :
       {STS_APP_PAIRING, STS_PAIR_OK, STS_PAIR_FAILED, STS_APP_PAIRED, STS_RC_PAIRED, STS_BT_PAIRED}) {
    clr_status(bit);
  }
  set_tick_since_reset(kResetTicks);
  return row.next;
}

uint32_t sm_ap_factdone(const SmRow& row) {
  RTsendAPack();
  return row.next;
}

// Shared by PREPARE_TO_RESUME1 and PREPARE_COLD_BOOT: the access point counts as just started, its
// counters begin anew and the reset tick count returns to 0. The pairing states have no such row;
// SEND_PS_CMD has led them out before.
uint32_t sm_ap_ptor(const SmRow& row) {
  wifman_reset_ap_counters();
  set_status(STS_AP_JUST_STARTED);
  set_tick_since_reset(0);
  return row.next;
}

uint32_t sm_ap_boottest(const SmRow& row) {
  boot_test_tick();
  return row.next;
}

// Each row reads state, event, next, alternative, action; AP_NOP as alternative means the action
// does not use it. Example: MENU_ON_SMART in AP_USER_OFF switches on and gives AP_SMRT_ON,
// TIMEOUT_NO_TRAFFIC then gives AP_SMRT_OFF (unless the Bluetooth role is 1), and BT_REQ_AP_ON
// brings AP_SMRT_ON back. AP_BOUNCE_UP also starts an access point that is off, whereas
// AP_BOUNCE_IF_UP has no row in the off states and is ignored there.
#define AP_ROWS(X)                                                           \
  X(AP_USER_OFF, MENU_OFF, AP_USER_OFF, AP_NOP, sm_ap_nop)                   \
  X(AP_USER_OFF, MENU_ON_RC_ONLY, AP_USER_OFF, AP_NOP, sm_ap_nop)            \
  X(AP_USER_OFF, MENU_FACTORY_RST, AP_USER_OFF, AP_NOP, sm_ap_factory)       \
  X(AP_USER_OFF, DONE_FACTORY_RST, AP_USER_OFF, AP_NOP, sm_ap_factdone)      \
  X(AP_USER_OFF, PREPARE_TO_RESUME1, AP_USER_OFF, AP_NOP, sm_ap_ptor)        \
  X(AP_USER_OFF, PREPARE_COLD_BOOT, AP_USER_OFF, AP_NOP, sm_ap_ptor)         \
  X(AP_USER_OFF, RESUME_COMPLETE, AP_USER_OFF, AP_NOP, sm_ap_nop)            \
  X(AP_USER_OFF, BT_CONNECTS, AP_USER_OFF, AP_NOP, sm_ap_simpair2)           \
  X(AP_USER_OFF, MENU_PAIR_APP, AP_USER_PAIR, AP_NOP, sm_ap_pair)            \
  X(AP_USER_OFF, MENU_ON_AP_ONLY, AP_USER_ON, AP_NOP, sm_ap_en)              \
  X(AP_USER_OFF, MENU_ON_AP_RC, AP_USER_ON, AP_NOP, sm_ap_en)                \
  X(AP_USER_OFF, AP_BOUNCE_UP, AP_USER_ON, AP_NOP, sm_ap_en)                 \
  X(AP_USER_OFF, MENU_ON_SMART, AP_SMRT_ON, AP_NOP, sm_ap_en)                \
  X(AP_USER_OFF, MENU_ON_SMART_OFF, AP_SMRT_OFF, AP_NOP, sm_ap_nop)          \
  X(AP_USER_PAIR, MENU_OFF, AP_USER_OFF, AP_NOP, sm_ap_abort)                \
  X(AP_USER_PAIR, MENU_ON_AP_RC, AP_USER_OFF, AP_NOP, sm_ap_abort)           \
  X(AP_USER_PAIR, MENU_ON_RC_ONLY, AP_USER_OFF, AP_NOP, sm_ap_abort)         \
  X(AP_USER_PAIR, MENU_ON_RC_BLE, AP_USER_OFF, AP_NOP, sm_ap_abort)          \
  X(AP_USER_PAIR, MENU_PAIR_CANCEL, AP_USER_OFF, AP_USER_ON, sm_ap_cancel)   \
  X(AP_USER_PAIR, AP_KX_FAIL, AP_USER_OFF, AP_USER_ON, sm_ap_cancel)         \
  X(AP_USER_PAIR, SEND_PS_CMD, AP_USER_OFF, AP_USER_ON, sm_ap_cancel)        \
  X(AP_USER_PAIR, AP_BOUNCE_UP, AP_USER_PAIR, AP_NOP, sm_ap_bounce)          \
  X(AP_USER_PAIR, AP_BOUNCE_IF_UP, AP_USER_PAIR, AP_NOP, sm_ap_bounce)       \
  X(AP_USER_PAIR, WIFI_AP_ASSOC, AP_USER_PAIR, AP_NOP, sm_ap_pairng1)        \
  X(AP_USER_PAIR, AP_KX1_OK, AP_USER_ON, AP_NOP, sm_ap_paired1)              \
  X(AP_USER_PAIR, AP_KX7_OK, AP_SMRT_ON, AP_NOP, sm_ap_paired7)              \
  X(AP_USER_ON, MENU_OFF, AP_USER_OFF, AP_NOP, sm_ap_dis)                    \
  X(AP_USER_ON, MENU_ON_RC_ONLY, AP_USER_OFF, AP_NOP, sm_ap_dis)             \
  X(AP_USER_ON, MENU_ON_RC_BLE, AP_USER_OFF, AP_NOP, sm_ap_dis)              \
  X(AP_USER_ON, NETW_WANTS_AP_OFF, AP_USER_OFF, AP_NOP, sm_ap_dis)           \
  X(AP_USER_ON, MENU_PAIR_APP, AP_USER_PAIR, AP_NOP, sm_ap_repair)           \
  X(AP_USER_ON, MENU_ON_AP_ONLY, AP_USER_ON, AP_NOP, sm_ap_nop)              \
  X(AP_USER_ON, MENU_ON_AP_RC, AP_USER_ON, AP_NOP, sm_ap_nop)                \
  X(AP_USER_ON, PREPARE_TO_RESUME1, AP_USER_ON, AP_NOP, sm_ap_ptor)          \
  X(AP_USER_ON, PREPARE_COLD_BOOT, AP_USER_ON, AP_NOP, sm_ap_ptor)           \
  X(AP_USER_ON, RESUME_COMPLETE, AP_USER_ON, AP_NOP, sm_ap_nop)              \
  X(AP_USER_ON, AP_BOUNCE_UP, AP_USER_ON, AP_NOP, sm_ap_bounce)              \
  X(AP_USER_ON, AP_BOUNCE_IF_UP, AP_USER_ON, AP_NOP, sm_ap_bounce)           \
  X(AP_USER_ON, BT_CONNECTS, AP_USER_ON, AP_NOP, sm_ap_simpair2)             \
  X(AP_USER_ON, MENU_ON_SMART, AP_SMRT_ON, AP_NOP, sm_ap_nop)                \
  X(AP_USER_ON, MENU_ON_SMART_OFF, AP_SMRT_OFF, AP_NOP, sm_ap_off)           \
  X(AP_SMRT_ON, MENU_OFF, AP_USER_OFF, AP_NOP, sm_ap_dis)                    \
  X(AP_SMRT_ON, MENU_ON_RC_ONLY, AP_USER_OFF, AP_NOP, sm_ap_dis)             \
  X(AP_SMRT_ON, MENU_ON_RC_BLE, AP_USER_OFF, AP_NOP, sm_ap_dis)              \
  X(AP_SMRT_ON, NETW_WANTS_AP_OFF, AP_USER_OFF, AP_NOP, sm_ap_off)           \
  X(AP_SMRT_ON, MENU_PAIR_APP, AP_SMRT_PAIR, AP_NOP, sm_ap_repair)           \
  X(AP_SMRT_ON, MENU_ON_AP_ONLY, AP_USER_ON, AP_NOP, sm_ap_on)               \
  X(AP_SMRT_ON, MENU_ON_AP_RC, AP_USER_ON, AP_NOP, sm_ap_on)                 \
  X(AP_SMRT_ON, PREPARE_TO_RESUME1, AP_SMRT_ON, AP_NOP, sm_ap_ptor)          \
  X(AP_SMRT_ON, PREPARE_COLD_BOOT, AP_SMRT_ON, AP_NOP, sm_ap_ptor)           \
  X(AP_SMRT_ON, TIMEOUT_NO_TRAFFIC, AP_SMRT_OFF, AP_SMRT_ON, sm_ap_off_if_p) \
  X(AP_SMRT_ON, MENU_ON_SMART_OFF, AP_SMRT_OFF, AP_NOP, sm_ap_off)           \
  X(AP_SMRT_ON, SR_SUSPEND_KEEP, AP_SMRT_ON, AP_SMRT_OFF, sm_ap_keep_on)     \
  X(AP_SMRT_ON, MENU_ON_SMART, AP_SMRT_ON, AP_NOP, sm_ap_stay_on)            \
  X(AP_SMRT_ON, BT_REQ_AP_ON, AP_SMRT_ON, AP_NOP, sm_ap_stay_on)             \
  X(AP_SMRT_ON, WAKE_FR_SUSPEND, AP_SMRT_ON, AP_NOP, sm_ap_stay_on)          \
  X(AP_SMRT_ON, AP_BOUNCE_UP, AP_SMRT_ON, AP_NOP, sm_ap_bounce)              \
  X(AP_SMRT_ON, AP_BOUNCE_IF_UP, AP_SMRT_ON, AP_NOP, sm_ap_bounce)           \
  X(AP_SMRT_ON, WIFI_AP_ASSOC, AP_SMRT_ON, AP_NOP, sm_ap_stay_on)            \
  X(AP_SMRT_OFF, MENU_OFF, AP_USER_OFF, AP_NOP, sm_ap_dis)                   \
  X(AP_SMRT_OFF, MENU_ON_RC_ONLY, AP_USER_OFF, AP_NOP, sm_ap_dis)            \
  X(AP_SMRT_OFF, MENU_ON_RC_BLE, AP_USER_OFF, AP_NOP, sm_ap_dis)             \
  X(AP_SMRT_OFF, NETW_WANTS_AP_OFF, AP_USER_OFF, AP_NOP, sm_ap_off)          \
  X(AP_SMRT_OFF, SEND_PS_CMD, AP_SMRT_OFF, AP_NOP, sm_ap_boottest)           \
  X(AP_SMRT_OFF, RECORDING, AP_SMRT_OFF, AP_NOP, sm_ap_nop)                  \
  X(AP_SMRT_OFF, PREPARE_TO_RESUME1, AP_SMRT_OFF, AP_NOP, sm_ap_ptor)        \
  X(AP_SMRT_OFF, PREPARE_COLD_BOOT, AP_SMRT_OFF, AP_NOP, sm_ap_ptor)         \
  X(AP_SMRT_OFF, MENU_ON_SMART_OFF, AP_SMRT_OFF, AP_NOP, sm_ap_nop)          \
  X(AP_SMRT_OFF, MENU_PAIR_APP, AP_SMRT_PAIR, AP_NOP, sm_ap_repair)          \
  X(AP_SMRT_OFF, MENU_ON_AP_ONLY, AP_USER_ON, AP_NOP, sm_ap_nop)             \
  X(AP_SMRT_OFF, MENU_ON_AP_RC, AP_USER_ON, AP_NOP, sm_ap_nop)               \
  X(AP_SMRT_OFF, MENU_ON_SMART, AP_SMRT_ON, AP_NOP, sm_ap_on)                \
  X(AP_SMRT_OFF, BT_REQ_AP_ON, AP_SMRT_ON, AP_NOP, sm_ap_on)                 \
  X(AP_SMRT_OFF, BT_ROLE_ONLY_CENT, AP_SMRT_ON, AP_NOP, sm_ap_on)            \
  X(AP_SMRT_OFF, WAKE_FR_SUSPEND, AP_SMRT_ON, AP_NOP, sm_ap_on)              \
  X(AP_SMRT_OFF, AP_BOUNCE_UP, AP_SMRT_ON, AP_NOP, sm_ap_on)                 \
  X(AP_SMRT_OFF, EXTERNAL_POWER, AP_SMRT_ON, AP_NOP, sm_ap_on)               \
  X(AP_SMRT_PAIR, MENU_OFF, AP_USER_OFF, AP_NOP, sm_ap_abort)                \
  X(AP_SMRT_PAIR, MENU_ON_AP_RC, AP_USER_OFF, AP_NOP, sm_ap_abort)           \
  X(AP_SMRT_PAIR, MENU_ON_RC_ONLY, AP_USER_OFF, AP_NOP, sm_ap_abort)         \
  X(AP_SMRT_PAIR, MENU_ON_RC_BLE, AP_USER_OFF, AP_NOP, sm_ap_abort)          \
  X(AP_SMRT_PAIR, MENU_PAIR_CANCEL, AP_USER_OFF, AP_SMRT_ON, sm_ap_cancel)   \
  X(AP_SMRT_PAIR, AP_KX_FAIL, AP_USER_OFF, AP_SMRT_ON, sm_ap_cancel)         \
  X(AP_SMRT_PAIR, SEND_PS_CMD, AP_USER_OFF, AP_SMRT_ON, sm_ap_cancel)        \
  X(AP_SMRT_PAIR, AP_BOUNCE_UP, AP_SMRT_PAIR, AP_NOP, sm_ap_bounce)          \
  X(AP_SMRT_PAIR, AP_BOUNCE_IF_UP, AP_SMRT_PAIR, AP_NOP, sm_ap_bounce)       \
  X(AP_SMRT_PAIR, WIFI_AP_ASSOC, AP_SMRT_PAIR, AP_NOP, sm_ap_nop)            \
  X(AP_SMRT_PAIR, AP_KX1_OK, AP_USER_ON, AP_NOP, sm_ap_paired1)              \
  X(AP_SMRT_PAIR, AP_KX7_OK, AP_SMRT_ON, AP_NOP, sm_ap_paired7)              \
  X(AP_NOP, MENU_OFF, AP_NOP, AP_NOP, sm_ap_nop)

// The SM_END_STATE row closes the table. It has no name, hence the "- 1" in the check below.
constexpr SmRow kRows[] = {AP_ROWS(WIFMAN_ROW){SM_END_STATE, 0, 0, 0, nullptr}};
// Comes from the same list as the rows, so one index serves both; runMachine relies on that when
// it logs the action.
constexpr const char* kActionNames[] = {AP_ROWS(WIFMAN_NAME)};
static_assert(sizeof kActionNames / sizeof kActionNames[0] == sizeof kRows / sizeof kRows[0] - 1,
              "one action name per row");

// Must follow the numeric order of the states. The check below compares only the count, 7 names
// for AP_NOP + 1, and would not notice two names swapped.
constexpr const char* kStateNames[] = {"AP_USER_OFF", "AP_USER_PAIR", "AP_USER_ON", "AP_SMRT_ON",
                                       "AP_SMRT_OFF", "AP_SMRT_PAIR", "AP_NOP"};
static_assert(sizeof kStateNames / sizeof kStateNames[0] == AP_NOP + 1, "one name per state");

// Not const, as runMachine stores the current state in it. AP_USER_OFF, the state it is given
// here, matches an access point that is down.
SmMachine g_machine = {"AP State Ma",    kRows,        kStateNames, AP_NOP + 1,  wifman_event_names,
                       MENU_EVENT_COUNT, kActionNames, EVENT_NOP,   AP_USER_OFF, {{0}, 0, 0},
                       nullptr};

}  // namespace

SmMachine& wifman_ap_machine() {
  return g_machine;
}
