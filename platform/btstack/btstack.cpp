// The host-stack stand-in: records calls, keeps the registered services and
// runs their callbacks for the simulated phone.
#include "btstack.h"

#include <openssl/evp.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "btsim.h"

namespace {

struct Service {
  uint32_t id;
  BtsGattCallback cb;
  void* param;
  unsigned count;
};

std::recursive_mutex g_lock;
std::vector<std::string> g_calls;
std::vector<Service> g_services;
int g_room = -1;
uint32_t g_next_txn = 1;
unsigned g_stack = 0;
int g_client = -1;
BtsLeCallback g_le_cb = nullptr;
void* g_le_param = nullptr;
bool g_serving = false;

struct HciAnswer {
  int result;
  uint8_t status;
  std::vector<uint8_t> ret;
};
std::map<uint32_t, HciAnswer> g_hci;
bool g_refuse_address = false;
bool g_acl_fails = false;
BtsAclCallback g_acl_cb = nullptr;
void* g_acl_param = nullptr;
int g_acl_id = 0;

void le_event(BtsLeEventType type, uint32_t conn, const uint8_t* addr) {
  BtsLeCallback cb;
  void* param;
  {
    std::lock_guard<std::recursive_mutex> l(g_lock);
    cb = g_le_cb;
    param = g_le_param;
  }
  BtsLeEvent ev{};
  ev.type = type;
  ev.conn_id = conn;
  if (addr != nullptr)
    std::copy(addr, addr + 6, ev.addr);
  ev.encrypted = type == BTS_LE_ENCRYPTION_CHANGE;
  if (cb != nullptr)
    cb(g_stack, &ev, param);
}

std::string hex(const uint8_t* p, int n) {
  std::string s;
  char b[3];
  for (int i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02x", p[i]);
    s += b;
  }
  return s;
}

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

// Every registered service hears link events, as the stack reports them.
void to_all(const BtsGattEvent& ev) {
  std::vector<Service> services;
  {
    std::lock_guard<std::recursive_mutex> l(g_lock);
    services = g_services;
  }
  for (const Service& s : services) {
    BtsGattEvent e = ev;
    e.service_id = s.id;
    s.cb(g_stack, &e, s.param);
  }
}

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
      size_t nl;
      while ((nl = buf.find('\n')) != std::string::npos) {
        std::string line = buf.substr(0, nl);
        buf.erase(0, nl + 1);
        if (!btsim::phone_line(line))
          record("bad_line " + line);
      }
    }
    std::lock_guard<std::recursive_mutex> l(g_lock);
    if (g_client == fd) {
      ::close(fd);
      g_client = -1;
    }
  }
}

}  // namespace

int bts_open(unsigned com_port, uint32_t baud_rate) {
  std::lock_guard<std::recursive_mutex> l(g_lock);
  g_stack = 1;
  record("open " + std::to_string(com_port) + " " + std::to_string(baud_rate));
  const char* sock = std::getenv("BTSIM_SOCKET");
  if (sock != nullptr && !g_serving && btsim::serve(sock) == 0)
    g_serving = true;
  return static_cast<int>(g_stack);
}

void bts_close(unsigned stack_id) {
  std::lock_guard<std::recursive_mutex> l(g_lock);
  if (stack_id == g_stack) {
    g_services.clear();
    g_le_cb = nullptr;
    g_acl_cb = nullptr;
    g_stack = 0;
  }
  record("close");
}

int bts_le_register(unsigned stack_id, BtsLeCallback cb, void* param) {
  std::lock_guard<std::recursive_mutex> l(g_lock);
  if (stack_id == 0 || stack_id != g_stack)
    return BTS_ERROR_INVALID_PARAMETER;
  g_le_cb = cb;
  g_le_param = param;
  return 0;
}

int bts_le_rand(unsigned stack_id, uint8_t out[8]) {
  if (stack_id == 0 || stack_id != g_stack || out == nullptr)
    return BTS_ERROR_INVALID_PARAMETER;
  if (getrandom(out, 8, 0) != 8)
    return -2;
  record("le_rand");
  return 0;
}

