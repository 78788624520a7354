// Values the Wi-Fi manager and the network manager exchange on their link:
// the outcome of a connection or provisioning attempt ("CQ", "CY", "CZ",
// "NS"), the interface modes ("WI", "BI" and the TLV_MODES element) and the
// kinds of the association event "WA".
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

// Kind of an association event "WA" (first byte of its argument; the second
// is the count of phones on the access point).
enum WaEvent : int {
  WA_UNUSED = 0,
  WA_RC_ASSOC = 1,
  WA_RC_DISASSOC = 2,
  WA_NET_ASSOC = 3,
  WA_NET_DISASSOC = 4,
  WA_APP_ASSOC = 5,
  WA_APP_DISASSOC = 6,
  WA_END = 7,
};
