// Subscriptions to CSI keys that the network manager holds.
//
// A subscriber sends "CR" {operation (1 subscribe, 0 unsubscribe), key} in
// category CAT_PLT_CMD. The manager answers "CR" in CAT_PLT_RSP with a status
// byte (0 done) and then sends a "CN" notice in CAT_QVNET_CMD for every
// change of the key; the notice's argument is {key, u32 length little-endian,
// value}.
#pragma once

#include <cstdint>

// Sends the request from the subscriber's mailbox `from` to the manager's
// mailbox `to`. Returns 0 when the mailbox took it, -1 otherwise.
int qvcsi_send_subscription(const char* from, const char* to, uint8_t operation, uint8_t key);

enum qvCsiInbound : uint8_t {
  QVCSI_OTHER = 0,   // not a subscription message: the caller handles it
  QVCSI_NOTICE = 1,  // a notice: *arg and *arglen hold its argument
  QVCSI_DONE = 2,    // a reply, or a notice dropped: read and logged here
};

// Reads a valid message (sntlv_validate) that arrived on a subscriber's
// mailbox. Replies and unusable notices are checked and logged here, so every
// subscriber answers them alike.
qvCsiInbound qvcsi_read(const uint8_t* buf, const uint8_t** arg, int* arglen);
