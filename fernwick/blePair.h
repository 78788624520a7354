// Pairing as LE central: the pending start and cancel requests of the host
// (kept until the role machine consumes them), the calls that pair with a
// sensor or re-establish security with a bonded one, and the Security
// Manager callback of those links, which answers a sensor's Just Works
// confirmation itself (only for the address being paired, while the
// pairing window is open) and hands every other event to the link's owner.
// Also the small lookups over GATT service maps and the stream-id tables.
#pragma once

#include <cstdint>
#include <functional>

#include "btstack.h"
#include "gattServer.h"

constexpr int BTLE_NAME_LEN = 30;

struct PairStartRecord {
  uint8_t valid = 0;
  uint8_t addr[6] = {};
  uint8_t addr_type = 0;
  uint16_t flags = 0;
};

struct PairCancelRecord {
  uint8_t valid = 0;
  uint8_t addr[6] = {};
  uint8_t addr_type = 0;
};

struct BlePairHooks {
  // The name of a peer in the scan-list snapshot; 0, or negative when absent.
  std::function<int(const uint8_t* addr, char* name, int size)> dev_name;
  // The role machine's start- and stop-pair-sensor events.
  std::function<int(const uint8_t* addr, uint8_t type, uint16_t flags)> start;
  std::function<int(const uint8_t* addr, uint8_t type)> stop;
};

struct BlePair {
  PairStartRecord start;
  PairCancelRecord cancel;
  char found_name[BTLE_NAME_LEN] = {};
  BlePairHooks hooks;
};

// What the caller of the pairing operations hands to the stack: its handler
// of the link's Security Manager events, and whether a Just Works
// confirmation for an address may be answered now.
struct PairingCallback {
  void (*handler)(unsigned stack_id, const BtsLeEvent* ev, void* arg) = nullptr;
  void* arg = nullptr;
  bool (*window_open)(const uint8_t addr[6], void* arg) = nullptr;
};

// Clears both pending records (LE open).
void ble_pair_reset(BlePair* p);
void bt_setup_cmd_start_pairing(BlePair* p, const uint8_t addr[6], uint8_t addr_type, uint16_t flags);
void bt_setup_cmd_cancel_pairing(BlePair* p, const uint8_t addr[6], uint8_t addr_type);
// Consume the pending records: 0; -8 for stack 0; -2 when none is pending;
// -1 when the sensor is not in the scan list (the request stays pending).
int btle_start_pair_sens(BlePair* p, unsigned stack_id);
int btle_stop_pair_sens(BlePair* p, unsigned stack_id);

// The central's pairing capabilities: NoInputNoOutput, bonding, no MITM.
BtsPairingCaps btle_central_pairing_caps();
int btle_pair_remote_device(unsigned stack_id, const uint8_t addr[6], int as_central, PairingCallback* cb);
int btle_reestablish_security(unsigned stack_id, const uint8_t addr[6], uint8_t key_size,
                              const uint8_t ltk[16], uint16_t ediv, const uint8_t rand[8],
                              PairingCallback* cb);
// The stack's callback for these links (param: the PairingCallback).
void GAP_LE_Pairing_Event_Callback(unsigned stack_id, const BtsLeEvent* ev, void* param);

// 1 when both UUIDs have the same kind and bytes.
int btle_uuid_equal(const BtsUuid& a, const BtsUuid& b);
// Handle (or offset) of the first match, or -1 with both indices -1.
int btle_gatt_find_handle(const ServiceMap* services, int count, uint16_t service_id, uint16_t offset,
                          int* service_index, int* entry_index);
int btle_gatt_find_handle_by_offset(const ServiceMap* services, int count, uint16_t offset,
                                    int* service_index, int* entry_index);
int btle_gatt_find_offset_by_handle(const ServiceMap* services, int count, uint16_t handle,
                                    int* service_index, int* entry_index);

struct StreamRow {
  uint32_t short_id;
  uint32_t stream;
};
const StreamRow* btle_peer_stream_table(int* count);
const StreamRow* btle_camera_stream_table(int* count);
