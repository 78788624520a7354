/*
 * Wraps POSIX message queues in a handle of descriptor, attributes and name. Opening fills the
 * handle first and stores the descriptor last, so after a failed open it holds -1, the mark of a
 * closed handle. Receivers create a missing queue, while senders need one that exists. Sends share
 * one routine bounded by a deadline; a receive waits either without limit or for g_timedreceive
 * seconds.
 */
#include "qvMbox.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "qvLog.h"

uint32_t g_timedreceive = 10;

namespace {

void fillHandle(const char* name, long depth, long msgsize, qvMboxAttr* handle) {
  handle->mqd = static_cast<mqd_t>(-1);
  std::memset(&handle->attr, 0, sizeof handle->attr);
  handle->attr.mq_flags = 0;
  handle->attr.mq_maxmsg = depth;
  handle->attr.mq_msgsize = msgsize;
  handle->attr.mq_curmsgs = 0;
  // Only the pointer is kept, so the name must live as long as the handle is used.
  handle->name = name;
}

bool isOpen(const qvMboxAttr* handle) {
  return handle != nullptr && handle->mqd != static_cast<mqd_t>(-1);
}

}  // namespace

int qvMbox_init(const char* name, long depth, qvMboxAttr* handle) {
  fillHandle(name, depth, QVMSG_MAX, handle);
  return 0;
}

namespace {

// Opens and fills the handle; a failure is logged under the caller's name.
int openAs(const char* func, const char* name, int oflag, long depth, long msgsize, qvMboxAttr* handle) {
  fillHandle(name, depth, msgsize, handle);
  // The depth and message size count only when this call creates the queue; one that exists keeps
  // its own, which mq_getattr then stores in the handle.
  struct mq_attr create = handle->attr;
  mqd_t mqd = mq_open(name, oflag, static_cast<mode_t>(QVMBOX_MODE), &create);
  if (mqd == static_cast<mqd_t>(-1)) {
    QV_DMSG_AT(16, func, "target Mbox=\"%s\" errno=\"%s\"\n", name, std::strerror(errno));
    return -1;
  }
  handle->mqd = mqd;
  mq_getattr(mqd, &handle->attr);
  return 0;
}

}  // namespace

int qvMbox_open_ext(const char* name, int oflag, long depth, long msgsize, qvMboxAttr* handle) {
  return openAs(__func__, name, oflag, depth, msgsize, handle);
}

int qvMbox_rxopen_ext(const char* name, long depth, long msgsize, qvMboxAttr* handle) {
  return openAs(__func__, name, O_RDONLY | O_CREAT, depth, msgsize, handle);
}

int qvMbox_rxopen(const char* name, long depth, qvMboxAttr* handle) {
  return qvMbox_rxopen_ext(name, depth, QVMSG_MAX, handle);
}

int qvMbox_txopen(const char* name, qvMboxAttr* handle) {
  qvMbox_init(name, QVMSG_MAX_COUNT_LG, handle);
  // Without O_CREAT a missing queue is an error. The handle keeps the depth set by qvMbox_init,
  // not the queue's own, until a failed send reads the attributes.
  mqd_t mqd = mq_open(name, O_WRONLY);
  if (mqd == static_cast<mqd_t>(-1)) {
    QV_DMSG(16, "target Mbox=\"%s\" errno=\"%s\"\n", name, std::strerror(errno));
    return -1;
  }
  handle->mqd = mqd;
  return 0;
}

int qvMbox_close(qvMboxAttr* handle) {
  if (handle == nullptr) {
    return -1;
  }
  int rc = mq_close(handle->mqd);
  // A second close then fails on -1 instead of closing a descriptor that has since been given to
  // something else.
  handle->mqd = static_cast<mqd_t>(-1);
  return rc;
}

int qvMbox_unlink(const char* name) {
  mq_unlink(name);
  return 0;
}

int qvMbox_create_ext(const char* name, long depth, long msgsize) {
  qvMboxAttr handle;
  if (qvMbox_rxopen_ext(name, depth, msgsize, &handle) == 0) {
    // The queue outlives its descriptor: it stays until it is unlinked, so closing here leaves it
    // ready for senders.
    qvMbox_close(&handle);
  }
  return 0;
}

int qvMbox_create(const char* name, long depth) {
  return qvMbox_create_ext(name, depth, QVMSG_MAX);
}

