/*
 * Answers csi_get and csi_set from one map in memory, so a test can preset values, make chosen
 * keys fail and look at what was written. Csi() and Actions() hold state that lasts for the whole
 * process, so a test calls Reset() first to drop what an earlier one left.
 */
#include "fakeCsi.h"

#include <cstdio>
#include <cstring>

#include "csi.h"

namespace yvotest {

std::vector<std::string>& Actions() {
  static std::vector<std::string> actions;
  return actions;
}

void Act(const std::string& what) {
  Actions().push_back(what);
}

FakeCsi& Csi() {
  static FakeCsi csi;
  return csi;
}

void Reset() {
  Csi() = FakeCsi();
  Actions().clear();
}

Bytes Num(uint32_t value) {
  return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value >> 16),
          static_cast<uint8_t>(value >> 24)};
}

std::string Hex(const Bytes& bytes) {
  std::string s;
  char two[3];
  for (uint8_t b : bytes) {
    std::snprintf(two, sizeof two, "%02x", b);
    s += two;
  }
  return s;
}

}  // namespace yvotest

extern "C" int csi_get(uint32_t key, uint32_t size, uint32_t* len, void* buf) {
  yvotest::FakeCsi& csi = yvotest::Csi();
  if (csi.failGet.count(key) != 0) {
    return -1;
  }
  auto it = csi.values.find(key);
  // A key without a value reads as four zero bytes, not as an error.
  const yvotest::Bytes value = it != csi.values.end() ? it->second : yvotest::Num(0);
  const uint32_t n = value.size() < size ? static_cast<uint32_t>(value.size()) : size;
  if (n > 0) {
    std::memcpy(buf, value.data(), n);
  }
  *len = n;
  return 0;
}

extern "C" int csi_set(uint32_t key, const void* value, uint32_t len) {
  yvotest::FakeCsi& csi = yvotest::Csi();
  const auto* p = static_cast<const uint8_t*>(value);
  yvotest::Bytes bytes(p, p + len);
  // Recorded before the failure check: a refused write shows up in writes but changes neither the
  // stored value nor the actions.
  csi.writes.emplace_back(key, bytes);
  if (csi.failSet.count(key) != 0) {
    return -1;
  }
  csi.values[key] = bytes;
  if (!(key == 87 && bytes == yvotest::Bytes{0xFF, 0xFF, 0xFF, 0xFF}) || csi.recordBlank87) {
    yvotest::Act(std::to_string(key) + ":" + yvotest::Hex(bytes));
  }
  return 0;
}
