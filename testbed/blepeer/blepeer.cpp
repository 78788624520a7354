/*
 * Answers list, pairing and flag requests from in-memory tables and bends the replies by scripted
 * faults. Receive records each well-formed message, then runs BeforeListRequest, Answer and
 * TakeFault in that order before it builds the reply in a copy of the request. Script hands its
 * lines to Line, which fills the tables that Answer reads. Scan pages come from snapshot_, which
 * is renewed from devices_ when a request starts at index 0, so later pages continue the same
 * list. Nothing here locks, so calls on one Peer must not overlap.
 */
#include "blepeer.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "qvMailboxes.h"
#include "qvMsg.h"
#include "qvTLcmds.h"
#include "qvTlv.h"

namespace blepeer {

namespace {

// Bytes ahead of the entries in a page: list id, number of entries, first index, count. Receive
// uses it to tell an answer holding a page from a bare status.
constexpr int kPageHeader = 4;
constexpr size_t kOutputMax = 1300;

// The names index both kPolicy and the parsed slots, so the order here and the order of the rows
// below must agree.
enum Slot { kCmd, kArg, kSrc, kDst, kSlots };
constexpr qvTlvPolicy kPolicy[kSlots] = {
    {TLV_CMD, 2, 2},
    {TLV_CMDARG, 0, kMessageMax},
    {TLV_SRC, 1, 255},
    {TLV_DST, 1, 255},
};

// Gives -1 for a character that is no hex digit; ParseHex must test for it before it combines two
// digits.
int hexValue(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

// Base 0 lets a script write 16, 0x10 or 020 for the same number. The whole text must be used up,
// so "12a" is refused.
bool parseNumber(const std::string& text, long* value) {
  // Without this test an empty text would pass as 0, because strtol then stops at the terminator
  // at once.
  if (text.empty()) {
    return false;
  }
  char* end = nullptr;
  *value = std::strtol(text.c_str(), &end, 0);
  return end != nullptr && *end == '\0';
}

std::vector<std::string> words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> out;
  std::string w;
  while (in >> w) {
    out.push_back(w);
  }
  return out;
}

// "key=value" words after the fixed ones.
bool option(const std::vector<std::string>& w, size_t from, const std::string& key, std::string* value) {
  for (size_t i = from; i < w.size(); ++i) {
    // Comparing the "=" as well keeps "name" from matching a "namehex=" word. The first match
    // wins.
    if (w[i].compare(0, key.size() + 1, key + "=") == 0) {
      *value = w[i].substr(key.size() + 1);
      return true;
    }
  }
  return false;
}

// name=TEXT or namehex=HEX.
bool nameOption(const std::vector<std::string>& w, size_t from, Bytes* name) {
  // Words are split at white space, so a name with a space in it has to come as namehex. When both
  // are given namehex wins, and with neither the name stays empty and the result is still true.
  std::string value;
  if (option(w, from, "namehex", &value)) {
    return ParseHex(value, name);
  }
  if (option(w, from, "name", &value)) {
    name->assign(value.begin(), value.end());
  }
  return true;
}

// Takes an entry byte for byte, so a script can set offsets and lengths that the normal commands
// would not produce. Short input is padded with zeros up to N; longer input is refused.
template <size_t N>
bool rawEntry(const std::string& hex, std::array<uint8_t, N>* entry) {
  Bytes bytes;
  if (!ParseHex(hex, &bytes) || bytes.size() > N) {
    return false;
  }
  entry->fill(0);
  std::copy(bytes.begin(), bytes.end(), entry->begin());
  return true;
}

}  // namespace

// Empty text is valid and gives no bytes. On a bad digit *out keeps the pairs decoded before it,
// so callers must not use it after false.
bool ParseHex(const std::string& text, Bytes* out) {
  out->clear();
  if (text.size() % 2 != 0) {
    return false;
  }
  for (size_t i = 0; i < text.size(); i += 2) {
    const int hi = hexValue(text[i]);
    const int lo = hexValue(text[i + 1]);
    if (hi < 0 || lo < 0) {
      return false;
    }
    out->push_back(static_cast<uint8_t>(hi * 16 + lo));
  }
  return true;
}

std::string Hex(const uint8_t* data, size_t length) {
  std::string text;
  // Two digits and the terminator that snprintf writes.
  char pair[3];
  for (size_t i = 0; i < length; ++i) {
    std::snprintf(pair, sizeof pair, "%02x", data[i]);
    text += pair;
  }
  return text;
}

bool ParseAddress(const std::string& text, uint8_t out[6]) {
  Bytes bytes;
  if (text.size() != 12 || !ParseHex(text, &bytes)) {
    return false;
  }
  // The text is turned round: "0102030405a6" is stored as a6 05 04 03 02 01, the order in which
  // entries and requests hold an address.
  for (int i = 0; i < 6; ++i) {
    out[i] = bytes[5 - i];
  }
  return true;
}

// A router peer is made direct too, so its answers do not leave through QVMBOXtoQVNET.
Peer::Peer(bool router, bool direct) : router_(router), direct_(direct || router) {}

// The first matching fault in script order is used, and only that one, so an earlier "any" hides a
// later specific fault. The fault is copied before its count drops, because the last use erases
// it: times=2 serves two answers, while the default -1 is not counted down.
bool Peer::TakeFault(const std::string& target, Fault* out) {
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    if (it->target == target || it->target == "any") {
      *out = *it;
      if (it->times > 0 && --it->times == 0) {
        faults_.erase(it);
      }
      return true;
    }
  }
  return false;
}

