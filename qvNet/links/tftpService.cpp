#include "tftpService.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "netRun.h"
#include "qvLog.h"
#include "qvTLcmds.h"
#include "qvTlv.h"
#include "wifiMsg.h"

namespace {

TftpRunner g_run = {run_wait, run_child, run_stop};
TftpAddressFn g_address = tftp_ap_address;
int g_pid = 0;
bool g_ruleIn = false;

// The one firewall rule of the service: TFTP requests that arrive on the
// access point's interface. Inserted and deleted by its whole text, so the
// delete removes this rule and no other.
#define TFTP_RULE                                                                                         \
  "-i", TFTP_INTERFACE, "-p", "udp", "-m", "state", "--state", "NEW", "-m", "udp", "--dport", "69", "-j", \
      "ACCEPT"
const char* const kRuleInsert[] = {"/usr/sbin/iptables", "-I", "INPUT", "1", TFTP_RULE, nullptr};
const char* const kRuleDelete[] = {"/usr/sbin/iptables", "-D", "INPUT", TFTP_RULE, nullptr};
#undef TFTP_RULE
constexpr const char* kServer = "/usr/bin/udpsvd";

void stopServer(const char* from) {
  if (g_ruleIn) {
    g_run.wait(kRuleDelete);
    g_ruleIn = false;
  }
  if (g_pid == 0) {
    return;
  }
  if (wifi_trace()) {
    qvDebugPrint("/fr%-8s:TF kill TFTP (pid=%d)\n", from, g_pid);
  }
  g_run.stop(g_pid);
  g_pid = 0;
}

// The server answers on the access point's address only and hands out the
// directory read-only (tftpd -r refuses uploads); it runs until the next
// "TF". udpsvd is given its local name (-l): otherwise it looks the host
// name up in DNS, and on a camera without a name server it ends at once.
void startServer(const char* from, const char* dir, const char* version) {
  char address[INET_ADDRSTRLEN];
  if (g_address(address, sizeof address) != 0) {
    QV_DMSG(16, "/fr%-8s:TF the access point %s has no address: no TFTP service\n", from, TFTP_INTERFACE);
    return;
  }
  const char* argv[] = {"udpsvd", "-l", address, address, "69", "tftpd", "-r", dir, nullptr};
  int pid = g_run.child(kServer, argv);
  // Without a child no server is recorded; the answer goes out as usual.
  g_pid = pid > 0 ? pid : 0;
  if (g_pid != 0) {
    g_run.wait(kRuleInsert);
    g_ruleIn = true;
  }
  if (wifi_trace()) {
    // The version is read from a file on the card.
    qvDebugPrint("/fr%-8s:TF spawn TFTP %s (pid=%d) ver=%s\n", from, dir, g_pid,
                 qvLogEscape(version).c_str());
  }
}

}  // namespace

int get_ota_version(char* dst, size_t size, const char* directory) {
  if (dst == nullptr || size == 0) {
    return -1;
  }
  dst[0] = '\0';
  char path[PATH_MAX];
  int n = std::snprintf(path, sizeof path, "%s/ota.bin", directory != nullptr ? directory : "");
  // A path that does not fit is not cut: a cut one could name another file.
  if (n < 0 || static_cast<size_t>(n) >= sizeof path) {
    return -1;
  }
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return -1;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) {
    close(fd);
    return -1;
  }
  if (st.st_size <= OTA_VERSION_OFFSET) {
    close(fd);
    return 0;
  }
  off_t behind = st.st_size - OTA_VERSION_OFFSET;
  size_t want = size - 1 < static_cast<size_t>(behind) ? size - 1 : static_cast<size_t>(behind);
  ssize_t got;
  do {
    got = pread(fd, dst, want, OTA_VERSION_OFFSET);
  } while (got < 0 && errno == EINTR);
  close(fd);
  if (got != static_cast<ssize_t>(want)) {
    dst[0] = '\0';
    return -1;
  }
  dst[want] = '\0';
  return static_cast<int>(std::strlen(dst));
}

int KQsetTF(uint8_t* msg, int, int cap, int) {
  enum { kArg, kSrc, kSlots };
  static constexpr qvTlvPolicy kPolicy[kSlots] = {
      {TLV_CMDARG, 0, TLV_VALUE_MAX, "tlvarg != NULL"},
      {TLV_SRC, 0, TLV_NAME_MAX, "tlvsrc != NULL"},
  };
  const qvTlvRead in(msg, kPolicy);
  if (!SNTLV_REQUIRE(in.slot, sntlv_row(kArg) | sntlv_row(kSrc))) {
    return MSG_DROP;
  }
  MboxName src = mbox_name(msg, TLV_SRC);
  int code = in[kArg].len >= 1 ? in[kArg].value[0] : 0;
  stopServer(src.peer());
  const char* dir = nullptr;
  // Fixed directories: the "rcupdate" item of the configuration no longer
  // chooses what the service hands out.
  if (code == 1 || code == 5) {
    dir = TFTP_DEFAULT_DIR;
  } else if (code == 2 || code == 6) {
    dir = TFTP_CARD_DIR;
  }
  char version[OTA_VERSION_MAX] = "";
  if (dir != nullptr) {
    get_ota_version(version, sizeof version, dir);
  }
  if ((code == 5 || code == 6) && wifi_trace()) {
    qvDebugPrint("/fr%-8s:TF get %s ver=%s\n", src.peer(), dir, qvLogEscape(version).c_str());
  }
  if (code == 1 || code == 2) {
    startServer(src.peer(), dir, version);
  }
  uint8_t rsp[2 + OTA_VERSION_MAX];
  size_t len = std::strlen(version);
  rsp[0] = 0;
  rsp[1] = static_cast<uint8_t>(len);
  std::memcpy(rsp + 2, version, len);
  return sntlv_add_bin(msg, cap, TLV_RSPARG, static_cast<int>(2 + len), rsp);
}

int tftp_ap_address(char* out, size_t size) {
  struct ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) {
    return -1;
  }
  int rc = -1;
  for (struct ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
    if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET ||
        std::strcmp(a->ifa_name, TFTP_INTERFACE) != 0) {
      continue;
    }
    const auto* in = reinterpret_cast<const struct sockaddr_in*>(a->ifa_addr);
    if (inet_ntop(AF_INET, &in->sin_addr, out, static_cast<socklen_t>(size)) != nullptr) {
      rc = 0;
      break;
    }
  }
  freeifaddrs(list);
  return rc;
}

void tftp_set_address_fn(TftpAddressFn fn) {
  g_address = fn != nullptr ? fn : tftp_ap_address;
}

void tftp_set_runner(const TftpRunner& runner) {
  g_run.wait = runner.wait != nullptr ? runner.wait : run_wait;
  g_run.child = runner.child != nullptr ? runner.child : run_child;
  g_run.stop = runner.stop != nullptr ? runner.stop : run_stop;
}

int tftp_pid() {
  return g_pid;
}

void tftp_reset() {
  g_pid = 0;
  g_ruleIn = false;
}
