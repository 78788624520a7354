// The reactions to the change notices of the daemon's own CSI keys: what
// each key's notice does, the answer that paces the next notice, and the
// notices that are not the daemon's own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "accTest.h"
#include "analytics.h"
#include "btLink.h"
#include "camRelay.h"
#include "csiReactions.h"
#include "netNotices.h"
#include "netStatus.h"
#include "qvBrookvaleSM.h"
#include "qvMailboxes.h"
#include "qvTlv.h"
#include "qvXevSM.h"
#include "smEngine.h"
#include "wifman.h"

namespace {

using nettest::acc_world;
using nettest::Bytes;
using nettest::Hex;
using nettest::Message;
using nettest::Text;

using Events = std::vector<uint32_t>;

// {key, u32 little-endian length, value}
Bytes record(uint8_t key, const Bytes& value) {
  // The four length bytes go least significant first, so a 4-byte value under key 47 starts 2F 04
  // 00 00 00, and a 300-byte one (0x12C) would carry 2C 01 00 00.
  const uint32_t n = static_cast<uint32_t>(value.size());
  Bytes r = {key, static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n >> 16),
             static_cast<uint8_t>(n >> 24)};
  for (uint8_t b : value) {
    r.push_back(b);
  }
  return r;
}

// By default the daemon is both sender and receiver, which is how a notice of its own keys looks;
// pass another src to stand in for a different sender. The answer goes back to src.
Bytes notice(const Bytes& rec, const Bytes& context = {}, const std::string& src = QVMBOXtoQVNET) {
  return Message(18, {{TLV_CMD, Text("CN")},
                      {TLV_CMDARG, rec},
                      {TLV_CONTEXT, context},
                      {TLV_SRC, Text(src)},
                      {TLV_DST, Text(QVMBOXtoQVNET)}});
}

// Empties the ring while reading it, so each call returns only what was raised since the previous
// one, oldest call first in the test's own order of checks.
Events offloadEvents() {
  Events out;
  uint32_t e;
  while (sm_ring_take(bv_machine().ring, &e)) {
    out.push_back(e);
  }
  return out;
}

// The reactions write to globals that outlive a single test, such as the offload machine, the
// counters, the Bluetooth role and the analytics source. SetUp puts them back to zero so that no
// test depends on the one before it. A test then sends notices through notify() and reads the
// effects from those globals and from acc_world().
class CsiReactTest : public nettest::AccTest {
 protected:
  void SetUp() override {
    AccTest::SetUp();
    csi_reactions_reset();
    bv_reset();
    anal_reset();
    cam_set_analytics_source(0);
    set_bt_role(0);
    set_bt_sensor_count(0);
  }
  // Dropping earlier messages first keeps answers from piling up over several notices. Events are
  // not dropped here: they collect until menuEvents() or offloadEvents() takes them.
  void notify(uint8_t key, const Bytes& value) {
    clearSent();
    route(KQsetCN, 5, 1500, notice(record(key, value)));
  }
  // Copies and then clears, so an expected empty list speaks only for the notices since the last
  // call.
  Events menuEvents() {
    Events e = acc_world().menuEvents;
    acc_world().menuEvents.clear();
    return e;
  }
};

TEST_F(CsiReactTest, EveryNoticeIsAnsweredWithZeroKeepingItsContext) {
  // The context bytes 47 and 92 must come back unchanged. The whole message is compared as hex, so
  // the order of the elements in the answer counts as well as their content.
  const Bytes rec = record(47, {1, 0, 0, 0});
  route(KQsetCN, 5, 1500, notice(rec, {47, 92}));
  std::string mbox;
  EXPECT_EQ(onlySent(&mbox), Hex(Message(19, {{TLV_CMD, Text("CN")},
                                              {TLV_CMDARG, rec},
                                              {TLV_CONTEXT, {47, 92}},
                                              {TLV_DST, Text(QVMBOXtoQVNET)},
                                              {TLV_SRC, Text(QVMBOXtoQVNET)},
                                              {TLV_RSPARG, {0}}})));
  EXPECT_EQ(mbox, QVMBOXtoQVNET);
}

TEST_F(CsiReactTest, Recording) {
  notify(3, {1, 0, 0, 0});
  EXPECT_EQ(get_recording_flag(), 1);
  EXPECT_EQ(if_status(STS_ACTIVITY), 1);
  // Taking both event lists here also clears them for the second half, where an empty list must
  // mean that the notice with 0 raised nothing.
  EXPECT_EQ(menuEvents(), Events{RECORDING});
  EXPECT_EQ(offloadEvents(), Events{BV_EVT_RECORDING});
  notify(3, {0, 0, 0, 0});
  EXPECT_EQ(get_recording_flag(), 0);
  EXPECT_EQ(if_status(STS_ACTIVITY), 1);  // stays as it was
  EXPECT_TRUE(menuEvents().empty());
  EXPECT_TRUE(offloadEvents().empty());
}

