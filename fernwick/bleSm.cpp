/*
 * Runs the camera's Bluetooth role machine: it decides for each state whether to advertise, scan,
 * keep the phone link or keep the peripheral links. ble_sm_switch_state runs the exit actions of
 * the old state and then the entry actions of the new one, while incoming events go through
 * ble_sm_post_event to a handler here or to the connection manager. Stack, whitelist and
 * connection work is reached through hooks. In this code sm->slave is the link on which the camera
 * is the peripheral, whereas "slaves" in the hooks are peripherals connected to the camera as
 * central.
 */
#include "bleSm.h"

#include <cstdio>
#include <cstring>

#include "attrDb.h"
#include "fwkAddrText.h"
#include "fwkDmsg.h"
#include "fwkErr.h"
#include "qvByteOrder.h"
#include "qvLog.h"

namespace {

// Indexed directly by state value, so the order must follow the state enum.
const char* const kStateNames[BLE_STATE_COUNT] = {
    "e_btle_state_idle",        "e_btle_state_pair_slave", "e_btle_state_pair_slave_on",
    "e_btle_state_pair_master", "e_btle_state_on_master",  "e_btle_state_on_slave",
    "e_btle_state_on_both",     "e_btle_state_on_no_conn", "e_btle_state_presleep",
    "e_btle_state_sleep",
};

// Reads the attribute database, not sm->slave.connected. The two are updated in different places
// and can disagree for a while; several functions below check for that.
bool connected() {
  return adbi_get(e_adbi_connected) == 1;
}

// The three flags are on, whitelist and connectable. 1,0,1 is open advertising for pairing, 1,1,1
// admits whitelisted phones, and 1,1,0 stays visible without accepting a connection. A missing
// hook reads as failure -4.
int adv(BleSm* sm, int on, int wl, int conn) {
  return sm->hooks.advertise ? sm->hooks.advertise(on, wl, conn) : -4;
}

int active_slaves(BleSm* sm) {
  return sm->hooks.active_slaves ? sm->hooks.active_slaves() : 0;
}

int disconnect_central(BleSm* sm) {
  return sm->hooks.disconnect_central ? sm->hooks.disconnect_central() : -1;
}

void disc_all_slaves(BleSm* sm) {
  if (sm->hooks.disc_all_slaves)
    sm->hooks.disc_all_slaves();
}

void set_find_slaves(uint32_t v) {
  adbi_set(e_adbi_find_slaves, v);
}

// Links the connected phone to its whitelist entry and marks that entry connected. The entry's own
// stored address is kept in wl_device, because a phone with a changing private address may connect
// under a different one, and ble_sm_event_slave_disc needs the stored address to clear the mark.
void indicate_slave_connection(BleSm* sm) {
  if (!sm->slave.connected) {
    QV_DMSG(FWK_INFO, "%s: Not connected. No need to write CSI\n", __func__);
    return;
  }
  const uint8_t* a = sm->slave.addr;
  // Address byte 5 is the most significant. For a random address, top bits 01 mean resolvable:
  // 0x5A & 0xC0 is 0x40 and qualifies, while 0xC3 & 0xC0 is 0xC0, a static address, and does not.
  int resolvable = sm->slave.addr_type == 1 && (a[5] & 0xC0) == 0x40;
  uint8_t entry[6];
  if (sm->hooks.wl_find && sm->hooks.wl_find(a, resolvable != 0, entry)) {
    std::memcpy(sm->slave.wl_device, entry, 6);
    sm->slave.has_wl_device = true;
    QV_DMSG(FWK_INFO, "%s: mac addr=%s. isResolvable=%d, addr_type=%d, wl_device=%s\n", __func__,
            addr_text(a).s, resolvable, static_cast<int>(sm->slave.addr_type), addr_text(entry).s);
    if (sm->hooks.wl_set_connected)
      sm->hooks.wl_set_connected(entry);
  } else {
    QV_DMSG(FWK_ERR, "%s: Error: not in whitelist. mac addr=%s. isResolvable=%d, addr_type=%d\n", __func__,
            addr_text(a).s, resolvable, static_cast<int>(sm->slave.addr_type));
  }
}

void scanner_start_checked(BleSm* sm) {
  ble_scanner_start(sm, 0);
}

// Runs while sm->state still holds the old state, so code reached from here must not rely on it
// for the new one. e_btle_state_pair_master and e_btle_state_on_no_conn have no entry action and
// end in the default case.
void enter_state(BleSm* sm, uint32_t s) {
  QV_DMSG(FWK_VERBOSE, "%s: Entry function for state=%s(%d) called \n", __func__, kStateNames[s],
          static_cast<int>(s));
  int ret;
  switch (s) {
    case e_btle_state_idle: {
      ble_notify_CSI_BT_ROLE(sm, 0);
      QV_DMSG(FWK_INFO, "%s: called\n", __func__);
      int n = active_slaves(sm);
      if (n > 0)
        QV_DMSG(FWK_INFO, "%s: Warning: %d slave devices are still connected!!!\n", __func__, n);
      if (connected())
        QV_DMSG(FWK_INFO, "%s: Warning: peripheral device is still connected!!!\n", __func__);
      if (sm->scanner.running)
        QV_DMSG(FWK_INFO, "%s: Warning: scan should not be running!!!\n", __func__);
      break;
    }
    case e_btle_state_pair_slave:
      if (connected()) {
        QV_DMSG(FWK_INFO, "%s: disconnect outstanding peripheral connection\n", __func__);
        disconnect_central(sm);
      }
      QV_DMSG(FWK_INFO, "%s: call ble_whitelistEX_wipeout to disable whitelist\n", __func__);
      // The whitelist is emptied before advertising without it, so that a phone not yet known can
      // connect and pair. It is loaded again on exit from this state. A missing hook counts as
      // success.
      ret = sm->hooks.wl_wipeout ? sm->hooks.wl_wipeout() : 0;
      // These two results are treated as beyond recovery: a restart is requested and advertising
      // is not started.
      if (ret == -14 || ret == -16) {
        if (sm->hooks.fatal_restart)
          sm->hooks.fatal_restart();
        break;
      }
      ret = adv(sm, 1, 0, 1);
      if (ret != 0)
        QV_DMSG(FWK_ERR, "%s: AdvertiseLE (on, pair) failed with %d\n", __func__, ret);
      break;
    case e_btle_state_pair_slave_on:
      if (connected()) {
        QV_DMSG(FWK_INFO, "%s: Warn: Do not enable AdvertiseLE since connected\n", __func__);
      } else if ((ret = adv(sm, 1, 1, 1)) != 0) {
        QV_DMSG(FWK_ERR, "%s: AdvertiseLE (on, not pair) failed with %d\n", __func__, ret);
      }
      break;
    case e_btle_state_on_master:
      ble_notify_CSI_BT_ROLE(sm, 1);
      // This role is central only, so a phone link left from an earlier state is dropped before
      // scanning begins.
      if (connected()) {
        QV_DMSG(FWK_INFO, "%s: disconnect outstanding peripheral connection\n", __func__);
        disconnect_central(sm);
      }
      // The find_slaves attribute is raised before the scan starts and lowered before it stops, so
      // it already reads 1 when the first scan results can arrive.
      set_find_slaves(1);
      QV_DMSG(FWK_INFO, "%s: e_adbi_find_slaves=%d\n", __func__, 1);
      scanner_start_checked(sm);
      if (sm->enable_non_conn_adv) {
        ret = adv(sm, 1, 1, 0);
        if (ret == 0)
          QV_DMSG(FWK_INFO, "%s: AdvertiseLE (on, not pair, Non_Conn) succeed\n", __func__);
        else
          QV_DMSG(FWK_ERR, "%s: AdvertiseLE (on, not pair, Non_Conn) failed with %d\n", __func__, ret);
      }
      break;
    case e_btle_state_on_slave:
      ble_notify_CSI_BT_ROLE(sm, 2);
      if (connected())
        QV_DMSG(FWK_INFO, "%s: Do not enable AdvertiseLE since connected\n", __func__);
      else if ((ret = adv(sm, 1, 1, 1)) != 0)
        QV_DMSG(FWK_ERR, "%s: AdvertiseLE (on, not pair) failed with %d\n", __func__, ret);
      break;
    case e_btle_state_on_both:
      ble_notify_CSI_BT_ROLE(sm, 3);
      // One phone at a time: connectable advertising runs only while no phone is connected. With a
      // phone connected, the camera advertises non-connectably, and only if enable_non_conn_adv is
      // set. A failed advertise call leaves the case before the scan is started.
      if (!connected()) {
        QV_DMSG(FWK_INFO, "%s: Start connectable AdvertiseLE since Peripheral is not connected\n", __func__);
        if ((ret = adv(sm, 1, 1, 1)) != 0) {
          QV_DMSG(FWK_ERR, "%s: connectable AdvertiseLE failed with %d\n", __func__, ret);
          break;
        }
      } else if (sm->enable_non_conn_adv) {
        QV_DMSG(FWK_INFO, "%s: Start non-connectable AdvertiseLE since Peripheral is connected\n", __func__);
        if ((ret = adv(sm, 1, 1, 0)) != 0) {
          QV_DMSG(FWK_ERR, "%s: non-connectable AdvertiseLE failed with %d\n", __func__, ret);
          break;
        }
      }
      set_find_slaves(1);
      QV_DMSG(FWK_INFO, "%s: Start Normal Scan. e_adbi_find_slaves=%d\n", __func__, 1);
      scanner_start_checked(sm);
      break;
    case e_btle_state_presleep: {
      if (connected())
        QV_DMSG(FWK_INFO, "%s: Note: there is still an outstanding peripheral connection\n", __func__);
      int n = active_slaves(sm);
      if (n > 0)
        QV_DMSG(FWK_INFO, "%s: Note: there is still outstanding slave connection (num=%d)\n", __func__, n);
      if ((ret = adv(sm, 0, 1, 0)) != 0)
        QV_DMSG(FWK_ERR, "%s: AdvertiseLE(disable ADV) failed with %d\n", __func__, ret);
      break;
    }
    case e_btle_state_sleep: {
      if (connected())
        QV_DMSG(FWK_ERR, "%s: Error: there is still an outstanding peripheral connection\n", __func__);
      int n = active_slaves(sm);
      if (n > 0)
        QV_DMSG(FWK_ERR, "%s: Error: there is still outstanding slave connection (num=%d)\n", __func__, n);
      // A whitelist change that was so far kept in software is moved to the controller here.
      // Advertising has to stop first, since a controller refuses changes to its list while
      // advertising filters on it; the call after this block turns advertising on again.
      if (sm->hooks.soft_wl_pending && sm->hooks.soft_wl_pending()) {
        QV_DMSG(FWK_INFO, "%s: soft WL config detected, update to on chip WL\n", __func__);
        adv(sm, 0, 0, 0);
        if (sm->hooks.wl_reload)
          sm->hooks.wl_reload();
        if (sm->hooks.clear_soft_wl_pending)
          sm->hooks.clear_soft_wl_pending();
      }
      if ((ret = adv(sm, 1, 1, 1)) != 0)
        QV_DMSG(FWK_ERR, "%s: AdvertiseLE (on, not pair) failed with %d\n", __func__, ret);
      break;
    }
    default:
      break;
  }
}

// Undoes what the state set up, before the entry actions of the next state run.
// e_btle_state_presleep and e_btle_state_on_no_conn have nothing to undo.
void exit_state(BleSm* sm, uint32_t s) {
  QV_DMSG(FWK_VERBOSE, "%s: Exit function for state=%s(%d) called \n", __func__, kStateNames[s],
          static_cast<int>(s));
  int ret;
  switch (s) {
    case e_btle_state_idle:
      QV_DMSG(FWK_VERBOSE, "%s: called\n", __func__);
      break;
    case e_btle_state_pair_slave:
      QV_DMSG(FWK_INFO, "%s: Disable advertising before reload WhitelistEx\n", __func__);
      // The whitelist can be reloaded only once advertising is off, so a failure here skips the
      // reload and the indication of a connected phone as well.
      if ((ret = adv(sm, 0, 0, 0)) != 0) {
        QV_DMSG(FWK_ERR, "%s: AdvertiseLE disable failed with %d\n", __func__, ret);
        break;
      }
      QV_DMSG(FWK_INFO, "%s: call ble_whitelistEX_reload to reload whitelist\n", __func__);
      if (sm->hooks.wl_reload)
        sm->hooks.wl_reload();
      if (connected()) {
        if (!sm->slave.connected) {
          QV_DMSG(FWK_ERR,
                  "%s: Error: inconsistent state. Note: active connection but h_ble_sm->slave.connected is "
                  "false\n",
                  __func__);
          break;
        }
        // A phone that connected during pairing is announced only now: ble_sm_event_slave_conn
        // takes no action in the pair_slave state, and the lookup needs the whitelist that was
        // reloaded just above.
        if ((ret = adv(sm, 1, 1, 0)) != 0)
          QV_DMSG(FWK_ERR, "%s: AdvertiseLE failed with %d\n", __func__, ret);
        QV_DMSG(FWK_INFO, "%s: Note: active connection. Send CSI Event\n", __func__);
        indicate_slave_connection(sm);
      }
      break;
    case e_btle_state_pair_slave_on:
      if (connected())
        QV_DMSG(FWK_INFO, "%s: Note: active connection.\n", __func__);
      else if ((ret = adv(sm, 0, 0, 1)) != 0)
        QV_DMSG(FWK_ERR, "%s: AdvertiseLE failed with %d\n", __func__, ret);
      break;
    case e_btle_state_pair_master: {
      // Leaving the state cancels without naming a particular sensor. The result is not used, and
      // the scan is stopped whether or not a pairing was running.
      const uint8_t zero[6] = {};
      ble_sm_event_stop_pair_sens(sm, zero, 0);
      ble_scanner_stop(sm);
      break;
    }
    case e_btle_state_on_master:
      if (sm->enable_non_conn_adv) {
        ret = adv(sm, 0, 0, 0);
        if (ret == 0)
          QV_DMSG(FWK_INFO, "%s: AdvertiseLE (OFF, not pair, Non_Conn) succeed\n", __func__);
        else
          QV_DMSG(FWK_ERR, "%s: AdvertiseLE (OFF, not pair, Non_Conn) failed with %d\n", __func__, ret);
      }
      set_find_slaves(0);
      QV_DMSG(FWK_INFO, "%s: e_adbi_find_slaves=%d\n", __func__, 0);
      // The scan stops before the links are dropped. In the other order a running scan could find
      // a peripheral that was just disconnected and connect it again.
      ble_scanner_stop(sm);
      disc_all_slaves(sm);
      break;
    case e_btle_state_on_slave:
      // Advertising is switched off only when no phone is connected; otherwise the link is closed
      // instead.
      if (connected()) {
        ret = disconnect_central(sm);
        if (ret == 0)
          QV_DMSG(FWK_INFO, "%s: btle_disconnect_central succeed\n", __func__);
        else
          QV_DMSG(FWK_ERR, "%s: btle_disconnect_central failed with %d\n", __func__, ret);
      } else if ((ret = adv(sm, 0, 0, 1)) != 0) {
        QV_DMSG(FWK_ERR, "%s: AdvertiseLE failed with %d\n", __func__, ret);
      }
      break;
    case e_btle_state_on_both:
      set_find_slaves(0);
      QV_DMSG(FWK_INFO, "%s: e_adbi_find_slaves=%d\n", __func__, 0);
      ble_scanner_stop(sm);
      disc_all_slaves(sm);
      if (connected()) {
        ret = disconnect_central(sm);
        if (ret == 0)
          QV_DMSG(FWK_INFO, "%s: btle_disconnect_central succeed\n", __func__);
        else
          QV_DMSG(FWK_ERR, "%s: btle_disconnect_central failed with %d\n", __func__, ret);
      }
      // Stopped with or without a phone, because this state may advertise in both cases:
      // connectable without one, non-connectable with one.
      if ((ret = adv(sm, 0, 0, 1)) != 0)
        QV_DMSG(FWK_ERR, "%s: Stop AdvertiseLE failed with %d\n", __func__, ret);
      break;
    case e_btle_state_sleep:
      if (connected()) {
        QV_DMSG(FWK_INFO, "%s: Note: outstanding peripheral connection when waking up\n", __func__);
      } else {
        QV_DMSG(FWK_INFO, "%s: Just Wokeup: Overwrite Adv flag so that we skip disabling advertisement.\n",
                __func__);
        // Only the attribute is changed; no advertise call is made. With the value at 0, the next
        // state's handling does not try to switch off advertising first.
        adbi_set(e_adbi_advertising, 0);
      }
      break;
    default:
      break;
  }
}

// Reads a fixed layout: connection id in bytes 0-3, little-endian, role in byte 4, address in
// bytes 5-10, address type in bytes 12-15. Byte 11 is skipped, so the length check in the caller
// must cover 16 bytes. An earlier connection record is overwritten. The advertising and whitelist
// reaction is not done here but in ble_sm_event_slave_conn.
void slave_connect_ind(BleSm* sm, const uint8_t* p) {
  if (sm->slave.connected)
    QV_DMSG(FWK_INFO, "%s: Warn: there is a previous connection. conn_id=%d, addr=%s\n", __func__,
            static_cast<int>(sm->slave.conn_id), addr_text(sm->slave.addr).s);
  sm->slave.connected = 1;
  sm->slave.conn_id = qv_load_le32(p);
  std::memcpy(sm->slave.addr, p + 5, 6);
  sm->slave.addr_type = qv_load_le32(p + 12);
  QV_DMSG(FWK_INFO, "%s: New Slave connection. conn_id=%d, addr=%s, addr_type=%d\n", __func__,
          static_cast<int>(sm->slave.conn_id), addr_text(sm->slave.addr).s,
          static_cast<int>(sm->slave.addr_type));
  QV_DMSG(FWK_INFO, "%s: Posting BT_EVENT_CONN_SL to BT state machine\n", __func__);
  if (sm->hooks.post_conn_sl)
    sm->hooks.post_conn_sl();
}

// min_len is the shortest payload the handler may be given, and 0 means that the payload may be
// null. A handler that reads further into its payload needs a larger value here.
struct EventRow {
  uint32_t type;
  const char* name;
  uint32_t min_len;
};

// The lengths 16, 16 and 24 for connection status, disconnection and pairing info equal
// CONN_STATUS_LEN, CONN_DISC_LEN and PAIRING_INFO_LEN of the connection manager, and must change
// with them.
const EventRow kEvents[] = {
    {BLE_SM_EVT_REQ_APC_SW, "ble_sm_event_req_apc_sw", 1},
    {BLE_SM_EVT_CHG_SSID_PW, "ble_sm_event_chg_ssid_pw", 0},
    {BLE_SM_EVT_UPDATE_DIS, "ble_sm_event_update_dis", 0},
    {BLE_SM_EVT_AP_ST_CHG, "ble_sm_event_ap_st_chg", 0},
    {BLE_SM_EVT_CONN_STATUS, "ble_sm_event_conn_status", 16},
    {BLE_SM_EVT_FOUND_SCAN, "ble_sm_event_found_scan", 7},
    {BLE_SM_EVT_GATT_CONN, "ble_sm_event_gatt_conn", BLE_GATT_CONN_LEN},
    {BLE_SM_EVT_LE_DISCONN, "ble_sm_event_le_disconn", 16},
    {BLE_SM_EVT_PAIRING_INFO, "ble_sm_event_pairing_info", 24},
    {BLE_SM_EVT_AP_ST_CHG2, "ble_sm_event_ap_st_chg", 0},
};

bool same_string(int a, int b) {
  char x[64] = {}, y[64] = {};
  adbs_get(a, x, sizeof x);
  adbs_get(b, y, sizeof y);
  return std::strcmp(x, y) == 0;
}

}  // namespace

