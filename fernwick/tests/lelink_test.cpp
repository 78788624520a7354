// LE link events as peripheral and the Security Manager's questions, and
// the LE pairing module of the central side: events fed straight to the
// callbacks, answers read from the stand-in's recorded calls.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "attrDb.h"
#include "blePair.h"
#include "btsim.h"
#include "btstack.h"
#include "fwkDmsg.h"
#include "leLink.h"
#include "qvLog.h"

namespace {

using Calls = std::vector<std::string>;

const uint8_t kPhone[6] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};

BtsLeEvent Event(BtsLeEventType type, const uint8_t* addr, const BtsAuthEvent* a = nullptr) {
  BtsLeEvent ev{};
  ev.type = type;
  ev.conn_id = 7;
  std::memcpy(ev.addr, addr, 6);
  ev.auth = a;
  return ev;
}

BtsAuthEvent Auth(BtsAuthEventType type, uint8_t request = 0, uint8_t status = 0) {
  BtsAuthEvent a{};
  a.type = type;
  a.request_type = request;
  a.status = status;
  return a;
}

// Lines of the stand-in that start with prefix.
Calls Lines(const std::string& prefix) {
  Calls out;
  for (const std::string& l : btsim::calls())
    if (l.rfind(prefix, 0) == 0)
      out.push_back(l);
  return out;
}

class LeLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    adb_init();
    adb_set_defaults();
    stack = static_cast<unsigned>(bts_open(1, 115200));
    le_link_init(&link, stack);
    link.hooks.wl_find = [this](const uint8_t* addr, bool resolve, BtleClient* out) {
      for (const BtleClient& c : bonds) {
        bool match = resolve ? bts_le_resolve_address(stack, addr, c.irk) : std::memcmp(c.addr, addr, 6) == 0;
        if (match) {
          *out = c;
          return true;
        }
      }
      return false;
    };
    link.hooks.wl_add = [this](const BtleClient& c) {
      added.push_back(c);
      return 1;
    };
    link.hooks.keys = [](uint8_t dhk[16], uint8_t er[16], uint8_t irk[16], uint8_t addr[6]) {
      std::memset(dhk, 0x11, 16);
      std::memset(er, 0x22, 16);
      std::memset(irk, 0x33, 16);
      std::memset(addr, 0x44, 6);
    };
    link.hooks.post = [this](uint32_t type, const void*, uint32_t) { posts.push_back(type); };
    btsim::clear();
  }
  void TearDown() override {
    bts_close(stack);
    adb_deinit();
  }
  void Feed(const BtsLeEvent& ev) { GAP_LE_Event_Callback(stack, &ev, &link); }
  void Connect(const uint8_t* addr, uint8_t addr_type = 0) {
    BtsLeEvent ev = Event(BTS_LE_CONNECTION, addr);
    ev.addr_type = addr_type;
    Feed(ev);
  }
  void Ask(const uint8_t* addr, const BtsAuthEvent& a) { Feed(Event(BTS_LE_AUTHENTICATION, addr, &a)); }

  unsigned stack = 0;
  LeLink link;
  std::vector<BtleClient> bonds, added;
  std::vector<uint32_t> posts;
};

// A central whose resolvable private address resolves with a stored IRK is
// recognised as bonded; with another IRK it is not.
TEST_F(LeLinkTest, ResolvablePrivateAddressIsRecognisedThroughTheIrk) {
  BtleClient bond;
  std::memcpy(bond.addr, kPhone, 6);
  std::memset(bond.irk, 0x5a, 16);
  bonds.push_back(bond);
  // A resolvable private address made with that IRK: prand in bytes 3-5
  // (top bits 01), the hash ah(irk, prand) in bytes 0-2.
  uint8_t rpa[6] = {0, 0, 0, 0x12, 0x34, 0x56};
  uint8_t hash[16] = {}, in[16] = {0x12, 0x34, 0x56};
  ASSERT_EQ(0, bts_le_diversify(stack, bond.irk, static_cast<uint16_t>(in[0] | in[1] << 8), in[2], hash));
  std::memcpy(rpa, hash, 3);
  ASSERT_TRUE(bts_le_resolve_address(stack, rpa, bond.irk));
  Connect(rpa, 1);
  EXPECT_EQ(1u, adbi_get(e_adbi_le_bonded));
  EXPECT_EQ(0, std::memcmp(link.slave.client.addr, kPhone, 6));

  bonds[0].irk[0] ^= 1;
  Connect(rpa, 1);
  EXPECT_EQ(0u, adbi_get(e_adbi_le_bonded));
}

