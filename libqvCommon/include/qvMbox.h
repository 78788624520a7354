// Mailboxes: named POSIX message queues of fixed depth. The program that
// reads a mailbox creates it (mode 0664); writers open it write-only and
// fail while it does not exist. A handle belongs to one thread.
#pragma once

#include <mqueue.h>

#include <cstdint>

#include "qvTlv.h"

constexpr long QVMSG_MAX_COUNT_SM = 2;   // reply mailboxes
constexpr long QVMSG_MAX_COUNT_MD = 10;  // Wi-Fi manager, platform daemon
constexpr long QVMSG_MAX_COUNT_LG = 40;  // "/to_qvnet" and the other busy inboxes ("/to_ble" among them)
constexpr unsigned QVMBOX_MODE = 0664;

// The handle; the name is not copied: it must outlive the handle.
struct qvMboxAttr {
  mqd_t mqd;
  struct mq_attr attr;
  const char* name;
};

// Seconds that snqvMbox_timedreceive waits; initial 10.
extern uint32_t g_timedreceive;

// The time `ms` milliseconds from now on the clock of mq_timedreceive and
// mq_timedsend (CLOCK_REALTIME), for their deadline.
struct timespec qvMbox_deadline(int64_t ms);

// All return 0 on success and -1 on failure unless said otherwise.
int qvMbox_init(const char* name, long depth, qvMboxAttr* handle);
// Opens with the given flags (O_CREAT, O_EXCL, O_NONBLOCK, O_RDWR ...);
// a created mailbox gets mode 0664, the depth and the message size.
int qvMbox_open_ext(const char* name, int oflag, long depth, long msgsize, qvMboxAttr* handle);
// Opens for reading, creating it when missing; an existing mailbox keeps its
// depth and message size.
int qvMbox_rxopen_ext(const char* name, long depth, long msgsize, qvMboxAttr* handle);
int qvMbox_rxopen(const char* name, long depth, qvMboxAttr* handle);
// Opens an existing mailbox write-only; never creates it.
int qvMbox_txopen(const char* name, qvMboxAttr* handle);
// Closes the descriptor (mqd becomes -1); returns the close result.
int qvMbox_close(qvMboxAttr* handle);
// Removes the name; always 0.
int qvMbox_unlink(const char* name);
// Create and close at once; always 0.
int qvMbox_create_ext(const char* name, long depth, long msgsize);
int qvMbox_create(const char* name, long depth);

// Sends one message with priority 0 without ever blocking. A full mailbox
// drops the message: "Mailbox Full" line at level 16 and -1; the handle's
// attributes then hold the queue's depth and count. A length over QVMSG_MAX
// is a programming error and ends the process.
int qvMbox_send(const void* buf, int len, qvMboxAttr* handle);

// How long a daemon whose peer's inbox is full waits for room before it takes
// the peer for one that stopped reading: as long as a request waits for its
// answer (g_timedreceive's initial 10 s).
constexpr int QVMBOX_PEER_WAIT_MS = 10000;
// qvMbox_deliver's result when the mailbox cannot be opened (its reader has
// not made it yet, or has ended and removed it).
constexpr int QVMBOX_NO_MAILBOX = -2;
// Hands one message to the existing mailbox `name` (open write-only, send,
// close). A full mailbox is waited on at most `waitMs` for room (0: not at
// all), so a reader that is draining a burst still gets the message. Returns
// 0 when the mailbox took it; QVMBOX_NO_MAILBOX; -1 when it stayed full
// (with the "Mailbox Full" line) or the send failed.
int qvMbox_deliver(const char* name, const void* buf, int len, int waitMs);
// Waits without limit for the next message; returns its length. A broken
// descriptor or a buffer smaller than the message size ends the process.
int snqvMbox_receive(void* buf, int capacity, qvMboxAttr* handle);
// Waits at most g_timedreceive seconds: the length, -1 when the time ran
// out, -2 on any other failure.
int snqvMbox_timedreceive(void* buf, int capacity, qvMboxAttr* handle);
