#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "attrDb.h"
#include "fwkIf.h"
#include "qvBtWire.h"
#include "qvLog.h"
#include "qvMailboxes.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A TLV message: header, then {0, len16, type, value} elements, end marker.
class Msg {
 public:
  explicit Msg(int category) : b_{0, 4, 0, static_cast<uint8_t>(category)} {}
  Msg& add(uint8_t type, const Bytes& v) {
    b_.push_back(0);
    b_.push_back(static_cast<uint8_t>(v.size() >> 8));
    b_.push_back(static_cast<uint8_t>(v.size()));
    b_.push_back(type);
    b_.insert(b_.end(), v.begin(), v.end());
    return *this;
  }
  Msg& add(uint8_t type, const std::string& s) { return add(type, Bytes(s.begin(), s.end())); }
  Bytes done() {
    add(TLV_EE, Bytes{});
    b_[0] = static_cast<uint8_t>(b_.size() >> 8);
    b_[1] = static_cast<uint8_t>(b_.size());
    return b_;
  }

 private:
  Bytes b_;
};

Bytes command(const std::string& code, const Bytes* arg, int category = CAT_BLE_CMD) {
  Msg m(category);
  m.add(TLV_CMD, code);
  if (arg != nullptr)
    m.add(TLV_CMDARG, *arg);
  return m.add(TLV_SRC, QVMBOXtoQVNET).add(TLV_DST, QVMBOXtoFWK).done();
}

class FwkIfTest : public ::testing::Test {
 protected:
  void SetUp() override {
    adb_init();
    fi = std::make_unique<FwkIf>();
    fi->hooks.send = [this](const uint8_t* p, int n) {
      sent.emplace_back(p, p + n);
      return 0;
    };
  }
  void TearDown() override { adb_deinit(); }
  int dispatch(const Bytes& m) {
    return fernwick_if_dispatch(fi.get(), m.data(), static_cast<int>(m.size()));
  }
  int cmd(const std::string& code, const Bytes& arg) { return dispatch(command(code, &arg)); }
  // The value of an element of a sent message, or "missing".
  static Bytes elem(const Bytes& m, uint8_t type) {
    const uint8_t* e = tlv_find(m.data(), type);
    if (e == nullptr)
      return Bytes{'?'};
    return Bytes(tlv_elem_value(e), tlv_elem_value(e) + tlv_elem_len(e));
  }

  std::unique_ptr<FwkIf> fi;
  std::vector<Bytes> sent;
};

TEST_F(FwkIfTest, CommandTable) {
  struct Case {
    const char* code;
    Bytes arg;
    int result;
  };
  const Case cases[] = {
      {"BS", {1}, fernwick_event_suspend},
      {"BS", {}, fernwick_event_suspend},
      {"BR", {0, 1}, fernwick_event_resume_silent},
      {"BR", {0, 0}, fernwick_event_resume},
      {"BR", {1}, fernwick_event_resume},
      {"BP", {}, fernwick_event_pair_slave},
      {"BX", {0}, fernwick_event_stop_pair_turn_off},
      {"BX", {1}, fernwick_event_stop_pair_leave_on},
      {"BX", {2}, fernwick_event_none},
      {"BX", {3}, fernwick_event_stop_pair_peri_ok},
      {"BX", {9}, fernwick_event_none},
      {"BD", {}, fernwick_event_pair_master},
      {"FR", {}, fernwick_event_factory_reset},
      {"BI", {0, 0, 3}, fernwick_event_off},
      {"BI", {0, 0, 4}, fernwick_event_bounce},
      {"BI", {0, 0, 9}, fernwick_event_none},
      {"BI", {0, 0}, fernwick_event_none},  // too short: default handler
      {"ZZ", {1}, fernwick_event_none},     // unknown code
      {"RB", {}, fernwick_event_none},      // letters across BR|BP at an odd offset
      {"BP", {1}, fernwick_event_none},     // longer than the row allows
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.code) + " " + testing::PrintToString(c.arg));
    EXPECT_EQ(c.result, cmd(c.code, c.arg));
  }
  // A missing argument always takes the default handler.
  EXPECT_EQ(fernwick_event_none, dispatch(command("BD", nullptr)));
}

