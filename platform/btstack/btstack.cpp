// The host-stack stand-in: records calls, keeps the registered services and
// runs their callbacks for the simulated phone.
#include "btstack.h"

#include <openssl/evp.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "btsim.h"

namespace {

// One registered GATT service. The id is the slot's position in g_services plus one, and cb turns
// null when the service is unregistered while the slot itself remains, so code that walks the list
// has to test cb before calling it.
struct Service {
  uint32_t id;
  BtsGattCallback cb;
  void* param;
  unsigned count;
};

// Guards the shared state below. It is recursive because functions that hold it call record() and
// injected(), which lock it again; bts_open, for instance, records its own call while locked.
// Registered callbacks are called after it is released, so a callback may call back into the stack
// from whatever thread it likes.
std::recursive_mutex g_lock;
std::vector<std::string> g_calls;
std::vector<Service> g_services;
// The standard services up: one instance each, with a service id of its
// own (apart from the registrations' numbering).
struct StdService {
  int instance;
  uint32_t service_id;
};
std::map<std::string, StdService> g_std_services;
// Ids of the standard services start at 0x100 while registered services count up from 1, so a test
// can tell the two kinds apart in the recorded lines. The counter is not reset by bts_close.
uint32_t g_std_next_id = 0x100;
// How many more notifications and client writes the queue takes: negative means no limit, 0
// refuses with BTS_ERROR_INSUFFICIENT_BUFFER_SPACE, and a positive number goes down by one with
// each accepted packet.
int g_room = -1;
// Transaction id for the next simulated read or write. Both kinds draw from this one counter, so
// an id names a single request across all services.
uint32_t g_next_txn = 1;
// Id of the open stack, 0 while it is closed. The API functions compare their stack_id with it and
// mostly refuse 0 as well, since 0 would otherwise match a closed stack.
unsigned g_stack = 0;
// Descriptor of the connected test client that gets a copy of each recorded line, or -1 when there
// is none.
int g_client = -1;
BtsLeCallback g_le_cb = nullptr;
BtsHciCallback g_hci_cb = nullptr;
void* g_hci_param = nullptr;
void* g_le_param = nullptr;
// Set once the control socket is up. bts_close leaves it set, so closing and opening the stack
// again keeps the listener that already runs and does not start a second one.
bool g_serving = false;
uint32_t g_fixed_passkey = 0;
uint8_t g_public[6] = {};

// A scripted reply to one HCI command: result is what bts_hci_command returns, status goes out
// through its status pointer, and ret holds the return bytes, cut to the caller's buffer.
struct HciAnswer {
  int result;
  uint8_t status;
  std::vector<uint8_t> ret;
};
// Scripted replies keyed by the command's two parts, the group shifted left by 16 and joined with
// the 16-bit command field. Group 0x3f with command 0x0101 becomes key 0x3f0101, so two different
// commands cannot share a key.
std::map<uint32_t, HciAnswer> g_hci;
// The controller's next random numbers, when given (btsim::le_rand_next).
std::deque<std::array<uint8_t, 8>> g_rand;
// Results the next calls of a name give instead of 0 (btsim::fail_next).
std::map<std::string, std::deque<int>> g_fail;

// Takes the next scripted result for a call, or 0 when there is none. Each result is used once and
// in the order given: after fail_next with -2 and then -3 for the same name, three calls get -2,
// -3 and 0. Whether the caller records before or after asking decides if a failed call shows in
// the record.
int injected(const char* name) {
  std::lock_guard<std::recursive_mutex> l(g_lock);
  auto it = g_fail.find(name);
  if (it == g_fail.end() || it->second.empty())
    return 0;
  int r = it->second.front();
  it->second.pop_front();
  return r;
}
bool g_refuse_address = false;
bool g_acl_fails = false;
BtsAclCallback g_acl_cb = nullptr;
void* g_acl_param = nullptr;
// Last id given by bts_register_acl_data. It counts up over the whole run, so each registration
// gets a new number, even after the stack was closed.
int g_acl_id = 0;

// AES-128 with key and block least significant byte first, as the
// Security Manager's functions take them.
bool aes_le(const uint8_t key[16], const uint8_t in[16], uint8_t out[16]) {
  // OpenSSL takes key and block with the most significant byte first, the opposite of the callers'
  // order, so both go through reversed copies. The separate output buffer also lets a caller pass
  // the same array for in and out.
  uint8_t k_be[16], d_be[16], o_be[16];
  for (int i = 0; i < 16; ++i) {
    k_be[i] = key[15 - i];
    d_be[i] = in[15 - i];
  }
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int n = 0;
  // With exactly one full block and padding off, the whole ciphertext comes out of the update
  // call, so no final call is needed; n == 16 confirms it. The && chain stops at the first step
  // that fails.
  bool ok = ctx != nullptr && EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, k_be, nullptr) == 1 &&
            EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 && EVP_EncryptUpdate(ctx, o_be, &n, d_be, 16) == 1 &&
            n == 16;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok)
    return false;
  // The result is reversed back only after success, so out keeps its old content when the function
  // returns false.
  for (int i = 0; i < 16; ++i)
    out[i] = o_be[15 - i];
  return true;
}

// The parameters a new link runs with: a 30 ms interval, no latency, a
// 5 s supervision timeout.
void set_link_params(BtsLeEvent* ev) {
  // The interval counts in units of 1.25 ms and the timeout in units of 10 ms: 24 x 1.25 ms gives
  // 30 ms, and 500 x 10 ms gives 5 s.
  ev->interval_min = ev->interval_max = 24;
  ev->latency = 0;
  ev->supervision_timeout = 500;
}

// An event of the phone's link to the callback registered for LE events,
// called outside the stack's lock.
void to_le_callback(const BtsLeEvent& ev) {
  BtsLeCallback cb;
  void* param;
  {
    // Callback and parameter are copied together under the lock, so a registration from another
    // thread cannot pair the new function with the old parameter.
    std::lock_guard<std::recursive_mutex> l(g_lock);
    cb = g_le_cb;
    param = g_le_param;
  }
  if (cb != nullptr)
    cb(g_stack, &ev, param);
}

// Builds a plain link event for the phone's link and delivers it at once on the calling thread. A
// null addr leaves the address zero, which le_encrypt relies on; only a connection event carries
// link parameters.
void le_event(BtsLeEventType type, uint32_t conn, const uint8_t* addr) {
  BtsLeEvent ev{};
  ev.type = type;
  ev.conn_id = conn;
  if (addr != nullptr)
    std::copy(addr, addr + 6, ev.addr);
  ev.encrypted = type == BTS_LE_ENCRYPTION_CHANGE;
  if (type == BTS_LE_CONNECTION)
    set_link_params(&ev);
  to_le_callback(ev);
}

// Two lowercase digits for each byte, in memory order and without separators: {0x0a, 0xff} gives
// 0aff. With n equal to 0 the pointer is not read and the string is empty, which lets callers pass
// null for an empty value.
std::string hex(const uint8_t* p, int n) {
  std::string s;
  char b[3];
  for (int i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02x", p[i]);
    s += b;
  }
  return s;
}

// Reads pairs of hex digits into bytes, the reverse of hex(). An odd length is refused before
// anything is touched; an empty string succeeds with an empty vector. After a failure further on,
// *out may hold the bytes read so far, so callers must check the result before they use it.
bool unhex(const std::string& s, std::vector<uint8_t>* out) {
  if (s.size() % 2)
    return false;
  out->clear();
  for (size_t i = 0; i < s.size(); i += 2) {
    unsigned v;
    if (std::sscanf(s.c_str() + i, "%2x", &v) != 1)
      return false;
    out->push_back(static_cast<uint8_t>(v));
  }
  return true;
}

// Adds one line to the call list and sends it to the connected test client with a newline. Both
// happen under one lock, so lines from the stack's thread and the caller's thread appear in the
// same order in calls() and on the socket.
void record(const std::string& line) {
  std::lock_guard<std::recursive_mutex> l(g_lock);
  g_calls.push_back(line);
  if (g_client >= 0) {
    std::string out = line + "\n";
    if (::write(g_client, out.data(), out.size()) < 0) {
      ::close(g_client);
      g_client = -1;
    }
  }
}

// Declared here because the link events above the GATT client part already need it; the definition
// further down uses the connection callback that is kept there.
void gatt_conn_event(const BtsGattConnEvent& ev);

// A link's GATT connection or disconnection to the GATT layer's callback.
void gatt_link_event(BtsGattConnEventType type, uint32_t conn, const uint8_t addr[6], uint16_t mtu) {
  BtsGattConnEvent g{};
  g.type = type;
  g.conn_id = conn;
  std::copy(addr, addr + 6, g.addr);
  g.mtu = mtu;
  gatt_conn_event(g);
}

// Every registered service hears link events, as the stack reports them.
void to_all(const BtsGattEvent& ev) {
  // The list is copied so that a callback may register or unregister services without disturbing
  // this loop. The round therefore goes by the list as it was at the start: a service registered
  // during it hears the next event, not this one.
  std::vector<Service> services;
  {
    std::lock_guard<std::recursive_mutex> l(g_lock);
    services = g_services;
  }
  for (const Service& s : services) {
    if (s.cb == nullptr)
      continue;  // unregistered
    // Each service gets its own copy of the event with its own id filled in, so nothing one
    // callback changes in it reaches the next.
    BtsGattEvent e = ev;
    e.service_id = s.id;
    s.cb(g_stack, &e, s.param);
  }
}

// Delivers a request to the one service it names. An unknown id leaves svc.cb null, as does an
// unregistered service, and the event is then dropped without any record.
void to_service(const BtsGattEvent& ev) {
  Service svc{};
  {
    std::lock_guard<std::recursive_mutex> l(g_lock);
    for (const Service& s : g_services)
      if (s.id == ev.service_id)
        svc = s;
  }
  if (svc.cb != nullptr)
    svc.cb(g_stack, &ev, svc.param);
}

// Runs on its own detached thread and serves one test client at a time: the next accept comes only
// after the present client has closed its end, so a second client waits in the listen queue until
// then. Each received line is run through btsim::phone_line on this thread, which means callbacks
// for the phone's link run here too.
void serve_loop(int listener) {
  for (;;) {
    int fd = ::accept(listener, nullptr, nullptr);
    if (fd < 0)
      continue;
    {
      std::lock_guard<std::recursive_mutex> l(g_lock);
      if (g_client >= 0)
        ::close(g_client);
      g_client = fd;
    }
    std::string buf;
    char chunk[512];
    for (;;) {
      ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n <= 0)
        break;
      buf.append(chunk, static_cast<size_t>(n));
      // A read may end in the middle of a line or bring several lines. Whole lines are taken off
      // the front in order and a rest without a newline waits in buf for the next read; a rest
      // still there when the client leaves is not run.
      size_t nl;
      while ((nl = buf.find('\n')) != std::string::npos) {
        std::string line = buf.substr(0, nl);
        buf.erase(0, nl + 1);
        // A refused line is reported back through the record as bad_line with its text, so a
        // script error shows up in the same stream as the calls.
        if (!btsim::phone_line(line))
          record("bad_line " + line);
      }
    }
    std::lock_guard<std::recursive_mutex> l(g_lock);
    // record() may already have closed this descriptor after a failed write and set g_client to
    // -1. The comparison keeps it from being closed a second time.
    if (g_client == fd) {
      ::close(fd);
      g_client = -1;
    }
  }
}

}  // namespace

// Opens the one simulated stack, whose id is 1; opening it again returns the same id. When
// BTSIM_SOCKET names a path the control socket is started as well. If that fails, opening still
// succeeds and g_serving stays false, so the next open tries again.
int bts_open(unsigned com_port, uint32_t baud_rate) {
  std::lock_guard<std::recursive_mutex> l(g_lock);
  g_stack = 1;
  record("open " + std::to_string(com_port) + " " + std::to_string(baud_rate));
  const char* sock = std::getenv("BTSIM_SOCKET");
  if (sock != nullptr && !g_serving && btsim::serve(sock) == 0)
    g_serving = true;
  return static_cast<int>(g_stack);
}

// Forgets services and the LE, HCI and ACL callbacks, so events simulated after it reach nobody
// through those. As registered ids come from the list's size, they start at 1 again after the next
// open. A wrong stack id changes nothing but is still recorded.
void bts_close(unsigned stack_id) {
  std::lock_guard<std::recursive_mutex> l(g_lock);
  if (stack_id == g_stack) {
    g_services.clear();
    g_std_services.clear();
    g_le_cb = nullptr;
    g_hci_cb = nullptr;
    g_acl_cb = nullptr;
    g_stack = 0;
  }
  record("close");
}

int bts_hci_register_event_callback(unsigned stack_id, BtsHciCallback cb, void* param) {
  std::lock_guard<std::recursive_mutex> l(g_lock);
  if (stack_id == 0 || stack_id != g_stack || cb == nullptr)
    return BTS_ERROR_INVALID_PARAMETER;
  record("hci_event_callback");
  int ret = injected("hci_register_event_callback");
  // Only a negative scripted result makes the registration fail here, while many other calls treat
  // anything but 0 as a failure. The call is recorded first, so a failed attempt shows too.
  if (ret < 0)
    return ret;
  g_hci_cb = cb;
  g_hci_param = param;
  return 1;
}

int bts_set_setting_pair(unsigned stack_id, uint8_t first, uint8_t second) {
  if (stack_id == 0 || stack_id != g_stack || first > 1 || second > 2)
    return BTS_ERROR_INVALID_PARAMETER;
  record("setting_pair " + std::to_string(first) + " " + std::to_string(second));
  return injected("set_setting_pair");
}

// A scripted failure leaves the earlier callback in place and leaves no record, as a success does.
// A null cb is accepted and simply means that later LE events go nowhere.
int bts_le_register(unsigned stack_id, BtsLeCallback cb, void* param) {
  std::lock_guard<std::recursive_mutex> l(g_lock);
  if (stack_id == 0 || stack_id != g_stack)
    return BTS_ERROR_INVALID_PARAMETER;
  int failed = injected("le_register");
  if (failed != 0)
    return failed;
  g_le_cb = cb;
  g_le_param = param;
  return 0;
}

// Gives 8 random bytes from three sources in turn: a scripted failure first, then the oldest bytes
// queued by le_rand_next, and the system's generator when the queue is empty. The record says that
// the call was made but not which bytes it gave.
int bts_le_rand(unsigned stack_id, uint8_t out[8]) {
  if (stack_id == 0 || stack_id != g_stack || out == nullptr)
    return BTS_ERROR_INVALID_PARAMETER;
  int failed = injected("le_rand");
  if (failed != 0)
    return failed;
  {
    std::lock_guard<std::recursive_mutex> l(g_lock);
    if (!g_rand.empty()) {
      std::copy(g_rand.front().begin(), g_rand.front().end(), out);
      g_rand.pop_front();
      record("le_rand");
      return 0;
    }
  }
  if (getrandom(out, 8, 0) != 8)
    return -2;
  record("le_rand");
  return 0;
}

// d1: AES-128 of the key over {DIn, RIn, zeros} (least significant byte first).
int bts_le_diversify(unsigned stack_id, const uint8_t key[16], uint16_t din, uint16_t rin, uint8_t out[16]) {
  if (stack_id == 0 || stack_id != g_stack || key == nullptr || out == nullptr)
    return BTS_ERROR_INVALID_PARAMETER;
  // The 16-byte input block, low byte first: din in bytes 0 and 1, rin in bytes 2 and 3, the rest
  // zero. With din 1 and rin 2 it starts 01 00 02 00. The order must stay as it is, or the derived
  // keys no longer match.
  uint8_t d[16] = {static_cast<uint8_t>(din), static_cast<uint8_t>(din >> 8), static_cast<uint8_t>(rin),
                   static_cast<uint8_t>(rin >> 8)};
  if (!aes_le(key, d, out))
    return -3;
  record("le_diversify " + std::to_string(din) + " " + std::to_string(rin));
  return 0;
}

