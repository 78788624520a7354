/*
 * Runs the simulated camera: messages come in through receive, and time-driven work goes through
 * runDue, which tells the caller how long it may wait. A message on the control mailbox is run as
 * a script, any other is handled as a command, with fault rules consulted before the camera state
 * is touched. Both paths work on the same state, fault book and pending list; delayed answers and
 * "after" scripts share that list. Output leaves through callbacks for sending, CSI and logging,
 * and the caller supplies the time in milliseconds.
 */
#include "camsimSim.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "qvLog.h"
#include "qvMailboxes.h"
#include "qvMsg.h"
#include "qvTLcmds.h"
#include "qvTlv.h"

namespace camsim {

namespace {

// Longest mailbox name without a terminating zero; buffers for such a name need one byte more.
constexpr int kMaxName = 63;
// Room kept for the status byte and the elements around a control answer.
constexpr size_t kMaxControlOutput = 1200;

// Indexes both the policy table and the parsed slots, so the order here and the rows of kPolicy
// must change together.
enum Slot { kCmd, kArg, kSrc, kDst, kSlots };
constexpr qvTlvPolicy kPolicy[kSlots] = {
    {TLV_CMD, 2, 2},
    {TLV_CMDARG, 0, QVMSG_MAX},
    {TLV_SRC, 1, kMaxName},
    {TLV_DST, 1, kMaxName},
};

// Shows a code with an unprintable byte in hex, so log lines stay readable whatever arrives.
std::string codeText(const uint8_t* code) {
  if (std::isprint(code[0]) && std::isprint(code[1])) {
    return std::string(reinterpret_cast<const char*>(code), 2);
  }
  return "0x" + hexOf(code, 2);
}

// "len=42 cat=4 cmd=YY api=8,11" of a valid message.
std::string describe(const uint8_t* msg, int len) {
  std::string d = "len=" + std::to_string(len);
  qvTlvSlot slots[kSlots];
  // receive logs a message before validating it, so a malformed one must be described here and not
  // assumed away.
  if (sntlv_parse(msg, len, kPolicy, kSlots, slots) != 0) {
    return d + " invalid";
  }
  d += " cat=" + std::to_string(msg[3]);
  if (slots[kCmd].state == TLV_SLOT_OK) {
    d += " cmd=" + codeText(slots[kCmd].value);
    if (std::memcmp(slots[kCmd].value, "YY", 2) == 0 && slots[kArg].state == TLV_SLOT_OK &&
        slots[kArg].len >= 5) {
      const uint8_t* a = slots[kArg].value;
      d += " api=" + std::to_string(a[1]) + "," + std::to_string(a[2]);
    }
  }
  return d;
}

// Ends at the first zero byte, or at len when there is none, so a value need not be terminated.
std::string text(const uint8_t* value, int len) {
  const uint8_t* end = static_cast<const uint8_t*>(std::memchr(value, 0, static_cast<size_t>(len)));
  return std::string(reinterpret_cast<const char*>(value), end ? static_cast<size_t>(end - value) : len);
}

// Uses the words of the script language, each with a blank before it, so the result can follow a
// colon directly.
std::string faultText(const FaultAction& f) {
  std::string t;
  if (f.silent) {
    t += " none";
  }
  if (f.nak) {
    t += " nak";
  }
  if (f.off) {
    t += " off";
  }
  if (f.hasError) {
    t += " error " + std::to_string(f.error);
  }
  // Zero is a real cut that leaves an empty answer; -1 stands for no cut.
  if (f.cut >= 0) {
    t += " short " + std::to_string(f.cut);
  }
  if (f.delayMs > 0) {
    t += " delay " + std::to_string(f.delayMs);
  }
  return t;
}

}  // namespace

std::string hexOf(const uint8_t* data, int len) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(static_cast<size_t>(len) * 2);
  for (int i = 0; i < len; ++i) {
    out.push_back(kDigits[data[i] >> 4]);
    out.push_back(kDigits[data[i] & 0xf]);
  }
  return out;
}

