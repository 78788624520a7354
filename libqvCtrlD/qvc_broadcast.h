// Live-stream (broadcast) mode over the remote API, group 5: even actions
// read, odd actions set. Each takes the caller's context first and returns 0
// or a code of qvc_commands.h. Getters need the reply length stated (else
// "rsp_size exp/act" and -3); null outs give -3 without a request. Multi-byte
// values travel big-endian.
#pragma once

#include <cstdint>

#include "qvc_commands.h"

enum qvc_broadcast_window_size_t : int {
  QVC_BROADCAST_WINDOW_SIZE_0 = 0,
  QVC_BROADCAST_WINDOW_SIZE_1,
  QVC_BROADCAST_WINDOW_SIZE_2,
  QVC_BROADCAST_WINDOW_SIZE_3,
  QVC_BROADCAST_WINDOW_SIZE_4,
  QVC_BROADCAST_WINDOW_SIZE_5,
  QVC_BROADCAST_WINDOW_SIZE_6,
  QVC_BROADCAST_WINDOW_SIZE_7,
  QVC_BROADCAST_WINDOW_SIZE_8,
  QVC_BROADCAST_WINDOW_SIZE_9,
};

constexpr int QVC_BROADCAST_SETTINGS_SIZE = 21;
constexpr int QVC_BROADCAST_STATUS_SIZE = 11;

// The camera's records as it sends them; the library does not read them.
struct qvc_broadcast_settings {
  uint8_t bytes[QVC_BROADCAST_SETTINGS_SIZE];
};
struct qvc_broadcast_status {
  uint8_t bytes[QVC_BROADCAST_STATUS_SIZE];
};

extern "C" {

// One byte each unless stated.
int qvc_broadcast_set_default_sub_mode(qvc_msg_q_context_t* context, uint8_t value);       // (5, 1)
int qvc_broadcast_set_res_fps_fov(qvc_msg_q_context_t* context, uint8_t res, uint8_t fps,  // (5, 3)
                                  uint8_t fov);
int qvc_broadcast_set_record_res_fps_fov(qvc_msg_q_context_t* context, uint8_t res,  // (5, 5)
                                         uint8_t fps, uint8_t fov);
int qvc_broadcast_set_start(qvc_msg_q_context_t* context, uint8_t value);           // (5, 6)
int qvc_broadcast_set_stop(qvc_msg_q_context_t* context);                           // (5, 7), no payload
int qvc_broadcast_set_privacy(qvc_msg_q_context_t* context, uint8_t value);         // (5, 9)
int qvc_broadcast_set_bstatus(qvc_msg_q_context_t* context, uint8_t value);         // (5, 11)
int qvc_broadcast_set_viewers_count(qvc_msg_q_context_t* context, uint32_t value);  // (5, 13), 4 bytes
int qvc_broadcast_set_enable(qvc_msg_q_context_t* context, uint8_t value);          // (5, 15)
int qvc_broadcast_set_gop_size(qvc_msg_q_context_t* context, uint8_t value);        // (5, 17)
int qvc_broadcast_set_idr_interval(qvc_msg_q_context_t* context, uint8_t value);    // (5, 19)
int qvc_broadcast_set_bit_rate(qvc_msg_q_context_t* context, uint32_t value);       // (5, 21), 4 bytes
// (5, 23) {code of the window size}; a size outside 0..9 gives -3.
int qvc_broadcast_set_window_size(qvc_msg_q_context_t* context, int window_size);

int qvc_broadcast_get_default_sub_mode(qvc_msg_q_context_t* context, uint32_t* value);  // (5, 0), 4 bytes
int qvc_broadcast_get_res_fps_fov(qvc_msg_q_context_t* context, uint8_t* res, uint8_t* fps,
                                  uint8_t* fov);  // (5, 2), 3 bytes
int qvc_broadcast_get_record_res_fps_fov(qvc_msg_q_context_t* context, uint8_t* res, uint8_t* fps,
                                         uint8_t* fov);                                 // (5, 4), 3 bytes
int qvc_broadcast_get_privacy(qvc_msg_q_context_t* context, uint8_t* value);            // (5, 8)
int qvc_broadcast_get_bstatus(qvc_msg_q_context_t* context, uint8_t* value);            // (5, 10)
int qvc_broadcast_get_viewers_count(qvc_msg_q_context_t* context, uint32_t* value);     // (5, 12), 4 bytes
int qvc_broadcast_get_enable(qvc_msg_q_context_t* context, uint32_t* value);            // (5, 14), 4 bytes
int qvc_broadcast_get_gop_size(qvc_msg_q_context_t* context, uint8_t* value);           // (5, 16)
int qvc_broadcast_get_idr_interval(qvc_msg_q_context_t* context, uint8_t* value);       // (5, 18)
int qvc_broadcast_get_bit_rate(qvc_msg_q_context_t* context, uint32_t* value);          // (5, 20), 4 bytes
int qvc_broadcast_get_window_size(qvc_msg_q_context_t* context, uint8_t* value);        // (5, 22), as sent
int qvc_broadcast_get_progress_counter(qvc_msg_q_context_t* context, uint32_t* value);  // (5, 24), 4 bytes
// (5, 25) and (5, 26): the first 21 (11) bytes of the reply fill the record;
// bytes beyond it are not copied.
int qvc_broadcast_get_settings(qvc_msg_q_context_t* context, qvc_broadcast_settings* settings);
int qvc_broadcast_get_status(qvc_msg_q_context_t* context, qvc_broadcast_status* status);

}  // extern "C"