// Accepts any number, so use it for values that have not been checked against BLE_STATE_COUNT.
const char* ble_sm_state_name(uint32_t state) {
  return state < BLE_STATE_COUNT ? kStateNames[state] : "unknown";
}

// Resets the machine to its defaults without running exit actions. The hooks and
// enable_non_conn_adv are configuration set by the owner, so they are copied out first and put
// back; the assignment would erase them.
void init_ble_sm(BleSm* sm, uint32_t stack_id) {
  BleSmHooks hooks = sm->hooks;
  bool non_conn = sm->enable_non_conn_adv;
  *sm = BleSm{};
  sm->hooks = hooks;
  sm->enable_non_conn_adv = non_conn;
  sm->scanner.stack_id = stack_id;
  QV_DMSG(FWK_INFO, "%s: called. Handle=%p, bt->BluetoothStackID=%d\n", "init_ble_scanner",
          static_cast<void*>(&sm->scanner), static_cast<int>(stack_id));
  QV_DMSG(FWK_INFO, "%s: init_sm OK\n", __func__);
}

// Clears the scanner record alone; role state, phone link and hooks stay. No scan call is made, so
// stop a running scan beforehand with ble_scanner_stop.
void deinit_ble_sm(BleSm* sm) {
  QV_DMSG(FWK_INFO, "%s: called. pConnMgr->BluetoothStackID=%d\n", "deinit_ble_scanner",
          static_cast<int>(sm->scanner.stack_id));
  if (sm->scanner.stack_id == 0)
    QV_DMSG(FWK_ERR, "%s: Error: BluetoothStackID is zero!\n", "deinit_ble_scanner");
  sm->scanner = BleScanner{};
  QV_DMSG(FWK_INFO, "%s: deinit_bt_sm called\n", __func__);
}