void Peer::BeforeListRequest(uint8_t code) {
  for (auto it = bumps_.begin(); it != bumps_.end();) {
    // The count drops only for a matching list, because the code is compared first. After "bump
    // scan 2" the first scan request leaves 1 and sees no change; the second reaches 0, so the id
    // moves before that request is answered.
    if (it->first != code || --it->second > 0) {
      ++it;
      continue;
    }
    // Another requester asked for the list in between: a new snapshot (scan
    // list) or a new version (white list).
    if (code == 4) {
      snapshot_.assign(devices_.begin(), devices_.begin() + std::min(devices_.size(), kSnapshotMax));
      ++scanId_;
    } else {
      ++whiteId_;
    }
    it = bumps_.erase(it);
  }
}

Bytes Peer::ScanPage(uint8_t first, uint8_t maximum) {
  // Only a request from index 0 takes a new snapshot and id. Devices added between pages therefore
  // stay out of the running list, and a requester can tell by the id whether its pages belong
  // together. The id is one byte and wraps from 255 to 0.
  if (first == 0) {
    snapshot_.assign(devices_.begin(), devices_.begin() + std::min(devices_.size(), kSnapshotMax));
    ++scanId_;
  }
  const int total = static_cast<int>(snapshot_.size());
  int count = first < total ? total - first : 0;
  // With 40 entries, first 17 and maximum 20, 23 are left, the requester takes 20 and a page holds
  // 17, so 17 go out. A first index past the end gives a page with count 0.
  count = std::min({count, static_cast<int>(maximum), kScanPageMax});
  if (pageCap_ > 0) {
    count = std::min(count, pageCap_);
  }
  Bytes page = {scanId_, static_cast<uint8_t>(total), first, static_cast<uint8_t>(count)};
  for (int i = 0; i < count; ++i) {
    page.insert(page.end(), snapshot_[first + i].begin(), snapshot_[first + i].end());
  }
  return page;
}

Bytes Peer::WhitePage(uint8_t first) {
  // The second header byte is the number of entries from first onward, not the size of the list as
  // in ScanPage: with 10 entries and first 4 it is 6. The count below may be smaller, as 100 bytes
  // of the message are kept free of entries.
  const int left = first < static_cast<int>(white_.size()) ? static_cast<int>(white_.size()) - first : 0;
  // All entries from the first index, as many as one message carries.
  int count = std::min(left, (kMessageMax - 100) / BT_WHITE_LIST_ENTRY);
  if (pageCap_ > 0) {
    count = std::min(count, pageCap_);
  }
  Bytes page = {whiteId_, static_cast<uint8_t>(left), first, static_cast<uint8_t>(count)};
  for (int i = 0; i < count; ++i) {
    page.insert(page.end(), white_[first + i].begin(), white_[first + i].end());
  }
  return page;
}

