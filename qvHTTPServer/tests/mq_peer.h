// Mailbox peers of the HTTP server's sandbox tests: TLV messages built and
// read element by element, a mailbox the test reads, and a thread that
// serves a mailbox in another program's place (the network manager's
// "/to_qvnet", for instance) with a handler of the test.
#pragma once

#include <mqueue.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace mqpeer {

using Bytes = std::vector<uint8_t>;

struct Element {
  uint8_t type;
  Bytes value;
};

Bytes Text(const std::string& text);
std::string Hex(const Bytes& bytes);

// {u16 big-endian total, 0, category}, the elements {0, u16 big-endian
// length, type, value}, then the end marker.
Bytes Message(int category, const std::vector<Element>& elements);
// The elements of a valid message without its end marker; false for bytes
// that are not a valid message.
bool Elements(const Bytes& message, std::vector<Element>* elements);
// The value of the first element of the type; false when there is none.
bool Find(const Bytes& message, uint8_t type, Bytes* value);
// A request answered as the camera and the network manager answer:
// category + 1, TLV_SRC and TLV_DST re-typed into each other, every other
// element kept, TLV_RSPARG (when `rsp` is given) before the end marker.
Bytes Answer(const Bytes& request, const Bytes* rsp);

// Puts a message into an existing mailbox without waiting; false when it is
// missing or full.
bool Send(const std::string& mailbox, const Bytes& message);

// A mailbox of the test (1500-byte messages), created afresh for reading
// and removed at the end.
class Mailbox {
 public:
  explicit Mailbox(const std::string& name, long depth = 10);
  ~Mailbox();
  Mailbox(const Mailbox&) = delete;
  Mailbox& operator=(const Mailbox&) = delete;
  bool ok() const { return q_ != static_cast<mqd_t>(-1); }
  // The next message; false after the time-out.
  bool Receive(Bytes* out, std::chrono::milliseconds timeout);

 private:
  std::string name_;
  mqd_t q_;
};

// Serves a mailbox on a thread of its own: every message goes to `handle`
// until the peer is destroyed (the mailbox is removed then).
class Peer {
 public:
  Peer(const std::string& name, std::function<void(const Bytes&)> handle, long depth = 40);
  ~Peer();
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;
  bool ok() const { return box_.ok(); }

 private:
  Mailbox box_;
  std::function<void(const Bytes&)> handle_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace mqpeer
