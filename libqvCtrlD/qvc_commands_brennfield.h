// The Brennfield protocol adapter (protocol_function_map_brennfield,
// qvc_commands.h). Cameras of models 15 to 17 take two-letter camera
// commands (TLC commands) with short binary arguments instead of remote-API
// requests, and answer {acknowledge byte, data}. The adapter translates each
// (group, action, payload) into one or more TLC commands, turns values
// between the Talvik numbering of its callers and the camera's with the maps
// of qvc_brennfield_maps.h, and builds Talvik-shaped replies: above all the
// status and settings blobs, rebuilt from the camera's one "sy" answer
// (camera_status_brennfield.h). Model 16 uses translate_cmd_to_qvNet; 15 and
// 17 translate_cmd_to_qvNet_quenby, which differs in five setup commands.
//
// Replies the adapter builds itself (the blobs, mode and video queries, the
// analytics read) point into its process-wide buffer and stay valid until
// the next request; the others point into the context's buffer and hold the
// camera's answer, acknowledge byte first. A status (8, 11) or remaining-time
// (9, 2) fetch leaves the blobs for the next settings poll (7, 30), so a
// status poll followed by a settings poll costs one "sy".
//
// The network manager's refusal {2} (a suspend of the camera is requested)
// gives QV_ERR_NAK_OFF (-103) for every request, with that byte handed out:
// the camera did not get the command. Results otherwise as qvc_commands.h,
// QV_ERR_NOT_SUPPORTED (-104) for the capability lists, and 0 with an empty
// reply for the groups the camera has no commands for (5, 10, 11, 14 and
// unknown groups): nothing is sent for them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qvc_commands.h"

// The largest payload the adapter takes; longer ones are cut.
constexpr int BRENNFIELD_PAYLOAD_MAX = 255;
// The adapter's buffer: the status blob, the settings blob, then its replies.
constexpr size_t BRENNFIELD_BUFFER_SIZE = 844;
constexpr size_t BRENNFIELD_STATUS_OFFSET = 0;
constexpr size_t BRENNFIELD_SETTINGS_OFFSET = 356;
constexpr size_t BRENNFIELD_REPLY_OFFSET = 544;
// Tries of a mode change and the pause between them.
constexpr int BRENNFIELD_MODE_TRIES = 4;
constexpr int BRENNFIELD_MODE_RETRY_MS = 200;

extern "C" {

// Set by a status or remaining-time fetch; the next settings poll reuses the
// blobs instead of asking the camera. Cleared by every other request.
extern uint8_t last_call_was_status;

// One TLC command in category 4 to "/to_camera" (argument may be null with
// length 0). The reply, acknowledge byte first, is handed out when both out
// arguments are given. The send's error as it is; an empty reply -3; {2}
// -103; an acknowledge byte other than 0 becomes the context's last camera
// error and gives -101.
int qvc_send_tlc(qvc_msg_q_context_t* context, const uint8_t* arg, int length, const uint8_t** reply,
                 int* reply_len, const char* command);

// One request in two-letter commands; payload holds `length` bytes (may be
// null with 0). A translation that needs more bytes than given reads them as
// zero. Both out arguments null: the reply is not handed out; exactly one
// null: -3.
int translate_cmd_to_qvNet(qvc_msg_q_context_t* context, uint8_t group, uint8_t action,
                           const uint8_t* payload, uint8_t length, const uint8_t** reply, int* reply_len);
int translate_cmd_to_qvNet_quenby(qvc_msg_q_context_t* context, uint8_t group, uint8_t action,
                                  const uint8_t* payload, uint8_t length, const uint8_t** reply,
                                  int* reply_len);

// Sends "sy" and rebuilds both blobs in the adapter's buffer for the model of
// the adapter selection. 0; -103 when the network manager refused; -3 for an
// answer shorter than BRENNFIELD_SY_MIN_SIZE (the blobs then keep their
// previous contents); or the error of the command.
int acquire_status_settings(qvc_msg_q_context_t* context);
// The status blob of the last rebuild (zero before any).
const uint8_t* brennfield_status_blob(void);

// The camera's main mode ("cm") or Arvolt mode ("pt"): byte 1 of a 2-byte
// answer; another length gives 0 with a log line. The command's error as it is.
int get_kj_main_mode(qvc_msg_q_context_t* context, uint8_t* mode);
int get_kj_arvolt_mode(qvc_msg_q_context_t* context, uint8_t* mode);
// The camera mode: the main mode when not 0, else 128 when "tv" says 1, else
// 129 when "lo" is not 0, else 0.
int get_kj_mode(qvc_msg_q_context_t* context, uint8_t* kj_mode);
// The command with the one-byte value, up to BRENNFIELD_MODE_TRIES tries:
// 0 done, 1 after the last failed try (a refusal of the network manager is
// tried again like any failure).
int set_kj_video_sub_mode(qvc_msg_q_context_t* context, const char* command, uint8_t value);
int set_kj_main_mode(qvc_msg_q_context_t* context, uint8_t value);  // "CM"
// 128 (time-lapse video) cannot be set: 1. 129: "CM" 0, then "LO" 1. 0:
// "LO" 0 (its result not used), then "CM" 0. Another mode: "CM" mode. 0 or 1.
int set_kj_mode(qvc_msg_q_context_t* context, uint8_t kj_mode);

// The five adapter operations. A request of slot 1 whose declared payload
// length exceeds its bytes gives -3; slot 3 refuses a payload of 0 bytes.
int qvc_send_remote_api_brennfield(qvc_msg_q_context_t* context, const uint8_t* request, int size,
                                   const uint8_t** reply, int* reply_len);
int qvc_send_remote_api_for_response_brennfield(qvc_msg_q_context_t* context, uint8_t group, uint8_t action,
                                                const uint8_t** reply, int* reply_len);
int qvc_send_remote_api_payload_brennfield(qvc_msg_q_context_t* context, uint8_t group, uint8_t action,
                                           const uint8_t* payload, int length);
int qvc_send_remote_api_payload_response_brennfield(qvc_msg_q_context_t* context, uint8_t group,
                                                    uint8_t action, const uint8_t* payload, int length,
                                                    const uint8_t** reply, int* reply_len);
// "SH" {on} through (2, 27) or (2, 28); on above 1 -3; a failure -3, or -103.
int qvc_shutter_brennfield(qvc_msg_q_context_t* context, uint8_t on);

}  // extern "C"
