/*
 * Runs one state machine per connection-list index. Connect requests, link events and timer
 * expiries come in through the public functions, which look at the link's current state and either
 * move it on, tear it down or ignore the event. switch_state does the move: exit step of the old
 * state, store the new one, entry step of the new one, and those steps start the stack calls and
 * timers through the optional hooks in set->act. An entry step may switch state again, so
 * transitions can nest. The links share the ConnMgr and its num_connecting count, and
 * init_conn_mgr_sms has to run first because it supplies that pointer.
 */
#include "connMgrSm.h"

#include "fwkDmsg.h"
#include "fwkErr.h"
#include "fwkSmHelper.h"
#include "qvLog.h"

namespace {

// Indexed by the CnMgrState value, so the order has to match the enum: value 3 must give
// "e_cn_mgr_st_serv_disc". A new state needs its name at the same position, or the log calls read
// the wrong entry or run past the end.
const char* const kNames[] = {
    "e_cn_mgr_st_idle",      "e_cn_mgr_st_pend_le_conn", "e_cn_mgr_st_pend_gatt_conn",
    "e_cn_mgr_st_serv_disc", "e_cn_mgr_st_pair_slave",   "e_cn_mgr_st_authen",
    "e_cn_mgr_st_on",        "e_cn_mgr_st_pend_disc",
};

// Gate for the public entry points. The helpers below index sm and conn_list without checking
// again, so a new entry point has to call this first. mgr is null until init_conn_mgr_sms has run.
bool valid(const CnSmSet* set, int idx) {
  return set != nullptr && set->mgr != nullptr && idx >= 0 && idx < MAX_NUM_CONNECTED_PEER;
}

// A missing hook counts as success, and a failure is only logged, so a timer problem never blocks
// a state change.
void timer_stop(CnSmSet* set, int idx) {
  int ret = set->act.timer_stop ? set->act.timer_stop(idx) : 0;
  if (ret != 0)
    QV_DMSG(FWK_INFO, "%s: Warn: sm_timer_stop ret=%d. Ignored.\n", __func__, ret);
}

// A refused timer is logged and the transition carries on; the state is then entered without its
// time limit.
void timer_start(CnSmSet* set, int idx, int32_t id, int32_t seconds) {
  int ret = set->act.timer_start ? set->act.timer_start(idx, id, seconds) : 0;
  if (ret != 0)
    QV_DMSG(FWK_ERR, "%s: Error: sm_timer_start returns=%d. list_idx=%d\n", __func__, ret, idx);
}

// Declared ahead because the functions call each other in a circle: switch_state runs enter, and
// enter may call switch_state or disconnect_peer again.
void switch_state(CnSmSet* set, int idx, CnMgrState next);
void disconnect_peer(CnSmSet* set, int idx);

// Either finishes the discovery at once from known service information or starts it under a time
// limit. It runs as the entry step, so sm.state is already serv_disc here.
void enter_serv_disc(CnSmSet* set, int idx) {
  ConnEntry& e = set->mgr->conn_list[idx];
  if (e.conn_type == 1 && e.has_wl) {
    QV_DMSG(FWK_INFO, "%s: WORKAROUND: conn_list->wl_ptr->attrib = %x\n", __func__, e.wl_attrib);
    // Tests a single bit, so other attributes may be set beside it: 0x104 & 0x100 is non-zero and
    // sets requireWwRsp. The flag is set before discovery begins and is not cleared on the other
    // branch.
    if (e.wl_attrib & 0x100) {
      QV_DMSG(FWK_INFO, "%s: WORKAROUND: It's torvel, set to use WwRsp\n", __func__);
      e.requireWwRsp = 1;
    } else {
      QV_DMSG(FWK_INFO, "%s: WORKAROUND: It's not a torvel\n", __func__);
    }
  }
  if (ble_conn_mgr_have_service_info(set->mgr, idx)) {
    // Known maps: the client switches notifications on at once.
    if (set->act.cached_services)
      set->act.cached_services(idx);
    // Accepted because switch_state stored serv_disc before calling the entry step. The link goes
    // on to "on" inside this call, and no discovery timer is ever started.
    ble_conn_mgr_sm_serv_disc_complete(set, idx, 0);
    return;
  }
  // Started before the hook, so that a discovery completing inside the hook call still finds the
  // timer and stops it on leaving the state. Started afterwards, it would be left running in a
  // later state.
  timer_start(set, idx, TIME_ID_SERV_DISC_TO, 16);
  // Without a hook the result is -2, which takes the failure path below: the link is disconnected
  // instead of waiting for a completion that cannot come.
  int ret = set->act.start_serv_disc ? set->act.start_serv_disc(idx) : -2;
  if (ret != 0) {
    QV_DMSG(FWK_ERR,
            "%s: Error: ble_conn_mgr_start_serv_disc returns=%d. Disconnects and Switch back to IDLE. "
            "list_idx=%d\n",
            __func__, ret, idx);
    disconnect_peer(set, idx);
    return;
  }
  QV_DMSG(FWK_INFO, "%s: Service discovery started. list_idx=%d\n", __func__, idx);
}

// Entry step, called with sm.state already equal to s. Several cases switch state again, so the
// link may be in another state by the time this returns; don't add code after the switch that
// relies on s.
void enter(CnSmSet* set, int idx, uint32_t s) {
  CnSm& sm = set->sm[idx];
  ConnMgr* m = set->mgr;
  ConnEntry& e = m->conn_list[idx];
  switch (s) {
    case e_cn_mgr_st_idle:
      // Leaving pend_le_conn does not stop the timer, so a failed or cancelled attempt arrives
      // here with the connect timer still running.
      timer_stop(set, idx);
      // A pairing link asks for neither a reconnect nor a scan flush when it ends.
      if (!sm.is_pairing) {
        bool known = false;
        // An address counts as known when at least one of its bytes is non-zero; an all-zero
        // address means there is no peer to reconnect to.
        for (uint8_t b : e.conn_addr)
          known = known || b != 0;
        if (known) {
          QV_DMSG(FWK_INFO, "%s: Call btle_set_reconnect_flag to re-connect later. security error:%d\n",
                  __func__, sm.sec_error);
          // A link that ended through a failed key exchange is not set up for reconnecting, since
          // sec_error stays set until the next connect request or key exchange result.
          if (sm.sec_error == 0 && set->act.set_reconnect)
            set->act.set_reconnect(e.conn_addr);
        } else {
          QV_DMSG(FWK_INFO, "%s: Call btle_flush_scan_results to flush scan results.\n", __func__);
          if (set->act.flush_scan)
            set->act.flush_scan();
        }
      }
      ble_conn_mgr_change_conn_status(m, idx, conn_status_idle);
      break;
    case e_cn_mgr_st_pend_le_conn:
      // Paired with the decrement in leave. ble_conn_mgr_sm_can_do_conn reads this count, so each
      // way out of the state has to go through switch_state.
      ++m->num_connecting;
      ble_conn_mgr_change_conn_status(m, idx, conn_status_connecting);
      break;
    case e_cn_mgr_st_pend_gatt_conn:
      ble_conn_mgr_change_conn_status(m, idx, conn_status_gatt_connected);
      break;
    case e_cn_mgr_st_serv_disc:
      enter_serv_disc(set, idx);
      break;
    case e_cn_mgr_st_pair_slave:
      // With security disabled the pairing is reported as successful at once, so the whitelist and
      // pair_status steps still happen.
      if (set->disable_security) {
        ble_conn_mgr_sm_pair_slave_done(set, idx, 0);
        break;
      }
      QV_DMSG(FWK_INFO, "%s:  >>Start pairing: list_idx=%d\n", __func__, idx);
      if (set->act.pair)
        set->act.pair(idx);
      break;
    case e_cn_mgr_st_authen:
      // With security disabled the link goes straight to "on", with no key exchange and no service
      // discovery.
      if (set->disable_security) {
        switch_state(set, idx, e_cn_mgr_st_on);
        break;
      }
      QV_DMSG(FWK_INFO, "%s:  >>Re-establish security list_idx=%d/%d\n", __func__, idx,
              MAX_NUM_CONNECTED_PEER);
      if (set->act.reestablish)
        set->act.reestablish(idx);
      break;
    case e_cn_mgr_st_on:
      ble_conn_mgr_change_conn_status(m, idx, conn_status_on);
      if (sm.is_pairing) {
        // Bit 0 of the pairing flags keeps the link up. Otherwise the disconnect runs nested in
        // this entry step, so "on" lasts only a moment and the link is in pend_disc when enter
        // returns.
        if (e.pairing_flags & 1) {
          QV_DMSG(FWK_INFO,
                  "%s: Pairing Peer: maintain a connection and not disconnect as per pairing flags.\n",
                  __func__);
        } else {
          QV_DMSG(FWK_INFO, "%s: Pairing Peer: do not maintain a connection and disconnect it now.\n",
                  __func__);
          disconnect_peer(set, idx);
        }
      }
      break;
    case e_cn_mgr_st_pend_disc:
      // Bounds the wait for the stack's disconnect event; on expiry cn_mgr_sm_timer_fired forces
      // the link to idle.
      timer_start(set, idx, TIME_ID_DISCONNECT_TO, 2);
      break;
    default:
      break;
  }
}

// Exit step, run while sm.state still holds the old state.
void leave(CnSmSet* set, int idx, uint32_t s) {
  switch (s) {
    case e_cn_mgr_st_idle:
      // Started here, the 8 seconds cover the LE and the GATT connection together. The timer keeps
      // running across the change from pend_le_conn to pend_gatt_conn and is stopped on leaving
      // the latter.
      timer_start(set, idx, TIME_ID_CONNECT_TO, 8);
      break;
    case e_cn_mgr_st_pend_le_conn:
      // Keeps the count from dropping below zero.
      if (set->mgr->num_connecting > 0)
        --set->mgr->num_connecting;
      break;
    case e_cn_mgr_st_pend_gatt_conn:
    case e_cn_mgr_st_serv_disc:
    case e_cn_mgr_st_pend_disc:
      timer_stop(set, idx);
      break;
    default:
      break;
  }
}

// The one place that changes a link's state after initialisation. A switch to the current state
// runs neither the exit nor the entry step, so it cannot restart a timer or count a connection
// twice.
void switch_state(CnSmSet* set, int idx, CnMgrState next) {
  CnSm& sm = set->sm[idx];
  if (next == sm.state) {
    QV_DMSG(FWK_INFO, "%s: Warn: no change in internal state=%d\n", __func__, static_cast<int>(next));
    return;
  }
  CnMgrState old = sm.state;
  QV_DMSG(FWK_INFO, "%s: list_idx=%d, Exit function for state=%s(%d) called \n", __func__, idx, kNames[old],
          static_cast<int>(old));
  // The exit step has to come before the entry step because a link has only one timer. From
  // serv_disc to pend_disc, leave stops the 16 second timer and enter then starts the 2 second
  // one; the other way round the new timer would be stopped.
  leave(set, idx, old);
  sm.prev = old;
  // Stored before enter, since the entry step may call functions that check the state.
  sm.state = next;
  QV_DMSG(FWK_INFO, "%s: list_idx=%d, Entry function for state=%s(%d) called \n", __func__, idx, kNames[next],
          static_cast<int>(next));
  enter(set, idx, next);
  // With nested switches this line appears after the inner ones, so the log shows the inner change
  // first.
  QV_DMSG(FWK_INFO, "%s: list_idx=%d, Switch state from %s(%d) to %s(%d)\n", __func__, idx, kNames[old],
          static_cast<int>(old), kNames[next], static_cast<int>(next));
}

// Ends a link in the way its state requires. A failing stack call is logged but the state moves on
// regardless, so the machine does not stay stuck in the old state.
void disconnect_peer(CnSmSet* set, int idx) {
  CnSm& sm = set->sm[idx];
  int ret;
  switch (sm.state) {
    case e_cn_mgr_st_pend_le_conn:
      // No link exists yet, so the attempt is cancelled and the state goes directly to idle
      // without waiting for a disconnect event.
      ret = set->act.cancel_create_conn ? set->act.cancel_create_conn(idx) : -1;
      if (ret == 0)
        QV_DMSG(FWK_INFO, "%s: ble_conn_mgr_cancel_create_conn OK. list_idx=%d\n", __func__, idx);
      else
        QV_DMSG(FWK_ERR, "%s: Error: ble_conn_mgr_cancel_create_conn returns=%d. list_idx=%d\n", __func__,
                ret, idx);
      QV_DMSG(FWK_INFO, "%s: Current State=%d and switch to new state=%d. list_idx=%d\n", __func__,
              static_cast<int>(sm.state), static_cast<int>(e_cn_mgr_st_idle), idx);
      switch_state(set, idx, e_cn_mgr_st_idle);
      break;
    case e_cn_mgr_st_idle:
      QV_DMSG(FWK_INFO, "%s: list_idx=%d. But already in IDLE state. Nothing to do.\n", __func__, idx);
      break;
    case e_cn_mgr_st_pend_disc:
      QV_DMSG(FWK_INFO, "%s: list_idx=%d, But already in Pending Disconnection state. Nothing to do.\n",
              __func__, idx);
      break;
    default:
      // The remaining states have a link to bring down. Idle follows later, from the disconnect
      // event or the 2 second timer.
      ret = set->act.disconn_slave ? set->act.disconn_slave(idx) : -1;
      if (ret == 0)
        QV_DMSG(FWK_INFO, "%s: ble_conn_mgr_disconn_slave disconnected successfully. list_idx=%d\n", __func__,
                idx);
      else
        QV_DMSG(FWK_ERR, "%s: Error: ble_conn_mgr_disconn_slave returns=%d. list_idx=%d\n", __func__, ret,
                idx);
      QV_DMSG(FWK_INFO, "%s: Current State=%d and switch to new state=%d. list_idx=%d\n", __func__,
              static_cast<int>(sm.state), static_cast<int>(e_cn_mgr_st_pend_disc), idx);
      switch_state(set, idx, e_cn_mgr_st_pend_disc);
      break;
  }
}

}  // namespace