// d1: AES-128 of the key over {DIn, RIn, zeros} (least significant byte first).
int bts_le_diversify(unsigned stack_id, const uint8_t key[16], uint16_t din, uint16_t rin, uint8_t out[16]) {
  if (stack_id == 0 || stack_id != g_stack || key == nullptr || out == nullptr)
    return BTS_ERROR_INVALID_PARAMETER;
  uint8_t d[16] = {static_cast<uint8_t>(din), static_cast<uint8_t>(din >> 8), static_cast<uint8_t>(rin),
                   static_cast<uint8_t>(rin >> 8)};
  // AES works on the most significant byte first: reverse in and out.
  uint8_t k_be[16], d_be[16], o_be[16];
  for (int i = 0; i < 16; ++i) {
    k_be[i] = key[15 - i];
    d_be[i] = d[15 - i];
  }
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int n = 0;
  bool ok = ctx != nullptr && EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, k_be, nullptr) == 1 &&
            EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 && EVP_EncryptUpdate(ctx, o_be, &n, d_be, 16) == 1 &&
            n == 16;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok)
    return -3;
  for (int i = 0; i < 16; ++i)
    out[i] = o_be[15 - i];
  record("le_diversify " + std::to_string(din) + " " + std::to_string(rin));
  return 0;
}

int bts_le_set_pairability(unsigned stack_id, uint8_t pairable) {
  if (stack_id == 0 || stack_id != g_stack)
    return BTS_ERROR_INVALID_PARAMETER;
  record("pairability " + std::to_string(pairable));
  return 0;
}

int bts_le_set_advertising_data(unsigned stack_id, uint8_t length, const uint8_t* data) {
  if (stack_id == 0 || stack_id != g_stack || data == nullptr || length > 31)
    return BTS_ERROR_INVALID_PARAMETER;
  record("adv_data " + hex(data, length));
  return 0;
}

int bts_le_set_scan_response_data(unsigned stack_id, uint8_t length, const uint8_t* data) {
  if (stack_id == 0 || stack_id != g_stack || data == nullptr || length > 31)
    return BTS_ERROR_INVALID_PARAMETER;
  record("scan_rsp " + hex(data, length));
  return 0;
}

int bts_le_advertising_enable(unsigned stack_id, const BtsAdvParams* p) {
  if (stack_id == 0 || stack_id != g_stack || p == nullptr)
    return BTS_ERROR_INVALID_PARAMETER;
  record("adv_enable " + std::to_string(p->interval_min_ms) + "-" + std::to_string(p->interval_max_ms) +
         " map " + std::to_string(p->channel_map) + (p->white_list_filter ? " white_list" : " open") +
         (p->connectable ? " connectable" : " non_connectable"));
  return 0;
}

int bts_le_advertising_disable(unsigned stack_id) {
  if (stack_id == 0 || stack_id != g_stack)
    return BTS_ERROR_INVALID_PARAMETER;
  record("adv_disable");
  return 0;
}

int bts_le_scan_start(unsigned stack_id, uint32_t interval_ms, uint32_t window_ms) {
  if (stack_id == 0 || stack_id != g_stack)
    return BTS_ERROR_INVALID_PARAMETER;
  record("scan_start " + std::to_string(interval_ms) + " " + std::to_string(window_ms));
  return 0;
}

int bts_le_scan_stop(unsigned stack_id) {
  if (stack_id == 0 || stack_id != g_stack)
    return BTS_ERROR_INVALID_PARAMETER;
  record("scan_stop");
  return 0;
}

int bts_le_disconnect(unsigned stack_id, uint32_t conn_id) {
  if (stack_id == 0 || stack_id != g_stack)
    return BTS_ERROR_INVALID_PARAMETER;
  record("le_disconnect " + std::to_string(conn_id));
  return 0;
}