TEST_F(FwkIfTest, MalformedMessagesDropped) {
  Bytes empty;
  Bytes good = command("BD", &empty);
  Bytes cut(good.begin(), good.end() - 1);
  EXPECT_EQ(fernwick_event_none, dispatch(cut));
  Bytes nosrc = Msg(14).add(TLV_CMD, "BD").add(TLV_CMDARG, Bytes{}).add(TLV_DST, QVMBOXtoFWK).done();
  EXPECT_EQ(fernwick_event_none, dispatch(nosrc));
  EXPECT_EQ(fernwick_event_none, fernwick_if_dispatch(fi.get(), good.data(), 3));
  EXPECT_TRUE(sent.empty());
}

TEST_F(FwkIfTest, ReplySwapsAddressesAndBumpsCategory) {
  ASSERT_EQ(fernwick_event_pair_master, cmd("BD", {}));
  const uint8_t data[] = {7, 8};
  ASSERT_EQ(0, fernwick_if_send_response(fi.get(), 1, data, 2));
  ASSERT_EQ(1u, sent.size());
  // header 49 bytes, category 15; then A "BD", B empty, C "/to_qvnet", D "/to_fwk", E {0,7,8}, end.
  Bytes expect = {0, 49, 0, 15, 0, 0, 2, 'A', 'B', 'D', 0, 0, 0, 'B', 0, 0, 9, 'C'};
  for (char ch : std::string(QVMBOXtoQVNET))
    expect.push_back(static_cast<uint8_t>(ch));
  for (uint8_t b : Bytes{0, 0, 7, 'D'})
    expect.push_back(b);
  for (char ch : std::string(QVMBOXtoFWK))
    expect.push_back(static_cast<uint8_t>(ch));
  for (uint8_t b : Bytes{0, 0, 3, 'E', 0, 7, 8, 0, 0, 0, 0xEE})
    expect.push_back(b);
  EXPECT_EQ(expect, sent[0]);
  // A second reply from the same buffer is refused.
  EXPECT_EQ(-1, fernwick_if_send_response(fi.get(), 0, nullptr, 0));
}

TEST_F(FwkIfTest, ReplyWithoutRoomGoesWithoutData) {
  Bytes big(1400, 0x55);
  big[0] = 0x30;  // "BL" unknown sub-command
  ASSERT_EQ(fernwick_cmd_unhandled, cmd("BL", big));
  Bytes data(200, 1);
  ASSERT_EQ(0, fernwick_if_send_response(fi.get(), 1, data.data(), 200));
  ASSERT_EQ(1u, sent.size());
  EXPECT_EQ(Bytes{'?'}, elem(sent[0], TLV_RSPARG));
  EXPECT_EQ(0, sntlv_validate(sent[0].data(), static_cast<int>(sent[0].size())));
}

TEST_F(FwkIfTest, InterfaceOnNeedsPeers) {
  bool on = false;
  fi->hooks.set_interface = [&on](bool v) { on = v; };
  fi->hooks.whitelist_has_peers = [] { return false; };
  EXPECT_EQ(fernwick_event_none, cmd("BI", {0, 0, 1}));
  EXPECT_TRUE(on);
  ASSERT_EQ(1u, sent.size());
  EXPECT_EQ(Bytes({'B', 'A'}), elem(sent[0], TLV_CMD));
  EXPECT_EQ(Bytes{0}, elem(sent[0], TLV_CMDARG));
  EXPECT_EQ(Bytes({'/', 't', 'o', '_', 'q', 'v', 'n', 'e', 't'}), elem(sent[0], TLV_DST));
  fi->hooks.whitelist_has_peers = [] { return true; };
  EXPECT_EQ(fernwick_event_on, cmd("BI", {0, 0, 1}));
  EXPECT_EQ(Bytes{1}, elem(sent[1], TLV_CMDARG));
}

TEST_F(FwkIfTest, PairingTypeFromCameraFeatures) {
  fi->hooks.camera_features = [] { return 2u; };
  cmd("BP", {});
  EXPECT_EQ(1u, adbi_get(e_adbi_just_works));
  fi->hooks.camera_features = [] { return 5u; };
  cmd("BP", {});
  EXPECT_EQ(0u, adbi_get(e_adbi_just_works));
}