// Resets the records and hooks the machines into the manager. act and disable_security are left
// alone, so they may be set before or after. The lambdas keep the set pointer, so the set must
// live as long as the manager's hooks may be called.
void init_conn_mgr_sms(CnSmSet* set, ConnMgr* mgr) {
  set->mgr = mgr;
  for (int i = 0; i < MAX_NUM_CONNECTED_PEER; ++i) {
    set->sm[i] = CnSm{};
    set->sm[i].list_idx = i;
  }
  ConnMgrHooks& h = mgr->hooks;
  h.link_start = [set](int idx) { return ble_conn_mgr_sm_conn_peer(set, idx); };
  h.link_event = [set](int idx, LinkEvent ev, int status) {
    switch (ev) {
      case link_le_conn:
        ble_conn_mgr_sm_le_conn_ind(set, idx, status);
        break;
      case link_gatt_conn:
        ble_conn_mgr_sm_gatt_conn_ind(set, idx);
        break;
      case link_le_disc:
        ble_conn_mgr_sm_le_disconn_ind(set, idx);
        break;
      // Pairing and re-encryption report through the same event; is_pairing tells them apart
      // later.
      case link_key_exchange:
        ble_conn_mgr_sm_pair_slave_done(set, idx, status);
        break;
    }
  };
  // Still true in pend_disc: a link stays active until it is back in idle.
  h.link_active = [set](int idx) { return valid(set, idx) && set->sm[idx].state != e_cn_mgr_st_idle; };
  h.link_disconnect = [set](int idx) { ble_conn_mgr_sm_disc(set, idx); };
}