int bts_le_set_pairability(unsigned stack_id, uint8_t pairable) {
  if (stack_id == 0 || stack_id != g_stack)
    return BTS_ERROR_INVALID_PARAMETER;
  record("pairability " + std::to_string(pairable));
  return injected("le_set_pairability");
}

// 31 bytes is the most a legacy advertising packet carries. Null data is refused even with length
// 0. The data is recorded before a scripted failure is looked up, so a test sees what was
// attempted.
int bts_le_set_advertising_data(unsigned stack_id, uint8_t length, const uint8_t* data) {
  if (stack_id == 0 || stack_id != g_stack || data == nullptr || length > 31)
    return BTS_ERROR_INVALID_PARAMETER;
  record("adv_data " + hex(data, length));
  return injected("le_set_advertising_data");
}

int bts_le_set_scan_response_data(unsigned stack_id, uint8_t length, const uint8_t* data) {
  if (stack_id == 0 || stack_id != g_stack || data == nullptr || length > 31)
    return BTS_ERROR_INVALID_PARAMETER;
  record("scan_rsp " + hex(data, length));
  return injected("le_set_scan_response_data");
}

// Records the parameters as readable text. An interval of 20 to 30 ms on channel map 7, without a
// white list and connectable, gives: adv_enable 20-30 map 7 open connectable.
int bts_le_advertising_enable(unsigned stack_id, const BtsAdvParams* p) {
  if (stack_id == 0 || stack_id != g_stack || p == nullptr)
    return BTS_ERROR_INVALID_PARAMETER;
  record("adv_enable " + std::to_string(p->interval_min_ms) + "-" + std::to_string(p->interval_max_ms) +
         " map " + std::to_string(p->channel_map) + (p->white_list_filter ? " white_list" : " open") +
         (p->connectable ? " connectable" : " non_connectable"));
  return injected("le_advertising_enable");
}

int bts_le_advertising_disable(unsigned stack_id) {
  if (stack_id == 0 || stack_id != g_stack)
    return BTS_ERROR_INVALID_PARAMETER;
  record("adv_disable");
  return injected("le_advertising_disable");
}

// Here the scripted failure comes before the record, so a refused scan leaves no scan_start line.
// A test that counts starts therefore counts only those that worked.
int bts_le_scan_start(unsigned stack_id, uint32_t interval_ms, uint32_t window_ms) {
  if (stack_id == 0 || stack_id != g_stack)
    return BTS_ERROR_INVALID_PARAMETER;
  int failed = injected("le_scan_start");
  if (failed != 0)
    return failed;
  record("scan_start " + std::to_string(interval_ms) + " " + std::to_string(window_ms));
  return 0;
}

int bts_le_scan_stop(unsigned stack_id) {
  if (stack_id == 0 || stack_id != g_stack)
    return BTS_ERROR_INVALID_PARAMETER;
  record("scan_stop");
  return 0;
}

// Records the request by connection id and stops there: no disconnection event follows by itself.
// The script ends the phone's link with le_disconnect, or the disconnect line, when it wants the
// event.
int bts_le_disconnect(unsigned stack_id, uint32_t conn_id) {
  if (stack_id == 0 || stack_id != g_stack)
    return BTS_ERROR_INVALID_PARAMETER;
  int ret = injected("le_disconnect");
  if (ret != 0)
    return ret;
  record("le_disconnect " + std::to_string(conn_id));
  return 0;
}

int bts_le_white_list_clear(unsigned stack_id) {
  if (stack_id == 0 || stack_id != g_stack)
    return BTS_ERROR_INVALID_PARAMETER;
  record("white_list_clear");
  return 0;
}

// The address goes into the record in the byte order in which it was passed, the same order the
// simulated phone's lines use, so the two can be compared as text.
int bts_le_white_list_add(unsigned stack_id, uint8_t addr_type, const uint8_t addr[6]) {
  if (stack_id == 0 || stack_id != g_stack || addr == nullptr)
    return BTS_ERROR_INVALID_PARAMETER;
  record("white_list_add " + std::to_string(addr_type) + " " + hex(addr, 6));
  return 0;
}

int bts_le_resolving_list_clear(unsigned stack_id) {
  if (stack_id == 0 || stack_id != g_stack)
    return BTS_ERROR_INVALID_PARAMETER;
  record("resolving_list_clear");
  return 0;
}

int bts_le_resolving_list_add(unsigned stack_id, uint8_t addr_type, const uint8_t addr[6],
                              const uint8_t peer_irk[16], const uint8_t local_irk[16]) {
  if (stack_id == 0 || stack_id != g_stack || addr == nullptr || peer_irk == nullptr || local_irk == nullptr)
    return BTS_ERROR_INVALID_PARAMETER;
  // Keys are not recorded.
  record("resolving_list_add " + std::to_string(addr_type) + " " + hex(addr, 6));
  return 0;
}

// ah(irk, prand): AES of the random half under the IRK, low 24 bits; the
// address holds the hash in bytes 0-2 and prand in bytes 3-5.
int bts_le_set_address_resolution_enable(unsigned stack_id, bool enable) {
  if (stack_id == 0 || stack_id != g_stack)
    return BTS_ERROR_INVALID_PARAMETER;
  int ret = injected("le_set_address_resolution_enable");
  if (ret != 0)
    return ret;
  record(std::string("address_resolution ") + (enable ? "1" : "0"));
  return 0;
}

// Tells whether a resolvable private address was made with this identity key. The two top bits of
// byte 5 must be 01, which marks that address kind: 0x5A passes since 0x5A & 0xC0 is 0x40, while
// 0xC3 gives 0xC0 and is refused before any AES work.
bool bts_le_resolve_address(unsigned stack_id, const uint8_t addr[6], const uint8_t irk[16]) {
  if (stack_id == 0 || stack_id != g_stack || addr == nullptr || irk == nullptr || (addr[5] & 0xC0) != 0x40)
    return false;
  // The random half moves from address bytes 3 to 5 to the low end of the block and the rest stays
  // zero. The low three bytes of the result must then equal address bytes 0 to 2.
  uint8_t d[16] = {addr[3], addr[4], addr[5]};
  uint8_t out[16];
  if (!aes_le(irk, d, out))
    return false;
  return out[0] == addr[0] && out[1] == addr[1] && out[2] == addr[2];
}

int bts_le_set_random_address(unsigned stack_id, const uint8_t addr[6]) {
  if (stack_id == 0 || stack_id != g_stack || addr == nullptr)
    return BTS_ERROR_INVALID_PARAMETER;
  record("le_random_address " + hex(addr, 6));
  return 0;
}

int bts_le_set_fixed_passkey(unsigned stack_id, uint32_t passkey) {
  if (stack_id == 0 || stack_id != g_stack)
    return BTS_ERROR_INVALID_PARAMETER;
  // The passkey itself is a secret: only its setting is recorded; the
  // simulated phone's Security Manager checks what its user types.
  g_fixed_passkey = passkey;
  record("le_fixed_passkey");
  return 0;
}

int bts_gatt_set_queuing(unsigned stack_id, unsigned max_packets, unsigned low_water) {
  if (stack_id == 0 || stack_id != g_stack)
    return BTS_ERROR_INVALID_PARAMETER;
  record("queuing " + std::to_string(max_packets) + " " + std::to_string(low_water));
  return 0;
}

// Only the callback and the number of attributes are kept; the table is checked for null but not
// read. Ids follow the order of registration, so the first service is 1 and the second 2. They
// stay unique until bts_close because an unregistered slot is not removed.
int bts_gatt_register_service(unsigned stack_id, const BtsAttr* table, unsigned count, BtsGattCallback cb,
                              void* param) {
  std::lock_guard<std::recursive_mutex> l(g_lock);
  if (stack_id == 0 || stack_id != g_stack || table == nullptr || count == 0 || cb == nullptr)
    return BTS_ERROR_INVALID_PARAMETER;
  int failed = injected("gatt_register_service");
  if (failed != 0)
    return failed;
  uint32_t id = static_cast<uint32_t>(g_services.size()) + 1;
  g_services.push_back({id, cb, param, count});
  record("register " + std::to_string(id) + " " + std::to_string(count));
  return static_cast<int>(id);
}

// Unregistering a service twice returns the error the second time, since the empty slot no longer
// matches.
int bts_gatt_unregister_service(unsigned stack_id, uint32_t service_id) {
  std::lock_guard<std::recursive_mutex> l(g_lock);
  if (stack_id == 0 || stack_id != g_stack)
    return BTS_ERROR_INVALID_PARAMETER;
  // The slot stays, so later registrations keep their ids.
  for (Service& s : g_services)
    if (s.id == service_id && s.cb != nullptr) {
      s.cb = nullptr;
      record("unregister " + std::to_string(service_id));
      return 0;
    }
  return BTS_ERROR_INVALID_PARAMETER;
}

// Takes one place in the queue and returns the length as the accepted byte count. With a room of
// 2, two notifications pass and the third is refused without a record. Room does not come back by
// itself: the test sets it again with set_queue_room and then usually reports buffer_empty.
int bts_gatt_notify(unsigned stack_id, uint32_t service_id, uint32_t conn_id, uint16_t attribute_offset,
                    uint16_t length, const uint8_t* value) {
  std::lock_guard<std::recursive_mutex> l(g_lock);
  if (stack_id == 0 || stack_id != g_stack || value == nullptr || length == 0)
    return BTS_ERROR_INVALID_PARAMETER;
  if (g_room == 0)
    return BTS_ERROR_INSUFFICIENT_BUFFER_SPACE;
  if (g_room > 0)
    --g_room;
  record("notify " + std::to_string(service_id) + " " + std::to_string(conn_id) + " " +
         std::to_string(attribute_offset) + " " + hex(value, length));
  return length;
}

// The answer is only recorded. The transaction id is the one phone_request returned, which is how
// a test matches an answer with its request.
int bts_gatt_write_response(unsigned stack_id, uint32_t transaction_id) {
  if (stack_id == 0 || stack_id != g_stack)
    return BTS_ERROR_INVALID_PARAMETER;
  record("write_rsp " + std::to_string(transaction_id));
  return 0;
}

int bts_gatt_read_response(unsigned stack_id, uint32_t transaction_id, uint16_t length,
                           const uint8_t* value) {
  if (stack_id == 0 || stack_id != g_stack)
    return BTS_ERROR_INVALID_PARAMETER;
  // A null value is recorded as an empty one whatever length says, so hex() does not read through
  // the null pointer.
  record("read_rsp " + std::to_string(transaction_id) + " " + hex(value, value ? length : 0));
  return 0;
}

int bts_gatt_error_response(unsigned stack_id, uint32_t transaction_id, uint16_t attribute_offset,
                            uint8_t att_error) {
  if (stack_id == 0 || stack_id != g_stack)
    return BTS_ERROR_INVALID_PARAMETER;
  record("error_rsp " + std::to_string(transaction_id) + " " + std::to_string(attribute_offset) + " " +
         std::to_string(att_error));
  return 0;
}

// Records the command and replies from the scripted answers. A command without one succeeds with
// status 0 and leaves ret untouched, so code that reads return bytes needs set_hci_answer first.
int bts_hci_command(unsigned stack_id, uint8_t ogf, uint16_t ocf, uint8_t length, const uint8_t* params,
                    uint8_t* status, uint8_t* ret, uint8_t ret_size) {
  std::lock_guard<std::recursive_mutex> l(g_lock);
  if (stack_id == 0 || stack_id != g_stack || (params == nullptr && length != 0) || status == nullptr)
    return BTS_ERROR_INVALID_PARAMETER;
  char op[16];
  // Gives the record a fixed form, two hex digits for the group and four for the command: group
  // 0x3f with command 0x0036 reads 3f 0036.
  std::snprintf(op, sizeof op, "%02x %04x", ogf, ocf);
  record("hci " + std::string(op) + " " + hex(params, length));
  auto it = g_hci.find((static_cast<uint32_t>(ogf) << 16) | ocf);
  *status = 0;
  if (it == g_hci.end())
    return 0;
  *status = it->second.status;
  // Copies no more than both sides hold: with a 4-byte buffer and 6 scripted bytes, 4 are copied.
  // If the script has fewer bytes than the buffer, the rest of the buffer keeps its old content.
  if (ret != nullptr)
    std::copy_n(it->second.ret.begin(), std::min<size_t>(ret_size, it->second.ret.size()), ret);
  return it->second.result;
}

int bts_set_public_address(unsigned stack_id, const uint8_t addr[6]) {
  std::lock_guard<std::recursive_mutex> l(g_lock);
  // Stack id 0 before the stack is open: the controller starts with it.
  if (stack_id != g_stack || addr == nullptr)
    return BTS_ERROR_INVALID_PARAMETER;
  record("public_address " + hex(addr, 6));
  // An all-zero address is refused just as a scripted refusal is. The attempt has been recorded by
  // then, and g_public keeps the address accepted before.
  bool zero = std::all_of(addr, addr + 6, [](uint8_t b) { return b == 0; });
  if (g_refuse_address || zero)
    return -1;
  std::copy(addr, addr + 6, g_public);
  return 0;
}

int bts_hci_version(unsigned stack_id, uint8_t* version) {
  if (stack_id == 0 || stack_id != g_stack || version == nullptr)
    return BTS_ERROR_INVALID_PARAMETER;
  *version = 6;
  return 0;
}

// Returns the address last accepted by bts_set_public_address, or zeros when none has been
// accepted yet.
int bts_local_address(unsigned stack_id, uint8_t addr[6]) {
  std::lock_guard<std::recursive_mutex> l(g_lock);
  if (stack_id == 0 || stack_id != g_stack || addr == nullptr)
    return BTS_ERROR_INVALID_PARAMETER;
  std::copy(g_public, g_public + 6, addr);
  return 0;
}

int bts_set_host_wake_mode(unsigned stack_id, uint8_t mode) {
  if (stack_id == 0 || stack_id != g_stack)
    return BTS_ERROR_INVALID_PARAMETER;
  record("host_wake " + std::to_string(mode));
  return injected("set_host_wake_mode");
}

// There is one ACL callback at a time, so a new registration replaces the earlier one. The first
// success returns 1 and the next one 2; a scripted failure returns -2, takes no id and is not
// recorded.
int bts_register_acl_data(unsigned stack_id, BtsAclCallback cb, void* param) {
  std::lock_guard<std::recursive_mutex> l(g_lock);
  if (stack_id == 0 || stack_id != g_stack || cb == nullptr)
    return BTS_ERROR_INVALID_PARAMETER;
  if (g_acl_fails)
    return -2;
  g_acl_cb = cb;
  g_acl_param = param;
  record("acl_register " + std::to_string(++g_acl_id));
  return g_acl_id;
}

