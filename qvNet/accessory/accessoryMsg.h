// Small pieces the accessory handlers share: the sender's name in the two
// forms the log lines use, the reply append and the handing of a message to
// a mailbox of the handler's choice. Main thread only.
#pragma once

#include <cstdint>

#include "qvTlv.h"

// Debug topic bit of the accessory and link lines.
constexpr uint32_t ACC_TOPIC = 0x1000;
// Direction tag of a message the daemon sends on itself ("     GN>    ").
constexpr int ACC_TAG_SENT = 14;

// The TLV_SRC of a message: whole for the "%-11s" form, without its first
// three characters ("/to") for the "/fr%-8s" form. Empty without TLV_SRC.
struct AccSource {
  char name[256];
  const char* peer() const;
};
void acc_source(const uint8_t* msg, AccSource* out);
// The same from the TLV_SRC slot of a policy read.
void acc_source(const qvTlvSlot& src, AccSource* out);

// Appends TLV_RSPARG with `n` bytes and returns the count (the router then
// answers the source). A reply that does not fit the buffer is logged and
// the message dropped (MSG_DROP): the requester's time-out is its answer.
int acc_reply(uint8_t* msg, int cap, const void* data, int n);
int acc_reply_byte(uint8_t* msg, int cap, uint8_t status);

// Sends a message whose end marker the router removed to `mbox` as it is:
// the end marker appended again, dumped under ACC_TAG_SENT when enabled,
// validated and sent. A message that does not validate, or a mailbox that
// is missing, costs the message and the ASSERT line with `validateExpr` or
// `openExpr`; a full mailbox costs it with the mailbox's own line. Returns
// MSG_DROP: nothing more is sent for it.
int acc_send_on(uint8_t* msg, int cap, const char* mbox, const char* validateExpr, const char* openExpr);

// Low byte of a text read as a hexadecimal number; 0 for null or no digits.
uint8_t acc_hex_byte(const char* text);
