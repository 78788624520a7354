// Helpers of the daemon's unit tests: message bytes from element lists, a
// send function that records what would go out, and log lines kept in
// memory instead of the system log.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "qvLog.h"

namespace nettest {

using Bytes = std::vector<uint8_t>;

struct Elem {
  int type;
  Bytes value;
};

Bytes text(const std::string& s);
// Header {total, 0, category}, the elements, and the end marker when `end`.
Bytes msg(int category, std::initializer_list<Elem> elems, bool end = true);
// A request as the request helpers build it: CMD, CMDARG, SRC, DST, end.
Bytes request(int category, const std::string& cmd, const Bytes& arg, const std::string& src,
              const std::string& dst);
std::string hex(const Bytes& b);
std::string hex(const uint8_t* p, size_t n);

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
