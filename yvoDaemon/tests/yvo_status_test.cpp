// The supervisor's status keys and records against an in-memory CSI store.
#include <gtest/gtest.h>

#include "XevRecords.h"
#include "fakeCsi.h"
#include "yvoStatus.h"

namespace {

using yvotest::Actions;
using yvotest::Bytes;
using yvotest::Csi;
using yvotest::Num;

// Checks which bytes the status code writes to the CSI keys, and what it returns when a key cannot
// be read or written. Each test presets values or failures through Csi(), calls status_ or one of
// the record senders, and compares the writes logged in Actions(), in order, as the decimal key, a
// colon and the value bytes in hex. The store and its log are shared by all tests, so they are
// reset before each one, and a test with several steps clears the log in between.
class StatusKeys : public ::testing::Test {
 protected:
  void SetUp() override { yvotest::Reset(); }
  YVO::YvoState state_ = YVO::kYvoState_Init;
  // Holds the address of state_, so assigning state_ is enough to change the state byte of the
  // next record.
  YVO::Status status_{&state_};
};

TEST_F(StatusKeys, StateRecordCarriesStateCatSubAndError) {
  struct Case {
    uint32_t state;
    uint32_t error;
    const char* written;
  };
  // State and error go out as given, while cat is derived from the error: 13 and 24 become 0d and
  // 18 around cat 2, sub 3.
  const Case cases[] = {
      {13, 24, "98:0d020318"},  // pause time-out while offloading
      {5, 0, "98:05010300"},    // a state entry
      {7, 9, "98:07030309"},    // network refused
      {3, 1, "98:03040301"},    // mailbox open failed
      {12, 22, "98:0c030316"},  // cloud full, the last row of the table
      {12, 23, "98:0c020317"},  // above the table: cat 2
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.written);
    Actions().clear();
    state_ = static_cast<YVO::YvoState>(c.state);
    status_.reportStateError(c.error);
    EXPECT_EQ(std::vector<std::string>{c.written}, Actions());
  }
}

TEST_F(StatusKeys, RecordsOfTheAnalyticsKey) {
  // Makes the fake log the ffffffff written to key 87 ahead of each record; the other tests expect
  // the record alone.
  Csi().recordBlank87 = true;
  XEVAnalytics analytics;
  // The last argument counts the payload bytes that are used: with 0 all three stay ff, with 3
  // they are 05 01 09.
  analytics.SendEvent('r', 5, 1, 9, 0);
  analytics.SendEvent('r', 5, 1, 9, 3);
  const uint8_t n300[4] = {0x2C, 0x01, 0, 0};
  // The two low bytes 2c 01 of 300 come out high byte first as 01 2c, and the unused third byte
  // stays ff.
  analytics.SendEventBytes('u', n300, 2);
  analytics.SendEventBytes('u', n300, 0);
  ReportXevError(1, 0x1234);
  const std::vector<std::string> expected = {"87:ffffffff", "87:72ffffff", "87:ffffffff", "87:72050109",
                                             "87:ffffffff", "87:75012cff", "87:ffffffff", "87:75ffffff",
                                             "87:ffffffff", "87:77011234"};
  EXPECT_EQ(expected, Actions());
  // A state record is one write, without the blank before it.
  Actions().clear();
  XEVStateErrorNotifier notifier;
  // The arguments are not in record order: the 1 after the key lands in the third byte, behind 4
  // and 3.
  notifier.Notify(99, 1, 4, 3, 7);
  EXPECT_EQ(std::vector<std::string>{"99:04030107"}, Actions());
}

TEST_F(StatusKeys, ConnectTimeGoesHighByteFirst) {
  status_.analyticsSeconds(0x1012C);  // only the low 16 bits
  EXPECT_EQ(std::vector<std::string>{"87:75012cff"}, Actions());
}

TEST_F(StatusKeys, EventZeroClearsTheErrorCopyAndNeverTheStickyError) {
  Csi().values[100] = Num(0x0102);
  Csi().values[122] = Num(0x55);
  // Arms the sticky error, so that a missing write to key 122 is due to the event value and not to
  // an earlier failure.
  status_.clearStickyRecorded();
  EXPECT_EQ(0, status_.setYVOEvent(0));
  EXPECT_EQ((std::vector<std::string>{"96:00000000", "100:00000000"}), Actions());
  EXPECT_EQ(Num(0x55), Csi().values[122]);
  // No new media is not an error either.
  Actions().clear();
  EXPECT_EQ(0, status_.setYVOEvent(1));
  EXPECT_EQ(std::vector<std::string>{"96:01000000"}, Actions());
}

