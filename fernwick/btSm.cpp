/*
 * Runs the Bluetooth mode of the daemon as a table-driven state machine on top of the generic sm_
 * engine. send_bt_sm_event turns a daemon event code into a machine event and posts it; the row of
 * kTable for the current state and that event names an action, which drives the radio through the
 * BtModeOps callbacks and returns the next state. The actions share one BtSmInfo, hung on the
 * context as its ext info, and a reply word that is 1 while the requester is still owed an answer.
 * init_bt_sm must come first and deinit_bt_sm last, as the actions use the info and its timer
 * without creating them.
 */
#include "btSm.h"

#include <array>
#include <cstring>

#include "attrDb.h"
#include "fwkDmsg.h"
#include "fwkLog.h"
#include "qvLog.h"

namespace {

// The id and delay passed to sm_timer_start when a BM message was refused; the wait is 2, and the
// resend happens in bt_sm_timer_callback.
constexpr int32_t BM_TIMER_ID = 1;
constexpr int32_t BM_RESEND_SECONDS = 2;

// Gives the BtSmInfo that init_bt_sm attached to the context. The pointer is valid until
// deinit_bt_sm deletes it, and most callers use it without a null check.
BtSmInfo* info(sm_context* sm) {
  return static_cast<BtSmInfo*>(sm_get_ext_info(sm));
}

// A broken assumption of the machine's own tables ends the daemon.
#define BT_SM_ASSERT(cond)                                                                                  \
  do {                                                                                                      \
    if (!(cond))                                                                                            \
      bt_log_fatal("Assertion at function=%s, file=%s, line=%d, condition=" #cond "\n", __func__, __FILE__, \
                   __LINE__);                                                                               \
  } while (0)

// Runs an optional callback. An unset one counts as a failure (-1) instead of throwing
// std::bad_function_call, so callers handle "not provided" and "failed" in the same way.
int call(const std::function<int()>& op) {
  return op ? op() : -1;
}

// Answers the owed reply: ack 1 success, 0 failure.
void reply(sm_context* sm, void* data, int ack, const uint8_t* bytes = nullptr, int len = 0) {
  // data is the reply word of the event. It may be null, and a value other than 1 means nobody
  // waits, so actions can call this without checking first.
  auto* word = static_cast<uint32_t*>(data);
  if (word == nullptr || *word != 1)
    return;
  // Clearing the word after sending makes the answer a one-time thing: a second reply() in the
  // same action finds 0 and sends nothing. The first call therefore decides both the ack and the
  // payload.
  fernwick_if_send_response(info(sm)->fi, ack, bytes, len);
  *word = 0;
}

// Sends the BU message, which tells the other side that Bluetooth no longer holds up the suspend.
// It is separate from the reply: a SLEEP event can be acknowledged well before this is sent.
void suspend_ready(sm_context* sm) {
  BTsendBU(info(sm)->fi);
}

// Sends the PZ message with the outcome of slave pairing: 1 from sm_bt_bonded_sl, 0 when pairing
// is stopped by the turn-off or leave-on events.
void pairing_complete_slave(sm_context* sm, uint8_t status) {
  BTsendPZ(info(sm)->fi, status);
}

int32_t sm_bt_start(sm_context*, const sm_table_entry* row, void*) {
  QV_DMSG(FWK_INFO, "%s: called\n", __func__);
  return static_cast<int32_t>(row->nxt_state1);
}

// For events that change nothing in the current state, such as ON while already on or OFF while
// idle. It still acknowledges, so that the requester is not left waiting.
int32_t sm_bt_nop(sm_context* sm, const sm_table_entry* row, void* data) {
  reply(sm, data, 1);
  return static_cast<int32_t>(row->nxt_state1);
}

// A new bond does not end master pairing: the row leads back to PAIR_MS, and one of the stop
// events is needed to leave it.
int32_t sm_bt_bonded_ms(sm_context*, const sm_table_entry* row, void*) {
  return static_cast<int32_t>(row->nxt_state1);
}

// Used for ON in the IDLE state only. ON in the ON state goes to sm_bt_nop, so mode_on is not run
// twice.
int32_t sm_bt_on(sm_context* sm, const sm_table_entry* row, void* data) {
  int ret = call(info(sm)->ops.mode_on);
  if (ret == 0) {
    QV_DMSG(FWK_VERBOSE, "%s: bt_mode_on ret=%d\n", __func__, ret);
    reply(sm, data, 1);
  } else {
    QV_DMSG(FWK_ERR, "%s: bt_cntrl_state_idle -> ERROR, bt_mode_on() failed, unable to enter search mode\n",
            __func__);
  }
  return static_cast<int32_t>(row->nxt_state1);
}

int32_t sm_bt_pair_sl(sm_context* sm, const sm_table_entry* row, void* data) {
  BtModeOps& ops = info(sm)->ops;
  // From ON the radio is first taken to idle, after the passkeys were refreshed. From IDLE both
  // steps are skipped, as there is no running mode to end.
  if (sm_get_curr_state(sm) == BT_ST_ON) {
    call(ops.update_passkeys);
    call(ops.mode_idle);
  }
  if (call(ops.pair_slave) == 0) {
    QV_DMSG(FWK_INFO, "bt_cntrl_state_idle -> bt_cntrl_state_pair_slave\n");
    // The successful answer carries two passkeys as 8 bytes in host byte order: bytes 0 to 3 are
    // the fixed passkey, bytes 4 to 7 the Wi-Fi passkey. The order is part of the message format
    // seen by the receiver.
    uint32_t keys[2] = {adbi_get(e_adbi_fixed_passkey), adbi_get(e_adbi_wifi_passkey)};
    uint8_t bytes[8];
    std::memcpy(bytes, keys, sizeof bytes);
    reply(sm, data, 1, bytes, 8);
  } else {
    QV_DMSG(FWK_ERR, "bt_cntrl_state_idle -> ERROR, unable to enter slave pairing mode\n");
  }
  return static_cast<int32_t>(row->nxt_state1);
}

int32_t sm_bt_pair_ms(sm_context* sm, const sm_table_entry* row, void* data) {
  BtSmInfo* ext_info = info(sm);
  BT_SM_ASSERT(ext_info);
  BtSmInfo* in = ext_info;
  // Must be read before mode_idle and before the state changes, since it records where pairing
  // started. The copy in pair_master_flag is what sm_bt_stop_pair_ms later uses to choose between
  // ON and IDLE.
  in->was_on = sm_get_curr_state(sm) == BT_ST_ON;
  if (in->was_on) {
    call(in->ops.update_passkeys);
    call(in->ops.mode_idle);
  }
  in->pair_master_flag = in->was_on;
  // Written out instead of using call() because this callback takes an argument; an unset callback
  // gives -1 here too.
  if ((in->ops.pair_master ? in->ops.pair_master(in->was_on) : -1) == 0) {
    QV_DMSG(FWK_INFO, "bt_cntrl_state_idle -> bt_cntrl_state_pair_master\n");
    reply(sm, data, 1);
  } else {
    QV_DMSG(FWK_ERR, "bt_cntrl_state_idle -> ERROR, unable to enter master pairing mode\n");
  }
  return static_cast<int32_t>(row->nxt_state1);
}

// Ends master pairing for both stop events, turn-off and leave-on. The event itself makes no
// difference: the state before pairing decides. Started from ON, mode_on runs and nxt_state1 (ON)
// is returned; started from IDLE, mode_idle runs and nxt_state2 (IDLE) is returned. A failing
// callback is logged and does not alter that choice.
int32_t sm_bt_stop_pair_ms(sm_context* sm, const sm_table_entry* row, void* data) {
  BtSmInfo* in = info(sm);
  QV_DMSG(FWK_INFO, "bt_cntrl_state_pair_master -> bt_cntrl_state_idle\n");
  reply(sm, data, 1);
  int32_t next;
  if (in->pair_master_flag) {
    QV_DMSG(FWK_INFO, "Previously, BT is ON. bt_cntrl_state_pair_master -> bt_cntrl_state_search\n");
    int ret = call(in->ops.mode_on);
    if (ret != 0)
      QV_DMSG(FWK_ERR, "%s: Error: bt_mode_on returns %d\n", __func__, ret);
    next = static_cast<int32_t>(row->nxt_state1);
  } else {
    QV_DMSG(FWK_INFO, "Previously, BT is Off. bt_cntrl_state_pair_master -> bt_cntrl_state_idle\n");
    int ret = call(in->ops.mode_idle);
    if (ret != 0)
      QV_DMSG(FWK_ERR, "%s: Error: bt_mode_idle returns %d\n", __func__, ret);
    next = static_cast<int32_t>(row->nxt_state2);
  }
  // Done after the mode change on both paths, so the passkeys are refreshed once pairing mode has
  // been left.
  call(in->ops.update_passkeys);
  return next;
}

int32_t sm_bt_start_pair_sens(sm_context* sm, const sm_table_entry* row, void* data) {
  int err = call(info(sm)->ops.start_pair_sens);
  auto* word = static_cast<uint32_t*>(data);
  QV_DMSG(FWK_INFO, "%s: got err %d response_required %u\n", __func__, err, word ? *word : 0);
  uint8_t byte = 0;
  int ack = 1;
  // The result -26 is not a failure for the requester: it is acknowledged with payload byte 1. A
  // result of 0 gives ack 1 with byte 0, and any other value, say -5, gives ack 0 with byte 0.
  if (err == -26) {
    byte = 1;
    QV_DMSG(FWK_INFO, "%s sending resp_data = %d\n", __func__, byte);
  } else if (err != 0) {
    QV_DMSG(FWK_INFO, "%s: Note: bt_start_pair_sens returns %d\n", __func__, err);
    ack = 0;
  }
  reply(sm, data, ack, &byte, 1);
  return static_cast<int32_t>(row->nxt_state1);
}

// The result of the callback is only logged; the requester gets a success in any case.
int32_t sm_bt_stop_pair_sens(sm_context* sm, const sm_table_entry* row, void* data) {
  QV_DMSG(FWK_INFO, "%s: Note: bt_stop_pair_sens returns %d\n", __func__, call(info(sm)->ops.stop_pair_sens));
  reply(sm, data, 1);
  return static_cast<int32_t>(row->nxt_state1);
}

// Handles a refused BM message while in PAIR_MS. Rather than resending at once it starts the
// timer, whose callback sends BM 0 again. The state stays PAIR_MS, and bt_st_pair_ms_exit cancels
// a resend that is still pending.
int32_t sm_bt_BM_NAK(sm_context* sm, const sm_table_entry* row, void*) {
  QV_DMSG(FWK_INFO, "%s: called\n", __func__);
  BtSmInfo* ext_info = info(sm);
  BT_SM_ASSERT(ext_info);
  int ret = sm_timer_start(ext_info->timer, BM_TIMER_ID, BM_RESEND_SECONDS);
  if (ret != 0)
    QV_DMSG(FWK_ERR, "%s: Error: sm_timer_start returns=%d\n", __func__, ret);
  return static_cast<int32_t>(row->nxt_state1);
}

int32_t sm_bt_get_pair_stat(sm_context* sm, const sm_table_entry* row, void* data) {
  auto* word = static_cast<uint32_t*>(data);
  uint32_t status = 0;
  BtModeOps& ops = info(sm)->ops;
  int ret = ops.pair_status ? ops.pair_status(&status) : -1;
  // The status is fetched in any case, but logged and sent only if an answer is owed. On success
  // the payload is the 32-bit status in host byte order; on failure it is a bare ack 0.
  if (word != nullptr && *word == 1) {
    if (ret != 0) {
      QV_DMSG(FWK_ERR, "%s: ERROR: get_pair_status ret=%d, status=%u\n", __func__, ret, status);
      reply(sm, data, 0);
    } else {
      QV_DMSG(FWK_INFO, "%s: get_pair_status ret=%d, status=%u\n", __func__, ret, status);
      uint8_t bytes[4];
      std::memcpy(bytes, &status, 4);
      reply(sm, data, 1, bytes, 4);
    }
  }
  return static_cast<int32_t>(row->nxt_state1);
}

// Stores the changed auto-connect setting and restarts the radio mode if that is needed for it to
// apply. The result depends on the current state and on on_wanted: ON and still wanted is toggled
// and stays ON; ON and no longer wanted goes to IDLE; IDLE and wanted goes to ON; IDLE and not
// wanted stays. In the rows for IDLE and ON, nxt_state1 is the present state and nxt_state2 the
// other one.
int32_t sm_bt_chg_g_autoconn(sm_context* sm, const sm_table_entry* row, void* data) {
  BtModeOps& ops = info(sm)->ops;
  int ret = call(ops.whitelist_change_auto_conn);
  // If the setting could not be stored, the radio is left alone and the state is kept, so the
  // running mode still matches the old setting.
  if (ret != 0) {
    QV_DMSG(FWK_ERR, "%s: ERROR: ble_whitelist_change_auto_conn ret=%d\n", __func__, ret);
    reply(sm, data, 0);
    return static_cast<int32_t>(row->nxt_state1);
  }
  // The acknowledgement covers storing the setting only. Failures of the mode changes below come
  // after it and reach the log, not the requester.
  reply(sm, data, 1);
  // With the interface down, or no way to ask, there is no running mode to restart, so the state
  // is kept.
  if (!ops.interface_up || !ops.interface_up()) {
    QV_DMSG(FWK_INFO, "%s: Current BT Interface is DOWN. Nothing to reset.\n", __func__);
    return static_cast<int32_t>(row->nxt_state1);
  }
  // An unset on_wanted counts as "not wanted".
  bool want_on = ops.on_wanted && ops.on_wanted();
  int32_t state = sm_get_curr_state(sm);
  if (state == BT_ST_ON) {
    // Idle comes first because mode_on is meant to start afresh with the new setting. A failure
    // here is only a warning, and the restart is still tried.
    ret = call(ops.mode_idle);
    if (ret != 0)
      QV_DMSG(FWK_INFO, "%s: Warn: Current Sate is BT_ST_ON. bt_mode_idle ret=%d\n", __func__, ret);
    else
      QV_DMSG(FWK_INFO, "%s: Current Sate is BT_ST_ON. Set to Idle state\n", __func__);
    if (want_on) {
      ret = call(ops.mode_on);
      if (ret != 0)
        QV_DMSG(FWK_ERR, "%s: ERROR: Current Sate is BT_ST_ON. bt_mode_on ret=%d\n", __func__, ret);
      else
        QV_DMSG(FWK_INFO, "%s: Current Sate is BT_ST_ON. Set to ON state again\n", __func__);
      return static_cast<int32_t>(row->nxt_state1);
    }
    QV_DMSG(FWK_INFO, "%s: Current State is BT_ST_ON(%d). Change to %u state\n", __func__, 2,
            row->nxt_state2);
    return static_cast<int32_t>(row->nxt_state2);
  }
  if (state == BT_ST_IDLE) {
    if (!want_on)
      return static_cast<int32_t>(row->nxt_state1);
    ret = call(ops.mode_on);
    if (ret != 0)
      QV_DMSG(FWK_ERR, "%s: ERROR: Current Sate is BT_ST_IDLE. bt_mode_on ret=%d\n", __func__, ret);
    else
      QV_DMSG(FWK_INFO, "%s: Current Sate is BT_ST_IDLE. Set to ON state\n", __func__);
    QV_DMSG(FWK_INFO, "%s: Current State is BT_ST_IDLE(%d). Change to %u state\n", __func__, 1,
            row->nxt_state2);
    return static_cast<int32_t>(row->nxt_state2);
  }
  // Reached from the PAIR_MS and PAIR_SL rows when the interface is up. The setting is already
  // stored and acknowledged; returning the current state keeps pairing undisturbed.
  QV_DMSG(FWK_ERR, "%s:ERR: Weird case shouldn't be here\n", __func__);
  return state;
}

int32_t sm_bt_chg_whitelist(sm_context* sm, const sm_table_entry* row, void* data) {
  BtModeOps& ops = info(sm)->ops;
  // Answered before the radio is touched, so the requester does not wait for the toggle below and
  // does not learn of its failure.
  reply(sm, data, 1);
  if (sm_get_curr_state(sm) != BT_ST_ON) {
    QV_DMSG(FWK_INFO, "%s: Not in ON state. Nothing to do.\n", __func__);
  } else if (ops.on_state_changed && ops.on_state_changed()) {
    QV_DMSG(FWK_INFO, "%s: Whitelist changed and affects the BLE On state. Toggle to IDLE and back to ON.\n",
            __func__);
    int ret = call(ops.mode_idle);
    if (ret != 0)
      QV_DMSG(FWK_INFO, "%s: Warn: bt_mode_idle ret=%d\n", __func__, ret);
    ret = call(ops.mode_on);
    if (ret != 0)
      QV_DMSG(FWK_ERR, "%s: ERROR: bt_mode_on ret=%d\n", __func__, ret);
    else
      QV_DMSG(FWK_INFO, "%s: bt_mode_on ret=%d\n", __func__, ret);
  }
  return static_cast<int32_t>(row->nxt_state1);
}

// Turns Bluetooth off from ON or SNOOZE. It acknowledges first, then idles the radio and refreshes
// the passkeys; a failing mode_idle is logged as a warning and the machine still goes to the row's
// next state, IDLE.
int32_t sm_bt_off(sm_context* sm, const sm_table_entry* row, void* data) {
  BtModeOps& ops = info(sm)->ops;
  reply(sm, data, 1);
  if (sm_get_curr_state(sm) == BT_ST_PAIR_SL) {
    QV_DMSG(FWK_INFO, "bt_cntrl_state_pair_slave -> bt_cntrl_state_idle\n");
    pairing_complete_slave(sm, 0);
  }
  int ret = call(ops.mode_idle);
  if (ret != 0)
    QV_DMSG(FWK_INFO, "%s: Warn: bt_mode_idle ret=%d\n", __func__, ret);
  call(ops.update_passkeys);
  return static_cast<int32_t>(row->nxt_state1);
}

// Leaves slave pairing for IDLE, for both OFF and the turn-off stop event. The requester is
// answered first, then PZ with status 0 reports that pairing ended, and only then is the radio
// idled.
int32_t sm_bt_stop_pair_sl_turn_off(sm_context* sm, const sm_table_entry* row, void* data) {
  const sm_table_entry* smt = row;
  // The body idles the radio, so a row that names another target state would make the machine
  // disagree with the hardware. The check catches such an edit of kTable.
  BT_SM_ASSERT(smt->nxt_state1 == BT_ST_IDLE);
  QV_DMSG(FWK_INFO, "%s: bt_cntrl_state_pair_slave -> bt_cntrl_state_idle\n", __func__);
  reply(sm, data, 1);
  pairing_complete_slave(sm, 0);
  int ret = call(info(sm)->ops.mode_idle);
  if (ret != 0)
    QV_DMSG(FWK_INFO, "%s: Warn: bt_mode_idle ret=%d\n", __func__, ret);
  call(info(sm)->ops.update_passkeys);
  return static_cast<int32_t>(row->nxt_state1);
}

// Common end of slave pairing when Bluetooth is to stay on. With report set, PZ status 0 goes out
// between the answer and mode_on. A failing mode_on is logged, and the row's next state is taken
// all the same.
int32_t leave_pairing_on(sm_context* sm, const sm_table_entry* row, void* data, bool report) {
  reply(sm, data, 1);
  if (report)
    pairing_complete_slave(sm, 0);
  int ret = call(info(sm)->ops.mode_on);
  if (ret == 0)
    QV_DMSG(FWK_INFO, "bt_cntrl_state_pair_slave -> bt_cntrl_state_search\n");
  else
    QV_DMSG(FWK_ERR, "%s: ERROR: bt_mode_on ret=%d. Ignored!\n", __func__, ret);
  return static_cast<int32_t>(row->nxt_state1);
}

int32_t sm_bt_stop_pair_sl_leave_on(sm_context* sm, const sm_table_entry* row, void* data) {
  const sm_table_entry* smt = row;
  BT_SM_ASSERT(smt->nxt_state1 == BT_ST_ON);
  QV_DMSG(FWK_INFO, "%s: bt_cntrl_state_pair_slave -> bt_cntrl_state_on\n", __func__);
  return leave_pairing_on(sm, row, data, true);
}

// Like the leave-on case but without the PZ message, so a status 1 sent earlier by sm_bt_bonded_sl
// is not followed by a 0 from here.
int32_t sm_bt_stop_pair_sl_peri_ok(sm_context* sm, const sm_table_entry* row, void* data) {
  const sm_table_entry* smt = row;
  BT_SM_ASSERT(smt->nxt_state1 == BT_ST_ON);
  QV_DMSG(FWK_INFO, "%s: bt_cntrl_state_pair_slave -> bt_cntrl_state_on\n", __func__);
  return leave_pairing_on(sm, row, data, false);
}

// Reports the bond with PZ status 1 before running slave_bonded, so the report does not depend on
// that callback's result. The state stays PAIR_SL until a stop event or OFF arrives.
int32_t sm_bt_bonded_sl(sm_context* sm, const sm_table_entry* row, void*) {
  pairing_complete_slave(sm, 1);
  int ret = call(info(sm)->ops.slave_bonded);
  if (ret != 0)
    QV_DMSG(FWK_ERR, "%s: Error: bt_slave_bonded returns %d\n", __func__, ret);
  return static_cast<int32_t>(row->nxt_state1);
}

int32_t sm_bt_conn_sl(sm_context* sm, const sm_table_entry* row, void*) {
  call(info(sm)->ops.conn_sl);
  return static_cast<int32_t>(row->nxt_state1);
}

// Shared by ON, PRE_SLEEP and PAIR_SL, and it keeps the state in each. In PRE_SLEEP a disconnect
// alone therefore does not finish the suspend; that takes the SLEEP_DONE event.
int32_t sm_bt_disc_sl(sm_context* sm, const sm_table_entry* row, void*) {
  call(info(sm)->ops.disc_sl);
  return static_cast<int32_t>(row->nxt_state1);
}

// pre is 1 to prepare for sleep while links are still up, and 0 for the final step when nothing
// has to be waited for.
int bt_sleep(sm_context* sm, int pre) {
  BtModeOps& ops = info(sm)->ops;
  return ops.sleep ? ops.sleep(pre) : -1;
}

// Nothing is running in IDLE, so the suspend is released at once without calling the sleep
// callback. The machine stays in IDLE, where the later WAKE is a plain acknowledgement, so
// Bluetooth remains off across the suspend.
int32_t sm_bt_sleep_in_idle(sm_context* sm, const sm_table_entry* row, void* data) {
  QV_DMSG(FWK_INFO, "%s: Warn: Do a SLEEP event when in IDLE state.\n", __func__);
  reply(sm, data, 1);
  suspend_ready(sm);
  return static_cast<int32_t>(row->nxt_state1);
}

// Starts a suspend from ON in one of two ways. Without connections it sleeps at once, sends BU and
// returns SLEEP. With a connection it only prepares, returns PRE_SLEEP and leaves BU to
// sm_bt_sleep_done. In both cases the requester is acknowledged here, so an ack alone does not
// mean that suspending may go ahead.
int32_t sm_bt_sleep_in_ON(sm_context* sm, const sm_table_entry* row, void* data) {
  BtModeOps& ops = info(sm)->ops;
  int slaves = ops.active_slaves ? ops.active_slaves() : 0;
  adbi_set(e_adbi_processor_on, 0);
  uint32_t connected = adbi_get(e_adbi_connected);
  // Either source is enough to delay the suspend. For example, e_adbi_connected 0 with 1 active
  // slave still takes the waiting path.
  if (connected != 0 || slaves != 0) {
    QV_DMSG(
        FWK_INFO,
        "%s not yet ready to suspend, wait for disconnect event. e_adbi_connected=%u, num_active_slaves=%d\n",
        __func__, connected, slaves);
    // Marks a sleep that is waiting for links to close; wake() clears it again. The path without
    // connections does not set it.
    adbi_set(e_adbi_sleep, 1);
    int ret = bt_sleep(sm, 1);
    if (ret != 0)
      QV_DMSG(FWK_ERR, "%s: ERROR: Connected and bt_sleep ret=%d. Ignored!\n", __func__, ret);
    QV_DMSG(FWK_INFO, "bt_cntrl_state_search -> bt_cntrl_state_sleep\n");
    reply(sm, data, 1);
    return static_cast<int32_t>(row->nxt_state2);
  }
  int ret = bt_sleep(sm, 0);
  if (ret != 0)
    QV_DMSG(FWK_ERR, "%s: ERROR: Unconnected and bt_sleep ret=%d. Ignored!\n", __func__, ret);
  QV_DMSG(FWK_INFO, "%s: bt_cntrl_state_search -> bt_cntrl_state_sleep\n", __func__);
  reply(sm, data, 1);
  QV_DMSG(FWK_INFO, "%s immediately ready to suspend\n", __func__);
  suspend_ready(sm);
  return static_cast<int32_t>(row->nxt_state1);
}

// Second half of a delayed suspend, run in PRE_SLEEP on SLEEP_DONE. It makes the final sleep call
// that sm_bt_sleep_in_ON put off and, if that works, sends the BU that was held back. The SLEEP
// request was answered earlier, so there is no reply here.
int32_t sm_bt_sleep_done(sm_context* sm, const sm_table_entry* row, void*) {
  QV_DMSG(FWK_INFO, "%s: called\n", __func__);
  int ret = bt_sleep(sm, 0);
  if (ret == 0) {
    QV_DMSG(FWK_INFO, "%s finally ready to suspend\n", __func__);
    suspend_ready(sm);
  } else {
    QV_DMSG(FWK_ERR, "%s: ERROR: bt_sleep(0) ret=%d. Ignored!\n", __func__, ret);
  }
  return static_cast<int32_t>(row->nxt_state1);
}

// Goes back to sleep after a silent wake. The processor flag has to be cleared again because
// wake() set it for the silent case too. Unlike the ON case it does not look at connections and
// sends BU straight away.
int32_t sm_bt_sleep_in_snooze(sm_context* sm, const sm_table_entry* row, void* data) {
  adbi_set(e_adbi_processor_on, 0);
  int ret = bt_sleep(sm, 0);
  if (ret != 0)
    QV_DMSG(FWK_ERR, "%s: ERROR: bt_sleep ret=%d. Ignored!\n", __func__, ret);
  reply(sm, data, 1);
  QV_DMSG(FWK_INFO, "%s immediately ready to suspend\n", __func__);
  suspend_ready(sm);
  return static_cast<int32_t>(row->nxt_state1);
}

// Common part of the normal and the silent wake. Both clear the sleep flag and set the processor
// flag before the radio callback runs. The normal one also calls set_woken_up and leads to ON; the
// silent one skips it, uses silent_wake and leads to SNOOZE, from where a later WAKE event does
// the full wake.
int32_t wake(sm_context* sm, const sm_table_entry* row, void* data, bool silent) {
  BtModeOps& ops = info(sm)->ops;
  adbi_set(e_adbi_sleep, 0);
  adbi_set(e_adbi_processor_on, 1);
  if (!silent && ops.set_woken_up)
    ops.set_woken_up();
  reply(sm, data, 1);
  int ret = call(silent ? ops.silent_wake : ops.wake);
  if (ret != 0)
    QV_DMSG(FWK_ERR, "%s: ERROR: bt_wake ret=%d. Ignored!\n", __func__, ret);
  else
    QV_DMSG(FWK_INFO, "bt_cntrl_state_sleep -> bt_cntrl_state_search\n");
  return static_cast<int32_t>(row->nxt_state1);
}

int32_t sm_bt_wake(sm_context* sm, const sm_table_entry* row, void* data) {
  return wake(sm, row, data, false);
}

int32_t sm_bt_snooze_wake(sm_context* sm, const sm_table_entry* row, void* data) {
  return wake(sm, row, data, true);
}

void bt_st_idle_exit(sm_context*, int32_t state) {
  QV_DMSG(FWK_VERBOSE, "%s: called. state=%d\n", __func__, state);
}

void bt_st_on_entry(sm_context*, int32_t state) {
  BT_SM_ASSERT(state == BT_ST_ON);
  QV_DMSG(FWK_VERBOSE, "%s: called. state=%d\n", __func__, state);
}

// Sits at the SLEEP position of kEntry, so the reset belongs to the state and not to one action:
// SLEEP is reached from ON, PRE_SLEEP and SNOOZE by different actions, none of which does it.
void bt_st_sleep_entry(sm_context* sm, int32_t) {
  if (info(sm)->ops.reset_boot_connections)
    info(sm)->ops.reset_boot_connections();
}

// Announces the start of master pairing with BM 0; the exit function sends the matching BM 1.
// Keeping the pair in the state hooks means that the actions need not send them.
void bt_st_pair_ms_entry(sm_context* sm, int32_t state) {
  QV_DMSG(FWK_INFO, "%s: called. state=%d\n", __func__, state);
  BTsendBM(info(sm)->fi, 0);
}

void bt_st_pair_ms_exit(sm_context* sm, int32_t state) {
  QV_DMSG(FWK_INFO, "%s: called. state=%d\n", __func__, state);
  // The timer runs only after a refused BM message, so an error from stopping it is the normal
  // case and is logged as a mere note. Stopping comes before BM 1, so that no late BM 0 follows
  // the end message.
  int ret = sm_timer_stop(info(sm)->timer);
  if (ret != 0)
    QV_DMSG(FWK_VERBOSE, "%s: NOTE: sm_timer_stop returns=%d but OK\n", __func__, ret);
  BTsendBM(info(sm)->fi, 1);
}

// Repeats BM 0 after the wait started by sm_bt_BM_NAK. The state is checked again because pairing
// may have ended in the meantime, and a start message would then be wrong. If this message is
// refused as well, the next BM_NAK event starts the timer anew.
void bt_sm_timer_callback(sm_timer*, int32_t, void* arg) {
  auto* sm = static_cast<sm_context*>(arg);
  if (sm_get_curr_state(sm) != BT_ST_PAIR_MS) {
    QV_DMSG(FWK_INFO, "%s: Warning: Not in PAIR_MS state. curr_state=%d\n", __func__, sm_get_curr_state(sm));
    return;
  }
  BtSmInfo* ext_info = info(sm);
  BT_SM_ASSERT(ext_info);
  QV_DMSG(FWK_INFO, "%s: Resend BM cmd to tell RTOS that Master Pairing has started\n", __func__);
  BTsendBM(ext_info->fi, 0);
}

constexpr uint32_t E(BtEvent e) {
  return static_cast<uint32_t>(e);
}
constexpr uint32_t S(BtState s) {
  return static_cast<uint32_t>(s);
}

// Columns are state, event, nxt_state1, nxt_state2 and action. nxt_state2 is a real state only
// where the action has a choice, as in ON with SLEEP: SLEEP if nothing is connected, PRE_SLEEP
// otherwise; elsewhere it is BT_NOP. Actions are shared between rows, so a changed target must
// suit what the action does to the radio. The SM_TABLE_END row must stay last.
const sm_table_entry kTable[] = {
    {S(BT_ST_INIT), E(BT_EVENT_START), S(BT_ST_IDLE), S(BT_NOP), sm_bt_start},
    {S(BT_ST_IDLE), E(BT_EVENT_ON), S(BT_ST_ON), S(BT_NOP), sm_bt_on},
    {S(BT_ST_IDLE), E(BT_EVENT_PAIR_MS), S(BT_ST_PAIR_MS), S(BT_NOP), sm_bt_pair_ms},
    {S(BT_ST_IDLE), E(BT_EVENT_PAIR_SL), S(BT_ST_PAIR_SL), S(BT_NOP), sm_bt_pair_sl},
    {S(BT_ST_IDLE), E(BT_EVENT_SLEEP), S(BT_ST_IDLE), S(BT_NOP), sm_bt_sleep_in_idle},
    {S(BT_ST_IDLE), E(BT_EVENT_WAKE), S(BT_ST_IDLE), S(BT_NOP), sm_bt_nop},
    {S(BT_ST_IDLE), E(BT_EVENT_OFF), S(BT_ST_IDLE), S(BT_NOP), sm_bt_nop},
    {S(BT_ST_IDLE), E(BT_EVENT_GET_PAIR_STAT), S(BT_ST_IDLE), S(BT_NOP), sm_bt_get_pair_stat},
    {S(BT_ST_IDLE), E(BT_EVENT_CHG_G_AUTOCONN), S(BT_ST_IDLE), S(BT_ST_ON), sm_bt_chg_g_autoconn},
    {S(BT_ST_ON), E(BT_EVENT_OFF), S(BT_ST_IDLE), S(BT_NOP), sm_bt_off},
    {S(BT_ST_ON), E(BT_EVENT_PAIR_MS), S(BT_ST_PAIR_MS), S(BT_NOP), sm_bt_pair_ms},
    {S(BT_ST_ON), E(BT_EVENT_PAIR_SL), S(BT_ST_PAIR_SL), S(BT_NOP), sm_bt_pair_sl},
    {S(BT_ST_ON), E(BT_EVENT_SLEEP), S(BT_ST_SLEEP), S(BT_PRE_SLEEP), sm_bt_sleep_in_ON},
    {S(BT_ST_ON), E(BT_EVENT_STOP_PAIR_TURN_OFF), S(BT_ST_IDLE), S(BT_NOP), sm_bt_off},
    {S(BT_ST_ON), E(BT_EVENT_DISC_SL), S(BT_ST_ON), S(BT_NOP), sm_bt_disc_sl},
    {S(BT_ST_ON), E(BT_EVENT_ON), S(BT_ST_ON), S(BT_NOP), sm_bt_nop},
    {S(BT_ST_ON), E(BT_EVENT_GET_PAIR_STAT), S(BT_ST_ON), S(BT_NOP), sm_bt_get_pair_stat},
    {S(BT_ST_ON), E(BT_EVENT_CHG_G_AUTOCONN), S(BT_ST_ON), S(BT_ST_IDLE), sm_bt_chg_g_autoconn},
    {S(BT_ST_ON), E(BT_EVENT_CHG_WHITELIST), S(BT_ST_ON), S(BT_NOP), sm_bt_chg_whitelist},
    {S(BT_ST_ON), E(BT_EVENT_CONN_SL), S(BT_ST_ON), S(BT_NOP), sm_bt_conn_sl},
    {S(BT_PRE_SLEEP), E(BT_EVENT_SLEEP_DONE), S(BT_ST_SLEEP), S(BT_NOP), sm_bt_sleep_done},
    {S(BT_PRE_SLEEP), E(BT_EVENT_DISC_SL), S(BT_PRE_SLEEP), S(BT_NOP), sm_bt_disc_sl},
    {S(BT_ST_SLEEP), E(BT_EVENT_WAKE), S(BT_ST_ON), S(BT_NOP), sm_bt_wake},
    {S(BT_ST_SLEEP), E(BT_EVENT_SNOOZE), S(BT_ST_SNOOZE), S(BT_NOP), sm_bt_snooze_wake},
    {S(BT_ST_PAIR_MS), E(BT_EVENT_STOP_PAIR_TURN_OFF), S(BT_ST_ON), S(BT_ST_IDLE), sm_bt_stop_pair_ms},
    {S(BT_ST_PAIR_MS), E(BT_EVENT_STOP_PAIR_LEAVE_ON), S(BT_ST_ON), S(BT_ST_IDLE), sm_bt_stop_pair_ms},
    {S(BT_ST_PAIR_MS), E(BT_EVENT_BONDED_MS), S(BT_ST_PAIR_MS), S(BT_NOP), sm_bt_bonded_ms},
    {S(BT_ST_PAIR_MS), E(BT_EVENT_START_PAIR_SENS), S(BT_ST_PAIR_MS), S(BT_NOP), sm_bt_start_pair_sens},
    {S(BT_ST_PAIR_MS), E(BT_EVENT_STOP_PAIR_SENS), S(BT_ST_PAIR_MS), S(BT_NOP), sm_bt_stop_pair_sens},
    {S(BT_ST_PAIR_MS), E(BT_EVENT_GET_PAIR_STAT), S(BT_ST_PAIR_MS), S(BT_NOP), sm_bt_get_pair_stat},
    {S(BT_ST_PAIR_MS), E(BT_EVENT_CHG_G_AUTOCONN), S(BT_ST_PAIR_MS), S(BT_NOP), sm_bt_chg_g_autoconn},
    {S(BT_ST_PAIR_MS), E(BT_EVENT_BM_NAK), S(BT_ST_PAIR_MS), S(BT_NOP), sm_bt_BM_NAK},
    {S(BT_ST_PAIR_SL), E(BT_EVENT_OFF), S(BT_ST_IDLE), S(BT_NOP), sm_bt_stop_pair_sl_turn_off},
    {S(BT_ST_PAIR_SL), E(BT_EVENT_STOP_PAIR_TURN_OFF), S(BT_ST_IDLE), S(BT_NOP), sm_bt_stop_pair_sl_turn_off},
    {S(BT_ST_PAIR_SL), E(BT_EVENT_STOP_PAIR_LEAVE_ON), S(BT_ST_ON), S(BT_NOP), sm_bt_stop_pair_sl_leave_on},
    {S(BT_ST_PAIR_SL), E(BT_EVENT_STOP_PAIR_PERI_OK), S(BT_ST_ON), S(BT_NOP), sm_bt_stop_pair_sl_peri_ok},
    {S(BT_ST_PAIR_SL), E(BT_EVENT_BONDED_SL), S(BT_ST_PAIR_SL), S(BT_NOP), sm_bt_bonded_sl},
    {S(BT_ST_PAIR_SL), E(BT_EVENT_DISC_SL), S(BT_ST_PAIR_SL), S(BT_NOP), sm_bt_disc_sl},
    {S(BT_ST_PAIR_SL), E(BT_EVENT_GET_PAIR_STAT), S(BT_ST_PAIR_SL), S(BT_NOP), sm_bt_get_pair_stat},
    {S(BT_ST_PAIR_SL), E(BT_EVENT_CHG_G_AUTOCONN), S(BT_ST_PAIR_SL), S(BT_NOP), sm_bt_chg_g_autoconn},
    {S(BT_ST_SNOOZE), E(BT_EVENT_OFF), S(BT_ST_IDLE), S(BT_NOP), sm_bt_off},
    {S(BT_ST_SNOOZE), E(BT_EVENT_WAKE), S(BT_ST_ON), S(BT_NOP), sm_bt_wake},
    {S(BT_ST_SNOOZE), E(BT_EVENT_SLEEP), S(BT_ST_SLEEP), S(BT_NOP), sm_bt_sleep_in_snooze},
    {S(BT_NOP), E(BT_EVENT_NOP), S(BT_NOP), S(BT_NOP), sm_bt_nop},
    {SM_TABLE_END, SM_TABLE_END, SM_TABLE_END, SM_TABLE_END, nullptr},
};
// 44 rows plus the end row. The check covers this table only; kActionNames has to be kept in step
// by hand.
static_assert(sizeof kTable / sizeof kTable[0] == 45, "45 rows");

// Ordered by state value, like kEntry and kExit, and closed by a null pointer. A new state needs
// an entry at the same position in all three arrays.
const char* const kStateNames[] = {"BT_ST_INIT",  "BT_ST_IDLE",    "BT_ST_ON",      "BT_PRE_SLEEP",
                                   "BT_ST_SLEEP", "BT_ST_PAIR_MS", "BT_ST_PAIR_SL", "BT_ST_SNOOZE",
                                   "BT_NOP",      nullptr};
const char* const kEventNames[] = {"BT_EVENT_NOP = SM_EVT_BT_FIRST_EVENT",
                                   "BT_EVENT_START",
                                   "BT_EVENT_ON",
                                   "BT_EVENT_OFF",
                                   "BT_EVENT_WAKE",
                                   "BT_EVENT_SLEEP",
                                   "BT_EVENT_SLEEP_DONE",
                                   "BT_EVENT_PAIR_SL",
                                   "BT_EVENT_STOP_PAIR_TURN_OFF",
                                   "BT_EVENT_STOP_PAIR_LEAVE_ON",
                                   "BT_EVENT_STOP_PAIR_PERI_OK",
                                   "BT_EVENT_BONDED_SL",
                                   "BT_EVENT_PAIR_MS",
                                   "BT_EVENT_BONDED_MS",
                                   "BT_EVENT_DISC_SL",
                                   "BT_EVENT_START_PAIR_SENS",
                                   "BT_EVENT_STOP_PAIR_SENS",
                                   "BT_EVENT_GET_PAIR_STAT",
                                   "BT_EVENT_CHG_G_AUTOCONN",
                                   "BT_EVENT_CHG_WHITELIST",
                                   "BT_EVENT_BM_NAK",
                                   "BT_EVENT_CONN_SL",
                                   "BT_EVENT_SNOOZE",
                                   nullptr};
// One name for each row of kTable, in the same order, which is why names repeat. Adding or moving
// a row without doing the same here would put wrong names to the rows after it.
const char* const kActionNames[] = {"sm_bt_start",
                                    "sm_bt_on",
                                    "sm_bt_pair_ms",
                                    "sm_bt_pair_sl",
                                    "sm_bt_sleep_in_idle",
                                    "sm_bt_nop",
                                    "sm_bt_nop",
                                    "sm_bt_get_pair_stat",
                                    "sm_bt_chg_g_autoconn",
                                    "sm_bt_off",
                                    "sm_bt_pair_ms",
                                    "sm_bt_pair_sl",
                                    "sm_bt_sleep_in_ON",
                                    "sm_bt_off",
                                    "sm_bt_disc_sl",
                                    "sm_bt_nop",
                                    "sm_bt_get_pair_stat",
                                    "sm_bt_chg_g_autoconn",
                                    "sm_bt_chg_whitelist",
                                    "sm_bt_conn_sl",
                                    "sm_bt_sleep_done",
                                    "sm_bt_disc_sl",
                                    "sm_bt_wake",
                                    "sm_bt_snooze_wake",
                                    "sm_bt_stop_pair_ms",
                                    "sm_bt_stop_pair_ms",
                                    "sm_bt_bonded_ms",
                                    "sm_bt_start_pair_sens",
                                    "sm_bt_stop_pair_sens",
                                    "sm_bt_get_pair_stat",
                                    "sm_bt_chg_g_autoconn",
                                    "sm_bt_BM_NAK",
                                    "sm_bt_stop_pair_sl_turn_off",
                                    "sm_bt_stop_pair_sl_turn_off",
                                    "sm_bt_stop_pair_sl_leave_on",
                                    "sm_bt_stop_pair_sl_peri_ok",
                                    "sm_bt_bonded_sl",
                                    "sm_bt_disc_sl",
                                    "sm_bt_get_pair_stat",
                                    "sm_bt_chg_g_autoconn",
                                    "sm_bt_off",
                                    "sm_bt_wake",
                                    "sm_bt_sleep_in_snooze",
                                    "sm_bt_nop",
                                    nullptr};

// Functions for entering a state, by state value: position 2 is ON, 4 is SLEEP and 5 is PAIR_MS.
// Null means that the state has nothing to do on entry.
const sm_state_fn kEntry[] = {nullptr, nullptr,           bt_st_on_entry,
                              nullptr, bt_st_sleep_entry, bt_st_pair_ms_entry,
                              nullptr, nullptr,           nullptr};
const sm_state_fn kExit[] = {nullptr, bt_st_idle_exit, nullptr, nullptr, nullptr, bt_st_pair_ms_exit,
                             nullptr, nullptr,         nullptr};

}  // namespace

