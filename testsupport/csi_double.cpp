/*
 * Keeps the values behind csi_get and csi_set in memory, so that tests can preset, read back and
 * fail single keys. Both calls look for a planted error code before they touch the values, with
 * separate maps for reads and writes. The maps live as long as the process and share one mutex, so
 * Reset is what keeps one test's state from the next.
 */
#include "qvtest/csi_double.h"

#include <cstring>
#include <map>
#include <mutex>

#include "csi.h"

namespace {

std::mutex s_mutex;
std::map<uint32_t, std::string> s_values;
std::map<uint32_t, int> s_failures;
std::map<uint32_t, int> s_setFailures;

}  // namespace

namespace csidouble {

void Reset() {
  std::lock_guard<std::mutex> lock(s_mutex);
  s_values.clear();
  s_failures.clear();
  s_setFailures.clear();
}

void Set(uint32_t key, const std::string& bytes) {
  std::lock_guard<std::mutex> lock(s_mutex);
  s_values[key] = bytes;
}

void Fail(uint32_t key, int code) {
  std::lock_guard<std::mutex> lock(s_mutex);
  if (code == 0) {
    s_failures.erase(key);
  } else {
    s_failures[key] = code;
  }
}

void FailSet(uint32_t key, int code) {
  std::lock_guard<std::mutex> lock(s_mutex);
  if (code == 0) {
    s_setFailures.erase(key);
  } else {
    s_setFailures[key] = code;
  }
}

std::string Get(uint32_t key) {
  std::lock_guard<std::mutex> lock(s_mutex);
  auto value = s_values.find(key);
  return value != s_values.end() ? value->second : std::string();
}

}  // namespace csidouble

int csi_get(uint32_t key, uint32_t size, uint32_t* len, void* buf) {
  std::lock_guard<std::mutex> lock(s_mutex);
  auto failure = s_failures.find(key);
  if (failure != s_failures.end()) {
    return failure->second;
  }
  auto value = s_values.find(key);
  if (value == s_values.end()) {
    return -1;
  }
  // A value longer than the caller's buffer is cut and still reported as success, with the cut
  // length: 5 stored bytes read with size 3 give 3 bytes and *len 3.
  const uint32_t n = value->second.size() < size ? static_cast<uint32_t>(value->second.size()) : size;
  std::memcpy(buf, value->second.data(), n);
  *len = n;
  return 0;
}

int csi_set(uint32_t key, const void* value, uint32_t len) {
  std::lock_guard<std::mutex> lock(s_mutex);
  auto failure = s_setFailures.find(key);
  if (failure != s_setFailures.end()) {
    return failure->second;
  }
  s_values[key].assign(static_cast<const char*>(value), len);
  return 0;
}
