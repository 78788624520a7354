// The LE links where the camera is the central: seven entries, entry 0 for
// the peripheral being paired, entries 1-6 for white-listed peripherals
// that a scan finds (auto-connect). The per-link state machine and the
// stack's connection calls are reached through hooks; the events of the
// indication pipe (0x2004, 0x2005, central 0x2006, 0x2007, 0x2008) come in
// as their raw payloads, bounded by the caller's length checks.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "blePair.h"
#include "bondStore.h"
#include "btstack.h"
#include "gattServer.h"

constexpr int MAX_NUM_CONNECTED_PEER = 7;
constexpr int CONN_STATUS_LEN = 16;
constexpr int CONN_DISC_LEN = 16;
constexpr int PAIRING_INFO_LEN = 24;
constexpr uint32_t CONN_MGR_ALL_IDLE_IND = 0x6000;
// Attribute bits of a peripheral paired as central: active, 0x04, auto
// connect, peripheral.
constexpr uint32_t CONN_MGR_PAIRED_SLAVE_ATTRIB = 0x55;
// A finished service discovery, handed from the stack's thread to the
// control loop: i32 list index, i32 status.
constexpr uint32_t CONN_MGR_DISC_DONE_IND = 0x200A;
constexpr int CONN_MGR_DISC_DONE_LEN = 8;

enum ConnStatus : int {
  conn_status_idle = 0,
  conn_status_connecting,
  conn_status_gatt_connected,
  conn_status_on
};

enum PairingInfoKind : int32_t {
  pinfo_ltk = 0,
  pinfo_key_size,
  pinfo_ediv,
  pinfo_rand,
  pinfo_irk,
  pinfo_identity,
  pinfo_complete,
  pinfo_reestablished,
  pinfo_failed,
};

// Events handed to a link's state machine.
enum LinkEvent : int { link_le_conn = 0, link_gatt_conn, link_le_disc, link_key_exchange };

struct ConnEntry {
  uint8_t alloc = 0;
  uint8_t slave = 0;
  int list_idx = 0;
  int32_t conn_id = -1;
  int conn_type = 0;  // 0 pairing, 1 a known device
  uint8_t conn_addr[6] = {};
  uint8_t id_addr[6] = {};
  int addr_type = 0;
  bool has_wl = false;
  uint8_t wl_addr[6] = {};  // stored address of the white-list entry
  uint32_t wl_attrib = 0;
  uint8_t has_cached_service = 0;  // the peer's service maps are known
  uint8_t whitelist_connected = 0;
  uint16_t pairing_flags = 0;
  uint8_t requireWwRsp = 0;
  uint8_t ltk[16] = {};
  uint16_t ediv = 0;
  uint8_t rand[8] = {};
  uint8_t irk[16] = {};
  ServiceMap profile[GATT_MAX_SERVICES];  // the peer's handles and streams
};

struct ConnMgr;
// What the stack hands back to the callbacks of one entry.
struct ConnLinkCtx {
  ConnMgr* mgr = nullptr;
  int idx = 0;
  PairingCallback auth;
};

struct ConnMgrHooks {
  std::function<bool(const uint8_t* addr, bool resolvable, BtleClient* out)> wl_find;
  std::function<void(const uint8_t* wl_addr, bool connected)> wl_set_connected;
  // Clears the entry's "connected" attribute bit alone (a new connection
  // attempt): no count, CSI write or revision changes.
  std::function<void(const uint8_t* wl_addr)> wl_clear_connected_bit;
  std::function<int(const BtleClient& c)> wl_add;
  std::function<int()> wl_num_slaves;
  std::function<void(const uint8_t* addr)> set_reconnect;
  // The link's state machine: start connecting, an event, active (not idle).
  std::function<int(int idx)> link_start;
  std::function<void(int idx, LinkEvent ev, int status)> link_event;
  std::function<bool(int idx)> link_active;
  std::function<void(int idx)> link_disconnect;
  std::function<void(uint32_t type)> post_ind;
  std::function<void(const uint8_t* rec, int len)> conn_on;
  std::function<void(int item, int value)> analytics_paired;
  // Stack side: an indication with its payload to the control loop.
  std::function<void(uint32_t type, const void* payload, uint32_t len)> post;
  // The LE layer's record of a central-role link (up) and its end.
  std::function<void(const uint8_t* addr, uint8_t addr_type, uint32_t conn_id, bool up)> central_link;
  // The camera's key material for the key exchange: DHK, ER, IRK and the
  // controller's public address.
  std::function<void(uint8_t dhk[16], uint8_t er[16], uint8_t irk[16], uint8_t addr[6])> keys;
  // The GATT client's discovery callback (switches notifications on).
  std::function<void(int idx, int status)> serv_disc;
};