// Which side a link's peer is on: a central connected to the camera is a
// slave link, a peer the camera connected to as central is not; the link
// ends with its disconnection.
TEST_F(LeLinkTest, SlaveLinkByAddressAndRole) {
  const uint8_t sensor[6] = {0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6};
  Connect(kPhone);
  ASSERT_NE(nullptr, create_conn_data(&link, sensor, true, 0));
  EXPECT_EQ(1, btle_is_slave_conn(&link, kPhone));
  EXPECT_EQ(0, btle_is_slave_conn(&link, sensor));
  EXPECT_TRUE(btle_is_central_conn(&link, sensor));
  Feed(Event(BTS_LE_DISCONNECTION, kPhone));
  EXPECT_EQ(0, btle_is_slave_conn(&link, kPhone));
}

// The confirmation question by the setup: Just Works only with just-works
// 1; a passkey display in passkey mode is left to the user (no answer, and
// the passkey is never logged); anything else is refused.
TEST_F(LeLinkTest, ConfirmationFollowsTheSetup) {
  struct Case {
    const char* name;
    uint32_t just_works;
    uint8_t request;
    const char* answer;  // "" for none
  } const cases[] = {
      {"just works allowed", 1, 0, "auth_rsp 112233445566 2 4"},
      {"just works in passkey mode", 0, 0, "auth_rsp 112233445566 2 0"},
      {"just works with setup 2", 2, 0, "auth_rsp 112233445566 2 0"},
      {"passkey display", 0, 2, ""},
      {"passkey display with just works", 1, 2, "auth_rsp 112233445566 2 0"},
  };
  Connect(kPhone);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    adbi_set(e_adbi_just_works, c.just_works);
    btsim::clear();
    BtsAuthEvent a = Auth(BTS_AUTH_CONFIRMATION_REQUEST, c.request);
    a.passkey = 123456;
    Ask(kPhone, a);
    Calls got = Lines("auth_rsp");
    if (*c.answer == 0)
      EXPECT_TRUE(got.empty());
    else
      EXPECT_EQ(Calls{c.answer}, got);
  }
}

// A successful pairing bonds the peer under the identity it handed over,
// with the attribute bits of a new bond; a failed one disconnects the
// central and bonds nothing. Identity and signing keys go only over an
// encrypted link.
TEST_F(LeLinkTest, PairingStatusBondsOrDisconnects) {
  Connect(kPhone);
  Ask(kPhone, Auth(BTS_AUTH_PAIRING_REQUEST));
  EXPECT_EQ((Calls{"auth_rsp 112233445566 1 20"}), Lines("auth_rsp"));
  btsim::clear();
  Ask(kPhone, Auth(BTS_AUTH_IDENTITY_INFORMATION_REQUEST));
  Ask(kPhone, Auth(BTS_AUTH_SIGNING_INFORMATION_REQUEST));
  EXPECT_EQ((Calls{"auth_rsp 112233445566 4 0", "auth_rsp 112233445566 5 0"}), Lines("auth_rsp"));

  adbi_set(e_adbi_le_encrypted, 1);
  btsim::clear();
  Ask(kPhone, Auth(BTS_AUTH_ENCRYPTION_INFORMATION_REQUEST));
  Ask(kPhone, Auth(BTS_AUTH_IDENTITY_INFORMATION_REQUEST));
  EXPECT_EQ((Calls{"auth_rsp 112233445566 3 28", "auth_rsp 112233445566 4 28"}), Lines("auth_rsp"));
  BtsAuthEvent id = Auth(BTS_AUTH_IDENTITY_INFORMATION);
  const uint8_t identity[6] = {1, 2, 3, 4, 5, 0xC6};
  std::memcpy(id.id_addr, identity, 6);
  std::memset(id.irk, 0x77, 16);
  Ask(kPhone, id);
  Ask(kPhone, Auth(BTS_AUTH_PAIRING_STATUS));
  ASSERT_EQ(1u, added.size());
  EXPECT_EQ(0, std::memcmp(added[0].addr, identity, 6));
  EXPECT_EQ(0x77, added[0].irk[0]);
  EXPECT_EQ(0xADu, added[0].attrib);
  EXPECT_EQ((std::vector<uint32_t>{LE_IND_BONDED_SL}), posts);
  EXPECT_EQ(1u, adbi_get(e_adbi_le_bonded));

  // A second central fails to pair: disconnected, nothing bonded.
  const uint8_t other[6] = {9, 9, 9, 9, 9, 9};
  adbi_set(e_adbi_le_bonded, 0);
  Connect(other);
  btsim::clear();
  Ask(other, Auth(BTS_AUTH_PAIRING_STATUS, 0, 5));
  EXPECT_EQ((Calls{"le_disconnect 7"}), Lines("le_disconnect"));
  EXPECT_EQ(1u, added.size());
}