namespace btsim {

// Queues one answer for bts_le_rand. Several calls line up and are used in order, one for each
// random number asked for.
void le_rand_next(const uint8_t bytes[8]) {
  std::lock_guard<std::recursive_mutex> l(g_lock);
  std::array<uint8_t, 8> r;
  std::copy(bytes, bytes + 8, r.begin());
  g_rand.push_back(r);
}

// The name has to be the exact text the call passes to injected(), such as le_scan_start, or
// gaps_init and bas_cleanup for the standard services. A result of 0 takes a place in the queue
// too and lets that one call succeed.
void fail_next(const std::string& call, int result) {
  std::lock_guard<std::recursive_mutex> l(g_lock);
  g_fail[call].push_back(result);
}

// Unlike the results of fail_next, this answer is not used up: it serves each later call of the
// command until it is replaced or cleared.
void set_hci_answer(uint8_t ogf, uint16_t ocf, int result, uint8_t status, const std::vector<uint8_t>& ret) {
  std::lock_guard<std::recursive_mutex> l(g_lock);
  g_hci[(static_cast<uint32_t>(ogf) << 16) | ocf] = {result, status, ret};
}

// Clears more than the HCI answers: pending scripted failures and the address and ACL refusals go
// as well, so it serves as a reset between tests. Queued random numbers and the queue room stay as
// they are.
void clear_hci_answers() {
  std::lock_guard<std::recursive_mutex> l(g_lock);
  g_hci.clear();
  g_fail.clear();
  g_refuse_address = false;
  g_acl_fails = false;
}

void set_public_address_refused(bool refuse) {
  std::lock_guard<std::recursive_mutex> l(g_lock);
  g_refuse_address = refuse;
}

void set_acl_register_fails(bool fail) {
  std::lock_guard<std::recursive_mutex> l(g_lock);
  g_acl_fails = fail;
}

// Plays received ACL data into the registered callback on the calling thread. Empty data is passed
// as a null pointer with length 0, and the pointer refers to the caller's vector, so it holds only
// during the call.
void acl_data(uint16_t connection, const std::vector<uint8_t>& data) {
  BtsAclCallback cb;
  void* param;
  unsigned stack;
  {
    std::lock_guard<std::recursive_mutex> l(g_lock);
    cb = g_acl_cb;
    param = g_acl_param;
    stack = g_stack;
  }
  if (cb != nullptr)
    cb(stack, connection, 0, static_cast<uint16_t>(data.size()), data.empty() ? nullptr : data.data(), param);
}

std::vector<std::string> calls() {
  std::lock_guard<std::recursive_mutex> l(g_lock);
  return g_calls;
}

void clear() {
  std::lock_guard<std::recursive_mutex> l(g_lock);
  g_calls.clear();
}

void set_queue_room(int room) {
  std::lock_guard<std::recursive_mutex> l(g_lock);
  g_room = room;
}

// Maps the order of registration, counted from 0, to the service id. An unregistered service still
// counts, so later indexes do not shift; an index outside the list gives 0, which is no valid id.
uint32_t service_id(int registration_index) {
  std::lock_guard<std::recursive_mutex> l(g_lock);
  if (registration_index < 0 || static_cast<size_t>(registration_index) >= g_services.size())
    return 0;
  return g_services[static_cast<size_t>(registration_index)].id;
}

// A link's GATT connection reaches the GATT layer's connection callback,
// then every registered service, as for an accessory's link.
void phone_connect(uint32_t conn, const uint8_t addr[6], uint16_t mtu) {
  gatt_link_event(BTS_GC_DEVICE_CONNECTION, conn, addr, mtu);
  BtsGattEvent ev{};
  ev.type = BTS_GATT_DEVICE_CONNECTION;
  ev.conn_id = conn;
  std::copy(addr, addr + 6, ev.addr);
  ev.mtu = mtu;
  to_all(ev);
}

// The mirror of phone_connect: the services hear of the end first and the connection callback
// last. The MTU in the second event is 0, as there is no link left for it to describe.
void phone_disconnect(uint32_t conn, const uint8_t addr[6]) {
  BtsGattEvent ev{};
  ev.type = BTS_GATT_DEVICE_DISCONNECTION;
  ev.conn_id = conn;
  std::copy(addr, addr + 6, ev.addr);
  to_all(ev);
  gatt_link_event(BTS_GC_DEVICE_DISCONNECTION, conn, addr, 0);
}

uint32_t phone_write(uint32_t conn, uint32_t service, uint16_t offset, const std::vector<uint8_t>& value,
                     bool delayed, uint16_t value_offset) {
  return phone_request(BTS_GATT_WRITE_REQUEST, conn, service, offset, value, delayed, value_offset);
}

// Sends one write-type request to a service and returns its transaction id. The id is drawn under
// the lock but the callback runs after it is released, and the service may answer before this
// function returns. The id is returned even when no such service exists, and ev.value points into
// the caller's vector only for the length of the call.
uint32_t phone_request(BtsGattEventType type, uint32_t conn, uint32_t service, uint16_t offset,
                       const std::vector<uint8_t>& value, bool delayed, uint16_t value_offset) {
  BtsGattEvent ev{};
  ev.type = type;
  ev.conn_id = conn;
  ev.service_id = service;
  ev.attribute_offset = offset;
  ev.value_offset = value_offset;
  ev.delayed_write = delayed;
  ev.value_length = static_cast<uint16_t>(value.size());
  ev.value = value.empty() ? nullptr : value.data();
  {
    std::lock_guard<std::recursive_mutex> l(g_lock);
    ev.transaction_id = g_next_txn++;
  }
  to_service(ev);
  return ev.transaction_id;
}

// Works as phone_request does, but for reads: there is no value, and without_data is passed on to
// the service as it stands.
uint32_t phone_read(uint32_t conn, uint32_t service, uint16_t offset, uint16_t value_offset,
                    bool without_data) {
  BtsGattEvent ev{};
  ev.type = BTS_GATT_READ_REQUEST;
  ev.without_data = without_data;
  ev.conn_id = conn;
  ev.service_id = service;
  ev.attribute_offset = offset;
  ev.value_offset = value_offset;
  {
    std::lock_guard<std::recursive_mutex> l(g_lock);
    ev.transaction_id = g_next_txn++;
  }
  to_service(ev);
  return ev.transaction_id;
}

// Tells every registered service that the queue has drained. It does not change the room, so after
// a limit was reached set_queue_room has to come first, or a service that resumes sending is
// refused again.
void buffer_empty(uint32_t conn) {
  BtsGattEvent ev{};
  ev.type = BTS_GATT_BUFFER_EMPTY;
  ev.conn_id = conn;
  to_all(ev);
}

void hci_event(const BtsHciEvent& ev) {
  BtsHciCallback cb;
  void* param;
  unsigned stack;
  {
    std::lock_guard<std::recursive_mutex> l(g_lock);
    cb = g_hci_cb;
    param = g_hci_param;
    stack = g_stack;
  }
  if (cb != nullptr)
    cb(stack, &ev, param);
}

// The LE connection event comes first, so its callback knows the link before the GATT layer and
// the services hear of it. 23 is the ATT protocol's default MTU.
void le_connect(uint32_t conn, const uint8_t addr[6]) {
  le_event(BTS_LE_CONNECTION, conn, addr);
  phone_connect(conn, addr, 23);
}

void le_encrypt(uint32_t conn) {
  le_event(BTS_LE_ENCRYPTION_CHANGE, conn, nullptr);
}

namespace {

// The data of a link event as the stack's callback hears it: the status
// and the peer's address first, then the event's own fields.
BtsLeEvent link_event(BtsLeEventType type, uint32_t conn, const uint8_t addr[6], uint16_t own_size) {
  BtsLeEvent ev{};
  ev.type = type;
  ev.conn_id = conn;
  std::copy(addr, addr + 6, ev.addr);
  // Counts 1 byte of status and 6 of address before the event's own fields: 15 for the remote
  // features (8 of its own), 13 for updated parameters (6) and 7 for an encryption refresh (none).
  ev.data_size = static_cast<uint16_t>(1 + 6 + own_size);
  return ev;
}

}  // namespace

void le_remote_features(uint32_t conn, const uint8_t addr[6], const uint8_t features[8]) {
  BtsLeEvent ev = link_event(BTS_LE_REMOTE_FEATURES_RESULT, conn, addr, 8);
  std::copy(features, features + 8, ev.features);
  to_le_callback(ev);
}

void le_encryption_refresh(uint32_t conn, const uint8_t addr[6]) {
  to_le_callback(link_event(BTS_LE_ENCRYPTION_REFRESH_COMPLETE, conn, addr, 0));
}

void le_conn_params_updated(uint32_t conn, const uint8_t addr[6], uint16_t interval, uint16_t latency,
                            uint16_t supervision_timeout) {
  BtsLeEvent ev = link_event(BTS_LE_CONNECTION_PARAMETER_UPDATED, conn, addr, 6);
  ev.interval_min = ev.interval_max = interval;
  ev.latency = latency;
  ev.supervision_timeout = supervision_timeout;
  to_le_callback(ev);
}

// Takes the link down in the opposite order of le_connect: services, GATT connection callback,
// then the LE callback.
void le_disconnect(uint32_t conn, const uint8_t addr[6]) {
  phone_disconnect(conn, addr);
  le_event(BTS_LE_DISCONNECTION, conn, addr);
}

void le_advertise(const uint8_t addr[6], uint8_t addr_type, int8_t rssi, const std::vector<uint8_t>& data,
                  bool rsp) {
  BtsLeEvent ev{};
  ev.type = BTS_LE_ADVERTISING_REPORT;
  std::copy(addr, addr + 6, ev.addr);
  ev.addr_type = addr_type;
  ev.rssi = rssi;
  ev.report_type = rsp ? 4 : 0;
  // The length field is a single byte, so longer data is cut to 255 instead of wrapping round; 300
  // bytes are reported as 255 and not as 44.
  ev.data_length = static_cast<uint8_t>(data.size() > 255 ? 255 : data.size());
  ev.data = data.data();
  to_le_callback(ev);
}

// Runs one script line: a verb, then its arguments separated by spaces. It returns false for an
// unknown verb or malformed arguments. The checks come before the event is played, so a refused
// line has no effect on the camera. True only says that the line was understood, not that the
// simulated step went well.
bool phone_line(const std::string& line) {
  std::istringstream in(line);
  std::string verb;
  in >> verb;
  uint32_t conn = 0;
  if (verb == "connect" || verb == "disconnect") {
    std::string a;
    unsigned mtu = 23;
    in >> conn >> a;
    // The MTU is read for connect only, and it has to be there: without it the stream fails and
    // the line is refused. A complete line reads: connect 1 010203040506 185.
    if (verb == "connect")
      in >> mtu;
    std::vector<uint8_t> addr;
    if (in.fail() || !unhex(a, &addr) || addr.size() != 6)
      return false;
    if (verb == "connect") {
      le_event(BTS_LE_CONNECTION, conn, addr.data());
      phone_connect(conn, addr.data(), static_cast<uint16_t>(mtu));
    } else {
      le_disconnect(conn, addr.data());
    }
    return true;
  }
  // The trailing flag is read after the failure check, which makes it optional: adv 010203040506 1
  // -60 020106 is an advertisement, and the same line with rsp at the end is a scan response.
  if (verb == "adv") {
    std::string a, h, flag;
    int type = 0, rssi = 0;
    in >> a >> type >> rssi >> h;
    std::vector<uint8_t> addr, data;
    if (in.fail() || !unhex(a, &addr) || addr.size() != 6 || !unhex(h, &data))
      return false;
    in >> flag;
    le_advertise(addr.data(), static_cast<uint8_t>(type), static_cast<int8_t>(rssi), data, flag == "rsp");
    return true;
  }
  if (verb == "pair" || verb == "reconnect" || verb == "acc_drop" || verb == "acc_hold") {
    std::string a;
    uint32_t passkey = 0;
    // Accessories are named by address alone, so their two verbs have no connection id in front of
    // it. Reading one there would swallow the address.
    if (verb != "acc_drop" && verb != "acc_hold")
      in >> conn;
    in >> a;
    if (verb == "pair")
      in >> passkey;
    std::vector<uint8_t> addr;
    if (in.fail() || !unhex(a, &addr) || addr.size() != 6)
      return false;
    if (verb == "pair")
      phone_pair(conn, addr.data(), passkey);
    else if (verb == "reconnect")
      phone_reconnect(conn, addr.data());
    else if (verb == "acc_hold")
      accessory_hold(addr.data());
    else
      accessory_drop(addr.data());
    return true;
  }
  if (verb == "features" || verb == "enc_refresh" || verb == "conn_updated") {
    std::string a, f;
    unsigned interval = 0, latency = 0, timeout = 0;
    in >> conn >> a;
    if (verb == "features")
      in >> f;
    else if (verb == "conn_updated")
      in >> interval >> latency >> timeout;
    std::vector<uint8_t> addr, features;
    if (in.fail() || !unhex(a, &addr) || addr.size() != 6 ||
        (verb == "features" && (!unhex(f, &features) || features.size() != 8)))
      return false;
    if (verb == "features")
      le_remote_features(conn, addr.data(), features.data());
    else if (verb == "enc_refresh")
      le_encryption_refresh(conn, addr.data());
    else
      le_conn_params_updated(conn, addr.data(), static_cast<uint16_t>(interval),
                             static_cast<uint16_t>(latency), static_cast<uint16_t>(timeout));
    return true;
  }
  // The numbers are read as plain unsigned and compared with 0xFFFF before the casts; otherwise
  // 65537 would reach the camera as 1.
  if (verb == "conn_update") {
    std::string a;
    unsigned imin = 0, imax = 0, latency = 0, timeout = 0;
    in >> a >> imin >> imax >> latency >> timeout;
    std::vector<uint8_t> addr;
    if (in.fail() || !unhex(a, &addr) || addr.size() != 6 || imin > 0xFFFF || imax > 0xFFFF ||
        latency > 0xFFFF || timeout > 0xFFFF)
      return false;
    le_conn_param_request(addr.data(), static_cast<uint16_t>(imin), static_cast<uint16_t>(imax),
                          static_cast<uint16_t>(latency), static_cast<uint16_t>(timeout));
    return true;
  }
  // The last argument is a run of hex digits, two for each characteristic id: 999a creates 0x99
  // and 0x9a, in that order.
  if (verb == "accessory") {
    std::string a, ids;
    unsigned type = 0;
    in >> a >> type >> conn >> ids;
    std::vector<uint8_t> addr, id_list;
    if (in.fail() || !unhex(a, &addr) || addr.size() != 6 || !unhex(ids, &id_list))
      return false;
    accessory_add(addr.data(), static_cast<uint8_t>(type), conn, id_list);
    return true;
  }
  if (verb == "acc_notify") {
    std::string a, id, h;
    in >> a >> id >> h;
    std::vector<uint8_t> addr, idb, v;
    if (in.fail() || !unhex(a, &addr) || addr.size() != 6 || !unhex(id, &idb) || idb.size() != 1 ||
        !unhex(h, &v))
      return false;
    // A notification the accessory cannot send is a valid line all the same, so it returns true
    // and the refusal goes into the record instead of a bad_line.
    if (accessory_notify(addr.data(), idb[0], v) != 0)
      record("acc_notify_refused " + a);
    return true;
  }
  if (verb == "classic" || verb == "classic_unprompted") {
    std::string a, name;
    int channel = 0;
    unsigned codec = 2;
    in >> a;
    // The name ends at the first space, so it must be a single word here. Channel and codec have
    // to follow it; the unprompted form has the address only.
    if (verb == "classic")
      in >> name >> channel >> codec;
    std::vector<uint8_t> addr;
    if (in.fail() || !unhex(a, &addr) || addr.size() != 6)
      return false;
    if (verb == "classic")
      classic_add(addr.data(), name, channel, static_cast<uint16_t>(codec));
    else
      classic_unprompted_pairing(addr.data());
    return true;
  }
  // acl_up carries an address before the handle while acl_down has the handle alone, so the
  // address in that event stays zero. Both end in the same HCI callback.
  if (verb == "acl_up" || verb == "acl_down") {
    std::string a;
    unsigned handle = 0;
    BtsHciEvent ev{};
    if (verb == "acl_up") {
      in >> a;
      std::vector<uint8_t> addr;
      if (in.fail() || !unhex(a, &addr) || addr.size() != 6)
        return false;
      std::copy(addr.begin(), addr.end(), ev.addr);
      ev.type = 2;
      ev.link_type = 1;
    } else {
      ev.type = 4;
    }
    in >> handle;
    if (in.fail())
      return false;
    ev.handle = static_cast<uint16_t>(handle);
    hci_event(ev);
    return true;
  }
  if (verb == "fail") {
    std::string call;
    int result = 0;
    in >> call >> result;
    // 0 is refused because it means success to injected(), so such a line would not make anything
    // fail.
    if (in.fail() || result == 0)
      return false;
    fail_next(call, result);
    return true;
  }
  if (verb == "le_rand") {
    std::string h;
    in >> h;
    std::vector<uint8_t> v;
    if (in.fail() || !unhex(h, &v) || v.size() != 8)
      return false;
    le_rand_next(v.data());
    return true;
  }
  // Lets a client find out when its earlier lines are through: lines run in order on one thread,
  // so pong follows what they recorded there. Work handed to the stack's thread may still record
  // later.
  if (verb == "ping") {
    record("pong");
    return true;
  }
  if (verb == "encrypt") {
    in >> conn;
    if (in.fail())
      return false;
    le_encrypt(conn);
    return true;
  }
  if (verb == "write" || verb == "signed_write" || verb == "execute_write") {
    uint32_t svc;
    unsigned off;
    std::string h, flag;
    // Not used by this line.
    unsigned voff = 0;
    in >> conn >> svc >> off >> h;
    std::vector<uint8_t> v;
    if (in.fail() || !unhex(h, &v))
      return false;
    in >> voff >> flag;
    // The three verbs share one argument form and differ only in the event type. Value offset and
    // flag are optional, but the flag is found only behind an offset, as in: write 1 1 3 0100 0
    // delayed.
    BtsGattEventType type = verb == "write"          ? BTS_GATT_WRITE_REQUEST
                            : verb == "signed_write" ? BTS_GATT_SIGNED_WRITE_REQUEST
                                                     : BTS_GATT_EXECUTE_WRITE_REQUEST;
    phone_request(type, conn, svc, static_cast<uint16_t>(off), v, flag == "delayed",
                  static_cast<uint16_t>(voff));
    return true;
  }
  if (verb == "read") {
    uint32_t svc;
    unsigned off, voff = 0;
    // The value offset is required here, unlike in the write lines; only the nodata flag may be
    // left out.
    std::string flag;
    in >> conn >> svc >> off >> voff;
    if (in.fail())
      return false;
    in >> flag;
    phone_read(conn, svc, static_cast<uint16_t>(off), static_cast<uint16_t>(voff), flag == "nodata");
    return true;
  }
  if (verb == "room") {
    int room;
    in >> room;
    if (in.fail())
      return false;
    set_queue_room(room);
    return true;
  }
  if (verb == "adv_instance_event") {
    unsigned type = 0, instance = 0, reason = 0, handle = 0;
    in >> type >> instance >> reason >> handle;
    // Each number is checked against the width it is cast to below, so a value that does not fit
    // makes a bad line and not a different event.
    if (in.fail() || type > 0xFF || instance > 0xFF || reason > 0xFF || handle > 0xFFFF)
      return false;
    adv_instance_event(static_cast<uint8_t>(type), static_cast<uint8_t>(instance),
                       static_cast<uint8_t>(reason), static_cast<uint16_t>(handle));
    return true;
  }
  if (verb == "gatt_conn") {
    std::string a, flag;
    unsigned type = 0;
    in >> type >> conn >> a;
    std::vector<uint8_t> addr;
    if (in.fail() || type > 0xFF || !unhex(a, &addr) || addr.size() != 6)
      return false;
    in >> flag;
    gatt_connection_event(static_cast<uint8_t>(type), conn, addr.data(), flag == "nodata");
    return true;
  }
  if (verb == "empty") {
    in >> conn;
    buffer_empty(conn);
    return true;
  }
  return false;
}

// Opens the control socket and returns 0 once it listens, so a client may connect as soon as this
// returns. Any failure returns -1 with the descriptor closed.
int serve(const char* path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return -1;
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  std::snprintf(sa.sun_path, sizeof sa.sun_path, "%s", path);
  ::unlink(path);
  // The old socket file has to be gone at this point, since binding to an existing path fails; a
  // file left by an earlier run would otherwise block each new one.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd, 1) != 0) {
    ::close(fd);
    return -1;
  }
  // The thread takes over the listening descriptor and runs until the process ends, which is why
  // it is detached and nothing joins it.
  std::thread(serve_loop, fd).detach();
  return 0;
}

}  // namespace btsim