// Builds the machine in BT_ST_INIT and returns it, or null with everything released again. ops is
// copied, while fi is kept as a plain pointer and must outlive the machine. The result has to be
// released with deinit_bt_sm, which also frees the BtSmInfo created here.
sm_context* init_bt_sm(FwkIf* fi, const BtModeOps& ops) {
  auto* ext = new BtSmInfo();
  ext->fi = fi;
  ext->ops = ops;
  sm_context* sm = init_sm(kTable, kEntry, kExit, kStateNames, kActionNames, kEventNames, BT_EVENT_NOP,
                           BT_ST_INIT, "BT SM", ext);
  if (sm == nullptr) {
    QV_DMSG(FWK_ERR, "%s: Error: init_sm fails\n", __func__);
    delete ext;
    return nullptr;
  }
  // Possible only after init_sm, because the context is the callback's argument. Until this
  // succeeds ext->timer is not usable, so no event should be processed before init_bt_sm has
  // returned.
  ext->timer = sm_timer_register(bt_sm_timer_callback, sm);
  if (ext->timer == nullptr) {
    QV_DMSG(FWK_ERR, "%s: ERROR: sm_timer_register rets NULL\n", __func__);
    deinit_sm(sm);
    delete ext;
    return nullptr;
  }
  QV_DMSG(FWK_INFO, "%s: init_sm OK\n", __func__);
  return sm;
}