TEST_F(CsiReactTest, StatusBitsOfTheirKeys) {
  const struct {
    uint8_t key;
    int bit;
  } cases[] = {{38, STS_OFFLOAD_PAUSED}, {128, STS_NEW_MEDIA},        {129, STS_APP_STREAMING},
               {61, STS_EXTERNAL_POWER}, {64, STS_BLUE_LED_DISABLED}, {69, STS_BT_SENSOR_PAIRED}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.key));
    // The value 2 rather than 1 shows that a nonzero byte sets the bit and that if_status() still
    // reports 1.
    notify(c.key, {2});
    EXPECT_EQ(if_status(c.bit), 1);
    notify(c.key, {0});
    EXPECT_EQ(if_status(c.bit), 0);
  }
}

TEST_F(CsiReactTest, MenuEventsOfTheirKeys) {
  notify(61, {0});
  EXPECT_TRUE(menuEvents().empty());
  notify(61, {1});
  // Repeating the same value raises a second event, so the reaction does not depend on the value
  // having changed.
  notify(61, {1});
  EXPECT_EQ(menuEvents(), (Events{EXTERNAL_POWER, EXTERNAL_POWER}));
  notify(64, {1});
  notify(64, {0});
  EXPECT_EQ(menuEvents(), (Events{LED_CONFIG, LED_CONFIG}));
  // Role 2 is stored without a menu event; role 1 is stored and raises one.
  notify(81, {2});
  EXPECT_EQ(get_bt_role(), 2);
  EXPECT_TRUE(menuEvents().empty());
  notify(81, {1});
  EXPECT_EQ(get_bt_role(), 1);
  EXPECT_EQ(menuEvents(), Events{BT_ROLE_ONLY_CENT});
}

TEST_F(CsiReactTest, OffloadActivity) {
  const struct {
    uint8_t value;
    Events events;
  } cases[] = {{1, {BV_EVT_START}}, {2, {BV_EVT_STARTPWR}}, {3, {BV_EVT_STOP}}, {4, {}}, {0, {}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.value));
    notify(30, {c.value});
    EXPECT_EQ(offloadEvents(), c.events);
  }
}

TEST_F(CsiReactTest, OwnerStateTransitions) {
  // The steps form a chain, since each is judged against the state the previous notice left, and
  // must not be reordered. Going from 0 or 4 to 1 or 2 gives XEV_EVT_NRA_NA, and from 1 or 3 to 0
  // or 4 gives XEV_EVT_NRA_NR.
  const struct {
    uint8_t state;
    Events events;
  } steps[] = {
      {2, {XEV_EVT_NRA_NA}},  // 0 -> 2
      {3, {}},                // 2 -> 3
      {4, {XEV_EVT_NRA_NR}},  // 3 -> 4
      {1, {XEV_EVT_NRA_NA}},  // 4 -> 1
      {0, {XEV_EVT_NRA_NR}},  // 1 -> 0
      {5, {}},                // 0 -> 5
      {1, {}},                // 5 -> 1: from above 4 nothing
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(static_cast<int>(s.state));
    acc_world().xevEvents.clear();
    notify(84, {s.state});
    EXPECT_EQ(acc_world().xevEvents, s.events);
    // The state is kept even when no event follows: after the silent step to 5, the last step
    // starts from 5 and not from 0.
    EXPECT_EQ(csi_owner_state(), s.state);
  }
}

TEST_F(CsiReactTest, StoredValues) {
  // Little-endian: 0x55 + 0x01 * 256 = 0x155, or 341.
  notify(43, {0x55, 0x01, 0x00, 0x00});
  EXPECT_EQ(csi_battery_level(), 0x155u);
  EXPECT_EQ(acc_world().battery, 0x155u);
  notify(69, {3});
  EXPECT_EQ(bt_sensor_count(), 3);
  notify(92, {12});
  EXPECT_EQ(cam_analytics_source(), 12);
  // 0xff has to read back as 255, not as a negative number.
  notify(92, {0xff});
  EXPECT_EQ(cam_analytics_source(), 0xff);
  notify(102, {1});
  EXPECT_EQ(csi_cloud_feature(), 1);
  notify(127, {6});
  EXPECT_EQ(acc_world().wakeReasons, std::vector<uint8_t>{6});
  notify(120, {0x07, 0x01, 0, 0});
  EXPECT_EQ(anal_get_count(ANL_NET_CNT), 0x107);
  // A value shorter than four bytes reads as zeros behind it.
  notify(43, {9});
  EXPECT_EQ(csi_battery_level(), 9u);
  // The level is 9 at this point, so reading 0 shows that an empty value overwrites it instead of
  // leaving it alone.
  notify(43, {});
  EXPECT_EQ(csi_battery_level(), 0u);
}

