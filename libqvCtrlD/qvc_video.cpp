/*
 * Reads and changes the camera's video resolution, frame rate and field of view, and checks the
 * shutter against the frame rate. The getters send a query and pick bytes out of the reply by
 * position. The setters for one value read the current three, replace one and pass them to
 * qvc_video_set_res_fps_fov, which asks for the matching capability list and may correct fps and
 * fov before the three bytes go out. Nothing is remembered between calls, so each one queries
 * again and needs a working context.
 */
#include "qvc_video.h"

#include "qvErrno.h"
#include "qvLog.h"
#include "qvc_setup.h"

namespace {

// Handed to the query as the reply length, although only byte 1 of the reply is read.
constexpr int kSubModeReplyMin = 29;
// A reply of this length just reaches the shutter byte. The same check covers resolution and frame
// rate only while their offsets are not above the shutter's.
constexpr int kSettingsReplyMin = QVC_SETTINGS_VIDEO_SHUTTER + 1;

// Exposure times allowed at each frame rate (index); a 0 in the last place
// (auto) is allowed too.
constexpr int kShutterFpsRows = 13;
// The order inside a row does not matter to the lookup. Row 2 accepts 12, 17, 21 and 0; row 0 has
// no 0, so a shutter of 0 fails there.
constexpr int8_t kShutterTable[kShutterFpsRows][4] = {
    {18, 22, 23, 24}, {13, 18, 22, 23}, {12, 17, 21, 0}, {10, 15, 20, 0}, {9, 14, 19, 0},
    {8, 13, 18, 22},  {7, 12, 17, 21},  {6, 11, 16, 0},  {5, 8, 13, 18},  {4, 7, 12, 17},
    {3, 6, 11, 16},   {2, 5, 8, 13},    {1, 4, 7, 12},
};

// Which capability list the camera reports depends on the video sub mode.
uint8_t capabilityFilter(int8_t sub_mode) {
  // Sub modes other than 1 and 2, including the -1 that stands for "not read", get filter 0.
  switch (sub_mode) {
    case 1:
      return 8;
    case 2:
      return 1;
    default:
      return 0;
  }
}

// A sub mode that cannot be read is logged but does not stop the caller: the request then goes out
// with filter 0.
uint8_t currentCapabilityFilter(qvc_msg_q_context_t* context) {
  int8_t sub_mode = -1;
  int rc = qvc_video_get_current_sub_mode(context, &sub_mode);
  if (rc != QV_OK) {
    QV_KLOG(UTIL_LOG_ERROR, "qvc_video_get_current_sub_mode error, %d\n", rc);
    sub_mode = -1;
  }
  return capabilityFilter(sub_mode);
}

// Tells setOne which of the three current values gives way to the new one.
enum class Replace { kRes, kFps, kFov };

// The set command carries all three values, so changing one means reading the other two first.
// With 9/5/0 current, kFps and value 8 pass on 9/8/0. If the read fails nothing is sent, since
// zeros would otherwise be taken as real settings.
int setOne(qvc_msg_q_context_t* context, Replace which, int value) {
  uint8_t res = 0;
  uint8_t fps = 0;
  uint8_t fov = 0;
  int rc = qvc_video_get_res_fps_fov(context, &res, &fps, &fov);
  if (rc != QV_OK) {
    QV_KLOG(UTIL_LOG_ERROR, "qvc_video_get_res_fps_fov error, %d\n", rc);
    return rc;
  }
  switch (which) {
    case Replace::kRes:
      return qvc_video_set_res_fps_fov(context, value, fps, fov);
    case Replace::kFps:
      return qvc_video_set_res_fps_fov(context, res, value, fov);
    case Replace::kFov:
      return qvc_video_set_res_fps_fov(context, res, fps, value);
  }
  // Reached only when `which` holds none of the three enumerators. The switch has no default,
  // which lets a compiler warn when an enumerator is added but not handled.
  return QV_ERR_INVALID_PARAM;
}

}  // namespace

// The reply holds res, fps and fov in that order, and the 3 in the query matches the bytes read.
// Each output may be null if it is not wanted; on an error none of them is written.
int qvc_video_get_res_fps_fov(qvc_msg_q_context_t* context, uint8_t* res, uint8_t* fps, uint8_t* fov) {
  const uint8_t* reply = nullptr;
  int rc = qvc_send_remote_api_query(context, REMOTE_GROUP_VIDEO, REMOTE_VIDEO_RES_FPS_FOV_GET, nullptr, 0, 3,
                                     &reply, nullptr);
  if (rc != QV_OK) {
    return rc;
  }
  if (res != nullptr) {
    *res = reply[0];
  }
  if (fps != nullptr) {
    *fps = reply[1];
  }
  if (fov != nullptr) {
    *fov = reply[2];
  }
  return QV_OK;
}

