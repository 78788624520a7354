/*
 * Builds one DNS answer in memory, writes it and the avahi files to disk, starts or reloads
 * avahi-daemon, and multicasts the same answer from its own socket. qvAth_mDNS_setup drives this:
 * it has the answer built into g_resp, calls the file generators, runs the daemon and stores the
 * address in g_ip. qvAth_mDNS_send needs both g_resp and g_ip, so set-up comes first; it opens
 * g_sock on demand and reopens it after a failed send. The last two functions move service files
 * aside and back.
 */
#include "mdnsAdvert.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "provisionNeeds.h"
#include "qvLog.h"
#include "qvUtil.h"

namespace {

constexpr const char* kWakeService = "_zelko-wake";
constexpr const char* kWebService = "_zelko-web";
constexpr const char* kUdp = "_udp";
constexpr const char* kTcp = "_tcp";
constexpr const char* kLocal = "local";
constexpr const char* kGroup = "224.0.0.251";
constexpr uint16_t kPort = 5353;
constexpr int kHttpPort = 80;
constexpr uint16_t kSrvPort = 6;
constexpr uint32_t kTtl = 30;
constexpr int kHeader = 12;
// Byte positions in the finished answer, used as compression targets. The header puts the service
// name at 12; "_zelko-wake" takes 1 + 11 bytes and "_udp" 1 + 4, so "local" starts at 29. Its
// closing zero byte is at 35, then type, class, TTL and data length take 10 bytes, so the instance
// label starts at 46. A change to kWakeService or kUdp means recomputing these.
constexpr int kNameOffset = 12;   // "_zelko-wake._udp.local"
constexpr int kLocalOffset = 29;  // "local" inside it
constexpr int kInstanceOffset = 46;

uint8_t g_resp[MDNS_ANSWER_MAX];
// Stays 0 until an answer has been built, which makes qvAth_mDNS_send return -1.
int g_resp_len = 0;
char g_ip[17] = "";
// Is -1 while no socket is open; a failed open leaves it at -1 too.
int g_sock = -1;

// Appends to a bounded buffer; remembers an overflow instead of writing.
struct Writer {
  uint8_t* buf;
  int size;
  int pos = 0;
  // No method clears this, so a caller can make a whole run of writes and test it once at the end.
  bool bad = false;
  void byte(uint8_t b) {
    if (pos >= size) {
      bad = true;
      return;
    }
    buf[pos++] = b;
  }
  void u16(uint16_t v) {
    byte(static_cast<uint8_t>(v >> 8));
    byte(static_cast<uint8_t>(v));
  }
  void u32(uint32_t v) {
    u16(static_cast<uint16_t>(v >> 16));
    u16(static_cast<uint16_t>(v));
  }
  void label(const char* text) {
    size_t n = std::strlen(text);
    // The DNS format keeps the top two bits of the length byte for other uses, and a zero length
    // would end the name.
    if (n == 0 || n > 63) {
      bad = true;
      return;
    }
    byte(static_cast<uint8_t>(n));
    for (size_t i = 0; i < n; ++i) {
      byte(static_cast<uint8_t>(text[i]));
    }
  }
  void text(const std::string& t) {
    if (t.size() > 255) {
      bad = true;
      return;
    }
    byte(static_cast<uint8_t>(t.size()));
    for (char c : t) {
      byte(static_cast<uint8_t>(c));
    }
  }
  void pointer(int offset) {
    // The upper bits of an offset belong in the first byte, which is written as a fixed 0xc0, so
    // just 0 to 255 can be expressed.
    if (offset >= 256) {
      bad = true;
      return;
    }
    byte(0xc0);
    byte(static_cast<uint8_t>(offset));
  }
  // Writes what follows a record's name up to its TTL; the caller adds the data length and the
  // data.
  void rrHead(uint16_t type, uint16_t cls) {
    u16(type);
    u16(cls);
    u32(kTtl);
  }
};

std::string format(const char* fmt, const char* value) {
  // Longer results are cut to 299 characters, which is still over the 255 that Writer::text
  // accepts, so a cut value is refused and not sent shortened.
  char buf[300];
  std::snprintf(buf, sizeof buf, fmt, value);
  return buf;
}

// Only printable characters reach the avahi configuration: a line break in
// a name would start a line of its own.
std::string printable(const char* s) {
  std::string out;
  for (; s != nullptr && *s != '\0'; ++s) {
    if (*s >= 0x20 && *s < 0x7f) {
      out += *s;
    }
  }
  return out;
}

bool exists(const char* path) {
  return access(path, F_OK) == 0;
}

// Writes the whole file through a temporary one and a rename.
int writeFile(const char* fn, const char* path, const void* data, size_t len) {
  if (!qvWriteFileWhole(path, data, len, 0644)) {
    qvDebugPrint("%s(): Unable to open %s!\n", fn, path);
    return -1;
  }
  return 0;
}

int writeText(const char* fn, const char* path, const std::string& text) {
  return writeFile(fn, path, text.data(), text.size());
}

// Moves the regular ".service" names and returns how many renames succeeded. The suffix test also
// keeps the "stop" subfolder itself from being moved, and a folder that cannot be opened counts as
// 0.
int moveServices(const std::string& from, const std::string& to) {
  DIR* d = opendir(from.c_str());
  if (d == nullptr) {
    return 0;
  }
  int moved = 0;
  while (struct dirent* e = readdir(d)) {
    std::string name = e->d_name;
    const std::string ext = ".service";
    if (name.size() <= ext.size() || name.compare(name.size() - ext.size(), ext.size(), ext) != 0) {
      continue;
    }
    if (rename((from + "/" + name).c_str(), (to + "/" + name).c_str()) == 0) {
      ++moved;
    }
  }
  closedir(d);
  return moved;
}

// The error text is taken before close, which may change errno.
void sockFail(const char* what) {
  qvDebugPrint("%s: %s\n", what, std::strerror(errno));
  close(g_sock);
  g_sock = -1;
}

}  // namespace

