/*
 * Holds the last byte string stored for each key id in a fixed array indexed by that id.
 * set_csi_key checks id and length before it touches a slot, csi_stored_value reads a slot back,
 * and csi_clear resets them all.
 */
#include "netCsi.h"

#include <array>
#include <cstring>
#include <vector>

#include "qvLog.h"

namespace {

struct Value {
  // Tells a stored empty value (length 0) from a key never set (-1).
  bool set = false;
  std::vector<uint8_t> bytes;
};

std::array<Value, CSI_KEYS>& store() {
  static std::array<Value, CSI_KEYS> values;
  return values;
}

}  // namespace

int set_csi_key(int key, uint32_t len, const void* value) {
  if (key < 0 || key >= CSI_KEYS) {
    QV_DMSG(16, "CSI Key too large. 0x%02x > 0x%02x\n", key, CSI_KEYS);
    return -1;
  }
  if (len > static_cast<uint32_t>(CSI_VALUE_MAX) || (value == nullptr && len > 0)) {
    QV_DMSG(16, "CSI value of %u bytes for key %d refused\n", len, key);
    return -1;
  }
  Value& v = store()[static_cast<size_t>(key)];
  const uint8_t* bytes = static_cast<const uint8_t*>(value);
  v.bytes.assign(bytes, bytes + len);
  v.set = true;
  return 0;
}

int csi_stored_value(int key, void* out, int cap) {
  if (key < 0 || key >= CSI_KEYS || !store()[static_cast<size_t>(key)].set) {
    return -1;
  }
  const std::vector<uint8_t>& bytes = store()[static_cast<size_t>(key)].bytes;
  int n = static_cast<int>(bytes.size());
  // A value that does not fit is not cut: 8 bytes with cap 4 leave out untouched and still return
  // 8.
  if (out != nullptr && n <= cap && n > 0) {
    std::memcpy(out, bytes.data(), bytes.size());
  }
  return n;
}

void csi_clear() {
  for (Value& v : store()) {
    v = Value{};
  }
}