// On an error *sub_mode keeps the caller's value. The byte is taken as signed, so 0xff arrives as
// -1.
int qvc_video_get_current_sub_mode(qvc_msg_q_context_t* context, int8_t* sub_mode) {
  if (sub_mode == nullptr) {
    QV_KLOG(UTIL_LOG_ERROR, "null current_sub_mode\n");
    return QV_ERR_INVALID_PARAM;
  }
  const uint8_t* reply = nullptr;
  int rc = qvc_send_remote_api_query(context, REMOTE_GROUP_VIDEO, REMOTE_VIDEO_CURRENT_SUB_MODE_GET, nullptr,
                                     0, kSubModeReplyMin, &reply, nullptr);
  if (rc != QV_OK) {
    return rc;
  }
  *sub_mode = static_cast<int8_t>(reply[1]);
  return QV_OK;
}

int qvc_video_get_current_res_fps_shutter(qvc_msg_q_context_t* context, int8_t* res, int8_t* fps,
                                          int8_t* shutter) {
  QV_KLOG(UTIL_LOG_DEBUG, "QVCONTROL_GET_ALL_SETTINGS:");
  // A null output is only logged, not refused: the shutter check passes null for the resolution it
  // does not need.
  if (res == nullptr || fps == nullptr || shutter == nullptr) {
    QV_KLOG(UTIL_LOG_DEBUG, "NULL input res %p, fps %p, shutter %p", static_cast<void*>(res),
            static_cast<void*>(fps), static_cast<void*>(shutter));
  }
  // The outputs become -1 before the request, so a caller that ignores the return code still sees
  // "unknown" and not an old value.
  int8_t* outs[] = {res, fps, shutter};
  for (int8_t* out : outs) {
    if (out != nullptr) {
      *out = -1;
    }
  }
  const uint8_t* reply = nullptr;
  int length = 0;
  int rc = qvc_send_remote_api_for_response(context, REMOTE_GROUP_SETUP, REMOTE_SETUP_ALL_SETTINGS_GET,
                                            &reply, &length);
  if (rc != QV_OK) {
    QV_KLOG(UTIL_LOG_ERROR, "qvc_send_remote_api_for_response error, %d\n", rc);
    return rc;
  }
  if (reply == nullptr || length < kSettingsReplyMin) {
    QV_KLOG(UTIL_LOG_ERROR, "rsp_size exp/act, %d,%d\n", kSettingsReplyMin, length);
    return QV_ERR_INVALID_PARAM;
  }
  // Must keep the order of `outs`, because the loop pairs the two arrays by index.
  const int offsets[] = {QVC_SETTINGS_VIDEO_RES, QVC_SETTINGS_VIDEO_FPS, QVC_SETTINGS_VIDEO_SHUTTER};
  for (int i = 0; i < 3; ++i) {
    if (outs[i] != nullptr) {
      *outs[i] = static_cast<int8_t>(reply[offsets[i]]);
    }
  }
  return QV_OK;
}

// `list` needs room for QVC_RES_LIST_MAX bytes. Success means at least one entry, which
// qvc_video_reset_to_valid_res_fps_fov relies on when it takes list[0]; after a failed request
// *count is 0.
int qvc_get_res_list(qvc_msg_q_context_t* context, uint8_t* list, int* count) {
  if (list == nullptr || count == nullptr) {
    QV_KLOG(UTIL_LOG_ERROR, "null res_list or count\n");
    return QV_ERR_INVALID_PARAM;
  }
  *count = 0;
  const uint8_t filter[1] = {currentCapabilityFilter(context)};
  const uint8_t* reply = nullptr;
  int length = 0;
  int rc =
      qvc_send_remote_api_payload_response(context, REMOTE_GROUP_VIDEO, REMOTE_VIDEO_CAPABILITY_RES_LIST_GET,
                                           filter, sizeof filter, &reply, &length);
  if (rc != QV_OK) {
    QV_KLOG(UTIL_LOG_ERROR, "REMOTE_VIDEO_CAPABILITY_RES_LIST_GET error, %d\n", rc);
    return rc;
  }
  // A list longer than the caller's room is not cut: a shortened list could
  // drop the current resolution and force a change the camera did not ask for.
  if (reply == nullptr || length <= 0 || length > QVC_RES_LIST_MAX) {
    QV_KLOG(UTIL_LOG_ERROR, "REMOTE_VIDEO_CAPABILITY_RES_LIST_GET invalid rsp_size, %d\n", length);
    return QV_ERR_INVALID_PARAM;
  }
  for (int i = 0; i < length; ++i) {
    list[i] = reply[i];
  }
  *count = length;
  return QV_OK;
}

