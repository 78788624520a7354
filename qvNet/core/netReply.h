// The shared reply buffer: a handler that answers with more than one byte
// builds its answer here and appends it as the TLV_RSPARG value. Valid only
// until the next handler or helper that uses it; main thread only.
#pragma once

#include <cstdint>

#include "qvTlv.h"

extern uint8_t reply_buf[QVMSG_MAX];
extern int reply_len;
