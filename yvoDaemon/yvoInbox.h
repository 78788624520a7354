// The supervisor's mailbox "/to_yvo", its receive loop with deadlines, and
// the send function that delivers its messages to other mailboxes.
#pragma once

#include <mqueue.h>

#include <string>

#include "yvoSupervisor.h"

namespace YVO {

// Delivers a whole message to an existing mailbox, waiting up to
// QVMBOX_PEER_WAIT_MS for room in the network manager's full inbox. A
// failed send to "/to_qvnet" or "/to_yvo" ends the daemon with -1 after the
// ASSERT line; one to any other mailbox (a suspend acknowledgement) is
// logged and lost.
void sendToMailbox(const Bytes& message, const std::string& mailbox);

class Inbox {
 public:
  Inbox() = default;
  ~Inbox();
  Inbox(const Inbox&) = delete;
  Inbox& operator=(const Inbox&) = delete;

  // Opens or creates "/to_yvo" (read-write, 10 messages of 1500 bytes);
  // false after logging.
  bool open();
  // 0 a message (its length in *length), 2 the wait timed out, 1 any other
  // failure.
  int receive(uint8_t* buffer, int capacity, int seconds, int* length);

 private:
  mqd_t queue_ = static_cast<mqd_t>(-1);
};

// Starts the supervisor and runs it on the inbox until it exits. A failed
// receive runs kYvoEvent_MsgReceiveFailed once; a further failure ends the
// loop at once, so a broken mailbox never spins.
void runSupervisor(Supervisor* supervisor, Inbox* inbox, bool inboxOpen);

}  // namespace YVO