TEST_F(FwkIfTest, BleSubCommands) {
  int scan_ret = 0;
  Bytes pair_flags;
  fi->hooks.bl.le_scan = [&scan_ret](bool) { return scan_ret; };
  fi->hooks.bl.start_pairing = [&pair_flags](const uint8_t*, uint8_t type, uint16_t flags) {
    pair_flags = {type, static_cast<uint8_t>(flags), static_cast<uint8_t>(flags >> 8)};
  };
  fi->hooks.bl.config_whitelist = [](int, int v, const uint8_t*) { return v; };
  struct Case {
    Bytes arg;
    int result;
  };
  const Case cases[] = {
      {{0x01, 1}, fernwick_cmd_scan_success},
      {{0x01}, fernwick_cmd_unhandled},  // shorter than its layout
      {{0x02, 1, 2, 3, 4, 5, 6, 1, 0x34}, fernwick_cmd_start_pair_sens},
      {{0x03, 1, 2, 3, 4, 5, 6, 1}, fernwick_cmd_stop_pair_sens},
      {{0x04, 0, 5}, fernwick_cmd_get_scan_fail},  // no scan list
      {{0x07, 3, 1, 1, 2, 3, 4, 5, 6}, fernwick_cmd_config_whitelist_changed},
      {{0x07, 3, 0, 1, 2, 3, 4, 5, 6}, fernwick_cmd_config_whitelist_success},
      {{0x09}, fernwick_cmd_get_pair_status},
      {{0x0A}, fernwick_cmd_get_config_ble_success},
      {{0x1B}, fernwick_cmd_get_bt_cap},
      {{0x1C, 1}, fernwick_cmd_wake_vote_on},
      {{0x1C, 0}, fernwick_cmd_wake_vote_off},
      {{0x05}, fernwick_cmd_unhandled},
      {{0x10}, fernwick_cmd_unhandled},
      {{0x1A}, fernwick_cmd_unhandled},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arg));
    EXPECT_EQ(c.result, cmd("BL", c.arg));
  }
  EXPECT_EQ((Bytes{1, 0, 0}), pair_flags);  // 9 bytes: no flags
  cmd("BL", {0x02, 1, 2, 3, 4, 5, 6, 0, 0x34, 0x12});
  EXPECT_EQ((Bytes{0, 0x34, 0x12}), pair_flags);
  scan_ret = -26;
  EXPECT_EQ(fernwick_cmd_scan_state_collision, cmd("BL", {0x01, 1}));
  scan_ret = -3;
  EXPECT_EQ(fernwick_cmd_scan_fail, cmd("BL", {0x01, 0}));
}

TEST_F(FwkIfTest, CamMgrRecordsPassedDownAndRefusedReply) {
  Bytes down;
  fi->hooks.btman_to_ble = [&down](const uint8_t* p, int n) {
    down.assign(p, p + n);
    return 0;
  };
  Bytes rec = {2, 1, 0, 0, 0, 23, 2, 0x01, 0x02};
  EXPECT_EQ(fernwick_cmd_unhandled, cmd("BQ", rec));
  EXPECT_EQ(rec, down);
  fi->hooks.btman_to_ble = nullptr;
  EXPECT_EQ(fernwick_cmd_unhandled, cmd("BQ", rec));
  fernwick_FATAL_ERROR_RESTART(fi.get());
  EXPECT_EQ(fernwick_event_none, cmd("BQ", rec));
}

std::vector<std::string> g_dumpLines;

bool keepDumpLine(const char* line) {
  g_dumpLines.emplace_back(line);
  return true;
}

