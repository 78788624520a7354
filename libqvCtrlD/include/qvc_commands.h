// Remote API of the camera's real-time side: every camera operation of the
// library is a request {0, group, action, u16 big-endian payload length,
// payload} carried as the TLV_CMDARG of a "YY" message in category 4,
// addressed to "/to_camera" and sent into "/to_qvnet", where the network
// manager relays it. The answer comes back into the caller's reply mailbox
// as the TLV_RSPARG of a category-5 message: one byte 2 when the network
// manager refused to forward (a suspend of the camera is requested), else
// {u8 acknowledge, 3 bytes, s8 camera error, u16 big-endian payload length,
// payload}.
//
// The send entry points go through a protocol adapter, a table of five
// operations chosen by camera model: the Talvik adapter for cameras that
// understand remote-API requests (the default) and the Brennfield adapter for
// models 15 to 17, which takes two-letter camera commands instead.
//
// Results: 0, or QV_ERR (-1: no reply, or the camera reported an error),
// QV_ERR_OUTOFMEM (-2: every receive failed for another reason than a
// time-out, or no memory), QV_ERR_INVALID_PARAM (-3: null context, empty
// reply mailbox name, bad argument, request too large for one message, reply
// too short), QV_ERR_NAK (-101: the camera did not acknowledge),
// QV_ERR_NAK_OFF (-103: refused while the camera goes to sleep, nothing was
// done), QV_ERR_NOT_SUPPORTED (-104: the adapter cannot serve the request).
//
// No locks: the adapter choice is process-wide and a context carries one
// request at a time; the host serialises its camera requests.
#pragma once

#include <mqueue.h>

#include <cstdint>

#include "qvMailboxes.h"
#include "qvMsg.h"

// Depth of a reply mailbox made by qvc_init_context; messages of QVMSG_MAX.
constexpr long QVC_REPLY_DEPTH = 2;
// Receives of one request and the wait of each.
constexpr int QVC_RECEIVE_TRIES = 5;
constexpr int QVC_RECEIVE_SECONDS = 2;
// Header of a remote-API request.
constexpr int QVC_REMOTE_API_HDR_LEN = 5;
// Reply of the network manager in place of the camera's while a suspend is
// requested.
constexpr uint8_t QVN_NACK_OFF = 2;
// Header of the camera's reply before its payload.
constexpr int QVC_REMOTE_API_RSP_HDR_LEN = 7;

// Remote-API groups and the actions the library and its hosts send.
enum qvc_remote_group : uint8_t {
  REMOTE_GROUP_APP_MODE = 1,
  REMOTE_GROUP_VIDEO = 2,
  REMOTE_GROUP_PHOTO = 3,
  REMOTE_GROUP_MULTISHOT = 4,
  REMOTE_GROUP_BROADCAST = 5,
  REMOTE_GROUP_WIRELESS = 6,
  REMOTE_GROUP_SETUP = 7,
  REMOTE_GROUP_SYSTEM = 8,
  REMOTE_GROUP_STORAGE = 9,
  REMOTE_GROUP_STREAM = 10,
  REMOTE_GROUP_FWUPDATE = 11,
  REMOTE_GROUP_AUDIO = 14,
};

enum qvc_remote_action : uint8_t {
  REMOTE_APP_MODE_SET = 1,           // {mode}
  REMOTE_APP_MODE_SUB_MODE_GET = 4,  // reply {mode, sub mode}
  REMOTE_APP_MODE_SUB_MODE_SET = 5,  // {mode, sub mode}

  REMOTE_VIDEO_RES_FPS_FOV_GET = 2,  // reply {res, fps, fov}
  REMOTE_VIDEO_RES_FPS_FOV_SET = 3,  // {res, fps, fov}
  REMOTE_VIDEO_ARVOLT_RESET = 26,
  REMOTE_VIDEO_SHUTTER_ON = 27,
  REMOTE_VIDEO_SHUTTER_OFF = 28,
  REMOTE_VIDEO_CURRENT_SUB_MODE_GET = 29,     // reply of 29 bytes, byte 1 the sub mode
  REMOTE_VIDEO_CAPABILITY_RES_LIST_GET = 34,  // {filter}; reply one byte per resolution
  REMOTE_VIDEO_CAPABILITY_FOV_LIST_GET = 36,  // {filter, format, res, fps}; reply {fps, fov...}

