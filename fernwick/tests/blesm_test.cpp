/*
 * Drives the Bluetooth state machine with every hook replaced by a recorder, so a test compares
 * the exact order of stack and host calls with a list of short strings. The fixture resets the
 * attributes, installs the hooks and then initialises the machine; tests put it in a state, raise
 * an event or switch state, and read back calls, return codes and the link record. The machine
 * takes its input from two places, its own fields and the shared attribute store, so a test often
 * has to set both.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "attrDb.h"
#include "bleSm.h"

namespace {

using Calls = std::vector<std::string>;

std::string hex6(const uint8_t* a) {
  // Six bytes print as twelve hex digits, and the thirteenth place is for the terminator.
  char s[13];
  std::snprintf(s, sizeof s, "%02x%02x%02x%02x%02x%02x", a[0], a[1], a[2], a[3], a[4], a[5]);
  return s;
}

class BleSmTest : public ::testing::Test {
 protected:
  BleSm sm;
  Calls calls;
  // Results the fake hooks hand back; a test changes them to make advertising or the white list
  // wipe fail, or a peer unknown.
  int adv_ret = 0;
  int wipe_ret = 0;
  bool in_wl = true;
  bool soft_pending = false;
  int slaves = 0;

  // EntryAndExitActions also calls this for each of its rows. It does not clear the recorded
  // calls, which is left to the test.
  void SetUp() override {
    adb_init();
    adb_set_defaults();
    adbi_set(e_adbi_connected, 0);
    adbi_set(e_adbi_find_slaves, 0);
    adbi_set(e_adbi_processor_on, 1);
    BleSmHooks& h = sm.hooks;
    h.advertise = [this](int on, int wl, int conn) {
      // The three digits are on, wl and conn in that order, so "adv 101" is a start with on 1, wl
      // 0 and conn 1.
      calls.push_back("adv " + std::to_string(on) + std::to_string(wl) + std::to_string(conn));
      // Only a start can fail; a stop reports 0 even when adv_ret is set.
      return on ? adv_ret : 0;
    };
    h.csi_write = [this](uint8_t key, uint32_t len, const void* v) {
      // Just the first byte of the value is recorded, which is enough for the one-byte writes
      // expected here.
      calls.push_back("csi " + std::to_string(key) + " " + std::to_string(len) + " " +
                      std::to_string(*static_cast<const uint8_t*>(v)));
    };
    h.disconnect_central = [this] {
      calls.push_back("disc_central");
      return 0;
    };
    h.wl_wipeout = [this] {
      calls.push_back("wipe");
      return wipe_ret;
    };
    h.wl_reload = [this] {
      calls.push_back("reload");
      return 0;
    };
    h.wl_find = [this](const uint8_t* addr, bool resolvable, uint8_t* entry) {
      calls.push_back(std::string("find ") + hex6(addr) + (resolvable ? " r" : " p"));
      for (int i = 0; i < 6; ++i)
        entry[i] = static_cast<uint8_t>(0xE0 + i);
      return in_wl;
    };
    h.wl_set_connected = [this](const uint8_t* a) { calls.push_back("wl_set " + hex6(a)); };
    h.wl_clear_connected = [this](const uint8_t* a) { calls.push_back("wl_clear " + hex6(a)); };
    h.soft_wl_pending = [this] { return soft_pending; };
    h.clear_soft_wl_pending = [this] { calls.push_back("clear_soft"); };
    h.fatal_restart = [this] { calls.push_back("restart"); };
    h.post_conn_sl = [this] { calls.push_back("conn_sl"); };
    h.scan = [this](uint32_t i, uint32_t w) {
      calls.push_back("scan " + std::to_string(i) + " " + std::to_string(w));
      return 0;
    };
    h.active_slaves = [this] { return slaves; };
    h.disc_all_slaves = [this] { calls.push_back("disc_all"); };
    h.cancel_sl_pairing = [this](const uint8_t* a, uint32_t) {
      calls.push_back("cancel " + hex6(a));
      return 0;
    };
    h.sl_pairing = [this](const uint8_t* a, uint32_t t, uint32_t f) {
      calls.push_back("pair " + hex6(a) + " " + std::to_string(t) + " " + std::to_string(f));
      return 0;
    };
    h.conn_mgr_event = [this](uint32_t type, const uint8_t*, uint32_t len) {
      calls.push_back("conn_mgr " + std::to_string(type) + " " + std::to_string(len));
      return 0;
    };
    h.set_switch = [this](uint8_t on) { calls.push_back("set_switch " + std::to_string(on)); };
    h.set_ssid = [this] { calls.push_back("set_ssid"); };
    h.update_dis = [this] { calls.push_back("update_dis"); };
    h.notify_ap_state = [this] { calls.push_back("notify_ap"); };
    // Comes after the hooks are set; InitStartsIdleWithoutEntry expects that it calls none of
    // them.
    init_ble_sm(&sm, 1);
  }

  // Puts the machine in a state without running its entry.
  void place(uint32_t state, bool scanning = false) {
    sm.state = static_cast<BleState>(state);
    // The scanner flag has to be given by hand, because the entry action that would have started
    // the scan is skipped. Without it a central state would be left with no scan to stop.
    sm.scanner.running = scanning ? 1 : 0;
  }

  // A phone connected as central: the link record and the attribute.
  void phone_connected() {
    // The attribute and the link record are separate, and the state machine consults both: the
    // attribute for whether a phone is there, the record for which one.
    adbi_set(e_adbi_connected, 1);
    sm.slave.connected = 1;
    sm.slave.conn_id = 7;
    sm.slave.addr_type = 1;
    // The last byte, 0x45, has 01 as its top two bits, which marks a resolvable private address,
    // so lookups are recorded with "r".
    const uint8_t a[6] = {1, 2, 3, 4, 5, 0x45};
    std::memcpy(sm.slave.addr, a, 6);
  }
};

TEST_F(BleSmTest, InitStartsIdleWithoutEntry) {
  EXPECT_EQ(static_cast<uint32_t>(e_btle_state_idle), sm.state);
  EXPECT_TRUE(calls.empty());
  EXPECT_STREQ("e_btle_state_on_no_conn", ble_sm_state_name(7));
  EXPECT_STREQ("e_btle_state_sleep", ble_sm_state_name(9));
}

// Taking the machine down forgets the scanner without a stack call and
// leaves the state as it was.
TEST_F(BleSmTest, DeinitForgetsTheScanner) {
  // Marked as scanning so that there is something for the shutdown to forget.
  place(e_btle_state_on_no_conn, true);
  deinit_ble_sm(&sm);
  EXPECT_FALSE(ble_scanner_is_running(&sm));
  EXPECT_EQ(0u, sm.scanner.stack_id);
  EXPECT_EQ(static_cast<uint32_t>(e_btle_state_on_no_conn), sm.state);
  EXPECT_TRUE(calls.empty());
}

// One switch of state: where it starts and ends, the conditions it meets, and the hook calls
// expected in exact order.
struct SwitchCase {
  const char* name;
  uint32_t from;
  uint32_t to;
  bool connected;
  bool non_conn;
  int adv_ret;
  Calls expected;
};

TEST_F(BleSmTest, EntryAndExitActions) {
  // Exit calls of the old state come before entry calls of the new one. From 1 to 5, "adv 000" and
  // "reload" belong to leaving pairing, while "csi 81 1 2" and "adv 111" belong to entering. The
  // last number of a csi entry is the on mode: 1 for state 4, 2 for state 5, 3 for state 6 and 0
  // for idle.
  const std::vector<SwitchCase> cases = {
      {"idle to pairing as peripheral", 0, 1, false, false, 0, {"wipe", "adv 101"}},
      {"pairing while a phone is connected", 0, 1, true, false, 0, {"disc_central", "wipe", "adv 101"}},
      {"pairing failing to advertise keeps state", 0, 1, false, false, -4, {"wipe", "adv 101"}},
      {"pairing left for on as peripheral",
       1,
       5,
       false,
       false,
       0,
       {"adv 000", "reload", "csi 81 1 2", "adv 111"}},
      {"bonded while connected, announced on leaving",
       1,
       2,
       true,
       false,
       0,
       {"adv 000", "reload", "adv 110", "find 010203040545 r", "wl_set e0e1e2e3e4e5"}},
      {"on as peripheral while connected", 0, 5, true, false, 0, {"csi 81 1 2"}},
      {"on both while connected, no non-connectable", 0, 6, true, false, 0, {"csi 81 1 3", "scan 50 20"}},
      {"on both while connected, non-connectable",
       0,
       6,
       true,
       true,
       0,
       {"csi 81 1 3", "adv 110", "scan 50 20"}},
      {"on both failing to advertise does not scan", 0, 6, false, false, -4, {"csi 81 1 3", "adv 111"}},
      {"on as central with non-connectable", 0, 4, false, true, 0, {"csi 81 1 1", "scan 50 20", "adv 110"}},
      {"on as central drops the phone", 0, 4, true, false, 0, {"csi 81 1 1", "disc_central", "scan 50 20"}},
      {"central to idle", 4, 0, false, true, 0, {"adv 000", "scan 0 0", "disc_all", "csi 81 1 0"}},
      {"both to presleep while connected",
       6,
       8,
       true,
       false,
       0,
       {"scan 0 0", "disc_all", "disc_central", "adv 001", "adv 010"}},
      {"peripheral to presleep", 5, 8, false, false, 0, {"adv 001", "adv 010"}},
      {"peripheral to idle while connected drops the phone",
       5,
       0,
       true,
       false,
       0,
       {"disc_central", "csi 81 1 0"}},
      {"presleep to sleep", 8, 9, false, false, 0, {"adv 111"}},
      {"sleep to on as peripheral", 9, 5, false, false, 0, {"csi 81 1 2", "adv 111"}},
      {"pairing as central to idle",
       3,
       0,
       false,
       false,
       0,
       {"cancel 000000000000", "scan 0 0", "csi 81 1 0"}},
      {"idle to pairing as central", 0, 3, false, false, 0, {}},
      {"idle to no connections", 0, 7, false, false, 0, {}},
      {"pairing-on to idle", 2, 0, false, false, 0, {"adv 001", "csi 81 1 0"}},
  };
  for (const SwitchCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The machine and the attributes start anew for each row, since the one before may have left a
    // phone connected or a scan running.
    SetUp();
    calls.clear();
    // States 3, 4 and 6 are the central ones, and these are placed with a scan in progress so that
    // leaving them shows "scan 0 0".
    place(c.from, c.from == 3 || c.from == 4 || c.from == 6);
    if (c.connected)
      phone_connected();
    sm.enable_non_conn_adv = c.non_conn;
    adv_ret = c.adv_ret;
    ble_sm_switch_state(&sm, c.to);
    // Holds for the rows with a failing start too: an error from advertising does not take the
    // machine back to the old state.
    EXPECT_EQ(c.to, sm.state);
    EXPECT_EQ(c.expected, calls);
  }
}

TEST_F(BleSmTest, FindSlavesAndScannerFollowCentralStates) {
  // Entering a central state sets both the attribute and the scanner flag, and leaving it must
  // clear both.
  ble_sm_switch_state(&sm, e_btle_state_on_both);
  EXPECT_EQ(1u, adbi_get(e_adbi_find_slaves));
  EXPECT_TRUE(ble_scanner_is_running(&sm));
  ble_sm_switch_state(&sm, e_btle_state_on_slave);
  EXPECT_EQ(0u, adbi_get(e_adbi_find_slaves));
  EXPECT_FALSE(ble_scanner_is_running(&sm));
}

TEST_F(BleSmTest, SameOrInvalidStateRunsNothing) {
  place(e_btle_state_on_slave);
  ble_sm_switch_state(&sm, e_btle_state_on_slave);
  // The sleep state is 9, so 10 is the first number past it; 0xFFFFFFFF would pass an upper bound
  // check done on a signed value, as it turns into -1.
  ble_sm_switch_state(&sm, 10);
  ble_sm_switch_state(&sm, 0xFFFFFFFFu);
  EXPECT_EQ(static_cast<uint32_t>(e_btle_state_on_slave), sm.state);
  EXPECT_TRUE(calls.empty());
}

TEST_F(BleSmTest, WhiteListResetFailureRestartsChipWithoutAdvertising) {
  for (int code : {-14, -16}) {
    SCOPED_TRACE(code);
    calls.clear();
    // Back to idle for each code, because a switch to the state already held runs nothing and the
    // second round would then prove nothing.
    place(e_btle_state_idle);
    wipe_ret = code;
    ble_sm_switch_state(&sm, e_btle_state_pair_slave);
    // The restart takes the place of advertising: with the white list in an unknown condition, no
    // "adv 101" may follow.
    EXPECT_EQ((Calls{"wipe", "restart"}), calls);
  }
}

TEST_F(BleSmTest, SoftWhiteListChangeReloadedWhenSleeping) {
  place(e_btle_state_presleep);
  soft_pending = true;
  ble_sm_switch_state(&sm, e_btle_state_sleep);
  // Advertising stops before the white list is reloaded and starts again after it, and the pending
  // mark is cleared once the reload is done. With nothing pending the same switch gives just "adv
  // 111", as in the table above.
  EXPECT_EQ((Calls{"adv 000", "reload", "clear_soft", "adv 111"}), calls);
  calls.clear();
  // Set by hand so that the drop to 0 on leaving sleep can be seen.
  adbi_set(e_adbi_advertising, 1);
  ble_sm_switch_state(&sm, e_btle_state_on_slave);
  EXPECT_EQ(0u, adbi_get(e_adbi_advertising));
}

// conn id 0x01020304, role 0, address 11..16 (byte 5 = 0x56), random.
const uint8_t kPeripheralLink[16] = {0x04, 0x03, 0x02, 0x01, 0x00, 0x11, 0x12, 0x13,
                                     0x14, 0x15, 0x56, 0x00, 0x01, 0x00, 0x00, 0x00};

TEST_F(BleSmTest, PeripheralLinkUpRecordedAndPosted) {
  ASSERT_EQ(0, ble_sm_post_event(&sm, BLE_SM_EVT_GATT_CONN, kPeripheralLink, sizeof kPeripheralLink));
  EXPECT_EQ(1, sm.slave.connected);
  // The id is read lowest byte first, so 04 03 02 01 gives 0x01020304. The address follows the
  // role at offset 5, and the address type starts at offset 12.
  EXPECT_EQ(0x01020304u, sm.slave.conn_id);
  EXPECT_EQ(1u, sm.slave.addr_type);
  EXPECT_EQ("111213141556", hex6(sm.slave.addr));
  EXPECT_EQ((Calls{"conn_sl"}), calls);
}

TEST_F(BleSmTest, PhoneInPairingAnnouncedOnlyWhenLeaving) {
  place(e_btle_state_pair_slave);
  // Posting the link event fills in the link record, but the tests set the attribute themselves;
  // without it the later switch would find no phone to announce.
  adbi_set(e_adbi_connected, 1);
  ble_sm_post_event(&sm, BLE_SM_EVT_GATT_CONN, kPeripheralLink, sizeof kPeripheralLink);
  calls.clear();
  // In pairing state the connection is accepted with 0 and nothing is looked up; the lookup waits
  // for the switch out of pairing.
  EXPECT_EQ(0, ble_sm_event_slave_conn(&sm));
  EXPECT_TRUE(calls.empty());
  ble_sm_switch_state(&sm, e_btle_state_pair_slave_on);
  // Address byte 5 is 0x56: bits 7-6 are 01, a resolvable private address.
  EXPECT_EQ((Calls{"adv 000", "reload", "adv 110", "find 111213141556 r", "wl_set e0e1e2e3e4e5"}), calls);
  EXPECT_TRUE(sm.slave.has_wl_device);
}

TEST_F(BleSmTest, UnknownPeerLeavesWhiteListEntryUnset) {
  place(e_btle_state_on_slave);
  adbi_set(e_adbi_connected, 1);
  // With the lookup failing, the connection still counts as handled, but no entry is kept for the
  // disconnection to clear.
  in_wl = false;
  ble_sm_post_event(&sm, BLE_SM_EVT_GATT_CONN, kPeripheralLink, sizeof kPeripheralLink);
  calls.clear();
  EXPECT_EQ(0, ble_sm_event_slave_conn(&sm));
  EXPECT_EQ((Calls{"find 111213141556 r"}), calls);
  EXPECT_FALSE(sm.slave.has_wl_device);
  calls.clear();
  // Cleared before the event, since advertising starts again only when the attribute says that no
  // phone is left.
  adbi_set(e_adbi_connected, 0);
  EXPECT_EQ(0, ble_sm_event_slave_disc(&sm));
  EXPECT_EQ((Calls{"adv 111"}), calls);  // no white-list entry to clear
}

TEST_F(BleSmTest, SlaveConnectionByState) {
  struct Case {
    uint32_t state;
    int adv_ret;
    int result;
    Calls expected;
  };
  // In state 6 non-connectable advertising is started before the peer is looked up. If that start
  // fails with -4, the event returns -17 and the lookup is skipped; state 5 goes straight to the
  // lookup.
  const std::vector<Case> cases = {
      {0, 0, 0, {}},
      {1, 0, 0, {}},
      {2, 0, 0, {"find 010203040545 r", "wl_set e0e1e2e3e4e5"}},
      {5, 0, 0, {"find 010203040545 r", "wl_set e0e1e2e3e4e5"}},
      {6, 0, 0, {"adv 110", "find 010203040545 r", "wl_set e0e1e2e3e4e5"}},
      {6, -4, -17, {"adv 110"}},
      {7, 0, 0, {}},
      {9, 0, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    calls.clear();
    place(c.state);
    phone_connected();
    adv_ret = c.adv_ret;
    EXPECT_EQ(c.result, ble_sm_event_slave_conn(&sm));
    EXPECT_EQ(c.expected, calls);
  }
}

TEST_F(BleSmTest, SlaveDisconnectionByState) {
  struct Case {
    uint32_t state;
    bool still_connected;
    int adv_ret;
    int result;
    Calls expected;
  };
  // The white list entry is cleared first in every row. Advertising then resumes in the form the
  // state needs: 101 for pairing, 111 for states 5 and 9, 010 for presleep. It stays off in idle
  // and in state 7, and also when the attribute still shows a phone.
  const std::vector<Case> cases = {
      {0, false, 0, 0, {"wl_clear e0e1e2e3e4e5"}},
      {1, false, 0, 0, {"wl_clear e0e1e2e3e4e5", "adv 101"}},
      {5, false, 0, 0, {"wl_clear e0e1e2e3e4e5", "adv 111"}},
      {9, false, -4, -17, {"wl_clear e0e1e2e3e4e5", "adv 111"}},
      {8, false, 0, 0, {"wl_clear e0e1e2e3e4e5", "adv 010"}},
      {5, true, 0, 0, {"wl_clear e0e1e2e3e4e5"}},
      {7, false, 0, 0, {"wl_clear e0e1e2e3e4e5"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    place(c.state);
    phone_connected();
    // The entry is put in place by hand; without this flag there would be no wl_clear, as
    // UnknownPeerLeavesWhiteListEntryUnset shows.
    sm.slave.has_wl_device = true;
    for (int i = 0; i < 6; ++i)
      sm.slave.wl_device[i] = static_cast<uint8_t>(0xE0 + i);
    adbi_set(e_adbi_connected, c.still_connected ? 1 : 0);
    adv_ret = c.adv_ret;
    calls.clear();
    EXPECT_EQ(c.result, ble_sm_event_slave_disc(&sm));
    EXPECT_EQ(c.expected, calls);
    // The link record is cleared in each row, including the one whose advertising fails.
    EXPECT_EQ(0, sm.slave.connected);
  }
}

TEST_F(BleSmTest, NotifyByState) {
  struct Case {
    uint32_t state;
    bool connected;
    int adv_ret;
    int result;
    Calls expected;
  };
  // With no phone, states 1, 2 and 6 stop connectable advertising and start it again, while
  // presleep only stops it. With a phone in state 5, the phone is notified and the non-connectable
  // form is started instead. A failed start comes back as -17 whatever code the stack gave.
  const std::vector<Case> cases = {
      {1, false, 0, 0, {"adv 001", "adv 101"}},
      {2, false, 0, 0, {"adv 001", "adv 111"}},
      {6, false, -4, -17, {"adv 001", "adv 111"}},
      {8, false, 0, 0, {"adv 001"}},
      {5, true, 0, 0, {"notify_ap", "adv 110"}},
      {5, true, -4, -17, {"notify_ap", "adv 110"}},
      {0, false, 0, 0, {}},
      {4, false, 0, 0, {}},
      {9, false, 0, 0, {}},
      {7, false, 0, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    place(c.state);
    adbi_set(e_adbi_connected, c.connected ? 1 : 0);
    adv_ret = c.adv_ret;
    calls.clear();
    EXPECT_EQ(c.result, ble_sm_event_notify(&sm));
    EXPECT_EQ(c.expected, calls);
  }
}

TEST_F(BleSmTest, EventEntryChecksLengthsAndTypes) {
  struct Case {
    uint32_t type;
    uint32_t length;
    int result;
    Calls expected;
  };
  // Sized for the longest event tried here, 24 bytes; the first byte is the switch value.
  uint8_t payload[24] = {1};
  // Lengths are tried at the edge: 23 bytes for 0x2008 give -6 and call nothing, while 24 pass.
  // Types on either side of the known range give -1. The connection manager gets the type
  // unchanged, so 0x2004 shows up as 8196 in decimal.
  const std::vector<Case> cases = {
      {0x2000, 0, -6, {}},
      {0x2000, 1, 0, {"set_switch 1"}},
      {0x2004, 15, -6, {}},
      {0x2004, 16, 0, {"conn_mgr 8196 16"}},
      {0x2005, 6, -6, {}},
      {0x2005, 7, 0, {"conn_mgr 8197 7"}},
      {0x2006, 15, -6, {}},
      {0x2007, 15, -6, {}},
      {0x2008, 23, -6, {}},
      {0x2008, 24, 0, {"conn_mgr 8200 24"}},
      {0x2002, 0, 0, {"update_dis"}},
      {0x200A, 0, -1, {}},
      {0x1FFF, 0, -1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    calls.clear();
    EXPECT_EQ(c.result, ble_sm_post_event(&sm, c.type, payload, c.length));
    EXPECT_EQ(c.expected, calls);
  }
  calls.clear();
  // The value 2 must arrive as 2, not squeezed to a yes or no.
  payload[0] = 2;
  ble_sm_post_event(&sm, BLE_SM_EVT_REQ_APC_SW, payload, 1);
  payload[4] = 1;  // the camera is the central of this link
  ble_sm_post_event(&sm, BLE_SM_EVT_GATT_CONN, payload, 16);
  // The role byte at offset 4 decides where a link goes. With 1 the event is passed on as 8198,
  // which is 0x2006, and the peripheral link record stays empty.
  EXPECT_EQ((Calls{"set_switch 2", "conn_mgr 8198 16"}), calls);
  EXPECT_EQ(0, sm.slave.connected);
  // A null payload is refused with the same code as a short one, even though the length given is
  // enough.
  EXPECT_EQ(-6, ble_sm_post_event(&sm, BLE_SM_EVT_GATT_CONN, nullptr, 16));
}

TEST_F(BleSmTest, HostOffSkipsInformationAndApNotices) {
  adbi_set(e_adbi_processor_on, 0);
  place(e_btle_state_on_slave);
  for (uint32_t t : {0x2002u, 0x2003u, 0x2009u})
    EXPECT_EQ(0, ble_sm_post_event(&sm, t, nullptr, 0));
  EXPECT_TRUE(calls.empty());
  adbi_set(e_adbi_processor_on, 1);
  EXPECT_EQ(0, ble_sm_post_event(&sm, 0x2009, nullptr, 0));
  // The same event with the host on restarts advertising just as NotifyByState expects for a state
  // without a phone.
  EXPECT_EQ((Calls{"adv 001", "adv 111"}), calls);
}

TEST_F(BleSmTest, SsidChangeOnlyWhenDifferent) {
  adbs_set(e_adbs_ssid, "cam", 3);
  adbs_set(e_adbs_new_ssid, "cam", 3);
  adbs_set(e_adbs_password, "pw123456", 8);
  adbs_set(e_adbs_new_password, "pw123456", 8);
  ble_sm_post_event(&sm, BLE_SM_EVT_CHG_SSID_PW, nullptr, 0);
  EXPECT_TRUE(calls.empty());
  // The name is still the same; a difference in the password alone is enough to apply the change.
  adbs_set(e_adbs_new_password, "pw654321", 8);
  ble_sm_post_event(&sm, BLE_SM_EVT_CHG_SSID_PW, nullptr, 0);
  EXPECT_EQ((Calls{"set_ssid"}), calls);
}

TEST_F(BleSmTest, ScannerModes) {
  EXPECT_EQ(-1, ble_scanner_start(&sm, 2));
  EXPECT_EQ(-1, ble_scanner_start(&sm, -1));
  EXPECT_FALSE(ble_scanner_is_running(&sm));
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(0, ble_scanner_start(&sm, 1));
  EXPECT_TRUE(ble_scanner_is_running(&sm));
  // A bad mode is refused before anything is touched, so the scan already running goes on.
  EXPECT_EQ(-1, ble_scanner_start(&sm, 2));
  EXPECT_TRUE(ble_scanner_is_running(&sm));
  ble_scanner_stop(&sm);
  EXPECT_FALSE(ble_scanner_is_running(&sm));
  sm.hooks.scan = [this](uint32_t, uint32_t) {
    calls.push_back("scan fails");
    return -26;
  };
  EXPECT_EQ(0, ble_scanner_start(&sm, 0));  // running whatever the stack said
  EXPECT_TRUE(ble_scanner_is_running(&sm));
  // The two refused starts leave no trace in the list, and mode 1 asks for 30 and 30 where the on
  // states ask for 50 and 20.
  EXPECT_EQ((Calls{"scan 30 30", "scan 0 0", "scan fails"}), calls);
}

TEST_F(BleSmTest, PairingWithSensorStopsScan) {
  place(e_btle_state_pair_master, true);
  const uint8_t a[6] = {0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6};
  EXPECT_EQ(0, ble_sm_event_start_pair_sens(&sm, a, 0, 3));
  // The scan has to stop before pairing begins; the other order would fail here.
  EXPECT_EQ((Calls{"scan 0 0", "pair a1a2a3a4a5a6 0 3"}), calls);
  sm.hooks.cancel_sl_pairing = [](const uint8_t*, uint32_t) { return -5; };
  // The hook's own code is passed back unchanged, unlike advertising errors, which turn into -17.
  EXPECT_EQ(-5, ble_sm_event_stop_pair_sens(&sm, a, 0));
}

TEST_F(BleSmTest, RolesAndOnModes) {
  // Both tables are indexed by state number. States 3, 4 and 6 are central, but pairing as
  // central, state 3, has no on mode.
  const int central[BLE_STATE_COUNT] = {0, 0, 0, 1, 1, 0, 1, 0, 0, 0};
  const int on_mode[BLE_STATE_COUNT] = {0, 0, 0, 0, 1, 2, 3, 0, 0, 0};
  for (uint32_t s = 0; s < BLE_STATE_COUNT; ++s) {
    SCOPED_TRACE(s);
    place(s);
    EXPECT_EQ(central[s], ble_sm_is_central(&sm));
    EXPECT_EQ(on_mode[s], ble_sm_get_on_mode(&sm));
  }
  EXPECT_EQ(3, btle_calc_on_mode(true, true));
  EXPECT_EQ(2, btle_calc_on_mode(true, false));
  EXPECT_EQ(1, btle_calc_on_mode(false, true));
  // With neither flag set the result is 2, the same as for the first flag alone, so there is no
  // zero result to handle.
  EXPECT_EQ(2, btle_calc_on_mode(false, false));
}

TEST_F(BleSmTest, SwitchOnStateModes) {
  struct Case {
    int mode;
    bool dual;
    bool avail;
    int result;
    uint32_t state;
  };
  // Modes 1 to 3 lead to states 4 to 6, and mode 4 to state 7. Mode 5 chooses by the two flags:
  // both give 6, the first alone 5, the second alone 4. Mode 0 succeeds without leaving idle,
  // while 6 is refused with -2.
  const std::vector<Case> cases = {
      {1, false, false, 0, 4}, {2, false, false, 0, 5},  {3, false, false, 0, 6},
      {4, false, false, 0, 7}, {5, true, true, 0, 6},    {5, true, false, 0, 5},
      {5, false, true, 0, 4},  {6, false, false, -2, 0}, {0, false, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    place(e_btle_state_idle);
    EXPECT_EQ(c.result, switch_on_state(&sm, c.mode, c.dual, c.avail));
    EXPECT_EQ(c.state, sm.state);
  }
}

TEST_F(BleSmTest, Copy16) {
  uint8_t src[16], dst[16] = {};
  for (int i = 0; i < 16; ++i)
    src[i] = static_cast<uint8_t>(i * 7);
  ble_copy16(dst, src);
  EXPECT_EQ(0, std::memcmp(src, dst, 16));
}

}  // namespace