// Asking for the current state does nothing, so it cannot be used to repeat the entry actions.
// From on_slave to on_both with a phone connected, the exit first asks for that link to be closed,
// then the entry checks connected() again to choose the kind of advertising.
void ble_sm_switch_state(BleSm* sm, uint32_t new_state) {
  if (new_state >= BLE_STATE_COUNT) {
    QV_DMSG(FWK_ERR, "%s: ERROR: invalid new state=%d\n", __func__, static_cast<int>(new_state));
    return;
  }
  uint32_t old = sm->state;
  if (new_state == old) {
    QV_DMSG(FWK_INFO, "%s: Warn: no change in internal state=%d\n", __func__, static_cast<int>(old));
    return;
  }
  exit_state(sm, old);
  enter_state(sm, new_state);
  QV_DMSG(FWK_INFO, "%s: Switch state from %s(%d) to %s(%d)\n", __func__, kStateNames[old],
          static_cast<int>(old), kStateNames[new_state], static_cast<int>(new_state));
  // Stored last: until here ble_sm_get_on_mode and the event handlers still see the old state,
  // also when hooks call them during the switch. The new state is recorded even if an entry or
  // exit action failed.
  sm->state = static_cast<BleState>(new_state);  // checked above
}

// An event must have a row in kEvents and a long enough payload before anything is read from it.
// Unknown types give -1 and short payloads FERNWICK_ERROR_INVALID_PARAMETERS; the cases below rely
// on both checks.
int ble_sm_post_event(BleSm* sm, uint32_t type, const uint8_t* payload, uint32_t length) {
  QV_DMSG(FWK_VERBOSE, "%s: Type=%d\n", __func__, static_cast<int>(type));
  const EventRow* row = nullptr;
  for (const EventRow& r : kEvents)
    if (r.type == type)
      row = &r;
  if (row == nullptr) {
    QV_DMSG(FWK_ERR, "%s: Error: Unrecognized Type=%d\n", __func__, static_cast<int>(type));
    return -1;
  }
  if (length < row->min_len || (row->min_len > 0 && payload == nullptr)) {
    QV_DMSG(FWK_ERR, "%s: ERROR: param len=%d too small. Expect=%d\n", row->name, static_cast<int>(length),
            static_cast<int>(row->min_len));
    return FERNWICK_ERROR_INVALID_PARAMETERS;
  }
  switch (type) {
    case BLE_SM_EVT_REQ_APC_SW: {
      QV_DMSG(FWK_INFO, "%s 0x%02x\n", payload[0] == 1 ? "turn on the AP" : "change AP mode", payload[0]);
      if (sm->hooks.set_switch)
        sm->hooks.set_switch(payload[0]);
      return 0;
    }
    case BLE_SM_EVT_CHG_SSID_PW:
      // The hook runs if either the name or the password differs. Both must match the current
      // values for the event to be skipped.
      if (same_string(e_adbs_new_ssid, e_adbs_ssid) && same_string(e_adbs_new_password, e_adbs_password)) {
        QV_DMSG(FWK_INFO, "%s: No change. Skip set ssid\n", row->name);
        return 0;
      }
      QV_DMSG(FWK_INFO, "%s: set ssid\n", row->name);
      if (sm->hooks.set_ssid)
        sm->hooks.set_ssid();
      return 0;
    case BLE_SM_EVT_UPDATE_DIS:
      // With the host off the event is dropped with result 0, and nothing is kept to repeat the
      // update later.
      if (adbi_get(e_adbi_processor_on) != 1) {
        QV_DMSG(FWK_ERR, "%s: Error: Host OFF. Unable to update Device Information Service (DIS) contents\n",
                row->name);
        return 0;
      }
      QV_DMSG(FWK_VERBOSE, "%s: updating Device Information Service (DIS) contents\n", row->name);
      if (sm->hooks.update_dis)
        sm->hooks.update_dis();
      return 0;
    case BLE_SM_EVT_AP_ST_CHG:
    case BLE_SM_EVT_AP_ST_CHG2:
      if (adbi_get(e_adbi_processor_on) != 1) {
        QV_DMSG(FWK_ERR, "%s: Error: Host OFF. Unable to notify of WiFi AP State change.\n", row->name);
        return 0;
      }
      QV_DMSG(FWK_INFO, "%s: WiFi AP state has changed. Notify connected Master device (if any)\n",
              row->name);
      return ble_sm_event_notify(sm);
    case BLE_SM_EVT_GATT_CONN:
      // Byte 4 is the camera's role on the new link. 0 is a phone connecting to the camera and is
      // handled here; other values fall through to the connection manager.
      if (payload[4] == 0) {
        slave_connect_ind(sm, payload);
        return 0;
      }
      [[fallthrough]];
    default:
      // Connection manager events arrive here with their raw payload and real length. Without the
      // hook they are ignored and report 0.
      return sm->hooks.conn_mgr_event ? sm->hooks.conn_mgr_event(type, payload, length) : 0;
  }
}

