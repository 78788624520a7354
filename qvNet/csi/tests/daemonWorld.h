// The world of the tests that run the real daemon in the sandbox: qvNet
// started as at boot on a provisioned camera (identity files copied from
// data/factory to /tmp/fuse_b), and mailboxes of the test standing in for the
// daemons that talk to it.
#pragma once

#include <mqueue.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "qvtest/sandbox.h"

namespace world {

using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

// A mailbox of the test, created for reading and removed at the end.
class Mailbox {
 public:
  explicit Mailbox(const std::string& name, long depth = 10);
  ~Mailbox();
  Mailbox(const Mailbox&) = delete;
  Mailbox& operator=(const Mailbox&) = delete;
  // The next message, or nothing after the time-out.
  Bytes Receive(std::chrono::milliseconds timeout = 3000ms);
  // True when no message waits.
  bool Empty();

 private:
  std::string name_;
  mqd_t q_;
};

// Sends a whole message without waiting; false when the mailbox is missing
// or full.
bool SendTo(const std::string& mbox, const Bytes& msg);

// Copies the factory identity to /tmp/fuse_b (provision-identity).
void Provision();
// Starts the daemon (it detaches) and waits for its inbox.
qvtest::Process StartQvNet();

}  // namespace world