struct ConnMgr {
  uint32_t stack_id = 0;
  uint8_t en_auto_connect = 1;
  uint8_t sl_pairing_inprog = 0;
  ConnStatus pairing_status = conn_status_idle;
  ConnEntry conn_list[MAX_NUM_CONNECTED_PEER];
  int conn_list_num = 0;
  int last_idx = 0;
  int num_connecting = 0;  // links waiting for their LE connection (the link machines count)
  std::mutex conn_list_lock;
  ConnMgrHooks hooks;
  ConnLinkCtx ctx[MAX_NUM_CONNECTED_PEER];
  // Service maps of white-listed peers, by stored address, so a known peer
  // needs no discovery on its next connection.
  std::map<std::string, std::array<ServiceMap, GATT_MAX_SERVICES>> service_cache;
};

void init_conn_mgr(ConnMgr* m, uint32_t stack_id);
// Entry index or -1.
int alloc_conn_struc(ConnMgr* m, bool for_pairing);
void free_conn_struc(ConnMgr* m, int idx);

int ble_conn_mgr_found_scan(ConnMgr* m, const uint8_t* addr, uint8_t addr_type);
int ble_conn_mgr_sl_pairing(ConnMgr* m, const uint8_t* addr, uint32_t addr_type, uint32_t flags);
int ble_conn_mgr_cancel_sl_pairing(ConnMgr* m, const uint8_t* addr);
int ble_conn_mgr_conn_status(ConnMgr* m, const uint8_t* p, uint32_t len);
int ble_conn_mgr_ind_gatt_conn(ConnMgr* m, const uint8_t* p, uint32_t len);
int ble_conn_mgr_ind_le_disconn(ConnMgr* m, const uint8_t* p, uint32_t len);
int ble_conn_mgr_pairing_info(ConnMgr* m, const uint8_t* p, uint32_t len);
void ble_conn_mgr_change_conn_status(ConnMgr* m, int idx, ConnStatus status);

// 1 (client) when conn_id is one of the links, else 0 (server). The whole
// id is compared: a phone's id may share its low byte with a peripheral's.
int ble_conn_mgr_get_gatt_role(ConnMgr* m, uint32_t conn_id);
void ble_conn_mgr_disc_all_slaves(ConnMgr* m);
int ble_conn_mgr_disconnect_sensor(ConnMgr* m, const uint8_t* addr);
int ble_conn_mgr_num_active_slaves(ConnMgr* m);
int ble_conn_mgr_num_paired_slaves(ConnMgr* m);
// The paired peripheral of entry idx into the white list and the bond
// store (attributes 0x55, the name given), reported as paired to analytics
// (device type, low byte of the conn id); 0, -1 when the white list refused
// it, -6 for an entry not in use.
int ble_conn_mgr_add_whitelist(ConnMgr* m, int idx, const char* dev_name);
int ble_conn_mgr_change_WwRsp(ConnMgr* m, int32_t conn_id, uint8_t flag);
void ble_conn_mgr_set_auto_connect(ConnMgr* m, int value, int* changed);
int ble_conn_mgr_get_auto_connect(const ConnMgr* m);
const uint8_t* ble_conn_mgr_get_mac_addr(const ConnMgr* m, int idx);
uint16_t ble_conn_mgr_get_pairing_flags(const ConnMgr* m, int idx);

// The stack side of the links (connMgrLink.cpp): the actions of the link
// machines and the stack's callbacks of these links.
int ble_conn_mgr_conn_slave(ConnMgr* m, int idx);
int ble_conn_mgr_cancel_create_conn(ConnMgr* m);
int ble_conn_mgr_disconn_slave(ConnMgr* m, int idx);
int ble_conn_mgr_start_serv_disc(ConnMgr* m, int idx);
// Sets (or with an empty callback clears) the callback of finished
// service discoveries.
void ble_conn_mgr_reg_serv_disc_ind(ConnMgr* m, std::function<void(int idx, int status)> callback);
// 1 when the entry's peer has its service maps already (cached from an
// earlier link), else 0.
int ble_conn_mgr_have_service_info(ConnMgr* m, int idx);
void ble_conn_mgr_pair_slave(ConnMgr* m, int idx);
void ble_conn_mgr_enter_authen(ConnMgr* m, int idx);
// Runs on the control loop: the cache copy, the client's callback; returns
// the status for the link machine.
int ble_conn_mgr_service_discovery_complete(ConnMgr* m, int idx, int status);
// The list index of an allocated entry with this GATT connection id, or -1.
int ble_conn_mgr_find_by_conn_id(ConnMgr* m, uint32_t conn_id);
// True while entry 0 pairs with the peer at addr.
bool ble_conn_mgr_pairing_window_open(ConnMgr* m, const uint8_t addr[6]);
void ble_conn_mgr_GAP_LE_Event_Callback(unsigned stack_id, const BtsLeEvent* ev, void* param);
void PairingResultCallBack(unsigned stack_id, const BtsLeEvent* ev, void* arg);
void ble_conn_mgr_Service_Dis_Event_Callback(unsigned stack_id, const BtsDiscEvent* ev, void* param);
