/*
 * Replaces the CSI library and the send function with in-process ones: csi_get and csi_set work on
 * one shared map, and recordingSend keeps each message. Both stores outlive a test case, so
 * csiReset and recordSends must run before a case that counts on empty ones.
 */
#include "plaTest.h"

#include <cstring>

#include "csi.h"
#include "plaIo.h"

namespace platest {

Csi& csi() {
  static Csi c;
  return c;
}

void csiReset() {
  csi() = Csi();
}

namespace {
bool g_fail = false;
int recordingSend(const char* mbox, const uint8_t* msg, int len) {
  sent().push_back({mbox, Bytes(msg, msg + len)});
  return g_fail ? -1 : 0;
}
}  // namespace

std::vector<Sent>& sent() {
  static std::vector<Sent> s;
  return s;
}

void recordSends(bool fail) {
  sent().clear();
  g_fail = fail;
  pla_set_send(recordingSend);
}

}  // namespace platest

extern "C" int csi_get(uint32_t key, uint32_t size, uint32_t* len, void* buf) {
  platest::Csi& c = platest::csi();
  ++c.reads;
  auto fail = c.failGet.find(key);
  // A planned failure wins over a stored value and leaves len and buf untouched.
  if (fail != c.failGet.end()) {
    return fail->second;
  }
  auto it = c.values.find(key);
  if (it == c.values.end()) {
    return 1;
  }
  *len = static_cast<uint32_t>(it->second.size());
  // Ten stored bytes read with size 4 give len 10 but copy only four.
  size_t n = it->second.size() < size ? it->second.size() : size;
  if (n > 0) {
    std::memcpy(buf, it->second.data(), n);
  }
  return 0;
}

extern "C" int csi_set(uint32_t key, const void* value, uint32_t len) {
  platest::Csi& c = platest::csi();
  auto fail = c.failSet.find(key);
  if (fail != c.failSet.end()) {
    return fail->second;
  }
  const uint8_t* v = static_cast<const uint8_t*>(value);
  c.values[key] = platest::Bytes(v, v + len);
  c.writes.push_back({key, c.values[key]});
  return 0;
}