Simulator::Simulator(std::unique_ptr<CameraGeneration> generation, CameraState state, SendFn send,
                     SimConfig config, LogFn log)
    : generation_(std::move(generation)),
      state_(state),
      send_(std::move(send)),
      config_(std::move(config)),
      log_(std::move(log)) {}

void Simulator::log(const std::string& line) {
  if (log_) {
    log_(line);
  } else {
    qvDebugPrint("%s\n", line.c_str());
  }
}

void Simulator::logTraffic(const std::string& line) {
  if (traffic_) {
    traffic_(line);
  } else {
    log(line);
  }
}

// Logged before the attempt, so a message the mailbox refuses still shows up in full, followed by
// the LOST line. Nothing is tried again here.
bool Simulator::send(const std::string& mailbox, const uint8_t* msg, int len) {
  logTraffic("camsim TX " + mailbox + " " + describe(msg, len) + " hex=" + hexOf(msg, len));
  if (!send_(mailbox, msg, len)) {
    log("camsim LOST " + mailbox + ": the mailbox did not take the message");
    return false;
  }
  return true;
}

// An empty failure text stands for success throughout. A why that is given is overwritten either
// way, so it is empty after a successful call.
bool Simulator::setCsiValue(const CsiValue& v, std::string* why) {
  std::string line = "camsim CSI key " + std::to_string(v.key) + " = " +
                     hexOf(v.value.data(), static_cast<int>(v.value.size()));
  std::string failure;
  if (!csi_) {
    failure = "camsim writes no CSI keys (--no-csi, or built without the CSI library)";
  } else if (int rc = csi_(v.key, v.value.data(), static_cast<uint32_t>(v.value.size())); rc != 0) {
    failure = "csi_set failed (" + std::to_string(rc) + ")";
  }
  log(line + (failure.empty() ? " set" : " not set: " + failure));
  if (why != nullptr) {
    *why = failure;
  }
  return failure.empty();
}

void Simulator::receive(const std::string& mailbox, const uint8_t* buf, int len, int64_t nowMs) {
  // Checked before the copy below, which would otherwise run past the local buffer.
  if (len < 0 || len > QVMSG_MAX) {
    log("camsim DROP " + mailbox + ": " + std::to_string(len) + " bytes do not make a message");
    return;
  }
  // A message buffer of full size: the readers of the common library never
  // look past the total length, which validation caps at what arrived.
  uint8_t msg[QVMSG_MAX] = {};
  std::memcpy(msg, buf, static_cast<size_t>(len));
  logTraffic("camsim RX " + mailbox + " " + describe(msg, len) + " hex=" + hexOf(msg, len));
  int valid = sntlv_validate(msg, len);
  if (valid != 0) {
    log("camsim DROP " + mailbox + ": not a valid message (" + std::to_string(valid) + ")");
    return;
  }
  if (mailbox == config_.control) {
    control(msg, len, nowMs);
  } else {
    answerCommand(mailbox, msg, len, nowMs);
  }
  // Reached after control scripts and commands alike, so a changed setting is kept no matter which
  // of them changed it.
  saveChangedSettings();
}

// Takes the current settings as already kept, so nothing is written until they differ from this
// moment. Settings loaded at start should therefore be in the state before this call.
void Simulator::keepSettings(std::string path) {
  settingsFile_ = std::move(path);
  keptSettings_ = state_.settings;
}

// Compares the whole blob with the last copy, so code that changes settings need not report it. An
// empty path turns keeping off.
void Simulator::saveChangedSettings() {
  if (settingsFile_.empty() || state_.settings == keptSettings_) {
    return;
  }
  // Once, also when it fails: a file that cannot be written is said once
  // per change, not at every request after it.
  keptSettings_ = state_.settings;
  std::string why;
  if (!saveSettings(settingsFile_, state_, &why)) {
    log("camsim SETTINGS not kept: " + why);
  }
}

