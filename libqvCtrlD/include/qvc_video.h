// Video capture-mode operations of the remote API: resolution, frame rate and
// field of view with the camera's capability lists, the current sub mode, the
// shutter's validity for the frame rate, and the Arvolt reset. Each takes the
// caller's context first and returns 0 or a code of qvc_commands.h; a reply
// shorter than the query needs gives -3.
#pragma once

#include <cstdint>

#include "qvc_commands.h"

// Room of a resolution list (qvc_get_res_list).
constexpr int QVC_RES_LIST_MAX = 20;
// Limits of qvc_video_set_res_fps_fov_camera: values below them are valid.
constexpr int QVC_VIDEO_RES_LIMIT = 20;
constexpr int QVC_VIDEO_FPS_LIMIT = 14;
constexpr int QVC_VIDEO_FOV_LIMIT = 5;
// Bytes of the settings blob that qvc_video_get_current_res_fps_shutter reads.
constexpr int QVC_SETTINGS_VIDEO_RES = 34;
constexpr int QVC_SETTINGS_VIDEO_FPS = 35;
constexpr int QVC_SETTINGS_VIDEO_SHUTTER = 48;

extern "C" {

// (2, 2): reply of at least 3 bytes {res, fps, fov}; outs may be null.
int qvc_video_get_res_fps_fov(qvc_msg_q_context_t* context, uint8_t* res, uint8_t* fps, uint8_t* fov);
// (2, 29): reply of at least 29 bytes, byte 1 (signed); -3 for null out.
int qvc_video_get_current_sub_mode(qvc_msg_q_context_t* context, int8_t* sub_mode);
// (7, 30): the settings blob; res, fps and shutter are its bytes 34, 35 and
// 48 as signed bytes. Outputs start at -1 and may be null; a reply shorter
// than 49 bytes gives -3.
int qvc_video_get_current_res_fps_shutter(qvc_msg_q_context_t* context, int8_t* res, int8_t* fps,
                                          int8_t* shutter);
// (2, 34) {capability filter}: every reply byte one resolution. The list has
// room for QVC_RES_LIST_MAX; an empty reply or one of more entries gives -3
// with *count 0 and the list untouched. The filter is 8 in video sub mode 1,
// 1 in sub mode 2, else 0 (also when the sub mode cannot be read).
int qvc_get_res_list(qvc_msg_q_context_t* context, uint8_t* list, int* count);
// (2, 3) {res, fps, fov}, each as its low byte; one at its limit or above
// gives -3.
int qvc_video_set_res_fps_fov_camera(qvc_msg_q_context_t* context, int res, int fps, int fov);
// Asks the camera which frame rate and fields of view the resolution allows
// in the current video format and sub mode ((2, 36)), takes its frame rate,
// keeps the field of view when allowed (else the first allowed one) and sets
// all three. An adapter without capability lists (-104) sets them as given.
int qvc_video_set_res_fps_fov(qvc_msg_q_context_t* context, int res, int fps, int fov);
// Reads (2, 2) and sets the three with one of them replaced.
int qvc_video_set_res(qvc_msg_q_context_t* context, int res);
int qvc_video_set_fps(qvc_msg_q_context_t* context, int fps);
int qvc_video_set_fov(qvc_msg_q_context_t* context, int fov);
// After a mode change: keeps the current resolution when the mode offers it,
// else takes the smallest offered one below it (the first offered when none
// is below), and sets resolution, frame rate and field of view again.
int qvc_video_reset_to_valid_res_fps_fov(qvc_msg_q_context_t* context);
// *valid tells whether the current exposure time is allowed at the current
// frame rate. Null out -3; otherwise 0, also when the settings cannot be read
// (*valid is then true); a frame rate outside the table counts as valid.
int qvc_video_validate_shutter(qvc_msg_q_context_t* context, bool* valid);
// (2, 26).
int qvc_video_arvolt_reset(qvc_msg_q_context_t* context);

}  // extern "C"
