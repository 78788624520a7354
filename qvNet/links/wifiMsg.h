// Small pieces the Wi-Fi side's handlers share: mailbox names of a message
// for the log lines, the trace condition and the builder of the commands to
// the Wi-Fi manager. Main thread only.
#pragma once

#include <cstdint>

#include "qvByteOrder.h"

// A mailbox name of a message: whole for "%-11s", without its "/to" for
// "/fr%-8s". Empty when the element is missing; cut to 255 characters.
struct MboxName {
  char text[256];
  const char* peer() const;
};
MboxName mbox_name(const uint8_t* msg, int type);

// Trace lines: topic bit 12 and at least `level`.
bool wifi_trace(uint32_t level = 32);

// One further element of a command.
struct AtElem {
  uint8_t type;
  const void* value;
  int len;
};
// An element holding a text without its NUL.
AtElem at_text(uint8_t type, const char* text);

// Builds TLV_CMD, TLV_CMDARG, the further elements, TLV_SRC "/to_qvnet",
// TLV_DST `to` and the end marker in one message, dumps it under the
// outgoing Wi-Fi tag and sends it. A message that does not fit, or a
// mailbox that is missing or full, costs the message and an ASSERT line.
// Returns 0 when sent, -1 otherwise.
int at_send(const char* code, const void* arg, int arglen, int category, const char* to,
            const AtElem* extra = nullptr, int extra_count = 0);