// Writes everything in order through one Writer, so an overrun anywhere shows up in the final
// check. The instance is spelled out twice, as the PTR data and as the SRV target; the other
// places point back to one of these.
int qvAth_mDNS_build_answer(uint8_t* buf, int size, const MdnsIdentity& id) {
  struct in_addr addr;
  if (id.ip == nullptr || inet_pton(AF_INET, id.ip, &addr) != 1) {
    return -1;
  }
  std::memset(buf, 0, static_cast<size_t>(size));
  Writer w{buf, size};
  // Header: ID 0, the response and authoritative bits, no questions, four answers, no further
  // sections. The 4 must match the records written below.
  w.u16(0);
  w.byte(0x84);
  w.byte(0);
  w.u16(0);
  w.u16(4);
  w.u16(0);
  w.u16(0);
  size_t ilen = std::strlen(id.instance);
  // PTR: the service names the instance.
  w.label(kWakeService);
  w.label(kUdp);
  w.label(kLocal);
  w.byte(0);
  w.rrHead(12, 1);
  // A length byte, the instance and a two-byte pointer: an instance of 10 characters gives 13.
  w.u16(static_cast<uint16_t>(ilen + 3));
  w.label(id.instance);
  w.pointer(kNameOffset);
  // TXT: the camera's identity.
  w.pointer(kInstanceOffset);
  // Class IN with the mDNS cache-flush bit. The PTR record above leaves that bit off, since
  // several devices may answer for the same service name.
  w.rrHead(16, 0x8001);
  int lenAt = w.pos;
  w.u16(0);
  int dataAt = w.pos;
  char mac[40];
  // The first octet goes out with the locally administered bit set: 04 appears as 06.
  std::snprintf(mac, sizeof mac, "mac_address=%.2X:%.2X:%.2X:%.2X:%.2X:%.2X", id.mac[0] | 2, id.mac[1],
                id.mac[2], id.mac[3], id.mac[4], id.mac[5]);
  w.text(format("model=%s", id.model));
  w.text(format("fw_version=%s", id.firmware));
  w.text(format("platform_version=%s", id.platform));
  w.text("protocol_version=1");
  w.text(mac);
  // After an overrun lenAt may lie at the end of the buffer, so the reserved length is filled in
  // only while all writes have fitted.
  if (!w.bad) {
    int n = w.pos - dataAt;
    buf[lenAt] = static_cast<uint8_t>(n >> 8);
    buf[lenAt + 1] = static_cast<uint8_t>(n);
  }
  // SRV: the instance's port and target host.
  w.pointer(kInstanceOffset);
  w.rrHead(33, 0x8001);
  // Priority, weight and port take 6 bytes, the label's length byte 1 and the pointer 2.
  w.u16(static_cast<uint16_t>(ilen + 9));
  w.u16(0);
  w.u16(0);
  w.u16(kSrvPort);
  // The A record points here for its owner name, so this offset must stay below 256 as well.
  int target = w.pos;
  w.label(id.instance);
  w.pointer(kLocalOffset);
  // A: the target host's address.
  w.pointer(target);
  w.rrHead(1, 0x8001);
  w.u16(4);
  const uint8_t* a = reinterpret_cast<const uint8_t*>(&addr.s_addr);
  for (int i = 0; i < 4; ++i) {
    w.byte(a[i]);
  }
  return w.bad ? -1 : w.pos;
}

