// The messages of the poll: change lists by class with the one-second gate
// of class 2, the assembly of status and setting changes, the shutdown
// notice and the full state. Blobs of model 19: status 43 (app mode, byte
// 0) is of class 1, status 70 (battery percentage, byte 177) of class 2,
// setting 2 (video resolution) is byte 34 of the settings blob.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "ctldPoll.h"

namespace {

constexpr int kModel = 19;
constexpr size_t kMode = 0;
constexpr size_t kBattery = 177;
constexpr size_t kResolution = CAMERA_STATUS_BLOB_SIZE + 34;

class CtldPoll : public ::testing::Test {
 protected:
  void SetUp() override {
    std::memset(state_, 0, sizeof state_);
    state_[kMode] = 1;
    state_[kBattery] = 80;
    state_[kResolution] = 12;
    // The first poll reports every field that differs from the zeroed state.
    ctld_collect_changes(poll_, state_, kModel, t0_);
  }

  PollState poll_;
  uint8_t state_[CTLD_STATE_SIZE];
  PollClock::time_point t0_ = PollClock::time_point() + std::chrono::hours(1);
};

TEST_F(CtldPoll, NothingChangedGivesNothing) {
  EXPECT_EQ("", ctld_collect_changes(poll_, state_, kModel, t0_ + std::chrono::seconds(2)));
}

TEST_F(CtldPoll, StatusAndSettingChangesInOnePush) {
  state_[kMode] = 2;
  state_[kBattery] = 79;
  state_[kResolution] = 9;
  const std::string message = ctld_collect_changes(poll_, state_, kModel, t0_ + std::chrono::seconds(1));
  EXPECT_EQ("\"status\":{\"70\":79,\"43\":2},\n\"settings\":{\"2\":9}\n", message);
  EXPECT_EQ("{\"status\":{\"70\":79,\"43\":2},\n\"settings\":{\"2\":9}\n}", ctld_change_push(message));
}

TEST_F(CtldPoll, OnlySettings) {
  state_[kResolution] = 9;
  EXPECT_EQ("\"settings\":{\"2\":9}\n", ctld_collect_changes(poll_, state_, kModel, t0_));
}

TEST_F(CtldPoll, ClassTwoIsReportedAtMostOnceASecond) {
  state_[kBattery] = 79;
  // Within the second: class 1 only, and the class-2 change waits.
  EXPECT_EQ("", ctld_collect_changes(poll_, state_, kModel, t0_ + std::chrono::milliseconds(400)));
  state_[kBattery] = 78;
  state_[kMode] = 2;
  EXPECT_EQ("\"status\":{\"43\":2}",
            ctld_collect_changes(poll_, state_, kModel, t0_ + std::chrono::milliseconds(900)));
  // The gate opens: the value found then is reported, once.
  EXPECT_EQ("\"status\":{\"70\":78}",
            ctld_collect_changes(poll_, state_, kModel, t0_ + std::chrono::milliseconds(1000)));
  EXPECT_EQ("", ctld_collect_changes(poll_, state_, kModel, t0_ + std::chrono::milliseconds(2500)));
}

TEST_F(CtldPoll, FullStateHoldsStatusAndSettings) {
  const std::string full = ctld_full_state(poll_.stateA, kModel);
  EXPECT_EQ(0u, full.find("{\"status\":{\n"));
  EXPECT_NE(std::string::npos, full.find("\"43\":1"));
  EXPECT_NE(std::string::npos, full.find("},\n\"settings\":{"));
  EXPECT_NE(std::string::npos, full.find("\"2\":12"));
  EXPECT_EQ('}', full.back());
}

TEST(CtldPollMessages, FullStateOfABusyCameraSplitsForMailboxes) {
  // Every byte set: large counters and full-length SSIDs.
  uint8_t state[CTLD_STATE_SIZE];
  std::memset(state, 0x37, sizeof state);
  const std::string full = ctld_full_state(state, kModel);
  ASSERT_GT(full.size(), CTLD_MAILBOX_JSON_MAX);
  const std::vector<std::string> parts = ctld_split_push(full, CTLD_MAILBOX_JSON_MAX);
  ASSERT_GT(parts.size(), 1u);
  std::string joined;
  for (const std::string& part : parts) {
    EXPECT_LE(part.size(), CTLD_MAILBOX_JSON_MAX);
    EXPECT_TRUE(part.rfind("{\"status\":{", 0) == 0 || part.rfind("{\"settings\":{", 0) == 0) << part;
    joined += part;
  }
  // Every member arrives once: the member separators and values add up.
  auto members = [](const std::string& s) { return std::count(s.begin(), s.end(), ':'); };
  EXPECT_EQ(members(full) - 2, members(joined) - static_cast<long>(parts.size()));
}

TEST(CtldPollMessages, ShutdownNotice) {
  const std::string notice = ctld_shutdown_notice();
  EXPECT_EQ(48u, notice.size());
  EXPECT_EQ("{\"state\":{\n        \"shutdown_pending\":true\n    }\n}", ctld_change_push(notice));
}

TEST(CtldPollMessages, BlobCopiesStayInTheirSlot) {
  uint8_t slot[8] = {};
  const uint8_t answer[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  BlobAnswer a;
  a.data = answer;
  a.length = sizeof answer;
  uint8_t guarded[16];
  std::memset(guarded, 0xEE, sizeof guarded);
  ctld_copy_blob(guarded, sizeof slot, a, "status");
  EXPECT_EQ(8, guarded[7]);
  EXPECT_EQ(0xEE, guarded[8]);
  a.length = 3;
  ctld_copy_blob(slot, sizeof slot, a, "status");
  EXPECT_EQ(3, slot[2]);
  EXPECT_EQ(0, slot[3]);
}

}  // namespace
