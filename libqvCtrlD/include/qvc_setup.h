// App mode, setup and preview-stream operations of the remote API. Each takes
// the caller's context first and returns 0 or a code of qvc_commands.h.
#pragma once

#include <cstdint>

#include "qvc_commands.h"

extern "C" {

// (1, 1) {mode}: the mode's low byte.
int qvc_app_set_mode(qvc_msg_q_context_t* context, int mode);
// (1, 5) {mode, sub mode}: the low byte of each.
int qvc_app_set_mode_sub_mode(qvc_msg_q_context_t* context, int mode, int sub_mode);
// (1, 4): reply of at least 2 bytes {mode, sub mode}; either out may be null.
int qvc_app_get_mode_sub_mode(qvc_msg_q_context_t* context, uint8_t* mode, uint8_t* sub_mode);
// (7, 18): reply of at least 1 byte, the video format; -3 for null out.
int qvc_setup_get_video_format(qvc_msg_q_context_t* context, uint8_t* format);
// (10, 3), (10, 5), (10, 7): one byte, the value's low byte.
int qvc_stream_set_gop_size(qvc_msg_q_context_t* context, uint32_t value);
int qvc_stream_set_idr_interval(qvc_msg_q_context_t* context, uint32_t value);
int qvc_stream_set_bit_rate(qvc_msg_q_context_t* context, uint32_t value);

}  // extern "C"
