#include "daemonWorld.h"

#include <fcntl.h>
#include <time.h>

#include <cstdlib>

namespace world {

Mailbox::Mailbox(const std::string& name, long depth) : name_(name) {
  mq_unlink(name.c_str());
  struct mq_attr a = {};
  a.mq_maxmsg = depth;
  a.mq_msgsize = 1500;
  q_ = mq_open(name.c_str(), O_RDONLY | O_CREAT, 0664, &a);
}

Mailbox::~Mailbox() {
  mq_close(q_);
  mq_unlink(name_.c_str());
}

Bytes Mailbox::Receive(std::chrono::milliseconds timeout) {
  struct timespec deadline;
  clock_gettime(CLOCK_REALTIME, &deadline);
  long ns = deadline.tv_nsec + static_cast<long>(timeout.count() % 1000) * 1000000L;
  deadline.tv_sec += static_cast<time_t>(timeout.count() / 1000) + ns / 1000000000L;
  deadline.tv_nsec = ns % 1000000000L;
  uint8_t buf[1500];
  ssize_t n = mq_timedreceive(q_, reinterpret_cast<char*>(buf), sizeof buf, nullptr, &deadline);
  return n < 0 ? Bytes() : Bytes(buf, buf + n);
}

bool Mailbox::Empty() {
  struct mq_attr a = {};
  return mq_getattr(q_, &a) == 0 && a.mq_curmsgs == 0;
}

bool SendTo(const std::string& mbox, const Bytes& msg) {
  mqd_t q = mq_open(mbox.c_str(), O_WRONLY | O_NONBLOCK);
  if (q == static_cast<mqd_t>(-1)) {
    return false;
  }
  bool ok = mq_send(q, reinterpret_cast<const char*>(msg.data()), msg.size(), 0) == 0;
  mq_close(q);
  return ok;
}

void Provision() {
  const char* src = std::getenv("QV_SOURCE_DIR");
  qvtest::Run({std::string(src != nullptr ? src : ".") + "/platform/sandbox/provision-identity"});
}

qvtest::Process StartQvNet() {
  qvtest::Process p = qvtest::Process::StartDaemon({QVNET_PATH});
  qvtest::WaitForMailbox("/to_qvnet");
  return p;
}

}  // namespace world