// The answer's TLV_RSPARG: status byte and data. *answered false: no answer.
Bytes Peer::Answer(const Record& request, bool* answered) {
  *answered = true;
  const Bytes& a = request.arg;
  if (request.code != "BL") {
    if (router_) {
      // Scripted answers come before the built-in ones, so they can replace them; for a code
      // scripted twice the first stays in force.
      for (const auto& scripted : answers_) {
        if (scripted.first == request.code) {
          return scripted.second;
        }
      }
      if (request.code == "SP" || request.code == "RP") {
        return {0x08, 0x01};  // generic.ResponseGeneric {RESULT_SUCCESS}
      }
      if (request.code == "PD" || request.code == "PX" || request.code == "KX") {
        return {0};
      }
    }
    return {1};
  }
  if (a.empty()) {
    return {1};
  }
  switch (a[0]) {
    case 1:  // scan on or off
      if (a.size() < 2) {
        return {1};
      }
      scanning_ = a[1] == 1 ? 1 : 0;
      return {0};
    case 2:  // start or cancel pairing
    case 3:
      return {static_cast<uint8_t>(a.size() >= 8 ? 0 : 1)};
    case 4: {
      if (a.size() < 3) {
        return {1};
      }
      Bytes rsp = {0};
      const Bytes page = ScanPage(a[1], a[2]);
      rsp.insert(rsp.end(), page.begin(), page.end());
      return rsp;
    }
    case 6: {
      if (a.size() < 3) {
        return {1};
      }
      Bytes rsp = {0};
      const Bytes page = WhitePage(a[1]);
      rsp.insert(rsp.end(), page.begin(), page.end());
      return rsp;
    }
    case 7: {
      if (a.size() < 9) {
        return {1};
      }
      // The request holds the operation, a value and a 6-byte address from index 3. The operation
      // is a bit number in the entry's flags, except that operation 0 with value 0 removes the
      // entry.
      const uint8_t operation = a[1];
      const uint8_t value = a[2];
      // The Bluetooth manager removes its own accessory itself and does not
      // answer the requester.
      if (operation == 0 && value == 0 && hasAccessory_ &&
          std::equal(a.begin() + 3, a.end(), accessory_.begin())) {
        *answered = false;
        return {};
      }
      auto entry =
          std::find_if(white_.begin(), white_.end(), [&](const std::array<uint8_t, BT_WHITE_LIST_ENTRY>& e) {
            return std::equal(e.begin(), e.begin() + 6, a.begin() + 3);
          });
      // The flags have 16 bits, so 15 is the highest operation; an address not in the list fails
      // the same way.
      if (entry == white_.end() || operation > 15) {
        return {1};
      }
      if (operation == 0 && value == 0) {
        white_.erase(entry);
        return {0};
      }
      // Flags are stored low byte first. Operation 9 with value 1 turns 0x0001 into 0x0201, stored
      // as 01 02.
      uint16_t flags = static_cast<uint16_t>((*entry)[6] | ((*entry)[7] << 8));
      const uint16_t bit = static_cast<uint16_t>(1u << operation);
      flags = static_cast<uint16_t>(value != 0 ? (flags | bit) : (flags & ~bit));
      (*entry)[6] = static_cast<uint8_t>(flags & 0xff);
      (*entry)[7] = static_cast<uint8_t>(flags >> 8);
      return {0};
    }
    case 8:
      if (a.size() < 3) {
        return {1};
      }
      autoConnect_ = a[2];
      return {0};
    case 9:
      return {0, pairing_};
    case 10:
      return {0, autoConnect_};
    default:
      return {1};
  }
}

