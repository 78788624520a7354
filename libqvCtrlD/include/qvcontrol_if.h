// Client of the control daemon: numbered commands sent to its inbox
// "/to_qvCtlD" as a CommandMsg of category 20 and answered by a category-21
// reply {TLV_RSP result (4 bytes, host order), [TLV_RSPARG data], TLV_EE}.
//
// The interface is one per process (open, any number of sends, close) and
// has no lock: a host sends one command at a time. In the usual mode the
// library creates the reply mailbox "/to_QVCU<pid>", drains it of stale
// replies before each command and waits for the reply (5 waits of 3 s).
#pragma once

#include <cstdint>

#include "Msg.h"
#include "qvControlWire.h"
#include "qvMailboxes.h"

// Message buffer of the client: the largest mailbox message.
constexpr int QVCONTROL_MSG_MAX = 1500;
constexpr int QVCONTROL_OPEN_ATTEMPTS = 12;  // one second apart
constexpr long QVCONTROL_REPLY_DEPTH = 2;
constexpr int QVCONTROL_REPLY_WAITS = 5;
constexpr int QVCONTROL_REPLY_WAIT_SECONDS = 3;

// The camera's identity, filled by qvcontrol_get_camera_info. Texts are
// NUL-terminated; the SSID holds at most 31 characters, the others 63.
struct camera_info_t {
  uint32_t model_number;
  char model_name[65];
  char board_type[65];
  char firmware_version[65];
  char serial_number[65];
  char ap_ssid[32];
  char ap_mac[66];
  bool ap_has_default_credentials;
  // Bit 0: the wireless set-up takes the SSID only.
  uint32_t common_camera_features;
};

constexpr const char* QVCONTROL_SETTINGS_JSON_FMT = "/usr/local/zelko/etc/%s/settings.json";

extern "C" {

// Opens the interface with a reply mailbox of the library's own.
int qvcontrol_interface_open(void);
// With a null name as qvcontrol_interface_open. With a name, replies go to
// the caller's mailbox of that name (at most 255 characters), which the
// library neither creates nor reads, and sends return once the command is
// sent. 0, -1 (already open, daemon inbox missing after 12 attempts 1 s
// apart, reply mailbox not created) or -2 (out of memory).
int qvcontrol_interface_open_async(const char* replyName);
// Closes the daemon's inbox, closes and removes the own reply mailbox, frees
// the buffers. Always 0, also on a closed interface.
int qvcontrol_interface_close(void);

// Sends one command (TLV_CMDARG only when param is not null) and, with the
// own reply mailbox, waits for the reply and copies at most replySize bytes
// of its TLV_RSPARG into reply. Returns the daemon's result, or -1: interface
// not open, parameter of 1500 bytes or more, command too large for one
// message, send failed, no reply, reply unusable, or reply data expected
// (reply given, replySize > 0, result not -103) but absent.
int qvcontrol_send_command_param_response(int command, const void* param, unsigned short paramLength,
                                          void* reply, unsigned short replySize);
// One reply from the own reply mailbox: *data points at the client's
// message buffer (valid until the next call), *length is the received size.
// 0, or -1 with *length 0 after 5 waits of 3 s.
int qvcontrol_wait_response(void** data, unsigned short* length);
// Reads a reply of length bytes, stores its result in *code (-1 when it is
// not a category-21 reply with a TLV_RSP of at least 4 bytes) and copies the
// first element of `type` into out, at most outSize bytes. Returns 0, or -1
// when out and outSize were given, the code is not -103 and no such element
// is present.
int qvcontrol_parse_ret_response_type(const void* data, unsigned short length, int* code, void* out,
                                      unsigned short outSize, unsigned char type);
// The same for TLV_RSPARG; -1 also for a length outside 0..65535.
int qvcontrol_parse_ret_response(const char* data, int length, int* code, void* out, int outSize);

// "/usr/local/zelko/etc/<model name>/settings.json" into buffer; 0, or -1
// for a null buffer, an unreadable or unknown model number, or a path longer
// than length - 2 characters.
int qvcontrol_get_settings_json_path(void* buffer, int length);
// Zeroes and fills the record; 0 or the first failing getter's code (the
// fields after it stay zero); -1 for a null record.
int qvcontrol_get_camera_info(camera_info_t* info);
// Leaves the message dumps off.
void qvcontrol_debug_enable(void);

}  // extern "C"

// Reads the reply bytes into message and returns its TLV_RSP result, or -1
// when it is not a category-21 reply with a TLV_RSP of at least 4 bytes.
int parse_return_code(const void* data, unsigned short length, Msg& message);