// Works in a fixed order: parse, sort out answers, apply a fault or carry the request out, encode,
// send, then write CSI values and send the camera's own requests. The message buffer is reused for
// the reply.
void Simulator::answerCommand(const std::string& mailbox, uint8_t* msg, int len, int64_t nowMs) {
  qvTlvSlot slots[kSlots];
  sntlv_parse(msg, len, kPolicy, kSlots, slots);
  if (slots[kCmd].state != TLV_SLOT_OK) {
    log("camsim DROP " + mailbox + ": no two-letter command");
    return;
  }
  Command cmd;
  cmd.mailbox = mailbox;
  cmd.category = msg[3];
  std::memcpy(cmd.code, slots[kCmd].value, 2);
  if (slots[kArg].state == TLV_SLOT_OK) {
    // Points into msg and not to a copy, so cmd.arg is valid only until the reply is built over
    // the request below.
    cmd.arg = slots[kArg].value;
    cmd.argLen = slots[kArg].len;
  }
  std::string what = std::string(mailbox) + " " + codeText(slots[kCmd].value);
  // An odd category marks an answer, one above the category of its request. Answering it could set
  // two sides replying to each other, so it is only matched with what the camera asked.
  if (cmd.category % 2 != 0) {
    if (!takeAnswer(cmd)) {
      log("camsim NOTE " + what + ": an answer (category " + std::to_string(cmd.category) +
          "), not answered");
    }
    return;
  }

  // Checked before the faults and the state, so a request that cannot be answered uses up no rule
  // and changes nothing.
  if (slots[kSrc].state != TLV_SLOT_OK || slots[kDst].state != TLV_SLOT_OK) {
    log("camsim DROP " + what + ": no source and destination to answer");
    return;
  }

  RequestKey key;
  key.camera = mailbox == QVMBOXtoCAMERA;
  key.code.assign(cmd.code, 2);
  // Group and action are bytes 1 and 2 of the argument, so at least three bytes must be there
  // before they are read.
  key.api = cmd.category == CAT_CGI_CAM_CMD && key.code == "YY" && cmd.argLen >= 3;
  if (key.api) {
    key.group = cmd.arg[1];
    key.action = cmd.arg[2];
    what += " " + std::to_string(key.group) + "," + std::to_string(key.action);
  }
  FaultAction fault;
  // Taking the rule already counts it down, whatever becomes of the answer afterwards.
  bool faulted = faults_.take(key, &fault);
  if (faulted) {
    log("camsim FAULT " + what + ":" + faultText(fault));
  }

  std::vector<uint8_t> rsp;
  std::vector<CsiValue> reports;
  std::vector<Notice> requests;
  // A refused request reaches neither the servers nor the generation, so the state stays as it was
  // and there are no reports or requests.
  if (faulted && fault.refuses()) {
    // When a rule combines refusals, silence wins, then off. A nak and an error can appear
    // together: "nak error 5" gives acknowledge 1 with error 5.
    if (fault.silent) {
      return;
    }
    if (fault.off) {
      // Bypasses encode, because this answer is the bare byte in every generation.
      rsp = {2};
    } else {
      Answer a;
      a.reply = true;
      a.ack = fault.nak ? 1 : 0;
      a.error = fault.hasError ? fault.error : 0;
      rsp = generation_->encode(cmd, a);
    }
  } else {
    // A copy, not a reference: observe_ compares it with the state after the command has changed
    // it.
    const CameraState before = state_;
    Answer a;
    bool served = false;
    for (auto& server : servers_) {
      // Servers are asked in order until one takes the command; the generation answers only what
      // none of them took.
      if (!served && server.first) {
        served = server.first(cmd, nowMs, &a);
      }
    }
    if (!served) {
      a = generation_->answer(cmd, &state_);
    }
    if (!a.reply) {
      log("camsim QUIET " + what + ": not answered by rule");
      return;
    }
    rsp = generation_->encode(cmd, a);
    reports = std::move(a.reports);
    requests = std::move(a.requests);
    // Its values are appended, so they are written after the ones the answer itself brought.
    if (observe_) {
      std::vector<CsiValue> seen = observe_(before, state_, nowMs);
      reports.insert(reports.end(), seen.begin(), seen.end());
    }
  }
  // Only shortens: "short 4" turns 10 bytes into 4 and leaves 3 bytes alone. It also applies to a
  // refusing answer other than silence.
  if (faulted && fault.cut >= 0 && static_cast<size_t>(fault.cut) < rsp.size()) {
    rsp.resize(static_cast<size_t>(fault.cut));
  }

  // Overwrites the request in msg, which is why rsp had to be complete beforehand.
  int n = qvmsg_reply_inplace(msg, QVMSG_MAX, rsp.data(), static_cast<int>(rsp.size()));
  if (n < 0) {
    log("camsim DROP " + what + ": the answer of " + std::to_string(rsp.size()) + " bytes does not fit");
    return;
  }
  // With a router set, every answer goes to that mailbox; otherwise it goes to the destination
  // found in the reply.
  std::string to = config_.router;
  if (to.empty()) {
    // The reply's destination: the request's source.
    char dst[kMaxName + 1];
    sntlv_slot_str(qvTlvRead(msg, kPolicy)[kDst], dst, sizeof dst);
    to = dst;
  }
  if (faulted && fault.delayMs > 0) {
    // The bytes are copied because msg belongs to the caller. The reports wait with them, so CSI
    // does not change ahead of the answer. With "delay 500" at time 1000 the entry is due at 1500,
    // and seq_ orders entries due at the same time.
    pending_.push_back(
        {nowMs + fault.delayMs, seq_++, to, std::vector<uint8_t>(msg, msg + n), "", std::move(reports)});
  } else {
    send(to, msg, n);
    for (const CsiValue& v : reports) {
      setCsiValue(v, nullptr);
    }
  }
  // The camera has carried the command out: what it asks of the system
  // follows, also while a scripted delay holds the answer back.
  for (const Notice& r : requests) {
    log("camsim ASK " + r.to + " " + r.code + " " + hexOf(r.arg.data(), static_cast<int>(r.arg.size())) +
        ": " + r.purpose);
    // Remembered only when sent, so a lost request leaves no entry that a later answer could match
    // by mistake.
    if (sendNotice(r)) {
      awaited_.push_back(r);
    }
  }
}

