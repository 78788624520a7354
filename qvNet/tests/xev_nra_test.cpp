// The network-configuration machine "XEVState Ma" and network ownership
// ("NRAState Ma", "NA", "NR", the "CL"/"CT" guard, the protobuf commands).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "analytics.h"
#include "csiKeys.h"
#include "netConf.h"
#include "netStatus.h"
#include "qvMailboxes.h"
#include "qvNra.h"
#include "qvNraSM.h"
#include "qvTLcmds.h"
#include "qvTlv.h"
#include "qvXevSM.h"
#include "wifiLink.h"
#include "wifiState.h"
#include "wifman.h"
#include "wirelessTest.h"

namespace {

using nettest::Bytes;
using nettest::Hex;
using nettest::request;
using nettest::Text;

// Waits the machine asks for, in milliseconds and in order. It has namespace scope because
// recordWait is a plain function with no access to the fixture.
std::vector<int> g_waits;
void recordWait(int ms) {
  g_waits.push_back(ms);
}

// Drives the configuration machine by events and looks at what it leaves behind: state, sent
// messages, counters, status. The ownership machine is not run in these tests, so the events
// posted to it stay in its ring until nraEvents takes them out.
class XevTest : public nettest::NetMachinesTest {
 protected:
  // Some tests call this again in a loop to start each case afresh. Without the clear, the waits
  // of one case would be counted in the next.
  void SetUp() override {
    NetMachinesTest::SetUp();
    g_waits.clear();
    xev_set_wait(recordWait);
  }
  // Queues the whole list before a single run, so the tests rely on xev_sm_run working through
  // every queued event in order, not just the first.
  void events(std::initializer_list<uint32_t> list) {
    for (uint32_t e : list) {
      xev_post_event(e);
    }
    xev_sm_run();
  }
  // Emptying the ring is part of the result: a second call returns just what was posted since the
  // first. Tests also call it to discard events they do not care about.
  std::vector<uint32_t> nraEvents() {
    std::vector<uint32_t> out;
    uint32_t e;
    while (sm_ring_take(nra_machine().ring, &e)) {
      out.push_back(e);
    }
    return out;
  }
  Bytes et() const { return out(16, "et", {}, QVMBOXtoPLA); }
  // The answer carries two bytes, a leading 0 and then the EULA verdict, so OP_EULA_PASS or
  // OP_EULA_BLOCK is the second byte.
  Bytes cy(uint8_t status) const { return out(13, "CY", {}, QVMBOXtoATH, {{TLV_RSPARG, {0, status}}}); }
};

TEST_F(XevTest, SuccessfulConfiguration) {
  events({XEV_EVT_CL, XEV_EVT_WI_NET, XEV_EVT_CY_OK, XEV_EVT_WA_ASSOC});
  EXPECT_EQ(xev_state(), XEV_CFG_WA);
  EXPECT_EQ(anal_get_count(ANL_NET_PAIR_ATTEMPT), 1);
  EXPECT_TRUE(sent().empty());
  // The address is what starts the internet check: one 100 ms wait, one "et" to the platform
  // daemon, and the check counter at 1. Up to the association nothing has been sent.
  events({XEV_EVT_IP_ASSIGNED});
  EXPECT_EQ(xev_state(), XEV_CFG_EULA);
  EXPECT_EQ(g_waits, std::vector<int>{100});
  EXPECT_EQ(xev_eula_count(), 1);
  ASSERT_EQ(sent().size(), 1u);
  EXPECT_EQ(sent()[0].mbox, "/to_pla");
  EXPECT_EQ(Hex(sent()[0].bytes), Hex(et()));
  // Forgets the "et" so that the next size check counts the "CY" alone.
  clearSent();
  xev_et_result(true);
  xev_sm_run();
  EXPECT_EQ(xev_state(), XEV_CFG_EULAOK);
  ASSERT_EQ(sent().size(), 1u);
  EXPECT_EQ(sent()[0].mbox, "/to_ath");
  EXPECT_EQ(Hex(sent()[0].bytes), Hex(cy(OP_EULA_PASS)));
  events({XEV_EVT_CZ_OK});
  EXPECT_EQ(xev_state(), XEV_CFG_OK);
  EXPECT_EQ(if_status(STS_NET_ASSOCIATED), 1);
  EXPECT_EQ(if_status(STS_NET_PAIRED), 1);
  EXPECT_EQ(anal_get_count(ANL_NET_PAIR_OK), 1);
  EXPECT_STREQ(conf_get(CONF_WIRELESS, "net_pair"), "1");
  // Success is announced to two places: the ownership machine gets CONFIG_OK through its ring and
  // the menu is asked to stay on the network.
  EXPECT_EQ(nraEvents(), std::vector<uint32_t>{NRA_EVT_CONFIG_OK});
  EXPECT_EQ(takeMenuEvents(), std::vector<uint32_t>{MENU_ON_NETWORK});
  EXPECT_TRUE(
      logged("XEVState Ma:   XEV_CFG_EULAOK             + XEV_EVT_CZ_OK            -> sm_cz_ok         "
             "XEV_CFG_OK\n"));
  // Losing the station after a completed configuration is not a failed pairing. The machine
  // returns to disabled and drops the associated status.
  events({XEV_EVT_WA_DISASSOC});
  EXPECT_EQ(xev_state(), XEV_DISABLED);
  EXPECT_EQ(if_status(STS_NET_ASSOCIATED), 0);
}

TEST_F(XevTest, InternetCheckIsTriedFiveTimes) {
  struct Case {
    const char* name;
    int failures;
    bool okAfter;
    uint32_t state;
    uint8_t ack;
  };
  // The limit is five checks in all, including the one made on IP_ASSIGNED. Both cases consume
  // five answers; only the last one differs, and it alone decides between BLOCK and PASS.
  for (const Case& c : {Case{"five failures", 5, false, XEV_CFG_EUL_NG, OP_EULA_BLOCK},
                        Case{"four failures, then online", 4, true, XEV_CFG_EULAOK, OP_EULA_PASS}}) {
    SCOPED_TRACE(c.name);
    SetUp();
    events({XEV_EVT_CT, XEV_EVT_WI_NET, XEV_EVT_CY_OK, XEV_EVT_WA_ASSOC, XEV_EVT_IP_ASSIGNED});
    // Drops the first "et", sent on IP_ASSIGNED, from the list of messages. The recorded waits are
    // kept, so the 100 ms of that first check still appears below.
    clearSent();
    for (int i = 0; i < c.failures; ++i) {
      xev_et_result(false);
      xev_sm_run();
    }
    if (c.okAfter) {
      xev_et_result(true);
      xev_sm_run();
    }
    EXPECT_EQ(xev_state(), c.state);
    EXPECT_EQ(xev_eula_count(), 0);
    // Failures one to four each send another "et", which gives four after the clear. The fifth
    // answer sends no further check but the verdict to the Wi-Fi manager.
    std::vector<std::string> expected(4, "/to_pla:et");
    expected.push_back("/to_ath:CY");
    EXPECT_EQ(sentCommands(), expected);
    EXPECT_EQ(Hex(sent().back().bytes), Hex(cy(c.ack)));
    // 100 ms belongs to the first check and 1000 ms to each of the four repeats.
    EXPECT_EQ(g_waits, (std::vector<int>{100, 1000, 1000, 1000, 1000}));
    EXPECT_EQ(anal_get_count(ANL_NET_PAIR_EULA_NG), c.okAfter ? 0 : 1);
  }
}

TEST_F(XevTest, KnownNetworkIsPromotedWithoutATest) {
  // CZ_OK arrives straight after CL, without the WI, CY and WA steps of a join. The ownership
  // machine is told CONFIG_NG even though the result was good, and the case is counted as a
  // promotion.
  events({XEV_EVT_CL, XEV_EVT_CZ_OK});
  EXPECT_EQ(xev_state(), XEV_DISABLED);
  EXPECT_EQ(nraEvents(), std::vector<uint32_t>{NRA_EVT_CONFIG_NG});
  EXPECT_EQ(anal_get_count(ANL_NET_PAIR_PROMOTE), 1);
  EXPECT_TRUE(sent().empty());
}

TEST_F(XevTest, LossOfTheNetworkFailsTheConfiguration) {
  // Each path goes one event further than the one before, so the disconnection is tried in five
  // successive states of a configuration, from the bare request to the running internet check.
  const std::vector<uint32_t> toState[] = {
      {XEV_EVT_CL},
      {XEV_EVT_CL, XEV_EVT_WI_NET},
      {XEV_EVT_CL, XEV_EVT_WI_NET, XEV_EVT_CY_OK},
      {XEV_EVT_CL, XEV_EVT_WI_NET, XEV_EVT_CY_OK, XEV_EVT_WA_ASSOC},
      {XEV_EVT_CL, XEV_EVT_WI_NET, XEV_EVT_CY_OK, XEV_EVT_WA_ASSOC, XEV_EVT_IP_ASSIGNED},
  };
  for (const auto& path : toState) {
    SCOPED_TRACE(path.size());
    SetUp();
    for (uint32_t e : path) {
      xev_post_event(e);
    }
    xev_sm_run();
    // Throws away whatever the path itself posted, so the check below sees just the event caused
    // by the disconnection.
    nraEvents();
    events({XEV_EVT_WA_DISASSOC});
    EXPECT_EQ(xev_state(), XEV_DISABLED);
    EXPECT_EQ(nraEvents(), std::vector<uint32_t>{NRA_EVT_CONFIG_NG});
    EXPECT_EQ(anal_get_count(ANL_NET_PAIR_NG), 1);
  }
}

TEST_F(XevTest, AssociationOutsideAConfiguration) {
  // With no CL or CT first, the association leads to the in-use states instead of the
  // configuration ones, and the address does not start an internet check.
  events({XEV_EVT_WI_NET, XEV_EVT_WA_ASSOC});
  EXPECT_EQ(xev_state(), XEV_IN_USE);
  EXPECT_EQ(if_status(STS_NET_ASSOCIATED), 1);
  events({XEV_EVT_IP_ASSIGNED, XEV_EVT_CZ_NG});  // no row for CZ_NG: ignored
  EXPECT_EQ(xev_state(), XEV_IN_USE_IP);
  events({XEV_EVT_WA_DISASSOC});
  EXPECT_EQ(xev_state(), XEV_DISABLED);
  EXPECT_EQ(if_status(STS_NET_ASSOCIATED), 0);
}

TEST_F(XevTest, PlatformAnswerDrivesTheMachine) {
  // Connects the "ET" handler to the machine through the callback. It is a global setting, so it
  // is taken back at the end of the test to keep it from reaching later ones.
  anal_set_et_fn(xev_et_result);
  events({XEV_EVT_CL, XEV_EVT_WI_NET, XEV_EVT_CY_OK, XEV_EVT_WA_ASSOC, XEV_EVT_IP_ASSIGNED});
  Bytes after;
  handle(PLsetET, request(16, "ET", {4}, QVMBOXtoPLA, QVMBOXtoQVNET), &after);
  EXPECT_EQ(elem(after, TLV_RSPARG), Bytes{0});
  xev_sm_run();
  EXPECT_EQ(xev_state(), XEV_CFG_EULAOK);
  anal_set_et_fn(nullptr);
}

// An "ET" without its source or its result is dropped with the ASSERT line
// naming the element.
TEST_F(XevTest, PlatformAnswerWithoutAnElementIsDropped) {
  const struct {
    Bytes msg;
    const char* text;
  } cases[] = {
      {nettest::Message(16, {{TLV_CMD, Text("ET")}, {TLV_CMDARG, {4}}, {TLV_DST, Text(QVMBOXtoQVNET)}}),
       "tlvsrc != NULL"},
      {nettest::Message(
           16, {{TLV_CMD, Text("ET")}, {TLV_SRC, Text(QVMBOXtoPLA)}, {TLV_DST, Text(QVMBOXtoQVNET)}}),
       "tlvarg != NULL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    clearLog();
    // The handler receives the message length and the buffer size separately, so the message is
    // copied into a full-size buffer rather than passed in place.
    uint8_t buf[QVMSG_MAX] = {};
    std::memcpy(buf, c.msg.data(), c.msg.size());
    EXPECT_EQ(PLsetET(buf, static_cast<int>(c.msg.size()), QVMSG_MAX, 0), MSG_DROP);
    EXPECT_TRUE(logged(c.text)) << log();
  }
}

// Sends requests straight to the handlers and then runs the ownership machine by hand. A handler
// replies at once, but the state follows when nra_sm_run handles the queued event, so tests run
// the machine before checking nra_state.
class NraTest : public nettest::NetMachinesTest {
 protected:
  // "NA" {type, ap, timeout big-endian, mdns, name} from the offload supervisor.
  static Bytes na(uint8_t type, uint8_t ap, int16_t timeout, const std::string& name) {
    // The timeout is split high byte first: 120 becomes 0x00 0x78. The cast to unsigned before the
    // shift keeps negative values well defined, so -5 becomes 0xff 0xfb.
    Bytes arg = {type, ap, static_cast<uint8_t>(static_cast<uint16_t>(timeout) >> 8),
                 static_cast<uint8_t>(timeout & 0xff), 0};
    arg.insert(arg.end(), name.begin(), name.end());
    return request(18, "NA", arg, QVMBOXtoYVO, QVMBOXtoQVNET);
  }
  Bytes answer(int (*h)(uint8_t*, int, int, int), const Bytes& req) {
    Bytes after;
    handle(h, req, &after);
    return elem(after, TLV_RSPARG);
  }
  // The machine runs after every countdown step, so a timeout is acted on in the same tick in
  // which the timer ends.
  void tick(int n) {
    for (int i = 0; i < n; ++i) {
      nra_countdown_tick();
      nra_sm_run();
    }
  }
  // The last value of a key the daemon sent itself in a "CI".
  Bytes lastCi(int key) const {
    // The key is byte 0 and the value starts after four more bytes. Later messages overwrite
    // earlier ones; the result is empty when the key was never sent.
    Bytes value;
    for (const nettest::Sent& s : sent()) {
      Bytes arg = elem(s.bytes, TLV_CMDARG);
      if (s.mbox == QVMBOXtoQVNET && arg.size() >= 5 && arg[0] == key) {
        value.assign(arg.begin() + 5, arg.end());
      }
    }
    return value;
  }
};

TEST_F(NraTest, AllocationStartsNetworkModeAndIsReleased) {
  // The answer is {0 for granted, handle}. Handles count up from 1 in a fresh daemon, and the
  // release below has to quote this one.
  EXPECT_EQ(answer(QVsetNA, na(3, 1, 120, "yvo")), (Bytes{0, 1}));
  EXPECT_EQ(lastCi(CSI_STA_NETWORK_OWNER_ENUM), Bytes{3});
  EXPECT_EQ(lastCi(CSI_STA_NETWORK_OWNER_NAME), Text("yvo"));
  EXPECT_TRUE(logged("NA /nw/ yvo(3) AP=NO_CHANGE,  (mdns=0),  Timeout=120"));
  nra_sm_run();
  EXPECT_EQ(nra_state(), NRA_SEARCHING);
  EXPECT_EQ(nra_timer(), 120);
  EXPECT_EQ(lastCi(CSI_STA_NETWORK_OWNER_STATE), Bytes{1});
  EXPECT_STREQ(conf_get(CONF_USER, "netenable"), "1");
  // Taking the events here also empties the list, so the check after the release sees the
  // release's event alone.
  EXPECT_EQ(takeMenuEvents(), std::vector<uint32_t>{MENU_ON_NETWORK});
  nra_post_event(NRA_EVT_ASSOC);
  nra_sm_run();
  EXPECT_EQ(nra_state(), NRA_CONNECTED);
  EXPECT_EQ(lastCi(CSI_STA_NETWORK_OWNER_STATE), Bytes{2});

  set_wifi_values(1, 1);
  EXPECT_EQ(answer(QVsetNR, request(18, "NR", {1}, QVMBOXtoYVO, QVMBOXtoQVNET)), Bytes{0});
  EXPECT_EQ(lastCi(CSI_STA_NETWORK_OWNER_ENUM), Bytes{0});
  EXPECT_EQ(lastCi(CSI_STA_NETWORK_OWNER_NAME), Text("NONE"));
  nra_sm_run();
  EXPECT_EQ(nra_state(), NRA_DISABLED);
  EXPECT_EQ(lastCi(CSI_STA_NETWORK_OWNER_STATE), Bytes{0});
  EXPECT_STREQ(conf_get(CONF_USER, "netenable"), "0");
  EXPECT_EQ(takeMenuEvents(), std::vector<uint32_t>{MENU_ON_AP_ONLY});
}

TEST_F(NraTest, AllocationWithoutTheAccessPoint) {
  EXPECT_EQ(answer(QVsetNA, na(1, 0, 60, "upload")), (Bytes{0, 1}));
  EXPECT_TRUE(logged("AP=OFF"));
  nra_sm_run();
  // The order matters: the access point is asked to go off before the network mode is requested.
  EXPECT_EQ(takeMenuEvents(), (std::vector<uint32_t>{NETW_WANTS_AP_OFF, MENU_ON_NETWORK}));
}

TEST_F(NraTest, SearchTimesOutAndAssociationStillConnects) {
  answer(QVsetNA, na(3, 1, 30, "yvo"));
  nra_sm_run();
  // The limit is exact: after 29 of 30 ticks the search still runs, and the 30th ends it.
  tick(29);
  EXPECT_EQ(nra_state(), NRA_SEARCHING);
  tick(1);
  EXPECT_EQ(nra_state(), NRA_SRCH_FAIL);
  EXPECT_EQ(lastCi(CSI_STA_NETWORK_OWNER_STATE), Bytes{3});
  EXPECT_STREQ(conf_get(CONF_USER, "netenable"), "0");
  // A failed search does not end the ownership. An association that comes late still moves the
  // machine to connected.
  nra_post_event(NRA_EVT_ASSOC);
  nra_sm_run();
  EXPECT_EQ(nra_state(), NRA_CONNECTED);
}

TEST_F(NraTest, NoTimeLimitNeverTimesOut) {
  for (int16_t timeout : {0, -5}) {
    SCOPED_TRACE(timeout);
    // Starts over, so the second timeout is not tested on the allocation left by the first.
    SetUp();
    answer(QVsetNA, na(3, 1, timeout, "yvo"));
    nra_sm_run();
    tick(100);
    EXPECT_EQ(nra_state(), NRA_SEARCHING);
  }
}

TEST_F(NraTest, ReleaseWithAnotherHandleIsRefused) {
  // A repeated allocation is granted while the network is already owned, and each one gets a new
  // handle. After six the valid handle is 6, so 7 is refused, as is a request with no handle.
  for (int i = 0; i < 6; ++i) {
    answer(QVsetNA, na(3, 1, 0, "yvo"));
    nra_sm_run();
  }
  EXPECT_EQ(nra_handle(), 6);
  EXPECT_EQ(answer(QVsetNR, request(18, "NR", {7}, QVMBOXtoYVO, QVMBOXtoQVNET)), Bytes{1});
  EXPECT_TRUE(logged("NR /nw/ ERROR:incorrect network handle"));
  EXPECT_EQ(answer(QVsetNR, request(18, "NR", {}, QVMBOXtoYVO, QVMBOXtoQVNET)), Bytes{1});
}

TEST_F(NraTest, HandleWrapsAfter255) {
  Bytes last;
  // The handle is one byte: allocation 255 gets 255 and the 256th wraps to 0. The first 0 of the
  // answer is still the success code.
  for (int i = 0; i < 256; ++i) {
    last = answer(QVsetNA, na(3, 1, 0, "yvo"));
    nra_sm_run();
  }
  EXPECT_EQ(last, (Bytes{0, 0}));
}

TEST_F(NraTest, ShortRequestAndLongNames) {
  // Three bytes end in the middle of the timeout. The request is refused without using up a handle
  // or touching the menu.
  EXPECT_EQ(answer(QVsetNA, request(18, "NA", {3, 1, 0}, QVMBOXtoYVO, QVMBOXtoQVNET)), Bytes{1});
  EXPECT_EQ(nra_handle(), 0);
  EXPECT_TRUE(takeMenuEvents().empty());
  answer(QVsetNA, na(3, 1, 0, "abcdefghijklmnopqrstuvwxyz"));
  // Names are cut to 16 characters, both in the stored owner and in the published key.
  EXPECT_STREQ(nra_owner().name, "abcdefghijklmnop");
  EXPECT_EQ(lastCi(CSI_STA_NETWORK_OWNER_NAME), Text("abcdefghijklmnop"));
}

TEST_F(NraTest, ConfigurationGuard) {
  Bytes cfg(97, 0x11);
  Bytes ct = request(10, "CT", cfg, QVMBOXtoCAMERA, QVMBOXtoQVNET);
  // Searching: refused.
  answer(QVsetNA, na(3, 1, 30, "yvo"));
  nra_sm_run();
  takeMenuEvents();
  EXPECT_EQ(answer(KQfwdCLCT, ct), Bytes{1});
  EXPECT_TRUE(logged("CL - ERROR- Network is already NRA allocated."));
  // Search failed: passed to the Wi-Fi manager as allowed.
  tick(30);
  // The 30 ticks use up the timeout of the allocation above. From the failed search on, the same
  // "CT" is forwarded instead of refused.
  Bytes after;
  EXPECT_EQ(handle(KQfwdCLCT, ct, &after), MSG_FORWARD);
  // The forwarded message changes category from 10 to 12 and gains the allowed element ahead of
  // its new destination; the source stays the camera, so the requester is still known.
  Bytes expected = nettest::Message(12,
                                    {{TLV_CMD, Text("CT")},
                                     {TLV_CMDARG, cfg},
                                     {TLV_SRC, Text(QVMBOXtoCAMERA)},
                                     {TLV_CFG_ALLOWED, {1}},
                                     {TLV_DST, Text(QVMBOXtoATH)}},
                                    false);
  EXPECT_EQ(Hex(after), Hex(expected));
  nra_sm_run();
  EXPECT_EQ(nra_state(), NRA_CONFIGING);
  EXPECT_EQ(nra_timer(), 60);
  // Each machine has its own queue. Running the ownership machine leaves the configuration machine
  // where it was until xev_sm_run handles the request.
  EXPECT_EQ(xev_state(), XEV_DISABLED);
  xev_sm_run();
  EXPECT_EQ(xev_state(), XEV_CFG_REQ);
  // Configuring: allocation is refused.
  EXPECT_EQ(answer(QVsetNA, na(3, 1, 30, "yvo")), Bytes{1});
  EXPECT_TRUE(logged("NA /nw/ ERROR: Network is being configured.  Allocation is denied. NAK."));
}

TEST_F(NraTest, ConfiguredNetworkIsNotOwnedUntilItsTimerEnds) {
  // Both events are handled in one run: the first enters the configuring state, the second leaves
  // it for not owned with a timer of 60.
  nra_post_event(NRA_EVT_CONFIG_NOW);
  nra_post_event(NRA_EVT_CONFIG_OK);
  nra_sm_run();
  EXPECT_EQ(nra_state(), NRA_NOTOWNED);
  EXPECT_EQ(nra_timer(), 60);
  EXPECT_EQ(lastCi(CSI_STA_NETWORK_OWNER_STATE), Bytes{4});
  tick(60);
  // The end of the timer does not change the state; it shows in "netenable" going to 0.
  EXPECT_EQ(nra_state(), NRA_NOTOWNED);
  EXPECT_STREQ(conf_get(CONF_USER, "netenable"), "0");
}

TEST_F(NraTest, ProtobufOwnershipCommands) {
  Bytes after;
  // STOP_NETWORK_FEATURES: released, RESULT_SUCCESS.
  handle(PRBsetNS, request(14, "PN", {}, QVMBOXtoBLE, QVMBOXtoQVNET), &after);
  // In the protobuf encoding 0x08 is the tag of field 1 and 0x10 that of field 2, both varints. So
  // {0x08, 0x03, 0x10, 0x00} below reads as result 3 and handle 0.
  EXPECT_EQ(elem(after, TLV_RSPARG), (Bytes{0x08, 0x01}));
  EXPECT_EQ(lastCi(CSI_STA_NETWORK_OWNER_NAME), Text("NONE"));
  // TAKE_OWNERSHIP {owner 3}: not supported; garbage: ill-formed.
  handle(PRBsetNA, request(14, "PN", {0x08, 0x03}, QVMBOXtoBLE, QVMBOXtoQVNET), &after);
  EXPECT_EQ(elem(after, TLV_RSPARG), (Bytes{0x08, 0x03, 0x10, 0x00}));
  // Both bytes have the continuation bit set, so the varint never ends and decoding fails.
  handle(PRBsetNA, request(14, "PN", {0xff, 0xff}, QVMBOXtoBLE, QVMBOXtoQVNET), &after);
  EXPECT_EQ(elem(after, TLV_RSPARG), (Bytes{0x08, 0x02, 0x10, 0x00}));
  // RELINQUISH_OWNERSHIP {handle 4}: not supported.
  handle(PRBsetNR, request(14, "PN", {0x08, 0x04}, QVMBOXtoBLE, QVMBOXtoQVNET), &after);
  EXPECT_EQ(elem(after, TLV_RSPARG), (Bytes{0x08, 0x03}));
  // An empty message is ill-formed here because the handle is missing, whereas
  // STOP_NETWORK_FEATURES accepts one.
  handle(PRBsetNR, request(14, "PN", {}, QVMBOXtoBLE, QVMBOXtoQVNET), &after);
  EXPECT_EQ(elem(after, TLV_RSPARG), (Bytes{0x08, 0x02}));
  EXPECT_EQ(nra_handle(), 0);
}

}  // namespace