// A central that asks for other connection parameters gets them as asked,
// with any connection-event length; a stack that fails the answer leaves
// the link as it is.
TEST_F(LeLinkTest, ConnectionParameterRequestIsAccepted) {
  Connect(kPhone);
  btsim::clear();
  BtsLeEvent ev = Event(BTS_LE_CONNECTION_PARAMETER_UPDATE_REQUEST, kPhone);
  ev.interval_min = 6;
  ev.interval_max = 24;
  ev.latency = 4;
  ev.supervision_timeout = 600;
  Feed(ev);
  EXPECT_EQ((Calls{"conn_param_rsp 112233445566 accept 6 24 4 600 0 10000"}), Lines("conn_param_rsp"));
  btsim::clear();
  btsim::fail_next("le_conn_param_response", -3);
  Feed(ev);
  btsim::clear_hci_answers();
  EXPECT_TRUE(Lines("conn_param_rsp").empty());
  EXPECT_EQ(1u, adbi_get(e_adbi_connected));
}

// The link events the camera only logs, as the stand-in's phone sends them
// to the LE callback: each gives its own line with the size of its data,
// and none changes the link's state.
TEST_F(LeLinkTest, LinkEventsOnlyLoggedNameTheirEvent) {
  ASSERT_EQ(0, bts_le_register(stack, GAP_LE_Event_Callback, &link));
  Connect(kPhone);
  const uint8_t features[8] = {0x01, 0, 0, 0, 0, 0, 0, 0};
  struct Case {
    std::function<void()> send;
    const char* line;
  } const cases[] = {
      {[&] { btsim::le_remote_features(7, kPhone, features); },
       "UNHANDLED event: etLE_Remote_Features_Result with size 15."},
      {[&] { btsim::le_encryption_refresh(7, kPhone); },
       "UNHANDLED event: etLE_Encryption_Refresh_Complete with size 7."},
      {[&] { btsim::le_conn_params_updated(7, kPhone, 24, 4, 600); },
       "UNHANDLED event: etLE_Connection_Parameter_Updated with size 13."},
  };
  const uint32_t saved = g_debug_level;
  g_debug_level = FWK_DEBUG_LEVEL_START | QV_DBG_STDOUT;
  for (const Case& c : cases) {
    posts.clear();
    btsim::clear();
    testing::internal::CaptureStdout();
    c.send();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, out.find(c.line)) << out;
    EXPECT_EQ(std::string::npos, out.find("UNKNOWN event")) << out;
    EXPECT_TRUE(posts.empty());
    EXPECT_TRUE(btsim::calls().empty());
    EXPECT_EQ(1u, adbi_get(e_adbi_connected));
  }
  g_debug_level = saved;
}

// The central connected to the camera is dropped through its own link; a
// stack that refuses gives -23.
TEST_F(LeLinkTest, CentralIsDisconnectedByItsLink) {
  Connect(kPhone);
  btsim::clear();
  EXPECT_EQ(0, btle_disconnect_central(&link));
  EXPECT_EQ((Calls{"le_disconnect 7"}), Lines("le_disconnect"));
  btsim::fail_next("le_disconnect", -2);
  EXPECT_EQ(-23, btle_disconnect_central(&link));
  btsim::clear_hci_answers();
}

