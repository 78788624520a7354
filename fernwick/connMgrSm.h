// The state machine of one LE link where the camera is the central: from
// the connect request through the LE and GATT connections, pairing or
// re-encryption and service discovery to "on", and back through the
// disconnection to idle, with time limits on the way. One record per
// connection-list index; the stack calls and the timer service are hooks.
#pragma once

#include <cstdint>
#include <functional>

#include "bleConnMgr.h"

enum CnMgrState : uint32_t {
  e_cn_mgr_st_idle = 0,
  e_cn_mgr_st_pend_le_conn,
  e_cn_mgr_st_pend_gatt_conn,
  e_cn_mgr_st_serv_disc,
  e_cn_mgr_st_pair_slave,
  e_cn_mgr_st_authen,
  e_cn_mgr_st_on,
  e_cn_mgr_st_pend_disc,
};

constexpr int32_t TIME_ID_CONNECT_TO = 1;
constexpr int32_t TIME_ID_SERV_DISC_TO = 2;
constexpr int32_t TIME_ID_DISCONNECT_TO = 3;

struct CnSmActions {
  std::function<int(int idx)> conn_slave;
  std::function<int(int idx)> cancel_create_conn;
  std::function<int(int idx)> disconn_slave;
  std::function<void(int idx)> pair;
  std::function<void(int idx)> reestablish;
  std::function<int(int idx)> start_serv_disc;
  std::function<void(int idx)> add_whitelist;
  std::function<void(int idx, int status)> pair_status;
  std::function<void(const uint8_t* addr)> set_reconnect;
  std::function<void()> flush_scan;
  // The link's maps came from the cache: the discovery is complete at once.
  std::function<void(int idx)> cached_services;
  // One timer per link: 0, or negative when refused.
  std::function<int(int idx, int32_t id, int32_t seconds)> timer_start;
  std::function<int(int idx)> timer_stop;
};

struct CnSm {
  CnMgrState prev = e_cn_mgr_st_idle;
  CnMgrState state = e_cn_mgr_st_idle;
  int list_idx = 0;
  uint8_t is_pairing = 0;
  uint8_t sec_error = 0;
};

struct CnSmSet {
  ConnMgr* mgr = nullptr;
  CnSm sm[MAX_NUM_CONNECTED_PEER];
  bool disable_security = false;  // command-line "-s"
  CnSmActions act;
};

// Plugs the machines into the manager's link hooks.
void init_conn_mgr_sms(CnSmSet* set, ConnMgr* mgr);
bool ble_conn_mgr_sm_can_do_conn(const CnSmSet* set);
int ble_conn_mgr_sm_conn_peer(CnSmSet* set, int idx);
int ble_conn_mgr_sm_le_conn_ind(CnSmSet* set, int idx, int status);
int ble_conn_mgr_sm_gatt_conn_ind(CnSmSet* set, int idx);
int ble_conn_mgr_sm_pair_slave_done(CnSmSet* set, int idx, int status);
int ble_conn_mgr_sm_serv_disc_complete(CnSmSet* set, int idx, int status);
int ble_conn_mgr_sm_le_disconn_ind(CnSmSet* set, int idx);
int ble_conn_mgr_sm_disc(CnSmSet* set, int idx);
void cn_mgr_sm_timer_fired(CnSmSet* set, int idx, int32_t id);
// Puts the links' timers on the state-machine helper's timer service (one
// slot per link; the service must exist); 0 or -1.
int cn_mgr_sm_use_timer_service(CnSmSet* set);