// Allows one LE connection attempt at a time over all links. ble_conn_mgr_sm_conn_peer does not
// check this itself, so the caller has to ask first.
bool ble_conn_mgr_sm_can_do_conn(const CnSmSet* set) {
  QV_DMSG(FWK_INFO, "%s: gNumConnecting=%d\n", __func__, set->mgr->num_connecting);
  return set->mgr->num_connecting < 1;
}

int ble_conn_mgr_sm_conn_peer(CnSmSet* set, int idx) {
  if (!valid(set, idx))
    return FERNWICK_ERROR_INVALID_PARAMETERS;
  CnSm& sm = set->sm[idx];
  if (sm.state != e_cn_mgr_st_idle) {
    QV_DMSG(FWK_ERR, "%s: Error: not in IDLE, state=%s(%d)\n", __func__, kNames[sm.state],
            static_cast<int>(sm.state));
    return FERNWICK_ERROR_NOT_IDLE;
  }
  // Fixed for the whole connection: conn_type 0 makes it a pairing link, and later steps read this
  // copy.
  sm.is_pairing = set->mgr->conn_list[idx].conn_type == 0 ? 1 : 0;
  sm.sec_error = 0;
  int ret = set->act.conn_slave ? set->act.conn_slave(idx) : -6;
  // The state is switched even after a failure, and the function returns 0. The attempt then ends
  // through the connect timer: after 8 seconds disconnect_peer cancels it and goes to idle.
  if (ret != 0)
    QV_DMSG(FWK_ERR, "%s: Error: ble_conn_mgr_conn_slave ret=%d. Still switch state to le_conn.\n", __func__,
            ret);
  switch_state(set, idx, e_cn_mgr_st_pend_le_conn);
  return 0;
}