int bts_le_white_list_clear(unsigned stack_id) {
  if (stack_id == 0 || stack_id != g_stack)
    return BTS_ERROR_INVALID_PARAMETER;
  record("white_list_clear");
  return 0;
}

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
bool bts_le_resolve_address(unsigned stack_id, const uint8_t addr[6], const uint8_t irk[16]) {
  if (stack_id == 0 || stack_id != g_stack || addr == nullptr || irk == nullptr || (addr[5] & 0xC0) != 0x40)
    return false;
  uint8_t d[16] = {addr[3], addr[4], addr[5]};
  uint8_t out[16];
  // Diversify runs AES over {DIn, RIn, 0...}; here the input is prand.
  uint8_t k_be[16], d_be[16], o_be[16];
  for (int i = 0; i < 16; ++i) {
    k_be[i] = irk[15 - i];
    d_be[i] = d[15 - i];
  }
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int n = 0;
  bool ok = ctx != nullptr && EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, k_be, nullptr) == 1 &&
            EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 && EVP_EncryptUpdate(ctx, o_be, &n, d_be, 16) == 1 &&
            n == 16;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok)
    return false;
  for (int i = 0; i < 16; ++i)
    out[i] = o_be[15 - i];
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
  // The passkey itself is a secret: only its setting is recorded.
  (void)passkey;
  record("le_fixed_passkey");
  return 0;
}

int bts_gatt_set_queuing(unsigned stack_id, unsigned max_packets, unsigned low_water) {
  if (stack_id == 0 || stack_id != g_stack)
    return BTS_ERROR_INVALID_PARAMETER;
  record("queuing " + std::to_string(max_packets) + " " + std::to_string(low_water));
  return 0;
}

int bts_gatt_register_service(unsigned stack_id, const BtsAttr* table, unsigned count, BtsGattCallback cb,
                              void* param) {
  std::lock_guard<std::recursive_mutex> l(g_lock);
  if (stack_id == 0 || stack_id != g_stack || table == nullptr || count == 0 || cb == nullptr)
    return BTS_ERROR_INVALID_PARAMETER;
  uint32_t id = static_cast<uint32_t>(g_services.size()) + 1;
  g_services.push_back({id, cb, param, count});
  record("register " + std::to_string(id) + " " + std::to_string(count));
  return static_cast<int>(id);
}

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

int bts_hci_command(unsigned stack_id, uint8_t ogf, uint16_t ocf, uint8_t length, const uint8_t* params,
                    uint8_t* status, uint8_t* ret, uint8_t ret_size) {
  std::lock_guard<std::recursive_mutex> l(g_lock);
  if (stack_id == 0 || stack_id != g_stack || (params == nullptr && length != 0) || status == nullptr)
    return BTS_ERROR_INVALID_PARAMETER;
  char op[16];
  std::snprintf(op, sizeof op, "%02x %04x", ogf, ocf);
  record("hci " + std::string(op) + " " + hex(params, length));
  auto it = g_hci.find((static_cast<uint32_t>(ogf) << 16) | ocf);
  *status = 0;
  if (it == g_hci.end())
    return 0;
  *status = it->second.status;
  if (ret != nullptr)
    std::copy_n(it->second.ret.begin(), std::min<size_t>(ret_size, it->second.ret.size()), ret);
  return it->second.result;
}

int bts_set_public_address(unsigned stack_id, const uint8_t addr[6]) {
  std::lock_guard<std::recursive_mutex> l(g_lock);
  if (stack_id == 0 || stack_id != g_stack || addr == nullptr)
    return BTS_ERROR_INVALID_PARAMETER;
  record("public_address " + hex(addr, 6));
  return g_refuse_address ? -1 : 0;
}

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

void set_hci_answer(uint8_t ogf, uint16_t ocf, int result, uint8_t status, const std::vector<uint8_t>& ret) {
  std::lock_guard<std::recursive_mutex> l(g_lock);
  g_hci[(static_cast<uint32_t>(ogf) << 16) | ocf] = {result, status, ret};
}

