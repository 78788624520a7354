// Operation states of a provisioning attempt, as the "CZ", "CY" and "NS"
// messages carry them, and the interface modes of the "G" element.
#pragma once

#include <cstdint>

#include "athState.h"
#include "qvWifiWire.h"

inline const char* op_state_name(int state) {
  static const char* const kNames[OP_MAX] = {
      "OP_NEVER_STARTED",    "OP_STARTED",   "OP_ABORTED",      "OP_CANCELLED",
      "OP_COMPLETE_OK",      "OP_05",        "OP_06",           "OP_07",
      "OP_UNSUPPORTED_TYPE", "OP_EULA_PASS", "OP_FAILED_ASSOC", "OP_BAD_PASSWORD",
      "OP_EULA_BLOCK"};
  return state >= 0 && state < OP_MAX ? kNames[state] : "OP_UNKNOWN";
}
