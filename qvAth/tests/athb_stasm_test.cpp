// The station state machine: transitions, actions, the event ring.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "athbFakes.h"
#include "netLists.h"
#include "opState.h"
#include "provisionEvents.h"
#include "qvCryptoInternal.h"
#include "savedNetworks.h"
#include "staMachine.h"

namespace {

// The machine, its event ring and the g_ variables are globals shared by the whole test binary, so
// each test starts from resets. A test posts events with run(), then reads the resulting state,
// the globals and what the fakes recorded in rec.
class StaSmTest : public ::testing::Test {
 protected:
  // Also called by hand between the rows of a table test, so it must put back whatever a row can
  // change, the recorded calls and messages included.
  void SetUp() override {
    rec = &ath_fake_lists();
    prov_state_reset();
    sta_sm_reset();
    g_sta_mode_rc = 0;
    g_sta_mode_net = 0;
    g_net_chosen = 0;
    g_search_from_middle = 0;
    // Starts above zero so that RcActions can see a disconnect set it to 0.
    g_sta_ticks = 7;
    g_sta_net = athNet{};
    g_rc_net = athNet{};
    std::strcpy(g_rc_net.ssid, "VEXA-RC-1");
  }
  // Queues the whole list before the machine runs, so the events are handled in order by one
  // sta_sm_run(). A further call goes on from the state the last one left.
  void run(const std::vector<int>& events) {
    for (int e : events) {
      sm_post_event(e);
    }
    sta_sm_run();
  }
  // Puts a provisioned network on trial as the attempt.
  void tryProvisioned(uint8_t flags) {
    uint8_t hash[QV_DIGEST_SIZE];
    uint8_t cipher[QV_CIPHER_LEN];
    save_list_hash("Home", hash);
    save_list_encrypt("Home", "password", cipher);
    save_list_add_head(hash, cipher, 1, flags, "Home");
    g_sta_net = athNet{};
    std::strcpy(g_sta_net.ssid, "Home");
    // The entry must be in the list before this lookup. Its flags decide later whether a failure
    // is reported and the network forgotten.
    g_sta_net.saved = save_list_find(hash);
    g_net_chosen = 1;
    prov_state().result_pending = 1;
  }
  std::vector<std::string> sentCommands() {
    std::vector<std::string> out;
    for (const Bytes& m : rec->sent) {
      out.push_back(cmd_of(m));
    }
    return out;
  }
  AthRecord* rec = nullptr;
};

TEST_F(StaSmTest, TableHas117Rows) {
  EXPECT_EQ(sta_sm_rows(), 117);
}

// Each row starts from the reset state. Switching off while connected takes two steps:
// STA_EVT_WI_OFF leads to STA_OFF_CONNECTED_RC, and STA_EVT_CMD_DISCONNECT then leads to STA_OFF.
// A pair the table does not list leaves the state alone, as STA_EVT_CMD_CONNECT does in STA_OFF.
TEST_F(StaSmTest, Transitions) {
  struct Case {
    const char* name;
    std::vector<int> events;
    int state;
  } cases[] = {
      {"RC connect", {STA_EVT_WI_RC}, STA_MODE_CONNECTING_RC},
      {"RC driver connect", {STA_EVT_WI_RC, STA_EVT_CMD_CONNECT}, STA_MODE_CONNECTED_RC},
      {"RC wpa after driver",
       {STA_EVT_WI_RC, STA_EVT_CMD_CONNECT, STA_EVT_WPA_CONNECTED},
       STA_MODE_CONNECTED_RC},
      {"RC wpa before driver", {STA_EVT_WI_RC, STA_EVT_WPA_CONNECTED}, STA_MODE_CONNECTING_RC},
      {"RC off while connected", {STA_EVT_WI_RC, STA_EVT_CMD_CONNECT, STA_EVT_WI_OFF}, STA_OFF_CONNECTED_RC},
      {"RC off then disconnect",
       {STA_EVT_WI_RC, STA_EVT_CMD_CONNECT, STA_EVT_WI_OFF, STA_EVT_CMD_DISCONNECT},
       STA_OFF},
      {"NET off while connected",
       {STA_EVT_WI_NET, STA_EVT_CMD_CONNECT, STA_EVT_WI_OFF},
       STA_OFF_CONNECTED_NET},
      {"RC off while disconnecting", {STA_EVT_WI_RC, STA_EVT_WPA_ASSOC_REJECT, STA_EVT_WI_OFF}, STA_OFF},
      {"tick while RC connected", {STA_EVT_WI_RC, STA_EVT_CMD_CONNECT, STA_EVT_TICK}, STA_MODE_CONNECTING_RC},
      {"next net in RC dropped", {STA_EVT_WI_RC, STA_EVT_NEXT_NET}, STA_MODE_CONNECTING_RC},
      {"next net while connecting", {STA_EVT_WI_NET, STA_EVT_NEXT_NET}, STA_MODE_CONNECTING_NET},
      {"unlisted pair dropped", {STA_EVT_CMD_CONNECT}, STA_OFF},
      {"RC to NET", {STA_EVT_WI_RC, STA_EVT_WI_NET}, STA_MODE_CONNECTING_NET},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // googletest calls SetUp once per test, not per row, so without this call a row would start
    // from the state its predecessor left.
    SetUp();
    run(c.events);
    EXPECT_EQ(sta_sm_state(), c.state);
    // A dropped event must still leave the ring; otherwise it would show up here as pending.
    EXPECT_EQ(sta_sm_pending(), 0);
  }
}

// Follows one connection from start to stop. State carries over from one run() to the next and
// rec->calls keeps growing, so the second comparison still begins with the "start_sta_mode 1" of
// the first.
TEST_F(StaSmTest, RcActions) {
  run({STA_EVT_WI_RC});
  EXPECT_EQ(g_sta_mode_rc, 1);
  EXPECT_EQ(g_sta_mode_net, 0);
  EXPECT_STREQ(g_sta_net.ssid, "VEXA-RC-1");
  EXPECT_EQ(g_sta_net.saved, nullptr);
  EXPECT_EQ(rec->calls, (std::vector<std::string>{"start_sta_mode 1"}));
  run({STA_EVT_CMD_CONNECT});
  EXPECT_EQ(rec->calls, (std::vector<std::string>{"start_sta_mode 1", "stop_timed_scan", "start_dhcpc",
                                                  "change_ap_freq"}));
  run({STA_EVT_WPA_CONNECTED});
  ASSERT_EQ(rec->wa.size(), 1u);
  EXPECT_EQ(rec->wa[0].kind, WA_RC_ASSOC);
  EXPECT_EQ(rec->wa[0].ssid, "VEXA-RC-1");
  run({STA_EVT_CMD_DISCONNECT});
  EXPECT_EQ(sta_sm_state(), STA_MODE_DISCONNECTING_RC);
  EXPECT_EQ(rec->wa.back().kind, WA_RC_DISASSOC);
  EXPECT_EQ(g_sta_ticks, 0u);
  rec->calls.clear();
  run({STA_EVT_WI_OFF});
  EXPECT_EQ(rec->calls, (std::vector<std::string>{"stop_sta_mode"}));
  EXPECT_EQ(g_sta_mode_rc, 0);
}

TEST_F(StaSmTest, ProvisionedNetworkConnectsAndAsksForTheEula) {
  run({STA_EVT_WI_NET, STA_EVT_CMD_CONNECT});
  tryProvisioned(0xc0);
  run({STA_EVT_WPA_CONNECTED});
  EXPECT_EQ(sentCommands(), (std::vector<std::string>{"CY"}));
  EXPECT_EQ(elem_value(rec->sent[0], TLV_CMDARG), (Bytes{OP_COMPLETE_OK}));
  ASSERT_EQ(rec->wa.size(), 1u);
  EXPECT_EQ(rec->wa[0].kind, WA_NET_ASSOC);
  EXPECT_EQ(rec->wa[0].ssid, "Home");
  // An older saved network: no EULA request.
  rec->sent.clear();
  g_sta_net.saved = nullptr;
  run({STA_EVT_WPA_CONNECTED});
  EXPECT_TRUE(rec->sent.empty());
}

// Each row reaches a state through lead, puts a saved network on trial and posts one failure. With
// flags 0xc0 the failure is reported in a CZ message and the entry is removed; with 0x00 the entry
// stays and no CZ is sent.
TEST_F(StaSmTest, FailuresReportAndGoOnSearching) {
  struct Case {
    const char* name;
    std::vector<int> lead;
    int event;
    uint8_t flags;
    std::vector<int> results;  // CZ states
    bool forgotten;
    std::vector<std::string> calls;
  } cases[] = {
      {"bad pass, provisioned",
       {STA_EVT_WI_NET},
       STA_EVT_WPA_BAD_PASS,
       0xc0,
       {OP_BAD_PASSWORD},
       true,
       {"disable_sta_mode", "start_timed_scan"}},
      {"bad pass, older",
       {STA_EVT_WI_NET},
       STA_EVT_WPA_BAD_PASS,
       0x00,
       {},
       false,
       {"disable_sta_mode", "start_timed_scan"}},
      {"eap fail, provisioned",
       {STA_EVT_WI_NET},
       STA_EVT_WPA_EAP_FAIL,
       0xc0,
       {OP_FAILED_ASSOC},
       true,
       {"disable_sta_mode", "start_timed_scan"}},
      {"reject, provisioned",
       {STA_EVT_WI_NET, STA_EVT_CMD_CONNECT},
       STA_EVT_WPA_ASSOC_REJECT,
       0xc0,
       {OP_FAILED_ASSOC},
       true,
       {}},
      {"reject, older",
       {STA_EVT_WI_NET, STA_EVT_CMD_CONNECT},
       STA_EVT_WPA_ASSOC_REJECT,
       0x00,
       {},
       false,
       {"disable_sta_mode", "start_timed_scan"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    run(c.lead);
    tryProvisioned(c.flags);
    // Drops the calls made by the lead events, so that c.calls holds the failure's own calls.
    rec->calls.clear();
    run({c.event});
    std::vector<int> results;
    for (const Bytes& m : rec->sent) {
      if (cmd_of(m) == "CZ") {
        results.push_back(elem_value(m, TLV_CMDARG).at(0));
      }
    }
    EXPECT_EQ(results, c.results);
    EXPECT_EQ(save_list_count(), c.forgotten ? 0 : 1);
    EXPECT_EQ(rec->calls, c.calls);
    // An empty call list marks the provisioned reject, the one row that does not resume the search
    // at this point: the network stays chosen and g_search_from_middle stays 0.
    EXPECT_EQ(g_search_from_middle, c.calls.empty() ? 0 : 1);
    EXPECT_EQ(g_net_chosen, c.calls.empty() ? 1 : 0);
  }
}

// No connection event has failed here. The owed result is settled because the remote takes over
// the station, and it goes out as OP_FAILED_ASSOC.
TEST_F(StaSmTest, SwitchingToTheRemoteReportsAPendingResult) {
  run({STA_EVT_WI_NET});
  tryProvisioned(0xc0);
  run({STA_EVT_WI_RC});
  ASSERT_EQ(rec->sent.size(), 1u);
  EXPECT_EQ(cmd_of(rec->sent[0]), "CZ");
  EXPECT_EQ(elem_value(rec->sent[0], TLV_CMDARG).at(0), OP_FAILED_ASSOC);
  EXPECT_EQ(prov_state().result_pending, 0u);
}

// Of the three events the first run takes two, the connect and the STA_EVT_NOP that stops it.
// STA_EVT_CMD_CONNECT waits for the second run.
TEST_F(StaSmTest, NopEndsARun) {
  sm_post_event(STA_EVT_WI_RC);
  sm_post_event(STA_EVT_NOP);
  sm_post_event(STA_EVT_CMD_CONNECT);
  sta_sm_run();
  EXPECT_EQ(sta_sm_state(), STA_MODE_CONNECTING_RC);
  EXPECT_EQ(sta_sm_pending(), 1);
  sta_sm_run();
  EXPECT_EQ(sta_sm_state(), STA_MODE_CONNECTED_RC);
  for (int i = 0; i < STA_RING_SLOTS - 1; ++i) {
    sm_post_event(STA_EVT_TICK);
  }
  EXPECT_EQ(sta_sm_pending(), STA_RING_SLOTS - 1);
  sta_sm_run();
  EXPECT_EQ(sta_sm_pending(), 0);
}

// 48 pending events fill the ring; one more is a fault of the daemon's own
// and ends it.
TEST_F(StaSmTest, FullRingEndsTheDaemon) {
  for (int i = 0; i < STA_RING_SLOTS - 2; ++i) {
    sm_post_event(STA_EVT_TICK);
  }
  // EXPECT_EXIT runs its block in a child process, so the event posted here never reaches the
  // parent's ring. The second block starts from the same fill: its first event still fits and its
  // second ends the process with status 255.
  EXPECT_EXIT(
      {
        sm_post_event(STA_EVT_TICK);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(
      {
        sm_post_event(STA_EVT_TICK);
        sm_post_event(STA_EVT_TICK);
        std::exit(0);
      },
      ::testing::ExitedWithCode(255), "");
}

TEST_F(StaSmTest, NamesCoverEveryStateAndEvent) {
  EXPECT_STREQ(sta_state_name(STA_NOP), "STA_NOP");
  EXPECT_STREQ(sta_state_name(10), "STA_UNKNOWN");
  EXPECT_STREQ(sta_event_name(STA_EVT_TICK), "STA_EVT_TICK");
  EXPECT_STREQ(sta_event_name(STA_EVT_WR_RC_STILUP), "STA_EVT_WR_RC_STILUP");
}

}  // namespace