// Brings a changed Wi-Fi access point state to the phone. Without a phone, advertising is stopped
// and started again to refresh the beacon; with one, the phone is notified over the link and
// non-connectable advertising follows.
int ble_sm_event_notify(BleSm* sm) {
  uint32_t s = sm->state;
  switch (s) {
    case e_btle_state_pair_slave:
    case e_btle_state_pair_slave_on:
    case e_btle_state_on_slave:
    case e_btle_state_on_both:
    case e_btle_state_presleep: {
      int ret;
      if (!connected()) {
        int off = adv(sm, 0, 0, 1);
        if (off != 0)
          QV_DMSG(FWK_ERR, "%s:  Error: AdvertiseLE (off) failed with %d. Error is ignored!\n", __func__,
                  off);
        // Before sleep, advertising is meant to stay off, so the refresh ends after the stop and
        // returns that call's result, which the other states ignore.
        if (s == e_btle_state_presleep)
          return off;
        // The restart repeats the mode that the state was entered with: open to unknown phones
        // while pairing, whitelist only otherwise.
        ret = s == e_btle_state_pair_slave ? adv(sm, 1, 0, 1) : adv(sm, 1, 1, 1);
        if (ret != 0) {
          QV_DMSG(FWK_ERR, "%s: AdvertiseLE (on, pair) failed with %d\n", __func__, ret);
          return FERNWICK_ERROR_ADVERTISING;
        }
        return 0;
      }
      if (sm->hooks.notify_ap_state)
        sm->hooks.notify_ap_state();
      ret = adv(sm, 1, 1, 0);
      if (ret != 0) {
        QV_DMSG(FWK_ERR, "%s: AdvertiseLE (on, whitelist, not connectable) failed with %d\n", __func__, ret);
        return FERNWICK_ERROR_ADVERTISING;
      }
      return 0;
    }
    case e_btle_state_idle:
    case e_btle_state_pair_master:
    case e_btle_state_on_master:
      return 0;
    case e_btle_state_sleep:
      QV_DMSG(FWK_ERR, "%s: Error: Cannot touch the BT HW while it is asleep. Beacon not updated!\n",
              __func__);
      return 0;
    default:
      QV_DMSG(FWK_INFO, "%s: Warning: unhandled state=%d\n", __func__, static_cast<int>(s));
      return 0;
  }
}

