// Multi-shot capture-mode operations of the remote API: Arvolt reset, the
// white balance and night-lapse rate that follow an exposure-time change.
// Each takes the caller's context first and returns 0 or a code of
// qvc_commands.h.
#pragma once

#include <cstdint>

#include "qvc_commands.h"

// Night-lapse rate indexes 0..11 and exposure indexes 0..6.
constexpr int QVC_NIGHTLAPSE_RATES = 12;
constexpr int QVC_NIGHTLAPSE_EXPOSURES = 7;
// The rate of 0 seconds: as fast as the exposure allows.
constexpr int QVC_NIGHTLAPSE_RATE_CONTINUOUS = 9;

extern "C" {

// (4, 26).
int qvc_multishot_arvolt_reset(qvc_msg_q_context_t* context);
// As qvc_photo_set_white_balance_best_fit with (4, 16) and (4, 17).
int qvc_multishot_set_white_balance_best_fit(qvc_msg_q_context_t* context, int exposure);
// (4, 8): reply of at least 1 byte; -3 for null out.
int qvc_multishot_nightlapse_rate_get(qvc_msg_q_context_t* context, uint8_t* rate);
// (4, 9) {rate} as its low byte; a rate of 12 or more gives -3.
int qvc_multishot_nightlapse_rate_set(qvc_msg_q_context_t* context, int rate);
// When the current rate's interval is not longer than the exposure of the
// index, sets the continuous rate. An index outside 0..6 (no request) and a
// current rate outside 0..11 leave the rate alone with 0.
int qvc_multishot_nightlapse_rate_best_fit(qvc_msg_q_context_t* context, int exposure_index);

}  // extern "C"