// The Security Manager, the central role, the GATT client side, the
// standard services and the simulated phone's pairing and accessories.
namespace {

// Callbacks of links where the camera is the central, and of discovery,
// run on this thread, as the stack runs them on its own.
// Never destroyed: the thread is detached and may still wait on them while
// the process exits (destroying a condition variable with a waiter hangs).
std::mutex& g_q_lock = *new std::mutex;
std::condition_variable& g_q_cv = *new std::condition_variable;
// The jobs waiting for the stack's thread, guarded by g_q_lock and not by g_lock. Code that holds
// g_lock may add a job, but no code takes g_lock while it holds g_q_lock, which keeps the two
// locks in one order.
std::deque<std::function<void()>>& g_queue = *new std::deque<std::function<void()>>;
bool g_q_running = false;
// Jobs taken off the queue that have not returned yet. Without this count wait_idle would see an
// empty queue and return while the last job was still calling back.
int g_q_busy = 0;

// Takes jobs one after the other, so deferred events arrive in the order in which they were queued
// and do not overlap. The queue's lock is open while a job runs, so the job can defer further jobs
// and other threads can add theirs.
void stack_thread() {
  std::unique_lock<std::mutex> l(g_q_lock);
  for (;;) {
    g_q_cv.wait(l, [] { return !g_queue.empty(); });
    std::function<void()> fn = std::move(g_queue.front());
    g_queue.pop_front();
    ++g_q_busy;
    l.unlock();
    fn();
    l.lock();
    --g_q_busy;
    // Wakes wait_idle, which waits on the same condition variable as this thread; each waiter
    // tests its own condition again after waking.
    g_q_cv.notify_all();
  }
}

// Queues a job and starts the thread at the first use. Callers use it so that an event arrives
// after the call that caused it has returned, as with a real stack. The job runs later, so it must
// own copies of what it needs and not point into the caller's arguments.
void defer(std::function<void()> fn) {
  std::lock_guard<std::mutex> l(g_q_lock);
  if (!g_q_running) {
    std::thread(stack_thread).detach();
    g_q_running = true;
  }
  g_queue.push_back(std::move(fn));
  g_q_cv.notify_all();
}

BtsGattConnCallback g_gc_cb = nullptr;
void* g_gc_param = nullptr;
BtsBasCallback g_bas_cb = nullptr;
void* g_bas_param = nullptr;

// The last answer the camera gave on a link, read by the simulated peer.
struct LastAnswer {
  // Tells an answer from the empty entry that take_answer creates when the camera did not respond.
  bool given = false;
  BtsAuthResponse rsp{};
};
// The latest answer for each peer, keyed by the hex text of its address. bts_le_auth_response
// fills it and take_answer empties it.
std::map<std::string, LastAnswer> g_answers;

// One characteristic of a simulated accessory. ccc_handle is 0 when the characteristic does not
// notify; notify_on follows what the camera writes to that handle and goes back to false with each
// new link.
struct SimChar {
  uint8_t short_id;
  uint16_t value_handle;
  uint16_t ccc_handle;
  bool notify_on = false;
};

struct Accessory {
  uint8_t addr[6];
  uint8_t addr_type;
  uint32_t conn_id;
  std::vector<SimChar> chars;
  bool connected = false;
  // Set by the outcome of the last pairing. bts_le_reestablish_security accepts the stored keys
  // only while this is true.
  bool bonded = false;
  // Out of reach: the camera's disconnection request is not answered, the
  // link ends only when the test drops it (acc_drop).
  bool hold = false;
  // The accessory's own keys, handed to the camera in pairing.
  uint8_t ltk[16];
  uint16_t ediv;
  uint8_t rand[8];
  uint8_t irk[16];
  // The callback handed to bts_le_create_connection. It gets this accessory's connection,
  // disconnection and parameter events, while pairing events go to the callback given with the
  // pairing call.
  BtsLeCallback cb = nullptr;
  void* param = nullptr;
};
std::vector<Accessory> g_accessories;

// The keys the camera gave the phone in pairing, kept so that phone_reconnect can ask for the same
// key again and compare.
struct PhoneKeys {
  uint8_t ltk[16];
  uint16_t ediv;
  uint8_t rand[8];
};
std::map<std::string, PhoneKeys> g_phone_keys;

// The pointer is good only while g_lock is held: adding an accessory can move the vector's
// elements and clearing it removes them. Callers therefore copy what they need before they unlock.
Accessory* find_accessory(const uint8_t addr[6]) {
  for (Accessory& a : g_accessories)
    if (std::equal(a.addr, a.addr + 6, addr))
      return &a;
  return nullptr;
}

// Looks at connected accessories only, so the id of a link that has ended finds nothing, even
// though the accessory keeps its number.
Accessory* find_accessory_conn(uint32_t conn) {
  for (Accessory& a : g_accessories)
    if (a.connected && a.conn_id == conn)
      return &a;
  return nullptr;
}

BtsAdvCallback g_adv_cb = nullptr;
unsigned long g_adv_param = 0;

bool valid_stack(unsigned stack_id) {
  return stack_id != 0 && stack_id == g_stack;
}

// The LE event callback of a peer: the phone's link reaches the callback
// registered for LE events; an accessory's the one of its connection.
void auth_event(BtsLeCallback cb, void* param, const uint8_t addr[6], const BtsAuthEvent& a, uint8_t role) {
  // Delivers one security event and returns when the callback has. The event points to the
  // caller's BtsAuthEvent, so it holds only during the call. As it runs on the same thread, an
  // answer given inside the callback is ready for take_answer right afterwards.
  BtsLeEvent ev{};
  ev.type = BTS_LE_AUTHENTICATION;
  std::copy(addr, addr + 6, ev.addr);
  ev.role = role;
  ev.auth = &a;
  if (cb != nullptr)
    cb(g_stack, &ev, param);
}

// Reads the answer once and removes it, so an answer to one pairing step cannot be mistaken for
// the answer to the next. When there is none, the map creates an empty entry with given false, and
// that is what the caller gets.
LastAnswer take_answer(const uint8_t addr[6]) {
  std::lock_guard<std::recursive_mutex> l(g_lock);
  std::string key = hex(addr, 6);
  LastAnswer a = g_answers[key];
  g_answers.erase(key);
  return a;
}

void gatt_conn_event(const BtsGattConnEvent& ev) {
  BtsGattConnCallback cb;
  void* param;
  {
    std::lock_guard<std::recursive_mutex> l(g_lock);
    cb = g_gc_cb;
    param = g_gc_param;
  }
  if (cb != nullptr)
    cb(g_stack, &ev, param);
}

// dm(DHK, Rand): the mask that hides DIV in EDIV.
uint16_t dm(const uint8_t dhk[16], const uint8_t rand[8]) {
  uint8_t in[16] = {};
  std::copy(rand, rand + 8, in);
  uint8_t out[16];
  aes_le(dhk, in, out);
  // Only the low 16 bits of the cipher block are used, byte 0 as the low half: bytes 0x34 and 0x12
  // make 0x1234.
  return static_cast<uint16_t>(out[0] | out[1] << 8);
}

void random_bytes(uint8_t* p, size_t n) {
  if (getrandom(p, n, 0) != static_cast<ssize_t>(n))
    std::fill(p, p + n, 0x5a);
}

// Brings an accessory's link up, on the stack's thread when called through defer. An accessory
// that has been removed or is already connected is left alone, so two connection requests give one
// set of events. These go to the connection's own callback first, then to the GATT connection
// callback and last to all services.
void accessory_link_up(const uint8_t addr[6]) {
  BtsLeCallback cb;
  void* param;
  uint32_t conn;
  uint8_t type;
  {
    std::lock_guard<std::recursive_mutex> l(g_lock);
    Accessory* a = find_accessory(addr);
    if (a == nullptr || a->connected)
      return;
    a->connected = true;
    // A new link starts with notifications off, so the camera has to write the configuration
    // handle again before accessory_notify delivers anything.
    for (SimChar& c : a->chars)
      c.notify_on = false;
    cb = a->cb;
    param = a->param;
    conn = a->conn_id;
    type = a->addr_type;
  }
  BtsLeEvent ev{};
  ev.type = BTS_LE_CONNECTION;
  ev.conn_id = conn;
  std::copy(addr, addr + 6, ev.addr);
  ev.addr_type = type;
  ev.role = 1;
  set_link_params(&ev);
  if (cb != nullptr)
    cb(g_stack, &ev, param);
  gatt_link_event(BTS_GC_DEVICE_CONNECTION, conn, addr, 23);
  BtsGattEvent s{};
  s.type = BTS_GATT_DEVICE_CONNECTION;
  s.conn_id = conn;
  std::copy(addr, addr + 6, s.addr);
  s.mtu = 23;
  to_all(s);
}

// Ends the link with the events in reverse order. The connected flag is cleared under the lock
// before anything is sent, so a second drop finds nothing to do and no event comes twice.
void accessory_link_down(const uint8_t addr[6]) {
  BtsLeCallback cb;
  void* param;
  uint32_t conn;
  {
    std::lock_guard<std::recursive_mutex> l(g_lock);
    Accessory* a = find_accessory(addr);
    if (a == nullptr || !a->connected)
      return;
    a->connected = false;
    cb = a->cb;
    param = a->param;
    conn = a->conn_id;
  }
  BtsGattEvent s{};
  s.type = BTS_GATT_DEVICE_DISCONNECTION;
  s.conn_id = conn;
  std::copy(addr, addr + 6, s.addr);
  to_all(s);
  gatt_link_event(BTS_GC_DEVICE_DISCONNECTION, conn, addr, 0);
  BtsLeEvent ev{};
  ev.type = BTS_LE_DISCONNECTION;
  ev.conn_id = conn;
  std::copy(addr, addr + 6, ev.addr);
  ev.role = 1;
  if (cb != nullptr)
    cb(g_stack, &ev, param);
}

// Just Works pairing of an accessory with the camera as central.
void accessory_pair(const uint8_t addr[6], BtsLeCallback cb, void* param) {
  BtsAuthEvent a{};
  a.type = BTS_AUTH_CONFIRMATION_REQUEST;
  a.request_type = 0;
  auth_event(cb, param, addr, a, 1);
  LastAnswer ans = take_answer(addr);
  // The camera must have answered inside the callback, as nothing waits for it here. An answer of
  // another type or with length 0 counts as a refusal.
  bool ok = ans.given && ans.rsp.type == BTS_AR_CONFIRMATION && ans.rsp.length > 0;
  if (ok) {
    a = BtsAuthEvent{};
    a.type = BTS_AUTH_ENCRYPTION_INFORMATION_REQUEST;
    a.key_size = 16;
    auth_event(cb, param, addr, a, 1);
    // The content of this answer is not needed, but it has to be taken out of g_answers, or a
    // later step would find it and read it as its own.
    take_answer(addr);
    Accessory acc;
    {
      std::lock_guard<std::recursive_mutex> l(g_lock);
      Accessory* p = find_accessory(addr);
      if (p == nullptr)
        return;
      random_bytes(p->ltk, 16);
      random_bytes(p->rand, 8);
      // Joining in the lowest bit keeps the number from being 0. With random bytes 0x10 and 0x20
      // the result is 0x2010 | 1, which is 0x2011.
      p->ediv = static_cast<uint16_t>(p->rand[0] | p->rand[1] << 8 | 1);
      random_bytes(p->irk, 16);
      // The fresh keys are stored in the accessory for later checks and copied out, so the events
      // below are built from the copy without holding the lock.
      acc = *p;
    }
    a = BtsAuthEvent{};
    a.type = BTS_AUTH_ENCRYPTION_INFORMATION;
    std::copy(acc.ltk, acc.ltk + 16, a.ltk);
    a.ediv = acc.ediv;
    std::copy(acc.rand, acc.rand + 8, a.rand);
    a.key_size = 16;
    auth_event(cb, param, addr, a, 1);
    a = BtsAuthEvent{};
    a.type = BTS_AUTH_IDENTITY_INFORMATION;
    std::copy(acc.irk, acc.irk + 16, a.irk);
    std::copy(acc.addr, acc.addr + 6, a.id_addr);
    a.id_addr_type = acc.addr_type;
    auth_event(cb, param, addr, a, 1);
  }
  {
    std::lock_guard<std::recursive_mutex> l(g_lock);
    Accessory* p = find_accessory(addr);
    // The bond is noted before the final status event, so a callback that asks for security again
    // straight away already finds it. A failed pairing also clears an earlier bond.
    if (p != nullptr)
      p->bonded = ok;
  }
  a = BtsAuthEvent{};
  a.type = BTS_AUTH_PAIRING_STATUS;
  a.status = ok ? 0 : 5;
  a.key_size = 16;
  record("pairing " + hex(addr, 6) + " " + std::to_string(a.status));
  auth_event(cb, param, addr, a, 1);
}

BtsUuid maker_uuid(uint8_t id) {
  // The maker's 128-bit base with the id in byte 12.
  return BtsUuid{
      1, {0x3c, 0x8a, 0x41, 0x1e, 0x5b, 0x72, 0x9d, 0x4f, 0xa2, 0x66, 0x0e, 0xd1, id, 0x00, 0x57, 0xb4}};
}

bool notify_char(uint8_t id) {
  // True for 0x9A and for the even ids from 0xA2 to 0xA8. 0xA1 lies in the range but is odd, so it
  // is written and not notified.
  return id == 0x9A || (id >= 0xA1 && id <= 0xA8 && (id & 1) == 0);
}

// Reports the accessory's services that were asked for, one event each, and then one completion
// event. It works on a copy, since the callbacks run without the lock. If the link has ended
// before the job runs it returns silently, without a completion.
void accessory_discover(uint32_t conn, std::vector<BtsUuid> wanted, BtsDiscCallback cb, void* param) {
  Accessory acc;
  {
    std::lock_guard<std::recursive_mutex> l(g_lock);
    Accessory* p = find_accessory_conn(conn);
    if (p == nullptr)
      return;
    acc = *p;
  }
  // Two services: the peer control service (16-bit) and the
  // camera-management one (the base with 0x98).
  struct Svc {
    BtsUuid uuid;
    bool cm;
  } services[] = {{BtsUuid{0, {0x11, 0xFB}}, false}, {maker_uuid(0x98), true}};
  for (const Svc& svc : services) {
    bool asked = false;
    for (const BtsUuid& w : wanted)
      if (w.kind == svc.uuid.kind && std::equal(w.bytes, w.bytes + (w.kind ? 16 : 2), svc.uuid.bytes))
        asked = true;
    if (!asked)
      continue;
    std::vector<BtsDiscChar> chars;
    // The ids 0x99 and 0x9A belong to the service 0x98 and all others to the 16-bit one, so each
    // characteristic is reported under one service only.
    for (const SimChar& c : acc.chars) {
      bool cm = c.short_id == 0x99 || c.short_id == 0x9A;
      if (cm != svc.cm)
        continue;
      BtsDiscChar d{};
      d.uuid = maker_uuid(c.short_id);
      d.value_handle = c.value_handle;
      // Property bits from the Bluetooth specification: 0x10 is notify, and 0x0C joins write
      // (0x08) with write without response (0x04).
      d.properties = notify_char(c.short_id) ? 0x10 : 0x0C;
      d.ccc_handle = c.ccc_handle;
      chars.push_back(d);
    }
    // A service without characteristics on this accessory is treated as absent. The completion
    // event still follows, so the camera learns that the search is over.
    if (chars.empty())
      continue;
    BtsDiscEvent ev{};
    ev.type = BTS_DISC_SERVICE;
    ev.conn_id = conn;
    ev.service_uuid = svc.uuid;
    ev.char_count = static_cast<uint8_t>(chars.size());
    ev.chars = chars.data();
    cb(g_stack, &ev, param);
  }
  BtsDiscEvent done{};
  done.type = BTS_DISC_COMPLETE;
  done.conn_id = conn;
  cb(g_stack, &done, param);
}

// Common part of both client writes. They share g_room with bts_gatt_notify, so notifications and
// writes use up the same limit. The write is recorded and its length returned even when no
// accessory has this connection.
int gatt_write(const char* what, unsigned stack_id, uint32_t conn_id, uint16_t handle, uint16_t length,
               const uint8_t* data) {
  std::lock_guard<std::recursive_mutex> l(g_lock);
  if (!valid_stack(stack_id) || data == nullptr || length == 0)
    return BTS_ERROR_INVALID_PARAMETER;
  if (g_room == 0)
    return BTS_ERROR_INSUFFICIENT_BUFFER_SPACE;
  if (g_room > 0)
    --g_room;
  // A write to a configuration handle switches notifications: bit 0 of the first byte decides, so
  // 01 00 turns them on and 00 00 off. Fewer than two bytes change nothing.
  Accessory* a = find_accessory_conn(conn_id);
  if (a != nullptr)
    for (SimChar& c : a->chars)
      if (c.ccc_handle == handle && length >= 2)
        c.notify_on = (data[0] & 1) != 0;
  record(std::string(what) + " " + std::to_string(conn_id) + " " + std::to_string(handle) + " " +
         hex(data, length));
  return length;
}

}  // namespace