int qvAth_mDNS_fqdn_generate(const char* instance) {
  int rc = 0;
  if (!exists(MDNS_FQDN_FILE)) {
    char text[128];
    std::snprintf(text, sizeof text, "%s.%s.%s", kWakeService, kUdp, kLocal);
    rc |= writeText(__func__, MDNS_FQDN_FILE, text);
  }
  if (!exists(MDNS_UFQDN_FILE)) {
    std::string text = "VEXA4 " + printable(instance) + "." + kWakeService + "." + kUdp + "." + kLocal;
    rc |= writeText(__func__, MDNS_UFQDN_FILE, text);
  }
  return rc == 0 ? 0 : -1;
}

int qvAth_mDNS_wake_resp_generate(const MdnsIdentity& id) {
  // Built in a local buffer so that a failure leaves the previous answer in g_resp intact.
  uint8_t buf[MDNS_ANSWER_MAX];
  int len = qvAth_mDNS_build_answer(buf, sizeof buf, id);
  if (len < 0) {
    QV_DMSG(8, "mDNS answer does not fit: instance of %zu characters\n", std::strlen(id.instance));
    return -1;
  }
  std::memcpy(g_resp, buf, sizeof g_resp);
  g_resp_len = len;
  // The file holds the records without the header, yet their compression offsets still count from
  // the header's first byte.
  return writeFile(__func__, MDNS_RESP_FILE, g_resp + kHeader, static_cast<size_t>(len - kHeader));
}

int qvAth_mDNS_avahi_qvweb_generate(const MdnsIdentity& id) {
  if (exists(MDNS_SERVICE_FILE)) {
    return 0;
  }
  // The result is ignored because the folder may already exist; a real failure shows up when the
  // file is written.
  mkdir(MDNS_SERVICES_DIR, 0755);
  std::string t = "<service-group>\n";
  t += " <name replace-wildcards=\"yes\">%h</name>\n";
  t += " <service>\n";
  t += std::string("    <type>") + kWebService + "." + kTcp + "</type>\n";
  t += "    <port>" + std::to_string(kHttpPort) + "</port>\n";
  t += "    <txt-record>model=" + qvMarkupEscape(printable(id.model)) + "</txt-record>\n";
  t += "    <txt-record>fw_version=" + qvMarkupEscape(printable(id.firmware)) + "</txt-record>\n";
  t += "    <txt-record>platform_version=" + qvMarkupEscape(printable(id.platform)) + "</txt-record>\n";
  t += "    <txt-record>protocol_version=1</txt-record>\n";
  t += " </service>\n";
  t += "</service-group>\n";
  return writeText(__func__, MDNS_SERVICE_FILE, t);
}

int qvAth_mDNS_avahi_conf_generate(const char* instance) {
  if (exists(MDNS_AVAHI_CONF)) {
    return 0;
  }
  // The same instance name is the SRV target in the wake answer, so both describe one host.
  std::string t = "[server]\nhost-name=" + printable(instance) + "\n";
  t += "use-ipv4=yes\nuse-ipv6=no\nallow-interfaces=ap0,wlan0\ndisallow-other-stacks=no\nratelimit-interval-"
       "usec="
       "1000000\nratelimit-burst=1000\n[wide-area]\nenable-wide-area=yes\n[publish]\ndisable-publishing=no\n"
       "disable-user-service-publishing=no\nadd-service-cookie=no\npublish-addresses=yes\npublish-hinfo=yes\n"
       "publish-workstation=yes\npublish-domain=yes\n[rlimits]\nrlimit-core=0\nrlimit-data=4194304\nrlimit-"
       "fsize=0\n"
       "rlimit-nofile=768\nrlimit-stack=4194304\nrlimit-nproc=3\n";
  return writeText(__func__, MDNS_AVAHI_CONF, t);
}

