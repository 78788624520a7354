/*
 * Drives the BT state machine through result codes as the control loop would, with mode operations
 * that only log and a send hook that collects outgoing messages. A test posts a code, the machine
 * runs within the same call, and the test then checks three things: the state reached, the
 * messages sent, and whether the reply word was cleared. Attributes such as the connected flag and
 * the passkeys are shared with the machine through the attribute database, so a test sets them
 * before posting the code that depends on them.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "attrDb.h"
#include "btSm.h"
#include "qvMailboxes.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A received command in the interface's buffer, so that actions can answer.
Bytes command(const char* code) {
  // Each element is a zero byte, a two-byte big-endian length, a type byte and the value, so 'A'
  // with "XX" becomes 0 0 2 'A' 'X' 'X'.
  Bytes m = {0, 0, 0, 14};
  auto add = [&m](uint8_t type, const std::string& v) {
    m.push_back(0);
    m.push_back(static_cast<uint8_t>(v.size() >> 8));
    m.push_back(static_cast<uint8_t>(v.size()));
    m.push_back(type);
    m.insert(m.end(), v.begin(), v.end());
  };
  add('A', code);
  add('B', "");
  add('D', QVMBOXtoQVNET);
  add('C', QVMBOXtoFWK);
  add(0xEE, "");
  // The total includes the four header bytes and is stored in one byte, so the message must stay
  // below 256 bytes.
  m[1] = static_cast<uint8_t>(m.size());
  return m;
}

// Every test starts in BT_ST_IDLE with default attributes.
class BtSmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    adb_init();
    adb_set_defaults();
    ASSERT_GE(sm_timer_create(), 0);
    fi.hooks.send = [this](const uint8_t* p, int n) {
      sent.emplace_back(p, p + n);
      return 0;
    };
    ops.mode_on = [this] { return log("on"); };
    ops.mode_idle = [this] { return log("idle"); };
    ops.pair_slave = [this] { return log("pair_slave"); };
    ops.update_passkeys = [this] { return log("passkeys"); };
    ops.pair_master = [this](bool was_on) { return log(was_on ? "pair_master on" : "pair_master off"); };
    ops.sleep = [this](int pre) { return log(pre ? "sleep pre" : "sleep"); };
    ops.wake = [this] { return log("wake"); };
    ops.whitelist_change_auto_conn = [] { return 0; };
    ops.interface_up = [] { return true; };
    ops.on_wanted = [] { return true; };
    sm = init_bt_sm(&fi, ops);
    ASSERT_NE(nullptr, sm);
    post(fernwick_event_none, 0, false);  // nothing
    sm_post_event(sm, BT_EVENT_START, nullptr);
    bt_sm_run(sm);
    ASSERT_EQ(BT_ST_IDLE, sm_get_curr_state(sm));
  }
  void TearDown() override {
    deinit_bt_sm(sm);
    adb_deinit();
  }
  // Returning 0 reports success; a negative result would leave the reply owed.
  int log(const std::string& what) {
    calls.push_back(what);
    return 0;
  }
  // Posts a result code as the control loop does; returns the reply word.
  uint32_t post(int code, uint32_t sm_arg = 0, bool owed = true) {
    // The command is dispatched first because the reply is built from the one held in fi. The word
    // goes in as 1 when a reply is owed and comes back 0 once it was answered.
    Bytes m = command("XX");
    fernwick_if_dispatch(&fi, m.data(), static_cast<int>(m.size()));
    word = owed ? 1 : 0;
    send_bt_sm_event(sm, static_cast<uint32_t>(code), sm_arg, &word);
    bt_sm_run(sm);
    return word;
  }
  // The status byte and data of the last reply.
  Bytes last_reply() {
    // Needs at least one message in sent; a message without a response argument gives an empty
    // result.
    const uint8_t* e = tlv_find(sent.back().data(), TLV_RSPARG);
    return e ? Bytes(tlv_elem_value(e), tlv_elem_value(e) + tlv_elem_len(e)) : Bytes{};
  }
  std::string last_cmd() {
    const uint8_t* e = tlv_find(sent.back().data(), TLV_CMD);
    return std::string(reinterpret_cast<const char*>(tlv_elem_value(e)), 2);
  }

  FwkIf fi;
  BtModeOps ops;
  sm_context* sm = nullptr;
  // Oldest first, and it keeps growing until a test clears it, so counts are meaningful only after
  // a clear.
  std::vector<Bytes> sent;
  std::vector<std::string> calls;
  uint32_t word = 0;
};

TEST_F(BtSmTest, OnOffAndWakeInIdle) {
  EXPECT_EQ(0u, post(fernwick_event_resume));
  EXPECT_EQ((Bytes{0}), last_reply());
  EXPECT_EQ(BT_ST_IDLE, sm_get_curr_state(sm));
  EXPECT_EQ(0u, post(fernwick_event_on));
  EXPECT_EQ(BT_ST_ON, sm_get_curr_state(sm));
  EXPECT_EQ(0u, post(fernwick_event_off));
  EXPECT_EQ(BT_ST_IDLE, sm_get_curr_state(sm));
  // A code without an event leaves the reply owed for the loop's failure.
  EXPECT_EQ(1u, post(fernwick_event_bounce));
}

TEST_F(BtSmTest, SleepWithLinkWaitsForDisconnection) {
  post(fernwick_event_on);
  // This flag makes the suspend stop in BT_PRE_SLEEP; without it the machine goes straight to
  // BT_ST_SLEEP.
  adbi_set(e_adbi_connected, 1);
  EXPECT_EQ(0u, post(fernwick_event_suspend));
  EXPECT_EQ(BT_PRE_SLEEP, sm_get_curr_state(sm));
  // Both attributes change as soon as sleep is requested, before the link is gone.
  EXPECT_EQ(1u, adbi_get(e_adbi_sleep));
  EXPECT_EQ(0u, adbi_get(e_adbi_processor_on));
  // No wake while going to sleep.
  EXPECT_EQ(1u, post(fernwick_event_resume));
  EXPECT_EQ(BT_PRE_SLEEP, sm_get_curr_state(sm));
  sent.clear();
  // No reply is owed here, so the single message counted below is the machine's own BU.
  post(fernwick_event_none, 2, false);
  EXPECT_EQ(BT_ST_SLEEP, sm_get_curr_state(sm));
  ASSERT_EQ(1u, sent.size());
  EXPECT_EQ("BU", last_cmd());
  EXPECT_EQ(0u, post(fernwick_event_resume));
  EXPECT_EQ(BT_ST_ON, sm_get_curr_state(sm));
  EXPECT_EQ(1u, adbi_get(e_adbi_processor_on));
}

TEST_F(BtSmTest, SleepUnconnectedIsImmediate) {
  post(fernwick_event_on);
  sent.clear();
  EXPECT_EQ(0u, post(fernwick_event_suspend));
  EXPECT_EQ(BT_ST_SLEEP, sm_get_curr_state(sm));
  EXPECT_EQ("BU", last_cmd());
  EXPECT_EQ(0u, post(fernwick_event_resume_silent));
  EXPECT_EQ(BT_ST_SNOOZE, sm_get_curr_state(sm));
}

// The starting state decides where pairing ends, not the stop code: turn_off still returns to on,
// and leave_on still returns to idle.
TEST_F(BtSmTest, MasterPairingReturnsWhereItStarted) {
  struct Case {
    bool from_on;
    int stop;
    BtState back;
  } cases[] = {{true, fernwick_event_stop_pair_turn_off, BT_ST_ON},
               {false, fernwick_event_stop_pair_leave_on, BT_ST_IDLE}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from_on);
    if (c.from_on)
      post(fernwick_event_on);
    // Drops the reply to the on command, which would otherwise be counted with the two messages
    // expected below.
    sent.clear();
    post(fernwick_event_pair_master);
    EXPECT_EQ(BT_ST_PAIR_MS, sm_get_curr_state(sm));
    // The reply, then the progress message of the pairing's start.
    ASSERT_EQ(2u, sent.size());
    EXPECT_EQ("BM", last_cmd());
    EXPECT_EQ(0, tlv_elem_value(tlv_find(sent[1].data(), TLV_CMDARG))[0]);
    // A change of the auto-connect setting while pairing keeps the state.
    post(fernwick_cmd_config_ble_changed);
    EXPECT_EQ(BT_ST_PAIR_MS, sm_get_curr_state(sm));
    post(fernwick_event_bm_nak, 0, false);
    post(c.stop);
    EXPECT_EQ(c.back, sm_get_curr_state(sm));
    EXPECT_EQ("BM", last_cmd());
    EXPECT_EQ(1, tlv_elem_value(tlv_find(sent.back().data(), TLV_CMDARG))[0]);
    // The next case starts from idle, so a machine that returned to on is switched off first.
    if (c.back == BT_ST_IDLE)
      continue;
    post(fernwick_event_off);
  }
}

TEST_F(BtSmTest, SlavePairingAnswersPasskeys) {
  adbi_set(e_adbi_fixed_passkey, 1234);
  adbi_set(e_adbi_wifi_passkey, 5678);
  EXPECT_EQ(0u, post(fernwick_event_pair_slave));
  EXPECT_EQ(BT_ST_PAIR_SL, sm_get_curr_state(sm));
  Bytes r = last_reply();
  ASSERT_EQ(9u, r.size());
  uint32_t keys[2];
  // The nine bytes are the status and two 32-bit keys in host byte order, the fixed passkey at
  // offset 1 and the Wi-Fi one at offset 5. Copying avoids an unaligned read.
  std::memcpy(keys, r.data() + 1, 8);
  EXPECT_EQ(1234u, keys[0]);
  EXPECT_EQ(5678u, keys[1]);
  sent.clear();
  post(fernwick_event_stop_pair_turn_off);
  EXPECT_EQ(BT_ST_IDLE, sm_get_curr_state(sm));
  // The end of pairing as peripheral is reported with status 0.
  bool pz = false;
  // Searches all messages since the clear, so PZ may come before or after the reply.
  for (const Bytes& m : sent)
    pz |= std::string(reinterpret_cast<const char*>(tlv_elem_value(tlv_find(m.data(), TLV_CMD))), 2) == "PZ";
  EXPECT_TRUE(pz);
}

TEST_F(BtSmTest, FailedModeOperationLeavesReplyOwed) {
  // The machine is rebuilt with the failing operation and needs its own start event; TearDown then
  // releases this new one.
  deinit_bt_sm(sm);
  ops.mode_on = [] { return -5; };
  sm = init_bt_sm(&fi, ops);
  sm_post_event(sm, BT_EVENT_START, nullptr);
  bt_sm_run(sm);
  EXPECT_EQ(1u, post(fernwick_event_on));
  EXPECT_EQ(BT_ST_ON, sm_get_curr_state(sm));  // the machine follows the command
}

}  // namespace