// Stores the camera's answer for the simulated peer. LE peers read it directly after their
// callback returns, so it has to be given from inside the callback. A second answer replaces the
// first; the record shows type and length but no key.
int bts_le_auth_response(unsigned stack_id, const uint8_t addr[6], const BtsAuthResponse* rsp) {
  std::lock_guard<std::recursive_mutex> l(g_lock);
  if (!valid_stack(stack_id) || addr == nullptr || rsp == nullptr)
    return BTS_ERROR_INVALID_PARAMETER;
  LastAnswer& a = g_answers[hex(addr, 6)];
  a.given = true;
  a.rsp = *rsp;
  record("auth_rsp " + hex(addr, 6) + " " + std::to_string(rsp->type) + " " + std::to_string(rsp->length));
  return 0;
}

// Makes a long term key that the camera need not store: a random 16-bit number is encrypted under
// er to give the key, and the same number goes out masked as ediv. With the returned ediv and
// rand, bts_le_regenerate_ltk finds the number again.
int bts_le_generate_ltk(unsigned stack_id, const uint8_t dhk[16], const uint8_t er[16], uint8_t ltk[16],
                        uint16_t* ediv, uint8_t rand[8]) {
  if (!valid_stack(stack_id) || dhk == nullptr || er == nullptr || ltk == nullptr || ediv == nullptr ||
      rand == nullptr)
    return BTS_ERROR_INVALID_PARAMETER;
  // One draw supplies everything: bytes 0 to 7 become rand and bytes 8 and 9 the hidden number,
  // low byte first.
  uint8_t r[10];
  if (getrandom(r, sizeof r, 0) != static_cast<ssize_t>(sizeof r))
    return -2;
  uint16_t div = static_cast<uint16_t>(r[8] | r[9] << 8);
  std::copy(r, r + 8, rand);
  uint8_t d[16] = {static_cast<uint8_t>(div), static_cast<uint8_t>(div >> 8)};
  if (!aes_le(er, d, ltk))
    return -3;
  *ediv = static_cast<uint16_t>(div ^ dm(dhk, rand));
  return 0;
}

int bts_le_regenerate_ltk(unsigned stack_id, const uint8_t dhk[16], const uint8_t er[16], uint16_t ediv,
                          const uint8_t rand[8], uint8_t ltk[16]) {
  if (!valid_stack(stack_id) || dhk == nullptr || er == nullptr || rand == nullptr || ltk == nullptr)
    return BTS_ERROR_INVALID_PARAMETER;
  // Applying the same mask twice gives the number back. With 0x1234 and a mask of 0x00FF, ediv is
  // 0x12CB, and 0x12CB ^ 0x00FF is 0x1234 again. This needs the same dhk, er and rand as before;
  // other values yield some different key and no error.
  uint16_t div = static_cast<uint16_t>(ediv ^ dm(dhk, rand));
  uint8_t d[16] = {static_cast<uint8_t>(div), static_cast<uint8_t>(div >> 8)};
  return aes_le(er, d, ltk) ? 0 : -3;
}

int bts_le_conn_param_response(unsigned stack_id, const uint8_t addr[6], bool accept,
                               const BtsConnParams* params) {
  if (!valid_stack(stack_id) || addr == nullptr || (accept && params == nullptr))
    return BTS_ERROR_INVALID_PARAMETER;
  // Ranges are checked only for an acceptance. A rejection may pass null parameters, and they are
  // not looked at.
  if (accept &&
      (params->interval_min > params->interval_max || params->ce_length_min > params->ce_length_max))
    return BTS_ERROR_INVALID_PARAMETER;
  int ret = injected("le_conn_param_response");
  if (ret != 0)
    return ret;
  if (!accept) {
    record("conn_param_rsp " + hex(addr, 6) + " reject");
    return 0;
  }
  record("conn_param_rsp " + hex(addr, 6) + " accept " + std::to_string(params->interval_min) + " " +
         std::to_string(params->interval_max) + " " + std::to_string(params->latency) + " " +
         std::to_string(params->supervision_timeout) + " " + std::to_string(params->ce_length_min) + " " +
         std::to_string(params->ce_length_max));
  return 0;
}

// Remembers the callback with the accessory and queues the link-up, so the connection event comes
// after this call has returned 0. The address is copied into the job because the caller's array
// may be gone by then.
int bts_le_create_connection(unsigned stack_id, uint8_t addr_type, const uint8_t addr[6], BtsLeCallback cb,
                             void* param) {
  std::lock_guard<std::recursive_mutex> l(g_lock);
  if (!valid_stack(stack_id) || addr == nullptr || cb == nullptr)
    return BTS_ERROR_INVALID_PARAMETER;
  record("create_conn " + hex(addr, 6) + " " + std::to_string(addr_type));
  Accessory* a = find_accessory(addr);
  if (a == nullptr)
    return 0;  // nobody answers: the attempt stays pending
  a->cb = cb;
  a->param = param;
  std::array<uint8_t, 6> copy;
  std::copy(addr, addr + 6, copy.begin());
  defer([copy] { accessory_link_up(copy.data()); });
  return 0;
}

// Only records the request. A link-up that is already queued still takes place, so the caller can
// see a connection after cancelling.
int bts_le_cancel_create_connection(unsigned stack_id) {
  if (!valid_stack(stack_id))
    return BTS_ERROR_INVALID_PARAMETER;
  record("cancel_create_conn");
  return 0;
}

// Returns 0 in each valid case, whether or not an event follows. For an unknown or held accessory
// no disconnection arrives, which lets a test try the camera's handling of a peer that has gone
// silent.
int bts_le_disconnect_addr(unsigned stack_id, const uint8_t addr[6]) {
  std::lock_guard<std::recursive_mutex> l(g_lock);
  if (!valid_stack(stack_id) || addr == nullptr)
    return BTS_ERROR_INVALID_PARAMETER;
  record("le_disconnect_addr " + hex(addr, 6));
  Accessory* a = find_accessory(addr);
  if (a != nullptr && !a->hold) {
    std::array<uint8_t, 6> copy;
    std::copy(addr, addr + 6, copy.begin());
    defer([copy] { accessory_link_down(copy.data()); });
  }
  return 0;
}

int bts_le_pair_remote(unsigned stack_id, const uint8_t addr[6], const BtsPairingCaps* caps, BtsLeCallback cb,
                       void* param) {
  std::lock_guard<std::recursive_mutex> l(g_lock);
  if (!valid_stack(stack_id) || addr == nullptr || caps == nullptr || cb == nullptr)
    return BTS_ERROR_INVALID_PARAMETER;
  record("pair_remote " + hex(addr, 6) + " " + std::to_string(caps->mitm ? 1 : 0));
  std::array<uint8_t, 6> copy;
  std::copy(addr, addr + 6, copy.begin());
  // A sensor has no display nor keys: it pairs only without MITM.
  bool mitm = caps->mitm;
  // The job carries its own copies of the address, callback and setting. With protection against a
  // man in the middle requested it reports status 3 and ends; otherwise the full exchange runs in
  // accessory_pair.
  defer([copy, cb, param, mitm] {
    if (mitm) {
      BtsAuthEvent a{};
      a.type = BTS_AUTH_PAIRING_STATUS;
      a.status = 3;
      record("pairing " + hex(copy.data(), 6) + " 3");
      auth_event(cb, param, copy.data(), a, 1);
      return;
    }
    accessory_pair(copy.data(), cb, param);
  });
  return 0;
}

int bts_le_reestablish_security(unsigned stack_id, const uint8_t addr[6], uint8_t key_size,
                                const uint8_t ltk[16], uint16_t ediv, const uint8_t rand[8], BtsLeCallback cb,
                                void* param) {
  std::lock_guard<std::recursive_mutex> l(g_lock);
  if (!valid_stack(stack_id) || addr == nullptr || ltk == nullptr || rand == nullptr || cb == nullptr)
    return BTS_ERROR_INVALID_PARAMETER;
  Accessory* a = find_accessory(addr);
  // Each key part must equal what the last pairing handed over, at the full size of 16. The
  // comparison is made now and only its outcome is deferred, so a later change of the accessory
  // does not alter the reported status.
  bool ok = a != nullptr && a->bonded && key_size == 16 && std::equal(ltk, ltk + 16, a->ltk) &&
            ediv == a->ediv && std::equal(rand, rand + 8, a->rand);
  record("reestablish " + hex(addr, 6) + (ok ? " 0" : " 1"));
  std::array<uint8_t, 6> copy;
  std::copy(addr, addr + 6, copy.begin());
  defer([copy, cb, param, ok] {
    BtsAuthEvent e{};
    e.type = BTS_AUTH_SECURITY_ESTABLISHMENT_COMPLETE;
    e.status = ok ? 0 : 6;
    auth_event(cb, param, copy.data(), e, 1);
  });
  return 0;
}

int bts_gatt_initialize(unsigned stack_id, BtsGattConnCallback cb, void* param) {
  std::lock_guard<std::recursive_mutex> l(g_lock);
  if (!valid_stack(stack_id) || cb == nullptr)
    return BTS_ERROR_INVALID_PARAMETER;
  g_gc_cb = cb;
  g_gc_param = param;
  record("gatt_init");
  return 0;
}

void bts_gatt_cleanup(unsigned stack_id) {
  std::lock_guard<std::recursive_mutex> l(g_lock);
  if (!valid_stack(stack_id))
    return;
  g_gc_cb = nullptr;
  record("gatt_cleanup");
}

// Returns before any result: the ids are copied and the search runs on the stack's thread. A count
// of 0 is allowed and leads to the completion event alone.
int bts_gatt_start_service_discovery(unsigned stack_id, uint32_t conn_id, unsigned count,
                                     const BtsUuid* uuids, BtsDiscCallback cb, void* param) {
  std::lock_guard<std::recursive_mutex> l(g_lock);
  if (!valid_stack(stack_id) || (uuids == nullptr && count != 0) || cb == nullptr)
    return BTS_ERROR_INVALID_PARAMETER;
  record("discover " + std::to_string(conn_id) + " " + std::to_string(count));
  if (find_accessory_conn(conn_id) == nullptr)
    return 0;  // nothing answers: the discovery never completes
  std::vector<BtsUuid> wanted(uuids, uuids + count);
  defer([conn_id, wanted, cb, param] { accessory_discover(conn_id, wanted, cb, param); });
  return 0;
}

int bts_gatt_write_request(unsigned stack_id, uint32_t conn_id, uint16_t handle, uint16_t length,
                           const uint8_t* data) {
  return gatt_write("gatt_write", stack_id, conn_id, handle, length, data);
}

int bts_gatt_write_without_response(unsigned stack_id, uint32_t conn_id, uint16_t handle, uint16_t length,
                                    const uint8_t* data) {
  return gatt_write("gatt_write_cmd", stack_id, conn_id, handle, length, data);
}

