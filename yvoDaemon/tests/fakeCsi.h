// An in-memory CSI store for the unit tests: csi_get and csi_set are
// defined here and take the place of the CSI library's. Every write is
// recorded as "key:hex" in the shared action list.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace yvotest {

using Bytes = std::vector<uint8_t>;

// Everything the code under test did, in order.
std::vector<std::string>& Actions();
void Act(const std::string& what);

struct FakeCsi {
  std::map<uint32_t, Bytes> values;
  std::set<uint32_t> failGet;
  std::set<uint32_t> failSet;
  // The "FF FF FF FF" write that opens each record of key 87 is left out of
  // the actions unless this is set.
  bool recordBlank87 = false;
  std::vector<std::pair<uint32_t, Bytes>> writes;
};
// The store the csi_get and csi_set of the test program use; Reset()
// empties it and the actions.
FakeCsi& Csi();
void Reset();

// A 4-byte little-endian number.
Bytes Num(uint32_t value);
std::string Hex(const Bytes& bytes);

}  // namespace yvotest
