/*
 * Wraps remote-API requests into "YY" messages for the camera and takes its answers apart. Payload
 * calls meet in sendPayload, which puts the header before the bytes and hands the request to
 * qvc_send_remote_api. The message itself goes out in qvc_send_remote_api_talvik, and
 * qvc_talvik_read_reply turns the raw answer into a result code, the camera error kept in the
 * context and a pointer to the payload. The shutter works a step above this: it first asks the
 * camera for its mode pair, then looks up the command that starts or stops a capture in that mode.
 */
#include "qvc_commands_talvik.h"

#include <new>

#include "qvErrno.h"
#include "qvLog.h"
#include "qvMailboxes.h"
#include "qvTLcmds.h"
#include "qvc_setup.h"

// Searched from the top until the mode pair matches or the -1 row is met, so that row must stay
// last. The camera's mode arrives as a uint8_t and cannot equal -1, so it cannot match the end row
// by chance.
const talvik_shutter_row talvik_shutter_table[] = {
    {0, 0, REMOTE_GROUP_VIDEO, REMOTE_VIDEO_SHUTTER_ON, REMOTE_VIDEO_SHUTTER_OFF},
    {0, 1, REMOTE_GROUP_VIDEO, REMOTE_VIDEO_SHUTTER_ON, REMOTE_VIDEO_SHUTTER_OFF},
    {0, 2, REMOTE_GROUP_VIDEO, REMOTE_VIDEO_SHUTTER_ON, REMOTE_VIDEO_SHUTTER_OFF},
    {0, 3, REMOTE_GROUP_VIDEO, REMOTE_VIDEO_SHUTTER_ON, REMOTE_VIDEO_SHUTTER_OFF},
    {1, 0, REMOTE_GROUP_PHOTO, REMOTE_PHOTO_SHUTTER_ON, REMOTE_PHOTO_SHUTTER_OFF},
    {1, 1, REMOTE_GROUP_PHOTO, REMOTE_PHOTO_SHUTTER_ON, REMOTE_PHOTO_SHUTTER_OFF},
    {1, 2, REMOTE_GROUP_PHOTO, REMOTE_PHOTO_SHUTTER_ON, REMOTE_PHOTO_SHUTTER_OFF},
    {2, 0, REMOTE_GROUP_MULTISHOT, REMOTE_MULTISHOT_SHUTTER_ON, REMOTE_MULTISHOT_SHUTTER_OFF},
    {2, 1, REMOTE_GROUP_MULTISHOT, REMOTE_MULTISHOT_SHUTTER_ON, REMOTE_MULTISHOT_SHUTTER_OFF},
    {2, 2, REMOTE_GROUP_MULTISHOT, REMOTE_MULTISHOT_SHUTTER_ON, REMOTE_MULTISHOT_SHUTTER_OFF},
    {-1, -1, -1, -1, -1},
};

// Filled by position, so the order here must follow the members of protocol_function_map_t.
const protocol_function_map_t protocol_function_map_talvik = {
    qvc_send_remote_api_talvik,
    qvc_send_remote_api_for_response_talvik,
    qvc_send_remote_api_payload_talvik,
    qvc_send_remote_api_payload_response_talvik,
    qvc_shutter_talvik,
};

