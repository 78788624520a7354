/*
 * Reads and sets the camera's mode and stream values with remote-API requests that carry at most
 * two payload bytes. Setters send the low byte of each value without a range check, so a refusal
 * has to come from the camera. Getters name the smallest reply they need in the query and read the
 * bytes only after QV_OK. The mode pair read here is also what qvc_shutter_talvik uses to choose
 * its command.
 */
#include "qvc_setup.h"

#include "qvErrno.h"
#include "qvLog.h"

namespace {

// Higher bits are lost without an error: 300 goes out as 44.
int setByte(qvc_msg_q_context_t* context, uint8_t group, uint8_t action, uint32_t value) {
  const uint8_t payload[1] = {static_cast<uint8_t>(value & 0xff)};
  return qvc_send_remote_api_payload(context, group, action, payload, sizeof payload);
}

}  // namespace

// The camera judges its modes: each goes as its low byte.
int qvc_app_set_mode(qvc_msg_q_context_t* context, int mode) {
  return setByte(context, REMOTE_GROUP_APP_MODE, REMOTE_APP_MODE_SET, static_cast<uint32_t>(mode));
}

int qvc_app_set_mode_sub_mode(qvc_msg_q_context_t* context, int mode, int sub_mode) {
  const uint8_t payload[2] = {static_cast<uint8_t>(mode), static_cast<uint8_t>(sub_mode)};
  return qvc_send_remote_api_payload(context, REMOTE_GROUP_APP_MODE, REMOTE_APP_MODE_SUB_MODE_SET, payload,
                                     sizeof payload);
}

// Either out argument may be null if the caller needs just one of the two. On an error both keep
// their previous values.
int qvc_app_get_mode_sub_mode(qvc_msg_q_context_t* context, uint8_t* mode, uint8_t* sub_mode) {
  const uint8_t* reply = nullptr;
  // The minimum of 2 bytes covers both reply[0] and reply[1].
  int rc = qvc_send_remote_api_query(context, REMOTE_GROUP_APP_MODE, REMOTE_APP_MODE_SUB_MODE_GET, nullptr, 0,
                                     2, &reply, nullptr);
  if (rc != QV_OK) {
    return rc;
  }
  if (mode != nullptr) {
    *mode = reply[0];
  }
  if (sub_mode != nullptr) {
    *sub_mode = reply[1];
  }
  return QV_OK;
}

int qvc_setup_get_video_format(qvc_msg_q_context_t* context, uint8_t* format) {
  if (format == nullptr) {
    QV_KLOG(UTIL_LOG_ERROR, "null video_format\n");
    return QV_ERR_INVALID_PARAM;
  }
  const uint8_t* reply = nullptr;
  int rc = qvc_send_remote_api_query(context, REMOTE_GROUP_SETUP, REMOTE_SETUP_VIDEO_FORMAT_GET, nullptr, 0,
                                     1, &reply, nullptr);
  if (rc != QV_OK) {
    return rc;
  }
  *format = reply[0];
  return QV_OK;
}

int qvc_stream_set_gop_size(qvc_msg_q_context_t* context, uint32_t value) {
  return setByte(context, REMOTE_GROUP_STREAM, REMOTE_STREAM_GOP_SIZE_SET, value);
}

int qvc_stream_set_idr_interval(qvc_msg_q_context_t* context, uint32_t value) {
  return setByte(context, REMOTE_GROUP_STREAM, REMOTE_STREAM_IDR_INTERVAL_SET, value);
}

int qvc_stream_set_bit_rate(qvc_msg_q_context_t* context, uint32_t value) {
  return setByte(context, REMOTE_GROUP_STREAM, REMOTE_STREAM_BIT_RATE_SET, value);
}
