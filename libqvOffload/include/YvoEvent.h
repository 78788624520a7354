// The checker's one message to the offload supervisor: an "EV" event on its
// mailbox "/to_yvo".
#pragma once

#include <mqueue.h>
#include <stdint.h>

#include "qvMailboxes.h"
#include "qvMsg.h"
#include "qvUploadWire.h"

// Builds the EV message of an event into io (size set to QVMSG_MAX):
// command "EV", the event as 4 bytes little-endian, category CAT_YVO_CMD,
// source and destination "/to_yvo", the end marker. Its length, or 0.
int BuildYvoEvent(qvmsg_iobuf* io, uint32_t event);
// Opens "/to_yvo" for writing, creating it (10 messages of 1500 bytes) when
// missing; the descriptor, or -1 after printing why.
mqd_t OpenYvoQueue();
// Sends the event, waiting while the mailbox is full: 1 when the mailbox
// took it, else 0.
int SendYvoEvent(mqd_t queue, uint32_t event);