namespace {

// Photo sub mode 1 is started and stopped through the system group.
constexpr int kPhotoMode = 1;
constexpr int kPhotoSubModeShutterBySystem = 1;
constexpr uint8_t kSystemShutterPayload[] = {1, 3};

int sendPayload(qvc_msg_q_context_t* context, uint8_t group, uint8_t action, const uint8_t* payload,
                int length, const uint8_t** reply, int* reply_len) {
  // The header declares the length in 16 bits, which makes 65535 bytes the longest payload; a
  // longer one would be declared with a wrapped length.
  if (length <= 0 || length > 0xffff || payload == nullptr) {
    QV_KLOG(UTIL_LOG_ERROR, "invalid payload_buf_size, %d\n", length);
    return QV_ERR_INVALID_PARAM;
  }
  uint8_t* request = new (std::nothrow) uint8_t[static_cast<size_t>(length) + QVC_REMOTE_API_HDR_LEN];
  if (request == nullptr) {
    QV_KLOG(UTIL_LOG_ERROR, "malloc failed");
    return QV_ERR_OUTOFMEM;
  }
  qvc_init_remote_api_input_header(request, group, action, static_cast<uint16_t>(length));
  for (int i = 0; i < length; ++i) {
    request[QVC_REMOTE_API_HDR_LEN + i] = payload[i];
  }
  int rc = qvc_send_remote_api(context, request, length + QVC_REMOTE_API_HDR_LEN, reply, reply_len);
  if (rc != QV_OK) {
    QV_KLOG(UTIL_LOG_ERROR, "qvc_send_remote_api error, %d\n", rc);
  }
  // Reached after success and failure alike: the send's result waits in rc until the buffer is
  // freed.
  delete[] request;
  return rc;
}

}  // namespace

// The checks go from the outside in: refusal, size, acknowledge byte, camera error, payload. The
// payload is not copied; the pointer handed out leads into the reply and is good only as long as
// that buffer keeps its contents. Apart from the refusal, an error leaves payload and payload_len
// untouched.
int qvc_talvik_read_reply(const uint8_t* reply, int length, int8_t* camera_error, const uint8_t** payload,
                          int* payload_len) {
  if (reply == nullptr || length < 0) {
    length = 0;
  }
  // With just one of the two pointers given, the answer is still judged but neither is written.
  const bool wantData = payload != nullptr && payload_len != nullptr;
  // This has to come before the size check: the refusal is a single byte, shorter than the header,
  // and would otherwise be reported as an invalid answer.
  if (length == 1 && reply[0] == QVN_NACK_OFF) {
    QV_KLOG(UTIL_LOG_WARN, "Got a QVN_NACK_OFF");
    if (wantData) {
      *payload = reply;
      *payload_len = 1;
    }
    return QV_ERR_NAK_OFF;
  }
  if (length < QVC_REMOTE_API_RSP_HDR_LEN) {
    QV_KLOG(UTIL_LOG_ERROR, "invalid qvmsg_rsp_size, %d", length);
    if (length != 0) {
      QV_KLOG(UTIL_LOG_ERROR, "ACK byte:%d (0=GOOD, 1=NAK)", reply[0]);
    }
    return QV_ERR_INVALID_PARAM;
  }
  if (reply[0] != 0) {
    QV_KLOG(UTIL_LOG_ERROR, "no ack, got %d", reply[0]);
    if (camera_error != nullptr) {
      *camera_error = static_cast<int8_t>(reply[0]);
    }
    return QV_ERR_NAK;
  }
  // The byte is signed, so 0xff reads as -1. It is stored before it is judged, so a good answer
  // also resets the error an earlier request left behind.
  const int8_t error = static_cast<int8_t>(reply[4]);
  if (camera_error != nullptr) {
    *camera_error = error;
  }
  if (error != 0) {
    QV_KLOG(UTIL_LOG_ERROR, "rtos_error_code, %d", error);
    return QV_ERR;
  }
  if (!wantData) {
    return QV_OK;
  }
  // The declared length is big-endian: bytes 1 and 2 mean 258. If only 10 bytes follow the header,
  // 10 are handed out, which keeps the caller within the answer.
  const int available = length - QVC_REMOTE_API_RSP_HDR_LEN;
  int declared = (reply[5] << 8) | reply[6];
  if (available < declared) {
    QV_KLOG(UTIL_LOG_ERROR, "truncating remote_payload_size, %d, %d", declared, available);
    declared = available;
  }
  *payload = reply + QVC_REMOTE_API_RSP_HDR_LEN;
  *payload_len = declared;
  return QV_OK;
}

