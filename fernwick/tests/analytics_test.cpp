/*
 * Runs four event encoders through one capturing sink and compares the four-byte records in call
 * order.
 */
#include <gtest/gtest.h>

#include <vector>

#include "fwkAnalytics.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Each encoder's record: {type, kind, value, item}; no sink, no record.
TEST(Analytics, RecordsOfEachEncoder) {
  AnalyticsIf a;
  EXPECT_EQ(-1, analytics_event_paired(&a, 1, 2));
  std::vector<Bytes> got;
  analytics_if_init(&a, [&](const uint8_t* rec, int len) {
    got.emplace_back(rec, rec + len);
    return 7;
  });
  // The sink's return value, 7 here, reaches the caller; the second argument ends the record and
  // the third comes before it.
  EXPECT_EQ(7, analytics_event_paired(&a, 11, 0x42));
  analytics_event_connected(&a, 12, 5);
  analytics_event_disconnected(&a, 13, 6);
  analytics_event_count(&a, 10, 3);
  EXPECT_EQ((std::vector<Bytes>{{0x62, 3, 0x42, 11}, {0x62, 1, 5, 12}, {0x62, 2, 6, 13}, {0x60, 1, 3, 10}}),
            got);
}

}  // namespace
