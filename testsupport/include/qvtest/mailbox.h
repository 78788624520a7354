#pragma once
// The mailboxes of a test: one it reads, messages it puts into others, and a
// thread that serves a mailbox in a daemon's place. Messages are at most
// 1500 bytes, as the system's are.
#include <mqueue.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "qvtest/bytes.h"

namespace qvtest {

// Puts a whole message into an existing mailbox; false when it is missing,
// or full (with `wait`: still full after five seconds).
bool SendTo(const std::string& mailbox, const Bytes& message, bool wait = false);

// A mailbox of the test, created for reading (after removing any left over
// under its name) and removed again at the end.
class Mailbox {
 public:
  explicit Mailbox(const std::string& name, long depth = 10);
  ~Mailbox();
  Mailbox(const Mailbox&) = delete;
  Mailbox& operator=(const Mailbox&) = delete;

  bool ok() const { return q_ != static_cast<mqd_t>(-1); }
  // The next message, or nothing after the time-out.
  Bytes Receive(std::chrono::milliseconds timeout = std::chrono::milliseconds(3000));
  // The next message into *out; false after the time-out.
  bool Receive(Bytes* out, std::chrono::milliseconds timeout);
  // True when no message waits.
  bool Empty();

 private:
  std::string name_;
  mqd_t q_;
};

// Owns a mailbox and hands each message it receives to `handle`, on a thread
// of its own, until it is destroyed.
class MailboxServer {
 public:
  MailboxServer(const std::string& name, long depth, std::function<void(const Bytes&)> handle);
  ~MailboxServer();
  MailboxServer(const MailboxServer&) = delete;
  MailboxServer& operator=(const MailboxServer&) = delete;

  bool ok() const { return box_.ok(); }

 private:
  Mailbox box_;
  std::function<void(const Bytes&)> handle_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace qvtest