TEST_F(CsiReactTest, PowerSequencesAreCompiled) {
  const std::string resume = "0,PWR_ALL_ON,10,MINS;1,PWR_ALL_OFF,0,MINS;";
  Bytes text = Text(resume);
  notify(85, text);
  text.push_back(0);  // a stored text comes with its NUL
  notify(91, text);
  notify(93, Text("0,PWR_AP_OFF,1,SECS;"));
  // The number before the colon follows from the key: 85 gives 1, 91 gives 2 and 93 gives 0. Keys
  // 85 and 91 yield the same text although only the second came with a NUL.
  EXPECT_EQ(acc_world().sequences,
            (std::vector<std::string>{"1:" + resume, "2:" + resume, "0:0,PWR_AP_OFF,1,SECS;"}));
}

TEST_F(CsiReactTest, AnalyticsCountersAreRestored) {
  // A call with 0 counts one up, so i + 1 calls leave counter i at i + 1, while ANL_NET_CNT takes
  // the value passed and stays 42. Differing counts would expose values restored to the wrong
  // counter.
  for (int i = 0; i < ANL_MAX; ++i) {
    for (int n = 0; n <= i; ++n) {
      anal_set_count(i, i == ANL_NET_CNT ? 42 : 0);
    }
  }
  char summary[1024];
  int n = anal_summary(summary, sizeof summary);
  ASSERT_GT(n, 0);
  // Without this reset the old counts would still be there and the check below would pass even if
  // the notice did nothing.
  anal_reset();
  notify(125, Text(summary));
  for (int i = 0; i < ANL_MAX; ++i) {
    EXPECT_EQ(anal_get_count(i), i == ANL_NET_CNT ? 42 : i + 1) << anl_names[i];
  }
  // "0" (the default) sets every counter to 0.
  notify(125, Text("0"));
  for (int i = 0; i < ANL_MAX; ++i) {
    EXPECT_EQ(anal_get_count(i), 0) << anl_names[i];
  }
  // A text that ends early restores what it holds, the rest becomes 0.
  anal_set_count(ANL_WOW_RESUME, 0);
  // ANL_WOW_RESUME has just been counted up from 0, so finding it at 0 afterwards shows that the
  // notice cleared it.
  notify(125, Text("ap-att=5,ble=6"));
  EXPECT_EQ(anal_get_count(ANL_APP_PAIR_ATTEMPT), 5);
  EXPECT_EQ(anal_get_count(ANL_APP_PAIR_OK_BLE), 6);
  EXPECT_EQ(anal_get_count(ANL_WOW_RESUME), 0);
}

TEST_F(CsiReactTest, LengthFieldBeyondTheElementReadsOnlyTheElement) {
  Bytes rec = record(43, {7, 0, 0, 0});
  // Only the low length byte changes, from 4 to 255; the element still holds four value bytes,
  // which read as 7.
  rec[1] = 0xff;  // claims 255 bytes
  route(KQsetCN, 5, 1500, notice(rec));
  EXPECT_EQ(csi_battery_level(), 7u);
  // A record shorter than its head is refused.
  uint8_t buf[QVMSG_MAX] = {};
  const Bytes shortOne = notice({43, 1});
  std::copy(shortOne.begin(), shortOne.end(), buf);
  // Called directly instead of through route(), so the test itself leaves the 4-byte end marker
  // out of the length. The refusal shows in TLV_RSPARG, which is 1, while the return value stays
  // positive.
  EXPECT_GT(KQsetCN(buf, static_cast<int>(shortOne.size()) - 4, QVMSG_MAX, 0), 0);
  const uint8_t* rsp = tlv_find(buf, TLV_RSPARG);
  ASSERT_NE(rsp, nullptr);
  EXPECT_EQ(tlv_elem_value(rsp)[0], 1);
}

// A notice reacts whoever sent it, and is answered 0.
TEST_F(CsiReactTest, NoticesOfAnySenderReact) {
  const Bytes rec = record(92, {12});
  // Key 92 reacts as it does for the daemon's own notice; only the answer's destination differs,
  // being taken from the sender.
  route(KQsetCN, 5, 1500, notice(rec, {}, QVMBOXtoBLE));
  EXPECT_EQ(cam_analytics_source(), 12);
  std::string mbox;
  EXPECT_EQ(onlySent(&mbox), Hex(Message(19, {{TLV_CMD, Text("CN")},
                                              {TLV_CMDARG, rec},
                                              {TLV_CONTEXT, {}},
                                              {TLV_DST, Text("/to_ble")},
                                              {TLV_SRC, Text(QVMBOXtoQVNET)},
                                              {TLV_RSPARG, {0}}})));
  EXPECT_EQ(mbox, "/to_ble");
}

}  // namespace
