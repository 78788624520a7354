// Cameras of models 15 to 17 take two-letter camera commands instead of
// remote-API requests. Until their translations are in place, the adapter
// refuses every request without sending anything, so no caller takes an
// unsent command for a done one.
#include "qvErrno.h"
#include "qvLog.h"
#include "qvc_commands.h"

namespace {

int refuse(int group, int action) {
  QV_KLOG(UTIL_LOG_ERROR, "no brennfield translation for groupId:%d apiID:%d\n", group, action);
  return QV_ERR_NOT_SUPPORTED;
}

int sendRemoteApi(qvc_msg_q_context_t*, const uint8_t* request, int size, const uint8_t**, int*) {
  const bool header = request != nullptr && size >= QVC_REMOTE_API_HDR_LEN;
  return refuse(header ? request[1] : -1, header ? request[2] : -1);
}

int sendForResponse(qvc_msg_q_context_t*, uint8_t group, uint8_t action, const uint8_t**, int*) {
  return refuse(group, action);
}

int sendPayload(qvc_msg_q_context_t*, uint8_t group, uint8_t action, const uint8_t*, int) {
  return refuse(group, action);
}

int sendPayloadResponse(qvc_msg_q_context_t*, uint8_t group, uint8_t action, const uint8_t*, int,
                        const uint8_t**, int*) {
  return refuse(group, action);
}

int shutter(qvc_msg_q_context_t*, uint8_t on) {
  return refuse(REMOTE_GROUP_VIDEO, on != 0 ? REMOTE_VIDEO_SHUTTER_ON : REMOTE_VIDEO_SHUTTER_OFF);
}

}  // namespace

const protocol_function_map_t protocol_function_map_brennfield = {
    sendRemoteApi, sendForResponse, sendPayload, sendPayloadResponse, shutter,
};
