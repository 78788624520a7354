// "BT SM", the daemon's top-level machine: Bluetooth off (idle), on,
// pairing as central or peripheral, going to sleep, asleep and the silent
// wake. It runs on the control loop's thread; its actions call the mode
// operations of the stack layer (hooks here) and answer the reply that the
// command may owe.
#pragma once

#include <cstdint>
#include <functional>

#include "fwkIf.h"
#include "fwkSmHelper.h"

enum BtState : int32_t {
  BT_ST_INIT = 0,
  BT_ST_IDLE,
  BT_ST_ON,
  BT_PRE_SLEEP,
  BT_ST_SLEEP,
  BT_ST_PAIR_MS,
  BT_ST_PAIR_SL,
  BT_ST_SNOOZE,
  BT_NOP,
};

enum BtEvent : int32_t {
  BT_EVENT_NOP = 0x1000,
  BT_EVENT_START,
  BT_EVENT_ON,
  BT_EVENT_OFF,
  BT_EVENT_WAKE,
  BT_EVENT_SLEEP,
  BT_EVENT_SLEEP_DONE,
  BT_EVENT_PAIR_SL,
  BT_EVENT_STOP_PAIR_TURN_OFF,
  BT_EVENT_STOP_PAIR_LEAVE_ON,
  BT_EVENT_STOP_PAIR_PERI_OK,
  BT_EVENT_BONDED_SL,
  BT_EVENT_PAIR_MS,
  BT_EVENT_BONDED_MS,
  BT_EVENT_DISC_SL,
  BT_EVENT_START_PAIR_SENS,
  BT_EVENT_STOP_PAIR_SENS,
  BT_EVENT_GET_PAIR_STAT,
  BT_EVENT_CHG_G_AUTOCONN,
  BT_EVENT_CHG_WHITELIST,
  BT_EVENT_BM_NAK,
  BT_EVENT_CONN_SL,
  BT_EVENT_SNOOZE,
};

// Mode operations of the stack layer; an unset one fails (-1).
struct BtModeOps {
  std::function<int()> mode_on, mode_idle, pair_slave, update_passkeys, wake, silent_wake, slave_bonded,
      conn_sl, disc_sl, start_pair_sens, stop_pair_sens;
  std::function<int(bool was_on)> pair_master;
  std::function<int(int pre_sleep)> sleep;
  // Connected peripherals of the central role.
  std::function<int()> active_slaves;
  std::function<int(uint32_t* status)> pair_status;
  std::function<int()> whitelist_change_auto_conn;
  std::function<bool()> interface_up;
  std::function<bool()> on_wanted;
  std::function<bool()> on_state_changed;
  std::function<void()> reset_boot_connections;
  std::function<void()> set_woken_up;
};

struct BtSmInfo {
  uint8_t was_on = 0;
  sm_timer* timer = nullptr;
  bool pair_master_flag = false;
  FwkIf* fi = nullptr;
  BtModeOps ops;
};

sm_context* init_bt_sm(FwkIf* fi, const BtModeOps& ops);
void deinit_bt_sm(sm_context* sm);
// Maps a result code to an event and posts it with the reply word.
void send_bt_sm_event(sm_context* sm, uint32_t code, uint32_t sm_arg, uint32_t* response_required);
void bt_sm_run(sm_context* sm);
