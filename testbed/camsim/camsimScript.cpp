/*
 * Turns script text into ScriptCommand values and keeps the fault rules that such commands set up.
 * Text goes through splitScript first and then line by line through parseScriptLine, which picks a
 * parser by the first word. Parsing only checks the form and fills the command; carrying it out is
 * left to the caller. FaultBook is the one part with lasting state: rules enter through add, and
 * take picks the rule for a request and uses it up.
 */
#include "camsimScript.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <sstream>

namespace camsim {

namespace {

// The length includes the leading slash.
constexpr size_t kMaxMailboxName = 63;
// Ten minutes, for both the delay of a fault and the wait of an "after" line; small enough to be
// stored in an int.
constexpr long kMaxDelayMs = 600000;

// Removes carriage returns as well, so files with CR LF line ends parse the same. Text of blanks
// alone gives an empty string.
std::string trimmed(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) {
    return "";
  }
  size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

// Splits at any white space, also kinds that trimmed leaves in place. There is no quoting, so an
// argument cannot contain a blank.
std::vector<std::string> words(const std::string& line) {
  std::vector<std::string> out;
  std::istringstream in(line);
  std::string w;
  while (in >> w) {
    out.push_back(w);
  }
  return out;
}

// A whole decimal or 0x-prefixed number within [lo, hi].
bool number(const std::string& text, long long lo, long long hi, long long* out) {
  if (text.empty()) {
    return false;
  }
  errno = 0;
  char* end = nullptr;
  // Base 0 takes the base from the prefix: "0x1f" is 31, and a leading zero means octal, so "010"
  // is 8.
  long long v = std::strtoll(text.c_str(), &end, 0);
  // Refuses a value too large for the type (errno), text without digits (end has not moved) and
  // trailing characters, as in "12x". The output is written only after all checks pass.
  if (errno != 0 || end == text.c_str() || *end != '\0' || v < lo || v > hi) {
    return false;
  }
  *out = v;
  return true;
}

// strtoull accepts a minus sign and wraps, so "-1" would become the largest 64-bit value; the sign
// is refused beforehand.
bool unsignedNumber(const std::string& text, uint64_t* out) {
  if (text.empty() || text[0] == '-') {
    return false;
  }
  errno = 0;
  char* end = nullptr;
  unsigned long long v = std::strtoull(text.c_str(), &end, 0);
  if (errno != 0 || end == text.c_str() || *end != '\0') {
    return false;
  }
  *out = v;
  return true;
}

// The casts matter: std::isalpha is undefined for negative char values, which bytes above 127 can
// be.
bool isCode(const std::string& w) {
  return w.size() == 2 && std::isalpha(static_cast<unsigned char>(w[0])) &&
         std::isalpha(static_cast<unsigned char>(w[1]));
}

// Fills only the fields its kind uses. The others must still hold their defaults, since
// FaultTarget compares all fields and a leftover value would keep equal targets from matching. The
// callers here pass a freshly reset command.
bool parseTarget(const std::string& w, FaultTarget* t, std::string* why) {
  if (w == "next") {
    t->kind = FaultTarget::Kind::kNext;
    return true;
  }
  if (w == "any") {
    t->kind = FaultTarget::Kind::kAny;
    return true;
  }
  // "8,11" splits into group 8 and action 11. A second comma fails, because "1,1" is not a whole
  // number.
  size_t comma = w.find(',');
  if (comma != std::string::npos) {
    long long g = 0;
    long long a = 0;
    if (!number(w.substr(0, comma), 0, 255, &g) || !number(w.substr(comma + 1), 0, 255, &a)) {
      *why = "bad remote-API target " + w + " (want GROUP,ACTION)";
      return false;
    }
    t->kind = FaultTarget::Kind::kApi;
    t->group = static_cast<int>(g);
    t->action = static_cast<int>(a);
    return true;
  }
  if (isCode(w)) {
    t->kind = FaultTarget::Kind::kCode;
    t->code = w;
    return true;
  }
  *why = "bad target " + w + " (want GROUP,ACTION, a two-letter command, next or any)";
  return false;
}

// Wants a slash at the start, at least one character after it and no further slash.
bool mailboxName(const std::string& w, std::string* out, std::string* why) {
  if (w.size() < 2 || w[0] != '/' || w.size() > kMaxMailboxName || w.find('/', 1) != std::string::npos) {
    *why = "bad mailbox name " + w;
    return false;
  }
  *out = w;
  return true;
}

// Actions combine in one rule: "fault 8,11 short 4 delay 500 count 2" cuts and delays the next two
// answers to that request.
bool parseFault(const std::vector<std::string>& w, ScriptCommand* out, std::string* why) {
  if (w.size() < 3) {
    *why = "fault wants a target and an action";
    return false;
  }
  FaultRule& r = out->fault;
  if (!parseTarget(w[1], &r.target, why)) {
    return false;
  }
  // Set before the options are read, so that a "count" replaces it. Without one, a "next" rule
  // serves a single request and the other kinds last until they are cleared.
  r.remaining = r.target.kind == FaultTarget::Kind::kNext ? 1 : -1;
  bool any = false;
  for (size_t i = 2; i < w.size(); ++i) {
    long long v = 0;
    // An option whose value is missing or out of range matches no branch and ends in the error
    // below, which names the option.
    bool hasValue = i + 1 < w.size();
    if (w[i] == "none") {
      r.action.silent = true;
    } else if (w[i] == "nak") {
      r.action.nak = true;
    } else if (w[i] == "off") {
      r.action.off = true;
    } else if (w[i] == "error" && hasValue && number(w[i + 1], -128, 255, &v)) {
      r.action.hasError = true;
      // Accepts the byte in signed or unsigned form: -2 and 254 both become the error -2.
      r.action.error = static_cast<int8_t>(static_cast<uint8_t>(v & 0xff));
      ++i;
    } else if (w[i] == "short" && hasValue && number(w[i + 1], 0, 1500, &v)) {
      r.action.cut = static_cast<int>(v);
      ++i;
    } else if (w[i] == "delay" && hasValue && number(w[i + 1], 0, kMaxDelayMs, &v)) {
      r.action.delayMs = static_cast<int>(v);
      ++i;
    } else if (w[i] == "count" && hasValue && number(w[i + 1], 1, 1000000, &v)) {
      r.remaining = static_cast<int>(v);
      ++i;
      // Skips the line that notes an action, because a count alone changes no answer and must not
      // make a rule.
      continue;
    } else {
      *why = "bad fault action " + w[i];
      return false;
    }
    any = true;
  }
  if (!any) {
    *why = "fault wants an action (none, nak, error V, short N, delay MS, off)";
    return false;
  }
  out->kind = ScriptCommand::Kind::kFault;
  return true;
}

// Reads the code, then an optional argument, then pairs of option and value in any order. Options
// not given keep the defaults of Notice.
bool parseNotice(const std::vector<std::string>& w, ScriptCommand* out, std::string* why) {
  if (w.size() < 2 || !isCode(w[1])) {
    *why = "notice wants a two-letter command";
    return false;
  }
  Notice& n = out->notice;
  n.code = w[1];
  size_t i = 2;
  // The argument counts only with its prefix; a plain word here is read as an option. Comparing
  // from position 0 is valid for words shorter than the prefix too and simply finds them unequal.
  if (i < w.size() && (w[i].compare(0, 4, "hex:") == 0 || w[i].compare(0, 5, "text:") == 0)) {
    if (!parseBytes(w[i], &n.arg)) {
      *why = "bad notice argument " + w[i];
      return false;
    }
    ++i;
  }
  for (; i < w.size(); i += 2) {
    if (i + 1 >= w.size()) {
      *why = "notice option " + w[i] + " wants a value";
      return false;
    }
    long long v = 0;
    // A category that is not a number from 0 to 255 falls through to the last branch and is
    // reported as a bad option.
    if (w[i] == "cat" && number(w[i + 1], 0, 255, &v)) {
      n.category = static_cast<int>(v);
    } else if (w[i] == "from") {
      if (!mailboxName(w[i + 1], &n.from, why)) {
        return false;
      }
    } else if (w[i] == "to") {
      if (!mailboxName(w[i + 1], &n.to, why)) {
        return false;
      }
    } else {
      *why = "bad notice option " + w[i];
      return false;
    }
  }
  out->kind = ScriptCommand::Kind::kNotice;
  return true;
}

bool parseBlobName(const std::string& w, bool* status, std::string* why) {
  if (w == "status") {
    *status = true;
  } else if (w == "settings" || w == "setting") {
    *status = false;
  } else {
    *why = "bad blob " + w + " (want settings or status)";
    return false;
  }
  return true;
}

}  // namespace

// "next" rules pile up, so two of them hit two successive requests. For other targets a new rule
// takes over the place of the old one, and with it its rank among rules of the same pass.
void FaultBook::add(const FaultRule& rule) {
  if (rule.target.kind != FaultTarget::Kind::kNext) {
    for (FaultRule& r : rules_) {
      if (r.target == rule.target) {
        r = rule;
        return;
      }
    }
  }
  rules_.push_back(rule);
}

// Clearing "next" removes all waiting "next" rules, since their targets compare equal. The count
// returned is 0 when nothing matched.
int FaultBook::clear(const FaultTarget* target) {
  size_t before = rules_.size();
  if (target == nullptr) {
    rules_.clear();
  } else {
    std::vector<FaultRule> kept;
    for (const FaultRule& r : rules_) {
      if (!(r.target == *target)) {
        kept.push_back(r);
      }
    }
    rules_.swap(kept);
  }
  return static_cast<int>(before - rules_.size());
}

// Ranks rules by pass and then by position in the list. Rules for a (group, action) and for a
// command share pass 1, so when both fit a "YY" request the one earlier in the list wins. Those
// rules match on any mailbox, while "next" and "any" need request.camera.
bool FaultBook::take(const RequestKey& request, FaultAction* out) {
  auto matches = [&request](const FaultTarget& t, int pass) {
    switch (t.kind) {
      case FaultTarget::Kind::kNext:
        return pass == 0 && request.camera;
      case FaultTarget::Kind::kApi:
        return pass == 1 && request.api && t.group == request.group && t.action == request.action;
      case FaultTarget::Kind::kCode:
        return pass == 1 && t.code == request.code;
      case FaultTarget::Kind::kAny:
        return pass == 2 && request.camera;
    }
    return false;
  };
  // The pass is the outer loop, so an old "any" rule cannot get ahead of a newer, more specific
  // one.
  for (int pass = 0; pass < 3; ++pass) {
    for (size_t i = 0; i < rules_.size(); ++i) {
      if (!matches(rules_[i].target, pass)) {
        continue;
      }
      *out = rules_[i].action;
      // A rule with -1 is not counted and stays. With count 2 the first use leaves 1, and the
      // second reaches 0 and removes the rule. The action has been copied out by then, and the
      // return ends the loop before the shifted indices matter.
      if (rules_[i].remaining > 0 && --rules_[i].remaining == 0) {
        rules_.erase(rules_.begin() + static_cast<long>(i));
      }
      return true;
    }
  }
  return false;
}

// The output is emptied first, so it does not keep earlier bytes. A bare "hex:" is valid and gives
// no bytes; callers that need some must check.
bool parseBytes(const std::string& token, std::vector<uint8_t>* out) {
  out->clear();
  if (token.compare(0, 4, "hex:") == 0) {
    std::string hex;
    for (size_t i = 4; i < token.size(); ++i) {
      char c = token[i];
      // Separators are dropped before pairing, so "hex:01:02", "hex:01-02" and "hex:0102" give the
      // same two bytes.
      if (c == ':' || c == ' ' || c == '-') {
        continue;
      }
      if (!std::isxdigit(static_cast<unsigned char>(c))) {
        return false;
      }
      hex.push_back(c);
    }
    // Two digits make a byte, so an odd number of digits is refused rather than padded.
    if (hex.size() % 2 != 0 || hex.size() / 2 > 1500) {
      return false;
    }
    for (size_t i = 0; i < hex.size(); i += 2) {
      out->push_back(static_cast<uint8_t>(std::strtoul(hex.substr(i, 2).c_str(), nullptr, 16)));
    }
    return true;
  }
  std::string text = token.compare(0, 5, "text:") == 0 ? token.substr(5) : token;
  if (text.size() > 1500) {
    return false;
  }
  out->assign(text.begin(), text.end());
  return true;
}

// Pieces that are empty after trimming are left out, so ";;" yields nothing.
std::vector<std::string> splitScript(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    for (;;) {
      std::string piece = trimmed(line);
      // Tested again for each remaining piece, so "mode 1; after 100 mode 2; mode 3" gives two
      // commands, the second being all of "after 100 mode 2; mode 3". The blank after the word
      // keeps longer words from matching.
      if (piece.compare(0, 6, "after ") == 0 || piece.compare(0, 6, "after\t") == 0) {
        out.push_back(piece);
        break;
      }
      size_t semi = line.find(';');
      // Without a semicolon, find returned npos and substr takes the whole rest.
      std::string head = trimmed(line.substr(0, semi));
      if (!head.empty()) {
        out.push_back(head);
      }
      if (semi == std::string::npos) {
        break;
      }
      line = line.substr(semi + 1);
    }
  }
  return out;
}