// Sends the three values without asking for capabilities. The limits are exclusive, so a value
// equal to its limit is refused, and they are tested on the full int before it is narrowed to a
// byte.
int qvc_video_set_res_fps_fov_camera(qvc_msg_q_context_t* context, int res, int fps, int fov) {
  if (res >= QVC_VIDEO_RES_LIMIT) {
    QV_KLOG(UTIL_LOG_ERROR, "invalid res, %d\n", res);
    return QV_ERR_INVALID_PARAM;
  }
  if (fps >= QVC_VIDEO_FPS_LIMIT) {
    QV_KLOG(UTIL_LOG_ERROR, "invalid fps, %d\n", fps);
    return QV_ERR_INVALID_PARAM;
  }
  if (fov >= QVC_VIDEO_FOV_LIMIT) {
    QV_KLOG(UTIL_LOG_ERROR, "invalid fov, %d\n", fov);
    return QV_ERR_INVALID_PARAM;
  }
  const uint8_t payload[3] = {static_cast<uint8_t>(res), static_cast<uint8_t>(fps),
                              static_cast<uint8_t>(fov)};
  return qvc_send_remote_api_payload(context, REMOTE_GROUP_VIDEO, REMOTE_VIDEO_RES_FPS_FOV_SET, payload,
                                     sizeof payload);
}

// Asks which fields of view go with this filter, format, resolution and frame rate. Byte 0 of the
// reply is the frame rate to use, the bytes after it are the allowed fov values. With fov 4 and a
// reply of 5, 0, 2 the camera is sent fps 5 and fov 0; with fov 2 it keeps 2. The resolution is
// never altered here.
int qvc_video_set_res_fps_fov(qvc_msg_q_context_t* context, int res, int fps, int fov) {
  uint8_t format = 0;
  int rc = qvc_setup_get_video_format(context, &format);
  if (rc != QV_OK) {
    QV_KLOG(UTIL_LOG_ERROR, "qvc_setup_get_video_format error, %d\n", rc);
    return rc;
  }
  const uint8_t filter = currentCapabilityFilter(context);
  QV_KLOG(UTIL_LOG_DEBUG, "Sending CAP Remote API caps_filter, 0x%0X, format:%d new_res:%d curr_fps:%d\n",
          filter, format, res, fps);
  const uint8_t payload[4] = {filter, format, static_cast<uint8_t>(res), static_cast<uint8_t>(fps)};
  const uint8_t* reply = nullptr;
  int length = 0;
  rc = qvc_send_remote_api_payload_response(context, REMOTE_GROUP_VIDEO, REMOTE_VIDEO_CAPABILITY_FOV_LIST_GET,
                                            payload, sizeof payload, &reply, &length);
  if (rc == QV_ERR_NOT_SUPPORTED) {
    // The adapter cannot tell: the values go to the camera as given.
  } else if (rc != QV_OK) {
    QV_KLOG(UTIL_LOG_ERROR, "REMOTE_VIDEO_CAPABILITY_FOV_LIST_GET error, %d\n", rc);
    return rc;
  } else if (reply == nullptr || length < 1) {
    QV_KLOG(UTIL_LOG_ERROR, "REMOTE_VIDEO_CAPABILITY_FOV_LIST_GET invalid rsp_size, %d\n", length);
    return QV_ERR_INVALID_PARAM;
  } else {
    // A reply of one byte lists no fov: the requested one stays and only the frame rate is taken
    // over.
    if (length > 1) {
      bool allowed = false;
      for (int i = 1; i < length && !allowed; ++i) {
        allowed = reply[i] == fov;
      }
      if (allowed) {
        QV_KLOG(UTIL_LOG_DEBUG, "Reusing new fov same as curr, %d\n", fov);
      } else {
        // The first listed value replaces a fov that is not in the list.
        fov = reply[1];
      }
    }
    // Applies even when the fov was accepted, so the frame rate sent can differ from the one asked
    // for.
    fps = reply[0];
  }
  QV_KLOG(UTIL_LOG_DEBUG, "Setting new res:%d fps:%d fov:%d", res, fps, fov);
  return qvc_video_set_res_fps_fov_camera(context, res, fps, fov);
}

