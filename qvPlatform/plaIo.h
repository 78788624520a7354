// Mailboxes of the platform daemon and the one way it sends a message.
// Sending goes through a replaceable function, so tests see the bytes that
// would leave without mailboxes.
#pragma once

#include <cstdint>

#include "qvMailboxes.h"

// Direction tags of the hex dumps: messages in, messages out.
constexpr int PLA_DUMP_IN = 27;
constexpr int PLA_DUMP_OUT = 28;
// Messages waiting in the inbox at most.
constexpr long PLA_INBOX_DEPTH = 10;

// Puts a whole message into a mailbox: 0, QVMBOX_NO_MAILBOX when it is
// missing, -1 when it stayed full (the mailbox sender waits
// QVMBOX_PEER_WAIT_MS for room).
using PlaSendFn = int (*)(const char* mbox, const uint8_t* msg, int len);
// Hands the message to the send function: 0; a mailbox that is missing or
// stays full ends the daemon with -1 after the ASSERT line.
int pla_send(const char* mbox, const uint8_t* msg, int len);
// Replaces the sender; null restores the mailbox sender.
void pla_set_send(PlaSendFn fn);

// Sends one request of the daemon's own to the network manager: TLV_CMD,
// TLV_CMDARG, TLV_SRC "/to_pla", TLV_DST "/to_qvnet", into "/to_qvnet".
// 0, or -1 when it could not be built (a failed send ends the daemon).
int pla_send_request(const char* cmd, const void* arg, int arglen, int category);