// An answer fits when it arrives on the mailbox the request named as its source, with the same
// code and a category one higher. Of several equal requests the oldest is taken, and each answer
// settles one.
bool Simulator::takeAnswer(const Command& answer) {
  auto it = std::find_if(awaited_.begin(), awaited_.end(), [&](const Notice& r) {
    return r.from == answer.mailbox && r.code.compare(0, 2, answer.code, 2) == 0 &&
           answer.category == r.category + 1;
  });
  if (it == awaited_.end()) {
    return false;
  }
  log("camsim ANSWER " + answer.mailbox + " " + it->code + ": " + it->purpose + " acknowledged");
  awaited_.erase(it);
  return true;
}

// Lets observe_ see the end of the recording as it would see a command's effect. When endRecording
// reports false, observe_ is not called.
bool Simulator::powerOff(int64_t nowMs) {
  const CameraState before = state_;
  if (!endRecording(&state_)) {
    return false;
  }
  if (observe_) {
    observe_(before, state_, nowMs);
  }
  return true;
}

void Simulator::control(const uint8_t* msg, int len, int64_t nowMs) {
  qvTlvSlot slots[kSlots];
  sntlv_parse(msg, len, kPolicy, kSlots, slots);
  std::string script;
  if (slots[kArg].state == TLV_SLOT_OK) {
    script = text(slots[kArg].value, slots[kArg].len);
  }
  std::string output;
  // Runs even when the sender cannot be answered. A message without an argument is an empty
  // script, which succeeds and reports nothing.
  bool ok = runScript(script, nowMs, &output);
  if (slots[kSrc].state != TLV_SLOT_OK || slots[kDst].state != TLV_SLOT_OK) {
    return;
  }
  // Answered straight to the sender: 0 or 1, then what the script reported.
  std::vector<uint8_t> rsp{static_cast<uint8_t>(ok ? 0 : 1)};
  // Output beyond 1200 bytes is cut off so that the reply still fits in a message.
  rsp.insert(rsp.end(), output.begin(),
             output.begin() + static_cast<long>(std::min(output.size(), kMaxControlOutput)));
  uint8_t reply[QVMSG_MAX];
  // Builds the reply in a copy, since msg is const and the source slot read for the send below
  // still points into it.
  std::memcpy(reply, msg, static_cast<size_t>(len));
  int n = qvmsg_reply_inplace(reply, QVMSG_MAX, rsp.data(), static_cast<int>(rsp.size()));
  if (n < 0) {
    log("camsim DROP control answer: does not fit");
    return;
  }
  send(text(slots[kSrc].value, slots[kSrc].len), reply, n);
}

