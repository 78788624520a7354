// The Bluetooth host-stack calls the Bluetooth daemon makes: stack open on
// the controller's serial port, and the GATT server (service registration,
// notifications, responses). Callbacks run on the stack's own thread.
// This is the PC stand-in: it records every call and lets a simulated phone
// drive the callbacks (btsim.h).
#pragma once

#include <cstdint>

constexpr int BTS_ERROR_INSUFFICIENT_BUFFER_SPACE = -65;
constexpr int BTS_ERROR_INVALID_PARAMETER = -1;

struct BtsUuid {
  uint8_t kind;  // 0: 16-bit (bytes 0-1, little-endian), 1: 128-bit (little-endian)
  uint8_t bytes[16];
};

enum BtsAttrKind : uint8_t {
  BTS_ATTR_PRIMARY_SERVICE = 0,
  BTS_ATTR_SECONDARY_SERVICE = 1,
  BTS_ATTR_CHAR_DECLARATION = 2,
  BTS_ATTR_CHAR_VALUE = 3,
  BTS_ATTR_DESCRIPTOR = 4,
};

constexpr uint8_t BTS_PERM_READ = 1;
constexpr uint8_t BTS_PERM_WRITE = 2;

// One attribute of a service table; the offset is its index in the table.
struct BtsAttr {
  BtsAttrKind kind;
  uint8_t properties;  // of a characteristic declaration: 0x02 read, 0x08 write, 0x10 notify
  uint8_t permissions;
  BtsUuid uuid;
};

enum BtsGattEventType : uint8_t {
  BTS_GATT_DEVICE_CONNECTION = 0,
  BTS_GATT_DEVICE_DISCONNECTION = 1,
  BTS_GATT_READ_REQUEST = 2,
  BTS_GATT_WRITE_REQUEST = 3,
  BTS_GATT_MTU_UPDATE = 6,
  BTS_GATT_BUFFER_EMPTY = 7,
};

struct BtsGattEvent {
  BtsGattEventType type;
  uint32_t conn_id;
  uint8_t addr[6];  // least significant byte first
  uint16_t mtu;
  uint32_t service_id;
  uint32_t transaction_id;
  uint16_t attribute_offset;
  uint16_t value_offset;
  bool delayed_write;  // one segment of a prepared (long) write
  uint16_t value_length;
  const uint8_t* value;
};

enum BtsLeEventType : uint8_t {
  BTS_LE_CONNECTION = 0,
  BTS_LE_DISCONNECTION = 1,
  BTS_LE_ENCRYPTION_CHANGE = 2,
  BTS_LE_ADVERTISING_REPORT = 3,
};

struct BtsLeEvent {
  BtsLeEventType type;
  uint32_t conn_id;
  uint8_t addr[6];
  uint8_t status;     // 0 success
  uint8_t encrypted;  // encryption change: 1 on
  // Advertising report: 4 for a scan response; the raw data as received.
  uint8_t report_type;
  uint8_t addr_type;
  int8_t rssi;
  uint8_t data_length;
  const uint8_t* data;
};

using BtsLeCallback = void (*)(unsigned stack_id, const BtsLeEvent* event, void* param);
using BtsGattCallback = void (*)(unsigned stack_id, const BtsGattEvent* event, void* param);

// Opens the stack on "/dev/ttyS<port>"; the stack id (1 or more) or a negative code.
int bts_open(unsigned com_port, uint32_t baud_rate);
void bts_close(unsigned stack_id);
// The receiver of LE link events (one per stack).
int bts_le_register(unsigned stack_id, BtsLeCallback cb, void* param);
// LE security primitives and settings.
// 8 random bytes from the controller.
int bts_le_rand(unsigned stack_id, uint8_t out[8]);
// The Security Manager's diversifying function d1(key, DIn, RIn).
int bts_le_diversify(unsigned stack_id, const uint8_t key[16], uint16_t din, uint16_t rin, uint8_t out[16]);
int bts_le_set_random_address(unsigned stack_id, const uint8_t addr[6]);
int bts_le_set_fixed_passkey(unsigned stack_id, uint32_t passkey);
// LE advertising.
struct BtsAdvParams {
  uint16_t interval_min_ms;
  uint16_t interval_max_ms;
  uint8_t channel_map;
  bool white_list_filter;  // scan and connect requests from the white list only
  bool connectable;
};
int bts_le_set_pairability(unsigned stack_id, uint8_t pairable);
int bts_le_set_advertising_data(unsigned stack_id, uint8_t length, const uint8_t* data);
int bts_le_set_scan_response_data(unsigned stack_id, uint8_t length, const uint8_t* data);
int bts_le_advertising_enable(unsigned stack_id, const BtsAdvParams* params);
int bts_le_advertising_disable(unsigned stack_id);
// Active LE scanning; reports arrive as BTS_LE_ADVERTISING_REPORT events.
int bts_le_scan_start(unsigned stack_id, uint32_t interval_ms, uint32_t window_ms);
int bts_le_scan_stop(unsigned stack_id);
// Drops the LE link conn_id; the disconnection event follows from the link.
int bts_le_disconnect(unsigned stack_id, uint32_t conn_id);
// The controller's white list and resolving list.
int bts_le_white_list_clear(unsigned stack_id);
int bts_le_white_list_add(unsigned stack_id, uint8_t addr_type, const uint8_t addr[6]);
int bts_le_resolving_list_clear(unsigned stack_id);
int bts_le_resolving_list_add(unsigned stack_id, uint8_t addr_type, const uint8_t addr[6],
                              const uint8_t peer_irk[16], const uint8_t local_irk[16]);
// True when a resolvable private address was made with the IRK.
bool bts_le_resolve_address(unsigned stack_id, const uint8_t addr[6], const uint8_t irk[16]);
int bts_gatt_set_queuing(unsigned stack_id, unsigned max_packets, unsigned low_water);
// The service id (1 or more) or a negative code.
int bts_gatt_register_service(unsigned stack_id, const BtsAttr* table, unsigned count, BtsGattCallback cb,
                              void* param);
// Bytes queued (1 or more), BTS_ERROR_INSUFFICIENT_BUFFER_SPACE while the
// queue is full, or another negative code.
int bts_gatt_notify(unsigned stack_id, uint32_t service_id, uint32_t conn_id, uint16_t attribute_offset,
                    uint16_t length, const uint8_t* value);
int bts_gatt_write_response(unsigned stack_id, uint32_t transaction_id);
int bts_gatt_read_response(unsigned stack_id, uint32_t transaction_id, uint16_t length, const uint8_t* value);
int bts_gatt_error_response(unsigned stack_id, uint32_t transaction_id, uint16_t attribute_offset,
                            uint8_t att_error);
// Raw HCI commands (controller tests use the vendor group 0x3F): the call's
// result (0 or negative), the controller's status in *status and up to
// ret_size return parameters (after the status) in ret.
int bts_hci_command(unsigned stack_id, uint8_t ogf, uint16_t ocf, uint8_t length, const uint8_t* params,
                    uint8_t* status, uint8_t* ret, uint8_t ret_size);
// The kit's vendor routine that sets the controller's public address; 0 or negative.
int bts_set_public_address(unsigned stack_id, const uint8_t addr[6]);
// ACL data from the controller (in test modes); the callback id (1 or more)
// or a negative code.
using BtsAclCallback = void (*)(unsigned stack_id, uint16_t connection, uint16_t flags, uint16_t length,
                                const uint8_t* data, void* param);
int bts_register_acl_data(unsigned stack_id, BtsAclCallback cb, void* param);