// Resets the command and the reason first, so a caller may reuse one object for many lines. In
// each branch kind is set last, so a refused line leaves it at kNone.
bool parseScriptLine(const std::string& raw, ScriptCommand* out, std::string* why) {
  *out = ScriptCommand{};
  why->clear();
  std::string line = trimmed(raw);
  if (line.empty() || line[0] == '#') {
    return true;
  }
  std::vector<std::string> w = words(line);
  if (w.empty()) {
    return true;  // other white space only
  }
  const std::string& verb = w[0];
  long long v = 0;
  if (verb == "fault") {
    return parseFault(w, out, why);
  }
  if (verb == "clear") {
    if (w.size() > 2) {
      *why = "clear wants at most one target";
      return false;
    }
    out->clearAll = w.size() == 1;
    if (!out->clearAll && !parseTarget(w[1], &out->target, why)) {
      return false;
    }
    out->kind = ScriptCommand::Kind::kClear;
    return true;
  }
  if (verb == "notice") {
    return parseNotice(w, out, why);
  }
  if (verb == "setting" || verb == "status") {
    // Only the range of the id is checked here, not whether a camera has such a field.
    if (w.size() != 3 || !number(w[1], 0, 255, &v) || !unsignedNumber(w[2], &out->value)) {
      *why = verb + " wants an id and a value";
      return false;
    }
    out->id = static_cast<int>(v);
    out->kind = verb == "setting" ? ScriptCommand::Kind::kSetting : ScriptCommand::Kind::kStatus;
    return true;
  }
  if (verb == "mode") {
    long long sub = 0;
    if (w.size() < 2 || w.size() > 3 || !number(w[1], 0, 255, &v) ||
        (w.size() == 3 && !number(w[2], 0, 255, &sub))) {
      *why = "mode wants a mode and an optional sub mode";
      return false;
    }
    out->mode = static_cast<uint8_t>(v);
    out->hasSubMode = w.size() == 3;
    out->subMode = static_cast<uint8_t>(sub);
    out->kind = ScriptCommand::Kind::kMode;
    return true;
  }
  if (verb == "poke") {
    if (w.size() != 4 || !parseBlobName(w[1], &out->statusBlob, why) || !number(w[2], 0, 1500, &v) ||
        !parseBytes(w[3], &out->bytes) || out->bytes.empty()) {
      // parseBlobName gives a reason of its own; the general one is for the other failures, which
      // leave why empty.
      if (why->empty()) {
        *why = "poke wants settings or status, an offset and hex:BYTES";
      }
      return false;
    }
    out->offset = static_cast<int>(v);
    out->kind = ScriptCommand::Kind::kPoke;
    return true;
  }
  if (verb == "after") {
    if (w.size() < 3 || !number(w[1], 0, kMaxDelayMs, &v)) {
      *why = "after wants milliseconds and a command";
      return false;
    }
    out->delayMs = static_cast<int>(v);
    // The search starts at 5, past the letters of "after". In "after 100 mode 2" the number is
    // found at 6, so the command is taken from 9. Cutting it from the line rather than joining the
    // words keeps its spacing and semicolons.
    size_t at = line.find(w[1], 5) + w[1].size();
    out->line = trimmed(line.substr(at));
    // Parses the delayed commands now and discards the result, so a mistake is reported when the
    // line is read and not when it falls due. A nested "after" is checked by the same recursion.
    ScriptCommand probe;
    for (const std::string& l : splitScript(out->line)) {
      if (!parseScriptLine(l, &probe, why)) {
        return false;
      }
    }
    out->kind = ScriptCommand::Kind::kAfter;
    return true;
  }
  if (verb == "get") {
    if (w.size() != 3 || !parseBlobName(w[1], &out->statusBlob, why) || !number(w[2], 0, 255, &v)) {
      if (why->empty()) {
        *why = "get wants setting or status and an id";
      }
      return false;
    }
    out->id = static_cast<int>(v);
    out->kind = ScriptCommand::Kind::kGet;
    return true;
  }
  if (verb == "csi") {
    // Unlike poke, an empty value is accepted here.
    if (w.size() != 3 || !number(w[1], 0, 255, &v) || !parseBytes(w[2], &out->bytes)) {
      *why = "csi wants a key and hex:BYTES or text:TEXT";
      return false;
    }
    out->id = static_cast<int>(v);
    out->kind = ScriptCommand::Kind::kCsi;
    return true;
  }
  *why = "unknown command " + verb;
  return false;
}

}  // namespace camsim
