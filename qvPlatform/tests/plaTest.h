// Helpers of the platform daemon's unit tests: message bytes built by hand,
// an in-memory CSI (csi_get and csi_set of the test program) and a recorder
// of what the daemon would send.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "qvtest/bytes.h"

namespace platest {

using qvtest::Bytes;
using qvtest::Hex;
using qvtest::Message;
using qvtest::Text;

// CMD, CMDARG, SRC, DST, end.
Bytes request(int category, const std::string& cmd, const Bytes& arg, const std::string& src,
              const std::string& dst);
// The daemon's reply to that request: category + 1, the address elements
// re-typed in place, then TLV_RSPARG (when rsp is given) and the end.
Bytes reply(int category, const std::string& cmd, const Bytes& arg, const std::string& src,
            const std::string& dst, const Bytes* rsp);

// The in-memory CSI. A get of a missing key fails with 1.
struct Csi {
  std::map<uint32_t, Bytes> values;
  std::map<uint32_t, int> failGet;  // key -> result of csi_get
  std::map<uint32_t, int> failSet;  // key -> result of csi_set
  std::vector<std::pair<uint32_t, Bytes>> writes;
  int reads = 0;
};
Csi& csi();
void csiReset();

// What pla_send was given, once recordSends() is in force.
struct Sent {
  std::string mbox;
  Bytes bytes;
};
std::vector<Sent>& sent();
// Sends are recorded; `fail` makes each return -1 (still recorded).
void recordSends(bool fail = false);

// Little-endian bytes of a number.
Bytes le32(uint32_t v);

}  // namespace platest