  REMOTE_PHOTO_WHITE_BALANCE_GET = 12,
  REMOTE_PHOTO_WHITE_BALANCE_SET = 13,
  REMOTE_PHOTO_ARVOLT_RESET = 22,
  REMOTE_PHOTO_SHUTTER_ON = 23,
  REMOTE_PHOTO_SHUTTER_OFF = 24,

  REMOTE_MULTISHOT_NIGHTLAPSE_RATE_GET = 8,
  REMOTE_MULTISHOT_NIGHTLAPSE_RATE_SET = 9,
  REMOTE_MULTISHOT_WHITE_BALANCE_GET = 16,
  REMOTE_MULTISHOT_WHITE_BALANCE_SET = 17,
  REMOTE_MULTISHOT_ARVOLT_RESET = 26,
  REMOTE_MULTISHOT_SHUTTER_ON = 27,
  REMOTE_MULTISHOT_SHUTTER_OFF = 28,

  REMOTE_SETUP_VIDEO_FORMAT_GET = 18,
  REMOTE_SETUP_DATE_TIME_SET = 27,     // {u16 year, month, day, hour, minute, second}
  REMOTE_SETUP_ALL_SETTINGS_GET = 30,  // reply the settings blob

  REMOTE_SYSTEM_POWER_OFF = 2,    // {1 shut down, 0 sleep}
  REMOTE_SYSTEM_STATUS_GET = 11,  // reply the status blob
  REMOTE_SYSTEM_LOCATE = 13,
  REMOTE_SYSTEM_PHOTO_SHUTTER = 18,  // {1, 3}: shutter of photo sub mode 1
  REMOTE_SYSTEM_ANALYTICS_CLEAR = 20,
  REMOTE_SYSTEM_ANALYTICS_GET = 21,

  REMOTE_STORAGE_REMAINING = 2,  // reply u32 big-endian seconds of video
  REMOTE_STORAGE_DELETE_LAST = 9,
  REMOTE_STORAGE_DELETE_ALL = 10,
  REMOTE_STORAGE_TAG_RECORDING = 12,
  REMOTE_STORAGE_DELETE_FILE = 14,
  REMOTE_STORAGE_DELETE_GROUP = 15,
  REMOTE_STORAGE_TAG_PLAYBACK = 18,

  REMOTE_STREAM_GOP_SIZE_SET = 3,
  REMOTE_STREAM_IDR_INTERVAL_SET = 5,
  REMOTE_STREAM_BIT_RATE_SET = 7,
  REMOTE_STREAM_WINDOW_SIZE_SET = 9,

  REMOTE_FWUPDATE_FLASHING_START = 0,
  REMOTE_FWUPDATE_DOWNLOAD_DONE = 3,  // {user prompt}
};

// The caller's remote-API context. The caller owns it and fills it (or lets
// qvc_init_context do so); the library uses it. The reply mailbox must be
// opened for reading without O_NONBLOCK, "/to_qvnet" for writing.
struct qvc_msg_q_context_t {
  const char* mbox_name;  // reply mailbox, written into TLV_SRC; must outlive the context
  mqd_t send_q;           // "/to_qvnet", write-only
  mqd_t rx_q;             // the reply mailbox, read
  qvmsg_iobuf iobuf;      // the request while it is sent, then the reply
  int8_t rtos_error;      // acknowledge byte or camera error of the last reply, 0 when good
};

// The protocol adapter. Reply pointers point into the context's buffer (or
// into the adapter's own) and stay valid until the next request on the
// context; null out arguments ask for no reply data.
struct protocol_function_map_t {
  int (*send_remote_api)(qvc_msg_q_context_t* context, const uint8_t* request, int size,
                         const uint8_t** reply, int* reply_len);
  int (*send_remote_api_for_response)(qvc_msg_q_context_t* context, uint8_t group, uint8_t action,
                                      const uint8_t** reply, int* reply_len);
  int (*send_remote_api_payload)(qvc_msg_q_context_t* context, uint8_t group, uint8_t action,
                                 const uint8_t* payload, int length);
  int (*send_remote_api_payload_response)(qvc_msg_q_context_t* context, uint8_t group, uint8_t action,
                                          const uint8_t* payload, int length, const uint8_t** reply,
                                          int* reply_len);
  int (*shutter)(qvc_msg_q_context_t* context, uint8_t on);
};