// The second step after slave_connect_ind has recorded the link. The pair_slave state lands in the
// default case on purpose of order: its whitelist is empty, and exit_state makes the indication
// after the reload.
int ble_sm_event_slave_conn(BleSm* sm) {
  uint32_t s = sm->state;
  switch (s) {
    case e_btle_state_idle:
    case e_btle_state_pair_master:
    case e_btle_state_on_master:
    case e_btle_state_presleep:
    case e_btle_state_sleep:
      QV_DMSG(FWK_INFO, "%s: Warning: Unexpected Connection from Slave in this state=%s(%d)\n", __func__,
              kStateNames[s], static_cast<int>(s));
      return 0;
    case e_btle_state_pair_slave_on:
    case e_btle_state_on_slave:
      indicate_slave_connection(sm);
      return 0;
    case e_btle_state_on_both: {
      QV_DMSG(FWK_INFO, "%s: In ON_BOTH state. Call AdvertiseLE (on, whitelist, non-connectable)\n",
              __func__);
      // Connectable advertising gives way to non-connectable now that a phone is there. If this
      // fails, the whitelist entry is not marked and the error is returned.
      int ret = adv(sm, 1, 1, 0);
      if (ret != 0) {
        QV_DMSG(FWK_ERR, "%s: AdvertiseLE (on, pair) failed with %d\n", __func__, ret);
        return FERNWICK_ERROR_ADVERTISING;
      }
      indicate_slave_connection(sm);
      return 0;
    }
    default:
      QV_DMSG(FWK_INFO, "%s: Warning: unhandled state=%d\n", __func__, static_cast<int>(s));
      return 0;
  }
}

