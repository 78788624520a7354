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
  // Requests the stack leaves to the service: a signed write (the value
  // with its signature) and the execution of the prepared writes (value:
  // the flags byte, 1 to write, 0 to cancel).
  BTS_GATT_SIGNED_WRITE_REQUEST = 4,
  BTS_GATT_EXECUTE_WRITE_REQUEST = 5,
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
  // The stack reported a request without its data (the fields above).
  bool without_data;
};

enum BtsLeEventType : uint8_t {
  BTS_LE_CONNECTION = 0,
  BTS_LE_DISCONNECTION = 1,
  BTS_LE_ENCRYPTION_CHANGE = 2,
  BTS_LE_ADVERTISING_REPORT = 3,
  BTS_LE_AUTHENTICATION = 4,
  // The peer of the link asks for other connection parameters (interval
  // range, latency, supervision timeout); the stack waits for the answer
  // (bts_le_conn_param_response).
  BTS_LE_CONNECTION_PARAMETER_UPDATE_REQUEST = 5,
  // The peer's LE features read after a connection (status, features).
  BTS_LE_REMOTE_FEATURES_RESULT = 6,
  // The link's encryption refreshed with the same key (status).
  BTS_LE_ENCRYPTION_REFRESH_COMPLETE = 7,
  // The link's connection parameters changed (status, the interval in
  // use in both bounds, latency, supervision timeout).
  BTS_LE_CONNECTION_PARAMETER_UPDATED = 8,
};

// Security Manager events of one link, in the order of the dialogue.
enum BtsAuthEventType : uint8_t {
  BTS_AUTH_LTK_REQUEST = 0,  // ediv, rand
  BTS_AUTH_SECURITY_REQUEST = 1,
  BTS_AUTH_PAIRING_REQUEST = 2,
  BTS_AUTH_CONFIRMATION_REQUEST = 3,  // request_type: 0 Just Works, 2 display passkey
  BTS_AUTH_PAIRING_STATUS = 4,        // status, key_size
  BTS_AUTH_ENCRYPTION_INFORMATION_REQUEST = 5,
  BTS_AUTH_IDENTITY_INFORMATION_REQUEST = 6,
  BTS_AUTH_SIGNING_INFORMATION_REQUEST = 7,
  BTS_AUTH_ENCRYPTION_INFORMATION = 8,            // the peer's ltk, ediv, rand, key_size
  BTS_AUTH_IDENTITY_INFORMATION = 9,              // the peer's id_addr, id_addr_type, irk
  BTS_AUTH_SIGNING_INFORMATION = 10,              // the peer's csrk
  BTS_AUTH_SECURITY_ESTABLISHMENT_COMPLETE = 11,  // status
};

struct BtsAuthEvent {
  BtsAuthEventType type;
  uint8_t request_type;
  uint32_t passkey;
  uint8_t status;
  uint8_t key_size;
  uint16_t ediv;
  uint8_t rand[8];
  uint8_t ltk[16];
  uint8_t irk[16];
  uint8_t csrk[16];
  uint8_t id_addr[6];
  uint8_t id_addr_type;
};

// Keys a side hands over in pairing: bit 0 encryption, 1 identity, 2 signing.
constexpr uint8_t BTS_KEY_ENC = 1;
constexpr uint8_t BTS_KEY_ID = 2;
constexpr uint8_t BTS_KEY_SIGN = 4;

struct BtsPairingCaps {
  uint8_t io_capability;  // 0 DisplayOnly, 3 NoInputNoOutput
  bool oob;
  bool bonding;
  bool mitm;
  uint8_t max_key_size;
  uint8_t receive_keys;
  uint8_t send_keys;
};

enum BtsAuthResponseType : uint8_t {
  BTS_AR_LONG_TERM_KEY = 0,
  BTS_AR_PAIRING_PARAMETERS = 1,
  BTS_AR_CONFIRMATION = 2,
  BTS_AR_ENCRYPTION_INFORMATION = 3,
  BTS_AR_IDENTITY_INFORMATION = 4,
  BTS_AR_SIGNING_INFORMATION = 5,
};

