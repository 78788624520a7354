/*
 * Lets a test act as either end of a POSIX message queue. SendTo opens an existing queue for one
 * message, while a Mailbox creates a queue, reads from it and removes its name when destroyed. A
 * MailboxServer polls a Mailbox on its own thread and hands the messages to a callback.
 */
#include "qvtest/mailbox.h"

#include <fcntl.h>
#include <time.h>

#include <cerrno>

namespace qvtest {

namespace {

// Sets both the queue's message size and Receive's buffer. mq_timedreceive refuses a buffer
// smaller than the queue's message size, so the two must change together.
constexpr long kMessageMax = 1500;

// The mq_timed calls take an absolute CLOCK_REALTIME time, so a retry after EINTR does not extend
// the wait. Nanoseconds carry into seconds: 1500 ms from 10.7 s gives 1200000000 ns, hence 12.2 s.
struct timespec DeadlineIn(std::chrono::milliseconds timeout) {
  struct timespec deadline;
  clock_gettime(CLOCK_REALTIME, &deadline);
  long ns = deadline.tv_nsec + static_cast<long>(timeout.count() % 1000) * 1000000L;
  deadline.tv_sec += static_cast<time_t>(timeout.count() / 1000) + ns / 1000000000L;
  deadline.tv_nsec = ns % 1000000000L;
  return deadline;
}

}  // namespace

bool SendTo(const std::string& mailbox, const Bytes& message, bool wait) {
  mqd_t q = mq_open(mailbox.c_str(), O_WRONLY | O_CLOEXEC | (wait ? 0 : O_NONBLOCK));
  if (q == static_cast<mqd_t>(-1)) {
    return false;
  }
  // A bounded wait, so that a peer that stopped reading cannot hang the test.
  const struct timespec deadline = DeadlineIn(std::chrono::milliseconds(wait ? 5000 : 0));
  int rc;
  do {
    rc = mq_timedsend(q, reinterpret_cast<const char*>(message.data()), message.size(), 0, &deadline);
  } while (rc != 0 && errno == EINTR);
  const bool sent = rc == 0;
  mq_close(q);
  return sent;
}

Mailbox::Mailbox(const std::string& name, long depth) : name_(name) {
  // O_EXCL below fails if the name is still taken, so a leftover queue has to go first.
  mq_unlink(name.c_str());
  struct mq_attr attr = {};
  attr.mq_maxmsg = depth;
  attr.mq_msgsize = kMessageMax;
  q_ = mq_open(name.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0664, &attr);
}

Mailbox::~Mailbox() {
  if (ok()) {
    mq_close(q_);
    mq_unlink(name_.c_str());
  }
}

bool Mailbox::Receive(Bytes* out, std::chrono::milliseconds timeout) {
  struct timespec deadline = DeadlineIn(timeout);
  uint8_t buf[kMessageMax];
  ssize_t n;
  do {
    n = mq_timedreceive(q_, reinterpret_cast<char*>(buf), sizeof buf, nullptr, &deadline);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    return false;
  }
  out->assign(buf, buf + n);
  return true;
}

// A timeout and an empty message look the same here; the overload above tells them apart.
Bytes Mailbox::Receive(std::chrono::milliseconds timeout) {
  Bytes message;
  return Receive(&message, timeout) ? message : Bytes();
}

bool Mailbox::Empty() {
  struct mq_attr attr = {};
  return mq_getattr(q_, &attr) == 0 && attr.mq_curmsgs == 0;
}

MailboxServer::MailboxServer(const std::string& name, long depth, std::function<void(const Bytes&)> handle)
    : box_(name, depth), handle_(std::move(handle)) {
  if (box_.ok()) {
    thread_ = std::thread([this] {
      Bytes message;
      while (!stop_) {
        // A short wait, so that the destructor is not kept waiting.
        if (box_.Receive(&message, std::chrono::milliseconds(20))) {
          handle_(message);
        }
      }
    });
  }
}

MailboxServer::~MailboxServer() {
  stop_ = true;
  if (thread_.joinable()) {
    thread_.join();
  }
}

}  // namespace qvtest
