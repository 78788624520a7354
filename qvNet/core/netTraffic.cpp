/*
 * Keeps one running count per client link; other kinds change nothing, and callers get the live
 * counters by reference.
 */
#include "netTraffic.h"

namespace {
TrafficCounts g_counts{0, 0};
}

void count_traffic(int kind) {
  if (kind == TRAFFIC_UDP) {
    ++g_counts.rc_msgs;
  } else if (kind == TRAFFIC_TCP) {
    ++g_counts.app_msgs;
  }
}

TrafficCounts& traffic_counts() {
  return g_counts;
}
