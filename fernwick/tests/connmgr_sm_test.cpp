/*
 * Tests the state machine that takes a Bluetooth LE link from found or pairing to on and back to
 * idle. Events are fed in by calling the ble_conn_mgr_sm_* functions directly, and every action
 * the machine takes lands in one list of strings, so a test can check both the state and the exact
 * order of actions. A scan hit on a known peripheral uses slot 1 of a fresh manager, and a new
 * pairing uses slot 0. The last test swaps the recorded timers for the real timer service on a
 * clock it moves by hand.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "attrDb.h"
#include "connMgrSm.h"
#include "fwkSmHelper.h"

namespace {

using Calls = std::vector<std::string>;

class LinkSmTest : public ::testing::Test {
 protected:
  ConnMgr m;
  CnSmSet set;
  Calls calls;
  int serv_disc_ret = 0;
  uint32_t attrib = 0x55;
  const uint8_t peer[6] = {0x21, 0x22, 0x23, 0x24, 0x25, 0x26};

  // Some tests call this again to start with a fresh manager. It does not empty the list of calls,
  // so a test that compares the list afterwards has to clear it.
  void SetUp() override {
    adb_init();
    adbi_set(e_adbi_find_slaves, 1);
    init_conn_mgr(&m, 1);
    // Any address counts as known. The attribute is read when the hook runs, so a test can change
    // it beforehand.
    m.hooks.wl_find = [this](const uint8_t* a, bool, BtleClient* out) {
      std::memcpy(out->addr, a, 6);
      out->attrib = attrib;
      return true;
    };
    m.hooks.post_ind = [this](uint32_t t) { calls.push_back("post " + std::to_string(t)); };
    // Only the record's first byte and its length are logged, which gives "conn_on 5 45".
    m.hooks.conn_on = [this](const uint8_t* rec, int len) {
      calls.push_back("conn_on " + std::to_string(rec[0]) + " " + std::to_string(len));
    };
    init_conn_mgr_sms(&set, &m);
    CnSmActions& a = set.act;
    auto rec = [this](const char* what) {
      // Returns an action that logs its name and slot and reports success with 0. Only the pointer
      // to the name is captured, which is fine for string literals.
      return [this, what](int idx) {
        calls.push_back(std::string(what) + " " + std::to_string(idx));
        return 0;
      };
    };
    a.conn_slave = rec("conn_slave");
    a.cancel_create_conn = rec("cancel");
    a.disconn_slave = rec("disconn");
    a.pair = [this](int idx) { calls.push_back("pair " + std::to_string(idx)); };
    a.reestablish = [this](int idx) { calls.push_back("reestablish " + std::to_string(idx)); };
    a.start_serv_disc = [this](int idx) {
      calls.push_back("serv_disc " + std::to_string(idx));
      return serv_disc_ret;
    };
    a.add_whitelist = [this](int idx) { calls.push_back("add_wl " + std::to_string(idx)); };
    a.pair_status = [this](int idx, int st) {
      calls.push_back("pair_status " + std::to_string(idx) + " " + std::to_string(st));
    };
    a.set_reconnect = [this](const uint8_t*) { calls.push_back("reconnect"); };
    a.flush_scan = [this] { calls.push_back("flush"); };
    // Logs the timer id and its seconds: 1 with 8 for connecting, 2 with 16 for service discovery,
    // 3 with 2 for disconnecting.
    a.timer_start = [this](int, int32_t id, int32_t secs) {
      calls.push_back("timer " + std::to_string(id) + " " + std::to_string(secs));
      return 0;
    };
    a.timer_stop = [this](int) {
      calls.push_back("timer_stop");
      return 0;
    };
  }

  uint32_t state(int idx) const { return set.sm[idx].state; }

  // A known peripheral found by a scan, connected up to its GATT link.
  void known_up_to_gatt() {
    ASSERT_EQ(0, ble_conn_mgr_found_scan(&m, peer, 0));
    ASSERT_EQ(0, ble_conn_mgr_sm_le_conn_ind(&set, 1, 0));
    ASSERT_EQ(0, ble_conn_mgr_sm_gatt_conn_ind(&set, 1));
  }

  // Stops where the link waits for the key exchange. A pairing link waits in pair_slave, while a
  // known peripheral waits in authen.
  void pairing_up_to_key_exchange(uint32_t flags) {
    ASSERT_EQ(0, ble_conn_mgr_sl_pairing(&m, peer, 0, flags));
    ble_conn_mgr_sm_le_conn_ind(&set, 0, 0);
    ble_conn_mgr_sm_gatt_conn_ind(&set, 0);
    ASSERT_EQ(static_cast<uint32_t>(e_cn_mgr_st_pair_slave), state(0));
  }
};

TEST_F(LinkSmTest, BondedAccessoryFullPath) {
  ASSERT_EQ(0, ble_conn_mgr_found_scan(&m, peer, 0));
  EXPECT_EQ(static_cast<uint32_t>(e_cn_mgr_st_pend_le_conn), state(1));
  EXPECT_EQ(1, m.num_connecting);
  // While one link is still connecting no other may start; the count drops back to 0 as soon as
  // the LE link is up.
  EXPECT_FALSE(ble_conn_mgr_sm_can_do_conn(&set));
  ble_conn_mgr_sm_le_conn_ind(&set, 1, 0);
  EXPECT_EQ(0, m.num_connecting);
  ble_conn_mgr_sm_gatt_conn_ind(&set, 1);
  EXPECT_EQ(static_cast<uint32_t>(e_cn_mgr_st_authen), state(1));
  ble_conn_mgr_sm_pair_slave_done(&set, 1, 0);
  EXPECT_EQ(static_cast<uint32_t>(e_cn_mgr_st_serv_disc), state(1));
  ble_conn_mgr_sm_serv_disc_complete(&set, 1, 0);
  EXPECT_EQ(static_cast<uint32_t>(e_cn_mgr_st_on), state(1));
  EXPECT_EQ(1, ble_conn_mgr_num_active_slaves(&m));
  // Asking for the disconnection only moves the link to pend_disc. The slot is released when the
  // disconnection is reported.
  ble_conn_mgr_disc_all_slaves(&m);
  EXPECT_EQ(static_cast<uint32_t>(e_cn_mgr_st_pend_disc), state(1));
  ble_conn_mgr_sm_le_disconn_ind(&set, 1);
  EXPECT_EQ(static_cast<uint32_t>(e_cn_mgr_st_idle), state(1));
  EXPECT_FALSE(m.conn_list[1].alloc);
  // One 8-second timer covers both the LE and the GATT step and stops when GATT opens. Discovery
  // then has its own 16-second timer. After a normal disconnection the peer is set up for
  // reconnecting before the final post.
  EXPECT_EQ((Calls{"conn_slave 1", "timer 1 8", "timer_stop", "reestablish 1", "timer 2 16", "serv_disc 1",
                   "timer_stop", "conn_on 5 45", "disconn 1", "timer 3 2", "timer_stop", "timer_stop",
                   "reconnect", "post 24576"}),
            calls);
}

TEST_F(LinkSmTest, CachedServicesSkipDiscovery) {
  ASSERT_EQ(0, ble_conn_mgr_found_scan(&m, peer, 0));
  // The flag belongs to the slot, so it can be set only after the scan hit has allocated it, and
  // it must be there before authentication ends. The link then goes straight to on, with no
  // discovery timer.
  m.conn_list[1].has_cached_service = 1;
  ble_conn_mgr_sm_le_conn_ind(&set, 1, 0);
  ble_conn_mgr_sm_gatt_conn_ind(&set, 1);
  calls.clear();
  ble_conn_mgr_sm_pair_slave_done(&set, 1, 0);
  EXPECT_EQ(static_cast<uint32_t>(e_cn_mgr_st_on), state(1));
  EXPECT_EQ((Calls{"timer_stop", "conn_on 5 45"}), calls);
}

TEST_F(LinkSmTest, TorvelAccessoryWritesWithResponse) {
  // This differs from the default 0x55 only in bit 0x100. It must be set before the scan hit, when
  // the record is looked up.
  attrib = 0x155;
  known_up_to_gatt();
  ble_conn_mgr_sm_pair_slave_done(&set, 1, 0);
  EXPECT_EQ(1, m.conn_list[1].requireWwRsp);
}

TEST_F(LinkSmTest, PairingFlags) {
  struct Case {
    uint32_t flags;
    uint32_t final_state;
    Calls expected;
  };
  // All three store the peer and report success first. Flags 0 then drop the link, 1 keeps it on,
  // and 2 runs service discovery before it counts as on.
  const std::vector<Case> cases = {
      {0, e_cn_mgr_st_pend_disc, {"add_wl 0", "pair_status 0 0", "conn_on 5 45", "disconn 0", "timer 3 2"}},
      {1, e_cn_mgr_st_on, {"add_wl 0", "pair_status 0 0", "conn_on 5 45"}},
      {2, e_cn_mgr_st_serv_disc, {"add_wl 0", "pair_status 0 0", "timer 2 16", "serv_disc 0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    SetUp();
    pairing_up_to_key_exchange(c.flags);
    calls.clear();
    ble_conn_mgr_sm_pair_slave_done(&set, 0, 0);
    EXPECT_EQ(c.final_state, state(0));
    EXPECT_EQ(c.expected, calls);
    // The pairing is over once its link reached on.
    EXPECT_EQ(c.final_state == e_cn_mgr_st_serv_disc ? 1 : 0, m.sl_pairing_inprog);
  }
}

TEST_F(LinkSmTest, FailedKeyExchangeDisconnectsWithoutReconnect) {
  pairing_up_to_key_exchange(0);
  calls.clear();
  ble_conn_mgr_sm_pair_slave_done(&set, 0, 1);
  EXPECT_EQ((Calls{"pair_status 0 1", "disconn 0", "timer 3 2"}), calls);
  SetUp();
  known_up_to_gatt();
  // The same failure on a known peripheral. Its later disconnection logs no "reconnect", unlike
  // the full path above, so a peer that fails authentication is not tried again by itself.
  ble_conn_mgr_sm_pair_slave_done(&set, 1, 1);
  calls.clear();
  ble_conn_mgr_sm_le_disconn_ind(&set, 1);
  EXPECT_EQ((Calls{"timer_stop", "timer_stop", "post 24576"}), calls);  // no reconnect
}

TEST_F(LinkSmTest, Timeouts) {
  struct Case {
    const char* name;
    int steps;  // 0 pend_le_conn, 1 pend_gatt_conn, 2 authen
    int32_t timer;
    uint32_t final_state;
  };
  // Before the LE link exists there is nothing to disconnect, so that time-out goes directly to
  // idle; the later ones pass through pend_disc. A timer that does not belong to the current
  // state, or has an unknown id, changes nothing.
  const std::vector<Case> cases = {
      {"no LE connection: the attempt is cancelled", 0, TIME_ID_CONNECT_TO, e_cn_mgr_st_idle},
      {"LE up, GATT never opens", 1, TIME_ID_CONNECT_TO, e_cn_mgr_st_pend_disc},
      {"discovery never completes", 2, TIME_ID_SERV_DISC_TO, e_cn_mgr_st_pend_disc},
      {"disconnect time-out outside pend_disc", 1, TIME_ID_DISCONNECT_TO, e_cn_mgr_st_pend_gatt_conn},
      {"unknown timer", 1, 9, e_cn_mgr_st_pend_gatt_conn},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    ASSERT_EQ(0, ble_conn_mgr_found_scan(&m, peer, 0));
    if (c.steps >= 1)
      ble_conn_mgr_sm_le_conn_ind(&set, 1, 0);
    if (c.steps >= 2) {
      ble_conn_mgr_sm_gatt_conn_ind(&set, 1);
      ble_conn_mgr_sm_pair_slave_done(&set, 1, 0);
    }
    // The expiry is delivered by hand, so no time passes and the id need not be that of a running
    // timer.
    cn_mgr_sm_timer_fired(&set, 1, c.timer);
    EXPECT_EQ(c.final_state, state(1));
  }
  // An unconfirmed disconnection still reaches idle.
  cn_mgr_sm_timer_fired(&set, 1, TIME_ID_CONNECT_TO);
  ASSERT_EQ(static_cast<uint32_t>(e_cn_mgr_st_pend_disc), state(1));
  cn_mgr_sm_timer_fired(&set, 1, TIME_ID_DISCONNECT_TO);
  EXPECT_EQ(static_cast<uint32_t>(e_cn_mgr_st_idle), state(1));
  EXPECT_FALSE(m.conn_list[1].alloc);
}

TEST_F(LinkSmTest, UnexpectedEvents) {
  known_up_to_gatt();
  calls.clear();
  // Connecting is refused with -2 once the link has left idle, and the state is untouched.
  EXPECT_EQ(-2, ble_conn_mgr_sm_conn_peer(&set, 1));
  ble_conn_mgr_sm_serv_disc_complete(&set, 1, 0);  // ignored in authen
  EXPECT_EQ(static_cast<uint32_t>(e_cn_mgr_st_authen), state(1));
  EXPECT_TRUE(calls.empty());
  ble_conn_mgr_sm_gatt_conn_ind(&set, 1);  // not pending GATT: disconnect
  EXPECT_EQ(static_cast<uint32_t>(e_cn_mgr_st_pend_disc), state(1));
  // The list checked next holds a single disconnection and a single timer, so a repeated request
  // does not restart the 2-second limit.
  ble_conn_mgr_sm_disc(&set, 1);  // already pending: nothing more
  EXPECT_EQ((Calls{"disconn 1", "timer 3 2"}), calls);
  // An unsuccessful LE connection returns to idle at once.
  SetUp();
  ASSERT_EQ(0, ble_conn_mgr_found_scan(&m, peer, 0));
  // A non-zero status means that no link came up, so there is no disconnection to wait for and the
  // connecting count is released as well.
  ble_conn_mgr_sm_le_conn_ind(&set, 1, 0x3E);
  EXPECT_EQ(static_cast<uint32_t>(e_cn_mgr_st_idle), state(1));
  EXPECT_EQ(0, m.num_connecting);
  // Slot numbers outside the table are answered with -6, on both sides of the range.
  EXPECT_EQ(-6, ble_conn_mgr_sm_disc(&set, 7));
  EXPECT_EQ(-6, ble_conn_mgr_sm_le_conn_ind(&set, -1, 0));
}

TEST_F(LinkSmTest, FailedDiscoveryStartDisconnects) {
  serv_disc_ret = -2;
  known_up_to_gatt();
  calls.clear();
  ble_conn_mgr_sm_pair_slave_done(&set, 1, 0);
  EXPECT_EQ(static_cast<uint32_t>(e_cn_mgr_st_pend_disc), state(1));
  // The timer is started before discovery, so a failed start has to stop it again. The stop comes
  // after the disconnect request and before the 2-second timer begins.
  EXPECT_EQ((Calls{"timer 2 16", "serv_disc 1", "disconn 1", "timer_stop", "timer 3 2"}), calls);
}

TEST_F(LinkSmTest, SecurityDisabled) {
  // With security off, the opening of GATT takes a link directly to on, skipping key exchange and
  // discovery. A pairing link still stores its peer and reports success on the way.
  set.disable_security = true;
  known_up_to_gatt();
  EXPECT_EQ(static_cast<uint32_t>(e_cn_mgr_st_on), state(1));
  ASSERT_EQ(0, ble_conn_mgr_sl_pairing(&m, peer, 0, 1));
  ble_conn_mgr_sm_le_conn_ind(&set, 0, 0);
  calls.clear();
  ble_conn_mgr_sm_gatt_conn_ind(&set, 0);
  EXPECT_EQ(static_cast<uint32_t>(e_cn_mgr_st_on), state(0));
  EXPECT_EQ((Calls{"timer_stop", "add_wl 0", "pair_status 0 0", "conn_on 5 45"}), calls);
}

}  // namespace

namespace {

// The helper's timer service on a clock the test moves.
struct timespec g_now = {1000, 0};
int fake_clock(struct timespec* now) {
  *now = g_now;
  return 0;
}
void advance_ms(int ms) {
  // Milliseconds are carried into seconds so that tv_nsec stays below one billion. From 1000 s,
  // 7,999 ms give 1007 s and 999,000,000 ns; one more gives exactly 1008 s.
  long ns = g_now.tv_nsec + static_cast<long>(ms % 1000) * 1000000L;
  g_now.tv_sec += ms / 1000 + ns / 1000000000L;
  g_now.tv_nsec = ns % 1000000000L;
}

// The 8 s, 16 s and 2 s limits of a link on the real timer service: just
// before each limit nothing happens, at it the link moves on.
TEST_F(LinkSmTest, LimitsOnTheTimerService) {
  int fd = sm_timer_create();
  ASSERT_GE(fd, 0);
  // The clock is replaced before any timer starts, so every deadline is measured on the time the
  // test controls.
  sm_timer_set_clock(fake_clock);
  // Replaces the recording timer actions, so expiries now reach the state machine through
  // sm_timer_timeout.
  ASSERT_EQ(0, cn_mgr_sm_use_timer_service(&set));
  struct Case {
    const char* name;
    int steps;  // 0 pend_le_conn, 1 pend_gatt_conn, 2 serv_disc
    int limit_ms;
    uint32_t after;
  } const cases[] = {
      {"no LE connection within 8 s", 0, 8000, e_cn_mgr_st_idle},
      {"no GATT connection within 8 s", 1, 8000, e_cn_mgr_st_pend_disc},
      {"no discovery within 16 s", 2, 16000, e_cn_mgr_st_pend_disc},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(0, ble_conn_mgr_found_scan(&m, peer, 0));
    // The manager is not reset between the cases, so the slot is looked up and not assumed to be
    // 1.
    int idx = m.last_idx;
    if (c.steps >= 1)
      ble_conn_mgr_sm_le_conn_ind(&set, idx, 0);
    if (c.steps >= 2) {
      ble_conn_mgr_sm_gatt_conn_ind(&set, idx);
      // The 16 seconds count from here, when discovery starts. The clock has not moved since the
      // scan hit.
      ble_conn_mgr_sm_pair_slave_done(&set, idx, 0);
      ASSERT_EQ(static_cast<uint32_t>(e_cn_mgr_st_serv_disc), state(idx));
    }
    uint32_t before = state(idx);
    advance_ms(c.limit_ms - 1);
    sm_timer_timeout(fd);
    EXPECT_EQ(before, state(idx));
    advance_ms(1);
    sm_timer_timeout(fd);
    EXPECT_EQ(c.after, state(idx));
    if (c.after == e_cn_mgr_st_pend_disc) {
      // The disconnection is never confirmed: idle 2 s later.
      advance_ms(1999);
      sm_timer_timeout(fd);
      EXPECT_EQ(static_cast<uint32_t>(e_cn_mgr_st_pend_disc), state(idx));
      advance_ms(1);
      sm_timer_timeout(fd);
      EXPECT_EQ(static_cast<uint32_t>(e_cn_mgr_st_idle), state(idx));
    }
    EXPECT_FALSE(m.conn_list[idx].alloc);
  }
  // The clock setting outlives this test, so it is put back for whatever uses the timers next.
  sm_timer_set_clock(nullptr);
  sm_timer_delete(fd);
  close(fd);
}

}  // namespace
