/*
 * Packs each analytics event into a four-byte record and hands it to the sink stored by
 * analytics_if_init, which must run first.
 */
#include "fwkAnalytics.h"

namespace {

int emit(AnalyticsIf* a, uint8_t type, uint8_t kind, uint8_t item, uint8_t value) {
  if (a == nullptr || !a->sink)
    return -1;
  // Value goes ahead of item, unlike the parameters: item 7 with value 1 ends the record as 1, 7.
  const uint8_t rec[ANALYTICS_RECORD_LEN] = {type, kind, value, item};
  return a->sink(rec, ANALYTICS_RECORD_LEN);
}

}  // namespace

void analytics_if_init(AnalyticsIf* a, std::function<int(const uint8_t* rec, int len)> sink) {
  a->sink = std::move(sink);
}

int analytics_event_paired(AnalyticsIf* a, uint8_t item, uint8_t value) {
  return emit(a, 0x62, 3, item, value);
}

int analytics_event_connected(AnalyticsIf* a, uint8_t item, uint8_t value) {
  return emit(a, 0x62, 1, item, value);
}

int analytics_event_disconnected(AnalyticsIf* a, uint8_t item, uint8_t value) {
  return emit(a, 0x62, 2, item, value);
}

int analytics_event_count(AnalyticsIf* a, uint8_t item, uint8_t value) {
  return emit(a, 0x60, 1, item, value);
}
