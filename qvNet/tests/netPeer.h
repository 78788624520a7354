// An mqtool peer in a daemon's place: it owns a mailbox and answers by the
// reply rule into "/to_qvnet"; what it received is read back from its output
// as the raw bytes of each message, in hex.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "qvtest/bytes.h"
#include "qvtest/sandbox.h"

namespace nettest {

class Peer {
 public:
  // Starts "mqtool peer <mbox> --reply-to /to_qvnet <extra>" and waits for
  // its READY line.
  Peer(const std::string& mbox, const std::vector<std::string>& extra);
  bool ready() const { return ready_; }
  // Raw bytes of every message the peer received, in order.
  std::vector<std::string> received() const;
  bool waitReceived(size_t count) const;

 private:
  std::string out_;
  qvtest::Process proc_;
  bool ready_ = false;
};

// Sends a request to "/to_qvnet", waiting for room, and returns what comes
// back to its source mailbox `src` within `timeout`; empty when nothing does.
qvtest::Bytes ask(const qvtest::Bytes& req, const std::string& src,
                  std::chrono::milliseconds timeout = std::chrono::milliseconds(3000));

}  // namespace nettest
