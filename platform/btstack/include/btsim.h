// The simulated side of the host-stack stand-in: a phone that connects,
// writes and reads attributes, and the stack's transmit queue. Each call
// lines up the event callbacks of the registered services as the stack's
// thread would run them, here on the caller's thread.
//
// Every call the daemon makes is recorded as one text line:
//   "open <port> <baud>", "close", "queuing <max> <low>",
//   "register <service id> <attributes>", "notify <service> <conn> <offset> <hex>",
//   "write_rsp <transaction>", "read_rsp <transaction> <hex>",
//   "error_rsp <transaction> <offset> <code>", "le_disconnect <conn>",
//   "hci <ogf> <ocf> <hex>" (ogf and ocf in hex), "public_address <hex>",
//   "acl_register <id>", "hci_event_callback", "setting_pair <first> <second>"
//
// btsim_serve runs the same phone over a Unix socket for tests of the whole
// daemon: each line received is a phone action, each recorded call is
// written back as a line:
//   "connect <conn> <12 hex address> <mtu>", "disconnect <conn> <address>",
//   "write <conn> <service> <offset> <hex> [<value offset> delayed]",
//   "signed_write <conn> <service> <offset> <hex>", "execute_write <conn> <service> <offset> <flags hex>",
//   "gatt_conn <event type> <conn> <address> [nodata]" (an event of the GATT layer's connection
//   callback, BtsGattConnEventType),
//   "adv_instance_event <event type> <instance> <reason> <connection handle>" (BtsAdvEventType),
//   "read <conn> <service> <offset> <value offset> [nodata]", "room <n>", "empty <conn>",
//   "encrypt <conn>", "adv <12 hex address> <address type> <rssi> <hex> [rsp]",
//   "pair <conn> <address> <passkey>", "reconnect <conn> <address>",
//   "accessory <address> <address type> <conn> <hex short ids>",
//   "acc_notify <address> <hex short id> <hex>", "acc_drop <address>", "acc_hold <address>",
//   "ping" (answered "pong": the socket is being served),
//   "acl_up <address> <handle>", "acl_down <handle>" (HCI connection and disconnection complete),
//   "classic <address> <name> <rfcomm channel> <codec>", "classic_unprompted <address>",
//   "conn_update <address> <interval min> <interval max> <latency> <timeout>" (the peer of
//   the link with that address asks for other connection parameters: an accessory's link
//   where the camera is central, else the phone's),
//   "features <conn> <address> <16 hex>", "enc_refresh <conn> <address>",
//   "conn_updated <conn> <address> <interval> <latency> <timeout>" (events of the phone's
//   link: its LE features read, its encryption refreshed, new parameters in use)
//
// The classic side adds "local_name <name>", "class_of_device <hex>", "discoverable <mode>",
//   "connectable <mode>", "btc_pairable <mode>", "btc_auth_rsp <address> <type> <length>
//   <accept>" (never a key, PIN or passkey), "bonding <address>", "btc_disconnect <address>",
//   "inquiry <length>", "name_query <address>", "sdp <address>", "hf_server <port>",
//   "hf_sdp <name>", "hf_indicators <port> <values>", "hf_open <address> <channel>",
//   "hf_close <port>", "hf_codec <port> <codec>", "hf_audio <port>", "hf_release <port>",
//   "hf_result <port> <ok|error>", "btc_paired <address> <status>"
//
// The Security Manager and the central role add the lines
//   "auth_rsp <address> <type> <length>" (never the keys), "pairing <address> <status>",
//   "create_conn <address>", "cancel_create_conn", "le_disconnect_addr <address>",
//   "pair_remote <address> <mitm>", "reestablish <address> <0 ok|1 refused>",
//   "discover <conn> <uuids>", "gatt_write <conn> <handle> <hex>",
//   "gatt_write_cmd <conn> <handle> <hex>", "gaps <name> <appearance>", "tps <level>", "bas",
//   "bas_notify <conn> <level>", "dis <model> <firmware>", "adv_instances",
//   "adv_instance_data <instance> <hex>", "adv_instance_enable <instance>",
//   "adv_instance_disable <instance>", "address_resolution <0|1>",
//   "conn_param_rsp <address> accept <interval min> <interval max> <latency> <timeout>
//   <ce length min> <ce length max>", "conn_param_rsp <address> reject"
// bts_open serves the socket by itself when the environment names one in
// BTSIM_SOCKET.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "btstack.h"

