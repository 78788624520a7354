/*
 * Fills the needs table with recorders that write to one global record, and builds and reads the
 * tagged messages that tests exchange with the modules. ath_fake_install clears the record and
 * returns a reference to it, through which a test reads what happened and sets the results that
 * stopSta, run and apRssi give back. The record is one object, so a reference from an earlier
 * install shows the new contents.
 */
#include "athbFakes.h"

#include <cstring>

#include "qvByteOrder.h"

namespace {

AthRecord g_rec;

int sendQvnet(const uint8_t* msg, int len) {
  g_rec.sent.emplace_back(msg, msg + len);
  // The command is read from the stored copy. Messages and answers share this list, so a test can
  // check which went first, for example "respond" before "send WS".
  g_rec.order.push_back("send " + cmd_of(g_rec.sent.back()));
  return 0;
}
int respond(uint8_t* msg, int len, int) {
  g_rec.responses.emplace_back(msg, msg + len);
  g_rec.order.push_back("respond");
  return 0;
}
void sendCi(uint8_t key, uint32_t len, const void* value) {
  const uint8_t* v = static_cast<const uint8_t*>(value);
  g_rec.ci.push_back({key, Bytes(v, v + len)});
}
void sendWa(uint8_t kind, const char* ssid) {
  g_rec.wa.push_back({kind, ssid});
}
int startScan() {
  ++g_rec.scans;
  return 0;
}
void sleepMs(int ms) {
  g_rec.sleptMs += ms;
}
int startSta(int mode) {
  g_rec.calls.push_back("start_sta_mode " + std::to_string(mode));
  return 0;
}
int stopSta() {
  g_rec.calls.push_back("stop_sta_mode");
  return g_rec.stopResult;
}
void disableSta() {
  g_rec.calls.push_back("disable_sta_mode");
}
void startTimedScan() {
  g_rec.calls.push_back("start_timed_scan");
}
void stopTimedScan() {
  g_rec.calls.push_back("stop_timed_scan");
}
void startDhcpc() {
  g_rec.calls.push_back("start_dhcpc");
}
void changeApFreq() {
  g_rec.calls.push_back("change_ap_freq");
}
void search() {
  g_rec.calls.push_back("search_and_connect_sta_mode");
}
int apRssi() {
  return g_rec.apRssi;
}
int run(const char* const* argv) {
  std::string line;
  for (int i = 0; argv[i] != nullptr; ++i) {
    // The words up to the null pointer are joined with single blanks: {"cp", "-f", "a"} becomes
    // "cp -f a". It goes into the same list as the station operations, which keeps their order.
    line += (i > 0 ? " " : "") + std::string(argv[i]);
  }
  g_rec.calls.push_back(line);
  return g_rec.runResult;
}

void add(uint8_t* buf, int type, const void* v, int n) {
  sntlv_add_bin(buf, QVMSG_MAX, type, n, v);
}

}  // namespace

AthRecord& ath_fake_install() {
  // Puts the results back to their defaults too, such as apRssi 100, so a test sets its own
  // results after the install.
  g_rec = AthRecord{};
  AthNeeds& n = ath_needs();
  n.send_qvnet = sendQvnet;
  n.respond = respond;
  n.send_ci = sendCi;
  n.send_wa = sendWa;
  n.start_scan = startScan;
  n.sleep_ms = sleepMs;
  n.start_sta_mode = startSta;
  n.stop_sta_mode = stopSta;
  n.disable_sta_mode = disableSta;
  n.start_timed_scan = startTimedScan;
  n.stop_timed_scan = stopTimedScan;
  n.start_dhcpc = startDhcpc;
  n.change_ap_freq = changeApFreq;
  n.search_and_connect = search;
  n.read_ap_rssi = apRssi;
  n.run = run;
  return g_rec;
}

Elem elem(uint8_t type, const std::string& text) {
  return Elem{type, Bytes(text.begin(), text.end())};
}

Elem elem(uint8_t type, const Bytes& value) {
  return Elem{type, value};
}

int ath_fake_request(uint8_t* buf, int category, const char* cmd, const std::vector<Elem>& elems,
                     const char* src, const char* dst) {
  sntlv_msg_init(buf, QVMSG_MAX, category);
  // Takes exactly two bytes, so cmd has to be a two-letter code.
  add(buf, TLV_CMD, cmd, 2);
  for (const Elem& e : elems) {
    add(buf, e.type, e.value.data(), static_cast<int>(e.value.size()));
  }
  add(buf, TLV_SRC, src, static_cast<int>(std::strlen(src)));
  add(buf, TLV_DST, dst, static_cast<int>(std::strlen(dst)));
  return sntlv_msg_len(buf, QVMSG_MAX);
}

Bytes elem_value(const Bytes& msg, uint8_t type, bool* found) {
  const uint8_t* e = tlv_find(msg.data(), type);
  if (found != nullptr) {
    *found = e != nullptr;
  }
  if (e == nullptr) {
    return {};
  }
  return Bytes(tlv_elem_value(e), tlv_elem_value(e) + tlv_elem_len(e));
}

std::string cmd_of(const Bytes& msg) {
  Bytes v = elem_value(msg, TLV_CMD);
  return std::string(v.begin(), v.end());
}

uint32_t le32(const Bytes& b) {
  // Fewer than four bytes give 0, just like a stored zero. The lowest byte comes first: {1, 2, 0,
  // 0} is 513.
  return b.size() < 4 ? 0 : qv_load_le32(b.data());
}
