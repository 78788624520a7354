// Message counts of the two client links, which the per-second traffic
// check reads: the remote control's UDP categories and the app's HTTP ones.
#pragma once

#include <cstdint>

enum TrafficKind : int {
  TRAFFIC_UDP = 0,   // remote-control traffic
  TRAFFIC_TCP = 1,   // app traffic
  TRAFFIC_NONE = 2,  // not counted
};

struct TrafficCounts {
  uint32_t rc_msgs;
  uint32_t app_msgs;
};

// Counts one arriving message of the given kind.
void count_traffic(int kind);
TrafficCounts& traffic_counts();
