// The LE peers the camera remembers: the soft white list (oldest first, at
// most 25, built from the bond store), the controller's white list and
// resolving list rebuilt from it, the peripheral and central counters and
// the revision number published in CSI.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <vector>

#include "bondStore.h"
#include "qvBtWire.h"
#include "qvCsiKeys.h"

constexpr uint32_t PEER_ATTRIB_ACTIVE = 1u << 0;
constexpr uint32_t PEER_ATTRIB_CONNECTED = 1u << 1;
constexpr uint32_t PEER_ATTRIB_AUTO_CONN = 1u << 4;
constexpr uint32_t PEER_ATTRIB_SLAVE = 1u << 6;
constexpr uint32_t PEER_ATTRIB_MASTER = 1u << 7;
constexpr uint32_t PEER_ATTRIB_TORVEL = 1u << 8;

constexpr int WL_ANSWER_MAX = 1500;

struct WhiteListHooks {
  std::function<void(uint8_t key, uint32_t len, const void* value)> csi_write;
  std::function<void(const uint8_t* addr)> disconnect;
  std::function<void()> flush_scan;
  std::function<void(int counter, int value)> analytics;
  std::function<void(const uint8_t* addr)> conn_event;
};

struct WhiteList {
  WhiteListHooks hooks;
  unsigned stack_id = 0;
  std::string path;
  uint8_t local_irk[16] = {};
  std::list<BtleClient> devices;  // oldest first
  int num_slaves = 0;
  int num_masters = 0;
  int connected_sensors = 0;
  uint8_t rev_id = 0;
  uint8_t changed = 0;
  int on_chip = 0;            // entries added to the controller's white list since its last wipe
  std::recursive_mutex lock;  // the LE callback thread and the loop both change it
};

// Device-type code of a peer's attributes: 10 Torvel, 11 central, 12
// peripheral, 13 other.
int ble_device_type(uint32_t attrib);
int ble_whilelist_init(WhiteList* wl, unsigned stack_id, const char* path, const uint8_t local_irk[16]);
// Builds the soft list from the bond store and reloads the controller; 0 or -110.
int ble_whilelist_load(WhiteList* wl);
// Address resolution on in the controller, then the wipe; 0 or the
// stack's negative code.
int ble_whitelistEX_init(WhiteList* wl);
// Empties the controller's white list, then its resolving list (the soft
// list stays); 0 or the stack's negative code. *removed (when given): the
// entries the last reload had added.
int ble_whitelistEX_wipeout(WhiteList* wl, int* removed);
int ble_whitelistEX_reload(WhiteList* wl);
// The node of an address (copied out); false when none. With resolve, a
// random address is matched through the nodes' IRKs.
bool ble_whitelist_find(WhiteList* wl, const uint8_t addr[6], bool resolve, BtleClient* out);
// Adds or refreshes a bond everywhere; 1 on success, 0 on failure.
int ble_whitelist_add_update_new(WhiteList* wl, const BtleClient& client);
// Changes bit 0, 4 or 8 of a peer; 0, -1 or -110; *changed 1 when the list changed.
int btle_config_whitelist(WhiteList* wl, int bit_pos, int new_val, const uint8_t addr[6], int* changed);
// The white-list answer from first_index on; 0, or -6 (answer then of 4 bytes).
int ble_get_whitelist(WhiteList* wl, int first_index, std::vector<uint8_t>* answer);
int ble_whitelist_set_connected(WhiteList* wl, const uint8_t addr[6]);
int ble_whitelist_clear_connected(WhiteList* wl, const uint8_t addr[6]);
// Clears the peer's "connected" bit only; 0, or -1 without a record.
int ble_whitelist_clear_connected_bit(WhiteList* wl, const uint8_t addr[6]);
void ble_whitelist_rev_bump(WhiteList* wl);
bool ble_whitelist_has_peers(WhiteList* wl);