// With the message dumps on, each message received is dumped under ">BT"
// and each reply sent under "<BT", as the hex dump shows its bytes: what a
// phone wrote in a "BQ" record only masked, the record's head and the
// addresses as they are. Off, neither is dumped.
TEST_F(FwkIfTest, MessagesAndRepliesDumpedWithThePhonesBytesMasked) {
  const uint32_t level = g_debug_level;
  const uint32_t dumps = g_debug;
  qvLogSetLineHook(keepDumpLine);
  // A Data record of stream 23 whose 4 bytes a phone wrote ("pw!!").
  const Bytes rec = {BT_GSS_DATA, 1, 0, 0, 0, 23, 4, 'p', 'w', '!', '!'};
  const Bytes received = command("BQ", &rec);
  const auto all = [] {
    std::string text;
    for (const std::string& line : g_dumpLines)
      text += line;
    return text;
  };
  for (const bool on : {true, false}) {
    SCOPED_TRACE(on ? "dumps on" : "dumps off");
    g_dumpLines.clear();
    g_debug_level = on ? (level & ~QV_DBG_LEVEL_MASK) | QV_DBG_HEXDUMP | 32 : level & ~QV_DBG_HEXDUMP;
    g_debug = on ? 0x4000000 | 0x8000000 : 0;
    sent.clear();
    dispatch(received);
    ASSERT_EQ(0, fernwick_if_send_response(fi.get(), 1, nullptr, 0));
    ASSERT_EQ(1u, sent.size());
    const std::string text = all();
    if (!on) {
      EXPECT_EQ(std::string::npos, text.find("BT 000000")) << text;
      continue;
    }
    // The record's head (type, connection, stream 0x17, length 4) and the
    // addresses stay; what the phone wrote is masked, in the reply too,
    // which keeps the request's argument.
    for (const char* line : {"        >BT 00000000  0035000e 00000241 42510000 0b420201  .5.....ABQ...B..\n",
                             "        >BT 00000010  00000017 042a2a2a 2a000009 442f746f  .....****...D/to\n",
                             "        <BT 00000000  003a000f 00000241 42510000 0b420201  .:.....ABQ...B..\n",
                             "        <BT 00000010  00000017 042a2a2a 2a000009 432f746f  .....****...C/to\n"})
      EXPECT_NE(std::string::npos, text.find(line)) << line << text;
    EXPECT_EQ(std::string::npos, text.find("70772121")) << text;
  }
  qvLogSetLineHook(nullptr);
  g_debug_level = level;
  g_debug = dumps;
}

TEST_F(FwkIfTest, ResponseTable) {
  auto reply = [](const std::string& code, const Bytes& cmdarg, const Bytes* rsp) {
    Msg m(CAT_BLE_CMD + 1);
    m.add(TLV_CMD, code).add(TLV_CMDARG, cmdarg);
    if (rsp != nullptr)
      m.add(TLV_RSPARG, *rsp);
    return m.add(TLV_SRC, QVMBOXtoQVNET).add(TLV_DST, QVMBOXtoBLE);
  };
  Bytes nak = {1}, ack = {0}, ap_on = {0, 1};
  EXPECT_EQ(fernwick_event_bm_nak, dispatch(reply("BM", {0}, &nak).done()));
  EXPECT_EQ(fernwick_event_response, dispatch(reply("BM", {0}, &ack).done()));
  EXPECT_EQ(fernwick_event_response, dispatch(reply("BM", {0}, nullptr).done()));
  std::vector<uint32_t> ble_events;
  fi->hooks.post_ble_event = [&ble_events](uint32_t t) { ble_events.push_back(t); };
  EXPECT_EQ(fernwick_event_response, dispatch(reply("AP", {1}, &ap_on).done()));
  EXPECT_EQ(3u, adbi_get(e_adbi_ap_state));
  EXPECT_EQ(fernwick_event_response, dispatch(reply("AP", {1}, &nak).done()));
  EXPECT_EQ(0u, adbi_get(e_adbi_ap_state));
  EXPECT_EQ((std::vector<uint32_t>{0x2003, 0x2003}), ble_events);
  // Credentials: both halves stored; a reply without them changes nothing.
  EXPECT_EQ(fernwick_event_response,
            dispatch(reply("wc", {}, &ack).add(TLV_APSSID, "CAM-AP").add(TLV_APPASS, "secret12").done()));
  char buf[51];
  adbs_get(e_adbs_ssid, buf, sizeof buf);
  EXPECT_STREQ("CAM-AP", buf);
  adbs_get(e_adbs_new_password, buf, sizeof buf);
  EXPECT_STREQ("secret12", buf);
  EXPECT_EQ(fernwick_event_response, dispatch(reply("wc", {}, &ack).add(TLV_APSSID, "X").done()));
  adbs_get(e_adbs_ssid, buf, sizeof buf);
  EXPECT_STREQ("CAM-AP", buf);
  // The chip-reset answer restarts the process.
  int restarts = 0;
  fi->hooks.process_restart = [&restarts] { ++restarts; };
  EXPECT_EQ(fernwick_event_response, dispatch(reply("RB", {}, &ack).done()));
  EXPECT_EQ(1, restarts);
  EXPECT_TRUE(sent.empty());
}

