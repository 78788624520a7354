// The access point's credentials, channel, state and mode requests from the
// camera side ("ne", "FC", "ap", "AP") and the Bluetooth side ("wc", "WC"),
// and the factory-reset request. Byte for byte.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "apCredentials.h"
#include "csiKeys.h"
#include "netConf.h"
#include "netCsi.h"
#include "netNotices.h"
#include "netSettings.h"
#include "netStatus.h"
#include "qvMailboxes.h"
#include "qvTlv.h"
#include "wifiLink.h"
#include "wifiTest.h"
#include "wifman.h"

namespace {

using wifitest::Bytes;
using wifitest::Hex;
using wifitest::Message;
using wifitest::posted;
using wifitest::Text;

// The source decides where the reply goes, so a test that acts as another requester passes its own
// mailbox and looks for the answer there.
Bytes cmd(int category, const std::string& code, const Bytes& arg, const std::string& src = QVMBOXtoWIF) {
  return nettest::request(category, code, arg, src, QVMBOXtoQVNET);
}

// The reply of the router: category + 1, addresses re-typed, the further
// elements the handler appended.
Bytes answer(int category, const std::string& code, const Bytes& arg, std::vector<nettest::Elem> extra,
             const std::string& src = QVMBOXtoWIF) {
  // The order matters, because the tests compare whole messages as hex. The requester's element
  // keeps its place and becomes the destination, the daemon's becomes the source, and the
  // handler's elements come last. A request of category 10 is answered as 11.
  std::vector<nettest::Elem> e = {
      {TLV_CMD, Text(code)}, {TLV_CMDARG, arg}, {TLV_DST, Text(src)}, {TLV_SRC, Text(QVMBOXtoQVNET)}};
  e.insert(e.end(), extra.begin(), extra.end());
  return Message(category + 1, e);
}

// An "AP" set-credentials argument {mode, 1, p, passphrase, s, SSID}.
Bytes credentials(uint8_t mode, const std::string& pass, const std::string& ssid) {
  // Each length is a single byte. Mode 4 with "12345678" and "QVCAM" gives 04 01 08, eight
  // characters, 05, five characters: 17 bytes.
  return qvtest::Concat({{mode, 1, static_cast<uint8_t>(pass.size())},
                         Text(pass),
                         {static_cast<uint8_t>(ssid.size())},
                         Text(ssid)});
}

// Works on its own copy and needs at least one byte. The SSID's length byte stays as it was, so it
// then announces one character more than there is.
Bytes withoutLast(Bytes b) {
  b.pop_back();
  return b;
}

// Every test starts with encryption type 4 configured, the type under which passphrases of 8 to 32
// characters are taken. Tests that need another type, or none, set it themselves.
class ApCredentialsTest : public wifitest::WifiTest {
 protected:
  void SetUp() override {
    WifiTest::SetUp();
    wifi_reset_boot_counters();
    settings_reset();
    conf_set(CONF_WIRELESS, "encryption", "4");
    // Takes back the wish to save that setting up the configuration may have raised, so that
    // conf_save_wanted() answers for the test's own changes.
    conf_saved();
  }
  // Runs "AP" with the row limits 1-336 from the camera side.
  int ap(const Bytes& arg) { return dispatch(cmd(10, "AP", arg), KQsetAP, 336, 1); }
};

TEST_F(ApCredentialsTest, InterfaceStateReport) {
  g_debug_level = 32 | 0x1000;
  wifitest::set_wifi(1, 5, 0);
  set_status(STS_AP_UP);
  set_status(STS_RC_MODE);
  EXPECT_GE(dispatch(cmd(2, "ne", {}, "/to_kqcgi2"), KQgetNE, 0, 0), 0);
  // After status 0, enable 1 and mode 5 come the status word 0x00010200, most significant byte
  // first, and the network setting 0. The last four bytes describe access point, remote control,
  // network and Bluetooth: 1 means enabled, 2 means on, and 3 both.
  EXPECT_EQ(only("/to_kqcgi2"),
            Hex(answer(2, "ne", {}, {{TLV_RSPARG, {0, 1, 5, 0x00, 0x01, 0x02, 0x00, 0, 3, 3, 1, 0}}},
                       "/to_kqcgi2")));
  EXPECT_TRUE(
      logged("/fr_kqcgi2 :ne wifi enable/mode=01/05 netenable=00 ap=ENABLED/ON rc=ENABLED/ON "
             "net=ENABLED/off bt=disabled/off"))
      << log();

  struct Case {
    uint8_t enable, mode, net;
    std::vector<int> bits;
    Bytes flags;  // AP, RC, network, Bluetooth
  };
  // "Enabled" and "on" are independent. In the last row the access point is up without being
  // enabled (2), in the first Bluetooth is on without being enabled (2). Bluetooth counts as
  // enabled for the network settings 1 and 3, not for 0 and 2.
  const Case cases[] = {
      {0, 7, 2, {STS_BT_ON}, {0, 0, 0, 2}},
      {1, 7, 1, {STS_NET_MODE}, {1, 1, 3, 1}},
      {1, 8, 2, {}, {0, 0, 0, 0}},
      {1, 2, 3, {STS_BT_ON, STS_AP_UP}, {2, 0, 0, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.enable) << "/" << int(c.mode) << "/" << int(c.net));
    // Clears the bits of the case before; they would otherwise show up in this case's flags and
    // status word.
    status_reset();
    for (int b : c.bits) {
      set_status(b);
    }
    wifitest::set_wifi(c.enable, c.mode, c.net);
    clearSent();
    dispatch(cmd(10, "ne", {}), KQgetNE, 0, 0);
    // The expected status bytes come from the live status word, so the table needs no bit
    // positions, just the flags derived from them.
    uint32_t st = status_low();
    Bytes rsp = {0,
                 c.enable,
                 c.mode,
                 static_cast<uint8_t>(st >> 24),
                 static_cast<uint8_t>(st >> 16),
                 static_cast<uint8_t>(st >> 8),
                 static_cast<uint8_t>(st),
                 c.net};
    rsp.insert(rsp.end(), c.flags.begin(), c.flags.end());
    EXPECT_EQ(only(QVMBOXtoWIF), Hex(answer(10, "ne", {}, {{TLV_RSPARG, rsp}})));
  }
}

TEST_F(ApCredentialsTest, ForcedChannelIsStoredAsHex) {
  EXPECT_GE(dispatch(cmd(10, "FC", {11}), KQsetFC, 1, 1), 0);
  EXPECT_EQ(only(QVMBOXtoWIF), Hex(answer(10, "FC", {11}, {{TLV_RSPARG, {0}}})));
  // Channel 11 is stored as the hexadecimal text "b", so whoever reads this item has to parse it
  // as hexadecimal.
  EXPECT_EQ(conf(CONF_USER, "forcechannel"), "b");
  EXPECT_TRUE(conf_save_wanted());
  // With the wish to save cleared first, the repeated request shows that setting an unchanged
  // channel does not ask for another save.
  conf_saved();
  dispatch(cmd(10, "FC", {11}), KQsetFC, 1, 1);
  EXPECT_FALSE(conf_save_wanted());
  dispatch(cmd(10, "FC", {0}), KQsetFC, 1, 1);
  EXPECT_EQ(conf(CONF_USER, "forcechannel"), "0");
}

TEST_F(ApCredentialsTest, AccessPointSummary) {
  g_debug_level = 32 | 0x1000;
  conf_set(CONF_USER, "ssidprimary", "QV-CAM");
  conf_set(CONF_USER, "passphrase", settings_factory_passphrase());
  set_status(STS_AP_UP);
  dispatch(cmd(10, "ap", {}), KQgetAP, 0, 0);
  // The value is status 0, encryption type 4, access point up (1), the passphrase state, channel
  // 0, and the SSID with its length. The passphrase state is 2 for the factory passphrase and 1
  // for a configured one.
  EXPECT_EQ(only(QVMBOXtoWIF),
            Hex(answer(10, "ap", {}, {{TLV_RSPARG, {0, 4, 1, 2, 0, 6, 'Q', 'V', '-', 'C', 'A', 'M'}}})));
  EXPECT_TRUE(logged("/to_wif    :ap - AP=up ch=0 pw=default ssid=\"QV-CAM\"")) << log();

  // A passphrase set over Bluetooth is no longer the default one.
  Bytes wc = Message(14, {{TLV_CMD, Text("WC")},
                          {TLV_CMDARG, {}},
                          {TLV_APSSID, Text("QV-CAM")},
                          {TLV_APPASS, Text("another1")},
                          {TLV_SRC, Text(QVMBOXtoBLE)},
                          {TLV_DST, Text(QVMBOXtoQVNET)}});
  dispatch(wc, BTsetWC, 0, 0);
  // Drops the answer to "WC", so that the summary is the one message left to compare.
  clearSent();
  clr_status(STS_AP_UP);
  dispatch(cmd(10, "ap", {}), KQgetAP, 0, 0);
  EXPECT_EQ(only(QVMBOXtoWIF),
            Hex(answer(10, "ap", {}, {{TLV_RSPARG, {0, 4, 0, 1, 0, 6, 'Q', 'V', '-', 'C', 'A', 'M'}}})));
  EXPECT_TRUE(logged("ap - AP=down ch=0 pw=configured ssid=\"QV-CAM\"")) << log();
  // Neither item: "none", and no passphrase counts as configured.
  conf_clear();
  clearSent();
  // conf_clear() has removed the encryption item too, yet the summary still reports type 4.
  dispatch(cmd(10, "ap", {}), KQgetAP, 0, 0);
  EXPECT_EQ(only(QVMBOXtoWIF),
            Hex(answer(10, "ap", {}, {{TLV_RSPARG, {0, 4, 0, 1, 0, 4, 'n', 'o', 'n', 'e'}}})));
}

TEST_F(ApCredentialsTest, CredentialsCheckedAgainstTheEncryptionType) {
  struct Case {
    const char* name;
    const char* encryption;  // null: no item
    Bytes arg;
    const char* error;  // null: accepted
  };
  const std::string k32(32, 'p');
  // The argument must end exactly with the SSID. One byte more gives "Incorrect length", while a
  // part that is cut short or missing gives the passphrase error. In the last row the length byte
  // says 200 with one character left, which must be refused without reading past the argument.
  const Case cases[] = {
      {"type 4, 7 characters", "4", credentials(4, "1234567", "QVCAM"),
       "Invalid password for encryption type"},
      {"type 4, 8 characters", "4", credentials(4, "12345678", "QVCAM"), nullptr},
      {"type 4, 32 characters", "4", credentials(4, k32, "QVCAM"), nullptr},
      {"type 4, 33 characters", "4", credentials(4, k32 + "p", "QVCAM"),
       "Invalid password for encryption type"},
      {"type 0, empty", "0", credentials(4, "", "QVCAM"), nullptr},
      {"no type, empty", nullptr, credentials(4, "", "QVCAM"), nullptr},
      {"type 1, 4 characters", "1", credentials(4, "1234", "QVCAM"), "Invalid password for encryption type"},
      {"type 2, 5 characters", "2", credentials(4, "12345", "QVCAM"), nullptr},
      {"type 7", "7", credentials(4, "12345678", "QVCAM"), "Invalid password for encryption type"},
      {"one byte too many", "4", qvtest::Concat({credentials(4, "12345678", "QVCAM"), {0}}),
       "Incorrect length"},
      {"SSID cut", "4", withoutLast(credentials(4, "12345678", "QVCAM")),
       "Invalid password for encryption type"},
      {"empty SSID", "4", credentials(4, "12345678", ""), "Invalid password for encryption type"},
      {"SSID of 33", "4", credentials(4, "12345678", std::string(33, 's')),
       "Invalid password for encryption type"},
      {"no length byte", "0", {4, 1}, "Invalid password for encryption type"},
      {"no SSID length", "4", qvtest::Concat({{4, 1, 8}, Text("12345678")}),
       "Invalid password for encryption type"},
      {"length past the end", "0", {4, 1, 200, 'x'}, "Invalid password for encryption type"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    conf_clear();
    csi_clear();
    clearSent();
    posted() = {};
    conf_set(CONF_WIRELESS, "encryption", c.encryption);
    // A refused request still returns a result of 0 or more and is answered. The refusal shows in
    // the error text and in response byte 1, which follows it.
    EXPECT_GE(ap(c.arg), 0);
    if (c.error != nullptr) {
      EXPECT_EQ(only(QVMBOXtoWIF),
                Hex(answer(10, "AP", c.arg, {{TLV_ERRTEXT, Text(c.error)}, {TLV_RSPARG, {1}}})));
      EXPECT_EQ(conf(CONF_USER, "passphrase"), "<none>");
      EXPECT_EQ(csi(CSI_APP_SSID), "<none>");
      EXPECT_TRUE(posted().menu.empty());
    } else {
      EXPECT_EQ(only(QVMBOXtoWIF), Hex(answer(10, "AP", c.arg, {{TLV_RSPARG, {0}}})));
      // The passphrase starts at index 3 and its length is at index 2, as credentials() lays them
      // out.
      std::string pass(c.arg.begin() + 3, c.arg.begin() + 3 + c.arg[2]);
      EXPECT_EQ(conf(CONF_USER, "passphrase"), pass);
      EXPECT_EQ(conf(CONF_USER, "ssidprimary"), "QVCAM");
      // Texts in the CSI store include their terminating NUL, hence the "00" after the hex.
      EXPECT_EQ(csi(CSI_APP_SSID), Hex(Text("QVCAM")) + "00");
      EXPECT_EQ(csi(CSI_APP_PASSPHRASE), Hex(Text(pass)) + "00");
      char both[80];
      // The combined key starts with the passphrase length in two decimal digits:
      // "08-12345678-QVCAM", or "00--QVCAM" for an empty passphrase. The longest accepted case has
      // 41 characters and fits the buffer.
      std::snprintf(both, sizeof both, "%02d-%s-QVCAM", static_cast<int>(pass.size()), pass.c_str());
      EXPECT_EQ(csi(CSI_APP_PW_SSID), Hex(Text(both)) + "00");
      // Down must be posted before up; the comparison fails if the two are swapped.
      EXPECT_EQ(posted().menu, (std::vector<uint32_t>{AP_BOUNCE_DN, AP_BOUNCE_UP}));
    }
  }
}

TEST_F(ApCredentialsTest, PassphraseNeverLogged) {
  // Adds debug bit 4 to the 32 the other tests use, so the passphrase is searched for with more of
  // the logging switched on. The line that must appear shows that the request was logged at all;
  // without it, an empty log would also pass.
  g_debug_level = 36 | 0x1000;
  ap(credentials(4, "hunter2222", "QVCAM"));
  EXPECT_TRUE(logged("/fr_wif    :AP RTOS requests: QVCAM <password> IFMODES_BOUNCE_UP")) << log();
  EXPECT_FALSE(logged("hunter2222")) << log();
}

TEST_F(ApCredentialsTest, ModeRequests) {
  struct Case {
    Bytes arg;
    std::vector<uint32_t> menu;
    const char* classic;
  };
  // The second byte of {4, 7} is not 1, so no credentials are read and the access point is just
  // bounced. Mode 3 works with or without a second byte. 0x86 and 0x42 store the menu choice and
  // post nothing, although a plain 6 bounces. Modes without an effect are answered with success as
  // well.
  const Case cases[] = {
      {{3, 0}, {TIMEOUT_NO_TRAFFIC}, "<none>"},
      {{3}, {TIMEOUT_NO_TRAFFIC}, "<none>"},
      {{4, 7}, {AP_BOUNCE_DN, AP_BOUNCE_UP}, "<none>"},
      {{6, 0}, {AP_BOUNCE_DN, AP_BOUNCE_IF_UP}, "<none>"},
      {{1, 0}, {BT_REQ_AP_ON}, "<none>"},
      {{0x86, 0}, {}, "1"},
      {{0x42, 9}, {}, "0"},
      {{0, 0}, {}, "<none>"},
      {{2, 0}, {}, "<none>"},
      {{5, 0}, {}, "<none>"},
      {{7, 0}, {}, "<none>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Hex(c.arg));
    conf_clear();
    clearSent();
    posted() = {};
    ap(c.arg);
    EXPECT_EQ(only(QVMBOXtoWIF), Hex(answer(10, "AP", c.arg, {{TLV_RSPARG, {0}}})));
    EXPECT_EQ(posted().menu, c.menu);
    EXPECT_EQ(conf(CONF_WIRELESS, "smart_menu_classic"), c.classic);
  }
}

TEST_F(ApCredentialsTest, FactoryResetIsAnsweredLater) {
  g_debug_level = 32 | 0x1000;
  // A second byte of 2 asks for the factory reset. The handler returns MSG_DROP so that the router
  // sends no reply, and keeps the requester's mailbox for the later acknowledgement.
  EXPECT_EQ(dispatch(cmd(2, "AP", {0, 2}, "/to_kqcgi6"), KQsetAP, 336, 1), MSG_DROP);
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(posted().menu, (std::vector<uint32_t>{MENU_OFF, MENU_FACTORY_RST}));
  EXPECT_STREQ(reset_requester(), "/to_kqcgi6");
  EXPECT_TRUE(logged("/fr_kqcgi6 :AP RTOS requests: factory reset IFMODES_NC")) << log();
  // The acknowledgement, once the menu machines are done, to that mailbox.
  EXPECT_EQ(RTsendAPack(), 0);
  // This message is built anew and is not the router's reply: its category is 11 although the
  // request had category 2, its argument is empty, and the source stands before the destination.
  EXPECT_EQ(only("/to_kqcgi6"), Hex(Message(11, {{TLV_CMD, Text("AP")},
                                                 {TLV_CMDARG, {}},
                                                 {TLV_SRC, Text(QVMBOXtoQVNET)},
                                                 {TLV_DST, Text("/to_kqcgi6")},
                                                 {TLV_RSPARG, {0}}})));
  // A second request replaces the requester.
  ap({0x86, 2});
  EXPECT_STREQ(reset_requester(), QVMBOXtoWIF);
  // The requester is kept outside the fixture, so it is cleared here and does not reach the next
  // test.
  set_reset_requester(nullptr);
}

TEST_F(ApCredentialsTest, BluetoothReadsTheCredentials) {
  conf_set(CONF_USER, "ssidprimary", "QV-CAM");
  conf_set(CONF_USER, "passphrase", "secret123");
  Bytes wc = nettest::request(14, "wc", {}, QVMBOXtoBLE, QVMBOXtoQVNET);
  dispatch(wc, BTgetWC, 0, 0);
  // Written out as bytes, so that an error shared by the message builder and the router would
  // still show. The first two bytes are the total length: header 4, elements 6 + 4 + 11 + 13 + 10
  // + 13 + 5, end mark 4, together 70 or 0x46. Then comes category 15.
  EXPECT_EQ(only(QVMBOXtoBLE),
            "0046000f"
            "000002417763"                // TLV_CMD "wc"
            "00000042"                    // TLV_CMDARG empty
            "000007432f746f5f626c65"      // TLV_DST "/to_ble"
            "000009442f746f5f71766e6574"  // TLV_SRC "/to_qvnet"
            "0000064a51562d43414d"        // TLV_APSSID "QV-CAM"
            "0000094b736563726574313233"  // TLV_APPASS "secret123"
            "0000014500"                  // TLV_RSPARG {0}
            "000000ee");
  // Another mailbox gets no passphrase.
  clearSent();
  dispatch(nettest::request(14, "wc", {}, "/to_t_wc", QVMBOXtoQVNET), BTgetWC, 0, 0);
  EXPECT_EQ(only("/to_t_wc"), Hex(answer(14, "wc", {}, {{TLV_RSPARG, {1}}}, "/to_t_wc")));
  conf_clear();
  clearSent();
  // Without a configuration the request still succeeds: both elements are present but empty, which
  // differs from the refusal above, where they are absent.
  dispatch(wc, BTgetWC, 0, 0);
  EXPECT_EQ(only(QVMBOXtoBLE),
            Hex(answer(14, "wc", {}, {{TLV_APSSID, {}}, {TLV_APPASS, {}}, {TLV_RSPARG, {0}}}, QVMBOXtoBLE)));
}

// The source stands before the destination here, unlike in the requests of cmd(), and the replies
// expected below keep these positions.
Bytes setWc(const Bytes& ssid, const Bytes& pass) {
  return Message(14, {{TLV_CMD, Text("WC")},
                      {TLV_CMDARG, {}},
                      {TLV_APSSID, ssid},
                      {TLV_APPASS, pass},
                      {TLV_SRC, Text(QVMBOXtoBLE)},
                      {TLV_DST, Text(QVMBOXtoQVNET)}});
}

TEST_F(ApCredentialsTest, BluetoothSetsTheCredentials) {
  g_debug_level = 32 | 0x1000;
  Bytes m = setWc(Text("Phone-AP"), Text("longsecret9"));
  dispatch(m, BTsetWC, 0, 0);
  // The reply carries the request's elements in their places, credentials included. The two
  // addresses swap types and the response byte is added at the end.
  EXPECT_EQ(only(QVMBOXtoBLE), Hex(Message(15, {{TLV_CMD, Text("WC")},
                                                {TLV_CMDARG, {}},
                                                {TLV_APSSID, Text("Phone-AP")},
                                                {TLV_APPASS, Text("longsecret9")},
                                                {TLV_DST, Text(QVMBOXtoBLE)},
                                                {TLV_SRC, Text(QVMBOXtoQVNET)},
                                                {TLV_RSPARG, {0}}})));
  EXPECT_EQ(conf(CONF_USER, "ssidprimary"), "Phone-AP");
  EXPECT_EQ(conf(CONF_USER, "passphrase"), "longsecret9");
  EXPECT_EQ(csi(CSI_APP_SSID), Hex(Text("Phone-AP")) + "00");
  EXPECT_EQ(csi(CSI_APP_PASSPHRASE), Hex(Text("longsecret9")) + "00");
  // "longsecret9" has 11 characters, hence the prefix. "WC" fills the same three CSI keys and
  // posts the same two events as "AP".
  EXPECT_EQ(csi(CSI_APP_PW_SSID), Hex(Text("11-longsecret9-Phone-AP")) + "00");
  EXPECT_EQ(posted().menu, (std::vector<uint32_t>{AP_BOUNCE_DN, AP_BOUNCE_UP}));
  EXPECT_TRUE(logged("/fr_ble    :WC BLE Set SSID (Phone-AP/<password>)")) << log();
  EXPECT_FALSE(logged("longsecret9")) << log();
}

// The SSID a phone sets over Bluetooth is its text: the lines that show it
// escape it, so it neither starts a line of its own nor brings raw control
// characters.
TEST_F(ApCredentialsTest, ThePhonesSsidIsEscapedInTheLog) {
  g_debug_level = 32 | 0x1000;
  // Control characters other than NUL are accepted in an SSID and stored, so the escaping has to
  // happen where it is logged. The "ap" request after it covers the second line that shows the
  // SSID.
  dispatch(setWc(Text("Ph\nXLINE\r\x1b[2J"), Text("longsecret9")), BTsetWC, 0, 0);
  dispatch(cmd(10, "ap", {}), KQgetAP, 0, 0);
  EXPECT_TRUE(logged("/fr_ble    :WC BLE Set SSID (Ph\\x0aXLINE\\x0d\\x1b[2J/<password>)")) << log();
  EXPECT_TRUE(logged("ssid=\"Ph\\x0aXLINE\\x0d\\x1b[2J\"")) << log();
  // A raw line feed is not searched for, since the log's own lines may contain one; the escaped
  // text above covers it.
  EXPECT_EQ(log().find('\r'), std::string::npos) << log();
  EXPECT_EQ(log().find('\x1b'), std::string::npos) << log();
}

// "WC" takes the passphrases "AP" takes for the access point's encryption
// type, without control characters.
TEST_F(ApCredentialsTest, PassphrasesTheEncryptionTypeTakes) {
  // Types 3 and 4 take 8 to 32 bytes, and types 5 and 7 take nothing. The rows with a tab and with
  // 0x7f have 12 bytes, a permitted length, so the control character alone causes the refusal.
  // Bytes from 0x80 up, as in the UTF-8 letter, are accepted.
  const struct {
    std::string pass;
    uint8_t type;
    bool valid;
  } cases[] = {
      {"", 0, true},
      {"abcd", 1, false},
      {"abcde", 2, true},
      {"1234567", 4, false},
      {"12345678", 3, true},
      {std::string(32, '~'), 4, true},
      {std::string(33, 'a'), 4, false},
      {" spaces and \xc3\xa9 are no control", 4, true},
      {"tab\there ok?", 4, false},
      {"del\x7fhere ok?", 4, false},
      {"12345678", 5, false},
      {"", 7, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pass + " type " + std::to_string(c.type));
    EXPECT_EQ(wc_passphrase_valid(c.pass.data(), static_cast<int>(c.pass.size()), c.type), c.valid);
  }
  // With an open access point an empty passphrase is taken.
  conf_set(CONF_WIRELESS, "encryption", "0");
  dispatch(setWc(Text("Phone-AP"), {}), BTsetWC, 0, 0);
  EXPECT_EQ(conf(CONF_USER, "passphrase"), "");
}

TEST_F(ApCredentialsTest, BluetoothCredentialsTheRadioCannotTakeAreRefused) {
  struct Case {
    const char* name;
    Bytes ssid;
    Bytes pass;
  };
  // The row with a line feed has 21 bytes, within the limits, so it is refused for its content.
  // The empty passphrase is refused because of type 4, set below; type 0 takes it.
  const Case cases[] = {
      {"empty SSID", {}, Text("longsecret9")},
      {"SSID of 33", Bytes(33, 's'), Text("longsecret9")},
      {"passphrase of 33", Text("Phone-AP"), Bytes(33, 'p')},
      {"passphrase of 64", Text("Phone-AP"), Bytes(64, 'a')},
      {"passphrase of 3", Text("Phone-AP"), Text("abc")},
      {"passphrase of 7", Text("Phone-AP"), Text("abcdefg")},
      {"empty passphrase", Text("Phone-AP"), {}},
      {"line feed in the passphrase", Text("Phone-AP"), Text("longsecret9\nssid=evil")},
      {"control byte in the passphrase", Text("Phone-AP"), Text("longsecret\x01")},
      {"NUL in the passphrase", Text("Phone-AP"), {'a', 0, 'b'}},
      {"NUL in the SSID", {'P', 0}, Text("longsecret9")},
      {"SSID of 700", Bytes(700, 's'), Bytes(700, 'p')},
  };
  // An SSID stored beforehand shows that a refusal changes nothing: a valid SSID with a bad
  // passphrase must not be stored on its own.
  conf_set(CONF_USER, "ssidprimary", "QV-CAM");
  conf_set(CONF_WIRELESS, "encryption", "4");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clearSent();
    posted() = {};
    Bytes m = setWc(c.ssid, c.pass);
    dispatch(m, BTsetWC, 0, 0);
    ASSERT_EQ(sent().size(), 1u);
    // Just the response byte is compared, since the rest of the reply is covered by the test of
    // the accepted request.
    const uint8_t* rsp = tlv_find(sent()[0].bytes.data(), TLV_RSPARG);
    ASSERT_NE(rsp, nullptr);
    EXPECT_EQ(Hex(tlv_elem_value(rsp), tlv_elem_len(rsp)), "01");
    EXPECT_EQ(conf(CONF_USER, "ssidprimary"), "QV-CAM");
    EXPECT_EQ(csi(CSI_APP_PASSPHRASE), "<none>");
    EXPECT_TRUE(posted().menu.empty());
  }
  // Missing elements drop the message.
  clearSent();
  Bytes noPass = Message(14, {{TLV_CMD, Text("WC")},
                              {TLV_CMDARG, {}},
                              {TLV_APSSID, Text("x")},
                              {TLV_SRC, Text(QVMBOXtoBLE)},
                              {TLV_DST, Text(QVMBOXtoQVNET)}});
  // Unlike bad values, which are answered with 1, a missing element gets no answer at all; the log
  // names the condition that failed.
  EXPECT_EQ(dispatch(noPass, BTsetWC, 0, 0), MSG_DROP);
  EXPECT_TRUE(sent().empty());
  EXPECT_TRUE(logged("tlvappass != NULL")) << log();
}

}  // namespace