std::vector<Outgoing> Peer::Receive(const uint8_t* message, int length) {
  std::vector<Outgoing> out;
  qvTlvSlot slots[kSlots];
  // A negative length, as from a failed receive, ends here too. The command and source must be
  // present, while the argument may be missing and is then recorded as empty.
  if (length < TLV_HDR_LEN || length > kMessageMax ||
      sntlv_parse(message, length, kPolicy, kSlots, slots) != 0 || slots[kCmd].state != TLV_SLOT_OK ||
      slots[kSrc].state != TLV_SLOT_OK) {
    std::printf("blepeer DROP malformed len=%d raw=%s\n", length,
                Hex(message, static_cast<size_t>(std::max(0, std::min(length, kMessageMax)))).c_str());
    return out;
  }
  Record record;
  record.category = message[3];
  record.code.assign(reinterpret_cast<const char*>(slots[kCmd].value), 2);
  if (slots[kArg].state == TLV_SLOT_OK) {
    record.arg.assign(slots[kArg].value, slots[kArg].value + slots[kArg].len);
  }
  record.raw.assign(message, message + length);
  // Recorded before the category test and before faults, so a script can also list messages that
  // get no answer.
  records_.push_back(record);
  std::printf("blepeer RX cat=%d %s arg=%s raw=%s\n", record.category, record.code.c_str(),
              Hex(record.arg.data(), record.arg.size()).c_str(),
              Hex(message, static_cast<size_t>(length)).c_str());
  if (record.category != CAT_CGI_KQ_CMD) {
    return out;
  }
  // This has to run before Answer, so that the page already carries the changed id.
  if (record.code == "BL" && !record.arg.empty() && (record.arg[0] == 4 || record.arg[0] == 6)) {
    BeforeListRequest(record.arg[0]);
  }
  bool answered = true;
  // Answer changes the tables before a fault is looked up. A fault therefore bends only the reply:
  // a removal answered with silence has still removed its entry.
  Bytes rsp = Answer(record, &answered);
  const std::string target =
      record.code == "BL" && !record.arg.empty() ? std::to_string(record.arg[0]) : record.code;
  // A "BL" request is matched by its sub-command in decimal, such as "4", and other requests by
  // their code. The fault is taken even when Answer wants no reply, which uses up one of its
  // times.
  Fault fault;
  const bool faulty = TakeFault(target, &fault);
  if (!answered || (faulty && fault.silent)) {
    std::printf("blepeer NO ANSWER %s\n", target.c_str());
    return out;
  }
  if (faulty) {
    // A status alone drops the data, and data alone keeps the real status. With status=5 data=0102
    // the answer is 05 01 02.
    if (fault.status >= 0) {
      rsp.resize(1);
      rsp[0] = static_cast<uint8_t>(fault.status);
    }
    if (fault.hasData) {
      rsp.resize(1);
      rsp.insert(rsp.end(), fault.data.begin(), fault.data.end());
    }
    // The status byte comes first, so the page's first index is at 3 and its count at 4. Only
    // these header bytes change; the entries stay as they are.
    if (rsp.size() >= 1 + kPageHeader && record.code == "BL") {
      rsp[3] = static_cast<uint8_t>(rsp[3] + fault.indexShift);
      if (fault.count >= 0) {
        rsp[4] = static_cast<uint8_t>(fault.count);
      }
    }
  }
  uint8_t buffer[kMessageMax];
  std::memcpy(buffer, message, static_cast<size_t>(length));
  const bool withStatus = !(faulty && fault.noStatus);
  int replyLength =
      qvmsg_reply_inplace(buffer, kMessageMax, rsp.data(), withStatus ? static_cast<int>(rsp.size()) : -1);
  if (replyLength < 0) {
    std::printf("blepeer DROP answer does not fit\n");
    return out;
  }
  // Set after the reply is built, because building it in place sets the category.
  if (faulty && fault.category >= 0) {
    buffer[3] = static_cast<uint8_t>(fault.category);
  }
  Outgoing answer;
  answer.bytes.assign(buffer, buffer + replyLength);
  answer.delayMs = faulty ? fault.delayMs : 0;
  if (direct_) {
    // The reply's destination: the request's source.
    char to[256] = "";
    sntlv_slot_str(qvTlvRead(buffer, kPolicy)[kDst], to, sizeof to);
    answer.mailbox = to;
  } else {
    answer.mailbox = QVMBOXtoQVNET;
  }
  out.push_back(answer);
  return out;
}

