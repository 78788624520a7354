// The state, analytics and error records against an in-memory CSI store
// that keeps every write in order.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "XevRecords.h"
#include "XevRunDuration.h"
#include "qvCsiKeys.h"

namespace {

struct Store {
  std::mutex mutex;
  std::map<uint32_t, std::vector<uint8_t>> values;
  std::vector<std::string> writes;  // "key:hex" in order
};

Store& TheStore() {
  static Store store;
  return store;
}

std::string Hex(uint32_t key, const uint8_t* bytes, uint32_t n) {
  std::string s = std::to_string(key) + ":";
  char two[3];
  for (uint32_t i = 0; i < n; ++i) {
    std::snprintf(two, sizeof two, "%02x", bytes[i]);
    s += two;
  }
  return s;
}

std::vector<std::string> TakeWrites() {
  std::lock_guard<std::mutex> hold(TheStore().mutex);
  std::vector<std::string> out;
  out.swap(TheStore().writes);
  return out;
}

}  // namespace

extern "C" int csi_get(uint32_t key, uint32_t size, uint32_t* len, void* buf) {
  std::lock_guard<std::mutex> hold(TheStore().mutex);
  const std::vector<uint8_t>& value = TheStore().values[key];
  const uint32_t n = value.size() < size ? static_cast<uint32_t>(value.size()) : size;
  if (n > 0) {
    std::memcpy(buf, value.data(), n);
  }
  *len = n;
  return value.empty() ? -1 : 0;
}

extern "C" int csi_set(uint32_t key, const void* data, uint32_t len) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  {
    std::lock_guard<std::mutex> hold(TheStore().mutex);
    TheStore().values[key].assign(bytes, bytes + len);
    TheStore().writes.push_back(Hex(key, bytes, len));
  }
  // Give another writer every chance to get between the two writes of one
  // record.
  std::this_thread::yield();
  return 0;
}

namespace {

class Records : public ::testing::Test {
 protected:
  void SetUp() override { TakeWrites(); }
};

TEST_F(Records, AnalyticsEventsTakeTheirDataBytesAfterABlank) {
  XEVAnalytics analytics;
  analytics.SendEvent('p', 1, 3, 9, 0);
  analytics.SendEvent('p', 1, 3, 9, 1);
  analytics.SendEvent('p', 1, 3, 9, 2);
  analytics.SendEvent('p', 1, 3, 9, 3);
  const uint8_t n300[4] = {0x2C, 0x01, 0, 0};
  analytics.SendEventBytes('u', n300, 2);
  analytics.SendEventBytes('u', n300, 0);
  const uint8_t five[5] = {1, 2, 3, 4, 5};
  analytics.SendEventBytes('u', five, 5);  // only the last three, from the end
  ReportXevError(1, 0x1234);
  const std::vector<std::string> expected = {"87:ffffffff", "87:70ffffff", "87:ffffffff", "87:7001ffff",
                                             "87:ffffffff", "87:700103ff", "87:ffffffff", "87:70010309",
                                             "87:ffffffff", "87:75012cff", "87:ffffffff", "87:75ffffff",
                                             "87:ffffffff", "87:75050403", "87:ffffffff", "87:77011234"};
  EXPECT_EQ(expected, TakeWrites());
}

TEST_F(Records, StateRecordIsOneWriteInArgumentOrder) {
  XEVStateErrorNotifier notifier;
  EXPECT_EQ(0, notifier.Notify(99, 6, 4, 3, 12));
  EXPECT_EQ(std::vector<std::string>{"99:0403060c"}, TakeWrites());
}

TEST_F(Records, LockedReadGivesTheStoredValue) {
  const uint8_t value[4] = {0x05, 0, 0, 0};
  csi_set(CSI_XEV_ACTIVATE_LOG, value, 4);
  uint8_t got[4] = {};
  uint32_t length = 0;
  EXPECT_EQ(0, CsiGetLocked(CSI_XEV_ACTIVATE_LOG, 4, &length, got));
  EXPECT_EQ(4u, length);
  uint32_t selection = 0;
  ActivateLog log;
  EXPECT_EQ(1, log.GetSelection(&selection));
  EXPECT_EQ(5u, selection);
}

TEST_F(Records, RunDurationIsAMeasurementPairOfItsLowSixteenBits) {
  XEVAnalytics analytics;
  struct Case {
    struct timespec start, now;
    long seconds;
    std::vector<std::string> writes;
  };
  const Case cases[] = {
      {{1000, 0}, {1300, 400000000}, 300, {"87:ffffffff", "87:740602ff", "87:ffffffff", "87:75012cff"}},
      {{1000, 900000000}, {1001, 400000000}, 1, {"87:ffffffff", "87:740602ff", "87:ffffffff", "87:750001ff"}},
      {{1000, 0}, {71000, 0}, 70000, {"87:ffffffff", "87:740602ff", "87:ffffffff", "87:751170ff"}},
      {{0, 0}, {5000, 0}, -1, {}},  // no start time: nothing reported
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(c.seconds, XevReportRunDuration(&analytics, c.start, c.now));
    EXPECT_EQ(c.writes, TakeWrites());
  }
}

// Reports from the controller thread and the share service's threads go
// through one analytics object and the free error writer at once: each
// record must arrive whole, right after its own blank, and carry the bytes
// its sender gave.
TEST_F(Records, ConcurrentReportsNeverInterleave) {
  XEVAnalytics shared;
  constexpr int kThreads = 4;
  constexpr int kEach = 400;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&shared, t] {
      for (int i = 0; i < kEach; ++i) {
        const uint8_t b = static_cast<uint8_t>(i);
        if (t == 0) {
          ReportXevError(1, static_cast<uint16_t>(0x0100 | b));
        } else {
          shared.SendEvent('s', static_cast<uint8_t>(t), b, b, 3);
        }
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  const std::vector<std::string> writes = TakeWrites();
  ASSERT_EQ(static_cast<size_t>(2 * kThreads * kEach), writes.size());
  for (size_t i = 0; i < writes.size(); i += 2) {
    ASSERT_EQ("87:ffffffff", writes[i]) << "write " << i;
    const std::string& record = writes[i + 1];
    ASSERT_EQ(11u, record.size()) << record;
    const std::string body = record.substr(3);
    if (body.compare(0, 2, "77") == 0) {
      // 'w', category 1, code 01 then the low byte: "770101xx"
      EXPECT_EQ("770101", body.substr(0, 6)) << record;
    } else {
      // 's', thread, b, b: the two data bytes agree
      EXPECT_EQ("73", body.substr(0, 2)) << record;
      EXPECT_EQ(body.substr(4, 2), body.substr(6, 2)) << record;
    }
  }
}

}  // namespace
