// Everything the network manager sends leaves through one send function, so
// a test can put its own in place and see the bytes that would go out.
#pragma once

#include <cstdint>

#include "qvMailboxes.h"
#include "qvMsg.h"

// The daemon's inbox; also the source of everything it sends.

enum NetSendResult : int {
  NET_SENT = 0,
  NET_NO_MAILBOX = -1,  // nobody has created the mailbox (its reader is not running)
  NET_REFUSED = -2,     // the mailbox is full or the send failed; the message is lost
};

// Hands one complete message to the mailbox named `mbox`; a NetSendResult.
using NetSendFn = int (*)(const char* mbox, const uint8_t* msg, int len);

// Replaces the send function (null restores the mailboxes); returns the old one.
NetSendFn net_set_send(NetSendFn fn);
// Sends through the current send function.
int net_send(const char* mbox, const uint8_t* msg, int len);
// The mailbox send: sends without blocking (a full mailbox refuses the
// message with the "Mailbox Full" line). Write descriptors stay open between
// sends while the mailbox file system (/dev/mqueue) shows that the name still
// belongs to the same mailbox; without it each send opens and closes.
int net_mbox_send(const char* mbox, const uint8_t* msg, int len);

// Completes a request begun with qvmsg_build: TLV_SRC `from`, TLV_DST `to`
// and the end marker; dumps it under direction tag `tag` when enabled,
// validates it and sends it to `to`. Returns NET_SENT, or the failure after
// its ASSERT line (a message that does not validate is not sent). Never ends
// the process.
int net_send_request(qvmsg_iobuf* io, const char* from, const char* to, int tag);

// Copies the value of the first element of `type` into `out` as a
// NUL-terminated text, cut to cap - 1 bytes and at its first NUL; "" when
// the element is missing. Returns the characters copied.
int net_elem_text(const uint8_t* msg, int type, char* out, int cap);
