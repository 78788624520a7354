// The seam for the Wi-Fi driver's netlink events: builds the nl80211
// multicast event messages the driver would send, so tests hand them to the
// daemon's event callback.
#pragma once

#include <cstdint>

struct nl_msg;

// A generic-netlink message of the nl80211 command `cmd` with the station
// address attribute when mac (6 bytes) is given; the caller frees it with
// nlmsg_free. Null when it cannot be built.
struct nl_msg* wifi_nl80211_event(int cmd, const uint8_t* mac);
