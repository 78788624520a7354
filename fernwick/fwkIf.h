// The daemon's mailbox interface: TLV messages from "/to_fwk" (written only
// by the Bluetooth manager) are dispatched through a command table and a
// response table by their two-letter code; each handler returns a result
// code for the control loop, which sends at most one reply per command. All
// messages leave through "/to_ble"; TLV_DST names their final destination.
// Handlers never send replies themselves; the interface takes its send
// function and the daemon's other modules as hooks, so tests feed messages
// in and read the bytes that leave.
#pragma once

#include <cstdint>
#include <functional>

#include "qvMailboxes.h"
#include "qvTLcmds.h"
#include "qvTlv.h"

enum fernwick_event : int {
  fernwick_event_none = 0,
  fernwick_event_bounce,
  fernwick_event_off,
  fernwick_event_on,
  fernwick_event_pair_slave,
  fernwick_event_pair_master,
  fernwick_event_stop_pair_turn_off,
  fernwick_event_stop_pair_leave_on,
  fernwick_event_stop_pair_peri_ok,
  fernwick_event_suspend,
  fernwick_event_resume,
  fernwick_event_response,
  fernwick_event_debug,
  fernwick_event_factory_reset,
  fernwick_cmd_start_pair_sens,
  fernwick_cmd_stop_pair_sens,
  fernwick_cmd_scan_success,
  fernwick_cmd_scan_fail,
  fernwick_cmd_scan_state_collision,
  fernwick_cmd_get_scan_success,
  fernwick_cmd_get_scan_fail,
  fernwick_cmd_get_whitelist_success,
  fernwick_cmd_get_whitelist_fail,
  fernwick_cmd_config_ble_changed,
  fernwick_cmd_config_whitelist_success,
  fernwick_cmd_config_whitelist_fail,
  fernwick_cmd_config_whitelist_changed,
  fernwick_cmd_config_ble_success,
  fernwick_cmd_config_ble_fail,
  fernwick_cmd_get_pair_status,
  fernwick_cmd_get_config_ble_success,
  fernwick_event_bm_nak,
  fernwick_cmd_bt_pair_success,
  fernwick_cmd_bt_pair_fail,
  fernwick_cmd_bt_unpair_success,
  fernwick_cmd_bt_unpair_fail,
  fernwick_cmd_bt_start_inquiry_success,
  fernwick_cmd_bt_start_inquiry_fail,
  fernwick_cmd_bt_enter_connect_success,
  fernwick_cmd_bt_enter_connect_fail,
  fernwick_cmd_bt_exit_connect_success,
  fernwick_cmd_bt_exit_connect_fail,
  fernwick_cmd_bt_audio_enable_success,
  fernwick_cmd_bt_audio_enable_fail,
  fernwick_cmd_bt_audio_disable_success,
  fernwick_cmd_bt_audio_disable_fail,
  fernwick_cmd_get_bt_cap,
  fernwick_cmd_wake_vote_on,
  fernwick_cmd_wake_vote_off,
  fernwick_event_resume_silent,
  fernwick_cmd_unhandled,
};
constexpr int FERNWICK_EVENT_MAX = fernwick_cmd_unhandled;

// True for the codes whose reply the control loop keeps pending.
bool fernwick_event_deferred(int code);
// The result code's name ("fernwick_cmd_scan_fail"), "unknown" outside 0-50.
const char* fernwick_code_name(int code);

// What the sub-commands of "BL" call; an unset hook fails the sub-command.
struct BlHooks {
  std::function<int(bool start)> le_scan;  // 0, -26 state collision, other failure
  std::function<void(const uint8_t* addr, uint8_t type, uint16_t flags)> start_pairing;
  std::function<void(const uint8_t* addr, uint8_t type)> cancel_pairing;
  std::function<int(int first, int count)> get_scan_list;
  std::function<int(int first)> get_whitelist;
  // 0 unchanged, 1 changed, negative failure.
  std::function<int(int bit, int value, const uint8_t* addr)> config_whitelist;
  std::function<int(int setting, int value)> set_config;
  std::function<int(const uint8_t* addr)> btc_pair;
  std::function<int(const uint8_t* addr)> btc_unpair;
  std::function<int(int length)> btc_inquiry;
  std::function<int(const uint8_t* addr)> btc_connect;
  std::function<int(const uint8_t* addr)> btc_disconnect;
  std::function<int()> audio_enable;
  std::function<int()> audio_disable;
  std::function<int(uint32_t conn_id, bool required)> change_wwrsp;
};

struct FwkIfHooks {
  // One finished message to "/to_ble"; 0 when sent.
  std::function<int(const uint8_t* msg, int len)> send;
  // Cached camera-features word (bit 1: pairing type).
  std::function<uint32_t()> camera_features;
  std::function<void(bool on)> set_interface;
  std::function<bool()> whitelist_has_peers;
  // A CSI value record of "CN".
  std::function<void(const uint8_t* rec, int len)> csi_value;
  // Camera-management record from the Bluetooth manager; empty: no pipe.
  std::function<int(const uint8_t* rec, int len)> btman_to_ble;
  // Replaces the process image (after the chip was reset).
  std::function<void()> process_restart;
  // Event to the BLE role machine.
  std::function<void(uint32_t type)> post_ble_event;
  // Forgets the access point's name or passphrase half that waits for its
  // other half (CSI keys 14 and 15): a complete pair was written.
  std::function<void()> clear_credential_halves;
  BlHooks bl;
};

struct FwkIf {
  FwkIfHooks hooks;
  uint8_t rx[QVMSG_MAX] = {};
  int rx_len = 0;
  bool restart_requested = false;
  uint32_t wake_vote = 0;
};

// Dispatches one received message (len bytes in msg, copied into the
// receive buffer); returns the result code (0 to 50).
int fernwick_if_dispatch(FwkIf* fi, const uint8_t* msg, int len);
// Answers the message in the receive buffer: status 0 when ack, else 1;
// data behind it when given. 0 when sent.
int fernwick_if_send_response(FwkIf* fi, int ack, const uint8_t* data, int len);
// Every message the daemon sends leaves through here: dumped under "<BT"
// when that direction's dump bits are on, then handed to the send hook.
// -1 without a send hook, else the hook's result.
int fernwick_if_send(FwkIf* fi, const uint8_t* msg, int len);

// The daemon's own messages; each returns the send result.
int BTsendBM(FwkIf* fi, uint8_t progress);
int BTsendAP(FwkIf* fi, uint8_t value);
int BTsendPZ(FwkIf* fi, uint8_t status);
int BTsendBE(FwkIf* fi);
int BTsendWCget(FwkIf* fi);
int BTsendWCset(FwkIf* fi, const char* name, const char* passphrase);
int BTsendBU(FwkIf* fi);
int BTsendBA(FwkIf* fi, uint8_t state);
int BTsendRB(FwkIf* fi);
// One GATT stream record to the Bluetooth manager; a record that does not
// fit a message is dropped (-1).
int BTsendBQ(FwkIf* fi, const uint8_t* rec, int len);
// The 9-byte notice of classic links and pairing results.
int BTsendFK(FwkIf* fi, const uint8_t notice[9]);
int btc_connect_status(FwkIf* fi, const uint8_t addr[6], bool connected);
int btc_pair_status(FwkIf* fi, const uint8_t addr[6], uint8_t status);
int ble_pair_status(FwkIf* fi, const uint8_t addr[6], uint8_t type, uint8_t status);

// Asks the real-time side to reset the Bluetooth chip, once.
void fernwick_FATAL_ERROR_RESTART(FwkIf* fi);