// A failure status sends the link to idle from whichever state it is in. A success outside
// pend_le_conn is out of step with the machine and leads to a disconnect, which does nothing if
// the link is idle or already disconnecting.
int ble_conn_mgr_sm_le_conn_ind(CnSmSet* set, int idx, int status) {
  if (!valid(set, idx))
    return FERNWICK_ERROR_INVALID_PARAMETERS;
  CnSm& sm = set->sm[idx];
  if (status != 0) {
    QV_DMSG(FWK_INFO, "%s: NOTE: Got unsuccessful LE_CONN. state=%s(%d), status=%d\n", __func__,
            kNames[sm.state], static_cast<int>(sm.state), status);
    switch_state(set, idx, e_cn_mgr_st_idle);
  } else if (sm.state == e_cn_mgr_st_pend_le_conn) {
    switch_state(set, idx, e_cn_mgr_st_pend_gatt_conn);
  } else {
    QV_DMSG(FWK_ERR, "%s: Error: Got LE_CONN but not in PEND_LE_CONN state. state=%s(%d). Disconnect.\n",
            __func__, kNames[sm.state], static_cast<int>(sm.state));
    disconnect_peer(set, idx);
  }
  return 0;
}

int ble_conn_mgr_sm_gatt_conn_ind(CnSmSet* set, int idx) {
  if (!valid(set, idx))
    return FERNWICK_ERROR_INVALID_PARAMETERS;
  CnSm& sm = set->sm[idx];
  if (sm.state != e_cn_mgr_st_pend_gatt_conn) {
    QV_DMSG(FWK_ERR, "%s: Error: Got GATT_CONN but not in PEND_GATT_CONN state. state=%s(%d)\n", __func__,
            kNames[sm.state], static_cast<int>(sm.state));
    disconnect_peer(set, idx);
    return 0;
  }
  QV_DMSG(FWK_INFO, "%s: in_pairing=%d. Switch to %s\n", __func__, sm.is_pairing,
          sm.is_pairing ? "e_cn_mgr_st_pair_slave" : "e_cn_mgr_st_authen");
  // A new peer has to pair, while a known one only re-establishes its security. Both paths meet
  // again in ble_conn_mgr_sm_pair_slave_done.
  switch_state(set, idx, sm.is_pairing ? e_cn_mgr_st_pair_slave : e_cn_mgr_st_authen);
  return 0;
}

