// The daemon's analytics records: four bytes {type, kind, value, item}
// handed to one sink, which writes them to CSI key 87 (the wireless
// analytics event). Pairings, connections and disconnections of peers and
// the counts of paired devices are reported this way.
#pragma once

#include <cstdint>
#include <functional>

constexpr int ANALYTICS_RECORD_LEN = 4;

struct AnalyticsIf {
  // The sink: a record and its length; its result is the encoder's.
  std::function<int(const uint8_t* rec, int len)> sink;
};

void analytics_if_init(AnalyticsIf* a, std::function<int(const uint8_t* rec, int len)> sink);
// Each returns the sink's result, or -1 without a sink.
int analytics_event_paired(AnalyticsIf* a, uint8_t item, uint8_t value);
int analytics_event_connected(AnalyticsIf* a, uint8_t item, uint8_t value);
int analytics_event_disconnected(AnalyticsIf* a, uint8_t item, uint8_t value);
int analytics_event_count(AnalyticsIf* a, uint8_t item, uint8_t value);
