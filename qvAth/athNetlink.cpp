#include "athNetlink.h"

#include <linux/genetlink.h>
#include <net/if.h>
#include <netlink/genl/ctrl.h>
#include <netlink/genl/genl.h>
#include <netlink/msg.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>

#include "athDriver.h"
#include "athDrvEvents.h"
#include "athEvents.h"
#include "athIo.h"
#include "athState.h"

namespace {

constexpr int kRouteBuf = 1024;
constexpr int kNlHdr = 16;
constexpr int kIfaHdr = 8;
constexpr int kNlDone = 3;
constexpr int kNewAddr = 20;
constexpr int kDelAddr = 21;
constexpr int kIfaLocal = 2;

int align4(int n) {
  return (n + 3) & ~3;
}

uint32_t get32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
uint16_t get16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

void addressEvent(int type, unsigned index, const uint8_t* addr, NlIfName ifname) {
  char name[IF_NAMESIZE + 1] = "";
  if (ifname(index, name) == nullptr) {
    name[0] = '\0';
  }
  // The address as it is on the wire: the first octet first.
  uint32_t host = static_cast<uint32_t>(addr[0]) << 24 | static_cast<uint32_t>(addr[1]) << 16 |
                  static_cast<uint32_t>(addr[2]) << 8 | addr[3];
  bool wlan = std::strcmp(name, STA_INTERFACE) == 0;
  if (type == kNewAddr) {
    ATH_LOG(ATH_ADDR, 31, "%s: %s is now %d.%d.%d.%d\n", "nl_ip_receive", name, addr[0], addr[1], addr[2],
            addr[3]);
    if (wlan) {
      ATH_LOG(ATH_ADDR, 31, "%s: Sending ip up to qvNet\n", "nl_ip_receive");
      ATsendIP_event(1, host);
    }
  } else {
    ATH_LOG(ATH_ADDR, 1, "%s address removed\n", name);
    if (wlan) {
      ATsendIP_event(0, host);
    }
  }
}

const char* systemIfName(unsigned index, char* name) {
  return if_indextoname(index, name);
}

}  // namespace

void nl_ip_handle(const uint8_t* buf, int len, NlIfName ifname) {
  if (ifname == nullptr) {
    ifname = systemIfName;
  }
  int at = 0;
  while (len - at >= kNlHdr) {
    const uint8_t* m = buf + at;
    int mlen = static_cast<int>(get32(m));
    int type = get16(m + 4);
    if (mlen < kNlHdr || mlen > len - at || type == kNlDone) {
      return;
    }
    if ((type == kNewAddr || type == kDelAddr) && mlen >= kNlHdr + kIfaHdr) {
      unsigned index = get32(m + kNlHdr + 4);
      int a = kNlHdr + kIfaHdr;
      while (mlen - a >= 4) {
        int alen = get16(m + a);
        int atype = get16(m + a + 2);
        if (alen < 4 || alen > mlen - a) {
          break;
        }
        if (atype == kIfaLocal && alen >= 8) {
          addressEvent(type, index, m + a + 4, ifname);
        }
        a += align4(alen);
      }
    }
    at += align4(mlen);
  }
}

void nl_ip_receive(int route_fd) {
  uint8_t buf[kRouteBuf] = {};
  ssize_t n = recv(route_fd, buf, sizeof buf, 0);
  if (n > 0) {
    nl_ip_handle(buf, static_cast<int>(n));
  }
}

int nl_get_multicast_id(struct nl_sock* sock, const char* family, const char* group) {
  struct nl_msg* msg = nlmsg_alloc();
  if (msg == nullptr) {
    return -12;
  }
  struct nl_cb* cb = nl_cb_alloc(NL_CB_DEFAULT);
  if (cb == nullptr) {
    nlmsg_free(msg);
    return -12;
  }
  int ctrlid = genl_ctrl_resolve(sock, "nlctrl");
  genlmsg_put(msg, 0, 0, ctrlid, 0, 0, CTRL_CMD_GETFAMILY, 0);
  int ret = -105;
  athMcastGroup grp = {group, 0};
  bool found = false;
  if (nla_put(msg, CTRL_ATTR_FAMILY_NAME, static_cast<int>(std::strlen(family) + 1), family) == 0) {
    ret = nl_send_auto(sock, msg);
    if (ret >= 0) {
      ret = 1;
      nl_cb_err(cb, NL_CB_CUSTOM, nl_error_to_result, &ret);
      nl_cb_set(cb, NL_CB_ACK, NL_CB_CUSTOM, nl_ack_to_result, &ret);
      nl_cb_set(cb, NL_CB_VALID, NL_CB_CUSTOM, mcast_group_handler, &grp);
      while (ret > 0) {
        int r = nl_recvmsgs(sock, cb);
        if (r < 0 && ret > 0) {
          ret = r;  // the socket failed: no answer is coming
        }
      }
      found = grp.id != 0;
    }
  }
  nl_cb_put(cb);
  nlmsg_free(msg);
  if (ret == 0) {
    return found ? static_cast<int>(grp.id) : -2;
  }
  return ret;
}

int init_netlink(struct nl_cb** cb, struct nl_sock** sock) {
  *cb = nl_cb_alloc(NL_CB_DEFAULT);
  if (*cb == nullptr) {
    std::printf("Failed to allocate cb\n");
    return -1;
  }
  *sock = nl_socket_alloc();
  if (*sock == nullptr) {
    std::printf("Failed to create nl_sock\n");
    return -1;
  }
  if (genl_connect(*sock) != 0) {
    std::printf("Failed to connect to generic netlink\n");
    return -1;
  }
  const char* groups[] = {"scan", "mlme"};
  for (const char* g : groups) {
    int id = nl_get_multicast_id(*sock, "nl80211", g);
    if (id >= 0) {
      nl_socket_add_membership(*sock, id);
    }
  }
  nl_cb_set(*cb, NL_CB_SEQ_CHECK, NL_CB_CUSTOM, nl_skip_seq_check, nullptr);
  nl_cb_set(*cb, NL_CB_VALID, NL_CB_CUSTOM, process_drv_event, nullptr);
  return 0;
}