// Stops at the first line that fails. Lines before it stay in effect, but their output is replaced
// by the failing line and its reason.
bool Simulator::runScript(const std::string& script, int64_t nowMs, std::string* output) {
  output->clear();
  for (const std::string& line : splitScript(script)) {
    std::string out;
    if (!runLine(line, nowMs, &out)) {
      log("camsim SCRIPT " + line + ": " + out);
      *output = line + ": " + out;
      // Saved on this path too, because earlier lines may have changed settings.
      saveChangedSettings();
      return false;
    }
    log("camsim SCRIPT " + line + (out.empty() ? "" : " -> " + out));
    if (!out.empty()) {
      *output += (output->empty() ? "" : "\n") + out;
    }
  }
  saveChangedSettings();
  return true;
}

// Registered commands are tried before the script language, so one of them can take over a word
// that parseScriptLine also knows.
bool Simulator::runLine(const std::string& line, int64_t nowMs, std::string* output) {
  for (const auto& [word, run] : commands_) {
    // The word must end the line or be followed by a blank, so "metadata" does not match
    // "metadatax". The handler gets the rest with its leading blank.
    if (line.compare(0, word.size(), word) == 0 &&
        (line.size() == word.size() || line[word.size()] == ' ' || line[word.size()] == '\t')) {
      return run(line.substr(word.size()), output);
    }
  }
  ScriptCommand c;
  std::string why;
  if (!parseScriptLine(line, &c, &why)) {
    *output = why;
    return false;
  }
  uint64_t value = 0;
  switch (c.kind) {
    case ScriptCommand::Kind::kNone:
      return true;
    case ScriptCommand::Kind::kFault:
      faults_.add(c.fault);
      return true;
    // Reports the number of rules removed; 0 is still a success.
    case ScriptCommand::Kind::kClear:
      *output = "cleared " + std::to_string(faults_.clear(c.clearAll ? nullptr : &c.target));
      return true;
    case ScriptCommand::Kind::kNotice:
      if (!sendNotice(c.notice)) {
        *output = "notice not sent";
        return false;
      }
      return true;
    case ScriptCommand::Kind::kSetting:
      if (!setSetting(&state_, c.id, c.value, &why)) {
        *output = why;
        return false;
      }
      return true;
    case ScriptCommand::Kind::kStatus:
      if (!setStatus(&state_, c.id, c.value, &why)) {
        *output = why;
        return false;
      }
      return true;
    case ScriptCommand::Kind::kMode:
      if (c.hasSubMode) {
        setModeSubMode(&state_, c.mode, c.subMode);
      } else {
        setMode(&state_, c.mode);
      }
      return true;
    case ScriptCommand::Kind::kPoke: {
      uint8_t* blob = c.statusBlob ? state_.status.data() : state_.settings.data();
      size_t size = c.statusBlob ? state_.status.size() : state_.settings.size();
      // The parser lets offsets run to 1500 whatever the blob's size, so the end is checked here.
      // A write that would cross it is refused whole, not cut.
      if (static_cast<size_t>(c.offset) + c.bytes.size() > size) {
        *output = "poke past the end of the blob (" + std::to_string(size) + " bytes)";
        return false;
      }
      std::memcpy(blob + c.offset, c.bytes.data(), c.bytes.size());
      return true;
    }
    case ScriptCommand::Kind::kAfter:
      // An entry with a script has no mailbox or bytes, and runPending tells the two kinds apart
      // by the script being empty. The delay counts from when this line runs, so a nested "after"
      // adds to the outer one.
      pending_.push_back({nowMs + c.delayMs, seq_++, "", {}, c.line, {}});
      return true;
    case ScriptCommand::Kind::kGet: {
      bool ok = c.statusBlob ? getStatus(state_, c.id, &value, &why) : getSetting(state_, c.id, &value, &why);
      *output = ok ? std::to_string(value) : why;
      return ok;
    }
    case ScriptCommand::Kind::kCsi:
      if (!setCsiValue({static_cast<uint32_t>(c.id), c.bytes}, &why)) {
        *output = why;
        return false;
      }
      return true;
  }
  return false;
}