bool Peer::Script(const std::string& text, std::string* output) {
  output->clear();
  std::istringstream lines(text);
  std::string line;
  // Lines take effect one by one, so those before a refused line stay applied.
  while (std::getline(lines, line)) {
    if (!Line(line, output)) {
      return false;
    }
  }
  return true;
}

bool Peer::Line(const std::string& line, std::string* output) {
  const std::vector<std::string> w = words(line);
  if (w.empty() || w[0][0] == '#') {
    return true;
  }
  const std::string& cmd = w[0];
  long n = 0;
  // Replaces output gathered by earlier lines, so a refusal returns just the reason and the line.
  auto fail = [&](const std::string& why) {
    *output = why + ": " + line;
    return false;
  };
  // The "clear" command also empties the records and sets the ids back, so the next scan from
  // index 0 gets id 1.
  if (cmd == "clear") {
    devices_.clear();
    snapshot_.clear();
    white_.clear();
    faults_.clear();
    bumps_.clear();
    answers_.clear();
    records_.clear();
    scanId_ = 0;
    whiteId_ = 1;
    pageCap_ = 0;
    pairing_ = 0;
    autoConnect_ = 0;
    hasAccessory_ = false;
    return true;
  }
  if (cmd == "scan" && w.size() >= 4) {
    std::array<uint8_t, BT_SCAN_ENTRY> e{};
    long type = 0;
    long rssi = 0;
    if (!ParseAddress(w[1], e.data()) || !parseNumber(w[2], &type) || !parseNumber(w[3], &rssi)) {
      return fail("bad scan entry");
    }
    // An rssi of -60 is stored as the byte 0xc4.
    e[6] = static_cast<uint8_t>(type);
    e[7] = static_cast<uint8_t>(static_cast<int8_t>(rssi));
    Bytes name;
    Bytes u16;
    Bytes u128;
    std::string value;
    if (!nameOption(w, 4, &name) || (option(w, 4, "u16", &value) && !ParseHex(value, &u16)) ||
        (option(w, 4, "u128", &value) && !ParseHex(value, &u128)) ||
        14 + name.size() + u16.size() + u128.size() > BT_SCAN_ENTRY) {
      return fail("bad scan data");
    }
    // Data starts after the 14 fixed bytes, and each part has an offset and a length there. For
    // name=abc u16=0f18 the name is at 14 with length 3 and u16 at 17 with length 2. Parts not
    // given keep offset and length 0.
    size_t at = 14;
    if (!name.empty()) {
      e[8] = static_cast<uint8_t>(at);
      e[9] = static_cast<uint8_t>(name.size());
      std::copy(name.begin(), name.end(), e.begin() + at);
      at += name.size();
    }
    if (!u128.empty()) {
      e[10] = static_cast<uint8_t>(at);
      e[11] = static_cast<uint8_t>(u128.size());
      std::copy(u128.begin(), u128.end(), e.begin() + at);
      at += u128.size();
    }
    if (!u16.empty()) {
      e[12] = static_cast<uint8_t>(at);
      e[13] = static_cast<uint8_t>(u16.size());
      std::copy(u16.begin(), u16.end(), e.begin() + at);
    }
    devices_.push_back(e);
    return true;
  }
  if (cmd == "scanraw" && w.size() == 2) {
    std::array<uint8_t, BT_SCAN_ENTRY> e{};
    if (!rawEntry(w[1], &e)) {
      return fail("bad raw scan entry");
    }
    devices_.push_back(e);
    return true;
  }
  if (cmd == "white" && w.size() >= 3) {
    std::array<uint8_t, BT_WHITE_LIST_ENTRY> e{};
    Bytes name;
    if (!ParseAddress(w[1], e.data()) || !parseNumber(w[2], &n) || !nameOption(w, 3, &name) ||
        name.size() > BT_WHITE_LIST_ENTRY - 10) {
      return fail("bad white-list entry");
    }
    e[6] = static_cast<uint8_t>(n & 0xff);
    e[7] = static_cast<uint8_t>((n >> 8) & 0xff);
    if (!name.empty()) {
      e[8] = 10;
      e[9] = static_cast<uint8_t>(name.size());
      std::copy(name.begin(), name.end(), e.begin() + 10);
    }
    white_.push_back(e);
    return true;
  }
  if (cmd == "whiteraw" && w.size() == 2) {
    std::array<uint8_t, BT_WHITE_LIST_ENTRY> e{};
    if (!rawEntry(w[1], &e)) {
      return fail("bad raw white-list entry");
    }
    white_.push_back(e);
    return true;
  }
  if ((cmd == "listid" || cmd == "bump") && w.size() == 3 && (w[1] == "scan" || w[1] == "white") &&
      parseNumber(w[2], &n)) {
    const uint8_t code = w[1] == "scan" ? 4 : 6;
    // A scan from index 0 raises the id before it answers: after "listid scan 7" it carries 8,
    // while a white page carries 7 after "listid white 7".
    if (cmd == "listid") {
      (code == 4 ? scanId_ : whiteId_) = static_cast<uint8_t>(n);
    } else {
      bumps_.emplace_back(code, static_cast<int>(n));
    }
    return true;
  }
  if ((cmd == "pagecap" || cmd == "pairing" || cmd == "autoconnect") && w.size() == 2 &&
      parseNumber(w[1], &n)) {
    if (cmd == "pagecap") {
      pageCap_ = static_cast<int>(n);
    } else {
      (cmd == "pairing" ? pairing_ : autoConnect_) = static_cast<uint8_t>(n);
    }
    return true;
  }
  if (cmd == "accessory" && w.size() == 2) {
    if (!ParseAddress(w[1], accessory_.data())) {
      return fail("bad address");
    }
    hasAccessory_ = true;
    return true;
  }
  // The code must have two characters, as the codes cut from messages do.
  if (cmd == "answer" && w.size() == 3 && w[1].size() == 2) {
    Bytes data;
    if (!ParseHex(w[2], &data)) {
      return fail("bad answer");
    }
    answers_.emplace_back(w[1], data);
    return true;
  }
  if (cmd == "fault" && w.size() >= 3) {
    Fault f;
    f.target = w[1];
    for (size_t i = 2; i < w.size(); ++i) {
      const std::string& a = w[i];
      const size_t eq = a.find('=');
      const std::string name = a.substr(0, eq);
      const std::string value = eq == std::string::npos ? "" : a.substr(eq + 1);
      if (a == "none") {
        f.silent = true;
      } else if (a == "norsp") {
        f.noStatus = true;
      } else if (name == "data" && ParseHex(value, &f.data)) {
        f.hasData = true;
      } else if (name == "status" && parseNumber(value, &n)) {
        f.status = static_cast<int>(n);
      } else if (name == "index" && parseNumber(value, &n)) {
        f.indexShift = static_cast<int>(n);
      } else if (name == "count" && parseNumber(value, &n)) {
        f.count = static_cast<int>(n);
      } else if (name == "delay" && parseNumber(value, &n)) {
        f.delayMs = static_cast<int>(n);
      } else if (name == "cat" && parseNumber(value, &n)) {
        f.category = static_cast<int>(n);
      } else if (name == "times" && parseNumber(value, &n) && n > 0) {
        f.times = static_cast<int>(n);
      } else {
        return fail("bad fault action");
      }
    }
    faults_.push_back(f);
    return true;
  }
  if (cmd == "received" || cmd == "take" || cmd == "raw") {
    for (const Record& r : records_) {
      const std::string entry = cmd == "raw" ? Hex(r.raw.data(), r.raw.size()) + "\n"
                                             : std::to_string(r.category) + " " + r.code + " " +
                                                   Hex(r.arg.data(), r.arg.size()) + "\n";
      // The limit counts output from earlier lines of the same script as well. An entry is written
      // whole or not at all, and "..." marks where the listing stopped.
      if (output->size() + entry.size() > kOutputMax) {
        *output += "...\n";
        break;
      }
      *output += entry;
    }
    if (cmd == "take") {
      records_.clear();
    }
    return true;
  }
  return fail("unknown command");
}

}  // namespace blepeer
