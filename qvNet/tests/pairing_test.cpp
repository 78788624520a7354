// Pairing: "PD", "PX", the "BP" answer, "KX", "PZ" and the protobuf pairing
// finish, with the answers and notices they send.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "csiKeys.h"
#include "generic/ResponseGeneric.pb-c.h"
#include "identity.h"
#include "netConf.h"
#include "netIo.h"
#include "netStatus.h"
#include "pairing.h"
#include "qvLog.h"
#include "qvMailboxes.h"
#include "qvTLcmds.h"
#include "qvTlv.h"
#include "wifman.h"
#include "wirelessManagement/RequestPairingFinish.pb-c.h"
#include "wirelessMsg.h"
#include "wirelessTest.h"

namespace {

using nettest::Bytes;
using nettest::Hex;
using nettest::request;
using nettest::Text;

class PairingTest : public nettest::WirelessTest {
 protected:
  // common_features is a global that some tests set; left in place it would change the PIN and the
  // menu choice in later ones.
  void TearDown() override {
    common_features = 0;
    WirelessTest::TearDown();
  }
  // "PD" {0, type} from the camera, run by the handler.
  int pd(uint8_t type, Bytes* after = nullptr, const std::string& src = QVMBOXtoCAMERA) {
    // The result tells the two ways of answering apart: MSG_DROP means the answer comes later as a
    // message of its own, a positive value means the request was turned into the answer in place,
    // which `after` then receives.
    return handle(KQsetPD, request(10, "PD", {0, type}, src, QVMBOXtoQVNET), after);
  }
  // The Bluetooth side's answer to "BP".
  int bp(const Bytes& rsp) {
    // `rsp` becomes the TLV_RSPARG. A full answer has nine bytes: the status, the Bluetooth PIN
    // and the app PIN, four bytes each.
    return handle(BTrspBP, nettest::reply(14, "BP", {}, QVMBOXtoQVNET, QVMBOXtoBLE, rsp));
  }
};

TEST_F(PairingTest, AppPairingIsAnsweredWithThePinOfTheBluetoothSide) {
  // An app pairing cannot be answered yet, since the PIN has to come from the Bluetooth side. The
  // request is dropped, the state and the menu event are set, and nothing is sent until "BP"
  // arrives.
  EXPECT_EQ(pd(PAIR_APP), MSG_DROP);
  EXPECT_EQ(pair_type(), PAIR_APP);
  EXPECT_EQ(csiValue(CSI_REQUESTED_PAIR_TYPE), Bytes{PAIR_APP});
  EXPECT_EQ(csiValue(CSI_AP_PAIRING_STATE), Bytes{PAIR_STARTED});
  EXPECT_EQ(takeMenuEvents(), std::vector<uint32_t>{MENU_PAIR_APP});
  EXPECT_TRUE(sent().empty());
  // Bluetooth PIN 123456 (0x0001e240), app PIN 654321 (0x0009fbf1), little-endian.
  EXPECT_EQ(bp({0, 0x40, 0xe2, 0x01, 0x00, 0xf1, 0xfb, 0x09, 0x00}), MSG_DROP);
  ASSERT_EQ(sent().size(), 1u);
  EXPECT_EQ(sent()[0].mbox, "/to_camera");
  // The PIN changes its byte order on the way: it arrives as 40 e2 01 00 and leaves as 00 01 e2
  // 40, high byte first. The app PIN is kept for pair_app_pin() and is not part of the answer.
  EXPECT_EQ(Hex(sent()[0].bytes),
            Hex(out(11, "PD", {1, PAIR_APP}, "/to_camera", {{TLV_RSPARG, {0, 0x00, 0x01, 0xe2, 0x40}}})));
  EXPECT_EQ(pair_key(), 123456u);
  EXPECT_EQ(pair_app_pin(), 654321u);
  EXPECT_TRUE(logged("BP BLE Pairing Started (ble_pin=*** app_pin=***)"));
}

// The bytes of the dump lines under `label` (hexprint: the label, the
// address, 16 bytes in groups of four, the text column).
Bytes dumpedBytes(const std::string& log, const std::string& label) {
  Bytes bytes;
  size_t at = 0;
  while ((at = log.find(label, at)) != std::string::npos) {
    const size_t lineEnd = log.find('\n', at);
    // Skips the label and ten characters of address. The next 35 hold 16 bytes as 32 digits with
    // three spaces between the groups, and those spaces are removed before the digits are read in
    // pairs.
    std::string hex = log.substr(at + label.size() + 10, 35);
    hex.erase(std::remove(hex.begin(), hex.end(), ' '), hex.end());
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
      bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    // Goes on behind this line. If the log ends without a newline this is npos, the next search
    // finds nothing and the loop ends.
    at = lineEnd;
  }
  return bytes;
}

// The pairing PINs (the Bluetooth one is also the key of "KX") are the
// pairing passkeys: every line shows them as "***" and the dump of the
// "PD" answer shows its PIN as '*' bytes and its status byte; every other
// word of the lines and byte of the dump stays as it was.
TEST_F(PairingTest, PasskeysMaskedOnEveryLineAndDumpTheRestAsItCame) {
  // Puts the serial number back when the test leaves its scope, also when a failed ASSERT returns
  // early.
  struct SerialKept {
    char sn[sizeof g_identity.camera_sn];
    SerialKept() { std::memcpy(sn, g_identity.camera_sn, sizeof sn); }
    ~SerialKept() { std::memcpy(g_identity.camera_sn, sn, sizeof sn); }
  } kept;
  // 14 characters and the terminator.
  std::memcpy(g_identity.camera_sn, "C3441325012345", 15);
  // The dump needs the general hexdump bit and the bit for sent messages.
  g_debug_level |= QV_DBG_HEXDUMP;
  g_debug |= s_dmsghex[WL_TAG_SENT];
  const std::string sentLabel = s_dmsgstr[WL_TAG_SENT];
  pd(PAIR_APP);
  // Bluetooth PIN 123456 (0x0001e240), app PIN 654321 (0x0009fbf1).
  bp({0, 0x40, 0xe2, 0x01, 0x00, 0xf1, 0xfb, 0x09, 0x00});
  ASSERT_EQ(sent().size(), 1u);
  // The mask belongs to the log alone: the message still carries the real PIN, and the dump of the
  // same message differs from it in just those four bytes.
  EXPECT_EQ(Hex(sent()[0].bytes),
            Hex(out(11, "PD", {1, PAIR_APP}, "/to_camera", {{TLV_RSPARG, {0, 0x00, 0x01, 0xe2, 0x40}}})));
  EXPECT_EQ(Hex(dumpedBytes(log(), sentLabel)),
            Hex(out(11, "PD", {1, PAIR_APP}, "/to_camera", {{TLV_RSPARG, {0, '*', '*', '*', '*'}}})));
  struct Case {
    const char* name;
    Bytes kx;
    const char* line;
  };
  const Case cases[] = {
      {"key exchange start", {1, 1}, "KX Key Exchange Start (BLE+APP) key=***\n"},
      {"key exchange finished", {0, 0}, "KX(wifi) Key Exchange Finish OK (Use Classic Menu) key=***\n"},
      {"key exchange failed", {2, 1}, "KX(wifi) Key Exchange Finish FAIL (Use Smart Menu) key=***\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes after;
    handle(KQsetKX, request(2, "KX", c.kx, "/to_kqcgi1", QVMBOXtoQVNET), &after);
    // The answer to "KX" holds the key that came with "BP": status 0, the count 4, and the key
    // high byte first. It must stay readable for the requester while the log line shows "***".
    EXPECT_EQ(elem(after, TLV_RSPARG), (Bytes{0, 4, 0x00, 0x01, 0xe2, 0x40, 0}));
    EXPECT_TRUE(logged(c.line)) << log();
  }
  EXPECT_TRUE(logged("BP BLE Pairing Started (ble_pin=*** app_pin=***) sn=C3441325012345\n")) << log();
  // Looks for the PINs in decimal and in hexadecimal, with and without leading zeros, and for a
  // tail of the digits, so a line that prints just part of a PIN is caught too.
  for (const char* pin : {"123456", "654321", "0001e240", "1e240", "e240", "9fbf1"}) {
    EXPECT_EQ(log().find(pin), std::string::npos) << pin << "\n" << log();
  }
}

// TLV_CFG_ALLOWED takes precedence over TLV_SRC: the request comes from "/to_kqcgi9", yet
// "/to_camera" is recorded and answered. The one-byte "BP" answer {1} is a refusal and is passed
// on as status 1 without a PIN.
TEST_F(PairingTest, AnswerGoesToTheMailboxNamedInTheRequest) {
  Bytes req = nettest::Message(2, {{TLV_CMD, Text("PD")},
                                   {TLV_CMDARG, {0, PAIR_APP}},
                                   {TLV_SRC, Text("/to_kqcgi9")},
                                   {TLV_DST, Text(QVMBOXtoQVNET)},
                                   {TLV_CFG_ALLOWED, Text(QVMBOXtoCAMERA)}});
  EXPECT_EQ(handle(KQsetPD, req), MSG_DROP);
  EXPECT_STREQ(pair_requester(), "/to_camera");
  bp({1});
  ASSERT_EQ(sent().size(), 1u);
  EXPECT_EQ(sent()[0].mbox, "/to_camera");
  EXPECT_EQ(Hex(sent()[0].bytes), Hex(out(11, "PD", {1, PAIR_APP}, "/to_camera", {{TLV_RSPARG, {1}}})));
  EXPECT_TRUE(logged("BP NAK"));
}

TEST_F(PairingTest, RemoteAndSensorPairingsAreAcceptedAtOnce) {
  struct Case {
    uint8_t type;
    uint32_t event;
  };
  for (const Case& c : {Case{PAIR_RC, MENU_PAIR_RC}, Case{PAIR_SENSOR, MENU_PAIR_SENSOR}}) {
    SCOPED_TRACE(pair_type_name(c.type));
    // Runs the set-up again for each row. The remote's pairing is still held after the first row
    // and would have the sensor's request refused as a second one.
    SetUp();
    set_status(STS_BT_SENSOR_PAIRED);
    Bytes after;
    EXPECT_GT(pd(c.type, &after), 0);
    EXPECT_EQ(elem(after, TLV_RSPARG), Bytes{0});
    EXPECT_EQ(takeMenuEvents(), std::vector<uint32_t>{c.event});
    // Starting a sensor pairing clears the mark of an earlier paired sensor; starting a remote
    // pairing leaves it alone.
    EXPECT_EQ(if_status(STS_BT_SENSOR_PAIRED), c.type == PAIR_SENSOR ? 0 : 1);
  }
}

// One pairing is held at a time. The refused request must not change the type, post an event or
// replace the recorded requester, or the "BP" answer below would go to "/to_kqcgi5", which never
// asked for the app pairing.
TEST_F(PairingTest, SecondPairingIsRefusedAndKeepsTheFirstRequester) {
  pd(PAIR_APP);
  takeMenuEvents();
  Bytes after;
  pd(PAIR_RC, &after, "/to_kqcgi5");
  EXPECT_EQ(elem(after, TLV_RSPARG), Bytes{1});
  EXPECT_TRUE(logged("PD NAK the new RC Pairing Request.  We are already pairing APP."));
  EXPECT_TRUE(takeMenuEvents().empty());
  EXPECT_STREQ(pair_requester(), "/to_camera");
  bp({0, 1, 0, 0, 0, 2, 0, 0, 0});
  ASSERT_EQ(sent().size(), 1u);
  EXPECT_EQ(sent()[0].mbox, "/to_camera");
}

TEST_F(PairingTest, UnknownTypeIsRefusedWithoutHoldingThePairing) {
  // A refused type must leave no trace: no type held and no pairing state written. The remote
  // pairing after the loop would be refused if one of these had taken hold.
  for (uint8_t type : {0, 4, 0xff}) {
    SCOPED_TRACE(type);
    Bytes after;
    EXPECT_GT(pd(type, &after), 0);
    EXPECT_EQ(elem(after, TLV_RSPARG), Bytes{1});
    EXPECT_EQ(pair_type(), PAIR_NONE);
    EXPECT_TRUE(csiValue(CSI_AP_PAIRING_STATE).empty());
  }
  Bytes after;
  pd(PAIR_RC, &after);
  EXPECT_EQ(elem(after, TLV_RSPARG), Bytes{0});
}

TEST_F(PairingTest, OverlongRequesterIsRefused) {
  Bytes after;
  // 81 characters are more than the requester's place holds. The request is refused and not cut
  // short, since a shortened name would send the answer to another mailbox.
  pd(PAIR_RC, &after, "/" + std::string(80, 'x'));
  EXPECT_EQ(elem(after, TLV_RSPARG), Bytes{1});
  EXPECT_EQ(pair_type(), PAIR_NONE);
}

TEST_F(PairingTest, CancelEndsOnlyASensorPairingAtOnce) {
  pd(PAIR_APP);
  takeMenuEvents();
  Bytes after;
  // For an app pairing the cancel is acknowledged and handed to the menu as an event, but the
  // pairing stays held. A sensor pairing, below, is freed straight away and its state becomes
  // PAIR_CANCELLED.
  handle(KQsetPX, request(10, "PX", {}, QVMBOXtoCAMERA, QVMBOXtoQVNET), &after);
  EXPECT_EQ(elem(after, TLV_RSPARG), Bytes{0});
  EXPECT_EQ(pair_type(), PAIR_APP);
  EXPECT_EQ(takeMenuEvents(), std::vector<uint32_t>{MENU_PAIR_CANCEL});

  // Frees the app pairing; without it the sensor request would be refused as a second pairing.
  pairing_reset();
  pd(PAIR_SENSOR);
  handle(KQsetPX, request(10, "PX", {}, QVMBOXtoCAMERA, QVMBOXtoQVNET));
  EXPECT_EQ(pair_type(), PAIR_NONE);
  EXPECT_EQ(csiValue(CSI_AP_PAIRING_STATE), Bytes{PAIR_CANCELLED});
}

TEST_F(PairingTest, SuccessWritesThePairedTimeAndFreesThePairing) {
  pd(PAIR_RC);
  set_status(STS_PAIR_OK);
  RTsendPZ(PAIR_SUCCEEDED);
  ASSERT_EQ(sent().size(), 1u);
  EXPECT_EQ(sent()[0].mbox, "/to_wif");
  // The pairing type travels in the last of the four argument bytes, so it has to be read before
  // the pairing is freed. The log shows the same bytes as 04000002.
  EXPECT_EQ(Hex(sent()[0].bytes), Hex(out(10, "PZ", {4, 0, 0, PAIR_RC}, "/to_wif")));
  EXPECT_EQ(csiValue(CSI_AP_PAIRING_STATE), Bytes{PAIR_SUCCEEDED});
  // The value is the time of the run, so just its size can be checked.
  EXPECT_EQ(csiValue(CSI_AP_PAIRED_TIME).size(), 4u);
  EXPECT_TRUE(logged("PZ%04000002 RC pair success /to_wif"));
  EXPECT_EQ(pair_type(), PAIR_NONE);
  Bytes after;
  pd(PAIR_RC, &after);
  EXPECT_EQ(elem(after, TLV_RSPARG), Bytes{0});
}

// Both mailboxes fail, yet the pairing ends as usual: RTsendPZ reports the failure and still frees
// it. The list of commands includes failed attempts, so it shows that both messages were tried, in
// this order.
TEST_F(PairingTest, MissingMailboxesCostOnlyTheMessage) {
  failMailbox(QVMBOXtoWIF, NET_NO_MAILBOX);
  failMailbox(QVMBOXtoCAMERA, NET_REFUSED);
  pd(PAIR_APP);
  bp({0, 1, 0, 0, 0, 2, 0, 0, 0});
  EXPECT_NE(RTsendPZ(PAIR_CANCELLED), NET_SENT);
  EXPECT_EQ(pair_type(), PAIR_NONE);
  EXPECT_EQ(sentCommands(), (std::vector<std::string>{"/to_camera:PD", "/to_wif:PZ"}));
  EXPECT_TRUE(logged("ASSERT"));
}

TEST_F(PairingTest, MalformedBluetoothAnswerRefusesTheRequester) {
  pd(PAIR_APP);
  struct Case {
    const char* name;
    Bytes rsp;
  };
  // The lengths 4 and 10 miss the expected nine, and although both begin with status 0 the
  // requester gets status 1 and no PIN. An empty answer has no status at all and sends nothing.
  // The rows share one pairing, so they also show that a bad answer does not make the requester
  // unknown.
  for (const Case& c : {Case{"empty", {}}, Case{"short", {0, 1, 2, 3}}, Case{"long", Bytes(10, 0)}}) {
    SCOPED_TRACE(c.name);
    clearSent();
    EXPECT_EQ(bp(c.rsp), MSG_DROP);
    if (c.rsp.empty()) {
      EXPECT_TRUE(sent().empty());
    } else {
      ASSERT_EQ(sent().size(), 1u);
      EXPECT_EQ(elem(sent()[0].bytes, TLV_RSPARG), Bytes{1});
    }
  }
  EXPECT_TRUE(logged("ASSERT"));
}

TEST_F(PairingTest, ModelFlagsReportPinOne) {
  // With this flag the PIN is reported as 1, both in the "PD" answer and as the key of "KX",
  // whatever the Bluetooth side sent.
  common_features = 2;
  pd(PAIR_APP);
  bp({0, 0x40, 0xe2, 0x01, 0x00, 0xf1, 0xfb, 0x09, 0x00});
  EXPECT_EQ(elem(sent().at(0).bytes, TLV_RSPARG), (Bytes{0, 0, 0, 0, 1}));
  Bytes after;
  handle(KQsetKX, request(2, "KX", {1, 0}, "/to_kqcgi1", QVMBOXtoQVNET), &after);
  EXPECT_EQ(elem(after, TLV_RSPARG), (Bytes{0, 4, 0, 0, 0, 1, 0}));
}

TEST_F(PairingTest, KeyExchangeSteps) {
  struct Case {
    const char* name;
    Bytes arg;
    uint32_t features;
    std::vector<uint32_t> events;
    const char* smart;
  };
  // The first argument byte is the step. Steps 0 and 2 end the exchange and also post
  // AP_KX_BLE_OFF; step 4 succeeds without it. Step 0 picks the classic menu unless the model flag
  // 1 forces the smart one. Start and failure leave smart_menu unwritten, and an unknown step
  // posts nothing.
  const Case cases[] = {
      {"start", {1, 1}, 0, {}, nullptr},
      {"ok, classic menu", {0, 0}, 0, {AP_KX1_OK, AP_KX_BLE_OFF}, "0"},
      {"ok, smart menu", {4, 1, 0}, 0, {AP_KX7_OK}, "1"},
      {"ok, model always smart", {0, 0}, 1, {AP_KX7_OK, AP_KX_BLE_OFF}, "1"},
      {"fail", {2, 1}, 0, {AP_KX_FAIL, AP_KX_BLE_OFF}, nullptr},
      {"unknown step", {9, 0}, 0, {}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    common_features = c.features;
    pair_set_key(0x01020304);
    set_status(STS_APP_PAIRING);
    Bytes after;
    EXPECT_GT(handle(KQsetKX, request(2, "KX", c.arg, "/to_kqcgi1", QVMBOXtoQVNET), &after), 0);
    // The key is reported at any step, even an unknown one: 0x01020304 gives 1, 2, 3, 4. The
    // closing byte is 1 here, with STS_APP_PAIRING set; the tests that do not set it expect 0.
    EXPECT_EQ(elem(after, TLV_RSPARG), (Bytes{0, 4, 1, 2, 3, 4, 1}));
    EXPECT_EQ(takeMenuEvents(), c.events);
    const char* smart = conf_get(CONF_WIRELESS, "smart_menu");
    if (c.smart == nullptr) {
      EXPECT_EQ(smart, nullptr);
    } else {
      EXPECT_STREQ(smart, c.smart);
    }
  }
}

TEST_F(PairingTest, KeyExchangeStoresThePhoneNameThatIsPresent) {
  // Step 4, name length 20, but only 5 name bytes follow.
  handle(KQsetKX, request(2, "KX", {4, 1, 20, 'P', 'h', 'o', 'n', 'e'}, "/to_kqcgi1", QVMBOXtoQVNET));
  ASSERT_EQ(sent().size(), 1u);
  EXPECT_EQ(sent()[0].mbox, "/to_qvnet");
  EXPECT_EQ(Hex(sent()[0].bytes),
            Hex(out(18, "CI", {CSI_PHONE_NAME, 5, 0, 0, 0, 'P', 'h', 'o', 'n', 'e'}, "/to_qvnet")));
}

TEST_F(PairingTest, ProtobufPairingFinish) {
  struct Case {
    const char* name;
    bool valid;
    WirelessManagement__EnumPairingFinishState result;
    std::vector<uint32_t> events;
    const char* phone;
    int answer;
  };
  // The answer tells whether the request could be read, not how the pairing went: a well-formed
  // FAILED is also answered with 1. A request that cannot be read gets 2, counts as a failed
  // exchange and stores a placeholder name.
  const Case cases[] = {
      {"success", true, WIRELESS_MANAGEMENT__ENUM_PAIRING_FINISH_STATE__SUCCESS, {AP_KX7_OK}, "Pixel", 1},
      {"failed",
       true,
       WIRELESS_MANAGEMENT__ENUM_PAIRING_FINISH_STATE__FAILED,
       {AP_KX_FAIL, AP_KX_BLE_OFF},
       "Pixel",
       1},
      {"ill-formed",
       false,
       WIRELESS_MANAGEMENT__ENUM_PAIRING_FINISH_STATE__SUCCESS,
       {AP_KX_FAIL, AP_KX_BLE_OFF},
       "UnknownPho",
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    // The pack function does not check the size of its buffer, so this has to be large enough for
    // the longest request built here.
    uint8_t req[64];
    size_t n = 3;
    // Three bytes with the continuation bit set are a field tag that never ends, so unpacking
    // fails.
    req[0] = 0xff;  // not a protobuf message
    req[1] = 0xff;
    req[2] = 0xff;
    if (c.valid) {
      WirelessManagement__RequestPairingFinish f = WIRELESS_MANAGEMENT__REQUEST_PAIRING_FINISH__INIT;
      f.result = c.result;
      f.phonename = const_cast<char*>("Pixel");
      n = wireless_management__request_pairing_finish__pack(&f, req);
    }
    uint8_t rsp[16];
    int len = PRBsetKX(req, static_cast<int>(n), rsp, sizeof rsp);
    // 0x08 is the protobuf tag of field 1 as a varint, followed by its value. A negative length
    // becomes an empty answer here and fails the comparison instead of forming a bad range.
    EXPECT_EQ(Bytes(rsp, rsp + (len > 0 ? len : 0)), (Bytes{0x08, static_cast<uint8_t>(c.answer)}));
    EXPECT_EQ(takeMenuEvents(), c.events);
    Bytes name = Text(c.phone);
    name.push_back(0);  // a text key keeps its terminator
    EXPECT_EQ(csiValue(CSI_PHONE_NAME), name);
  }
}

// The phone's name is the phone's text: its pairing line shows it escaped,
// so it neither starts a line of its own nor brings raw control characters.
TEST_F(PairingTest, PairingFinishLogsThePhoneNameEscaped) {
  const struct {
    WirelessManagement__EnumPairingFinishState result;
    const char* line;
  } cases[] = {
      {WIRELESS_MANAGEMENT__ENUM_PAIRING_FINISH_STATE__SUCCESS,
       "KX(ble) Pair Finish OK (Use Smart Menu) phone="},
      {WIRELESS_MANAGEMENT__ENUM_PAIRING_FINISH_STATE__FAILED, "KX(ble) Pair FAIL. phone="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    SetUp();
    WirelessManagement__RequestPairingFinish f = WIRELESS_MANAGEMENT__REQUEST_PAIRING_FINISH__INIT;
    f.result = c.result;
    f.phonename = const_cast<char*>("Pix\nXLINE\r\x1b[2J");
    uint8_t req[64];
    const size_t n = wireless_management__request_pairing_finish__pack(&f, req);
    uint8_t rsp[16];
    PRBsetKX(req, static_cast<int>(n), rsp, sizeof rsp);
    // Newline, carriage return and escape appear as the four visible characters \x0a, \x0d and
    // \x1b. The raw newline is not searched for below, because log lines end with one.
    EXPECT_TRUE(logged(std::string(c.line) + "Pix\\x0aXLINE\\x0d\\x1b[2J")) << log();
    EXPECT_EQ(log().find('\r'), std::string::npos) << log();
    EXPECT_EQ(log().find('\x1b'), std::string::npos) << log();
  }
}

// The two records are written as "1" in the wireless configuration; net_pair() also sets its
// status and posts a menu event. For the menu, smart_menu_classic wins over smart_menu: with both
// at 1 the check returns 0, and it clears the status that the earlier check had set.
TEST_F(PairingTest, RecordsOfPairings) {
  ble_pair();
  EXPECT_STREQ(conf_get(CONF_WIRELESS, "ble_pair"), "1");
  net_pair();
  EXPECT_STREQ(conf_get(CONF_WIRELESS, "net_pair"), "1");
  EXPECT_EQ(if_status(STS_NET_PAIRED), 1);
  EXPECT_EQ(takeMenuEvents(), std::vector<uint32_t>{MENU_ON_NETWORK});
  conf_set(CONF_WIRELESS, "smart_menu", "1");
  EXPECT_EQ(smart_menu_check(), 1);
  EXPECT_EQ(if_status(STS_SMART_MENU), 1);
  conf_set(CONF_WIRELESS, "smart_menu_classic", "1");
  EXPECT_EQ(smart_menu_check(), 0);
  EXPECT_EQ(if_status(STS_SMART_MENU), 0);
}

}  // namespace
