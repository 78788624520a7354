// The BLE role machine: how the LE side behaves inside the top-level mode
// (idle, pairing as peripheral or central, on as central, peripheral or
// both, on without connections, going to sleep, asleep). Entering and
// leaving a state switches advertising, scanning, the controller's white
// list and the camera's role in CSI. It also keeps the record of the one
// link where the camera is the peripheral, and owns the LE scanner.
// Everything it drives goes through hooks, so tests record the calls.
#pragma once

#include <cstdint>
#include <functional>

#include "qvCsiKeys.h"

enum BleState : uint32_t {
  e_btle_state_idle = 0,
  e_btle_state_pair_slave,
  e_btle_state_pair_slave_on,
  e_btle_state_pair_master,
  e_btle_state_on_master,
  e_btle_state_on_slave,
  e_btle_state_on_both,
  e_btle_state_on_no_conn,
  e_btle_state_presleep,
  e_btle_state_sleep,
};
constexpr uint32_t BLE_STATE_COUNT = 10;

// LE role events of the indication pipe.
enum BleSmEvent : uint32_t {
  BLE_SM_EVT_REQ_APC_SW = 0x2000,
  BLE_SM_EVT_CHG_SSID_PW = 0x2001,
  BLE_SM_EVT_UPDATE_DIS = 0x2002,
  BLE_SM_EVT_AP_ST_CHG = 0x2003,
  BLE_SM_EVT_CONN_STATUS = 0x2004,
  BLE_SM_EVT_FOUND_SCAN = 0x2005,
  BLE_SM_EVT_GATT_CONN = 0x2006,
  BLE_SM_EVT_LE_DISCONN = 0x2007,
  BLE_SM_EVT_PAIRING_INFO = 0x2008,
  BLE_SM_EVT_AP_ST_CHG2 = 0x2009,
};

constexpr int BLE_GATT_CONN_LEN = 16;

struct BleSmHooks {
  // Advertising on or off, to the white list only, connectable; 0 or negative.
  std::function<int(int on, int whitelist, int connectable)> advertise;
  std::function<void(uint8_t key, uint32_t len, const void* value)> csi_write;
  std::function<int()> disconnect_central;
  std::function<int()> wl_wipeout;
  std::function<int()> wl_reload;
  // Looks a peer up by public address or resolved identity; fills the
  // stored address of the entry.
  std::function<bool(const uint8_t* addr, bool resolvable, uint8_t* entry_addr)> wl_find;
  std::function<void(const uint8_t* entry_addr)> wl_set_connected;
  std::function<void(const uint8_t* entry_addr)> wl_clear_connected;
  std::function<bool()> soft_wl_pending;
  std::function<void()> clear_soft_wl_pending;
  std::function<void()> fatal_restart;
  // Posts the peripheral-role link-up event to the top-level machine.
  std::function<void()> post_conn_sl;
  // Scan with interval and window; (0, 0) stops.
  std::function<int(uint32_t interval, uint32_t window)> scan;
  // The central-role side (connection manager); unset ones do nothing.
  std::function<int()> active_slaves;
  std::function<void()> disc_all_slaves;
  std::function<int(const uint8_t* addr, uint32_t addr_type, uint32_t flags)> sl_pairing;
  std::function<int(const uint8_t* addr, uint32_t addr_type)> cancel_sl_pairing;
  std::function<int(uint32_t type, const uint8_t* payload, uint32_t length)> conn_mgr_event;
  // Access-point control.
  // The access-point request byte from the phone; the name and passphrase.
  std::function<void(uint8_t value)> set_switch;
  std::function<void()> set_ssid;
  std::function<void()> update_dis;
  std::function<void()> notify_ap_state;
};

struct BleScanner {
  uint32_t stack_id = 0;
  uint8_t running = 0;
};

struct BleSlaveLink {
  uint8_t connected = 0;
  uint8_t addr[6] = {};  // byte 5 most significant
  uint32_t conn_id = 0;
  uint32_t addr_type = 0;
  bool has_wl_device = false;
  uint8_t wl_device[6] = {};  // stored address of the peer's white-list entry
};

struct BleSm {
  BleState state = e_btle_state_idle;
  BleSlaveLink slave;
  BleScanner scanner;
  bool enable_non_conn_adv = false;
  BleSmHooks hooks;
};

const char* ble_sm_state_name(uint32_t state);
void init_ble_sm(BleSm* sm, uint32_t stack_id);
void deinit_ble_sm(BleSm* sm);
void ble_sm_switch_state(BleSm* sm, uint32_t new_state);
// The LE role events; 0, -6 for a short payload, -1 for an unknown type.
int ble_sm_post_event(BleSm* sm, uint32_t type, const uint8_t* payload, uint32_t length);
int ble_sm_event_notify(BleSm* sm);
int ble_sm_event_slave_conn(BleSm* sm);
int ble_sm_event_slave_disc(BleSm* sm);
int ble_sm_event_start_pair_sens(BleSm* sm, const uint8_t* addr, uint32_t addr_type, uint32_t flags);
int ble_sm_event_stop_pair_sens(BleSm* sm, const uint8_t* addr, uint32_t addr_type);
int ble_sm_is_central(const BleSm* sm);
int ble_sm_get_on_mode(const BleSm* sm);
void ble_notify_CSI_BT_ROLE(BleSm* sm, uint8_t role);

// ON modes: 1 central, 2 peripheral, 3 both, 4 no connections, 5 computed.
int btle_calc_on_mode(bool dual_role, bool paired_peripheral_available);
// 0, or -2 for a mode above 5.
int switch_on_state(BleSm* sm, int mode, bool dual_role, bool paired_peripheral_available);

// Scanner: modes 0 (interval 50, window 20) and 1 (30, 30).
int ble_scanner_start(BleSm* sm, int mode);
void ble_scanner_stop(BleSm* sm);
bool ble_scanner_is_running(const BleSm* sm);

void ble_copy16(uint8_t* dst, const uint8_t* src);
