// The kernel's own events: the nl80211 generic-netlink socket (scan and
// mlme groups, every message to process_drv_event) and the route-netlink
// address events of "wlan0", passed on to the network manager as "IP".
#pragma once

#include <cstdint>

struct nl_cb;
struct nl_sock;

// The numeric id of a family's multicast group, or a negative error: -12
// no memory, -105 a family name too long for the request, the send or
// controller error, -2 no group of that name.
int nl_get_multicast_id(struct nl_sock* sock, const char* family, const char* group);
// Opens the nl80211 event socket and its callbacks; 0, or -1 after
// printing the failing step.
int init_netlink(struct nl_cb** cb, struct nl_sock** sock);

// Reads one receive of address events from the route socket.
void nl_ip_receive(int route_fd);
// Handles the address events of `len` received bytes; `ifname` names an
// interface index (if_indextoname by default).
using NlIfName = const char* (*)(unsigned index, char* name);
void nl_ip_handle(const uint8_t* buf, int len, NlIfName ifname = nullptr);