namespace {

// Initialising a standard service again refreshes its values and keeps its
// ids; the instance id (1 or more) or the injected failure.

int std_service_up(const char* name, uint32_t* service_id) {
  // Creates or finds the named service. The first two names get ids 0x100 and 0x101 and asking
  // again returns the same ones; a service that was cleaned up gets a new id the next time. The
  // scripted failure goes by the name with _init added and leaves everything unchanged.
  std::lock_guard<std::recursive_mutex> l(g_lock);
  int failed = injected((std::string(name) + "_init").c_str());
  if (failed != 0)
    return failed;
  auto it = g_std_services.find(name);
  if (it == g_std_services.end())
    it = g_std_services.emplace(name, StdService{1, g_std_next_id++}).first;
  if (service_id != nullptr)
    *service_id = it->second.service_id;
  return it->second.instance;
}

}  // namespace

int bts_gaps_init(unsigned stack_id, const char* device_name, uint16_t appearance, uint32_t* service_id) {
  if (!valid_stack(stack_id) || device_name == nullptr)
    return BTS_ERROR_INVALID_PARAMETER;
  record("gaps " + std::string(device_name) + " " + std::to_string(appearance));
  return std_service_up("gaps", service_id);
}

int bts_tps_init(unsigned stack_id, int8_t tx_power_level, uint32_t* service_id) {
  if (!valid_stack(stack_id))
    return BTS_ERROR_INVALID_PARAMETER;
  record("tps " + std::to_string(tx_power_level));
  return std_service_up("tps", service_id);
}

int bts_bas_init(unsigned stack_id, BtsBasCallback cb, void* param, uint32_t* service_id) {
  std::lock_guard<std::recursive_mutex> l(g_lock);
  if (!valid_stack(stack_id) || cb == nullptr)
    return BTS_ERROR_INVALID_PARAMETER;
  record("bas");
  int instance = std_service_up("bas", service_id);
  // The callback is taken over only when the service came up, so a scripted failure keeps the
  // earlier one.
  if (instance > 0) {
    g_bas_cb = cb;
    g_bas_param = param;
  }
  return instance;
}

int bts_bas_notify_level(unsigned stack_id, uint32_t conn_id, uint8_t level) {
  if (!valid_stack(stack_id))
    return BTS_ERROR_INVALID_PARAMETER;
  record("bas_notify " + std::to_string(conn_id) + " " + std::to_string(level));
  return 0;
}

int bts_bas_read_level_response(unsigned stack_id, uint32_t transaction_id, uint8_t level) {
  if (!valid_stack(stack_id))
    return BTS_ERROR_INVALID_PARAMETER;
  record("bas_level_rsp " + std::to_string(transaction_id) + " " + std::to_string(level));
  return 0;
}

int bts_bas_read_ccc_response(unsigned stack_id, uint32_t transaction_id, uint16_t ccc) {
  if (!valid_stack(stack_id))
    return BTS_ERROR_INVALID_PARAMETER;
  record("bas_ccc_rsp " + std::to_string(transaction_id) + " " + std::to_string(ccc));
  return 0;
}

int bts_dis_init(unsigned stack_id, const BtsDisInfo* info, uint32_t* service_id) {
  if (!valid_stack(stack_id) || info == nullptr)
    return BTS_ERROR_INVALID_PARAMETER;
  // Missing and empty texts both become a dash, so the recorded line keeps its two fields.
  auto s = [](const char* p) { return std::string(p != nullptr && *p ? p : "-"); };
  record("dis " + s(info->model) + " " + s(info->firmware));
  return std_service_up("dis", service_id);
}

// Removes a standard service. The instance must be the number its init call returned; 0, a wrong
// number or a service that is not up gives the parameter error. The attempt is recorded first in
// each case, and a scripted failure leaves the service up.
int bts_std_service_cleanup(unsigned stack_id, const char* service, uint32_t instance) {
  std::lock_guard<std::recursive_mutex> l(g_lock);
  if (!valid_stack(stack_id) || service == nullptr)
    return BTS_ERROR_INVALID_PARAMETER;
  std::string name = service;
  record(name + "_cleanup " + std::to_string(instance));
  int failed = injected((name + "_cleanup").c_str());
  if (failed != 0)
    return failed;
  auto it = g_std_services.find(name);
  if (instance == 0 || it == g_std_services.end() || static_cast<uint32_t>(it->second.instance) != instance)
    return BTS_ERROR_INVALID_PARAMETER;
  g_std_services.erase(it);
  if (name == "bas")
    g_bas_cb = nullptr;
  return 0;
}

int bts_adv_instances_init(unsigned stack_id, BtsAdvCallback cb, unsigned long param) {
  if (!valid_stack(stack_id))
    return BTS_ERROR_INVALID_PARAMETER;
  {
    std::lock_guard<std::recursive_mutex> l(g_lock);
    g_adv_cb = cb;
    g_adv_param = param;
  }
  record("adv_instances");
  return 4;
}

int bts_adv_instance_set_data(unsigned stack_id, uint8_t instance, uint8_t length, const uint8_t* data) {
  if (!valid_stack(stack_id) || data == nullptr || length > 31)
    return BTS_ERROR_INVALID_PARAMETER;
  record("adv_instance_data " + std::to_string(instance) + " " + hex(data, length));
  return 0;
}

int bts_adv_instance_enable(unsigned stack_id, uint8_t instance, const uint8_t own_addr[6],
                            const BtsAdvParams* params) {
  if (!valid_stack(stack_id) || own_addr == nullptr || params == nullptr)
    return BTS_ERROR_INVALID_PARAMETER;
  record("adv_instance_enable " + std::to_string(instance) + " " + hex(own_addr, 6) + " " +
         std::to_string(params->interval_min_ms) + "-" + std::to_string(params->interval_max_ms));
  return 0;
}

int bts_adv_instance_disable(unsigned stack_id, uint8_t instance) {
  if (!valid_stack(stack_id))
    return BTS_ERROR_INVALID_PARAMETER;
  record("adv_instance_disable " + std::to_string(instance));
  return 0;
}

// Reports sleep once, on the stack's thread, when a callback is given. A null callback is valid
// and is recorded as 0.
int bts_uart_sleep_config(unsigned stack_id, void (*entered)(void* param), void* param) {
  if (!valid_stack(stack_id))
    return BTS_ERROR_INVALID_PARAMETER;
  record(std::string("uart_sleep ") + (entered != nullptr ? "1" : "0"));
  if (entered != nullptr)
    defer([entered, param] { entered(param); });
  return 0;
}

namespace btsim {

// Plays the phone's side of a pairing from start to end on the calling thread, so the camera has
// to answer each event inside its callback. It returns 0, or the status also sent in the final
// event: 5 without pairing parameters or confirmation, 4 for a wrong passkey, 8 when no key was
// given.
int phone_pair(uint32_t conn, const uint8_t addr[6], uint32_t passkey) {
  BtsLeCallback cb;
  void* param;
  uint32_t fixed;
  {
    std::lock_guard<std::recursive_mutex> l(g_lock);
    cb = g_le_cb;
    param = g_le_param;
    fixed = g_fixed_passkey;
  }
  (void)conn;
  // Ends the pairing: records the status, sends it to the camera and returns it, so each failure
  // leaves the same trace.
  auto fail = [&](uint8_t status) {
    BtsAuthEvent a{};
    a.type = BTS_AUTH_PAIRING_STATUS;
    a.status = status;
    record("pairing " + hex(addr, 6) + " " + std::to_string(status));
    auth_event(cb, param, addr, a, 0);
    return static_cast<int>(status);
  };
  BtsAuthEvent a{};
  a.type = BTS_AUTH_PAIRING_REQUEST;
  auth_event(cb, param, addr, a, 0);
  LastAnswer caps = take_answer(addr);
  if (!caps.given || caps.rsp.type != BTS_AR_PAIRING_PARAMETERS || caps.rsp.length == 0)
    return fail(5);
  // NoInputNoOutput on the camera's side means Just Works; otherwise the
  // phone's user types the passkey the camera shows.
  a = BtsAuthEvent{};
  a.type = BTS_AUTH_CONFIRMATION_REQUEST;
  if (caps.rsp.caps.io_capability == 3) {
    a.request_type = 0;
    auth_event(cb, param, addr, a, 0);
    LastAnswer c = take_answer(addr);
    if (!c.given || c.rsp.length == 0)
      return fail(5);
  } else {
    a.request_type = 2;
    a.passkey = fixed;
    auth_event(cb, param, addr, a, 0);
    take_answer(addr);
    // The number the phone's user types must equal the one set with bts_le_set_fixed_passkey. The
    // camera has been shown its own number by then, whatever the phone enters.
    if (passkey != fixed)
      return fail(4);
  }
  // The link turns encrypted before any key is exchanged, because the keys travel over the
  // encrypted link.
  le_encrypt(conn);
  a = BtsAuthEvent{};
  a.type = BTS_AUTH_ENCRYPTION_INFORMATION_REQUEST;
  a.key_size = 16;
  auth_event(cb, param, addr, a, 0);
  LastAnswer enc = take_answer(addr);
  if (!enc.given || enc.rsp.length == 0)
    return fail(8);
  {
    std::lock_guard<std::recursive_mutex> l(g_lock);
    PhoneKeys& k = g_phone_keys[hex(addr, 6)];
    // Kept under the phone's address for phone_reconnect. This is done before the remaining steps,
    // and pairing again overwrites the earlier keys.
    std::copy(enc.rsp.ltk, enc.rsp.ltk + 16, k.ltk);
    k.ediv = enc.rsp.ediv;
    std::copy(enc.rsp.rand, enc.rsp.rand + 8, k.rand);
  }
  a = BtsAuthEvent{};
  a.type = BTS_AUTH_SIGNING_INFORMATION_REQUEST;
  auth_event(cb, param, addr, a, 0);
  take_answer(addr);
  // The phone's own keys.
  a = BtsAuthEvent{};
  a.type = BTS_AUTH_ENCRYPTION_INFORMATION;
  random_bytes(a.ltk, 16);
  random_bytes(a.rand, 8);
  a.ediv = 0x1234;
  a.key_size = 16;
  auth_event(cb, param, addr, a, 0);
  a = BtsAuthEvent{};
  a.type = BTS_AUTH_IDENTITY_INFORMATION;
  random_bytes(a.irk, 16);
  std::copy(addr, addr + 6, a.id_addr);
  auth_event(cb, param, addr, a, 0);
  a = BtsAuthEvent{};
  a.type = BTS_AUTH_PAIRING_STATUS;
  a.key_size = 16;
  record("pairing " + hex(addr, 6) + " 0");
  auth_event(cb, param, addr, a, 0);
  return 0;
}

// Connects again and asks the camera for the key by ediv and rand. Only when the camera returns
// the very key stored at pairing does the encryption event follow; the outcome is recorded as 0 or
// 1. The connection is announced first, so the camera knows the link when the key request arrives,
// and it stays up after a failure.
bool phone_reconnect(uint32_t conn, const uint8_t addr[6]) {
  BtsLeCallback cb;
  void* param;
  PhoneKeys k{};
  {
    std::lock_guard<std::recursive_mutex> l(g_lock);
    cb = g_le_cb;
    param = g_le_param;
    auto it = g_phone_keys.find(hex(addr, 6));
    if (it != g_phone_keys.end())
      k = it->second;
  }
  le_connect(conn, addr);
  BtsAuthEvent a{};
  a.type = BTS_AUTH_LTK_REQUEST;
  a.ediv = k.ediv;
  std::copy(k.rand, k.rand + 8, a.rand);
  auth_event(cb, param, addr, a, 0);
  LastAnswer ans = take_answer(addr);
  bool ok = ans.given && ans.rsp.type == BTS_AR_LONG_TERM_KEY && ans.rsp.length > 0 &&
            std::equal(k.ltk, k.ltk + 16, ans.rsp.ltk);
  record(std::string("reencrypt ") + hex(addr, 6) + (ok ? " 0" : " 1"));
  if (ok)
    le_encrypt(conn);
  return ok;
}

// Adds an accessory, or replaces the one with the same address completely: its bond, link state,
// hold flag and callback all start afresh, and no disconnection event is sent for the old one.
void accessory_add(const uint8_t addr[6], uint8_t addr_type, uint32_t conn_id,
                   const std::vector<uint8_t>& short_ids) {
  std::lock_guard<std::recursive_mutex> l(g_lock);
  Accessory a{};
  std::copy(addr, addr + 6, a.addr);
  a.addr_type = addr_type;
  a.conn_id = conn_id;
  // Handles start at 0x10 and go up by 3 for each characteristic, which leaves room for a
  // configuration handle behind the value. For the ids A1 and A2, A1 gets value handle 0x10 and no
  // configuration handle, A2 gets 0x13 and 0x14.
  uint16_t h = 0x10;
  for (uint8_t id : short_ids) {
    SimChar c{};
    c.short_id = id;
    c.value_handle = h;
    c.ccc_handle = notify_char(id) ? static_cast<uint16_t>(h + 1) : 0;
    h = static_cast<uint16_t>(h + 3);
    a.chars.push_back(c);
  }
  if (Accessory* old = find_accessory(addr))
    *old = a;
  else
    g_accessories.push_back(a);
}

void accessory_clear() {
  std::lock_guard<std::recursive_mutex> l(g_lock);
  g_accessories.clear();
}

// Affects only the camera's own disconnection request; accessory_drop still ends the link. The
// flag stays until the accessory is added again.
void accessory_hold(const uint8_t addr[6]) {
  std::lock_guard<std::recursive_mutex> l(g_lock);
  if (Accessory* a = find_accessory(addr))
    a->hold = true;
}

void accessory_drop(const uint8_t addr[6]) {
  std::array<uint8_t, 6> copy;
  std::copy(addr, addr + 6, copy.begin());
  defer([copy] { accessory_link_down(copy.data()); });
}

// A peer asks for other link parameters. For a connected accessory the request goes to the
// callback of its connection on the stack's thread; any other address is taken as the phone, whose
// callback runs on the calling thread. The role set under the lock decides between the two.
void le_conn_param_request(const uint8_t addr[6], uint16_t interval_min, uint16_t interval_max,
                           uint16_t latency, uint16_t supervision_timeout) {
  BtsLeEvent ev{};
  ev.type = BTS_LE_CONNECTION_PARAMETER_UPDATE_REQUEST;
  std::copy(addr, addr + 6, ev.addr);
  ev.interval_min = interval_min;
  ev.interval_max = interval_max;
  ev.latency = latency;
  ev.supervision_timeout = supervision_timeout;
  BtsLeCallback cb = nullptr;
  void* param = nullptr;
  {
    std::lock_guard<std::recursive_mutex> l(g_lock);
    Accessory* a = find_accessory(addr);
    if (a != nullptr && a->connected) {
      ev.conn_id = a->conn_id;
      ev.role = 1;
      cb = a->cb;
      param = a->param;
    }
  }
  if (ev.role == 1) {
    // The accessory's link: the request runs on the stack's thread.
    defer([ev, cb, param] {
      if (cb != nullptr)
        cb(g_stack, &ev, param);
    });
    return;
  }
  to_le_callback(ev);
}

// Sends a notification as the accessory would: it returns -1 unless the link is up, the
// characteristic exists and the camera has turned its notifications on. 0 means that the event is
// queued, not that it has been delivered.
int accessory_notify(const uint8_t addr[6], uint8_t short_id, const std::vector<uint8_t>& value) {
  BtsGattConnEvent g{};
  {
    std::lock_guard<std::recursive_mutex> l(g_lock);
    Accessory* a = find_accessory(addr);
    if (a == nullptr || !a->connected)
      return -1;
    const SimChar* c = nullptr;
    for (const SimChar& s : a->chars)
      if (s.short_id == short_id)
        c = &s;
    if (c == nullptr || !c->notify_on)
      return -1;
    g.type = BTS_GC_SERVER_NOTIFICATION;
    g.conn_id = a->conn_id;
    std::copy(addr, addr + 6, g.addr);
    g.handle = c->value_handle;
  }
  std::vector<uint8_t> v = value;
  g.value_length = static_cast<uint16_t>(v.size());
  g.value = v.data();
  defer([g, v]() mutable {
    // The pointer has to be set again inside the job. The job holds its own copy of the bytes, and
    // the address taken before belongs to a vector that is gone once accessory_notify has
    // returned.
    g.value = v.data();
    gatt_conn_event(g);
  });
  return 0;
}

// Plays a connection event with whatever type the test names; the number is cast without a check,
// so types the normal simulation does not send can be tried too. It runs on the stack's thread and
// touches no stored link state.
void gatt_connection_event(uint8_t type, uint32_t conn, const uint8_t addr[6], bool without_data) {
  BtsGattConnEvent g{};
  g.type = static_cast<BtsGattConnEventType>(type);
  g.without_data = without_data;
  g.conn_id = conn;
  std::copy(addr, addr + 6, g.addr);
  g.mtu = 23;
  defer([g] { gatt_conn_event(g); });
}

void adv_instance_event(uint8_t type, uint8_t instance, uint8_t reason, uint16_t connection_handle) {
  BtsAdvEvent ev{};
  ev.type = static_cast<BtsAdvEventType>(type);
  ev.instance = instance;
  ev.reason = reason;
  ev.connection_handle = connection_handle;
  defer([ev] {
    // The callback is looked up when the job runs and not when it is queued, so the registration
    // in force at that moment gets the event.
    BtsAdvCallback cb;
    unsigned long param;
    {
      std::lock_guard<std::recursive_mutex> l(g_lock);
      cb = g_adv_cb;
      param = g_adv_param;
    }
    if (cb != nullptr)
      cb(g_stack, &ev, param);
  });
}

// Waits until the queue is empty and the last job has returned, for 10 s at most, and does not say
// which of the two ended the wait. Called from a job it would use up the full time, since that job
// itself counts as busy.
void wait_idle() {
  std::unique_lock<std::mutex> l(g_q_lock);
  g_q_cv.wait_for(l, std::chrono::seconds(10), [] { return g_queue.empty() && g_q_busy == 0; });
}

}  // namespace btsim