// The whitelist mark is cleared first, while wl_device still belongs to the lost link; then the
// link record is reset. Advertising resumes only after that, in the mode that fits the state.
int ble_sm_event_slave_disc(BleSm* sm) {
  if (sm->slave.connected) {
    if (sm->slave.has_wl_device && sm->hooks.wl_clear_connected)
      sm->hooks.wl_clear_connected(sm->slave.wl_device);
  } else {
    QV_DMSG(FWK_INFO, "%s: Warn: we are not connected based on h_ble_sm->slave.connected - strange!\n",
            __func__);
  }
  sm->slave.connected = 0;
  sm->slave.has_wl_device = false;
  // If the database still reports a link, advertising is left alone.
  if (connected()) {
    QV_DMSG(FWK_INFO, "%s: Warn: we are still connected - strange!\n", __func__);
    return 0;
  }
  int ret = 0;
  switch (sm->state) {
    case e_btle_state_idle:
    case e_btle_state_pair_master:
    case e_btle_state_on_master:
      return 0;
    case e_btle_state_pair_slave:
      ret = adv(sm, 1, 0, 1);
      break;
    case e_btle_state_pair_slave_on:
    case e_btle_state_on_slave:
    case e_btle_state_on_both:
    case e_btle_state_sleep:
      ret = adv(sm, 1, 1, 1);
      break;
    case e_btle_state_presleep:
      // The one state here in which losing the phone switches advertising off instead of on.
      ret = adv(sm, 0, 1, 0);
      if (ret != 0) {
        QV_DMSG(FWK_ERR, "%s: AdvertiseLE (disable ADV) failed with %d\n", __func__, ret);
        return FERNWICK_ERROR_COMMAND_FAILED;
      }
      return 0;
    default:
      QV_DMSG(FWK_INFO, "%s: Warning: unhandled state=%d\n", __func__, static_cast<int>(sm->state));
      return 0;
  }
  if (ret != 0) {
    QV_DMSG(FWK_ERR, "%s: AdvertiseLE (on, pair) failed with %d\n", __func__, ret);
    return FERNWICK_ERROR_ADVERTISING;
  }
  return 0;
}