int ble_conn_mgr_sm_pair_slave_done(CnSmSet* set, int idx, int status) {
  if (!valid(set, idx))
    return FERNWICK_ERROR_INVALID_PARAMETERS;
  CnSm& sm = set->sm[idx];
  // A late or stray completion is ignored instead of disturbing the link.
  if (!set->disable_security && sm.state != e_cn_mgr_st_pair_slave && sm.state != e_cn_mgr_st_authen) {
    QV_DMSG(
        FWK_INFO,
        "%s: Note: Got Key Exchange Completion but not in pair_slave/authen state. state=%s(%d). Ignored\n",
        __func__, kNames[sm.state], static_cast<int>(sm.state));
    return 0;
  }
  // Set before the disconnect below, because the idle entry step reads it to decide about
  // reconnecting.
  sm.sec_error = status != 0 ? 1 : 0;
  if (status != 0) {
    QV_DMSG(FWK_ERR, "%s: ERROR: Key Exchange failed. status=%d\n", __func__, status);
    if (sm.is_pairing && set->act.pair_status)
      set->act.pair_status(idx, 1);
    disconnect_peer(set, idx);
    return 0;
  }
  if (!sm.is_pairing) {
    switch_state(set, idx, e_cn_mgr_st_serv_disc);
    return 0;
  }
  if (set->act.add_whitelist)
    set->act.add_whitelist(idx);
  // Success is reported before any service discovery, so a later discovery failure does not change
  // the reported pairing result.
  if (set->act.pair_status)
    set->act.pair_status(idx, 0);
  // Bit 1 asks for discovery and bit 0 for keeping the link. Flags 2 discover and then disconnect,
  // 3 discover and stay, and 0 goes to "on" and disconnects at once.
  if (set->mgr->conn_list[idx].pairing_flags & 2) {
    QV_DMSG(FWK_INFO, "%s: Pairing Peer: do Service Discovery as per pairing flags.\n", __func__);
    switch_state(set, idx, e_cn_mgr_st_serv_disc);
  } else {
    QV_DMSG(FWK_INFO, "%s: Pairing Peer: No Service Discovery\n", __func__);
    switch_state(set, idx, e_cn_mgr_st_on);
  }
  return 0;
}