// An answer to a Security Manager question; length 0 refuses.
struct BtsAuthResponse {
  BtsAuthResponseType type;
  uint8_t length;
  BtsPairingCaps caps;
  uint8_t key_size;
  uint8_t ltk[16];
  uint16_t ediv;
  uint8_t rand[8];
  uint8_t irk[16];
  uint8_t addr[6];
  uint8_t addr_type;
  uint8_t csrk[16];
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
  // Connection events: 1 when the camera is the central of the link.
  uint8_t role;
  const BtsAuthEvent* auth;  // BTS_LE_AUTHENTICATION
  // BTS_LE_CONNECTION_PARAMETER_UPDATE_REQUEST: the range asked for; a
  // connection: the interval in use (both bounds). In the controller's
  // units (1.25 ms for intervals, 10 ms for the timeout); latency and
  // timeout of the request or of the new link.
  uint16_t interval_min;
  uint16_t interval_max;
  uint16_t latency;
  uint16_t supervision_timeout;
  uint8_t features[8];  // BTS_LE_REMOTE_FEATURES_RESULT
  // The size of the event's data as the stack reports it (the fields the
  // event carries).
  uint16_t data_size;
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
// Address resolution in the controller: with it on, the resolving list
// resolves peers' private addresses before the white-list filter.
int bts_le_set_address_resolution_enable(unsigned stack_id, bool enable);
int bts_le_resolving_list_add(unsigned stack_id, uint8_t addr_type, const uint8_t addr[6],
                              const uint8_t peer_irk[16], const uint8_t local_irk[16]);
// True when a resolvable private address was made with the IRK.
bool bts_le_resolve_address(unsigned stack_id, const uint8_t addr[6], const uint8_t irk[16]);
int bts_gatt_set_queuing(unsigned stack_id, unsigned max_packets, unsigned low_water);
// Drops a registered service (its id is not given again): 0 or a negative code.
int bts_gatt_unregister_service(unsigned stack_id, uint32_t service_id);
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
// The kit's vendor routine that sets the controller's public address; 0 or
// negative (an all-zero address is refused). Given before the stack opens
// (stack id 0), the controller starts with it; on an open stack it takes
// effect at the next HCI reset.
int bts_set_public_address(unsigned stack_id, const uint8_t addr[6]);
// HCI events the controller reports: connection complete (type 2, with
// status, link type 1 for ACL, peer address and handle), disconnection
// complete (type 4, handle) and vendor text (type 0x1F).
struct BtsHciEvent {
  uint8_t type;
  uint8_t status;
  uint8_t link_type;
  uint8_t addr[6];
  uint16_t handle;
  char text[64];
};
using BtsHciCallback = void (*)(unsigned stack_id, const BtsHciEvent* event, void* param);
// The callback id (1 or more) or a negative code.
int bts_hci_register_event_callback(unsigned stack_id, BtsHciCallback cb, void* param);
// The kit's pair of start-up settings (first 0-1, second 0-2); 0 or negative.
int bts_set_setting_pair(unsigned stack_id, uint8_t first, uint8_t second);
// ACL data from the controller (in test modes); the callback id (1 or more)
// or a negative code.
using BtsAclCallback = void (*)(unsigned stack_id, uint16_t connection, uint16_t flags, uint16_t length,
                                const uint8_t* data, void* param);
int bts_register_acl_data(unsigned stack_id, BtsAclCallback cb, void* param);

// The Security Manager: answers, and the key generation of the LTK that the
// camera hands out (from its DHK and ER) and regenerates on a reconnect.
int bts_le_auth_response(unsigned stack_id, const uint8_t addr[6], const BtsAuthResponse* rsp);
int bts_le_generate_ltk(unsigned stack_id, const uint8_t dhk[16], const uint8_t er[16], uint8_t ltk[16],
                        uint16_t* ediv, uint8_t rand[8]);
int bts_le_regenerate_ltk(unsigned stack_id, const uint8_t dhk[16], const uint8_t er[16], uint16_t ediv,
                          const uint8_t rand[8], uint8_t ltk[16]);
// The answer to a peer's connection-parameter update request: accepted
// with the parameters to use (params required), or refused (params unused).
struct BtsConnParams {
  uint16_t interval_min;
  uint16_t interval_max;
  uint16_t latency;
  uint16_t supervision_timeout;
  uint16_t ce_length_min;
  uint16_t ce_length_max;
};
int bts_le_conn_param_response(unsigned stack_id, const uint8_t addr[6], bool accept,
                               const BtsConnParams* params);

// The central role: connections to peripherals and their security. The
// callback receives the events of that link (connection, disconnection,
// authentication).
int bts_le_create_connection(unsigned stack_id, uint8_t addr_type, const uint8_t addr[6], BtsLeCallback cb,
                             void* param);
int bts_le_cancel_create_connection(unsigned stack_id);
int bts_le_disconnect_addr(unsigned stack_id, const uint8_t addr[6]);
int bts_le_pair_remote(unsigned stack_id, const uint8_t addr[6], const BtsPairingCaps* caps, BtsLeCallback cb,
                       void* param);
int bts_le_reestablish_security(unsigned stack_id, const uint8_t addr[6], uint8_t key_size,
                                const uint8_t ltk[16], uint16_t ediv, const uint8_t rand[8], BtsLeCallback cb,
                                void* param);

// GATT connection events of every link: connection and disconnection of
// the GATT layer, and a peer's notification on a link where the camera is
// the client.
enum BtsGattConnEventType : uint8_t {
  BTS_GC_DEVICE_CONNECTION = 0,
  BTS_GC_DEVICE_DISCONNECTION = 1,
  BTS_GC_SERVER_NOTIFICATION = 2,
  // The GATT layer's other events of a link: a peer's connection request
  // and its confirmation, a new MTU, a peer's indication, a change of the
  // service database, the service-changed characteristic read, confirmed,
  // its CCCD read and written, and room again in the transmit queue.
  BTS_GC_DEVICE_CONNECTION_REQUEST = 3,
  BTS_GC_DEVICE_CONNECTION_CONFIRMATION = 4,
  BTS_GC_DEVICE_CONNECTION_MTU_UPDATE = 5,
  BTS_GC_SERVER_INDICATION = 6,
  BTS_GC_SERVICE_DATABASE_UPDATE = 7,
  BTS_GC_SERVICE_CHANGED_READ_REQUEST = 8,
  BTS_GC_SERVICE_CHANGED_CONFIRMATION = 9,
  BTS_GC_DEVICE_BUFFER_EMPTY = 10,
  BTS_GC_SERVICE_CHANGED_CCCD_READ_REQUEST = 11,
  BTS_GC_SERVICE_CHANGED_CCCD_UPDATE = 12,
};
struct BtsGattConnEvent {
  BtsGattConnEventType type;
  uint32_t conn_id;
  uint8_t addr[6];
  uint16_t mtu;
  uint16_t handle;
  uint16_t value_length;
  const uint8_t* value;
  // The stack reported the event without its data (the fields above).
  bool without_data;
};
using BtsGattConnCallback = void (*)(unsigned stack_id, const BtsGattConnEvent* event, void* param);
int bts_gatt_initialize(unsigned stack_id, BtsGattConnCallback cb, void* param);
void bts_gatt_cleanup(unsigned stack_id);

// Service discovery as client: one event per matching service, then the end.
struct BtsDiscChar {
  BtsUuid uuid;
  uint16_t value_handle;
  uint8_t properties;   // 0x02 read, 0x04 write without response, 0x08 write, 0x10 notify
  uint16_t ccc_handle;  // 0: none
};
enum BtsDiscEventType : uint8_t { BTS_DISC_SERVICE = 0, BTS_DISC_COMPLETE = 1 };
struct BtsDiscEvent {
  BtsDiscEventType type;
  uint32_t conn_id;
  uint8_t status;
  BtsUuid service_uuid;
  uint8_t char_count;
  const BtsDiscChar* chars;
};
using BtsDiscCallback = void (*)(unsigned stack_id, const BtsDiscEvent* event, void* param);
int bts_gatt_start_service_discovery(unsigned stack_id, uint32_t conn_id, unsigned count,
                                     const BtsUuid* uuids, BtsDiscCallback cb, void* param);
// Writes to a peer's attribute: bytes queued (1 or more),
// BTS_ERROR_INSUFFICIENT_BUFFER_SPACE or another negative code.
int bts_gatt_write_request(unsigned stack_id, uint32_t conn_id, uint16_t handle, uint16_t length,
                           const uint8_t* data);
int bts_gatt_write_without_response(unsigned stack_id, uint32_t conn_id, uint16_t handle, uint16_t length,
                                    const uint8_t* data);

// The standard services: GAP, Tx Power, Battery, Device Information. Each
// initialisation returns the service's instance id (1 or more) or a negative
// code, and gives its service id; initialising one again refreshes its
// values.
int bts_gaps_init(unsigned stack_id, const char* device_name, uint16_t appearance,
                  uint32_t* service_id = nullptr);
int bts_tps_init(unsigned stack_id, int8_t tx_power_level, uint32_t* service_id = nullptr);
enum BtsBasEventType : uint8_t { BTS_BAS_CCC_UPDATE = 0, BTS_BAS_READ_CCC = 1, BTS_BAS_READ_LEVEL = 2 };
struct BtsBasEvent {
  BtsBasEventType type;
  uint32_t conn_id;
  uint32_t transaction_id;
  uint16_t ccc;
};
using BtsBasCallback = void (*)(unsigned stack_id, const BtsBasEvent* event, void* param);
int bts_bas_init(unsigned stack_id, BtsBasCallback cb, void* param, uint32_t* service_id = nullptr);
int bts_bas_notify_level(unsigned stack_id, uint32_t conn_id, uint8_t level);
int bts_bas_read_level_response(unsigned stack_id, uint32_t transaction_id, uint8_t level);
int bts_bas_read_ccc_response(unsigned stack_id, uint32_t transaction_id, uint16_t ccc);
struct BtsDisInfo {
  const char* manufacturer;
  const char* model;
  const char* serial;
  const char* hardware;
  const char* firmware;
  const char* software;
};
int bts_dis_init(unsigned stack_id, const BtsDisInfo* info, uint32_t* service_id = nullptr);
// Cleans up one standard service ("gaps", "tps", "bas" or "dis") by its
// instance id: 0 or a negative code.
int bts_std_service_cleanup(unsigned stack_id, const char* service, uint32_t instance);

// Advertising instances: the number of instances, or negative. The
// callback (when given) hears the instances' events: an instance's
// advertising ended (its reason, and the connection that ended it), a
// scan request received.
enum BtsAdvEventType : uint8_t { BTS_ADV_SET_TERMINATED = 0, BTS_ADV_SCAN_REQUEST_RECEIVED = 1 };
struct BtsAdvEvent {
  BtsAdvEventType type;
  uint8_t instance;
  uint8_t reason;
  uint16_t connection_handle;
};
using BtsAdvCallback = void (*)(unsigned stack_id, const BtsAdvEvent* event, unsigned long param);
int bts_adv_instances_init(unsigned stack_id, BtsAdvCallback cb = nullptr, unsigned long param = 0);
int bts_adv_instance_set_data(unsigned stack_id, uint8_t instance, uint8_t length, const uint8_t* data);
int bts_adv_instance_enable(unsigned stack_id, uint8_t instance, const uint8_t own_addr[6],
                            const BtsAdvParams* params);
int bts_adv_instance_disable(unsigned stack_id, uint8_t instance);

// Classic Bluetooth: the local device, authentication, bonding and links.
int bts_gap_set_local_name(unsigned stack_id, const char* name);
int bts_gap_set_class_of_device(unsigned stack_id, uint32_t class_of_device);
int bts_gap_set_discoverability(unsigned stack_id, uint8_t mode);
int bts_gap_set_connectability(unsigned stack_id, uint8_t mode);
int bts_gap_set_pairability(unsigned stack_id, uint8_t mode);
// The stack leaves every authentication question to the registered callback.
int bts_gap_disable_auto_authentication(unsigned stack_id);

enum BtsBtcAuthType : uint8_t {
  BTS_BTC_LINK_KEY_REQUEST = 0,
  BTS_BTC_PIN_REQUEST = 1,
  BTS_BTC_AUTH_STATUS = 2,  // status: 0 success, 4 page timeout, other failures
  BTS_BTC_LINK_KEY_CREATION = 3,
  BTS_BTC_IO_CAPABILITY_REQUEST = 4,
  BTS_BTC_USER_CONFIRMATION_REQUEST = 5,
  BTS_BTC_PASSKEY_REQUEST = 6,
  BTS_BTC_REMOTE_OOB_REQUEST = 7,
  BTS_BTC_IO_CAPABILITY_RESPONSE = 8,
  BTS_BTC_SSP_COMPLETE = 9,
  BTS_BTC_ENCRYPTION_CHANGE = 10,
};
struct BtsBtcAuthEvent {
  BtsBtcAuthType type;
  uint8_t addr[6];
  uint8_t status;
  uint8_t link_key[16];
  uint32_t passkey;
};
using BtsBtcAuthCallback = void (*)(unsigned stack_id, const BtsBtcAuthEvent* event, void* param);
int bts_gap_register_auth(unsigned stack_id, BtsBtcAuthCallback cb, void* param);

enum BtsBtcAuthResponseType : uint8_t {
  BTS_BAR_LINK_KEY = 0,  // length 0: no key
  BTS_BAR_PIN = 1,
  BTS_BAR_IO_CAPABILITY = 2,
  BTS_BAR_USER_CONFIRMATION = 3,  // accept
  BTS_BAR_PASSKEY = 4,
  BTS_BAR_OOB = 5,
};
struct BtsBtcAuthResponse {
  BtsBtcAuthResponseType type;
  uint8_t length;  // 0 refuses
  uint8_t link_key[16];
  uint8_t pin[16];
  uint8_t io_capability;
  bool mitm;
  uint8_t bonding_type;
  bool accept;
  uint32_t passkey;
};
int bts_gap_auth_response(unsigned stack_id, const uint8_t addr[6], const BtsBtcAuthResponse* rsp);
int bts_gap_start_bonding(unsigned stack_id, const uint8_t addr[6], BtsBtcAuthCallback cb, void* param);
int bts_gap_disconnect_link(unsigned stack_id, const uint8_t addr[6]);
// The ACL handle of a link: 0, or negative when there is none.
int bts_gap_connection_handle(unsigned stack_id, const uint8_t addr[6], uint16_t* handle);

// Inquiry: entry results (type 4, one device each) while it runs, then the
// complete list (type 0). A device that answers more than once is in the
// list each time. Beside each address, what its answer said of its page
// scan: the repetition mode (R0-R2), the page scan mode and the page scan
// period mode (P0-P2).
struct BtsInquiryData {
  uint8_t repetition_mode;
  uint8_t page_scan_mode;
  uint8_t page_scan_period;
};
struct BtsInquiryEvent {
  uint8_t type;
  uint8_t count;
  const uint8_t (*addrs)[6];
  const BtsInquiryData* data;  // count entries, beside addrs
};
using BtsInquiryCallback = void (*)(unsigned stack_id, const BtsInquiryEvent* event, void* param);
int bts_gap_inquiry(unsigned stack_id, uint8_t length, uint8_t max_responses, BtsInquiryCallback cb,
                    void* param);
struct BtsNameEvent {
  uint8_t type;  // 3: remote name result
  uint8_t status;
  uint8_t addr[6];
  const char* name;
};
using BtsNameCallback = void (*)(unsigned stack_id, const BtsNameEvent* event, void* param);
int bts_gap_query_name(unsigned stack_id, const uint8_t addr[6], BtsNameCallback cb, void* param);

// Service discovery of a classic device: records of attributes whose
// values are data-element trees.
enum BtsSdpElementType : uint8_t {
  BTS_SDP_SEQUENCE = 0,
  BTS_SDP_UUID16 = 1,
  BTS_SDP_UINT8 = 2,
  BTS_SDP_UINT16 = 3,
  BTS_SDP_UINT32 = 4,
  BTS_SDP_INT8 = 5,
  BTS_SDP_INT16 = 6,
  BTS_SDP_TEXT = 7,
};
struct BtsSdpElement {
  BtsSdpElementType type;
  uint32_t value;
  uint8_t count;  // of a sequence
  const BtsSdpElement* children;
};
struct BtsSdpAttribute {
  uint16_t id;
  BtsSdpElement value;
};
struct BtsSdpRecord {
  uint8_t count;
  const BtsSdpAttribute* attrs;
};
struct BtsSdpEvent {
  uint8_t type;  // 0 timeout, 1 connection error, 2 error response, 5 attribute response
  bool has_data;
  uint8_t record_count;
  const BtsSdpRecord* records;
  // The bytes of the response's parameters (an attribute response: its
  // attribute lists as the protocol encodes them; an error response: its
  // error code), 0 when none came.
  uint16_t size;
  // The connection error's reason, or the error response's error code.
  uint16_t error_code;
};
using BtsSdpCallback = void (*)(unsigned stack_id, const BtsSdpEvent* event, void* param);
// The request id (1 or more) or negative.
int bts_sdp_search(unsigned stack_id, const uint8_t addr[6], const BtsUuid* uuid, BtsSdpCallback cb,
                   void* param);

// The hands-free audio gateway.
enum BtsHfreEventType : uint8_t {
  BTS_HFRE_OPEN_PORT_INDICATION = 0,
  BTS_HFRE_OPEN_PORT_CONFIRMATION = 1,
  BTS_HFRE_SLC_INDICATION = 2,
  BTS_HFRE_SPEAKER_GAIN_INDICATION = 20,
  BTS_HFRE_AUDIO_CONNECTION_INDICATION = 25,
  BTS_HFRE_AUDIO_DISCONNECTION_INDICATION = 26,
  BTS_HFRE_CLOSE_PORT_INDICATION = 29,
  BTS_HFRE_RESPONSE_HOLD_STATUS_INDICATION = 38,
  BTS_HFRE_CONTROL_INDICATOR_REQUEST_INDICATION = 46,
  BTS_HFRE_CODEC_SELECT_CONFIRMATION = 49,
};
struct BtsHfreEvent {
  BtsHfreEventType type;
  uint32_t port;
  uint8_t addr[6];
  uint16_t status;
  bool features_valid;
  uint32_t features;
  uint16_t codec;
  // The service level connection's call hold and multiparty support word.
  uint32_t call_hold_support;
  // A speaker gain indication's gain (0-15).
  uint16_t speaker_gain;
};
using BtsHfreCallback = void (*)(unsigned stack_id, const BtsHfreEvent* event, void* param);
// Port ids are 1 or more; negative codes on failure.
int bts_hfre_open_server(unsigned stack_id, uint8_t channel, uint32_t features, BtsHfreCallback cb,
                         void* param);
int bts_hfre_register_sdp(unsigned stack_id, uint32_t port, const char* name, uint32_t* record);
int bts_hfre_close_server(unsigned stack_id, uint32_t port);
int bts_hfre_update_indicators(unsigned stack_id, uint32_t port, unsigned count, const char* const* names,
                               const uint8_t* values);
int bts_hfre_open_remote(unsigned stack_id, const uint8_t addr[6], uint32_t channel, uint32_t features,
                         BtsHfreCallback cb, void* param);
int bts_hfre_close_port(unsigned stack_id, uint32_t port);
int bts_hfre_select_codec(unsigned stack_id, uint32_t port, uint16_t codec);
int bts_hfre_setup_audio(unsigned stack_id, uint32_t port);
int bts_hfre_release_audio(unsigned stack_id, uint32_t port);
// The OK (true) or ERROR result code to the unit.
int bts_hfre_send_result(unsigned stack_id, uint32_t port, bool ok);

// Controller information and power: the HCI version (0 "1.0b" ... 7
// "4.1"), the controller's address, the host-wake mode of the UART sleep
// protocol (1 awake) and the UART driver's sleep reconfiguration, whose
// callback (when given) runs once the controller has entered sleep.
int bts_hci_version(unsigned stack_id, uint8_t* version);
int bts_local_address(unsigned stack_id, uint8_t addr[6]);
int bts_set_host_wake_mode(unsigned stack_id, uint8_t mode);
int bts_uart_sleep_config(unsigned stack_id, void (*entered)(void* param), void* param);
