// The messages of the suspend and resume handling: building and sending a
// command from "/to_qvnet", and reading the addresses of a received one.
// Internal to the suspend and resume modules. Main thread only.
#pragma once

#include <cstdint>

struct PowerElem {
  uint8_t type;
  const void* value;
  int len;
};

// Sends {TLV_CMD code, TLV_CMDARG arg, before..., TLV_SRC "/to_qvnet",
// TLV_DST to, after..., end marker} in `category` to the mailbox `to`.
// A message that does not fit or validate is not sent (ASSERT line
// "0 == tlv_validate(obuf)"); a missing mailbox logs the ASSERT line
// `open_expr`. Returns NET_SENT or the failure; the daemon goes on.
int power_send(const char* code, const void* arg, int arglen, int category, const char* to,
               const char* open_expr, const PowerElem* before = nullptr, int nbefore = 0,
               const PowerElem* after = nullptr, int nafter = 0);

// The TLV_SRC text of a message into out (cap bytes). False, after the
// ASSERT line "tlvsrc != NULL", when the message has none.
bool power_source(const uint8_t* msg, char* out, int cap);
// A mailbox name as "/fr%-8s" shows it: without its first three characters.
const char* power_peer(const char* mbox);
// Appends TLV_RSPARG when it and the end marker still fit in cap; false
// (nothing appended) otherwise.
bool power_reply(uint8_t* msg, int cap, const void* data, int len);