int ble_conn_mgr_sm_serv_disc_complete(CnSmSet* set, int idx, int status) {
  if (!valid(set, idx))
    return FERNWICK_ERROR_INVALID_PARAMETERS;
  CnSm& sm = set->sm[idx];
  // Catches a completion that arrives after the time limit has already moved the link to
  // pend_disc.
  if (sm.state != e_cn_mgr_st_serv_disc) {
    QV_DMSG(FWK_INFO,
            "%s: Note: Got Service Discovery Completion but not in Serv_Disc state. state=%s(%d). Ignored\n",
            __func__, kNames[sm.state], static_cast<int>(sm.state));
    return 0;
  }
  if (status != 0) {
    QV_DMSG(FWK_ERR, "%s: ERROR: Got Service Discovery Completion but failure status. Disconnect\n",
            __func__);
    disconnect_peer(set, idx);
    return 0;
  }
  QV_DMSG(FWK_INFO, "%s: Got Service Discovery Completion status=%d, is_pairing=%d, conn_id=%d\n", __func__,
          status, sm.is_pairing, set->mgr->conn_list[idx].conn_id);
  switch_state(set, idx, e_cn_mgr_st_on);
  return 0;
}

int ble_conn_mgr_sm_le_disconn_ind(CnSmSet* set, int idx) {
  if (!valid(set, idx))
    return FERNWICK_ERROR_INVALID_PARAMETERS;
  CnSm& sm = set->sm[idx];
  if (sm.state == e_cn_mgr_st_idle) {
    QV_DMSG(FWK_INFO, "%s: Note: Got LE_DISCONN but in IDLE state. Ignored.\n", __func__);
    return 0;
  }
  if (sm.state == e_cn_mgr_st_pend_disc)
    QV_DMSG(FWK_INFO, "%s: Note: Got LE_DISCONN and expecting it. Goto IDLE.\n", __func__);
  else
    QV_DMSG(FWK_INFO, "%s: Note: Got LE_DISCONN but not in PENDING DISCONNECT state. state=%s(%d)\n",
            __func__, kNames[sm.state], static_cast<int>(sm.state));
  // The link is already gone, so no stack call is made, whether the disconnect was expected or
  // not.
  switch_state(set, idx, e_cn_mgr_st_idle);
  return 0;
}

