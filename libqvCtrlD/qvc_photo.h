// Photo capture-mode operations of the remote API. Each takes the caller's
// context first and returns 0 or a code of qvc_commands.h.
#pragma once

#include "qvc_commands.h"

extern "C" {

// (3, 22).
int qvc_photo_arvolt_reset(qvc_msg_q_context_t* context);
// After the exposure time was chosen (0 auto): with a fixed exposure time
// and the white balance on auto (0), sets the white balance to 2 ((3, 13)).
// The white balance is read with (3, 12); a failed read, a reply of more
// than 4 bytes or a value above 11 counts as auto. 0 or the set's error.
int qvc_photo_set_white_balance_best_fit(qvc_msg_q_context_t* context, int exposure);

}  // extern "C"
