// Helpers of the daemon's unit tests: message bytes (netBytes.h), a send
// function that records what would go out, and log lines kept in
// memory instead of the system log.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "netBytes.h"
#include "qvLog.h"

namespace nettest {

struct Sent {
  std::string mbox;
  Bytes bytes;
};

// The fixture: every send is recorded (and answered by `sendResult`), log
// lines are collected, and the daemon's state starts from scratch.
class NetTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  const std::vector<Sent>& sent() const;
  void clearSent();
  // Everything logged since SetUp (or clearLog), one line per entry.
  std::string log() const;
  bool logged(const std::string& text) const;
  void clearLog();
  // What the recorded send function answers for a mailbox.
  void failMailbox(const std::string& mbox, int result);
};

}  // namespace nettest
