#include "yvoInbox.h"

#include <fcntl.h>
#include <time.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#include "qvMailboxes.h"
#include "qvMbox.h"
#include "yvoLog.h"

namespace YVO {

namespace {

constexpr long kInboxDepth = 10;

}  // namespace

void sendToMailbox(const Bytes& message, const std::string& mailbox) {
  qvMboxAttr box;
  if (message.empty() || message.size() > static_cast<size_t>(QVMSG_MAX) ||
      qvMbox_txopen(mailbox.c_str(), &box) != 0) {
    return;
  }
  qvMbox_send(message.data(), static_cast<int>(message.size()), &box);
  qvMbox_close(&box);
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
