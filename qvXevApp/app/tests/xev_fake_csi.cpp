/*
 * Serves csi_get and csi_set from one map shared by the whole test binary, with a separate list
 * that keeps each csi_set of key 87 in order, since the map holds just the latest value. One mutex
 * guards both, so code under test may call from several threads.
 */
#include "xev_fake_csi.h"

#include <cstring>
#include <map>
#include <mutex>

namespace {

struct Store {
  std::mutex mutex;
  std::map<uint32_t, std::vector<uint8_t>> values;
  std::vector<std::vector<uint8_t>> analytics;  // writes of key 87 in order
};

Store& TheStore() {
  // Built on first use, so it is ready even for calls made during static initialisation.
  static Store store;
  return store;
}

}  // namespace

extern "C" int csi_get(uint32_t key, uint32_t size, uint32_t* len, void* buf) {
  std::lock_guard<std::mutex> hold(TheStore().mutex);
  auto it = TheStore().values.find(key);
  if (it == TheStore().values.end()) {
    *len = 0;
    return -1;
  }
  // A longer value is cut without an error: 6 stored bytes read with size 4 give 4 bytes and
  // length 4.
  const uint32_t n = it->second.size() < size ? static_cast<uint32_t>(it->second.size()) : size;
  if (n > 0) {
    std::memcpy(buf, it->second.data(), n);
  }
  *len = n;
  return 0;
}

extern "C" int csi_set(uint32_t key, const void* data, uint32_t len) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  std::lock_guard<std::mutex> hold(TheStore().mutex);
  TheStore().values[key].assign(bytes, bytes + len);
  if (key == 87) {
    TheStore().analytics.emplace_back(bytes, bytes + len);
  }
  return 0;
}

namespace xevtest {

void CsiClear() {
  std::lock_guard<std::mutex> hold(TheStore().mutex);
  TheStore().values.clear();
  TheStore().analytics.clear();
}

void CsiPut(uint32_t key, const std::vector<uint8_t>& value) {
  std::lock_guard<std::mutex> hold(TheStore().mutex);
  // Bypasses the list of key 87 writes, so a value put here never shows up as an error record.
  TheStore().values[key] = value;
}

void CsiPutText(uint32_t key, const std::string& text) {
  CsiPut(key, std::vector<uint8_t>(text.begin(), text.end()));
}

void CsiRemove(uint32_t key) {
  std::lock_guard<std::mutex> hold(TheStore().mutex);
  TheStore().values.erase(key);
}

std::vector<uint8_t> CsiValue(uint32_t key) {
  std::lock_guard<std::mutex> hold(TheStore().mutex);
  auto it = TheStore().values.find(key);
  return it == TheStore().values.end() ? std::vector<uint8_t>() : it->second;
}

std::vector<std::string> CsiErrorRecords() {
  std::lock_guard<std::mutex> hold(TheStore().mutex);
  std::vector<std::string> out;
  for (const auto& r : TheStore().analytics) {
    if (r.size() == 4 && r[0] == 'w') {
      // The code is big-endian: 'w', 1, 0, 36 gives "1:36".
      out.push_back(std::to_string(r[1]) + ":" + std::to_string(r[2] << 8 | r[3]));
    }
  }
  return out;
}

}  // namespace xevtest
