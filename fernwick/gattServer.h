// The camera's GATT server: the control service (four write/notify
// characteristic pairs, streams 2/4, 7/9, 12/14, 17/19) and the
// camera-management service (streams 21/23). What a phone writes becomes a
// Data record on the characteristic's stream; what the upper side sends on
// a stream leaves as a notification once the phone enabled that stream's
// CCC. While the stack's transmit queue is full, up to five packets wait in
// a ring that the stack's Buffer Empty event flushes.
#pragma once

#include <cstdint>
#include <functional>

#include "btstack.h"
#include "gattStream.h"

constexpr int QV_STR_ID_MAX = 25;
constexpr int GATT_MAX_SERVICES = 10;
constexpr int GATT_PENDING_MAX = 5;
constexpr int GATT_PENDING_SLOT = 87;
// A 16-bit UUID, and one of the camera's own 128-bit UUIDs: its base with
// the 16-bit id in bytes 12 and 13.
constexpr BtsUuid gatt_uuid16(uint16_t id) {
  return BtsUuid{0, {static_cast<uint8_t>(id), static_cast<uint8_t>(id >> 8)}};
}
constexpr BtsUuid gatt_uuid128(uint16_t id) {
  return BtsUuid{1,
                 {0x3c, 0x8a, 0x41, 0x1e, 0x5b, 0x72, 0x9d, 0x4f, 0xa2, 0x66, 0x0e, 0xd1,
                  static_cast<uint8_t>(id), static_cast<uint8_t>(id >> 8), 0x57, 0xb4}};
}

// The rows of a service's attribute table: the service, a characteristic's
// declaration and value (on the camera's 128-bit base) and a notification
// descriptor (CCC).
constexpr BtsAttr gatt_service(BtsUuid u) {
  return BtsAttr{BTS_ATTR_PRIMARY_SERVICE, 0, BTS_PERM_READ, u};
}
constexpr BtsAttr gatt_char_decl(uint8_t props, uint16_t id) {
  return BtsAttr{BTS_ATTR_CHAR_DECLARATION, props, BTS_PERM_READ, gatt_uuid128(id)};
}
constexpr BtsAttr gatt_char_value(uint8_t perms, uint16_t id) {
  return BtsAttr{BTS_ATTR_CHAR_VALUE, 0, perms, gatt_uuid128(id)};
}
constexpr BtsAttr gatt_ccc() {
  return BtsAttr{BTS_ATTR_DESCRIPTOR, 0, static_cast<uint8_t>(BTS_PERM_READ | BTS_PERM_WRITE),
                 gatt_uuid16(0x2902)};
}

constexpr uint16_t QV_SERVICE_UUID16 = 0xFB10;
constexpr uint16_t QV_PEER_SERVICE_UUID16 = 0xFB11;
// The maker's 128-bit base, little-endian; bytes 12-13 take a 16-bit id.
extern const uint8_t QV_UUID_BASE[16];

// ATT error codes of the responses.
constexpr uint8_t ATT_ERR_INSUFFICIENT_AUTHENTICATION = 0x05;
constexpr uint8_t ATT_ERR_INVALID_OFFSET = 0x07;
constexpr uint8_t ATT_ERR_ATTRIBUTE_NOT_LONG = 0x0B;
constexpr uint8_t ATT_ERR_INVALID_ATTRIBUTE_VALUE_LENGTH = 0x0D;
constexpr uint8_t ATT_ERR_UNLIKELY_ERROR = 0x0E;

constexpr uint32_t ATTR_TYPE_WRITE = 1;
constexpr uint32_t ATTR_TYPE_READ = 2;
constexpr uint32_t ATTR_TYPE_NOTIFY = 4;
constexpr uint32_t ATTR_TYPE_CCC = 8;

struct AttrEntry {
  uint32_t type = 0;
  uint8_t ccc = 0;
  uint16_t handle = 0;  // attribute offset in the service
  uint16_t mapped_id = 0;
};

struct ServiceMap {
  BtsUuid uuid{};
  uint8_t discover = 0;
  uint16_t service_id = 0;  // 0: slot free
  uint16_t tag = 0;
  uint8_t attr_num = 0;
  AttrEntry attr[QV_STR_ID_MAX];
};

struct GattServerHooks {
  // Upward records (the router's pipe); empty once the server is stopped.
  std::function<int(uint8_t* rec, int len)> from_ble;
  // True when the camera is the peripheral of this link.
  std::function<bool(uint32_t conn_id)> peripheral_link;
  // True when reads and writes are allowed (the link is encrypted).
  std::function<bool(uint32_t conn_id)> security_ok;
  // Buffer Empty, handed to the control loop.
  std::function<void()> txq_empty;
  // True when the camera is the central of the link with this peer; the
  // link's connection events then belong to the GATT client.
  std::function<bool(const uint8_t* addr)> central_link;
  std::function<void(const BtsGattEvent* ev)> client_event;
};

struct GattServer {
  GattServerHooks hooks;
  unsigned stack_id = 0;
  int pending = 0;
  int write_index = 0;
  uint8_t ring[GATT_PENDING_MAX][GATT_PENDING_SLOT] = {};
  ServiceMap services[GATT_MAX_SERVICES];
  uint16_t next_tag = 100;
  // A prepared write in segments.
  bool long_in_progress = false;
  uint32_t long_expected = 0;
  uint32_t long_held = 0;
  uint8_t long_rec[QV_BLE_MSGQ_MAX_BUF_SIZE] = {};
};

// The attribute tables of the two services.
const BtsAttr* qv_control_service(unsigned* count);
const BtsAttr* qv_cammgr_service(unsigned* count);

// Builds a service map from a table; 0, or -1 when entry 0 is not a
// service or the table has more values than a map holds.
int setup_ble_service_table(ServiceMap* map, const BtsAttr* table, unsigned count);
int init_gatt_server(GattServer* s, unsigned stack_id);
// Registers both services (slots 0 and 1); 0 or the stack's error.
int start_gatt_server(GattServer* s);
// One notification: 1 when the stack's queue is full, else 0.
int send_notification_pkt(GattServer* s, const uint8_t* rec, int len);
// The router's send entry for Data and TxQ_Can_Send records.
int gatt_server_send_packet(GattServer* s, const uint8_t* rec, int len, int* pending);
// The event callback registered with the stack (param: the server).
void QV_GATT_Server_EventCallback(unsigned stack_id, const BtsGattEvent* ev, void* param);