namespace {

// Sends with priority 0 unless the deadline passes first; a past deadline
// makes the send itself the full test: it fails at once on a full queue
// instead of blocking, even when other writers took the last place a moment
// ago. The attributes are read again for the log line.
int sendBy(const void* buf, int len, qvMboxAttr* handle, const struct timespec& deadline) {
  // An oversized message ends the process, whereas a negative length or a closed handle only fails
  // the call.
  if (len > QVMSG_MAX) {
    qvAssertFail(__FILE__, "qvMbox_send", __LINE__, "len <= QVMSG_MAX");
  }
  if (len < 0 || !isOpen(handle)) {
    QV_DMSG_AT(16, "qvMbox_send", "mbox=\"%s\" not open or length %d\n",
               handle && handle->name ? handle->name : "", len);
    return -1;
  }
  int rc;
  do {
    // The deadline is a point in time, so a retry after a signal does not lengthen the wait.
    rc = mq_timedsend(handle->mqd, static_cast<const char*>(buf), static_cast<size_t>(len), 0, &deadline);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) {
    return 0;
  }
  // Saved first, since mq_getattr and the logging may change errno.
  int err = errno;
  mq_getattr(handle->mqd, &handle->attr);
  if (err == ETIMEDOUT || err == EAGAIN) {
    QV_DMSG_AT(16, "qvMbox_send", "Mailbox Full: mbox=\"%s\" >= %ld messages\n",
               handle->name ? handle->name : "", static_cast<long>(handle->attr.mq_maxmsg));
  } else {
    QV_DMSG_AT(16, "qvMbox_send", "target Mbox=\"%s\" errno=\"%s\"\n", handle->name ? handle->name : "",
               std::strerror(err));
  }
  return -1;
}

}  // namespace

int qvMbox_send(const void* buf, int len, qvMboxAttr* handle) {
  static const struct timespec kNoWait = {0, 0};
  return sendBy(buf, len, handle, kNoWait);
}

// Tells a mailbox that cannot be opened (QVMBOX_NO_MAILBOX) from a failed send (-1). With waitMs
// of 0 or less, a full queue fails at once.
int qvMbox_deliver(const char* name, const void* buf, int len, int waitMs) {
  qvMboxAttr tx;
  if (qvMbox_txopen(name, &tx) != 0) {
    return QVMBOX_NO_MAILBOX;
  }
  static const struct timespec kNoWait = {0, 0};
  const int rc = sendBy(buf, len, &tx, waitMs > 0 ? qvMbox_deadline(waitMs) : kNoWait);
  qvMbox_close(&tx);
  return rc;
}

// Blocks until a message comes. `capacity` must be at least the queue's message size, or
// mq_receive fails, and any failure but an interruption ends the process.
int snqvMbox_receive(void* buf, int capacity, qvMboxAttr* handle) {
  ssize_t len;
  do {
    len = mq_receive(handle->mqd, static_cast<char*>(buf), static_cast<size_t>(capacity), nullptr);
  } while (len < 0 && errno == EINTR);
  if (len < 0) {
    qvAssertFail(__FILE__, __func__, __LINE__, "(len = mq_receive(qvattr->mqd, buf, size, NULL)) >= 0");
  }
  return static_cast<int>(len);
}

struct timespec qvMbox_deadline(int64_t ms) {
  struct timespec t;
  // The timed queue calls measure their deadline on the real-time clock, so no other clock would
  // do here.
  clock_gettime(CLOCK_REALTIME, &t);
  t.tv_sec += static_cast<time_t>(ms / 1000);
  t.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
  // 2500 ms from a clock at 0.7 s adds 2 s and 500000000 ns; the 1200000000 ns then carry into 3 s
  // and 200000000 ns. One carry is enough, as both parts are below a second.
  if (t.tv_nsec >= 1000000000L) {
    t.tv_sec += 1;
    t.tv_nsec -= 1000000000L;
  }
  return t;
}

int snqvMbox_timedreceive(void* buf, int capacity, qvMboxAttr* handle) {
  if (!isOpen(handle) || buf == nullptr || capacity < 0) {
    return -2;
  }
  // Widened before the multiplication, which would wrap in 32 bits from 4294968 seconds on.
  const struct timespec deadline = qvMbox_deadline(static_cast<int64_t>(g_timedreceive) * 1000);
  ssize_t len;
  do {
    len = mq_timedreceive(handle->mqd, static_cast<char*>(buf), static_cast<size_t>(capacity), nullptr,
                          &deadline);
  } while (len < 0 && errno == EINTR);
  if (len >= 0) {
    return static_cast<int>(len);
  }
  // -1 means that the time ran out, -2 any other failure; 0 is an empty message, not an error.
  return errno == ETIMEDOUT ? -1 : -2;
}