TEST_F(FwkIfTest, SentMessagesExactBytes) {
  const uint8_t addr[6] = {1, 2, 3, 4, 5, 6};
  ASSERT_EQ(0, btc_connect_status(fi.get(), addr, false));
  ASSERT_EQ(0, btc_pair_status(fi.get(), addr, 1));
  ASSERT_EQ(0, ble_pair_status(fi.get(), addr, 9, 0));
  EXPECT_EQ((Bytes{4, 1, 2, 3, 4, 5, 6, 0, 0}), elem(sent[0], TLV_CMDARG));
  EXPECT_EQ((Bytes{6, 1, 1, 2, 3, 4, 5, 6, 0}), elem(sent[1], TLV_CMDARG));
  EXPECT_EQ((Bytes{5, 0, 1, 2, 3, 4, 5, 6, 9}), elem(sent[2], TLV_CMDARG));
  // The whole "FK": category 14, A "FK", B notice, D "/to_ble", C "/to_ble", end.
  Bytes fk = {0, 49, 0, 14, 0, 0, 2, 'A', 'F', 'K', 0, 0, 9, 'B', 4, 1, 2, 3, 4, 5, 6, 0, 0, 0, 0, 7, 'D'};
  for (char ch : std::string(QVMBOXtoBLE))
    fk.push_back(static_cast<uint8_t>(ch));
  for (uint8_t b : Bytes{0, 0, 7, 'C'})
    fk.push_back(b);
  for (char ch : std::string(QVMBOXtoBLE))
    fk.push_back(static_cast<uint8_t>(ch));
  for (uint8_t b : Bytes{0, 0, 0, 0xEE})
    fk.push_back(b);
  EXPECT_EQ(fk, sent[0]);

  sent.clear();
  Bytes rec(1460, 2);
  EXPECT_EQ(0, BTsendBQ(fi.get(), rec.data(), 1460));
  EXPECT_EQ(1500u, sent[0].size());
  Bytes over(1461, 2);
  EXPECT_EQ(-1, BTsendBQ(fi.get(), over.data(), 1461));
  EXPECT_EQ(1u, sent.size());

  ASSERT_EQ(0, BTsendRB(fi.get()));
  EXPECT_EQ(CAT_RTOS_CMD, sent.back()[3]);
  fernwick_FATAL_ERROR_RESTART(fi.get());
  fernwick_FATAL_ERROR_RESTART(fi.get());
  EXPECT_EQ(3u, sent.size());  // one RB for two requests
  ASSERT_EQ(0, BTsendWCset(fi.get(), "NAME", "PASS"));
  EXPECT_EQ((Bytes{'N', 'A', 'M', 'E'}), elem(sent.back(), TLV_APSSID));
  EXPECT_EQ((Bytes{'P', 'A', 'S', 'S'}), elem(sent.back(), TLV_APPASS));
}

// The access-point name query: "wc" with an empty argument to the network
// manager (its answer is BTgotWC's, above).
TEST_F(FwkIfTest, AccessPointQuery) {
  ASSERT_EQ(0, BTsendWCget(fi.get()));
  ASSERT_EQ(1u, sent.size());
  EXPECT_EQ(CAT_BLE_CMD, sent[0][3]);
  EXPECT_EQ((Bytes{'w', 'c'}), elem(sent[0], TLV_CMD));
  EXPECT_EQ(Bytes{}, elem(sent[0], TLV_CMDARG));
  const std::string qvnet = "/to_qvnet";
  EXPECT_EQ(Bytes(qvnet.begin(), qvnet.end()), elem(sent[0], TLV_DST));
}

TEST(FwkIfCodes, DeferredCodes) {
  std::vector<int> deferred;
  for (int c = 0; c <= FERNWICK_EVENT_MAX; ++c)
    if (fernwick_event_deferred(c))
      deferred.push_back(c);
  EXPECT_EQ((std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 13, 14, 15, 23, 26, 29, 46, 47, 48, 49, 50}),
            deferred);
}

}  // namespace
