// The script language of camsim (README.md): one command per line, from the
// script file given at start or from the control mailbox. Faults change the
// answers to chosen requests; the other commands inject notices and change
// the camera's state as its own buttons and menus would.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qvMailboxes.h"
#include "qvTLcmds.h"

namespace camsim {

// What a fault does to an answer. The refusing kinds (none, nak, error,
// off) answer without carrying the request out; short and delay change the
// answer of a request that was carried out.
struct FaultAction {
  bool silent = false;  // "none": no answer at all
  bool nak = false;     // acknowledge byte 1
  bool off = false;     // the one byte 2 of a camera going to sleep
  bool hasError = false;
  int8_t error = 0;  // camera error byte
  int cut = -1;      // answer cut to this many bytes
  int delayMs = 0;   // answer sent this much later
  bool refuses() const { return silent || nak || off || hasError; }
};

struct FaultTarget {
  enum class Kind { kApi, kCode, kNext, kAny };
  Kind kind = Kind::kAny;
  int group = 0;     // kApi
  int action = 0;    // kApi
  std::string code;  // kCode: a two-letter command
  bool operator==(const FaultTarget& o) const {
    return kind == o.kind && group == o.group && action == o.action && code == o.code;
  }
};

struct FaultRule {
  FaultTarget target;
  FaultAction action;
  int remaining = -1;  // requests left; -1 until cleared
};

// A request as the fault rules see it.
struct RequestKey {
  bool camera = true;  // arrived on "/to_camera"; "next" and "any" take only these
  std::string code;
  bool api = false;  // a remote-API request, with group and action
  int group = 0;
  int action = 0;
};

// The fault rules in force. A request takes the oldest "next" rule first,
// then the rule of its (group, action) or command, then an "any" rule; each
// use counts down the rule's remaining requests. A rule for a target that
// already has one replaces it. "next" and "any" apply to requests on
// "/to_camera" only, so the network manager's notices on "/to_wif" do not
// use them up.
class FaultBook {
 public:
  void add(const FaultRule& rule);
  // Removes the rules of the target, or all of them (null); returns how many.
  int clear(const FaultTarget* target);
  bool take(const RequestKey& request, FaultAction* out);
  size_t size() const { return rules_.size(); }

 private:
  std::vector<FaultRule> rules_;
};

struct Notice {
  std::string code;
  std::vector<uint8_t> arg;
  int category = CAT_RTOS_CMD;
  std::string from = QVMBOXtoWIF;
  std::string to = QVMBOXtoQVNET;
  // What a request of the camera's own asks for, in its log lines.
  std::string purpose;
};

struct ScriptCommand {
  enum class Kind { kNone, kFault, kClear, kNotice, kSetting, kStatus, kMode, kPoke, kAfter, kGet, kCsi };
  Kind kind = Kind::kNone;
  FaultRule fault;             // kFault
  bool clearAll = false;       // kClear
  FaultTarget target;          // kClear
  Notice notice;               // kNotice
  int id = 0;                  // kSetting, kStatus, kGet; kCsi: the key
  uint64_t value = 0;          // kSetting, kStatus
  bool hasSubMode = false;     // kMode
  uint8_t mode = 0;            // kMode
  uint8_t subMode = 0;         // kMode
  bool statusBlob = false;     // kPoke, kGet: the status blob, else the settings blob
  int offset = 0;              // kPoke
  std::vector<uint8_t> bytes;  // kPoke; kCsi: the value
  int delayMs = 0;             // kAfter
  std::string line;            // kAfter: the command to run then
};

// One line; an empty line or a comment gives kNone. False with the reason
// for a line that is not understood.
bool parseScriptLine(const std::string& line, ScriptCommand* out, std::string* why);

// The commands of a text: lines split at line feeds and at ';' (but the
// rest of an "after" line is its command), blanks trimmed.
std::vector<std::string> splitScript(const std::string& text);

// Bytes of "hex:0102" or "text:abc" (or plain text); false when malformed.
bool parseBytes(const std::string& token, std::vector<uint8_t>* out);

}  // namespace camsim
