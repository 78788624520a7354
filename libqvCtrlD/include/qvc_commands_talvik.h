// The Talvik protocol adapter (protocol_function_map_talvik, qvc_commands.h):
// the camera understands remote-API requests, so a request travels as it is
// in a "YY" message and the answer is read as {u8 acknowledge, 3 bytes, s8
// camera error, u16 big-endian payload length, payload}.
#pragma once

#include <cstdint>

#include "qvc_commands.h"

// One row of the shutter table: the request that starts and stops capture in
// an app mode and sub mode.
struct talvik_shutter_row {
  int mode;
  int sub_mode;
  int group;
  int action_on;
  int action_off;
};

// Rows for video (mode 0, sub modes 0-3), photo (1, 0-2) and multi-shot (2,
// 0-2), ended by a row of -1.
extern const talvik_shutter_row talvik_shutter_table[];

extern "C" {

// Reads the TLV_RSPARG value of a reply (length bytes at reply). The one byte
// QVN_NACK_OFF gives QV_ERR_NAK_OFF (-103): the network manager did not
// forward the request, so nothing was done; that byte is handed out. A reply
// of more than 6 bytes: acknowledge not 0 gives -101 and stores it in
// *camera_error; else the camera error is stored and not 0 gives -1; else 0
// with the payload handed out, its length the declared one cut to the bytes
// present. Any other length: -3. Out arguments are written only when both
// are given; camera_error may be null.
int qvc_talvik_read_reply(const uint8_t* reply, int length, int8_t* camera_error, const uint8_t** payload,
                          int* payload_len);

// The five adapter operations (qvc_commands.h). The last three build the
// request and send it through qvc_send_remote_api.
int qvc_send_remote_api_talvik(qvc_msg_q_context_t* context, const uint8_t* request, int size,
                               const uint8_t** reply, int* reply_len);
int qvc_send_remote_api_for_response_talvik(qvc_msg_q_context_t* context, uint8_t group, uint8_t action,
                                            const uint8_t** reply, int* reply_len);
// Payload of 1 to 65535 bytes, else -3; -2 without memory.
int qvc_send_remote_api_payload_talvik(qvc_msg_q_context_t* context, uint8_t group, uint8_t action,
                                       const uint8_t* payload, int length);
int qvc_send_remote_api_payload_response_talvik(qvc_msg_q_context_t* context, uint8_t group, uint8_t action,
                                                const uint8_t* payload, int length, const uint8_t** reply,
                                                int* reply_len);
// Reads the app mode and sub mode and sends the row's request: photo sub mode
// 1 the payload {1, 3} to (8, 18) for on and off alike, any other row its
// on or off action without payload. The mode read's error as it is; no row
// -3; a failed shutter request -3, or -103 when it was refused.
int qvc_shutter_talvik(qvc_msg_q_context_t* context, uint8_t on);

}  // extern "C"