extern "C" {

extern const protocol_function_map_t protocol_function_map_talvik;
extern const protocol_function_map_t protocol_function_map_brennfield;

// Remembers the model number and selects its adapter for every later
// request of the process: models 15, 16 and 17 Brennfield, every other
// number Talvik (also before the first selection).
void qvc_select_protocol_adapter(int model_number);
// The model number given at the last selection, 0 before any.
int qvc_get_protocol_adapter(void);
// The adapter in use.
const protocol_function_map_t* qvc_selected_protocol_adapter(void);

// Writes the five header bytes of a request.
void qvc_init_remote_api_input_header(uint8_t* buffer, uint8_t group, uint8_t action,
                                      uint16_t payload_length);

// Creates the reply mailbox `mbox_name` afresh (depth QVC_REPLY_DEPTH,
// messages of QVMSG_MAX, for reading) and opens "/to_qvnet" for writing once.
// The name is not copied. 0, -3 for a null context or empty name, -1 when a
// mailbox could not be opened (nothing stays open; "/to_qvnet" may not exist
// yet and the caller tries again).
int qvc_init_context(qvc_msg_q_context_t* context, const char* mbox_name);
// Closes both mailboxes, removes the reply mailbox and zeroes the record
// (descriptors -1).
void qvc_close_context(qvc_msg_q_context_t* context);
// Buffer size QVMSG_MAX, length 0, last camera error 0; -3 for null.
int qvc_reset_context(qvc_msg_q_context_t* context);

// Reset, then the selected adapter's operation.
int qvc_send_remote_api(qvc_msg_q_context_t* context, const uint8_t* request, int size, const uint8_t** reply,
                        int* reply_len);
int qvc_send_remote_api_for_response(qvc_msg_q_context_t* context, uint8_t group, uint8_t action,
                                     const uint8_t** reply, int* reply_len);
int qvc_send_remote_api_payload(qvc_msg_q_context_t* context, uint8_t group, uint8_t action,
                                const uint8_t* payload, int length);
int qvc_send_remote_api_payload_response(qvc_msg_q_context_t* context, uint8_t group, uint8_t action,
                                         const uint8_t* payload, int length, const uint8_t** reply,
                                         int* reply_len);
// The adapter's shutter: start (on 1) or stop (0) capture in the current mode.
int qvc_shutter(qvc_msg_q_context_t* context, uint8_t on);
// A request without payload and without reply data.
int qvc_send_simple_remote_api(qvc_msg_q_context_t* context, uint8_t group, uint8_t action);
// qvc_send_remote_api_payload with a log line on failure.
int command_params_payload(qvc_msg_q_context_t* context, uint8_t group, uint8_t action,
                           const uint8_t* payload, int length);
// A query that needs at least min_len bytes of reply: the request (payload
// may be null with length 0), then the length check; a shorter reply logs
// "rsp_size exp/act" and gives -3. The reply as qvc_send_remote_api hands it.
int qvc_send_remote_api_query(qvc_msg_q_context_t* context, uint8_t group, uint8_t action,
                              const uint8_t* payload, int length, int min_len, const uint8_t** reply,
                              int* reply_len);

// Send and wait: builds {TLV_CMD command (two characters), TLV_CMDARG arg,
// TLV_SRC reply mailbox, TLV_DST destination, TLV_EE} in the given category,
// drains stale replies from the reply mailbox, sends into the send queue (the
// `via` name is informational: the message always goes to "/to_qvnet") and
// waits for one valid message, at most QVC_RECEIVE_TRIES receives of
// QVC_RECEIVE_SECONDS. 0 with the reply's TLV_RSPARG handed out (null and 0
// when it has none); -1 no reply; -3 bad arguments or a message that would
// leave less than 16 of QVMSG_MAX bytes for what the relay and the camera
// add to it (the largest request of a 10-character reply mailbox name is
// 1438 bytes).
int qvc_send_qvmsg(qvc_msg_q_context_t* context, uint8_t category, const char* destination, const char* via,
                   const char* command, const uint8_t* arg, int arg_len, const uint8_t** reply,
                   int* reply_len);
// A legacy two-letter command answered by the network manager itself
// (category 2 to "/to_qvnet").
int qvc_send_modlet_command(qvc_msg_q_context_t* context, const char* command, const uint8_t* arg,
                            int arg_len, const uint8_t** reply, int* reply_len);
// A two-letter camera command (category 4 to "/to_camera").
int qvc_send_camera_command_via_qvNet(qvc_msg_q_context_t* context, const char* command, const uint8_t* arg,
                                      int arg_len, const uint8_t** reply, int* reply_len);
// Completes the message in the buffer with TLV_SRC, TLV_DST and TLV_EE and
// sends it without waiting; 0 or -1.
int qvc_send_context(qvc_msg_q_context_t* context, const char* destination, const char* via, int tag);

}  // extern "C"