int qvc_send_remote_api_talvik(qvc_msg_q_context_t* context, const uint8_t* request, int size,
                               const uint8_t** reply, int* reply_len) {
  if (request == nullptr || size < QVC_REMOTE_API_HDR_LEN) {
    QV_KLOG(UTIL_LOG_ERROR, "invalid remote api request size, %d", size);
    return QV_ERR_INVALID_PARAM;
  }
  const uint8_t* answer = nullptr;
  int answer_len = 0;
  int rc = qvc_send_qvmsg(context, CAT_CGI_CAM_CMD, QVMBOXtoCAMERA, QVMBOXtoQVNET, "YY", request, size,
                          &answer, &answer_len);
  if (rc != QV_OK) {
    QV_KLOG(UTIL_LOG_ERROR, "qvc_send_qvmsg error, %d", rc);
    return rc;
  }
  // The context's camera error changes only once an answer has a full header; a refusal or a short
  // answer leaves the previous value standing.
  return qvc_talvik_read_reply(answer, answer_len, &context->rtos_error, reply, reply_len);
}

int qvc_send_remote_api_for_response_talvik(qvc_msg_q_context_t* context, uint8_t group, uint8_t action,
                                            const uint8_t** reply, int* reply_len) {
  uint8_t request[QVC_REMOTE_API_HDR_LEN];
  qvc_init_remote_api_input_header(request, group, action, 0);
  return qvc_send_remote_api(context, request, sizeof request, reply, reply_len);
}

int qvc_send_remote_api_payload_talvik(qvc_msg_q_context_t* context, uint8_t group, uint8_t action,
                                       const uint8_t* payload, int length) {
  return sendPayload(context, group, action, payload, length, nullptr, nullptr);
}

int qvc_send_remote_api_payload_response_talvik(qvc_msg_q_context_t* context, uint8_t group, uint8_t action,
                                                const uint8_t* payload, int length, const uint8_t** reply,
                                                int* reply_len) {
  return sendPayload(context, group, action, payload, length, reply, reply_len);
}

int qvc_shutter_talvik(qvc_msg_q_context_t* context, uint8_t on) {
  uint8_t mode = 0;
  uint8_t sub_mode = 0;
  int rc = qvc_app_get_mode_sub_mode(context, &mode, &sub_mode);
  if (rc != QV_OK) {
    QV_KLOG(UTIL_LOG_ERROR, "qvc_app_get_mode_sub_mode error, %d", rc);
    return rc;
  }
  // For mode 2 and sub mode 1 the search stops at the ninth row. A pair without a row ends at the
  // -1 row and nothing is pressed.
  const talvik_shutter_row* row = talvik_shutter_table;
  while (row->mode != -1 && !(row->mode == mode && row->sub_mode == sub_mode)) {
    ++row;
  }
  if (row->mode == -1) {
    QV_KLOG(UTIL_LOG_ERROR, "shutter descriptor not found");
    return QV_ERR_INVALID_PARAM;
  }
  int group = row->group;
  int action = on != 0 ? row->action_on : row->action_off;
  // The row for this pair supplies only the match, as its group and action are replaced here. It
  // must stay in the table all the same, or the search would fail before this point.
  if (row->mode == kPhotoMode && row->sub_mode == kPhotoSubModeShutterBySystem) {
    group = REMOTE_GROUP_SYSTEM;
    action = REMOTE_SYSTEM_PHOTO_SHUTTER;
    rc = qvc_send_remote_api_payload(context, static_cast<uint8_t>(group), static_cast<uint8_t>(action),
                                     kSystemShutterPayload, sizeof kSystemShutterPayload);
  } else {
    rc = qvc_send_simple_remote_api(context, static_cast<uint8_t>(group), static_cast<uint8_t>(action));
  }
  if (rc != QV_OK) {
    QV_KLOG(UTIL_LOG_ERROR, "command g/a, %d,%d, error, %d", group, action, rc);
    // A refusal keeps its own code: the shutter was not pressed.
    return rc == QV_ERR_NAK_OFF ? QV_ERR_NAK_OFF : QV_ERR_INVALID_PARAM;
  }
  return QV_OK;
}
