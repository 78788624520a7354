#include "nl80211Event.h"

#include <linux/nl80211.h>
#include <netlink/genl/genl.h>
#include <netlink/netlink.h>

struct nl_msg* wifi_nl80211_event(int cmd, const uint8_t* mac) {
  struct nl_msg* msg = nlmsg_alloc();
  if (msg == nullptr) {
    return nullptr;
  }
  // The family id of a real kernel does not matter to the receiver's callback.
  if (genlmsg_put(msg, 0, 0, 0x1c, 0, 0, static_cast<uint8_t>(cmd), 1) == nullptr ||
      nla_put_u32(msg, NL80211_ATTR_IFINDEX, 3) < 0 ||
      (mac != nullptr && nla_put(msg, NL80211_ATTR_MAC, 6, mac) < 0)) {
    nlmsg_free(msg);
    return nullptr;
  }
  return msg;
}