void clear_hci_answers() {
  std::lock_guard<std::recursive_mutex> l(g_lock);
  g_hci.clear();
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

uint32_t service_id(int registration_index) {
  std::lock_guard<std::recursive_mutex> l(g_lock);
  if (registration_index < 0 || static_cast<size_t>(registration_index) >= g_services.size())
    return 0;
  return g_services[static_cast<size_t>(registration_index)].id;
}

void phone_connect(uint32_t conn, const uint8_t addr[6], uint16_t mtu) {
  BtsGattEvent ev{};
  ev.type = BTS_GATT_DEVICE_CONNECTION;
  ev.conn_id = conn;
  std::copy(addr, addr + 6, ev.addr);
  ev.mtu = mtu;
  to_all(ev);
}

void phone_disconnect(uint32_t conn, const uint8_t addr[6]) {
  BtsGattEvent ev{};
  ev.type = BTS_GATT_DEVICE_DISCONNECTION;
  ev.conn_id = conn;
  std::copy(addr, addr + 6, ev.addr);
  to_all(ev);
}

uint32_t phone_write(uint32_t conn, uint32_t service, uint16_t offset, const std::vector<uint8_t>& value,
                     bool delayed, uint16_t value_offset) {
  BtsGattEvent ev{};
  ev.type = BTS_GATT_WRITE_REQUEST;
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

uint32_t phone_read(uint32_t conn, uint32_t service, uint16_t offset, uint16_t value_offset) {
  BtsGattEvent ev{};
  ev.type = BTS_GATT_READ_REQUEST;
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

void buffer_empty(uint32_t conn) {
  BtsGattEvent ev{};
  ev.type = BTS_GATT_BUFFER_EMPTY;
  ev.conn_id = conn;
  to_all(ev);
}

void le_connect(uint32_t conn, const uint8_t addr[6]) {
  le_event(BTS_LE_CONNECTION, conn, addr);
  phone_connect(conn, addr, 23);
}

void le_encrypt(uint32_t conn) {
  le_event(BTS_LE_ENCRYPTION_CHANGE, conn, nullptr);
}

void le_disconnect(uint32_t conn, const uint8_t addr[6]) {
  phone_disconnect(conn, addr);
  le_event(BTS_LE_DISCONNECTION, conn, addr);
}

void le_advertise(const uint8_t addr[6], uint8_t addr_type, int8_t rssi, const std::vector<uint8_t>& data,
                  bool rsp) {
  BtsLeCallback cb;
  void* param;
  {
    std::lock_guard<std::recursive_mutex> l(g_lock);
    cb = g_le_cb;
    param = g_le_param;
  }
  BtsLeEvent ev{};
  ev.type = BTS_LE_ADVERTISING_REPORT;
  std::copy(addr, addr + 6, ev.addr);
  ev.addr_type = addr_type;
  ev.rssi = rssi;
  ev.report_type = rsp ? 4 : 0;
  ev.data_length = static_cast<uint8_t>(data.size() > 255 ? 255 : data.size());
  ev.data = data.data();
  if (cb != nullptr)
    cb(g_stack, &ev, param);
}

bool phone_line(const std::string& line) {
  std::istringstream in(line);
  std::string verb;
  in >> verb;
  uint32_t conn = 0;
  if (verb == "connect" || verb == "disconnect") {
    std::string a;
    unsigned mtu = 23;
    in >> conn >> a;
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
  if (verb == "encrypt") {
    in >> conn;
    if (in.fail())
      return false;
    le_encrypt(conn);
    return true;
  }
  if (verb == "write") {
    uint32_t svc;
    unsigned off;
    std::string h, flag;
    unsigned voff = 0;
    in >> conn >> svc >> off >> h;
    std::vector<uint8_t> v;
    if (in.fail() || !unhex(h, &v))
      return false;
    in >> voff >> flag;
    phone_write(conn, svc, static_cast<uint16_t>(off), v, flag == "delayed", static_cast<uint16_t>(voff));
    return true;
  }
  if (verb == "read") {
    uint32_t svc;
    unsigned off, voff = 0;
    in >> conn >> svc >> off >> voff;
    if (in.fail())
      return false;
    phone_read(conn, svc, static_cast<uint16_t>(off), static_cast<uint16_t>(voff));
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
  if (verb == "empty") {
    in >> conn;
    buffer_empty(conn);
    return true;
  }
  return false;
}

int serve(const char* path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return -1;
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  std::snprintf(sa.sun_path, sizeof sa.sun_path, "%s", path);
  ::unlink(path);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd, 1) != 0) {
    ::close(fd);
    return -1;
  }
  std::thread(serve_loop, fd).detach();
  return 0;
}

}  // namespace btsim