// Pairing needs the radio for its own connection attempt, so a running scan is ended first. The
// role state is not changed here. Without the hook the result is -1, whereas a missing hook in
// ble_sm_event_stop_pair_sens counts as success.
int ble_sm_event_start_pair_sens(BleSm* sm, const uint8_t* addr, uint32_t addr_type, uint32_t flags) {
  if (sm->scanner.running) {
    QV_DMSG(FWK_INFO, "%s: Stop the scan since slave pairing is starting.\n", __func__);
    ble_scanner_stop(sm);
  }
  int ret = sm->hooks.sl_pairing ? sm->hooks.sl_pairing(addr, addr_type, flags) : -1;
  if (ret != 0)
    QV_DMSG(FWK_ERR, "%s: ERROR: ble_conn_mgr_sl_pairing ret=%d\n", __func__, ret);
  return ret;
}

int ble_sm_event_stop_pair_sens(BleSm* sm, const uint8_t* addr, uint32_t addr_type) {
  int ret = sm->hooks.cancel_sl_pairing ? sm->hooks.cancel_sl_pairing(addr, addr_type) : 0;
  if (ret != 0)
    QV_DMSG(FWK_ERR, "%s: ERROR: ble_conn_mgr_cancel_sl_pairing ret=%d\n", __func__, ret);
  return ret;
}

int ble_sm_is_central(const BleSm* sm) {
  return sm->state == e_btle_state_pair_master || sm->state == e_btle_state_on_master ||
                 sm->state == e_btle_state_on_both
             ? 1
             : 0;
}

// The result matches the role byte sent on entry to these states: bit 0 central, bit 1 peripheral,
// so 3 is both. Pairing, idle and sleep states give 0.
int ble_sm_get_on_mode(const BleSm* sm) {
  switch (sm->state) {
    case e_btle_state_on_master:
      return 1;
    case e_btle_state_on_slave:
      return 2;
    case e_btle_state_on_both:
      return 3;
    default:
      return 0;
  }
}

