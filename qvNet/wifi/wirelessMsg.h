// Building and sending the short messages of the wireless machines: a
// command with its argument and further elements, from "/to_qvnet" to one
// mailbox, in the request layout (TLV_CMD, TLV_CMDARG, the further
// elements, TLV_SRC, TLV_DST, end marker). Main thread only.
#pragma once

#include <cstdint>

struct WlElem {
  uint8_t type;
  const void* value;
  int len;
};

// Direction tag of the dump of what the daemon sends.
constexpr int WL_TAG_SENT = 14;

// Builds, validates and sends; returns NET_SENT or the failure (logged; the
// daemon goes on). A message that does not fit in 1500 bytes is not sent.
int wl_send(const char* code, const void* arg, int arglen, int category, const char* to,
            const WlElem* extra = nullptr, int extra_count = 0);

// The mailbox name of an element, without its first three characters (the
// "/fr%-8s" form of the log lines); "" when missing. `out` holds cap bytes.
const char* wl_from(const uint8_t* msg, char* out, int cap);
// True when trace lines (topic bit 12 at level 32) are on.
bool wl_trace();
