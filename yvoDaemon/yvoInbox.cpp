#include "yvoInbox.h"

#include <fcntl.h>
#include <time.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#include "qvLog.h"
#include "qvMailboxes.h"
#include "qvMbox.h"
#include "yvoLog.h"

namespace YVO {

namespace {

constexpr long kInboxDepth = 10;

}  // namespace

void sendToMailbox(const Bytes& message, const std::string& mailbox) {
  if (message.empty() || message.size() > static_cast<size_t>(QVMSG_MAX)) {
    return;
  }
  // The supervisor's own inbox is read by this thread only: waiting for
  // room in it cannot help.
  const bool own = mailbox == QVMBOXtoYVO;
  const int rc = qvMbox_deliver(mailbox.c_str(), message.data(), static_cast<int>(message.size()),
                                own ? 0 : QVMBOX_PEER_WAIT_MS);
  if (rc == 0) {
    return;
  }
  if (!own && mailbox != QVMBOXtoQVNET) {
    // A suspend acknowledgement goes to the reply mailbox the request named,
    // which its sender removes when its wait ends, and which any local
    // process can name: its loss is logged, never the supervisor's end.
    YVO_ERROR("  [ERROR]: [YVO]: %s: suspend acknowledgement not delivered to '%s'\n", "sendToMailbox",
              qvLogEscape(mailbox).c_str());
    return;
  }
  // "/to_qvnet" is there before the supervisor starts, and "/to_yvo" is its
  // own: a send that fails there means the router has ended or stopped
  // reading, and going on would lose this message in silence (the start's
  // "CR", sent once, leaves the supervisor deaf in its subscribe state).
  qvAssertFail(
      __FILE__, __func__, __LINE__,
      rc == QVMBOX_NO_MAILBOX ? "qvMbox_txopen(via, &txq) == 0" : "qvMbox_send(buf, len, &txq) == 0");
}

Inbox::~Inbox() {
  if (queue_ != static_cast<mqd_t>(-1)) {
    mq_close(queue_);
  }
}

bool Inbox::open() {
  struct mq_attr attr;
  std::memset(&attr, 0, sizeof attr);
  attr.mq_maxmsg = kInboxDepth;
  attr.mq_msgsize = QVMSG_MAX;
  queue_ = mq_open(QVMBOXtoYVO, O_RDWR | O_CREAT, 0664, &attr);
  if (queue_ == static_cast<mqd_t>(-1)) {
    YVO_ERROR("  [ERROR]: [YVO]: mq_open() failed for '%s': %s\n", QVMBOXtoYVO, std::strerror(errno));
    return false;
  }
  return true;
}

int Inbox::receive(uint8_t* buffer, int capacity, int seconds, int* length) {
  struct timespec deadline;
  clock_gettime(CLOCK_REALTIME, &deadline);
  deadline.tv_sec += seconds;
  // A mailbox made by another program with a larger message size would
  // refuse every receive into this buffer: take such messages whole and
  // drop them as malformed.
  struct mq_attr attr;
  if (mq_getattr(queue_, &attr) != 0) {
    return 1;
  }
  std::unique_ptr<uint8_t[]> large;
  uint8_t* into = buffer;
  size_t size = static_cast<size_t>(capacity);
  if (attr.mq_msgsize > capacity) {
    large.reset(new (std::nothrow) uint8_t[static_cast<size_t>(attr.mq_msgsize)]);
    if (!large) {
      return 1;
    }
    into = large.get();
    size = static_cast<size_t>(attr.mq_msgsize);
  }
  ssize_t n;
  do {
    n = mq_timedreceive(queue_, reinterpret_cast<char*>(into), size, nullptr, &deadline);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    if (errno == ETIMEDOUT) {
      return 2;
    }
    YVO_ERROR("  [ERROR]: [YVO]: %s: mq_timedreceive failed: %s\n", "receiveMsg", std::strerror(errno));
    return 1;
  }
  if (into != buffer) {
    *length = n <= capacity ? static_cast<int>(n) : 0;
    if (n <= capacity) {
      std::memcpy(buffer, into, static_cast<size_t>(n));
    }
    return 0;
  }
  *length = static_cast<int>(n);
  return 0;
}

void runSupervisor(Supervisor* supervisor, Inbox* inbox, bool inboxOpen) {
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[QVMSG_MAX]);
  if (!inboxOpen) {
    supervisor->failStart(1, 0);
    return;
  }
  if (!buffer) {
    YVO_ERROR("  [ERROR]: [YVO]: Failed to allocate message buffer.");
    supervisor->failStart(2, 1);
    return;
  }
  supervisor->start();
  bool failedBefore = false;
  while (!supervisor->exited()) {
    int length = 0;
    const int rc = inbox->receive(buffer.get(), QVMSG_MAX, supervisor->receiveSeconds(), &length);
    if (rc == 0) {
      failedBefore = false;
      supervisor->onMessage(buffer.get(), length);
    } else if (rc == 2) {
      failedBefore = false;
      supervisor->onEvent(kYvoEvent_Tick);
    } else {
      supervisor->status().reportCode(2);
      supervisor->status().reportStateError(3);
      if (failedBefore) {
        // The unsubscription's answers cannot arrive through a broken mailbox.
        return;
      }
      failedBefore = true;
      supervisor->onEvent(kYvoEvent_MsgReceiveFailed);
    }
  }
}

}  // namespace YVO
