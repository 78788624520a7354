// The white-balance adjustment that photo and multi-shot modes share after an
// exposure-time change.
#pragma once

#include <cstdint>

#include "qvc_commands.h"

struct qvc_white_balance_road {
  uint8_t group;
  uint8_t get_action;
  uint8_t set_action;
  const char* get_name;  // "qvc_photo_white_balance_get", ...
  const char* set_name;
};

int qvc_white_balance_best_fit(qvc_msg_q_context_t* context, const qvc_white_balance_road& road,
                               int exposure);