void ble_notify_CSI_BT_ROLE(BleSm* sm, uint8_t role) {
  QV_DMSG(FWK_INFO, "%s: send CSI role info  inCentral=%d  inPeripheral=%d\n", __func__, role & 1,
          (role >> 1) & 1);
  if (sm->hooks.csi_write)
    sm->hooks.csi_write(CSI_BT_ROLE, 1, &role);
}

// Without a paired peripheral there is nothing to scan for, so the result is 2 (peripheral) either
// way. With one it is 3 for dual-role hardware and 1 otherwise, which gives up the phone link.
int btle_calc_on_mode(bool dual_role, bool paired_peripheral_available) {
  int mode = dual_role ? (paired_peripheral_available ? 3 : 2) : (paired_peripheral_available ? 1 : 2);
  QV_DMSG(FWK_INFO, "%s: new_on_mode=%d, supports dual-roles=%d\n", __func__, mode, dual_role ? 1 : 0);
  return mode;
}

// Mode 5 means choose automatically: with dual_role true and a paired peripheral it becomes 3, and
// the machine goes to on_both. Mode 0 passes the range check but matches no case, so it is logged
// and 0 is returned with the state unchanged.
int switch_on_state(BleSm* sm, int mode, bool dual_role, bool paired_peripheral_available) {
  if (mode < 0 || mode > 5) {
    QV_DMSG(FWK_ERR, "%s:ERROR: invalid mode(%d) enum\n", __func__, mode);
    return FERNWICK_ERROR_INVALID_MODE;
  }
  if (mode == 5)
    mode = btle_calc_on_mode(dual_role, paired_peripheral_available);
  int c = connected() ? 1 : 0;
  switch (mode) {
    case 1:
      QV_DMSG(FWK_INFO, "%s: switching to ON_MASTER state. slave connected=%d\n", __func__, c);
      ble_sm_switch_state(sm, e_btle_state_on_master);
      // Entry to on_master has already asked for the phone link to be closed; this reports a link
      // that is still up afterwards.
      if (connected())
        QV_DMSG(FWK_ERR, "%s: Error: peripheral connected but going into ON-Master.\n", __func__);
      break;
    case 2:
      QV_DMSG(FWK_INFO, "%s: switching to ON_SLAVE state. slave connected=%d\n", __func__, c);
      ble_sm_switch_state(sm, e_btle_state_on_slave);
      break;
    case 3:
      QV_DMSG(FWK_INFO, "%s: switching to ON_BOTH state. slave connected=%d\n", __func__, c);
      ble_sm_switch_state(sm, e_btle_state_on_both);
      break;
    case 4:
      QV_DMSG(FWK_INFO, "%s: switching to NO_CONN state. slave connected=%d\n", __func__, c);
      ble_sm_switch_state(sm, e_btle_state_on_no_conn);
      break;
    default:
      QV_DMSG(FWK_ERR, "%s: Error: invalid new ON mode=%d\n", __func__, mode);
      break;
  }
  return 0;
}

// Mode 0 listens for 20 out of every 50 units, or 40 percent of the time, which leaves room for
// advertising and links. In mode 1 the window equals the interval of 30, so the radio listens
// continuously.
int ble_scanner_start(BleSm* sm, int mode) {
  static const uint32_t kParams[2][2] = {{50, 20}, {30, 30}};
  if (mode != 0 && mode != 1) {
    QV_DMSG(FWK_ERR, "%s: ERROR: invalid mode=%d\n", __func__, mode);
    return -1;
  }
  uint32_t interval = kParams[mode][0], window = kParams[mode][1];
  QV_DMSG(FWK_VERBOSE, "%s: mode=%d, interval=%d, window=%d\n", __func__, mode, static_cast<int>(interval),
          static_cast<int>(window));
  int ret = sm->hooks.scan ? sm->hooks.scan(interval, window) : -1;
  if (ret != 0)
    QV_DMSG(FWK_ERR, "%s: Error: btle_scan returns %d\n", __func__, ret);
  // Records that a scan was requested, whatever the hook returned, so that a later stop is
  // expected.
  sm->scanner.running = 1;
  return 0;
}

void ble_scanner_stop(BleSm* sm) {
  QV_DMSG(FWK_INFO, "%s: stopped scan\n", __func__);
  if (!sm->scanner.running)
    QV_DMSG(FWK_INFO, "%s: Warning: scan was not started\n", __func__);
  // Interval and window of 0 are the request to stop. It is sent even when no scan was recorded as
  // running, which lets exit actions call this unconditionally.
  int ret = sm->hooks.scan ? sm->hooks.scan(0, 0) : -1;
  if (ret != 0)
    QV_DMSG(FWK_ERR, "%s: Error: btle_scan returns %d\n", __func__, ret);
  sm->scanner.running = 0;
}

bool ble_scanner_is_running(const BleSm* sm) {
  return sm->scanner.running != 0;
}

// Copies exactly 16 bytes, so both buffers must be at least that long; there is no length or null
// check.
void ble_copy16(uint8_t* dst, const uint8_t* src) {
  for (int i = 0; i < 16; ++i)
    dst[i] = src[i];
}
