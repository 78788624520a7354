// Catches everything the Wi-Fi manager sends out while a test runs: the
// messages to "/to_qvnet", the programs it runs, the files it writes and the
// wpa_supplicant commands, and helpers to read messages back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qvMailboxes.h"
#include "qvtest/bytes.h"

namespace athtest {

using qvtest::Bytes;

struct WpaCmd {
  int conn;  // AthWpaConn
  std::string text;
  size_t len;
};

struct Captured {
  std::vector<Bytes> sent;
  std::vector<std::string> runs;  // argv joined with blanks, "&" appended when in background
  std::vector<std::pair<std::string, std::string>> files;
  std::vector<WpaCmd> wpa;
  void clear();
  // The wpa_supplicant texts sent on one connection, in order.
  std::vector<std::string> wpaOn(int conn) const;
};
Captured& captured();

// Replaces the daemon's ways out with recorders. write_files: also write
// the files for real (sandbox tests).
void captureIo(bool write_files = false);
void restoreIo();

// The value of the first element of `type`, or empty; *found tells whether
// there was one.
Bytes elem(const Bytes& msg, int type, bool* found = nullptr);
std::string command(const Bytes& msg);
int category(const Bytes& msg);

// A command of the network manager to "/to_ath" in category 12: TLV_CMD,
// TLV_CMDARG (left out when arg is null), the extra elements, TLV_SRC,
// TLV_DST, end marker.
Bytes command(const std::string& code, const Bytes* arg, std::vector<qvtest::Elem> extra = {},
              const std::string& from = QVMBOXtoQVNET, int cat = 12);

}  // namespace athtest