// Classic Bluetooth: the simulated hands-free units.
namespace {

struct ClassicUnit {
  uint8_t addr[6];
  std::string name;
  int channel;  // -1: no RFCOMM channel in the service record
  uint16_t codec;
  bool bonded = false;
  uint8_t link_key[16] = {};
  // Id of the open hands-free port, 0 when none is open. Port ids start at 1, so 0 cannot name a
  // real one.
  uint32_t port = 0;
  BtsHfreCallback cb = nullptr;
  void* param = nullptr;
  int empty_sdp_answers = 0;   // service searches answered without data
  int failed_sdp_answers = 0;  // service searches that fail as below
  uint8_t sdp_failure = 0;
  uint16_t sdp_error = 0;
  BtsInquiryData inquiry{1, 0, 0};  // R1, mandatory page scan, P0
  int inquiry_answers = 1;
  uint32_t call_hold_support = 0;
};
std::vector<ClassicUnit> g_units;
BtsBtcAuthCallback g_btc_auth_cb = nullptr;
void* g_btc_auth_param = nullptr;
BtsHfreCallback g_hf_server_cb = nullptr;
void* g_hf_server_param = nullptr;
// Ports of the local server and of remote units are numbered from the same counter, so an id
// belongs to one port only.
uint32_t g_next_port = 1;
uint32_t g_sdp_id = 0;
std::map<std::string, BtsBtcAuthResponse> g_btc_answers;
// The _any form is needed because the answers are guarded by the recursive g_lock;
// std::condition_variable works only with a std::mutex.
std::condition_variable_any g_btc_cv;

ClassicUnit* find_unit(const uint8_t addr[6]) {
  for (ClassicUnit& u : g_units)
    if (std::equal(u.addr, u.addr + 6, addr))
      return &u;
  return nullptr;
}

ClassicUnit* find_unit_port(uint32_t port) {
  for (ClassicUnit& u : g_units)
    if (u.port != 0 && u.port == port)
      return &u;
  return nullptr;
}

// Address and answer type form the key together, so answers to different questions for one unit do
// not overwrite each other. Type 3 for 01 02 03 04 05 06 gives 010203040506:3.
std::string answer_key(const uint8_t addr[6], int type) {
  return hex(addr, 6) + ":" + std::to_string(type);
}

// Asks the camera (the callback may answer later, from its main thread)
// and waits for its answer; false when none came.
bool ask(const uint8_t addr[6], BtsBtcAuthType type, BtsBtcAuthResponseType answer, BtsBtcAuthResponse* out,
         const uint8_t* key = nullptr) {
  BtsBtcAuthCallback cb;
  void* param;
  {
    std::lock_guard<std::recursive_mutex> l(g_lock);
    cb = g_btc_auth_cb;
    param = g_btc_auth_param;
    // An old answer of this kind is removed before the question goes out, so the wait below ends
    // only on an answer that came after this point.
    g_btc_answers.erase(answer_key(addr, answer));
  }
  BtsBtcAuthEvent ev{};
  ev.type = type;
  std::copy(addr, addr + 6, ev.addr);
  if (key != nullptr)
    std::copy(key, key + 16, ev.link_key);
  if (cb != nullptr)
    cb(g_stack, &ev, param);
  std::unique_lock<std::recursive_mutex> l(g_lock);
  // The wait gives up g_lock while it sleeps, which lets bts_gap_auth_response store the answer
  // from another thread. A caller must not hold the lock already, as the wait releases only its
  // own hold of it. After 3 s without an answer the result is false and *out is left alone.
  bool got = g_btc_cv.wait_for(l, std::chrono::seconds(3),
                               [&] { return g_btc_answers.count(answer_key(addr, answer)) > 0; });
  if (got && out != nullptr)
    *out = g_btc_answers[answer_key(addr, answer)];
  return got;
}

// Informs the camera of a step that needs no answer, so unlike ask() it returns as soon as the
// callback does.
void tell(const uint8_t addr[6], BtsBtcAuthType type, uint8_t status = 0, const uint8_t* key = nullptr) {
  BtsBtcAuthCallback cb;
  void* param;
  {
    std::lock_guard<std::recursive_mutex> l(g_lock);
    cb = g_btc_auth_cb;
    param = g_btc_auth_param;
  }
  BtsBtcAuthEvent ev{};
  ev.type = type;
  ev.status = status;
  std::copy(addr, addr + 6, ev.addr);
  if (key != nullptr)
    std::copy(key, key + 16, ev.link_key);
  if (cb != nullptr)
    cb(g_stack, &ev, param);
}

void hf_event(const ClassicUnit& u, BtsHfreEventType type, uint16_t status = 0, uint16_t codec = 0) {
  BtsHfreEvent ev{};
  ev.type = type;
  ev.port = u.port;
  std::copy(u.addr, u.addr + 6, ev.addr);
  ev.status = status;
  ev.codec = codec;
  // Features and call hold support are filled in for the service level connection only; in the
  // other events these fields stay zero.
  if (type == BTS_HFRE_SLC_INDICATION) {
    ev.features_valid = true;
    ev.features = 0x0000003F;
    ev.call_hold_support = u.call_hold_support;
  }
  if (u.cb != nullptr)
    u.cb(g_stack, &ev, u.param);
}

// The unit's side of opening its hands-free port: authentication of the
// link (its stored key, or Secure Simple Pairing), then the port and the
// service level connection.
void unit_open(std::array<uint8_t, 6> a) {
  // Works on a copy of the unit, with the port and callback as they were when the job began,
  // because the questions below can take seconds and must be asked without the lock.
  ClassicUnit u;
  {
    std::lock_guard<std::recursive_mutex> l(g_lock);
    ClassicUnit* p = find_unit(a.data());
    if (p == nullptr)
      return;
    u = *p;
  }
  BtsBtcAuthResponse key{};
  // The link key comes first. It is enough only if the camera sent all 16 bytes and they equal the
  // unit's own key from an earlier pairing; otherwise a new pairing follows. A camera that answers
  // nothing costs 3 s here and 3 s at the next question, and then the result is status 5.
  bool have = ask(a.data(), BTS_BTC_LINK_KEY_REQUEST, BTS_BAR_LINK_KEY, &key) && key.length == 16;
  bool ok = have && u.bonded && std::equal(key.link_key, key.link_key + 16, u.link_key);
  if (!ok) {
    // The second question is asked only if the first was answered. An answered confirmation must
    // also have a length and be accepted, so a camera that declines fails the pairing.
    BtsBtcAuthResponse io{}, conf{};
    bool paired = ask(a.data(), BTS_BTC_IO_CAPABILITY_REQUEST, BTS_BAR_IO_CAPABILITY, &io) &&
                  ask(a.data(), BTS_BTC_USER_CONFIRMATION_REQUEST, BTS_BAR_USER_CONFIRMATION, &conf) &&
                  conf.length > 0 && conf.accept;
    if (paired) {
      uint8_t k[16];
      random_bytes(k, sizeof k);
      {
        std::lock_guard<std::recursive_mutex> l(g_lock);
        // The unit is looked up again, since it may have been replaced or removed while the camera
        // was answering.
        ClassicUnit* p = find_unit(a.data());
        if (p != nullptr) {
          std::copy(k, k + 16, p->link_key);
          p->bonded = true;
        }
      }
      tell(a.data(), BTS_BTC_SSP_COMPLETE);
      tell(a.data(), BTS_BTC_LINK_KEY_CREATION, 0, k);
      ok = true;
    }
  }
  record("btc_paired " + hex(a.data(), 6) + (ok ? " 0" : " 5"));
  // The order of the closing events is fixed: authentication status, then the port's confirmation,
  // and the service level connection only after success.
  tell(a.data(), BTS_BTC_AUTH_STATUS, ok ? 0 : 5);
  hf_event(u, BTS_HFRE_OPEN_PORT_CONFIRMATION, ok ? 0 : 1);
  if (ok)
    hf_event(u, BTS_HFRE_SLC_INDICATION);
}

}  // namespace

int bts_gap_set_local_name(unsigned stack_id, const char* name) {
  if (!valid_stack(stack_id) || name == nullptr)
    return BTS_ERROR_INVALID_PARAMETER;
  record("local_name " + std::string(name));
  return 0;
}

int bts_gap_set_class_of_device(unsigned stack_id, uint32_t class_of_device) {
  if (!valid_stack(stack_id))
    return BTS_ERROR_INVALID_PARAMETER;
  char b[16];
  std::snprintf(b, sizeof b, "%06x", class_of_device);
  record("class_of_device " + std::string(b));
  return 0;
}

int bts_gap_set_discoverability(unsigned stack_id, uint8_t mode) {
  if (!valid_stack(stack_id))
    return BTS_ERROR_INVALID_PARAMETER;
  record("discoverable " + std::to_string(mode));
  return 0;
}

int bts_gap_set_connectability(unsigned stack_id, uint8_t mode) {
  if (!valid_stack(stack_id))
    return BTS_ERROR_INVALID_PARAMETER;
  record("connectable " + std::to_string(mode));
  return 0;
}

int bts_gap_set_pairability(unsigned stack_id, uint8_t mode) {
  if (!valid_stack(stack_id))
    return BTS_ERROR_INVALID_PARAMETER;
  record("btc_pairable " + std::to_string(mode));
  return 0;
}

int bts_gap_disable_auto_authentication(unsigned stack_id) {
  return valid_stack(stack_id) ? 0 : BTS_ERROR_INVALID_PARAMETER;
}

int bts_gap_register_auth(unsigned stack_id, BtsBtcAuthCallback cb, void* param) {
  std::lock_guard<std::recursive_mutex> l(g_lock);
  if (!valid_stack(stack_id) || cb == nullptr)
    return BTS_ERROR_INVALID_PARAMETER;
  g_btc_auth_cb = cb;
  g_btc_auth_param = param;
  return 0;
}

// Stores the answer by address and type and wakes ask(), which may be waiting on the stack's
// thread. It can therefore be called inside the callback or later from another thread, within the
// 3 s of the wait.
int bts_gap_auth_response(unsigned stack_id, const uint8_t addr[6], const BtsBtcAuthResponse* rsp) {
  std::lock_guard<std::recursive_mutex> l(g_lock);
  if (!valid_stack(stack_id) || addr == nullptr || rsp == nullptr)
    return BTS_ERROR_INVALID_PARAMETER;
  // Keys, PINs and passkeys stay out of the record.
  record("btc_auth_rsp " + hex(addr, 6) + " " + std::to_string(rsp->type) + " " +
         std::to_string(rsp->length) + " " + std::to_string(rsp->accept ? 1 : 0));
  g_btc_answers[answer_key(addr, rsp->type)] = *rsp;
  g_btc_cv.notify_all();
  return 0;
}

// Takes over the authentication callback and records the request, but starts no exchange by
// itself; the questions come when the unit's port is opened.
int bts_gap_start_bonding(unsigned stack_id, const uint8_t addr[6], BtsBtcAuthCallback cb, void* param) {
  std::lock_guard<std::recursive_mutex> l(g_lock);
  if (!valid_stack(stack_id) || addr == nullptr || cb == nullptr)
    return BTS_ERROR_INVALID_PARAMETER;
  g_btc_auth_cb = cb;
  g_btc_auth_param = param;
  record("bonding " + hex(addr, 6));
  return 0;
}

int bts_gap_disconnect_link(unsigned stack_id, const uint8_t addr[6]) {
  if (!valid_stack(stack_id) || addr == nullptr)
    return BTS_ERROR_INVALID_PARAMETER;
  record("btc_disconnect " + hex(addr, 6));
  return 0;
}

int bts_gap_connection_handle(unsigned stack_id, const uint8_t addr[6], uint16_t* handle) {
  std::lock_guard<std::recursive_mutex> l(g_lock);
  if (!valid_stack(stack_id) || addr == nullptr || handle == nullptr)
    return BTS_ERROR_INVALID_PARAMETER;
  // The handle follows from the unit's place in the list, 0x40 for the first and 0x41 for the
  // second. It shifts only when the list is built anew; an unknown address gives -2.
  ClassicUnit* u = find_unit(addr);
  if (u == nullptr)
    return -2;
  *handle = static_cast<uint16_t>(0x40 + (u - g_units.data()));
  return 0;
}

// Finds the simulated units at once, whatever the inquiry length says, and reports them on the
// stack's thread: one event for each answer, then a final event with the whole list.
int bts_gap_inquiry(unsigned stack_id, uint8_t length, uint8_t max_responses, BtsInquiryCallback cb,
                    void* param) {
  std::lock_guard<std::recursive_mutex> l(g_lock);
  if (!valid_stack(stack_id) || cb == nullptr)
    return BTS_ERROR_INVALID_PARAMETER;
  record("inquiry " + std::to_string(length));
  std::vector<std::array<uint8_t, 6>> found;
  std::vector<BtsInquiryData> data;
  for (const ClassicUnit& u : g_units) {
    // A unit that answers twice is listed twice, in the single events and in the final list. All
    // answers together stop at max_responses: with a limit of 3 and two units of two answers each,
    // the second unit appears once.
    for (int i = 0; i < u.inquiry_answers && found.size() < max_responses; ++i) {
      std::array<uint8_t, 6> a;
      std::copy(u.addr, u.addr + 6, a.begin());
      found.push_back(a);
      data.push_back(u.inquiry);
    }
  }
  defer([found, data, cb, param] {
    for (size_t i = 0; i < found.size(); ++i) {
      uint8_t one[1][6];
      std::copy(found[i].begin(), found[i].end(), one[0]);
      BtsInquiryEvent ev{4, 1, one, &data[i]};
      cb(g_stack, &ev, param);
    }
    // The final event wants the addresses as one run of 6-byte rows, so they are laid end to end
    // here. The buffer lives until the callback returns; with nothing found both list pointers are
    // null and the count is 0.
    std::vector<uint8_t> flat;
    for (const auto& a : found)
      flat.insert(flat.end(), a.begin(), a.end());
    BtsInquiryEvent done{0, static_cast<uint8_t>(found.size()),
                         reinterpret_cast<const uint8_t(*)[6]>(flat.empty() ? nullptr : flat.data()),
                         data.empty() ? nullptr : data.data()};
    cb(g_stack, &done, param);
  });
  return 0;
}

