// LE link events of the camera's own advertising, scanning and
// peripheral-role links, on the stack's thread: connection records per
// role, the attribute flags of the link, and the whole Security Manager
// dialogue when a phone or accessory pairs with the camera as peripheral.
// A successful pairing adds the peer to the white list and the bond store.
// The main thread hears of it through the attribute database and
// indications. Keys and passkeys never reach the log.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>

#include "bondStore.h"
#include "btstack.h"

struct ConnData {
  uint8_t allocated = 0;
  uint32_t conn_id = 0;  // the GATT connection id
  uint32_t le_conn_id = 0;
  BtleClient client;
  uint8_t conn_addr[6] = {};
  uint8_t pairing_addr[6] = {};
  uint8_t is_central = 0;
  uint32_t addr_type = 0;
};

struct LeLinkHooks {
  // The soft white list: lookup (resolving a private address through the
  // stored IRKs) and the bond of a finished pairing (1 on success).
  std::function<bool(const uint8_t* addr, bool resolve, BtleClient* out)> wl_find;
  std::function<int(const BtleClient& c)> wl_add;
  // The camera's keys: DHK, ER, IRK and the controller's public address.
  std::function<void(uint8_t dhk[16], uint8_t er[16], uint8_t irk[16], uint8_t addr[6])> keys;
  std::function<void(uint32_t type, const void* payload, uint32_t len)> post;
  std::function<void(const uint8_t* addr, uint8_t type, int8_t rssi, uint8_t report_type, const uint8_t* data,
                     int len)>
      adv_report;
  // A paired-device analytics event: device type, low byte of the conn id.
  std::function<void(int dev_type, int conn_low)> analytics_paired;
  // Pushes the access-point state to a central that enabled it.
  std::function<void(uint32_t conn_id)> push_ap_state;
};

struct LeLink {
  unsigned stack_id = 0;
  uint8_t oob = 0;
  uint8_t mitm = 1;
  ConnData slave;   // a central connected to the camera
  ConnData master;  // the camera is the central
  std::recursive_mutex lock;
  LeLinkHooks hooks;
};

constexpr uint32_t LE_IND_GATT_CONN = 0x2006;
constexpr uint32_t LE_IND_CONN_STATE = 0x6000;
constexpr uint32_t LE_IND_BONDED_SL = 0x100B;

void le_link_init(LeLink* l, unsigned stack_id);
ConnData* create_conn_data(LeLink* l, const uint8_t addr[6], bool is_central, uint32_t addr_type);
void free_conn_data(LeLink* l, bool is_central);
ConnData* find_conn_data(LeLink* l, const uint8_t addr[6]);
// Drops the central connected to the camera; 0, or -23 when the stack
// refuses.
constexpr int LE_DISCONNECT_FAILED = -23;
int btle_disconnect_central(LeLink* l);
// 1 when a record matches the address and the camera is not central on it.
int btle_is_slave_conn(LeLink* l, const uint8_t addr[6]);
// True when the camera is the central of the link with this address.
bool btle_is_central_conn(LeLink* l, const uint8_t addr[6]);
// The peripheral's pairing capabilities.
BtsPairingCaps le_link_peripheral_caps(const LeLink* l, const uint8_t peer[6]);
// The stack's LE event callback (param: the LeLink).
void GAP_LE_Event_Callback(unsigned stack_id, const BtsLeEvent* ev, void* param);
// A GATT connection of an LE link: stores the id, posts 0x2006.
void btle_gatt_connection_device_connection(LeLink* l, const BtsGattConnEvent* ev);