TEST_F(StatusKeys, FirstFailureOfAnEvaluationSetsTheStickyError) {
  Csi().values[98] = Num(0x0B030207);
  Csi().values[100] = Num(0x11030113);
  status_.clearStickyRecorded();
  EXPECT_EQ(0, status_.setYVOEvent(8));  // copies CSI_YVO_ERROR
  EXPECT_EQ((std::vector<std::string>{"96:08000000", "122:13010311"}), Actions());
  Actions().clear();
  // The sticky error is already recorded for this evaluation, so a second failure changes key 96
  // alone.
  EXPECT_EQ(0, status_.setYVOEvent(2));
  EXPECT_EQ(std::vector<std::string>{"96:02000000"}, Actions());
  // The next evaluation takes the supervisor's own record for a value other than 8.
  status_.clearStickyRecorded();
  Actions().clear();
  status_.setYVOEvent(2);
  EXPECT_EQ((std::vector<std::string>{"96:02000000", "122:0702030b"}), Actions());
}

TEST_F(StatusKeys, FailedKeyAccessIsReportedWithItsCode) {
  struct Case {
    const char* name;
    // Lambdas without captures convert to this plain pointer, which lets getters and setters of
    // different signatures share one table.
    int (*run)(YVO::Status&);
    uint32_t key;
    // Selects whether the fake fails the read or the write of the key.
    bool read;
    const char* code;  // the error record, "" for none
  };
  const Case cases[] = {
      {"trigger type",
       [](YVO::Status& s) {
         uint32_t v;
         return s.getTriggerType(&v);
       },
       72, true, "87:77020016"},
      {"owner",
       [](YVO::Status& s) {
         uint32_t v;
         return s.getNraOwner(&v);
       },
       83, true, "87:77020017"},
      {"owner state",
       [](YVO::Status& s) {
         uint32_t v;
         return s.getNraState(&v);
       },
       84, true, "87:77020018"},
      {"card",
       [](YVO::Status& s) {
         uint32_t v;
         return s.getSDCardState(&v);
       },
       62, true, "87:77020019"},
      {"feature",
       [](YVO::Status& s) {
         bool v;
         return s.getXEVFeatureEnable(&v);
       },
       102, true, ""},
      {"WMS state", [](YVO::Status& s) { return s.setWMSState(3); }, 74, false, "87:7702001a"},
      {"WMS request", [](YVO::Status& s) { return s.setWMSRequest(0); }, 73, false, "87:7702001b"},
      {"access mode", [](YVO::Status& s) { return s.setAccessMode(1); }, 103, false, "87:7702000d"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Also drops the failure injected by the previous row, which would otherwise stay in force.
    yvotest::Reset();
    state_ = YVO::kYvoState_Eval;
    (c.read ? Csi().failGet : Csi().failSet).insert(c.key);
    EXPECT_EQ(1, c.run(status_));
    std::vector<std::string> expected;
    if (*c.code != '\0') {
      expected.push_back(c.code);
    }
    // The state record follows the code record, and is written even for the feature key, which has
    // no code of its own.
    expected.push_back("98:06040305");  // error 5 in state 6
    EXPECT_EQ(expected, Actions());
  }
}

TEST_F(StatusKeys, NumbersOfOneOrFourBytes) {
  // The network manager keeps the owner keys in one byte.
  Csi().values[83] = {2};
  Csi().values[62] = Num(0xFFFFFFFF);
  uint32_t owner = 0;
  uint32_t card = 0;
  EXPECT_EQ(0, status_.getNraOwner(&owner));
  EXPECT_EQ(0, status_.getSDCardState(&card));
  EXPECT_EQ(2u, owner);
  EXPECT_EQ(0xFFFFFFFFu, card);
  Csi().values[84] = {};
  // Starts nonzero to show that the getter stores 0 even when it fails.
  uint32_t ownerState = 7;
  EXPECT_EQ(1, status_.getNraState(&ownerState));  // an empty value is no number
  EXPECT_EQ(0u, ownerState);
}

}  // namespace
