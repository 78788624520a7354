#include "mq_peer.h"

#include <fcntl.h>
#include <time.h>

#include <cerrno>
#include <cstdio>

namespace mqpeer {

namespace {

constexpr size_t kMessageMax = 1500;
constexpr uint8_t kSrc = 'D';
constexpr uint8_t kDst = 'C';
constexpr uint8_t kRspArg = 'E';
constexpr uint8_t kEnd = 0xEE;

timespec deadlineAfter(std::chrono::milliseconds timeout) {
  timespec t;
  clock_gettime(CLOCK_REALTIME, &t);
  const long long ns = t.tv_nsec + static_cast<long long>(timeout.count() % 1000) * 1000000LL;
  t.tv_sec += static_cast<time_t>(timeout.count() / 1000 + ns / 1000000000LL);
  t.tv_nsec = static_cast<long>(ns % 1000000000LL);
  return t;
}

}  // namespace

Bytes Text(const std::string& text) {
  return Bytes(text.begin(), text.end());
}

std::string Hex(const Bytes& bytes) {
  std::string hex;
  char two[3];
  for (uint8_t b : bytes) {
    std::snprintf(two, sizeof two, "%02x", b);
    hex += two;
  }
  return hex;
}

Bytes Message(int category, const std::vector<Element>& elements) {
  Bytes m = {0, 0, 0, static_cast<uint8_t>(category)};
  for (const Element& e : elements) {
    m.insert(m.end(),
             {0, static_cast<uint8_t>(e.value.size() >> 8), static_cast<uint8_t>(e.value.size()), e.type});
    m.insert(m.end(), e.value.begin(), e.value.end());
  }
  m.insert(m.end(), {0, 0, 0, kEnd});
  m[0] = static_cast<uint8_t>(m.size() >> 8);
  m[1] = static_cast<uint8_t>(m.size());
  return m;
}

bool Elements(const Bytes& message, std::vector<Element>* elements) {
  elements->clear();
  if (message.size() < 8 || ((message[0] << 8) | message[1]) != static_cast<int>(message.size())) {
    return false;
  }
  size_t at = 4;
  while (at + 4 <= message.size()) {
    const size_t length = static_cast<size_t>(message[at + 1] << 8 | message[at + 2]);
    const uint8_t type = message[at + 3];
    if (at + 4 + length > message.size()) {
      return false;
    }
    if (type == kEnd) {
      return length == 0 && at + 4 == message.size();
    }
    elements->push_back({type, Bytes(message.begin() + static_cast<long>(at) + 4,
                                     message.begin() + static_cast<long>(at + 4 + length))});
    at += 4 + length;
  }
  return false;
}

bool Find(const Bytes& message, uint8_t type, Bytes* value) {
  std::vector<Element> elements;
  if (!Elements(message, &elements)) {
    return false;
  }
  for (const Element& e : elements) {
    if (e.type == type) {
      *value = e.value;
      return true;
    }
  }
  return false;
}

Bytes Answer(const Bytes& request, const Bytes* rsp) {
  std::vector<Element> elements;
  Elements(request, &elements);
  for (Element& e : elements) {
    if (e.type == kSrc) {
      e.type = kDst;
    } else if (e.type == kDst) {
      e.type = kSrc;
    }
  }
  if (rsp != nullptr) {
    elements.push_back({kRspArg, *rsp});
  }
  return Message(request.size() > 3 ? request[3] + 1 : 1, elements);
}

bool Send(const std::string& mailbox, const Bytes& message) {
  const mqd_t q = mq_open(mailbox.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (q == static_cast<mqd_t>(-1)) {
    return false;
  }
  const bool sent = mq_send(q, reinterpret_cast<const char*>(message.data()), message.size(), 0) == 0;
  mq_close(q);
  return sent;
}

Mailbox::Mailbox(const std::string& name, long depth) : name_(name) {
  mq_unlink(name.c_str());
  mq_attr attr = {};
  attr.mq_maxmsg = depth;
  attr.mq_msgsize = kMessageMax;
  q_ = mq_open(name.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0664, &attr);
}

Mailbox::~Mailbox() {
  if (ok()) {
    mq_close(q_);
    mq_unlink(name_.c_str());
  }
}

bool Mailbox::Receive(Bytes* out, std::chrono::milliseconds timeout) {
  char buffer[kMessageMax];
  const timespec deadline = deadlineAfter(timeout);
  ssize_t n;
  do {
    n = mq_timedreceive(q_, buffer, sizeof buffer, nullptr, &deadline);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    return false;
  }
  out->assign(buffer, buffer + n);
  return true;
}

Peer::Peer(const std::string& name, std::function<void(const Bytes&)> handle, long depth)
    : box_(name, depth), handle_(std::move(handle)) {
  thread_ = std::thread([this] {
    Bytes message;
    while (!stop_.load()) {
      if (box_.Receive(&message, std::chrono::milliseconds(50))) {
        handle_(message);
      }
    }
  });
}

Peer::~Peer() {
  stop_.store(true);
  thread_.join();
}

}  // namespace mqpeer
