// Request and reply functions over mailboxes and TLV messages.
//
// A request is: TLV_CMD, TLV_CMDARG, [TLV_CONTEXT], TLV_SRC, TLV_DST, TLV_EE.
// `from` is the sender's inbox or reply mailbox (the reply's address), `to`
// the final destination, `via` the mailbox the message is handed to (null:
// `to`; "/to_qvnet" to have the network manager route it). `tag` indexes
// s_dmsgstr/s_dmsghex for the optional hex dump.
#pragma once

#include <cstdint>

#include "qvMbox.h"
#include "qvTlv.h"

// One message; set size to QVMSG_MAX before the first call.
struct qvmsg_iobuf {
  uint32_t size;
  uint32_t len;
  uint8_t buf[QVMSG_MAX];
};

// Starts a message: header, TLV_CMD with the first two characters of
// command, TLV_CMDARG (empty when arglen is 0). Returns len.
int qvmsg_build(qvmsg_iobuf* io, const char* command, const void* arg, int arglen, int category);
// Appends TLV_SRC, TLV_DST, TLV_EE; dumps, validates and sends. Returns 0
// when the mailbox took the message; -1 when it was not valid, the mailbox
// could not be opened or was full (the message is then dropped).
int qvmsg_send(qvmsg_iobuf* io, const char* from, const char* to, const char* via, int tag);
// Completes and sends as qvmsg_send, then waits g_timedreceive seconds for
// the reply in a fresh mailbox named `from` (depth 2), removed again before
// returning. The reply replaces the request in buf. Returns the reply's
// length; -1 when no reply came in time (a full mailbox dropped the request
// too: the time limit is waited then as well); -2 when nothing could be
// sent (invalid message, mailbox missing, reply mailbox not created) or the
// reply was not a valid message. len is 0 after a failure.
int qvmsg_send_timedreceive(qvmsg_iobuf* io, const char* from, const char* to, const char* via, int tag);
// Points *value at the first TLV_RSPARG's value and stores its length;
// leaves both untouched when there is none.
void qvmsg_response(const qvmsg_iobuf* io, const uint8_t** value, uint16_t* length);

// Turns a complete message in place into its reply: category + 1, TLV_SRC
// and TLV_DST re-typed into each other, TLV_RSPARG (when rsplen >= 0)
// inserted before the end marker. Returns the new length, or -1 (message
// unchanged) when it is not valid, lacks an address or the reply does not
// fit in capacity.
int qvmsg_reply_inplace(uint8_t* buf, int capacity, const void* rsp, int rsplen);

// Why qvmsg_reply_open made no reply; the message is then unchanged.
enum qvmsgReplyFault : int {
  QVMSG_REPLY_NO_SRC = -1,   // no TLV_SRC to become the reply's destination
  QVMSG_REPLY_NO_DST = -2,   // no TLV_DST to become the reply's source
  QVMSG_REPLY_NO_ROOM = -3,  // broken header, or the reply would pass capacity or QVMSG_MAX
  QVMSG_REPLY_INVALID = -4,  // the elements do not add up (an end marker still in place, say)
};
// As qvmsg_reply_inplace for a message whose end marker was removed, the form
// in which a dispatcher hands a request to its handler (which may have
// appended its answer elements): category + 1, TLV_SRC and TLV_DST re-typed
// into each other, TLV_RSPARG (when rsplen >= 0) and the end marker appended.
// Returns the length of the reply, a valid message; otherwise a
// qvmsgReplyFault (TLV_SRC is looked for first), the message unchanged up to
// its length.
int qvmsg_reply_open(uint8_t* buf, int capacity, const void* rsp = nullptr, int rsplen = -1);
