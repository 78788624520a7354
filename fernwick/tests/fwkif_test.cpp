/*
 * Feeds hand-built TLV messages to the daemon's command interface and checks what comes out: the
 * returned event code, the hooks called, the database values written and the bytes sent. Msg and
 * command build the input, and the fixture's send hook copies outgoing messages into sent, where
 * elem picks them apart. A reply is made from the command dispatched last, so the tests dispatch
 * first and call fernwick_if_send_response afterwards. The dump test also changes the global debug
 * words and the log line hook, and has to put them back for the tests that run after it.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "attrDb.h"
#include "fwkCsi.h"
#include "fwkIf.h"
#include "qvBtWire.h"
#include "qvLog.h"
#include "qvMailboxes.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A TLV message: header, then {0, len16, type, value} elements, end marker.
class Msg {
 public:
  // The first two header bytes are placeholders for the total length, which done() fills in; the
  // fourth holds the category, 14 for a command and 15 for its answer.
  explicit Msg(int category) : b_{0, 4, 0, static_cast<uint8_t>(category)} {}
  // The 16-bit length is big-endian and counts the value alone, without the four bytes in front of
  // it. "BD" as the command thus becomes 0, 0, 2, 'A', 'B', 'D'.
  Msg& add(uint8_t type, const Bytes& v) {
    b_.push_back(0);
    b_.push_back(static_cast<uint8_t>(v.size() >> 8));
    b_.push_back(static_cast<uint8_t>(v.size()));
    b_.push_back(type);
    b_.insert(b_.end(), v.begin(), v.end());
    return *this;
  }
  Msg& add(uint8_t type, const std::string& s) { return add(type, Bytes(s.begin(), s.end())); }
  // Call it once and last: the end marker has to be in place before the total is taken, since the
  // length covers header and marker too. A "BD" command with an empty argument comes to 4 + 6 + 4
  // + 13 + 11 + 4 = 42 bytes.
  Bytes done() {
    add(TLV_EE, Bytes{});
    b_[0] = static_cast<uint8_t>(b_.size() >> 8);
    b_[1] = static_cast<uint8_t>(b_.size());
    return b_;
  }

 private:
  Bytes b_;
};

// A null arg leaves the argument element out, while a pointer to empty Bytes writes one of length
// zero. Dispatch tells the two apart: "BD" starts pairing with the empty element and falls to the
// default handler without it.
Bytes command(const std::string& code, const Bytes* arg, int category = CAT_BLE_CMD) {
  Msg m(category);
  m.add(TLV_CMD, code);
  if (arg != nullptr)
    m.add(TLV_CMDARG, *arg);
  return m.add(TLV_SRC, QVMBOXtoQVNET).add(TLV_DST, QVMBOXtoFWK).done();
}

// gtest builds a new fixture for each test, so sent starts empty and restart or reply state held
// in FwkIf does not carry over. Within one test it does, which makes the order of calls matter
// there.
class FwkIfTest : public ::testing::Test {
 protected:
  void SetUp() override {
    adb_init();
    fi = std::make_unique<FwkIf>();
    // Copying the bytes lets a test compare a message after later ones have gone out. Returning 0
    // makes the send count as successful.
    fi->hooks.send = [this](const uint8_t* p, int n) {
      sent.emplace_back(p, p + n);
      return 0;
    };
  }
  // The fixture's members are destroyed after TearDown, so fi outlives the database here.
  void TearDown() override { adb_deinit(); }
  int dispatch(const Bytes& m) {
    return fernwick_if_dispatch(fi.get(), m.data(), static_cast<int>(m.size()));
  }
  int cmd(const std::string& code, const Bytes& arg) { return dispatch(command(code, &arg)); }
  // The value of an element of a sent message, or "missing".
  static Bytes elem(const Bytes& m, uint8_t type) {
    // tlv_find gets no length and depends on the end marker, so m must be a complete message. An
    // element that is present but empty gives empty Bytes, which is how tests tell it from a
    // missing one.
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
  // The position of the deciding byte differs by command. "BR" looks at the second byte, so {0, 1}
  // resumes silently but {1} resumes normally; "BI" looks at the third, and "BX" at the first.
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
    // Names the row in a failure message, as the EXPECT line is the same for the whole table.
    SCOPED_TRACE(std::string(c.code) + " " + testing::PrintToString(c.arg));
    EXPECT_EQ(c.result, cmd(c.code, c.arg));
  }
  // A missing argument always takes the default handler.
  EXPECT_EQ(fernwick_event_none, dispatch(command("BD", nullptr)));
}

TEST_F(FwkIfTest, MalformedMessagesDropped) {
  Bytes empty;
  Bytes good = command("BD", &empty);
  // The header still claims 42 bytes while 41 are passed, and the 0xEE of the end marker is gone.
  Bytes cut(good.begin(), good.end() - 1);
  EXPECT_EQ(fernwick_event_none, dispatch(cut));
  // The lengths and the end marker are right here, so only the absent source element can cause the
  // refusal.
  Bytes nosrc = Msg(14).add(TLV_CMD, "BD").add(TLV_CMDARG, Bytes{}).add(TLV_DST, QVMBOXtoFWK).done();
  EXPECT_EQ(fernwick_event_none, dispatch(nosrc));
  // The buffer holds the whole valid command, but the length passed is shorter than the four-byte
  // header. The length argument must win over what the header says.
  EXPECT_EQ(fernwick_event_none, fernwick_if_dispatch(fi.get(), good.data(), 3));
  EXPECT_TRUE(sent.empty());
}

// The address strings stay where the command had them and only their type letters trade places:
// 'D' "/to_qvnet" followed by 'C' "/to_fwk" comes back as 'C' "/to_qvnet" followed by 'D'
// "/to_fwk".
TEST_F(FwkIfTest, ReplySwapsAddressesAndBumpsCategory) {
  ASSERT_EQ(fernwick_event_pair_master, cmd("BD", {}));
  const uint8_t data[] = {7, 8};
  // The success flag 1 turns into status byte 0 in front of the data, so two data bytes make an
  // 'E' element of three.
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

// The command is 4 + 6 + 1404 + 13 + 11 + 4 = 1442 bytes, and an answer element with status and
// 200 data bytes would add 205 more. The reply still goes out and reports success, but the whole
// element is dropped, status byte included, and the message must stay well formed.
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

// The interface is switched on even when the whitelist is empty. The peers decide only the
// returned event and the argument of the "BA" notice: none and 0 without peers, on and 1 with
// them.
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

// The features are asked for again at each "BP", so the second command has to clear the value that
// the first one set.
TEST_F(FwkIfTest, PairingTypeFromCameraFeatures) {
  fi->hooks.camera_features = [] { return 2u; };
  cmd("BP", {});
  EXPECT_EQ(1u, adbi_get(e_adbi_just_works));
  fi->hooks.camera_features = [] { return 5u; };
  cmd("BP", {});
  EXPECT_EQ(0u, adbi_get(e_adbi_just_works));
}

TEST_F(FwkIfTest, BleSubCommands) {
  // The scan hook reads this by reference, so a later assignment changes its result without
  // installing the hook again.
  int scan_ret = 0;
  Bytes pair_flags;
  fi->hooks.bl.le_scan = [&scan_ret](bool) { return scan_ret; };
  fi->hooks.bl.start_pairing = [&pair_flags](const uint8_t*, uint8_t type, uint16_t flags) {
    pair_flags = {type, static_cast<uint8_t>(flags), static_cast<uint8_t>(flags >> 8)};
  };
  // Handing v back lets the third byte of the 0x07 rows choose the outcome: 1 counts as a changed
  // whitelist, 0 as success without a change.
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
  // The tenth byte completes the flags, which are read low byte first: 0x34, 0x12 reach the hook
  // as 0x1234, and it splits them in the same order again.
  cmd("BL", {0x02, 1, 2, 3, 4, 5, 6, 0, 0x34, 0x12});
  EXPECT_EQ((Bytes{0, 0x34, 0x12}), pair_flags);
  // A return of 0 gave success in the table above. Now -26 must map to its own collision code,
  // while -3 ends as a plain scan failure.
  scan_ret = -26;
  EXPECT_EQ(fernwick_cmd_scan_state_collision, cmd("BL", {0x01, 1}));
  scan_ret = -3;
  EXPECT_EQ(fernwick_cmd_scan_fail, cmd("BL", {0x01, 0}));
}

// The argument of "BQ" is handed down byte for byte, and the result is fernwick_cmd_unhandled with
// or without a hook to take it.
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
  // A restart request stays in force in fi, and from here on "BQ" gives fernwick_event_none
  // instead. This has to remain the last step of the test.
  fernwick_FATAL_ERROR_RESTART(fi.get());
  EXPECT_EQ(fernwick_event_none, cmd("BQ", rec));
}

// It is global because keepDumpLine is a free function without access to the fixture. The dump
// test clears it before each run.
std::vector<std::string> g_dumpLines;

// Keeps the hex-dump lines of both directions; every line stays off the
// sinks.
bool keepDumpLine(const char* line) {
  const std::string text(line);
  // Eight spaces stand before the arrow, so line[8] gives the direction; the dump test relies on
  // that when it filters its expected lines.
  if (text.rfind("        >BT ", 0) == 0 || text.rfind("        <BT ", 0) == 0)
    g_dumpLines.push_back(text);
  return true;
}

// Each message the daemon receives is dumped under ">BT" and each it sends,
// a reply or one of its own, under "<BT": lines of 16 bytes without
// addresses, the label, then "%02x" bytes grouped by four from the end,
// every line written. What a phone wrote in a "BQ" record, a passphrase in
// a CSI record, a "K" element, the pairing passkeys behind an answer's
// status byte or an argument that no row reads is masked;
// every other byte stays as it is. Each direction is dumped only with its
// own dump bit and bit 8 of the debug-level word.
TEST_F(FwkIfTest, MessagesInAndOutDumpedWithoutAddressesThroughTheOneMask) {
  // These words are shared by the whole process and are restored at the end of the test. Use
  // EXPECT rather than ASSERT in between, since an early return would skip the restoring and leave
  // the hook installed.
  const uint32_t level = g_debug_level;
  const uint32_t dumps = g_debug;
  qvLogSetLineHook(keepDumpLine);
  // The CSI rows send through fi, so their messages take the same path to the dump as the others.
  FwkCsi csi;
  csi.fi = fi.get();
  // A Data record of stream 23 whose 4 bytes a phone wrote ("pw!!").
  const Bytes kRecord = {BT_GSS_DATA, 1, 0, 0, 0, 23, 4, 'p', 'w', '!', '!'};
  // The access point's passphrase and name as a CSI notice.
  const std::string pwSsid = "08-secret99-ap";
  // The record is key, length and three zero bytes, then the value. All 14 value bytes are masked,
  // the access point's name among them, while the five bytes in front stay readable.
  Bytes kNotice = {CSI_APP_PW_SSID, 14, 0, 0, 0};
  kNotice.insert(kNotice.end(), pwSsid.begin(), pwSsid.end());
  // In the dump the network name stays readable and the eight bytes of the passphrase become 2a.
  const Bytes kWcAnswer = Msg(CAT_BLE_CMD + 1)
                              .add(TLV_CMD, "wc")
                              .add(TLV_CMDARG, Bytes{})
                              .add(TLV_DST, QVMBOXtoBLE)
                              .add(TLV_SRC, QVMBOXtoQVNET)
                              .add(TLV_RSPARG, Bytes{0})
                              .add(TLV_APSSID, "cam-ap")
                              .add(TLV_APPASS, "secret99")
                              .done();
  // The network manager's "PD" answer: its status and the PIN 1234
  // big-endian.
  const Bytes kPdAnswer = Msg(11)
                              .add(TLV_CMD, "PD")
                              .add(TLV_CMDARG, Bytes{1, 1})
                              .add(TLV_RSPARG, Bytes{0, 0, 0, 0x04, 0xd2})
                              .add(TLV_SRC, QVMBOXtoQVNET)
                              .add(TLV_DST, QVMBOXtoFWK)
                              .done();
  const std::string unread = "pw=secret99";
  const Bytes kUnread(unread.begin(), unread.end());
  const uint8_t kAddr[6] = {1, 2, 3, 4, 5, 6};
  // lines holds the full dump of both directions in the order written; the loop below drops those
  // that a setting turns off.
  struct Case {
    const char* name;
    std::function<void()> run;
    std::vector<std::string> lines;
  };
  // Grouping runs back from the end of the whole message and not of each line. The first message
  // has 45 bytes, so one byte stands alone at its head, and a group may be split over two lines
  // ("420000", then "03"). With a multiple of four, such as the 64 bytes of "WC", nothing is left
  // over and two spaces follow the label.
  const Case cases[] = {
      {"a command, and the BA it sends",
       [&] {
         cmd("BI", {0, 0, 3});
       },
       {"        >BT 00 2d000e00 00024142 49000003 420000\n",
        "        >BT 03 00000944 2f746f5f 71766e65 740000\n", "        >BT 07 432f746f 5f66776b 000000ee\n",
        "        <BT 002b00 0e000002 41424100 00014200 00\n",
        "        <BT 000744 2f746f5f 626c6500 0009432f 74\n", "        <BT 6f5f71 766e6574 000000ee\n"}},
      {"a phone's record and the reply",
       [&] {
         // The reply carries the command's argument back, so the phone's four bytes must be masked
         // on the way out as well. Without data the reply still gains a status byte, five bytes in
         // all: 0x35 grows to 0x3a.
         cmd("BQ", kRecord);
         fernwick_if_send_response(fi.get(), 1, nullptr, 0);
       },
       {"        >BT 00 35000e00 00024142 5100000b 420201\n",
        "        >BT 00 00001704 2a2a2a2a 00000944 2f746f\n",
        "        >BT 5f 71766e65 74000007 432f746f 5f6677\n", "        >BT 6b 000000ee\n",
        "        <BT 003a 000f0000 02414251 00000b42 0201\n",
        "        <BT 0000 0017042a 2a2a2a00 0009432f 746f\n",
        "        <BT 5f71 766e6574 00000744 2f746f5f 6677\n", "        <BT 6b00 00014500 000000ee\n"}},
      {"BP and its answer with the passkeys",
       [&] {
         // The fixed passkey 1234 and the Wi-Fi passkey 5678.
         const uint8_t keys[8] = {0xd2, 0x04, 0, 0, 0x2e, 0x16, 0, 0};
         // The reply needs this command before it. Its 'E' element has 9 bytes: status 0 stays
         // readable and the eight passkey bytes become 2a.
         cmd("BP", {});
         fernwick_if_send_response(fi.get(), 1, keys, 8);
       },
       {"        >BT 002a 000e0000 02414250 00000042 0000\n",
        "        >BT 0944 2f746f5f 71766e65 74000007 432f\n", "        >BT 746f 5f66776b 000000ee\n",
        "        <BT 003700 0f000002 41425000 00004200 00\n",
        "        <BT 09432f 746f5f71 766e6574 00000744 2f\n",
        "        <BT 746f5f 66776b00 00094500 2a2a2a2a 2a\n", "        <BT 2a2a2a 000000ee\n"}},
      {"a passphrase notice",
       [&] { cmd("CN", kNotice); },
       {"        >BT 00 3d000e00 00024143 4e000013 42410e\n",
        "        >BT 00 00002a2a 2a2a2a2a 2a2a2a2a 2a2a2a\n",
        "        >BT 2a 00000944 2f746f5f 71766e65 740000\n", "        >BT 07 432f746f 5f66776b 000000ee\n"}},
      {"the answer to wc",
       [&] { dispatch(kWcAnswer); },
       {"        >BT 00 45000f00 00024177 63000000 420000\n",
        "        >BT 07 432f746f 5f626c65 00000944 2f746f\n",
        "        >BT 5f 71766e65 74000001 45000000 064a63\n",
        "        >BT 61 6d2d6170 0000084b 2a2a2a2a 2a2a2a\n", "        >BT 2a 000000ee\n"}},
      {"the PD answer with the PIN, taken by no row",
       [&] { dispatch(kPdAnswer); },
       {"        >BT 00 35000b00 00024150 44000002 422a2a\n",
        "        >BT 00 00054500 2a2a2a2a 00000944 2f746f\n",
        "        >BT 5f 71766e65 74000007 432f746f 5f6677\n", "        >BT 6b 000000ee\n"}},
      {"an unknown command",
       [&] { cmd("ZZ", kUnread); },
       {"        >BT 00 35000e00 0002415a 5a00000b 422a2a\n",
        "        >BT 2a 2a2a2a2a 2a2a2a2a 00000944 2f746f\n",
        "        >BT 5f 71766e65 74000007 432f746f 5f6677\n", "        >BT 6b 000000ee\n"}},
      {"BM",
       [&] { BTsendBM(fi.get(), 0); },
       {"        <BT 00 29000e00 00024142 4d000001 420000\n",
        "        <BT 00 07442f74 6f5f626c 65000007 432f74\n", "        <BT 6f 5f776966 000000ee\n"}},
      {"AP",
       [&] { BTsendAP(fi.get(), 1); },
       {"        <BT 002b00 0e000002 41415000 00014201 00\n",
        "        <BT 000744 2f746f5f 626c6500 0009432f 74\n", "        <BT 6f5f71 766e6574 000000ee\n"}},
      {"PZ",
       [&] { BTsendPZ(fi.get(), 0); },
       {"        <BT 002b00 0e000002 41505a00 00014200 00\n",
        "        <BT 000744 2f746f5f 626c6500 0009432f 74\n", "        <BT 6f5f71 766e6574 000000ee\n"}},
      {"BE",
       [&] { BTsendBE(fi.get()); },
       {"        <BT 002a 000e0000 02414245 00000042 0000\n",
        "        <BT 0744 2f746f5f 626c6500 0009432f 746f\n", "        <BT 5f71 766e6574 000000ee\n"}},
      {"wc",
       [&] { BTsendWCget(fi.get()); },
       {"        <BT 002a 000e0000 02417763 00000042 0000\n",
        "        <BT 0744 2f746f5f 626c6500 0009432f 746f\n", "        <BT 5f71 766e6574 000000ee\n"}},
      {"WC",
       [&] { BTsendWCset(fi.get(), "cam-ap", "secret99"); },
       {"        <BT  0040000e 00000241 57430000 00420000\n",
        "        <BT  07442f74 6f5f626c 65000009 432f746f\n",
        "        <BT  5f71766e 65740000 064a6361 6d2d6170\n",
        "        <BT  0000084b 2a2a2a2a 2a2a2a2a 000000ee\n"}},
      {"BU",
       [&] { BTsendBU(fi.get()); },
       {"        <BT 002a 000e0000 02414255 00000042 0000\n",
        "        <BT 0744 2f746f5f 626c6500 0009432f 746f\n", "        <BT 5f71 766e6574 000000ee\n"}},
      {"BA",
       [&] { BTsendBA(fi.get(), 2); },
       {"        <BT 002b00 0e000002 41424100 00014202 00\n",
        "        <BT 000744 2f746f5f 626c6500 0009432f 74\n", "        <BT 6f5f71 766e6574 000000ee\n"}},
      {"RB",
       [&] { BTsendRB(fi.get()); },
       {"        <BT  0028000a 00000241 52420000 00420000\n",
        "        <BT  07442f74 6f5f626c 65000007 432f746f\n", "        <BT  5f776966 000000ee\n"}},
      {"BQ",
       [&] { BTsendBQ(fi.get(), kRecord.data(), static_cast<int>(kRecord.size())); },
       {"        <BT 003300 0e000002 41425100 000b4202 01\n",
        "        <BT 000000 17042a2a 2a2a0000 07442f74 6f\n",
        "        <BT 5f626c 65000007 432f746f 5f626c65 00\n", "        <BT 0000ee\n"}},
      {"FK",
       [&] { btc_connect_status(fi.get(), kAddr, true); },
       {"        <BT 00 31000e00 00024146 4b000009 420201\n",
        "        <BT 02 03040506 00000000 07442f74 6f5f62\n",
        "        <BT 6c 65000007 432f746f 5f626c65 000000\n", "        <BT ee\n"}},
      {"CR",
       [&] { csi_register(&csi); },
       {"        <BT 003a 000e0000 02414352 00001042 0141\n",
        "        <BT 3215 142b594b 4c337579 1f202122 0000\n",
        "        <BT 0744 2f746f5f 626c6500 0009432f 746f\n", "        <BT 5f71 766e6574 000000ee\n"}},
      {"CI of a count",
       [&] { csi_conn_count_reset(&csi); },
       {"        <BT 003300 0e000002 41434900 00094282 04\n",
        "        <BT 000000 00000000 00000744 2f746f5f 62\n",
        "        <BT 6c6500 0009432f 746f5f71 766e6574 00\n", "        <BT 0000ee\n"}},
      {"CI of a passphrase",
       [&] { BTsendCI_event(&csi, CSI_APP_PASSPHRASE, 8, "secret99"); },
       {"        <BT 003700 0e000002 41434900 000d420f 08\n",
        "        <BT 000000 2a2a2a2a 2a2a2a2a 00000744 2f\n",
        "        <BT 746f5f 626c6500 0009432f 746f5f71 76\n", "        <BT 6e6574 000000ee\n"}},
  };
  constexpr uint32_t kIn = 0x4000000;   // dump bit of direction 23 (">BT")
  constexpr uint32_t kOut = 0x8000000;  // dump bit of direction 24 ("<BT")
  struct Setting {
    const char* name;
    uint32_t hexdump;  // bit 8 of the debug-level word
    uint32_t bits;
  };
  const Setting settings[] = {{"both directions", QV_DBG_HEXDUMP, kIn | kOut},
                              {"received only", QV_DBG_HEXDUMP, kIn},
                              {"sent only", QV_DBG_HEXDUMP, kOut},
                              {"bit 8 clear", 0, kIn | kOut}};
  // A row runs once per setting against the same fi, so it must produce the same bytes each time.
  // One built on fernwick_FATAL_ERROR_RESTART would fail, because repeated requests send a single
  // "RB".
  for (const Case& c : cases) {
    for (const Setting& s : settings) {
      SCOPED_TRACE(std::string(c.name) + ", " + s.name);
      // The level and hex-dump bits are cleared first, so neither the process's own setting nor
      // the previous round can switch dumping on.
      g_debug_level = (level & ~(QV_DBG_LEVEL_MASK | QV_DBG_HEXDUMP)) | s.hexdump | 32;
      g_debug = s.bits;
      g_dumpLines.clear();
      sent.clear();
      c.run();
      std::vector<std::string> expected;
      for (const std::string& line : c.lines) {
        const bool in = line[8] == '>';
        // Both conditions must hold. With bit 8 clear nothing is expected, so a single dumped line
        // fails the row even though both direction bits are set.
        if (s.hexdump != 0 && (s.bits & (in ? kIn : kOut)) != 0)
          expected.push_back(line);
      }
      EXPECT_EQ(expected, g_dumpLines);
    }
  }
  qvLogSetLineHook(nullptr);
  g_debug_level = level;
  g_debug = dumps;
}

TEST_F(FwkIfTest, ResponseTable) {
  // Returns the message unfinished so that a caller can add elements, such as the credentials,
  // before done(). A null rsp leaves the answer element out.
  auto reply = [](const std::string& code, const Bytes& cmdarg, const Bytes* rsp) {
    Msg m(CAT_BLE_CMD + 1);
    m.add(TLV_CMD, code).add(TLV_CMDARG, cmdarg);
    if (rsp != nullptr)
      m.add(TLV_RSPARG, *rsp);
    return m.add(TLV_SRC, QVMBOXtoQVNET).add(TLV_DST, QVMBOXtoBLE);
  };
  Bytes nak = {1}, ack = {0}, ap_on = {0, 1};
  // Only a nonzero status gives the special event; status 0 and a missing answer element both
  // count as an ordinary response.
  EXPECT_EQ(fernwick_event_bm_nak, dispatch(reply("BM", {0}, &nak).done()));
  EXPECT_EQ(fernwick_event_response, dispatch(reply("BM", {0}, &ack).done()));
  EXPECT_EQ(fernwick_event_response, dispatch(reply("BM", {0}, nullptr).done()));
  std::vector<uint32_t> ble_events;
  fi->hooks.post_ble_event = [&ble_events](uint32_t t) { ble_events.push_back(t); };
  EXPECT_EQ(fernwick_event_response, dispatch(reply("AP", {1}, &ap_on).done()));
  // The accepted answer moves the state to 3 and the refused one takes it back to 0. Both post the
  // event, which is why the list below has two equal entries.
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
  // The name comes without its password here. The answer is still accepted as a response, but
  // storing "X" would pair a new name with the old password, so the stored name must stay.
  EXPECT_EQ(fernwick_event_response, dispatch(reply("wc", {}, &ack).add(TLV_APSSID, "X").done()));
  adbs_get(e_adbs_ssid, buf, sizeof buf);
  EXPECT_STREQ("CAM-AP", buf);
  // The chip-reset answer restarts the process.
  int restarts = 0;
  // Counting takes the place of the real restart, so the test can go on and see that it was asked
  // for once.
  fi->hooks.process_restart = [&restarts] { ++restarts; };
  EXPECT_EQ(fernwick_event_response, dispatch(reply("RB", {}, &ack).done()));
  EXPECT_EQ(1, restarts);
  // An answer must not be answered in turn: none of the dispatches above may send a message.
  EXPECT_TRUE(sent.empty());
}

TEST_F(FwkIfTest, SentMessagesExactBytes) {
  const uint8_t addr[6] = {1, 2, 3, 4, 5, 6};
  ASSERT_EQ(0, btc_connect_status(fi.get(), addr, false));
  ASSERT_EQ(0, btc_pair_status(fi.get(), addr, 1));
  ASSERT_EQ(0, ble_pair_status(fi.get(), addr, 9, 0));
  // The first byte gives the kind of notice: 4 here for a lost link, 2 for a made one. A
  // connection notice puts the address right after it, while the two pairing notices have a status
  // byte in between. So ble_pair_status with 9 and 0 gives 5, 0, the address, then 9.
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
  // The largest record that fits: 4 header + 6 command + 1464 argument + 11 + 11 addresses + 4 end
  // marker = 1500 bytes. One byte more is refused with -1, and nothing is sent.
  Bytes rec(1460, 2);
  EXPECT_EQ(0, BTsendBQ(fi.get(), rec.data(), 1460));
  EXPECT_EQ(1500u, sent[0].size());
  Bytes over(1461, 2);
  EXPECT_EQ(-1, BTsendBQ(fi.get(), over.data(), 1461));
  EXPECT_EQ(1u, sent.size());

  ASSERT_EQ(0, BTsendRB(fi.get()));
  EXPECT_EQ(CAT_RTOS_CMD, sent.back()[3]);
  // The direct BTsendRB above does not count as a restart request, so the first call here still
  // sends its own "RB" and only the second is swallowed: one "BQ" and two "RB" make three.
  fernwick_FATAL_ERROR_RESTART(fi.get());
  fernwick_FATAL_ERROR_RESTART(fi.get());
  EXPECT_EQ(3u, sent.size());  // one RB for two requests
  // A pending restart does not hold back other messages.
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
  // An absent element would read as '?', so this shows that the argument is present with length
  // zero.
  EXPECT_EQ(Bytes{}, elem(sent[0], TLV_CMDARG));
  const std::string qvnet = "/to_qvnet";
  EXPECT_EQ(Bytes(qvnet.begin(), qvnet.end()), elem(sent[0], TLV_DST));
}

// Walks the whole range up to and including FERNWICK_EVENT_MAX and compares plain numbers, so a
// newly deferred code, or a renumbering that shifts these codes, fails here until the list is
// brought in line.
TEST(FwkIfCodes, DeferredCodes) {
  std::vector<int> deferred;
  for (int c = 0; c <= FERNWICK_EVENT_MAX; ++c)
    if (fernwick_event_deferred(c))
      deferred.push_back(c);
  EXPECT_EQ((std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 13, 14, 15, 23, 26, 29, 46, 47, 48, 49, 50}),
            deferred);
}

}  // namespace
