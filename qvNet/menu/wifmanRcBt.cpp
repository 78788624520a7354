// The RC machine (the station link to a remote control or, in network mode,
// to a home network) and the BT machine (Bluetooth).
#include "analytics.h"
#include "btLink.h"
#include "netNotices.h"
#include "netStatus.h"
#include "pairing.h"
#include "powerResume.h"
#include "powerRun.h"
#include "powerSuspend.h"
#include "qvLog.h"
#include "rcDisplay.h"
#include "rcSelect.h"
#include "wifiLink.h"
#include "wifiState.h"
#include "wifman.h"
#include "wifmanMachines.h"

namespace {

// Values for the bt field of the request record. 0 is kept for "no request": wifman_step sends
// "BI" only when the field is not 0.
constexpr uint8_t kBtOn = 1;
constexpr uint8_t kBtOff = 3;
// Arguments of the resume interpreter for the resume preparation.
constexpr int kResumeFromStart = 0;
constexpr int kResumeContext = 4;
constexpr uint32_t kProgressBleOk = 1u << 0;
constexpr uint32_t kProgressAppOk = 1u << 1;

// Records the station mode; the last call in a step wins, which sm_rc_on_netB makes use of.
void rcRequest(uint8_t mode) {
  wifman_req().rc = mode;
}

void btRequest(uint8_t value) {
  wifman_req().bt = value;
}

// The actions here that set one of the two mode flags clear the other. rcModeAfterBounce reads
// them to decide what a bounced station comes up as, so a change of mode must set them in the same
// step as the request.
void rcModeOn() {
  set_status(STS_RC_MODE);
  clr_status(STS_NET_MODE);
  wifman_reset_rc_counters();
}

// Clearing STS_RC_MODE also tells sm_rc_wakeoff not to bring the station back after a suspend.
void rcModeOff() {
  clr_status(STS_RC_MODE);
  clr_status(STS_NET_MODE);
  wifman_reset_rc_counters();
}

// Used where a menu choice must not disturb the station, for example during a pairing or while no
// remote control is paired.
uint32_t sm_rc_nop(const SmRow& row) {
  rcRequest(IFMODES_NC);
  return row.next;
}

uint32_t sm_rc_stay_on(const SmRow& row) {
  return row.next;
}

// For RC_USER_OFF and RC_ON_NTPAIR, where the station is down and can be started directly. A
// running station needs sm_rc_on_netB.
uint32_t sm_rc_on_net(const SmRow& row) {
  rcRequest(IFMODES_ON_NET);
  clr_status(STS_RC_MODE);
  set_status(STS_NET_MODE);
  wifman_reset_rc_counters();
  return row.next;
}

uint32_t sm_rc_on_netB(const SmRow& row) {
  uint32_t next = sm_rc_on_net(row);
  // Must come after sm_rc_on_net, which writes IFMODES_ON_NET into the same field. wifman_step
  // then sends IFMODES_OFF, finds STS_NET_MODE set and sends IFMODES_ON_NET.
  rcRequest(IFMODES_BOUNCE_UP);
  return next;
}

uint32_t sm_rc_off(const SmRow& row) {
  rcRequest(IFMODES_OFF);
  rcModeOff();
  return row.next;
}

// Keeps the mode flags. It is used in RC_USER_NET only, so the station returns in network mode.
uint32_t sm_rc_bounce(const SmRow& row) {
  rcRequest(IFMODES_BOUNCE_UP);
  return row.next;
}

// Second stage of the pairing: a remote control was found, and the station goes up in pairing
// mode. The state RC_ASOC_WAIT then waits for WIFI_STA_ASSOC.
uint32_t sm_rc_found(const SmRow& row) {
  rcRequest(IFMODES_ON_PAIR);
  return row.next;
}

// Without a paired remote control there is nothing to connect to: the state becomes RC_ON_NTPAIR,
// and neither the station nor the flags are touched.
uint32_t sm_rc_ispair(const SmRow& row) {
  if (!if_status(STS_RC_PAIRED)) {
    return row.alternative;
  }
  rcRequest(IFMODES_ON_RC);
  rcModeOn();
  return row.next;
}

// The variant for RC_USER_NET, where the station is in use for the network and must come down
// either way. With a paired remote control it bounces, and as rcModeOn has set STS_RC_MODE it
// returns as IFMODES_ON_RC; without one it stays off in RC_ON_NTPAIR.
uint32_t sm_rc_ispairB(const SmRow& row) {
  if (!if_status(STS_RC_PAIRED)) {
    rcRequest(IFMODES_OFF);
    rcModeOff();
    return row.alternative;
  }
  rcRequest(IFMODES_BOUNCE_UP);
  rcModeOn();
  return row.next;
}

// Here the alternative is the "on" outcome. STS_RC_MODE still set in RC_USER_OFF marks a station
// that sm_rc_keep_on took down for the suspend; sm_rc_off would have cleared it.
uint32_t sm_rc_wakeoff(const SmRow& row) {
  if (!if_status(STS_RC_MODE)) {
    return row.next;
  }
  rcRequest(IFMODES_ON_RC);
  rcModeOn();
  return row.alternative;
}

uint32_t sm_rc_keep_on(const SmRow& row) {
  if (if_status(STS_KEEP_RC)) {
    return row.next;
  }
  // Does not call rcModeOff: STS_RC_MODE has to survive, or sm_rc_wakeoff would leave the station
  // off after the wake-up.
  rcRequest(IFMODES_OFF);
  return row.alternative;
}

uint32_t sm_rc_pair(const SmRow& row) {
  QV_DMSG_T(32, 0x1000, "Start RC pairing...\n");
  set_status(STS_RC_MODE);
  clr_status(STS_NET_MODE);
  set_status(STS_RC_PAIRING);
  clr_status(STS_PAIR_FAILED);
  clr_status(STS_PAIR_OK);
  // Only a start from RC_USER_OFF sets the flag. sm_rc_fail reads it to choose between switching
  // off and going on with the previous remote control.
  if (row.state == RC_USER_OFF) {
    set_status(STS_RC_PAIRING_RC_OFF);
  } else {
    clr_status(STS_RC_PAIRING_RC_OFF);
  }
  anal_set_count(ANL_RC_PAIR_ATTEMPT, 1);
  // Goes out at once and not through the request record, so it precedes any mode command of this
  // step.
  ATsendWP();
  return row.next;
}

// The paired remote control becomes the configured one, and the Wi-Fi mode
// admits it: the menu is chosen anew with the remote control in it.
uint32_t sm_rc_save(const SmRow& row) {
  // No station request is needed: the association that leads here came after sm_rc_found had asked
  // for IFMODES_ON_PAIR, and the link simply stays up in RC_USER_ON.
  commit_rc_selection();
  add_rc_wifi_mode();
  clr_status(STS_RC_PAIRING);
  clr_status(STS_RC_PAIRING_RC_OFF);
  set_status(STS_PAIR_OK);
  set_status(STS_RC_PAIRED);
  anal_set_count(ANL_RC_PAIR_OK, 1);
  RTsendPZ(PAIR_SUCCEEDED);
  return row.next;
}

// For menu choices that exclude a remote control. The station goes off whatever it was before the
// pairing, whereas sm_rc_fail may go back to the earlier remote control.
uint32_t sm_rc_abort(const SmRow& row) {
  QV_DMSG_T(32, 0x1000, "RC Pairing aborted.\n");
  rcRequest(IFMODES_OFF);
  rcModeOff();
  clr_status(STS_RC_PAIRING);
  clr_status(STS_RC_PAIRING_RC_OFF);
  set_status(STS_PAIR_FAILED);
  RTsendPZ(PAIR_ABORTED);
  anal_set_count(ANL_RC_PAIR_ABORT, 1);
  return row.next;
}

// A suspend that begins during a pairing ends it, and ATsendWS is called all the same, as
// sm_rc_ptos_ws does in the states that do not pair.
uint32_t sm_rc_abptosws(const SmRow& row) {
  uint32_t next = sm_rc_abort(row);
  ATsendWS();
  return next;
}

// A remote control that was off before the pairing goes off again; one that
// was on keeps the remote control it had.
uint32_t sm_rc_fail(const SmRow& row) {
  uint32_t next;
  // Has to be read before it is cleared further down. Set, it gives RC_USER_OFF with the station
  // switched off; clear, it gives RC_USER_ON with no mode request.
  if (if_status(STS_RC_PAIRING_RC_OFF)) {
    QV_DMSG_T(32, 0x1000, "RC Pairing cancelled. RC off.\n");
    rcRequest(IFMODES_OFF);
    rcModeOff();
    anal_set_count(ANL_RC_PAIR_CANCEL, 1);
    next = row.next;
  } else {
    QV_DMSG_T(32, 0x1000, "RC Pairing cancelled. Use previous RC.\n");
    anal_set_count(ANL_RC_PAIR_REVERT, 1);
    next = row.alternative;
  }
  // Sent on both paths, as the search started by ATsendWP has to end in either case.
  ATsendWX();
  clr_status(STS_RC_PAIRING);
  clr_status(STS_RC_PAIRING_RC_OFF);
  set_status(STS_PAIR_FAILED);
  RTsendPZ(PAIR_CANCELLED);
  return next;
}

uint32_t sm_rc_ptos_ws(const SmRow& row) {
  ATsendWS();
  return row.next;
}

// The part of the resume preparation that PREPARE_TO_RESUME0 asks for. The time since the resume
// is set to 0 before the resume steps run, and the state does not change.
uint32_t sm_rc_ptor0(const SmRow& row) {
  set_since_resume(0);
  run_resume(kResumeFromStart, kResumeContext);
  wifman_reset_rc_counters();
  ATsendWR(0);
  return row.next;
}

// PREPARE_TO_RESUME1 and PREPARE_COLD_BOOT repeat the whole of sm_rc_ptor0 and then send three
// more messages. RC_PAIR and RC_ASOC_WAIT have no resume rows, because SEND_WS_CMD has already
// taken them to RC_USER_OFF.
uint32_t sm_rc_ptor(const SmRow& row) {
  uint32_t next = sm_rc_ptor0(row);
  PLsendPR();
  CTLsendJR();
  RCsendLD();
  return next;
}

uint32_t sm_bt_nop(const SmRow& row) {
  return row.next;
}

uint32_t sm_bt_on(const SmRow& row) {
  btRequest(kBtOn);
  set_status(STS_BT_ON);
  return row.next;
}

// Clears STS_BT_ON, so that sm_bt_wakeoff does not switch Bluetooth on again.
uint32_t sm_bt_off(const SmRow& row) {
  btRequest(kBtOff);
  clr_status(STS_BT_ON);
  return row.next;
}

uint32_t sm_bt_keep_on(const SmRow& row) {
  if (if_status(STS_KEEP_BT)) {
    return row.next;
  }
  // STS_BT_ON stays set although Bluetooth goes off: it is the note that sm_bt_wakeoff looks for
  // after the suspend.
  btRequest(kBtOff);
  return row.alternative;
}

// As in sm_rc_wakeoff the alternative is the "on" outcome: BT_USER_ON if Bluetooth went off only
// for the suspend, else it remains in BT_USER_OFF.
uint32_t sm_bt_wakeoff(const SmRow& row) {
  if (!if_status(STS_BT_ON)) {
    return row.next;
  }
  btRequest(kBtOn);
  set_status(STS_BT_ON);
  return row.alternative;
}

uint32_t sm_bt_fail(const SmRow& row) {
  QV_DMSG_T(32, 0x1000, "BT pairing failed\n");
  return row.next;
}

uint32_t sm_bt_pair(const SmRow& row) {
  QV_DMSG_T(32, 0x1000, "Start BT pairing...\n");
  // Starts from 0, so that a success or confirmation left over from an earlier attempt cannot
  // complete this one.
  wifman_bt_progress_word() = 0;
  BTsendBP();
  return row.next;
}

// Shares the states BT_OFF_PAIR1 and BT_ON_PAIR1 with the app pairing; STS_SENSOR_PAIRING tells
// the two apart until a cancel clears it.
uint32_t sm_bt_senspair(const SmRow& row) {
  QV_DMSG_T(32, 0x1000, "Start BT Sensor pairing...\n");
  set_status(STS_SENSOR_PAIRING);
  BTsendBD();
  return row.next;
}

// Both the BLE pairing and the app's confirmation are in.
uint32_t pairingDone(const SmRow& row) {
  QV_DMSG_T(32, 0x1000, "BT pairing success\n");
  set_status(STS_BT_PAIRED);
  btRequest(kBtOn);
  set_status(STS_BT_ON);
  ble_pair();
  BTsendBX(3);
  // The alternative is BT_USER_ON in all rows that get here, so Bluetooth remains on after a
  // success even if it was off before the pairing.
  return row.alternative;
}

// The two events may come in either order. Example: BT_PAIR_SUCCESS makes the word 1, which is not
// yet 3, so the row's next keeps the pairing state; AP_KX7_OK then makes it 3 and pairingDone
// runs.
uint32_t progress(const SmRow& row, uint32_t bit) {
  uint32_t& word = wifman_bt_progress_word();
  word |= bit;
  if ((word & (kProgressBleOk | kProgressAppOk)) == (kProgressBleOk | kProgressAppOk)) {
    return pairingDone(row);
  }
  return row.next;
}

uint32_t sm_bt_paired(const SmRow& row) {
  return progress(row, kProgressBleOk);
}

uint32_t sm_bt_paired7(const SmRow& row) {
  return progress(row, kProgressAppOk);
}

// For a pairing begun with Bluetooth on: it goes back to BT_USER_ON. The argument of BTsendBX
// follows the outcome: 1 for cancelled with Bluetooth on, 0 for cancelled with it off, 3 for
// success.
uint32_t sm_bt_cancelon(const SmRow& row) {
  clr_status(STS_SENSOR_PAIRING);
  BTsendBX(1);
  btRequest(kBtOn);
  set_status(STS_BT_ON);
  return row.next;
}

// Bluetooth stays on after a cancelled pairing only when a sensor is paired
// and the row has somewhere to go with it on.
uint32_t cancelOff(const SmRow& row, bool may_stay_on) {
  clr_status(STS_SENSOR_PAIRING);
  // With a sensor paired, MENU_PAIR_CANCEL has BT_USER_ON as alternative and keeps Bluetooth on.
  // AP_KX_BLE_OFF has BT_NOP there and switches it off. Returning BT_NOP instead would strand the
  // machine in a state whose single row leads back to itself.
  if (may_stay_on && if_status(STS_BT_SENSOR_PAIRED) && row.alternative != BT_NOP) {
    BTsendBX(1);
    btRequest(kBtOn);
    set_status(STS_BT_ON);
    app_pair(2);
    return row.alternative;
  }
  BTsendBX(0);
  btRequest(kBtOff);
  clr_status(STS_BT_ON);
  return row.next;
}

uint32_t sm_bt_cancelof(const SmRow& row) {
  return cancelOff(row, true);
}

// sm_bt_ptos_yy with a cancel in its middle: the pairing is ended before suspend_yy_step moves the
// suspend on. Bluetooth returns to BT_USER_ON.
uint32_t sm_bt_canon_yy(const SmRow& row) {
  RCsendLD();
  uint32_t next = sm_bt_cancelon(row);
  suspend_yy_step();
  return next;
}

uint32_t sm_bt_canof_yy(const SmRow& row) {
  RCsendLD();
  // False rules out staying on, so even a paired sensor does not keep Bluetooth up when the
  // suspend interrupts a pairing that began with it off.
  uint32_t next = cancelOff(row, false);
  suspend_yy_step();
  return next;
}

// The access point machine has handled the same SEND_PS_CMD just before, cancelling an app pairing
// if one was running.
uint32_t sm_bt_ptos_ps(const SmRow& row) {
  PLsendPS();
  CTLsendJS();
  return row.next;
}

uint32_t sm_bt_ptos_bs(const SmRow& row) {
  BTsendBS();
  return row.next;
}

uint32_t sm_bt_ptos_ack(const SmRow& row) {
  RTsendSUack();
  return row.next;
}

uint32_t sm_bt_ptos_yy(const SmRow& row) {
  RCsendLD();
  suspend_yy_step();
  return row.next;
}

uint32_t sm_bt_sr_start(const SmRow& row) {
  suspend_start_step();
  return row.next;
}

uint32_t sm_bt_os_susp(const SmRow& row) {
  // The only request besides the radio modes. wifman_step acts on the 3 after it has sent the
  // step's other commands, so the system is not suspended from within the action.
  wifman_req().sys = 3;
  return row.next;
}

// A wake-up is worth asking for only when a radio stays on through the
// suspend.
uint32_t sm_bt_snd_wu(const SmRow& row) {
  // Each radio counts only if it is on and marked to be kept: an access point that is up without
  // STS_KEEP_AP does not. STS_RTOS_NO_DEEP_SLEEP suffices by itself. STS_WAKE_ALARM is required in
  // every case.
  bool radioKept = (if_status(STS_AP_UP) && if_status(STS_KEEP_AP)) ||
                   (if_status(STS_RC_MODE) && if_status(STS_KEEP_RC)) ||
                   (if_status(STS_BT_ON) && if_status(STS_KEEP_BT)) || if_status(STS_RTOS_NO_DEEP_SLEEP);
  if (radioKept && if_status(STS_WAKE_ALARM)) {
    RTsendWU(2, 2, power_wake_seconds());
  }
  return row.next;
}

// "BR" goes out from the action, while the request to switch on follows with "BI" at the end of
// the step.
uint32_t sm_bt_ptor1on(const SmRow& row) {
  BTsendBR();
  btRequest(kBtOn);
  set_status(STS_BT_ON);
  return row.next;
}

uint32_t sm_bt_ptor1off(const SmRow& row) {
  BTsendBR();
  return row.next;
}

// Does the same as sm_bt_ptor1on. The separate name shows up in the trace, where a cold boot can
// be told from a resume.
uint32_t sm_bt_ptoc1on(const SmRow& row) {
  return sm_bt_ptor1on(row);
}

uint32_t sm_bt_ptoc1off(const SmRow& row) {
  return sm_bt_ptor1off(row);
}

// Runs at RESUME_COMPLETE and has nothing to do with the radio: it is called with Bluetooth on or
// off, but not from the pairing states, which have no such row.
uint32_t sm_bt_ptor4on(const SmRow& row) {
  auto_shutter();
  return row.next;
}

uint32_t sm_bt_ptor4off(const SmRow& row) {
  return sm_bt_ptor4on(row);
}

// Gives one state five rows with the same outcome, for the menu choices that may include a remote
// control. MENU_ON_BLE_ONLY is not among them and has no row elsewhere in the RC table, so that
// choice leaves the station alone. X is passed through so that the list can yield rows as well as
// names.
#define RC_MENU_ON(X, state, next, alt, action) \
  X(state, MENU_ON_AP_RC, next, alt, action)    \
  X(state, MENU_ON_RC_ONLY, next, alt, action)  \
  X(state, MENU_ON_RC_BLE, next, alt, action)   \
  X(state, MENU_ON_SMART, next, alt, action)    \
  X(state, MENU_ON_SMART_OFF, next, alt, action)

// A pairing runs from RC_PAIR over WIFI_PAIR_FOUND to RC_ASOC_WAIT and over WIFI_STA_ASSOC to
// RC_USER_ON. The association counts only in the second state; in RC_PAIR it is passed over.
// Example of a change of mode: MENU_ON_NETWORK in RC_USER_ON bounces the station and gives
// RC_USER_NET, while from RC_USER_OFF it starts it directly. NET_BOUNCE_IF_UP has a row in
// RC_USER_NET only.
#define RC_ROWS(X)                                                        \
  X(RC_USER_OFF, MENU_OFF, RC_USER_OFF, RC_NOP, sm_rc_nop)                \
  X(RC_USER_OFF, MENU_ON_NETWORK, RC_USER_NET, RC_NOP, sm_rc_on_net)      \
  X(RC_USER_OFF, NET_BOUNCE_UP, RC_USER_NET, RC_NOP, sm_rc_on_net)        \
  X(RC_USER_OFF, MENU_ON_AP_ONLY, RC_USER_OFF, RC_NOP, sm_rc_nop)         \
  RC_MENU_ON(X, RC_USER_OFF, RC_USER_ON, RC_ON_NTPAIR, sm_rc_ispair)      \
  X(RC_USER_OFF, MENU_PAIR_RC, RC_PAIR, RC_NOP, sm_rc_pair)               \
  X(RC_USER_OFF, SEND_WS_CMD, RC_USER_OFF, RC_NOP, sm_rc_ptos_ws)         \
  X(RC_USER_OFF, PREPARE_TO_RESUME0, RC_USER_OFF, RC_NOP, sm_rc_ptor0)    \
  X(RC_USER_OFF, PREPARE_TO_RESUME1, RC_USER_OFF, RC_NOP, sm_rc_ptor)     \
  X(RC_USER_OFF, PREPARE_COLD_BOOT, RC_USER_OFF, RC_NOP, sm_rc_ptor)      \
  X(RC_USER_OFF, WAKE_FR_SUSPEND, RC_USER_OFF, RC_USER_ON, sm_rc_wakeoff) \
  X(RC_USER_NET, MENU_OFF, RC_USER_OFF, RC_NOP, sm_rc_off)                \
  X(RC_USER_NET, MENU_ON_AP_ONLY, RC_USER_OFF, RC_NOP, sm_rc_off)         \
  RC_MENU_ON(X, RC_USER_NET, RC_USER_ON, RC_ON_NTPAIR, sm_rc_ispairB)     \
  X(RC_USER_NET, MENU_PAIR_RC, RC_PAIR, RC_NOP, sm_rc_pair)               \
  X(RC_USER_NET, SEND_WS_CMD, RC_USER_NET, RC_NOP, sm_rc_ptos_ws)         \
  X(RC_USER_NET, PREPARE_TO_RESUME0, RC_USER_NET, RC_NOP, sm_rc_ptor0)    \
  X(RC_USER_NET, PREPARE_TO_RESUME1, RC_USER_NET, RC_NOP, sm_rc_ptor)     \
  X(RC_USER_NET, PREPARE_COLD_BOOT, RC_USER_NET, RC_NOP, sm_rc_ptor)      \
  X(RC_USER_NET, NET_BOUNCE_UP, RC_USER_NET, RC_NOP, sm_rc_bounce)        \
  X(RC_USER_NET, NET_BOUNCE_IF_UP, RC_USER_NET, RC_NOP, sm_rc_bounce)     \
  X(RC_USER_ON, MENU_OFF, RC_USER_OFF, RC_NOP, sm_rc_off)                 \
  X(RC_USER_ON, MENU_ON_NETWORK, RC_USER_NET, RC_NOP, sm_rc_on_netB)      \
  X(RC_USER_ON, NET_BOUNCE_UP, RC_USER_NET, RC_NOP, sm_rc_on_netB)        \
  X(RC_USER_ON, MENU_ON_AP_ONLY, RC_USER_OFF, RC_NOP, sm_rc_off)          \
  RC_MENU_ON(X, RC_USER_ON, RC_USER_ON, RC_NOP, sm_rc_stay_on)            \
  X(RC_USER_ON, MENU_PAIR_RC, RC_PAIR, RC_NOP, sm_rc_pair)                \
  X(RC_USER_ON, SEND_WS_CMD, RC_USER_ON, RC_NOP, sm_rc_ptos_ws)           \
  X(RC_USER_ON, PREPARE_TO_RESUME0, RC_USER_ON, RC_NOP, sm_rc_ptor0)      \
  X(RC_USER_ON, PREPARE_TO_RESUME1, RC_USER_ON, RC_NOP, sm_rc_ptor)       \
  X(RC_USER_ON, PREPARE_COLD_BOOT, RC_USER_ON, RC_NOP, sm_rc_ptor)        \
  X(RC_USER_ON, SR_SUSPEND_KEEP, RC_USER_ON, RC_USER_OFF, sm_rc_keep_on)  \
  X(RC_ON_NTPAIR, MENU_OFF, RC_USER_OFF, RC_NOP, sm_rc_off)               \
  X(RC_ON_NTPAIR, MENU_ON_NETWORK, RC_USER_NET, RC_NOP, sm_rc_on_net)     \
  X(RC_ON_NTPAIR, NET_BOUNCE_UP, RC_USER_NET, RC_NOP, sm_rc_on_net)       \
  X(RC_ON_NTPAIR, MENU_ON_AP_ONLY, RC_USER_OFF, RC_NOP, sm_rc_off)        \
  RC_MENU_ON(X, RC_ON_NTPAIR, RC_ON_NTPAIR, RC_NOP, sm_rc_nop)            \
  X(RC_ON_NTPAIR, MENU_PAIR_RC, RC_PAIR, RC_NOP, sm_rc_pair)              \
  X(RC_ON_NTPAIR, SEND_WS_CMD, RC_ON_NTPAIR, RC_NOP, sm_rc_ptos_ws)       \
  X(RC_ON_NTPAIR, PREPARE_TO_RESUME0, RC_ON_NTPAIR, RC_NOP, sm_rc_ptor0)  \
  X(RC_ON_NTPAIR, PREPARE_TO_RESUME1, RC_ON_NTPAIR, RC_NOP, sm_rc_ptor)   \
  X(RC_ON_NTPAIR, PREPARE_COLD_BOOT, RC_ON_NTPAIR, RC_NOP, sm_rc_ptor)    \
  X(RC_PAIR, MENU_OFF, RC_USER_OFF, RC_NOP, sm_rc_abort)                  \
  X(RC_PAIR, MENU_ON_NETWORK, RC_USER_OFF, RC_NOP, sm_rc_abort)           \
  X(RC_PAIR, MENU_ON_AP_ONLY, RC_USER_OFF, RC_NOP, sm_rc_abort)           \
  RC_MENU_ON(X, RC_PAIR, RC_PAIR, RC_NOP, sm_rc_nop)                      \
  X(RC_PAIR, WIFI_STA_ASSOC, RC_PAIR, RC_NOP, sm_rc_nop)                  \
  X(RC_PAIR, MENU_PAIR_CANCEL, RC_USER_OFF, RC_USER_ON, sm_rc_fail)       \
  X(RC_PAIR, WIFI_PAIR_FOUND, RC_ASOC_WAIT, RC_NOP, sm_rc_found)          \
  X(RC_PAIR, SEND_WS_CMD, RC_USER_OFF, RC_NOP, sm_rc_abptosws)            \
  X(RC_ASOC_WAIT, MENU_OFF, RC_USER_OFF, RC_NOP, sm_rc_abort)             \
  X(RC_ASOC_WAIT, MENU_ON_NETWORK, RC_USER_OFF, RC_NOP, sm_rc_abort)      \
  X(RC_ASOC_WAIT, MENU_ON_AP_ONLY, RC_USER_OFF, RC_NOP, sm_rc_abort)      \
  RC_MENU_ON(X, RC_ASOC_WAIT, RC_ASOC_WAIT, RC_NOP, sm_rc_nop)            \
  X(RC_ASOC_WAIT, MENU_PAIR_CANCEL, RC_USER_OFF, RC_USER_ON, sm_rc_fail)  \
  X(RC_ASOC_WAIT, WIFI_STA_ASSOC, RC_USER_ON, RC_NOP, sm_rc_save)         \
  X(RC_ASOC_WAIT, SEND_WS_CMD, RC_USER_OFF, RC_NOP, sm_rc_abptosws)       \
  X(RC_NOP, MENU_OFF, RC_NOP, RC_NOP, sm_rc_nop)

// The menu choices that leave Bluetooth as it is while it pairs or is on.
#define BT_MENU_ON(X, state, next, alt, action) \
  X(state, MENU_ON_AP_ONLY, next, alt, action)  \
  X(state, MENU_ON_AP_RC, next, alt, action)    \
  X(state, MENU_ON_RC_ONLY, next, alt, action)  \
  X(state, MENU_ON_BLE_ONLY, next, alt, action) \
  X(state, MENU_ON_RC_BLE, next, alt, action)

// The steps of the suspend sequencing, alike with Bluetooth on and off.
#define BT_SUSPEND(X, state)                                \
  X(state, WAIT_FOR_YY_OR_SY, state, BT_NOP, sm_bt_ptos_yy) \
  X(state, SEND_PS_CMD, state, BT_NOP, sm_bt_ptos_ps)       \
  X(state, SEND_BS_CMD, state, BT_NOP, sm_bt_ptos_bs)       \
  X(state, SEND_SU_ACK, state, BT_NOP, sm_bt_ptos_ack)

// Two pairing states exist so that a cancel knows whether Bluetooth was on before. BT_USER_OFF
// lists its menu rows singly instead of using BT_MENU_ON, because MENU_ON_RC_ONLY must leave
// Bluetooth off while the other four choices switch it on. The pairing states have no rows for
// SR_SUSPEND_START or SUSPEND_LINUX: WAIT_FOR_YY_OR_SY is what takes them out, to BT_USER_OFF or
// BT_USER_ON.
#define BT_ROWS(X)                                                           \
  X(BT_USER_OFF, MENU_OFF, BT_USER_OFF, BT_NOP, sm_bt_nop)                   \
  X(BT_USER_OFF, MENU_ON_RC_ONLY, BT_USER_OFF, BT_NOP, sm_bt_nop)            \
  X(BT_USER_OFF, BT_PAIR_FAIL, BT_USER_OFF, BT_NOP, sm_bt_fail)              \
  BT_SUSPEND(X, BT_USER_OFF)                                                 \
  X(BT_USER_OFF, SR_SUSPEND_START, BT_USER_OFF, BT_NOP, sm_bt_sr_start)      \
  X(BT_USER_OFF, SUSPEND_LINUX, BT_USER_OFF, BT_NOP, sm_bt_os_susp)          \
  X(BT_USER_OFF, PREPARE_TO_RESUME1, BT_USER_OFF, BT_NOP, sm_bt_ptor1off)    \
  X(BT_USER_OFF, PREPARE_COLD_BOOT, BT_USER_OFF, BT_NOP, sm_bt_ptoc1off)     \
  X(BT_USER_OFF, RESUME_COMPLETE, BT_USER_OFF, BT_NOP, sm_bt_ptor4off)       \
  X(BT_USER_OFF, MENU_ON_AP_ONLY, BT_USER_ON, BT_NOP, sm_bt_on)              \
  X(BT_USER_OFF, MENU_ON_AP_RC, BT_USER_ON, BT_NOP, sm_bt_on)                \
  X(BT_USER_OFF, MENU_ON_BLE_ONLY, BT_USER_ON, BT_NOP, sm_bt_on)             \
  X(BT_USER_OFF, MENU_ON_RC_BLE, BT_USER_ON, BT_NOP, sm_bt_on)               \
  X(BT_USER_OFF, MENU_ON_SMART, BT_USER_ON, BT_NOP, sm_bt_on)                \
  X(BT_USER_OFF, MENU_ON_SMART_OFF, BT_USER_ON, BT_NOP, sm_bt_on)            \
  X(BT_USER_OFF, MENU_PAIR_APP, BT_OFF_PAIR1, BT_NOP, sm_bt_pair)            \
  X(BT_USER_OFF, MENU_PAIR_SENSOR, BT_OFF_PAIR1, BT_NOP, sm_bt_senspair)     \
  X(BT_USER_OFF, WAKE_FR_SUSPEND, BT_USER_OFF, BT_USER_ON, sm_bt_wakeoff)    \
  X(BT_USER_OFF, SEND_WU_CMD, BT_USER_OFF, BT_NOP, sm_bt_snd_wu)             \
  X(BT_USER_ON, MENU_OFF, BT_USER_OFF, BT_NOP, sm_bt_off)                    \
  X(BT_USER_ON, NETW_WANTS_BT_OFF, BT_USER_OFF, BT_NOP, sm_bt_off)           \
  BT_MENU_ON(X, BT_USER_ON, BT_USER_ON, BT_NOP, sm_bt_nop)                   \
  X(BT_USER_ON, BT_PAIR_FAIL, BT_USER_ON, BT_NOP, sm_bt_fail)                \
  X(BT_USER_ON, MENU_ON_SMART, BT_USER_ON, BT_NOP, sm_bt_nop)                \
  X(BT_USER_ON, MENU_ON_SMART_OFF, BT_USER_ON, BT_NOP, sm_bt_nop)            \
  BT_SUSPEND(X, BT_USER_ON)                                                  \
  X(BT_USER_ON, SR_SUSPEND_KEEP, BT_USER_ON, BT_USER_OFF, sm_bt_keep_on)     \
  X(BT_USER_ON, SR_SUSPEND_START, BT_USER_ON, BT_NOP, sm_bt_sr_start)        \
  X(BT_USER_ON, SUSPEND_LINUX, BT_USER_ON, BT_NOP, sm_bt_os_susp)            \
  X(BT_USER_ON, PREPARE_TO_RESUME1, BT_USER_ON, BT_NOP, sm_bt_ptor1on)       \
  X(BT_USER_ON, PREPARE_COLD_BOOT, BT_USER_ON, BT_NOP, sm_bt_ptoc1on)        \
  X(BT_USER_ON, RESUME_COMPLETE, BT_USER_ON, BT_NOP, sm_bt_ptor4on)          \
  X(BT_USER_ON, MENU_PAIR_APP, BT_ON_PAIR1, BT_NOP, sm_bt_pair)              \
  X(BT_USER_ON, MENU_PAIR_SENSOR, BT_ON_PAIR1, BT_NOP, sm_bt_senspair)       \
  X(BT_USER_ON, SEND_WU_CMD, BT_USER_ON, BT_NOP, sm_bt_snd_wu)               \
  X(BT_OFF_PAIR1, MENU_OFF, BT_USER_OFF, BT_NOP, sm_bt_off)                  \
  X(BT_OFF_PAIR1, NETW_WANTS_BT_OFF, BT_USER_OFF, BT_NOP, sm_bt_off)         \
  X(BT_OFF_PAIR1, WAIT_FOR_YY_OR_SY, BT_USER_OFF, BT_NOP, sm_bt_canof_yy)    \
  X(BT_OFF_PAIR1, AP_KX_BLE_OFF, BT_USER_OFF, BT_NOP, sm_bt_cancelof)        \
  X(BT_OFF_PAIR1, MENU_PAIR_CANCEL, BT_USER_OFF, BT_USER_ON, sm_bt_cancelof) \
  X(BT_OFF_PAIR1, BT_PAIR_FAIL, BT_USER_OFF, BT_NOP, sm_bt_fail)             \
  X(BT_OFF_PAIR1, AP_KX7_OK, BT_OFF_PAIR1, BT_USER_ON, sm_bt_paired7)        \
  X(BT_OFF_PAIR1, BT_PAIR_SUCCESS, BT_OFF_PAIR1, BT_USER_ON, sm_bt_paired)   \
  BT_MENU_ON(X, BT_OFF_PAIR1, BT_OFF_PAIR1, BT_NOP, sm_bt_nop)               \
  X(BT_OFF_PAIR1, MENU_ON_SMART, BT_OFF_PAIR1, BT_NOP, sm_bt_nop)            \
  X(BT_OFF_PAIR1, MENU_ON_SMART_OFF, BT_OFF_PAIR1, BT_NOP, sm_bt_nop)        \
  X(BT_ON_PAIR1, MENU_OFF, BT_USER_OFF, BT_NOP, sm_bt_off)                   \
  X(BT_ON_PAIR1, NETW_WANTS_BT_OFF, BT_USER_OFF, BT_NOP, sm_bt_off)          \
  X(BT_ON_PAIR1, WAIT_FOR_YY_OR_SY, BT_USER_ON, BT_NOP, sm_bt_canon_yy)      \
  X(BT_ON_PAIR1, AP_KX_BLE_OFF, BT_USER_ON, BT_NOP, sm_bt_cancelon)          \
  X(BT_ON_PAIR1, MENU_PAIR_CANCEL, BT_USER_ON, BT_NOP, sm_bt_cancelon)       \
  X(BT_ON_PAIR1, BT_PAIR_FAIL, BT_USER_ON, BT_NOP, sm_bt_fail)               \
  X(BT_ON_PAIR1, AP_KX7_OK, BT_ON_PAIR1, BT_USER_ON, sm_bt_paired7)          \
  X(BT_ON_PAIR1, BT_PAIR_SUCCESS, BT_ON_PAIR1, BT_USER_ON, sm_bt_paired)     \
  BT_MENU_ON(X, BT_ON_PAIR1, BT_ON_PAIR1, BT_NOP, sm_bt_nop)                 \
  X(BT_ON_PAIR1, MENU_ON_SMART, BT_ON_PAIR1, BT_NOP, sm_bt_nop)              \
  X(BT_ON_PAIR1, MENU_ON_SMART_OFF, BT_ON_PAIR1, BT_NOP, sm_bt_nop)          \
  X(BT_NOP, BT_PAIR_FAIL, BT_NOP, BT_NOP, sm_bt_nop)

// The rows and the names below come from one list and share their index; only the closing
// SM_END_STATE row is without a name.
constexpr SmRow kRcRows[] = {RC_ROWS(WIFMAN_ROW){SM_END_STATE, 0, 0, 0, nullptr}};
constexpr const char* kRcActionNames[] = {RC_ROWS(WIFMAN_NAME)};
static_assert(sizeof kRcActionNames / sizeof kRcActionNames[0] == sizeof kRcRows / sizeof kRcRows[0] - 1,
              "one action name per row");

constexpr SmRow kBtRows[] = {BT_ROWS(WIFMAN_ROW){SM_END_STATE, 0, 0, 0, nullptr}};
constexpr const char* kBtActionNames[] = {BT_ROWS(WIFMAN_NAME)};
static_assert(sizeof kBtActionNames / sizeof kBtActionNames[0] == sizeof kBtRows / sizeof kBtRows[0] - 1,
              "one action name per row");

// In the numeric order of the states, as the trace looks a name up by the state's value. The
// checks cover the number of names, 7 here and 5 for Bluetooth, not their order.
constexpr const char* kRcStateNames[] = {"RC_USER_OFF", "RC_USER_NET",  "RC_USER_ON", "RC_ON_NTPAIR",
                                         "RC_PAIR",     "RC_ASOC_WAIT", "RC_NOP"};
static_assert(sizeof kRcStateNames / sizeof kRcStateNames[0] == RC_NOP + 1, "one name per state");
constexpr const char* kBtStateNames[] = {"BT_USER_OFF", "BT_USER_ON", "BT_OFF_PAIR1", "BT_ON_PAIR1",
                                         "BT_NOP"};
static_assert(sizeof kBtStateNames / sizeof kBtStateNames[0] == BT_NOP + 1, "one name per state");

// Both machines share the event names with the access point machine, as each event is offered to
// all three. Each keeps its own state and is given its "off" state here.
SmMachine g_rc = {"RC State Ma",      kRcRows,          kRcStateNames,  RC_NOP + 1,
                  wifman_event_names, MENU_EVENT_COUNT, kRcActionNames, EVENT_NOP,
                  RC_USER_OFF,        {{0}, 0, 0},      nullptr};
SmMachine g_bt = {"BT State Ma",      kBtRows,          kBtStateNames,  BT_NOP + 1,
                  wifman_event_names, MENU_EVENT_COUNT, kBtActionNames, EVENT_NOP,
                  BT_USER_OFF,        {{0}, 0, 0},      nullptr};

}  // namespace

// Hands out the machine itself, not a copy: wifman_step changes its state through this reference
// and wifman_reset sets it back.
SmMachine& wifman_rc_machine() {
  return g_rc;
}

SmMachine& wifman_bt_machine() {
  return g_bt;
}