int ble_conn_mgr_sm_disc(CnSmSet* set, int idx) {
  if (!valid(set, idx))
    return FERNWICK_ERROR_INVALID_PARAMETERS;
  disconnect_peer(set, idx);
  return 0;
}

// The connect and discovery limits share one answer, and disconnect_peer adapts it to the state: a
// connect timeout cancels in pend_le_conn but disconnects in pend_gatt_conn.
void cn_mgr_sm_timer_fired(CnSmSet* set, int idx, int32_t id) {
  if (!valid(set, idx))
    return;
  CnSm& sm = set->sm[idx];
  QV_DMSG(FWK_INFO, "%s: Timer fires: timer_id=%d, list_idx=%d, curr state=%s(%d)\n", __func__, id, idx,
          kNames[sm.state], static_cast<int>(sm.state));
  switch (id) {
    case TIME_ID_CONNECT_TO:
    case TIME_ID_SERV_DISC_TO:
      QV_DMSG(FWK_INFO, "%s: Timeout (%d) during connection. Terminate this connection.\n", __func__, id);
      disconnect_peer(set, idx);
      break;
    case TIME_ID_DISCONNECT_TO:
      if (sm.state == e_cn_mgr_st_pend_disc) {
        QV_DMSG(FWK_INFO,
                "%s: Warn: TIME_ID_DISCONNECT_TO Timeout during disconnection. Jump to IDLE state anyway.\n",
                __func__);
        // Frees the link's slot for a new connection even if the stack never reports the
        // disconnect.
        switch_state(set, idx, e_cn_mgr_st_idle);
      } else {
        QV_DMSG(FWK_INFO, "%s: Warn: Unexpected TIME_ID_DISCONNECT_TO Timeout.\n", __func__);
      }
      break;
    default:
      QV_DMSG(FWK_ERR, "%s: Unhandled Timer ID=%d.\n", __func__, id);
      break;
  }
}

namespace {

// One timer of the state-machine helper's service per link.
struct LinkTimer {
  CnSmSet* set = nullptr;
  int idx = 0;
  sm_timer* timer = nullptr;
};
// Static storage, because the timer service holds pointers to these elements. There is one array
// for the process, so only one CnSmSet can use the service at a time.
LinkTimer g_link_timers[MAX_NUM_CONNECTED_PEER];

void link_timer_fired(sm_timer*, int32_t id, void* arg) {
  auto* t = static_cast<LinkTimer*>(arg);
  cn_mgr_sm_timer_fired(t->set, t->idx, id);
}

}  // namespace

// May be called again: earlier registrations are dropped first. On -1 the timer hooks are left as
// they were, while links handled before the failing one stay registered.
int cn_mgr_sm_use_timer_service(CnSmSet* set) {
  for (int i = 0; i < MAX_NUM_CONNECTED_PEER; ++i) {
    LinkTimer& t = g_link_timers[i];
    if (t.timer != nullptr)
      sm_timer_unregister(t.timer, link_timer_fired, &t);
    // Filled in before registering, so the callback finds its link from the start.
    t.set = set;
    t.idx = i;
    t.timer = sm_timer_register(link_timer_fired, &t);
    if (t.timer == nullptr) {
      QV_DMSG(FWK_ERR, "%s: ERROR: sm_timer_register rets NULL\n", __func__);
      return -1;
    }
    // The link's machine is complete with its timer.
    QV_DMSG(FWK_INFO, "%s: init_conn_mgr_sm for list_idx=%d OK. g_Ble_Sensor_disable_security=%d\n",
            "init_conn_mgr_sm", i, set->disable_security ? 1 : 0);
  }
  set->act.timer_start = [](int idx, int32_t id, int32_t seconds) {
    return sm_timer_start(g_link_timers[idx].timer, id, seconds);
  };
  set->act.timer_stop = [](int idx) {
    sm_timer* t = g_link_timers[idx].timer;
    // Stopping an idle timer counts as success. The idle entry step stops the timer on each pass,
    // often with none scheduled.
    return sm_timer_is_scheduled(t) ? sm_timer_stop(t) : 0;
  };
  return 0;
}