// A phone that pairs is reported to analytics as a central (device type 11).
TEST_F(LeLinkTest, PairedPhoneIsReportedAsACentral) {
  std::vector<int> types;
  link.hooks.analytics_paired = [&](int type, int) { types.push_back(type); };
  Connect(kPhone);
  Ask(kPhone, Auth(BTS_AUTH_PAIRING_STATUS));
  EXPECT_EQ((std::vector<int>{11}), types);
}

// The LTK a bonded phone asks for on reconnecting is the one handed out
// when it paired, regenerated from EDIV and Rand.
TEST_F(LeLinkTest, LongTermKeyIsRegeneratedFromEdivAndRand) {
  uint8_t dhk[16], er[16], irk[16], pub[6], ltk[16], rand[8];
  link.hooks.keys(dhk, er, irk, pub);
  uint16_t ediv = 0;
  ASSERT_EQ(0, bts_le_generate_ltk(stack, dhk, er, ltk, &ediv, rand));
  Connect(kPhone);
  BtsAuthEvent a = Auth(BTS_AUTH_LTK_REQUEST);
  a.ediv = ediv;
  std::memcpy(a.rand, rand, 8);
  Ask(kPhone, a);
  EXPECT_EQ((Calls{"auth_rsp 112233445566 0 17"}), Lines("auth_rsp"));
  EXPECT_EQ(0, std::memcmp(link.slave.client.ltk, ltk, 16));
}

// Pending requests to pair a sensor as central.
TEST(BlePairTest, StartRequestsWaitForTheScanList) {
  BlePair p;
  std::string name = "Sensor";
  int started = 0;
  p.hooks.dev_name = [&](const uint8_t*, char* out, int size) {
    if (name.empty())
      return -1;
    std::snprintf(out, static_cast<size_t>(size), "%s", name.c_str());
    return 0;
  };
  p.hooks.start = [&](const uint8_t*, uint8_t, uint16_t flags) {
    started = flags;
    return 0;
  };
  EXPECT_EQ(-8, btle_start_pair_sens(&p, 0));
  EXPECT_EQ(-2, btle_start_pair_sens(&p, 1));
  bt_setup_cmd_start_pairing(&p, kPhone, 0, 1);
  // A second request overwrites the first.
  bt_setup_cmd_start_pairing(&p, kPhone, 0, 3);
  name.clear();
  EXPECT_EQ(-1, btle_start_pair_sens(&p, 1));
  EXPECT_EQ(1, p.start.valid);
  // A name of 40 characters is kept as its first 29.
  name = std::string(40, 'n');
  EXPECT_EQ(0, btle_start_pair_sens(&p, 1));
  EXPECT_EQ(std::string(29, 'n'), p.found_name);
  EXPECT_EQ(3, started);
  EXPECT_EQ(0, p.start.valid);
  EXPECT_EQ(-2, btle_stop_pair_sens(&p, 1));
}