int qvc_video_set_res(qvc_msg_q_context_t* context, int res) {
  return setOne(context, Replace::kRes, res);
}

// The value is a request: when a capability reply arrives, its first byte decides the frame rate
// that is sent.
int qvc_video_set_fps(qvc_msg_q_context_t* context, int fps) {
  return setOne(context, Replace::kFps, fps);
}

int qvc_video_set_fov(qvc_msg_q_context_t* context, int fov) {
  return setOne(context, Replace::kFov, fov);
}

// Moves the camera to a combination it offers now. A current resolution that is still listed is
// kept, otherwise one is chosen from the list; frame rate and fov are then fitted by
// qvc_video_set_res_fps_fov.
int qvc_video_reset_to_valid_res_fps_fov(qvc_msg_q_context_t* context) {
  uint8_t res = 0;
  uint8_t fps = 0;
  uint8_t fov = 0;
  int rc = qvc_video_get_res_fps_fov(context, &res, &fps, &fov);
  if (rc != QV_OK) {
    QV_KLOG(UTIL_LOG_ERROR, "qvc_video_get_res_fps_fov err=, %d\n", rc);
    return rc;
  }
  QV_KLOG(UTIL_LOG_DEBUG, "Current res:%d fps:%d fov:%d", res, fps, fov);
  uint8_t list[QVC_RES_LIST_MAX];
  int count = 0;
  rc = qvc_get_res_list(context, list, &count);
  if (rc != QV_OK) {
    QV_KLOG(UTIL_LOG_ERROR, "qvc_get_res_list err=, %d\n", rc);
    return rc;
  }
  QV_KLOG(UTIL_LOG_DEBUG, "Number available res in this mode:%d", count);
  bool offered = false;
  for (int i = 0; i < count && !offered; ++i) {
    offered = list[i] == res;
  }
  if (!offered) {
    // Ends with the smallest entry below the current resolution if that is also below list[0],
    // otherwise with list[0]. For res 6, the list 9, 4, 1, 7 gives 1, while 9, 7 gives 9.
    uint8_t chosen = list[0];
    for (int i = 0; i < count; ++i) {
      if (list[i] < res && list[i] < chosen) {
        chosen = list[i];
      }
    }
    res = chosen;
    QV_KLOG(UTIL_LOG_DEBUG, "cur res not valid, force new resolution= %d \n", res);
  }
  // Sent even if the resolution did not change, because this call is what corrects the frame rate
  // and fov.
  rc = qvc_video_set_res_fps_fov(context, res, fps, fov);
  if (rc != QV_OK) {
    QV_KLOG(UTIL_LOG_ERROR, "qvc_video_get_res_fps_fov err=, %d\n", rc);
  }
  return rc;
}

int qvc_video_validate_shutter(qvc_msg_q_context_t* context, bool* valid) {
  if (valid == nullptr) {
    QV_KLOG(UTIL_LOG_ERROR, "null valid\n");
    return QV_ERR_INVALID_PARAM;
  }
  // The check follows a setting already made: it answers 0 whatever it
  // could read. Settings that cannot be read leave the shutter as it is.
  *valid = true;
  int8_t fps = -1;
  int8_t shutter = -1;
  int rc = qvc_video_get_current_res_fps_shutter(context, nullptr, &fps, &shutter);
  if (rc != QV_OK) {
    QV_KLOG(UTIL_LOG_ERROR, "shutter not checked, settings not read, %d\n", rc);
    return QV_OK;
  }
  // The frame rate is the row index of the table, so it has to be in range before the lookup.
  // Without a row there is nothing to judge by and *valid stays true.
  if (fps < 0 || fps >= kShutterFpsRows) {
    QV_KLOG(UTIL_LOG_ERROR, "no shutter row for fps, %d\n", fps);
    return QV_OK;
  }
  bool found = false;
  // At fps 2 a shutter of 21 is found, while 22 is not and makes *valid false.
  for (int8_t allowed : kShutterTable[fps]) {
    found = found || allowed == shutter;
  }
  *valid = found;
  return QV_OK;
}

int qvc_video_arvolt_reset(qvc_msg_q_context_t* context) {
  return qvc_send_simple_remote_api(context, REMOTE_GROUP_VIDEO, REMOTE_VIDEO_ARVOLT_RESET);
}
