/*
 * Swaps the daemon's output functions for recorders that append to one static record, and builds
 * or takes apart the messages a test exchanges with the handlers. captureIo fills both the
 * daemon's table and the modules' table with the same recorders, so messages and programs from
 * either end up in one record; restoreIo resets both tables. The recorders report success to the
 * code under test, except that a file written for real returns the real result.
 */
#include "athTestIo.h"

#include <cstring>

#include "athIo.h"
#include "athLoop.h"
#include "provisionNeeds.h"
#include "qvMailboxes.h"
#include "qvTlv.h"

namespace athtest {

namespace {

Captured s_captured;
bool s_writeFiles = false;

int captureSend(const uint8_t* msg, int len) {
  s_captured.sent.emplace_back(msg, msg + len);
  return 0;
}

int captureRun(const std::vector<std::string>& argv, bool background) {
  std::string line;
  for (const std::string& a : argv) {
    line += (line.empty() ? "" : " ") + a;
  }
  if (background) {
    line += " &";
  }
  s_captured.runs.push_back(line);
  return 0;
}

int realWrite(const char* path, const std::string& data);

int captureWrite(const char* path, const std::string& data) {
  s_captured.files.emplace_back(path, data);
  return s_writeFiles ? realWrite(path, data) : 0;
}

// The operations as ath_io_reset leaves them, saved before the recorders go in. realWrite needs
// this copy because ath_io() then leads back to captureWrite.
AthIo s_real;

int realWrite(const char* path, const std::string& data) {
  return s_real.write_file(path, data);
}

int captureRunArgv(const char* const* argv) {
  std::vector<std::string> words;
  for (const char* const* a = argv; *a != nullptr; ++a) {
    words.emplace_back(*a);
  }
  return captureRun(words, false);
}

void noSleep(int) {}

int captureWpa(AthWpaConn conn, const char* cmd, size_t len) {
  // The text stops at the first NUL, while len keeps the caller's number, so a test can see
  // whether a terminator was counted.
  s_captured.wpa.push_back(WpaCmd{conn, std::string(cmd, strnlen(cmd, len)), len});
  return 0;
}

}  // namespace

void Captured::clear() {
  sent.clear();
  runs.clear();
  files.clear();
  wpa.clear();
}

std::vector<std::string> Captured::wpaOn(int conn) const {
  std::vector<std::string> out;
  for (const WpaCmd& c : wpa) {
    if (c.conn == conn) {
      out.push_back(c.text);
    }
  }
  return out;
}

Captured& captured() {
  return s_captured;
}

void captureIo(bool write_files) {
  // The reset comes before the copy: otherwise a second captureIo without restoreIo would save
  // captureWrite as the real writer, and it would call itself without end.
  ath_io_reset();
  s_real = ath_io();
  s_writeFiles = write_files;
  s_captured.clear();
  ath_io() = AthIo{captureSend, captureRun, captureWrite, captureWpa};
  // The saved-network and provisioning modules send and run through their
  // own table: the same recorders.
  ath_needs_reset();
  ath_wire_modules();
  ath_needs().send_qvnet = captureSend;
  ath_needs().run = captureRunArgv;
  ath_needs().sleep_ms = noSleep;
}

void restoreIo() {
  ath_io_reset();
  ath_needs_reset();
}

Bytes elem(const Bytes& msg, int type, bool* found) {
  Bytes copy = msg;
  copy.resize(QVMSG_MAX, 0);
  const uint8_t* e = tlv_find(copy.data(), type);
  if (found != nullptr) {
    *found = e != nullptr;
  }
  if (e == nullptr) {
    // An absent element and an empty one both give an empty value; only *found tells them apart.
    return {};
  }
  return Bytes(tlv_elem_value(e), tlv_elem_value(e) + tlv_elem_len(e));
}

std::string command(const Bytes& msg) {
  Bytes c = elem(msg, TLV_CMD);
  return std::string(c.begin(), c.end());
}

int category(const Bytes& msg) {
  // The category is the fourth header byte; a message too short to hold it gives -1.
  return msg.size() >= 4 ? msg[3] : -1;
}

Bytes command(const std::string& code, const Bytes* arg, std::vector<qvtest::Elem> extra,
              const std::string& from, int cat) {
  std::vector<qvtest::Elem> elems = {{TLV_CMD, qvtest::Text(code)}};
  if (arg != nullptr) {
    elems.push_back({TLV_CMDARG, *arg});
  }
  for (const qvtest::Elem& e : extra) {
    elems.push_back(e);
  }
  elems.push_back({TLV_SRC, qvtest::Text(from)});
  elems.push_back({TLV_DST, qvtest::Text(QVMBOXtoATH)});
  return qvtest::Message(cat, elems);
}

}  // namespace athtest
