// Values the Wi-Fi manager and the network manager exchange on their link:
// the outcome of a connection or provisioning attempt ("CQ", "CY", "CZ",
// "NS") and the interface modes ("WI", "BI" and the TLV_MODES element).
#pragma once

#include <cstdint>

enum qvOpResult : uint8_t {
  OP_NEVER_STARTED = 0,
  OP_STARTED = 1,
  OP_ABORTED = 2,
  OP_CANCELLED = 3,
  OP_COMPLETE_OK = 4,
  OP_UNSUPPORTED_TYPE = 8,
  OP_EULA_PASS = 9,
  OP_FAILED_ASSOC = 10,
  OP_BAD_PASSWORD = 11,
  OP_EULA_BLOCK = 12,
  OP_MAX = 13,
  OP_END = 14,
};

enum qvIfMode : uint8_t {
  IFMODES_NC = 0,
  IFMODES_ON = 1,
  IFMODES_ON_NET = 2,
  IFMODES_OFF = 3,
  IFMODES_BOUNCE_UP = 4,
  IFMODES_ON_PAIR = 5,
  IFMODES_BOUNCE_IF = 6,
  IFMODES_ON_RC = 7,
  IFMODE_END = 8,
};