int qvAth_mDNS_setup(const MdnsIdentity& id) {
  // This result alone is returned; a failed write in the generators below does not stop the daemon
  // from being started.
  int rc = qvAth_mDNS_wake_resp_generate(id);
  qvAth_mDNS_fqdn_generate(id.instance);
  qvAth_mDNS_avahi_qvweb_generate(id);
  qvAth_mDNS_avahi_conf_generate(id.instance);
  // A running daemon reloads its services; otherwise one is started.
  const char* check[] = {"avahi-daemon", "-c", nullptr};
  const char* reload[] = {"avahi-daemon", "-D", "-r", "--no-drop-root", "-f", MDNS_AVAHI_CONF, nullptr};
  const char* start[] = {"avahi-daemon", "-D", "--no-drop-root", "-f", MDNS_AVAHI_CONF, nullptr};
  qvDebugPrint(
      "ATH: avahi-daemon -c && avahi-daemon -D -r --no-drop-root -f %s || avahi-daemon -D --no-drop-root -f "
      "%s\n",
      MDNS_AVAHI_CONF, MDNS_AVAHI_CONF);
  AthNeeds& n = ath_needs();
  // The start also runs when a daemon was found but its reload failed.
  if (!(n.run(check) == 0 && n.run(reload) == 0)) {
    n.run(start);
  }
  // Stored even if no answer could be built. A null address becomes "", which
  // qvAth_mDNS_socket_open rejects.
  std::snprintf(g_ip, sizeof g_ip, "%s", id.ip != nullptr ? id.ip : "");
  return rc;
}

const uint8_t* qvAth_mDNS_answer(int* len) {
  *len = g_resp_len;
  return g_resp;
}

void qvAth_mDNS_socket_close() {
  if (g_sock >= 0) {
    close(g_sock);
    g_sock = -1;
  }
}

int qvAth_mDNS_socket_open(const char* ip) {
  qvAth_mDNS_socket_close();
  qvDebugPrint("qvATH: Setting up mdns socket for %s\n", ip);
  struct in_addr local;
  struct in_addr group;
  if (inet_pton(AF_INET, ip, &local) != 1 || inet_pton(AF_INET, kGroup, &group) != 1) {
    qvDebugPrint("qvATH: Opening datagram socket error: bad address\n");
    return -1;
  }
  g_sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (g_sock < 0) {
    qvDebugPrint("qvATH: Opening datagram socket error: %s\n", std::strerror(errno));
    return -1;
  }
  if (setsockopt(g_sock, IPPROTO_IP, IP_MULTICAST_IF, &local, sizeof local) < 0) {
    sockFail("qvATH: IP_MULTICAST_IF error");
    return -1;
  }
  unsigned char ttl = 255;
  if (setsockopt(g_sock, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl) < 0) {
    sockFail("qvATH: IP_MULTICAST_TTL failed");
    return -1;
  }
  int ttl2 = 255;
  if (setsockopt(g_sock, IPPROTO_IP, IP_TTL, &ttl2, sizeof ttl2) < 0) {
    sockFail("qvATH: IP_TTL failed");
    return -1;
  }
  // Has to come before bind, because avahi-daemon uses port 5353 as well.
  int one = 1;
  if (setsockopt(g_sock, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) < 0) {
    sockFail("qvATH: SO_REUSEADDR failed");
    return -1;
  }
  struct sockaddr_in sa = {};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(kPort);
  sa.sin_addr = local;
  if (bind(g_sock, reinterpret_cast<struct sockaddr*>(&sa), sizeof sa) < 0) {
    sockFail("qvATH: bind failed");
    return -1;
  }
  struct ip_mreq mreq = {};
  mreq.imr_multiaddr = group;
  mreq.imr_interface = local;
  if (setsockopt(g_sock, IPPROTO_IP, IP_ADD_MEMBERSHIP, &mreq, sizeof mreq) < 0) {
    sockFail("qvATH: IP_ADD_MEMBERSHIP error");
    return -1;
  }
  return 0;
}

int qvAth_mDNS_send() {
  if (g_resp_len <= 0) {
    return -1;
  }
  if (g_sock < 0) {
    qvAth_mDNS_socket_open(g_ip);
    if (g_sock < 0) {
      qvDebugPrint("\n\nqvATH: **** Failed to open mcast socket *****\n");
      return -1;
    }
  }
  struct sockaddr_in to = {};
  to.sin_family = AF_INET;
  to.sin_port = htons(kPort);
  inet_pton(AF_INET, kGroup, &to.sin_addr);
  if (sendto(g_sock, g_resp, static_cast<size_t>(g_resp_len), 0, reinterpret_cast<struct sockaddr*>(&to),
             sizeof to) < 0) {
    qvDebugPrint("qvATH: Sending datagram message error: %s\n", std::strerror(errno));
    // Prepares a fresh socket for the next call; this answer is not sent again.
    qvAth_mDNS_socket_open(g_ip);
    return -1;
  }
  return 0;
}

int qvAth_mDNS_services_stop() {
  std::string dir = MDNS_SERVICES_DIR;
  // The result is ignored, as the folder remains from an earlier stop.
  mkdir((dir + "/stop").c_str(), 0755);
  return moveServices(dir, dir + "/stop");
}

int qvAth_mDNS_services_start() {
  std::string dir = MDNS_SERVICES_DIR;
  return moveServices(dir + "/stop", dir);
}