// Builds the message element by element; the first that does not fit ends the chain, and nothing
// is sent. n.code must hold two bytes, as the fixed length reads both.
bool Simulator::sendNotice(const Notice& n) {
  uint8_t msg[QVMSG_MAX];
  sntlv_msg_init(msg, QVMSG_MAX, n.category);
  bool built = sntlv_add_bin(msg, QVMSG_MAX, TLV_CMD, 2, n.code.data()) > 0 &&
               sntlv_add_bin(msg, QVMSG_MAX, TLV_CMDARG, static_cast<int>(n.arg.size()), n.arg.data()) > 0 &&
               sntlv_add_bin(msg, QVMSG_MAX, TLV_SRC, static_cast<int>(n.from.size()), n.from.data()) > 0 &&
               sntlv_add_bin(msg, QVMSG_MAX, TLV_DST, static_cast<int>(n.to.size()), n.to.data()) > 0 &&
               sntlv_add_dat(msg, QVMSG_MAX, TLV_EE, 0, 0) > 0;
  if (!built) {
    log("camsim DROP notice " + n.code + ": does not fit in a message");
    return false;
  }
  return send(config_.router.empty() ? n.to : config_.router, msg, sntlv_msg_len(msg, QVMSG_MAX));
}

// Returns the milliseconds until something is next due, or -1 when nothing is waiting. Pending
// entries run first, then the timed part of each server that has one.
int64_t Simulator::runDue(int64_t nowMs) {
  int64_t wait = runPending(nowMs);
  for (auto& server : servers_) {
    if (!server.second) {
      continue;
    }
    std::vector<CsiValue> reports;
    const int64_t next = server.second(nowMs, &reports);
    for (const CsiValue& v : reports) {
      setCsiValue(v, nullptr);
    }
    // A negative value means no deadline, so it must not win the comparison: 200 and 50 give 50,
    // -1 and 50 give 50, and 200 with -1 stays 200.
    if (next >= 0 && (wait < 0 || next < wait)) {
      wait = next;
    }
  }
  return wait;
}

// Looks for the earliest entry afresh in each round, since a script that has just run may have
// added one that is already due, such as "after 0".
int64_t Simulator::runPending(int64_t nowMs) {
  for (;;) {
    auto next = std::min_element(pending_.begin(), pending_.end(), [](const Pending& a, const Pending& b) {
      // Entries due at the same time run in the order they were queued.
      return a.due != b.due ? a.due < b.due : a.seq < b.seq;
    });
    if (next == pending_.end()) {
      return -1;
    }
    if (next->due > nowMs) {
      return next->due - nowMs;
    }
    // Moved out and erased before it runs: the script may append to pending_, which would
    // invalidate the iterator.
    Pending p = std::move(*next);
    pending_.erase(next);
    if (!p.script.empty()) {
      std::string output;
      runScript(p.script, nowMs, &output);
    } else {
      send(p.mailbox, p.bytes.data(), static_cast<int>(p.bytes.size()));
      for (const CsiValue& v : p.reports) {
        setCsiValue(v, nullptr);
      }
    }
  }
}

}  // namespace camsim