// The sensor's Just Works confirmation is answered only for the peer being
// paired while the pairing window is open; everything else reaches the
// link's handler; a passkey display gets no answer.
TEST(BlePairTest, JustWorksOnlyInsideThePairingWindow) {
  adb_init();
  unsigned stack = static_cast<unsigned>(bts_open(1, 115200));
  struct Ctx {
    std::vector<int> handled;
    bool open = true;
  } ctx;
  PairingCallback cb;
  cb.arg = &ctx;
  cb.handler = [](unsigned, const BtsLeEvent* ev, void* arg) {
    static_cast<Ctx*>(arg)->handled.push_back(ev->auth->type);
  };
  cb.window_open = [](const uint8_t addr[6], void* arg) {
    return static_cast<Ctx*>(arg)->open && std::memcmp(addr, kPhone, 6) == 0;
  };
  const uint8_t stranger[6] = {6, 6, 6, 6, 6, 6};
  struct Case {
    const char* name;
    bool open;
    const uint8_t* addr;
    uint8_t request;
    const char* answer;
  } const cases[] = {
      {"the peer being paired", true, kPhone, 0, "auth_rsp 112233445566 2 4"},
      {"another peer", true, stranger, 0, "auth_rsp 060606060606 2 0"},
      {"window closed", false, kPhone, 0, "auth_rsp 112233445566 2 0"},
      {"passkey display", true, kPhone, 2, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ctx.open = c.open;
    btsim::clear();
    BtsAuthEvent a = Auth(BTS_AUTH_CONFIRMATION_REQUEST, c.request);
    BtsLeEvent ev = Event(BTS_LE_AUTHENTICATION, c.addr, &a);
    GAP_LE_Pairing_Event_Callback(stack, &ev, &cb);
    Calls got = Lines("auth_rsp");
    if (*c.answer == 0)
      EXPECT_TRUE(got.empty());
    else
      EXPECT_EQ(Calls{c.answer}, got);
  }
  // Without a window at all (re-encryption of a bonded peer): refused.
  cb.window_open = nullptr;
  btsim::clear();
  BtsAuthEvent a = Auth(BTS_AUTH_CONFIRMATION_REQUEST, 0);
  BtsLeEvent ev = Event(BTS_LE_AUTHENTICATION, kPhone, &a);
  GAP_LE_Pairing_Event_Callback(stack, &ev, &cb);
  EXPECT_EQ((Calls{"auth_rsp 112233445566 2 0"}), Lines("auth_rsp"));
  EXPECT_TRUE(ctx.handled.empty());
  a = Auth(BTS_AUTH_PAIRING_STATUS);
  GAP_LE_Pairing_Event_Callback(stack, &ev, &cb);
  EXPECT_EQ(std::vector<int>{BTS_AUTH_PAIRING_STATUS}, ctx.handled);
  // Pairing refuses a zero address, stack 0 and the peripheral role.
  const uint8_t zero[6] = {};
  EXPECT_EQ(-6, btle_pair_remote_device(stack, zero, 1, &cb));
  EXPECT_EQ(-8, btle_pair_remote_device(0, kPhone, 1, &cb));
  EXPECT_EQ(-1, btle_pair_remote_device(stack, kPhone, 0, &cb));
  bts_close(stack);
  adb_deinit();
}

TEST(BlePairTest, LookupsOverServiceMaps) {
  int si = 5, ei = 5;
  EXPECT_EQ(-1, btle_gatt_find_handle(nullptr, 0, 1, 2, &si, &ei));
  EXPECT_EQ(-1, si);
  EXPECT_EQ(-1, ei);
  ServiceMap maps[2];
  maps[1].service_id = 9;
  maps[1].attr_num = 2;
  maps[1].attr[0] = AttrEntry{ATTR_TYPE_WRITE, 0, 0x10, 2};
  maps[1].attr[1] = AttrEntry{ATTR_TYPE_CCC, 0, 0x14, 5};
  EXPECT_EQ(0x14, btle_gatt_find_handle(maps, 2, 9, 5, &si, &ei));
  EXPECT_EQ(1, si);
  EXPECT_EQ(1, ei);
  EXPECT_EQ(-1, btle_gatt_find_handle(maps, 2, 8, 5, &si, &ei));
  EXPECT_EQ(0x10, btle_gatt_find_handle_by_offset(maps, 2, 2, nullptr, nullptr));
  EXPECT_EQ(5, btle_gatt_find_offset_by_handle(maps, 2, 0x14, &si, &ei));
  int n = 0;
  const StreamRow* peer = btle_peer_stream_table(&n);
  EXPECT_EQ(10, n);
  EXPECT_EQ(0x9Au, peer[9].short_id);
  EXPECT_EQ(23u, peer[9].stream);
  EXPECT_EQ(0x72u, btle_camera_stream_table(nullptr)[0].short_id);
  EXPECT_EQ(1, btle_uuid_equal(BtsUuid{0, {0x11, 0xFB}}, BtsUuid{0, {0x11, 0xFB, 9}}));
  EXPECT_EQ(0, btle_uuid_equal(BtsUuid{0, {0x11, 0xFB}}, BtsUuid{1, {0x11, 0xFB}}));
}

}  // namespace
