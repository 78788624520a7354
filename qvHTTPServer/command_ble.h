// BLE commands over HTTP: the eleven "command/ble/..." control rows and the
// channel under them. Each command is a short TLV message of category 2 sent
// through the network manager ("/to_qvnet"): "BL" commands go on to the
// Bluetooth manager and daemon ("/to_ble"), the pairing-phase commands "PD"
// and "PX" stay with the network manager. The answer (category 3) comes back
// on the reply mailbox "/to_QVCC<pid>", which exists only while a row runs:
// its pre hook opens the channel, its post hook closes it.
//
// The channel (reply mailbox, the handle of "/to_qvnet", one shared
// 1500-byte buffer and the constant message elements) is one per process and
// has no lock: the control road runs one request at a time.
#pragma once

#include <cstdint>

#include "Msg.h"
#include "qvMailboxes.h"

constexpr int BLE_MSG_MAX = 1500;
constexpr int BLE_REPLY_DEPTH = 2;
constexpr int BLE_REPLY_TIMEOUT_S = 15;

// BL sub-commands: the first argument byte.
enum ble_subcommand : uint8_t {
  BLE_SCAN = 1,                // {1, on}
  BLE_START_PAIRING = 2,       // {2, address (6, LSB first), address type}
  BLE_CANCEL_PAIRING = 3,      // {3, address, address type}
  BLE_GET_SCAN_LIST = 4,       // {4, first index, maximum}: page of 82-byte entries
  BLE_GET_WHITELIST = 6,       // {6, first index, maximum}: page of 41-byte entries
  BLE_CONFIG_WHITELIST = 7,    // {7, operation, value, address}
  BLE_SET_CONFIG = 8,          // {8, 0, auto-connect}
  BLE_GET_PAIRING_STATUS = 9,  // {9}: one data byte
  BLE_GET_CONFIG = 10,         // {10}: one data byte
};

// "BL" to "/to_ble" and "PD"/"PX" to "/to_qvnet", both category 2.
class BLECommandMsg : public Msg {
 public:
  BLECommandMsg();
  ~BLECommandMsg() override;
};
class QvNetMsg : public Msg {
 public:
  QvNetMsg();
  ~QvNetMsg() override;
};

// Pre hook: creates the reply mailbox (removed first, depth 2) and opens
// "/to_qvnet" for writing. 0; -1 already open or a mailbox failed; -2 out of
// memory. Whatever was made is closed again on failure.
int ble_interface_open();
// Post hook: closes both and removes the reply mailbox. The unlink's result
// when the reply mailbox was open, else the result of closing the transmit
// side, else 0.
int ble_interface_close();

// Sends one request through "/to_qvnet" and waits up to 15 s for the reply,
// which lands in the shared buffer. *replyLength: capacity in, bytes received
// out (0 after a time-out). A full "/to_qvnet" fails at once. 0; -1 transmit
// side not open, send failed or time-out; -3 no request or reply mailbox not
// open.
int ble_send_command_response(const unsigned char* request, int length, int* replyLength);
// The receive half into the caller's buffer: 0; -1 time-out; -3 no buffer
// or reply mailbox not open.
int ble_wait_response(unsigned char* buffer, int* length);

// Reply checks. A reply is good when it is category 3 with a TLV_RSPARG of
// at least its status byte. Status: 0 when the status byte is 0, else -1.
int ble_parse_status_response(const unsigned char* reply, int length);
// Data: also copies the bytes after the status byte into data (capacity in
// *dataLength, count out; data may be the buffer that holds the reply). 0 or
// -1 (bad reply, data longer than the capacity, status not 0).
int ble_parse_data_response(const unsigned char* reply, int length, unsigned char* data, int* dataLength);

// 12 hexadecimal digits, most significant byte first (shorter texts are
// padded with leading zeros, of longer ones the last 12 count) into 6 bytes,
// least significant first. 0, or -3 for a text that is no address.
int ble_parse_device_address(const char* text, uint8_t address[6]);

// The control rows: (query text, answer buffer, its size) -> 0, -1 command
// failed, -3 parameter error. Only pair/status, the lists and configure's
// read form write an answer.
int ble_pairing_available(const char* params, void* out, unsigned short outSize);
int ble_pairing_phase(const char* params, void* out, unsigned short outSize);
int ble_configure(const char* params, void* out, unsigned short outSize);
int ble_scan(const char* params, void* out, unsigned short outSize);
int ble_scan_list(const char* params, void* out, unsigned short outSize);
int ble_pair_start(const char* params, void* out, unsigned short outSize);
int ble_pair_cancel(const char* params, void* out, unsigned short outSize);
int ble_pair_status(const char* params, void* out, unsigned short outSize);
int ble_whitelist_list(const char* params, void* out, unsigned short outSize);
int ble_whitelist_device(const char* params, void* out, unsigned short outSize);
int ble_whitelist_configure(const char* params, void* out, unsigned short outSize);

// The send-and-wait step of every command: the request bytes in, the reply
// written to `reply` (the shared buffer, `capacity` bytes) with its length in
// *replyLength. Tests put their own peer here; null restores the mailbox
// channel (ble_send_command_response).
using ble_exchange_t = int (*)(const unsigned char* request, int length, unsigned char* reply, int capacity,
                               int* replyLength);
void ble_set_exchange(ble_exchange_t exchange);