int bts_gap_query_name(unsigned stack_id, const uint8_t addr[6], BtsNameCallback cb, void* param) {
  std::lock_guard<std::recursive_mutex> l(g_lock);
  if (!valid_stack(stack_id) || addr == nullptr || cb == nullptr)
    return BTS_ERROR_INVALID_PARAMETER;
  record("name_query " + hex(addr, 6));
  ClassicUnit* u = find_unit(addr);
  // The name is copied into the job, and the event points to that copy, so the callback has to
  // copy the text if it wants to keep it. An unknown address is reported later with status 4 and
  // an empty name, not refused at once.
  std::string name = u ? u->name : "";
  bool known = u != nullptr;
  std::array<uint8_t, 6> a;
  std::copy(addr, addr + 6, a.begin());
  defer([a, name, known, cb, param] {
    BtsNameEvent ev{};
    ev.type = 3;
    ev.status = known ? 0 : 4;
    std::copy(a.begin(), a.end(), ev.addr);
    ev.name = name.c_str();
    cb(g_stack, &ev, param);
  });
  return 0;
}

namespace {

// The bytes of a data element as the service discovery protocol encodes
// it: a header byte, a size byte for sequences and texts (two past 255),
// then the value.
size_t sdp_element_size(const BtsSdpElement& e) {
  // Counts the element and all those nested in it. A 16-bit UUID takes 3 bytes; a sequence holding
  // one takes 1 + 1 + 3 = 5, and one holding a UUID and an 8-bit number 1 + 1 + 3 + 2 = 7.
  size_t body = 0;
  switch (e.type) {
    case BTS_SDP_SEQUENCE:
      for (int i = 0; i < e.count && e.children != nullptr; ++i)
        body += sdp_element_size(e.children[i]);
      return 1 + (body > 255 ? 2 : 1) + body;
    case BTS_SDP_UINT8:
    case BTS_SDP_INT8:
      return 2;
    case BTS_SDP_UUID16:
    case BTS_SDP_UINT16:
    case BTS_SDP_INT16:
      return 3;
    case BTS_SDP_UINT32:
      return 5;
    case BTS_SDP_TEXT:
      return 2;  // the stand-in's records carry no text
  }
  return 1;
}

// The attribute lists of an attribute response: a sequence of records,
// each a sequence of attribute ids (16-bit) and values.
uint16_t sdp_lists_size(const BtsSdpRecord* records, int count) {
  // Each attribute adds 3 bytes for its id, a header and two bytes of number, besides its value.
  // The record built in bts_sdp_search with a channel has 8 + 17 = 25 bytes; its own header makes
  // 27 and the outer one 29.
  size_t lists = 0;
  for (int r = 0; r < count; ++r) {
    size_t rec = 0;
    for (int a = 0; a < records[r].count; ++a)
      rec += 3 + sdp_element_size(records[r].attrs[a].value);
    lists += 1 + (rec > 255 ? 2 : 1) + rec;
  }
  return static_cast<uint16_t>(1 + (lists > 255 ? 2 : 1) + lists);
}

}  // namespace

int bts_sdp_search(unsigned stack_id, const uint8_t addr[6], const BtsUuid* uuid, BtsSdpCallback cb,
                   void* param) {
  std::lock_guard<std::recursive_mutex> l(g_lock);
  if (!valid_stack(stack_id) || addr == nullptr || uuid == nullptr || cb == nullptr)
    return BTS_ERROR_INVALID_PARAMETER;
  record("sdp " + hex(addr, 6));
  ClassicUnit* u = find_unit(addr);
  bool answers = u != nullptr;
  int channel = u ? u->channel : -1;
  // The kind of answer is settled and counted down now, at the call, so searches sent in quick
  // succession each use up one. Empty answers go before failures: with one of each scripted, the
  // first search is empty, the second fails and the third succeeds.
  bool empty = u != nullptr && u->empty_sdp_answers > 0;
  if (empty)
    --u->empty_sdp_answers;
  bool failed = !empty && u != nullptr && u->failed_sdp_answers > 0;
  uint8_t failure = failed ? u->sdp_failure : 0;
  uint16_t error = failed ? u->sdp_error : 0;
  if (failed)
    --u->failed_sdp_answers;
  defer([answers, channel, empty, failed, failure, error, cb, param] {
    BtsSdpEvent ev{};
    if (!answers || failed) {
      ev.type = !answers ? 0 : failure;  // nobody answers: a timeout
      if (ev.type == 1 || ev.type == 2)
        ev.error_code = error;
      if (ev.type == 2)
        ev.size = 2;  // the error code is the response's one parameter
      cb(g_stack, &ev, param);
      return;
    }
    if (empty) {
      ev.type = 5;  // an attribute response without its data
      cb(g_stack, &ev, param);
      return;
    }
    // Protocol descriptor list: {{L2CAP}, {RFCOMM, channel}}.
    BtsSdpElement l2cap[1] = {{BTS_SDP_UUID16, 0x0100, 0, nullptr}};
    // A unit without a channel has -1 here, but that entry is then left out: the attribute list
    // below counts one protocol instead of two, and the camera finds no RFCOMM channel.
    BtsSdpElement rfcomm[2] = {{BTS_SDP_UUID16, 0x0003, 0, nullptr},
                               {BTS_SDP_UINT8, static_cast<uint32_t>(channel), 0, nullptr}};
    BtsSdpElement protocols[2] = {{BTS_SDP_SEQUENCE, 0, 1, l2cap}, {BTS_SDP_SEQUENCE, 0, 2, rfcomm}};
    BtsSdpElement classes[1] = {{BTS_SDP_UUID16, 0x111E, 0, nullptr}};
    BtsSdpAttribute attrs[2] = {
        {1, {BTS_SDP_SEQUENCE, 0, 1, classes}},
        {4, {BTS_SDP_SEQUENCE, 0, static_cast<uint8_t>(channel >= 0 ? 2 : 1), protocols}}};
    BtsSdpRecord rec{2, attrs};
    ev.type = 5;
    ev.has_data = true;
    ev.record_count = 1;
    // The record and its elements live in this job's local variables, so the callback must take
    // what it needs before it returns.
    ev.records = &rec;
    ev.size = sdp_lists_size(&rec, 1);
    cb(g_stack, &ev, param);
  });
  return static_cast<int>(++g_sdp_id);
}

int bts_hfre_open_server(unsigned stack_id, uint8_t channel, uint32_t features, BtsHfreCallback cb,
                         void* param) {
  std::lock_guard<std::recursive_mutex> l(g_lock);
  if (!valid_stack(stack_id) || cb == nullptr)
    return BTS_ERROR_INVALID_PARAMETER;
  g_hf_server_cb = cb;
  g_hf_server_param = param;
  uint32_t port = g_next_port++;
  char b[12];
  std::snprintf(b, sizeof b, "%08x", features);
  record("hf_server " + std::to_string(port) + " " + std::to_string(channel) + " " + b);
  return static_cast<int>(port);
}

int bts_hfre_register_sdp(unsigned stack_id, uint32_t port, const char* name, uint32_t* handle) {
  if (!valid_stack(stack_id) || name == nullptr || handle == nullptr || port == 0)
    return BTS_ERROR_INVALID_PARAMETER;
  record("hf_sdp " + std::string(name));
  *handle = 0x10000 + port;
  return 0;
}

int bts_hfre_close_server(unsigned stack_id, uint32_t port) {
  if (!valid_stack(stack_id))
    return BTS_ERROR_INVALID_PARAMETER;
  record("hf_server_close " + std::to_string(port));
  return 0;
}

// Writes the values one behind the other without separators: 1, 0 and 5 are recorded as 105. The
// names are required but not recorded.
int bts_hfre_update_indicators(unsigned stack_id, uint32_t port, unsigned count, const char* const* names,
                               const uint8_t* values) {
  if (!valid_stack(stack_id) || names == nullptr || values == nullptr)
    return BTS_ERROR_INVALID_PARAMETER;
  std::string v;
  for (unsigned i = 0; i < count; ++i)
    v += std::to_string(values[i]);
  record("hf_indicators " + std::to_string(port) + " " + v);
  return 0;
}

// Opens a hands-free port to a unit. The channel has to be the one in its service record,
// otherwise the call returns -5. The port and callback are stored before the job is queued,
// because unit_open copies them when it starts; the port id is returned before any event arrives.
int bts_hfre_open_remote(unsigned stack_id, const uint8_t addr[6], uint32_t channel, uint32_t features,
                         BtsHfreCallback cb, void* param) {
  std::lock_guard<std::recursive_mutex> l(g_lock);
  if (!valid_stack(stack_id) || addr == nullptr || cb == nullptr)
    return BTS_ERROR_INVALID_PARAMETER;
  (void)features;
  record("hf_open " + hex(addr, 6) + " " + std::to_string(channel));
  ClassicUnit* u = find_unit(addr);
  // Server channels are 1 to 30: 0 is refused as a wrong one is.
  if (u == nullptr || channel == 0 || static_cast<int>(channel) != u->channel)
    return -5;
  u->port = g_next_port++;
  u->cb = cb;
  u->param = param;
  std::array<uint8_t, 6> a;
  std::copy(addr, addr + 6, a.begin());
  defer([a] { unit_open(a); });
  return static_cast<int>(u->port);
}

// Frees the port without an event. Closing an unknown or already closed port is not an error.
int bts_hfre_close_port(unsigned stack_id, uint32_t port) {
  std::lock_guard<std::recursive_mutex> l(g_lock);
  if (!valid_stack(stack_id))
    return BTS_ERROR_INVALID_PARAMETER;
  record("hf_close " + std::to_string(port));
  if (ClassicUnit* u = find_unit_port(port))
    u->port = 0;
  return 0;
}

int bts_hfre_select_codec(unsigned stack_id, uint32_t port, uint16_t codec) {
  std::lock_guard<std::recursive_mutex> l(g_lock);
  if (!valid_stack(stack_id))
    return BTS_ERROR_INVALID_PARAMETER;
  record("hf_codec " + std::to_string(port) + " " + std::to_string(codec));
  ClassicUnit* u = find_unit_port(port);
  if (u == nullptr)
    return -5;
  // The event is sent from a copy made now, so it names this port even if the port is closed
  // before the job runs. It reports the codec the unit was created with, not the one asked for,
  // which lets a test play a unit that chooses differently.
  ClassicUnit copy = *u;
  defer([copy] { hf_event(copy, BTS_HFRE_CODEC_SELECT_CONFIRMATION, 0, copy.codec); });
  return 0;
}

// An unknown port returns -5, so audio can be set up only on a port that is still open. The
// connection event follows on the stack's thread.
int bts_hfre_setup_audio(unsigned stack_id, uint32_t port) {
  std::lock_guard<std::recursive_mutex> l(g_lock);
  if (!valid_stack(stack_id))
    return BTS_ERROR_INVALID_PARAMETER;
  record("hf_audio " + std::to_string(port));
  ClassicUnit* u = find_unit_port(port);
  if (u == nullptr)
    return -5;
  ClassicUnit copy = *u;
  defer([copy] { hf_event(copy, BTS_HFRE_AUDIO_CONNECTION_INDICATION, 0); });
  return 0;
}

int bts_hfre_release_audio(unsigned stack_id, uint32_t port) {
  std::lock_guard<std::recursive_mutex> l(g_lock);
  if (!valid_stack(stack_id))
    return BTS_ERROR_INVALID_PARAMETER;
  record("hf_release " + std::to_string(port));
  ClassicUnit* u = find_unit_port(port);
  // Without an open port there is no event, yet the call still returns 0, unlike the setup call.
  if (u != nullptr) {
    ClassicUnit copy = *u;
    defer([copy] { hf_event(copy, BTS_HFRE_AUDIO_DISCONNECTION_INDICATION); });
  }
  return 0;
}

int bts_hfre_send_result(unsigned stack_id, uint32_t port, bool ok) {
  if (!valid_stack(stack_id))
    return BTS_ERROR_INVALID_PARAMETER;
  record("hf_result " + std::to_string(port) + (ok ? " ok" : " error"));
  return 0;
}

namespace btsim {

// Adds a unit or replaces the one with the same address. A replaced unit loses its bond, port and
// scripted answers, so the next opening goes through pairing again.
void classic_add(const uint8_t addr[6], const std::string& name, int rfcomm_channel, uint16_t codec) {
  std::lock_guard<std::recursive_mutex> l(g_lock);
  ClassicUnit u;
  std::copy(addr, addr + 6, u.addr);
  u.name = name;
  u.channel = rfcomm_channel;
  u.codec = codec;
  if (ClassicUnit* old = find_unit(addr))
    *old = u;
  else
    g_units.push_back(u);
}

// Sets how many of the next searches get a response without data. The number replaces what was
// left of an earlier one, and an unknown address is ignored.
void classic_empty_sdp_answers(const uint8_t addr[6], int count) {
  std::lock_guard<std::recursive_mutex> l(g_lock);
  if (ClassicUnit* u = find_unit(addr))
    u->empty_sdp_answers = count;
}

void classic_clear() {
  std::lock_guard<std::recursive_mutex> l(g_lock);
  g_units.clear();
}

void classic_inquiry_answer(const uint8_t addr[6], const BtsInquiryData& data, int answers) {
  std::lock_guard<std::recursive_mutex> l(g_lock);
  if (ClassicUnit* u = find_unit(addr)) {
    u->inquiry = data;
    u->inquiry_answers = answers;
  }
}

void classic_call_hold_support(const uint8_t addr[6], uint32_t support) {
  std::lock_guard<std::recursive_mutex> l(g_lock);
  if (ClassicUnit* u = find_unit(addr))
    u->call_hold_support = support;
}

// Scripts the next count searches to fail with the given event type. The error code reaches the
// camera only for types 1 and 2; for others the event leaves it zero.
void classic_failed_sdp_answers(const uint8_t addr[6], uint8_t type, uint16_t error_code, int count) {
  std::lock_guard<std::recursive_mutex> l(g_lock);
  if (ClassicUnit* u = find_unit(addr)) {
    u->failed_sdp_answers = count;
    u->sdp_failure = type;
    u->sdp_error = error_code;
  }
}

// Reports a volume change made on the unit. It needs an open port and returns -1 without one; the
// event is sent from a copy, as for the audio events.
int classic_speaker_gain(const uint8_t addr[6], uint16_t gain) {
  std::lock_guard<std::recursive_mutex> l(g_lock);
  ClassicUnit* u = find_unit(addr);
  if (u == nullptr || u->port == 0)
    return -1;
  ClassicUnit copy = *u;
  defer([copy, gain] {
    BtsHfreEvent ev{};
    ev.type = BTS_HFRE_SPEAKER_GAIN_INDICATION;
    ev.port = copy.port;
    std::copy(copy.addr, copy.addr + 6, ev.addr);
    ev.speaker_gain = gain;
    if (copy.cb != nullptr)
      copy.cb(g_stack, &ev, copy.param);
  });
  return 0;
}

// Asks three pairing questions the camera did not start, one after the other, to see how it
// responds. It runs on the stack's thread because each question may wait up to 3 s. The answers
// are not judged here: they show in the record as btc_auth_rsp lines, and unprompted_done marks
// the end.
void classic_unprompted_pairing(const uint8_t addr[6]) {
  std::array<uint8_t, 6> a;
  std::copy(addr, addr + 6, a.begin());
  defer([a] {
    BtsBtcAuthResponse r{};
    ask(a.data(), BTS_BTC_USER_CONFIRMATION_REQUEST, BTS_BAR_USER_CONFIRMATION, &r);
    ask(a.data(), BTS_BTC_PIN_REQUEST, BTS_BAR_PIN, &r);
    ask(a.data(), BTS_BTC_PASSKEY_REQUEST, BTS_BAR_PASSKEY, &r);
    record("unprompted_done " + hex(a.data(), 6));
  });
}

}  // namespace btsim