namespace btsim {

constexpr const char* kSocketPath = "/tmp/btsim.sock";

std::vector<std::string> calls();
void clear();
// Room of the stack's transmit queue in notifications; -1 is unlimited.
void set_queue_room(int room);
uint32_t service_id(int registration_index);

void phone_connect(uint32_t conn, const uint8_t addr[6], uint16_t mtu);
void phone_disconnect(uint32_t conn, const uint8_t addr[6]);
// Returns the transaction id of the request.
uint32_t phone_write(uint32_t conn, uint32_t service, uint16_t offset, const std::vector<uint8_t>& value,
                     bool delayed = false, uint16_t value_offset = 0);
uint32_t phone_read(uint32_t conn, uint32_t service, uint16_t offset, uint16_t value_offset = 0,
                    bool without_data = false);
// A write-type request of any kind (write, signed write, execute write).
uint32_t phone_request(BtsGattEventType type, uint32_t conn, uint32_t service, uint16_t offset,
                       const std::vector<uint8_t>& value, bool delayed = false, uint16_t value_offset = 0);
void buffer_empty(uint32_t conn);
// LE link events of a phone: connected (also to the GATT services), and
// the link encrypted after pairing.
void le_connect(uint32_t conn, const uint8_t addr[6]);
void le_encrypt(uint32_t conn);
void le_disconnect(uint32_t conn, const uint8_t addr[6]);
// An advertising report (a scan response when rsp) from a peer in range.
void le_advertise(const uint8_t addr[6], uint8_t addr_type, int8_t rssi, const std::vector<uint8_t>& data,
                  bool rsp);
// The peer of the link with this address asks for other connection
// parameters: a connected accessory's request reaches the callback of its
// connection (the camera is central), any other the LE event callback.
void le_conn_param_request(const uint8_t addr[6], uint16_t interval_min, uint16_t interval_max,
                           uint16_t latency, uint16_t supervision_timeout);
// Events of a phone's link that the camera only logs: its LE features read,
// its encryption refreshed, new connection parameters in use.
void le_remote_features(uint32_t conn, const uint8_t addr[6], const uint8_t features[8]);
void le_encryption_refresh(uint32_t conn, const uint8_t addr[6]);
void le_conn_params_updated(uint32_t conn, const uint8_t addr[6], uint16_t interval, uint16_t latency,
                            uint16_t supervision_timeout);
// An HCI event from the controller to the registered callback.
void hci_event(const BtsHciEvent& ev);
// The answer of the controller to the raw HCI command ogf/ocf until
// cleared: the call's result, the status and the return parameters.
void set_hci_answer(uint8_t ogf, uint16_t ocf, int result, uint8_t status,
                    const std::vector<uint8_t>& ret = {});
void clear_hci_answers();
// The next call of the stack function named (without "bts_": for instance
// "le_advertising_enable") returns result; cleared with the HCI answers.
void fail_next(const std::string& call, int result);
// The controller's next random number (HCI_LE_Rand) is these 8 bytes; the
// ones after it are random again.
void le_rand_next(const uint8_t bytes[8]);
// Until cleared, bts_set_public_address refuses and bts_register_acl_data
// fails.
void set_public_address_refused(bool refuse);
void set_acl_register_fails(bool fail);
// ACL data delivered by the controller to the registered callback.
void acl_data(uint16_t connection, const std::vector<uint8_t>& data);
// A phone pairs with the camera as peripheral, as its Security Manager
// would: pairing request, confirmation (the passkey the user typed, or Just
// Works when the camera offers no display), key distribution both ways,
// status. Returns the status (0 paired). The phone keeps the camera's LTK.
int phone_pair(uint32_t conn, const uint8_t addr[6], uint32_t passkey);
// A phone that paired connects again and asks for encryption with the
// keys it kept; true when the camera's key matched and the link encrypted.
bool phone_reconnect(uint32_t conn, const uint8_t addr[6]);

// A simulated accessory in range: connects when the camera asks, pairs
// without MITM protection (Just Works), exposes characteristics with the
// given short ids (0xA1-0xA8 in the peer control service, 0x99/0x9A in the
// camera-management service; even ids and 0x9A notify) and notifies.
// Its link events run on the stack's thread.
void accessory_add(const uint8_t addr[6], uint8_t addr_type, uint32_t conn_id,
                   const std::vector<uint8_t>& short_ids);
void accessory_clear();
// The accessory's link drops (out of range) or comes back into range.
void accessory_drop(const uint8_t addr[6]);
// The accessory leaves the camera's disconnection request unanswered (a
// peer out of reach): its link ends only with accessory_drop.
void accessory_hold(const uint8_t addr[6]);
// 0 when notified, -1 when the camera has not enabled the notification.
int accessory_notify(const uint8_t addr[6], uint8_t short_id, const std::vector<uint8_t>& value);
// An event of the GATT layer's connection callback (BtsGattConnEventType)
// on the link conn, with or without its data.
void gatt_connection_event(uint8_t type, uint32_t conn, const uint8_t addr[6], bool without_data);
// An event of the advertising instances (BtsAdvEventType), as the
// controller reports it: an instance's advertising ended (reason, and the
// connection's handle when a connection ended it), a scan request.
void adv_instance_event(uint8_t type, uint8_t instance, uint8_t reason, uint16_t connection_handle);
// Waits until the stack's thread has run every queued callback.
void wait_idle();

// A simulated classic hands-free unit: answers inquiries with its name,
// its service record with the RFCOMM channel (-1: none), pairs by Secure
// Simple Pairing when the camera opens its hands-free port (it keeps the
// link key), and answers a codec selection with the given codec.
void classic_add(const uint8_t addr[6], const std::string& name, int rfcomm_channel, uint16_t codec);
void classic_clear();
// The unit's next count service searches are answered without data.
void classic_empty_sdp_answers(const uint8_t addr[6], int count);
// The unit asks the camera, unprompted, for a user confirmation, a PIN and
// a passkey (as a stranger would); the camera's answers are recorded.
void classic_unprompted_pairing(const uint8_t addr[6]);
// What the unit says of itself: the page scan modes of its inquiry answers
// and how many answers it gives to one inquiry (1 unless set; each is an
// entry of the complete list), and the call hold and multiparty support
// word of its service level connection (0 unless set).
void classic_inquiry_answer(const uint8_t addr[6], const BtsInquiryData& data, int answers);
void classic_call_hold_support(const uint8_t addr[6], uint32_t support);
// The unit's next count service searches fail: type 0 (nobody answers: a
// time-out), 1 (the connection fails with the reason error_code) or 2 (an
// error response with error_code).
void classic_failed_sdp_answers(const uint8_t addr[6], uint8_t type, uint16_t error_code, int count);
// The unit's speaker gain changes (its volume keys): a speaker gain
// indication on its open port; -1 when it has none open.
int classic_speaker_gain(const uint8_t addr[6], uint16_t gain);

// Handles one text line of the socket protocol; false when malformed.
bool phone_line(const std::string& line);

// Listens on path on a thread of its own; 0 or -1.
int serve(const char* path);

}  // namespace btsim
