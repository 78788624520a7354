/*
 * Checks how the connection manager turns scan hits, pairing requests, raw link records and status
 * changes into entries of its connection list and calls on its hooks. The fixture replaces the
 * hooks with lambdas that append a line of text to one shared list, so a test compares which hooks
 * ran, with what arguments and in what order. Tests mostly clear that list after their setup
 * steps, so that the comparison covers just the step under test. Entry 0 belongs to a pairing,
 * entries 1 to 6 to known peripherals found by scanning. The last test works without the fixture
 * and reads the calls recorded by the simulated Bluetooth stack.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "attrDb.h"
#include "bleConnMgr.h"
#include "btsim.h"
#include "btstack.h"
#include "gattStream.h"

namespace {

using Calls = std::vector<std::string>;
using Bytes = std::vector<uint8_t>;

// Six bytes give twelve digits, and the thirteenth place holds the terminator. Bytes are printed
// in memory order, so {1, 2, 3, 4, 5, 0x45} becomes "010203040545".
std::string hex6(const uint8_t* a) {
  char s[13];
  std::snprintf(s, sizeof s, "%02x%02x%02x%02x%02x%02x", a[0], a[1], a[2], a[3], a[4], a[5]);
  return s;
}

class ConnMgrTest : public ::testing::Test {
 protected:
  ConnMgr m;
  Calls calls;
  // The default passes both attribute checks. The case table below clears one bit at a time: 0x15
  // lacks 0x40 and is no peripheral, 0x45 lacks 0x10 and has no auto-connect.
  uint32_t wl_attrib = 0x55;
  bool in_wl = true;
  int start_ret = 0;
  // Answers the link_active hook by connection index. Tests flip it by hand, because the link
  // hooks here only record and bring no real link up or down.
  std::vector<bool> active = std::vector<bool>(MAX_NUM_CONNECTED_PEER, false);
  Bytes conn_on;

  void SetUp() override {
    adb_init();
    // Scan hits are looked up only while this is set; with 0 the manager returns before calling
    // wl_find, as the first auto-connect case shows.
    adbi_set(e_adbi_find_slaves, 1);
    ConnMgrHooks& h = m.hooks;
    h.wl_find = [this](const uint8_t* addr, bool res, BtleClient* out) {
      calls.push_back(std::string("find ") + hex6(addr) + (res ? " r" : " p"));
      // On a miss the output record is left as it was, so only the return value tells the manager
      // that the device is unknown.
      if (!in_wl)
        return false;
      std::memcpy(out->addr, addr, 6);
      out->attrib = wl_attrib;
      out->ltk[0] = 0x11;
      // The low byte comes first: 0x34, 0x12 is read back from the entry as 0x1234.
      out->ediv[0] = 0x34;
      out->ediv[1] = 0x12;
      return true;
    };
    h.wl_clear_connected_bit = [this](const uint8_t* a) { calls.push_back("wl_conn_bit " + hex6(a)); };
    h.wl_set_connected = [this](const uint8_t* a, bool on) {
      calls.push_back("wl_conn " + hex6(a) + (on ? " 1" : " 0"));
    };
    h.set_reconnect = [this](const uint8_t* a) { calls.push_back("reconnect " + hex6(a)); };
    h.link_start = [this](int idx) {
      calls.push_back("start " + std::to_string(idx));
      // Zero lets the link start succeed. A test sets start_ret to a negative value to see the
      // manager undo its entry.
      return start_ret;
    };
    h.link_event = [this](int idx, LinkEvent ev, int st) {
      calls.push_back("event " + std::to_string(idx) + " " + std::to_string(ev) + " " + std::to_string(st));
    };
    h.link_active = [this](int idx) { return active[static_cast<size_t>(idx)]; };
    h.link_disconnect = [this](int idx) { calls.push_back("disconnect " + std::to_string(idx)); };
    h.post_ind = [this](uint32_t t) { calls.push_back("post " + std::to_string(t)); };
    // Keeps just the latest record and adds nothing to calls, so this hook's place in the order is
    // not checked.
    h.conn_on = [this](const uint8_t* rec, int len) { conn_on.assign(rec, rec + len); };
    // The hooks survive this call: tests run it again for a fresh connection list and go on
    // recording without setting them anew.
    init_conn_mgr(&m, 1);
  }

  // The addresses differ in the last byte alone. That byte is the most significant one, so it also
  // decides the kind of a random address in the pairing cases.
  static Bytes addr(uint8_t last) { return Bytes{1, 2, 3, 4, 5, last}; }

  // A connection-status record: status, pairing flag, address, type, index.
  static Bytes status_rec(uint8_t status, const Bytes& a, int idx) {
    Bytes p(CONN_STATUS_LEN, 0);
    p[0] = status;
    std::memcpy(&p[2], a.data(), 6);
    // The index takes four bytes from here, low byte first. The other three stay zero, which is
    // enough for small indices; the test for -1 fills all four itself.
    p[12] = static_cast<uint8_t>(idx);
    return p;
  }

  // The index is at byte 0, the kind at byte 4 and the value from byte 8. The value must fit in
  // the rest of the record, because the copy has no limit of its own.
  static Bytes info_rec(int idx, int kind, const Bytes& value) {
    Bytes p(PAIRING_INFO_LEN, 0);
    p[0] = static_cast<uint8_t>(idx);
    p[4] = static_cast<uint8_t>(kind);
    std::copy(value.begin(), value.end(), p.begin() + 8);
    return p;
  }
};

// Each case fails one condition later than the one before it, so the length of the expected list
// shows how far the decision got. When another link is already connecting, the address is only
// noted for reconnection.
TEST_F(ConnMgrTest, AutoConnectDecisions) {
  struct Case {
    const char* name;
    uint32_t find_slaves;
    bool in_wl;
    uint32_t attrib;
    int connecting;
    Calls expected;
  };
  const std::vector<Case> cases = {
      {"not scanning for peripherals", 0, true, 0x55, 0, {}},
      {"unknown device", 1, false, 0x55, 0, {"find 010203040545 r"}},
      {"not a peripheral", 1, true, 0x15, 0, {"find 010203040545 r"}},
      {"no auto-connect bit", 1, true, 0x45, 0, {"find 010203040545 r"}},
      {"another link connecting", 1, true, 0x55, 1, {"find 010203040545 r", "reconnect 010203040545"}},
      {"connects", 1, true, 0x55, 0, {"find 010203040545 r", "wl_conn_bit 010203040545", "start 1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    init_conn_mgr(&m, 1);
    calls.clear();
    adbi_set(e_adbi_find_slaves, c.find_slaves);
    in_wl = c.in_wl;
    wl_attrib = c.attrib;
    // Set after init_conn_mgr, so that the case's own value is in force when the scan hit arrives.
    m.num_connecting = c.connecting;
    // The result is 0 whether or not a link is started, so only the recorded calls tell the cases
    // apart.
    EXPECT_EQ(0, ble_conn_mgr_found_scan(&m, addr(0x45).data(), 1));
    EXPECT_EQ(c.expected, calls);
  }
  // These checks read what the last case left behind, so "connects" has to stay at the end of the
  // table.
  EXPECT_EQ(1, m.conn_list_num);
  EXPECT_EQ(1, m.conn_list[1].conn_type);
  EXPECT_EQ(0x1234, m.conn_list[1].ediv);
  EXPECT_EQ(0x11, m.conn_list[1].ltk[0]);
  // Found again while its link is up: not connected twice.
  m.num_connecting = 0;
  calls.clear();
  EXPECT_EQ(0, ble_conn_mgr_found_scan(&m, addr(0x45).data(), 1));
  EXPECT_EQ((Calls{"find 010203040545 r"}), calls);
}

TEST_F(ConnMgrTest, SixKnownPeripheralsAndOnePairing) {
  for (uint8_t i = 0; i < 6; ++i) {
    // With a link still counted as connecting, the next hit would only be noted for reconnection
    // and take no entry.
    m.num_connecting = 0;
    ASSERT_EQ(0, ble_conn_mgr_found_scan(&m, addr(i).data(), 0));
  }
  m.num_connecting = 0;
  EXPECT_EQ(-6, ble_conn_mgr_found_scan(&m, addr(6).data(), 0));  // no free slot
  EXPECT_FALSE(m.conn_list[0].alloc);
  EXPECT_EQ(0, ble_conn_mgr_sl_pairing(&m, addr(0x77).data(), 0, 3));
  // Six scanned peripherals and the pairing, which got entry 0 although the scan had just been
  // refused for lack of a slot.
  EXPECT_EQ(7, m.conn_list_num);
  EXPECT_EQ(3, ble_conn_mgr_get_pairing_flags(&m, 0));
  EXPECT_EQ(0, ble_conn_mgr_get_pairing_flags(&m, 1));
  // Round robin: freeing 2 and 5 hands out 1..6 after the last one given.
  free_conn_struc(&m, 2);
  free_conn_struc(&m, 5);
  // The last entry given was 6, so the search wraps to 1, finds it taken and stops at 2. The next
  // one goes on from 3 and reaches 5.
  EXPECT_EQ(2, alloc_conn_struc(&m, false));
  EXPECT_EQ(5, alloc_conn_struc(&m, false));
  EXPECT_EQ(-1, alloc_conn_struc(&m, false));
  // Both kinds are used up: 1 to 6 are taken again and entry 0 is still held by the pairing.
  EXPECT_EQ(-1, alloc_conn_struc(&m, true));
}

// One pairing runs at a time. Asking again for the same address gives -26, while another address
// gives the general refusal -6.
TEST_F(ConnMgrTest, PairingStartRules) {
  EXPECT_EQ(-6, ble_conn_mgr_sl_pairing(&m, nullptr, 0, 0));
  ASSERT_EQ(0, ble_conn_mgr_sl_pairing(&m, addr(0x10).data(), 1, 1));
  EXPECT_EQ(1, m.sl_pairing_inprog);
  EXPECT_EQ(-26, ble_conn_mgr_sl_pairing(&m, addr(0x10).data(), 1, 1));
  EXPECT_EQ(-6, ble_conn_mgr_sl_pairing(&m, addr(0x11).data(), 1, 1));
  // Cancelling with an all-zero address takes the pairing's own.
  calls.clear();
  const uint8_t z[6] = {};
  EXPECT_EQ(0, ble_conn_mgr_cancel_sl_pairing(&m, z));
  EXPECT_EQ((Calls{"disconnect 0"}), calls);
  // The cancel call clears this itself, without waiting for the link to report its disconnection.
  EXPECT_EQ(0, m.sl_pairing_inprog);
  EXPECT_EQ(-6, ble_conn_mgr_cancel_sl_pairing(&m, addr(0x99).data()));

  ConnMgr none;
  // The copied lambdas still point at this fixture, so the second manager would record into the
  // same list.
  none.hooks = m.hooks;
  init_conn_mgr(&none, 0);
  EXPECT_EQ(-8, ble_conn_mgr_sl_pairing(&none, addr(1).data(), 0, 0));
  start_ret = -4;
  init_conn_mgr(&m, 1);
  // Pairing hands the hook's own code back to the caller, unlike the scan path, which turns a
  // failed start into -6. The entry and the progress flag are both undone.
  EXPECT_EQ(-4, ble_conn_mgr_sl_pairing(&m, addr(0x10).data(), 0, 0));
  EXPECT_FALSE(m.conn_list[0].alloc);
  EXPECT_EQ(0, m.sl_pairing_inprog);
}

TEST_F(ConnMgrTest, LinkEventsReachTheEntry) {
  ASSERT_EQ(0, ble_conn_mgr_found_scan(&m, addr(0x20).data(), 0));
  calls.clear();
  Bytes st = status_rec(0, addr(0x20), 1);
  // One byte short of a full record, so it is refused and no event is passed on.
  EXPECT_EQ(-6, ble_conn_mgr_conn_status(&m, st.data(), 15));
  EXPECT_EQ(0, ble_conn_mgr_conn_status(&m, st.data(), 16));
  // Index 3 is within the list but has no allocated entry. The -1 further down must be refused
  // before it is used to index the list.
  Bytes bad = status_rec(0, addr(0x20), 3);
  EXPECT_EQ(-6, ble_conn_mgr_conn_status(&m, bad.data(), 16));
  bad[12] = 0xFF;
  bad[13] = bad[14] = bad[15] = 0xFF;  // -1
  EXPECT_EQ(-6, ble_conn_mgr_conn_status(&m, bad.data(), 16));

  // GATT connection: conn id 0x00000142, the camera central, the address at byte 5.
  Bytes g = {0x42, 0x01, 0, 0, 1, 1, 2, 3, 4, 5, 0x20, 0, 0, 0, 0, 0};
  EXPECT_EQ(0, ble_conn_mgr_ind_gatt_conn(&m, g.data(), 16));
  // Bytes 0x42, 0x01 make 0x142, low byte first.
  EXPECT_EQ(0x142, m.conn_list[1].conn_id);
  g[10] = 0x21;
  // This record carries no index, so the entry is found by address; changing the last address byte
  // leaves no match.
  EXPECT_EQ(-6, ble_conn_mgr_ind_gatt_conn(&m, g.data(), 16));

  // The role is found by the whole conn id: a phone's link 0x42 shares the
  // low byte with the peripheral's 0x142 and stays a server link.
  EXPECT_EQ(1, ble_conn_mgr_get_gatt_role(&m, 0x142));
  EXPECT_EQ(0, ble_conn_mgr_get_gatt_role(&m, 0x42));
  // An id that belongs to no entry gets the same answer as a server link.
  EXPECT_EQ(0, ble_conn_mgr_get_gatt_role(&m, 0x143));

  Bytes d(CONN_DISC_LEN, 0);
  // The reason is the first byte, and 0x13 arrives as 19 in the last event.
  d[0] = 0x13;
  std::memcpy(&d[2], addr(0x20).data(), 6);
  EXPECT_EQ(0, ble_conn_mgr_ind_le_disconn(&m, d.data(), 16));
  // The three accepted records give one event each, and the four refused ones give none.
  EXPECT_EQ((Calls{"event 1 0 0", "event 1 1 0", "event 1 2 19"}), calls);
  // The entry still exists after the disconnection record, because the link_event hook here only
  // records and nothing has moved the entry to idle.
  EXPECT_EQ(0, ble_conn_mgr_change_WwRsp(&m, 0x142, 1));
  EXPECT_EQ(1, m.conn_list[1].requireWwRsp);
  EXPECT_EQ(-6, ble_conn_mgr_change_WwRsp(&m, 0x143, 1));
}

// Keys arrive one record at a time and are judged only when the complete record comes. Missing
// keys do not make that call fail; they show as status 1 in the event.
TEST_F(ConnMgrTest, PairingCompleteChecksPeerData) {
  struct Case {
    const char* name;
    uint8_t addr_type;
    uint8_t addr_top;
    bool identity;
    bool ltk, ediv, rand, irk;
    int status;
  };
  // For a random address the two top bits count: 0x45 starts with 01 and is resolvable, so it
  // needs an IRK, while 0xC5 starts with 11 and is static, so it does not.
  const std::vector<Case> cases = {
      {"all keys, identity given", 0, 0x05, true, true, true, true, false, 0},
      {"no identity: the connection address is used", 0, 0x05, false, true, true, true, false, 0},
      {"no LTK", 0, 0x05, true, false, true, true, false, 1},
      {"no EDIV", 0, 0x05, true, true, false, true, false, 1},
      {"no Rand", 0, 0x05, true, true, true, false, false, 1},
      {"resolvable without IRK", 1, 0x45, false, true, true, true, false, 1},
      {"resolvable with IRK", 1, 0x45, false, true, true, true, true, 0},
      {"static random without IRK", 1, 0xC5, false, true, true, true, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    init_conn_mgr(&m, 1);
    ASSERT_EQ(0, ble_conn_mgr_sl_pairing(&m, addr(c.addr_top).data(), c.addr_type, 0));
    // Starting the pairing has already recorded a link start, which must not count in the
    // comparison below.
    calls.clear();
    if (c.ltk)
      ble_conn_mgr_pairing_info(&m, info_rec(0, pinfo_ltk, Bytes(16, 0xAB)).data(), PAIRING_INFO_LEN);
    if (c.ediv)
      ble_conn_mgr_pairing_info(&m, info_rec(0, pinfo_ediv, {0x34, 0x12}).data(), PAIRING_INFO_LEN);
    if (c.rand)
      ble_conn_mgr_pairing_info(&m, info_rec(0, pinfo_rand, Bytes(8, 0xCD)).data(), PAIRING_INFO_LEN);
    if (c.irk)
      ble_conn_mgr_pairing_info(&m, info_rec(0, pinfo_irk, Bytes(16, 0xEF)).data(), PAIRING_INFO_LEN);
    if (c.identity) {
      // The identity address fills the first six bytes and its type stands at byte 8 of the value.
      Bytes v = {9, 8, 7, 6, 5, 4, 0, 0, c.addr_type, 0, 0, 0};
      ble_conn_mgr_pairing_info(&m, info_rec(0, pinfo_identity, v).data(), PAIRING_INFO_LEN);
    }
    EXPECT_EQ(0, ble_conn_mgr_pairing_info(&m, info_rec(0, pinfo_complete, {}).data(), PAIRING_INFO_LEN));
    EXPECT_EQ((Calls{"event 0 3 " + std::to_string(c.status)}), calls);
    if (!c.identity) {
      EXPECT_EQ(hex6(m.conn_list[0].conn_addr), hex6(m.conn_list[0].id_addr));
    }
  }
  EXPECT_EQ(-6, ble_conn_mgr_pairing_info(&m, info_rec(0, pinfo_complete, {}).data(), 23));
  // The three refusals are a short record, an index without an entry and an unknown kind.
  EXPECT_EQ(-6, ble_conn_mgr_pairing_info(&m, info_rec(3, pinfo_failed, {}).data(), PAIRING_INFO_LEN));
  EXPECT_EQ(-6, ble_conn_mgr_pairing_info(&m, info_rec(0, 9, {}).data(), PAIRING_INFO_LEN));
  calls.clear();
  ble_conn_mgr_pairing_info(&m, info_rec(0, pinfo_failed, {}).data(), PAIRING_INFO_LEN);
  ble_conn_mgr_pairing_info(&m, info_rec(0, pinfo_reestablished, {}).data(), PAIRING_INFO_LEN);
  EXPECT_EQ((Calls{"event 0 3 1", "event 0 3 0"}), calls);
}

TEST_F(ConnMgrTest, StatusChangesOfAKnownPeripheral) {
  ASSERT_EQ(0, ble_conn_mgr_found_scan(&m, addr(0x30).data(), 0));
  Bytes g = {0x07, 0, 0, 0, 1, 1, 2, 3, 4, 5, 0x30, 0, 0, 0, 0, 0};
  ble_conn_mgr_ind_gatt_conn(&m, g.data(), 16);
  calls.clear();
  // The going-idle step asks link_active whether some link remains, so the flag follows the status
  // by hand, here and before the idle call.
  active[1] = true;
  ble_conn_mgr_change_conn_status(&m, 1, conn_status_on);
  // The record holds the conn id from byte 1, low byte first, and the address from byte 5.
  Bytes expect_on(GSS_CONN_ON_LEN, 0);
  expect_on[0] = 5;
  expect_on[1] = 7;
  const Bytes id = addr(0x30);  // the white-list entry's address
  std::copy(id.begin(), id.end(), expect_on.begin() + 5);
  EXPECT_EQ(expect_on, conn_on);
  EXPECT_EQ(1, m.conn_list[1].whitelist_connected);
  active[1] = false;
  ble_conn_mgr_change_conn_status(&m, 1, conn_status_idle);
  // The white list is updated before the notice that no link is active, 24576 being 0x6000. Going
  // idle also frees the entry.
  EXPECT_EQ((Calls{"wl_conn 010203040530 1", "wl_conn 010203040530 0", "post 24576"}), calls);
  EXPECT_FALSE(m.conn_list[1].alloc);
  EXPECT_EQ(0, m.conn_list_num);
}

// The status climbs 1, 2, 3 with connecting, GATT connected and on. Once at 3 it outlives the
// link, and only the next pairing start sets it back to 0.
TEST_F(ConnMgrTest, PairingStatusSurvivesOncePaired) {
  ASSERT_EQ(0, ble_conn_mgr_sl_pairing(&m, addr(0x40).data(), 0, 0));
  ble_conn_mgr_change_conn_status(&m, 0, conn_status_connecting);
  EXPECT_EQ(1, m.pairing_status);
  ble_conn_mgr_change_conn_status(&m, 0, conn_status_gatt_connected);
  EXPECT_EQ(2, m.pairing_status);
  ble_conn_mgr_change_conn_status(&m, 0, conn_status_on);
  EXPECT_EQ(3, m.pairing_status);
  EXPECT_EQ(0, m.sl_pairing_inprog);
  ble_conn_mgr_change_conn_status(&m, 0, conn_status_idle);
  EXPECT_EQ(3, m.pairing_status);
  EXPECT_FALSE(m.conn_list[0].alloc);
  // An unfinished pairing going idle resets the status.
  ASSERT_EQ(0, ble_conn_mgr_sl_pairing(&m, addr(0x40).data(), 0, 0));
  EXPECT_EQ(0, m.pairing_status);
  ble_conn_mgr_change_conn_status(&m, 0, conn_status_connecting);
  ble_conn_mgr_change_conn_status(&m, 0, conn_status_idle);
  EXPECT_EQ(0, m.pairing_status);
  // Entries run from 0 to 6, so 7 is the first index outside the list.
  ble_conn_mgr_change_conn_status(&m, 7, conn_status_idle);  // ignored
}

TEST_F(ConnMgrTest, IdleNoticeOnlyWhenNoLinkActive) {
  ASSERT_EQ(0, ble_conn_mgr_found_scan(&m, addr(0x50).data(), 0));
  m.num_connecting = 0;
  ASSERT_EQ(0, ble_conn_mgr_found_scan(&m, addr(0x51).data(), 0));
  active[1] = active[2] = true;
  // Set directly in place of a change to conn_status_on, which would also set it but record
  // further calls.
  m.conn_list[1].whitelist_connected = m.conn_list[2].whitelist_connected = 1;
  calls.clear();
  active[1] = false;
  ble_conn_mgr_change_conn_status(&m, 1, conn_status_idle);
  // No notice is posted, because link 2 is still active.
  EXPECT_EQ((Calls{"wl_conn 010203040550 0"}), calls);
  EXPECT_EQ(1, ble_conn_mgr_num_active_slaves(&m));
  calls.clear();
  ble_conn_mgr_disc_all_slaves(&m);
  EXPECT_EQ((Calls{"disconnect 2"}), calls);
  EXPECT_EQ(0, ble_conn_mgr_disconnect_sensor(&m, addr(0x51).data()));
  // The entry of 0x50 was freed when it went idle, so its address is no longer known.
  EXPECT_EQ(-6, ble_conn_mgr_disconnect_sensor(&m, addr(0x50).data()));
  active[2] = false;
  calls.clear();
  ble_conn_mgr_change_conn_status(&m, 2, conn_status_idle);
  EXPECT_EQ((Calls{"wl_conn 010203040551 0", "post 24576"}), calls);
}

TEST_F(ConnMgrTest, Accessors) {
  int changed = 0;
  ble_conn_mgr_set_auto_connect(&m, 1, &changed);
  // Auto-connect is already 1 at this point, so setting 1 is no change. The value 2 is not taken
  // as on: it reads back as 0.
  EXPECT_EQ(0, changed);
  ble_conn_mgr_set_auto_connect(&m, 2, &changed);
  EXPECT_EQ(1, changed);
  EXPECT_EQ(0, ble_conn_mgr_get_auto_connect(&m));
  EXPECT_EQ(nullptr, ble_conn_mgr_get_mac_addr(&m, 7));
  // Index 1 is in range but unallocated, and gives null just like the index outside the list.
  EXPECT_EQ(nullptr, ble_conn_mgr_get_mac_addr(&m, 1));
  ASSERT_EQ(0, ble_conn_mgr_found_scan(&m, addr(0x60).data(), 0));
  ASSERT_NE(nullptr, ble_conn_mgr_get_mac_addr(&m, 1));
  EXPECT_EQ("010203040560", hex6(ble_conn_mgr_get_mac_addr(&m, 1)));
  // The fixture leaves wl_num_slaves unset, and the count is then 0.
  EXPECT_EQ(0, ble_conn_mgr_num_paired_slaves(&m));
  m.hooks.wl_num_slaves = [] { return 4; };
  EXPECT_EQ(4, ble_conn_mgr_num_paired_slaves(&m));
}

// A failed start must leave no trace: a leftover entry would use up one of the six slots, and a
// leftover connecting count would hold back later scan hits.
TEST_F(ConnMgrTest, FailedLinkStartFreesTheEntry) {
  start_ret = -3;
  EXPECT_EQ(-6, ble_conn_mgr_found_scan(&m, addr(0x70).data(), 0));
  EXPECT_EQ(0, m.conn_list_num);
  EXPECT_EQ(0, m.num_connecting);
  EXPECT_FALSE(m.conn_list[1].alloc);
}

// A peripheral paired as central joins the white list under its identity
// as an auto-connect peripheral (0x55) with the name the scanner found, and
// is reported paired as a sensor (12) with the low byte of its conn id.
TEST_F(ConnMgrTest, PairedPeripheralJoinsTheWhiteListAsASensor) {
  // The hooks keep references to these locals, so they must not be called once the test body has
  // ended.
  std::vector<BtleClient> added;
  std::vector<std::pair<int, int>> paired;
  m.hooks.wl_add = [&](const BtleClient& c) {
    added.push_back(c);
    return 1;
  };
  m.hooks.analytics_paired = [&](int item, int value) { paired.push_back({item, value}); };
  ASSERT_EQ(0, ble_conn_mgr_sl_pairing(&m, addr(0x30).data(), 0, 3));
  // Written directly instead of through a GATT connection record; the report below needs only its
  // low byte.
  m.conn_list[0].conn_id = 0x142;
  Bytes identity = {9, 8, 7, 6, 5, 4, 0, 0, 0, 0, 0, 0};
  ble_conn_mgr_pairing_info(&m, info_rec(0, pinfo_identity, identity).data(), PAIRING_INFO_LEN);
  ble_conn_mgr_pairing_info(&m, info_rec(0, pinfo_ltk, Bytes(16, 0xAB)).data(), PAIRING_INFO_LEN);
  // No complete record was sent: the call works from the identity and key already stored in the
  // entry.
  EXPECT_EQ(0, ble_conn_mgr_add_whitelist(&m, 0, "Sensor"));
  ASSERT_EQ(1u, added.size());
  EXPECT_EQ(0x55u, added[0].attrib);
  EXPECT_EQ("090807060504", hex6(added[0].addr));
  EXPECT_EQ(0xAB, added[0].ltk[15]);
  EXPECT_STREQ("Sensor", added[0].dev_name);
  EXPECT_EQ((std::vector<std::pair<int, int>>{{12, 0x42}}), paired);
  // An entry that is not allocated is refused before the hook runs, so the list of added devices
  // stays at one.
  EXPECT_EQ(-6, ble_conn_mgr_add_whitelist(&m, 3, "Sensor"));
  EXPECT_EQ(1u, added.size());
}

// A peripheral asking for other connection parameters is refused: the
// camera as central keeps the ones it connected with.
TEST(ConnMgrLinkTest, PeripheralParameterRequestIsRefused) {
  unsigned stack = static_cast<unsigned>(bts_open(1, 115200));
  ConnMgr m;
  init_conn_mgr(&m, stack);
  // The context tells the callback which manager and which entry the event belongs to.
  ConnLinkCtx ctx;
  ctx.mgr = &m;
  ctx.idx = 1;
  BtsLeEvent ev{};
  ev.type = BTS_LE_CONNECTION_PARAMETER_UPDATE_REQUEST;
  const uint8_t peer[6] = {1, 2, 3, 4, 5, 0x30};
  std::memcpy(ev.addr, peer, 6);
  ev.interval_min = 6;
  ev.interval_max = 24;
  ev.role = 1;
  // Drops what opening the stack may have recorded, so that the refusal is the only call compared.
  btsim::clear();
  ble_conn_mgr_GAP_LE_Event_Callback(stack, &ev, &ctx);
  EXPECT_EQ((Calls{"conn_param_rsp 010203040530 reject"}), btsim::calls());
  bts_close(stack);
}

}  // namespace
