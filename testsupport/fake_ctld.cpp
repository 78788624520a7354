/*
 * Plays the control daemon on its inbox: it records each message it receives and answers commands
 * from a script. Receive parses the message, stores it under mutex_ and wakes waiting tests, then
 * Answer takes the next scripted reply, or a default one when the script is empty, and sends what
 * BuildReply makes of it to the command's source mailbox. Scripted replies are used in the order
 * they were added, one for each command that qualifies for an answer.
 */
#include "qvtest/fake_ctld.h"

#include <cstring>

#include "qvMailboxes.h"
#include "qvTLcmds.h"
#include "qvTlv.h"

namespace fakectld {

namespace {

constexpr const char* kInbox = QVMBOXtoQVCTLD;

enum Slot { kCmd, kArg, kSrc, kSlots };
constexpr qvTlvPolicy kPolicy[kSlots] = {
    {TLV_CMD, 4, 4},
    {TLV_CMDARG, 0, QVMSG_MAX},
    {TLV_SRC, 1, 256},
};

}  // namespace

Reply Answer(int32_t code) {
  Reply reply;
  reply.code = code;
  return reply;
}

Reply AnswerWithData(int32_t code, std::vector<uint8_t> data) {
  Reply reply;
  reply.code = code;
  reply.withData = true;
  reply.data = std::move(data);
  return reply;
}

Reply Raw(std::vector<uint8_t> bytes) {
  Reply reply;
  reply.kind = Reply::kRaw;
  reply.raw = std::move(bytes);
  return reply;
}

Reply Silent() {
  Reply reply;
  reply.kind = Reply::kSilent;
  return reply;
}

std::vector<uint8_t> BuildReply(const Reply& reply) {
  // Raw bytes go out as given, with no header or end element added, so a test can send a malformed
  // reply.
  if (reply.kind == Reply::kRaw) {
    return reply.raw;
  }
  std::vector<uint8_t> buf(QVMSG_MAX);
  sntlv_msg_init(buf.data(), QVMSG_MAX, CAT_QVCTRL_RSP);
  uint8_t code[4];
  std::memcpy(code, &reply.code, sizeof code);  // host order, as the daemon writes it
  sntlv_add_bin(buf.data(), QVMSG_MAX, TLV_RSP, sizeof code, code);
  if (reply.withData) {
    sntlv_add_bin(buf.data(), QVMSG_MAX, TLV_RSPARG, static_cast<int>(reply.data.size()), reply.data.data());
  }
  sntlv_add_bin(buf.data(), QVMSG_MAX, TLV_EE, 0, nullptr);
  // The buffer was sized for the largest message, so it is cut to the length reported for the
  // finished one.
  buf.resize(static_cast<size_t>(sntlv_msg_len(buf.data(), QVMSG_MAX)));
  return buf;
}

FakeControlDaemon::FakeControlDaemon()
    : server_(kInbox, 2, [this](const std::vector<uint8_t>& received) { Receive(received); }) {}

FakeControlDaemon::~FakeControlDaemon() = default;

void FakeControlDaemon::Script(Reply reply) {
  std::lock_guard<std::mutex> lock(mutex_);
  script_.push_back(std::move(reply));
}

std::vector<Command> FakeControlDaemon::Commands() {
  std::lock_guard<std::mutex> lock(mutex_);
  return commands_;
}

bool FakeControlDaemon::WaitForCommands(size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return commands_.size() >= count; });
}

void FakeControlDaemon::Receive(const std::vector<uint8_t>& received) {
  Command command;
  command.bytes = received;
  const int n = static_cast<int>(received.size());
  qvTlvSlot slots[kSlots];
  if (n >= TLV_HDR_LEN) {
    command.category = received[3];
  }
  if (sntlv_parse(received.data(), n, kPolicy, kSlots, slots) == 0) {
    if (slots[kCmd].state == TLV_SLOT_OK) {
      command.hasId = true;
      // Copies without checking the slot's length, so the fixed 4 bytes for TLV_CMD in kPolicy
      // must keep matching the size of id.
      std::memcpy(&command.id, slots[kCmd].value, sizeof command.id);
    }
    if (slots[kArg].state == TLV_SLOT_OK) {
      command.hasArg = true;
      command.arg.assign(slots[kArg].value, slots[kArg].value + slots[kArg].len);
    }
    if (slots[kSrc].state == TLV_SLOT_OK) {
      const char* src = reinterpret_cast<const char*>(slots[kSrc].value);
      int len = slots[kSrc].len;
      // The policy's minimum of 1 keeps len - 1 in range. One closing NUL is dropped, so "/a" sent
      // as 3 bytes gives "/a", and a lone NUL gives an empty src that gets no answer.
      command.srcHasNul = src[len - 1] == '\0';
      command.src.assign(src, command.srcHasNul ? len - 1 : len);
    }
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    commands_.push_back(command);
  }
  changed_.notify_all();
  Answer(command);
}

void FakeControlDaemon::Answer(const Command& command) {
  // Returning before the script is read leaves the scripted reply for the next command that can be
  // answered.
  if (command.category != CAT_QVCTRL_CMD || !command.hasId || command.src.empty()) {
    return;
  }
  Reply reply;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!script_.empty()) {
      reply = std::move(script_.front());
      script_.pop_front();
    }
  }
  if (reply.kind != Reply::kSilent) {
    SendTo(command.src, BuildReply(reply));
  }
}

}  // namespace fakectld