void deinit_bt_sm(sm_context* sm) {
  if (sm == nullptr)
    return;
  QV_DMSG(FWK_INFO, "%s: deinit_bt_sm called\n", __func__);
  BtSmInfo* ext = info(sm);
  if (ext != nullptr) {
    // The timer goes first, while the info and the context it uses still exist. It is named by the
    // same callback and argument that were used to register it.
    int ret = sm_timer_unregister(ext->timer, bt_sm_timer_callback, sm);
    if (ret != 0)
      QV_DMSG(FWK_INFO, "%s: WARN: sm_timer_unregister rets %d\n", __func__, ret);
    delete ext;
  } else {
    QV_DMSG(FWK_INFO, "%s: Warn: ext_info is NULL!\n", __func__);
  }
  deinit_sm(sm);
}

// Maps a daemon code to a machine event and posts it together with the pointer to the reply word,
// through which the action sees whether an answer is owed. No code leads to BT_EVENT_START,
// BT_EVENT_BONDED_SL or BT_EVENT_BONDED_MS; these have to be posted by another route.
void send_bt_sm_event(sm_context* sm, uint32_t code, uint32_t sm_arg, uint32_t* response_required) {
  int32_t event = -1;
  switch (code) {
    case fernwick_event_none:
      // The "none" code carries internal events in sm_arg: 2 is SLEEP_DONE, 3 is DISC_SL and 4 is
      // CONN_SL. Any other value, such as 0 or 1, gives 0 here and is dropped without a log line.
      event = sm_arg == 2   ? BT_EVENT_SLEEP_DONE
              : sm_arg == 3 ? BT_EVENT_DISC_SL
              : sm_arg == 4 ? BT_EVENT_CONN_SL
                            : 0;
      if (event == 0)
        return;
      break;
    // Known codes that are not meant for the machine; they are listed so that they do not reach
    // the error log in the default case.
    case fernwick_event_response:
    case fernwick_cmd_unhandled:
      return;
    case fernwick_event_off:
      event = BT_EVENT_OFF;
      break;
    case fernwick_event_on:
      event = BT_EVENT_ON;
      break;
    case fernwick_event_pair_slave:
      event = BT_EVENT_PAIR_SL;
      break;
    case fernwick_event_pair_master:
      event = BT_EVENT_PAIR_MS;
      break;
    case fernwick_event_stop_pair_turn_off:
      event = BT_EVENT_STOP_PAIR_TURN_OFF;
      break;
    case fernwick_event_stop_pair_leave_on:
      event = BT_EVENT_STOP_PAIR_LEAVE_ON;
      break;
    case fernwick_event_stop_pair_peri_ok:
      event = BT_EVENT_STOP_PAIR_PERI_OK;
      break;
    case fernwick_event_suspend:
      event = BT_EVENT_SLEEP;
      break;
    case fernwick_event_resume:
      event = BT_EVENT_WAKE;
      break;
    case fernwick_cmd_start_pair_sens:
      event = BT_EVENT_START_PAIR_SENS;
      break;
    case fernwick_cmd_stop_pair_sens:
      event = BT_EVENT_STOP_PAIR_SENS;
      break;
    case fernwick_cmd_config_ble_changed:
      event = BT_EVENT_CHG_G_AUTOCONN;
      break;
    case fernwick_cmd_config_whitelist_changed:
      event = BT_EVENT_CHG_WHITELIST;
      break;
    case fernwick_cmd_get_pair_status:
      event = BT_EVENT_GET_PAIR_STAT;
      break;
    case fernwick_event_bm_nak:
      event = BT_EVENT_BM_NAK;
      break;
    case fernwick_event_resume_silent:
      event = BT_EVENT_SNOOZE;
      break;
    default:
      QV_DMSG(FWK_ERR, "%s: Error: Unrecognized fernwick_event=%u\n", __func__, code);
      return;
  }
  QV_DMSG(FWK_VERBOSE, "%s: Event=%s (%d)\n", __func__, sm_get_event_name(sm, event), event);
  sm_post_event(sm, event, response_required);
}

void bt_sm_run(sm_context* sm) {
  state_machine(sm);
}
