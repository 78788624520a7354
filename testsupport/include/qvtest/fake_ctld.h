// A stand-in for the control daemon in tests: owns "/to_qvCtlD" (depth 2,
// messages of 1500 bytes), records every category-20 command it receives and
// answers each with the next scripted category-21 reply, sent to the mailbox
// named by the command's TLV_SRC. Unscripted commands are answered with
// result 0 and no data. The replies are built with the common library's TLV
// functions, independently of the control library's message classes.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "qvtest/mailbox.h"

namespace fakectld {

struct Reply {
  enum Kind { kAnswer, kRaw, kSilent };
  Kind kind = kAnswer;
  int32_t code = 0;
  bool withData = false;
  std::vector<uint8_t> data;
  std::vector<uint8_t> raw;  // kRaw: the whole message as sent
};

// {TLV_RSP code, TLV_EE}
Reply Answer(int32_t code);
// {TLV_RSP code, TLV_RSPARG data, TLV_EE}
Reply AnswerWithData(int32_t code, std::vector<uint8_t> data);
// Exactly these bytes.
Reply Raw(std::vector<uint8_t> bytes);
// No reply at all (a daemon that has not chosen its camera adapter yet).
Reply Silent();

struct Command {
  std::vector<uint8_t> bytes;  // as received
  uint8_t category = 0;
  bool hasId = false;
  uint32_t id = 0;  // TLV_CMD, host order
  bool hasArg = false;
  std::vector<uint8_t> arg;
  std::string src;  // TLV_SRC without its NUL
  bool srcHasNul = false;
};

class FakeControlDaemon {
 public:
  FakeControlDaemon();
  ~FakeControlDaemon();
  FakeControlDaemon(const FakeControlDaemon&) = delete;
  FakeControlDaemon& operator=(const FakeControlDaemon&) = delete;

  bool ok() const { return server_.ok(); }
  void Script(Reply reply);
  std::vector<Command> Commands();
  bool WaitForCommands(size_t count, std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));

 private:
  void Receive(const std::vector<uint8_t>& received);
  void Answer(const Command& command);

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Reply> script_;
  std::vector<Command> commands_;
  qvtest::MailboxServer server_;  // last: its thread stops before the rest goes
};

// The message that `reply` stands for, as the daemon would send it.
std::vector<uint8_t> BuildReply(const Reply& reply);
// Puts bytes into a mailbox that exists (a test playing a late reply).
using qvtest::SendTo;

}  // namespace fakectld
