// The link to the Wi-Fi manager: the commands the daemon sends to "/to_ath"
// byte for byte, and the Wi-Fi manager's notices and replies with what they
// change, post and pass on.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <cstring>
#include <ctime>

#include "csiKeys.h"
#include "csiRedact.h"
#include "identity.h"
#include "jsonFile.h"
#include "netConf.h"
#include "netCsi.h"
#include "netIo.h"
#include "netNotices.h"
#include "netStatus.h"
#include "qvMailboxes.h"
#include "qvNraSM.h"
#include "qvTlv.h"
#include "qvXevSM.h"
#include "wifiLink.h"
#include "wifiTest.h"
#include "wifman.h"

namespace {

using wifitest::Bytes;
using wifitest::Hex;
using wifitest::Message;
using wifitest::posted;
using wifitest::Text;

// 36 is 32 + 4, so this level keeps the bits 32 and 0x1000 that other tests set for their trace
// lines and adds bit 4.
constexpr uint32_t kTrace36 = 36 | 0x1000;

// A command to the Wi-Fi manager: TLV_CMD, TLV_CMDARG, the further
// elements, TLV_SRC "/to_qvnet", TLV_DST "/to_ath".
Bytes toAth(int category, const std::string& cmd, const Bytes& arg, std::vector<nettest::Elem> extra = {}) {
  // The order of the elements is part of the expectation, since the results are compared as whole
  // byte strings. `extra` therefore has to list its elements in the order the sender writes them,
  // and they land between TLV_CMDARG and TLV_SRC.
  std::vector<nettest::Elem> e = {{TLV_CMD, Text(cmd)}, {TLV_CMDARG, arg}};
  e.insert(e.end(), extra.begin(), extra.end());
  e.push_back({TLV_SRC, Text(QVMBOXtoQVNET)});
  e.push_back({TLV_DST, Text(QVMBOXtoATH)});
  // Message() puts the size and category in front and the closing 0xee element behind, so callers
  // list neither. The literal in ShortCommandsByteForByte pins both down.
  return Message(category, e);
}

// A notice of the Wi-Fi manager, from "/to_ath" to `dst`.
Bytes fromAth(int category, const std::string& cmd, const Bytes& arg, std::vector<nettest::Elem> extra = {},
              const std::string& dst = QVMBOXtoQVNET) {
  // Mirror image of toAth(): source and destination change places. Tests of notices that are
  // passed on give another `dst`, because the handler forwards to the mailbox named in the
  // message.
  std::vector<nettest::Elem> e = {{TLV_CMD, Text(cmd)}, {TLV_CMDARG, arg}};
  e.insert(e.end(), extra.begin(), extra.end());
  e.push_back({TLV_SRC, Text(QVMBOXtoATH)});
  e.push_back({TLV_DST, Text(dst)});
  return Message(category, e);
}

// Every test starts from the same access point and remote control settings, so an expected message
// only has to spell out what the test itself changes.
class WifiLinkTest : public wifitest::WifiTest {
 protected:
  void SetUp() override {
    WifiTest::SetUp();
    // The association counters are counted per boot and not per test. Without this reset,
    // expectations such as "01000000" would depend on which tests ran before in the same process.
    wifi_reset_boot_counters();
    conf_set(CONF_USER, "ssidprimary", "QV-CAM");
    conf_set(CONF_USER, "passphrase", "secret123");
    conf_set(CONF_USER, "rcssid", "KNYI-XL-278114");
    conf_set(CONF_USER, "rcmacadd", "d89685000000");
  }
};

// Pins the full "WI" layout as literal bytes instead of building it with toAth(), so a mistake in
// the helpers cannot hide one in the sender. Each element is its length, a tag byte and the value:
// "000002" "41" "5749" is two bytes under tag 0x41. The leading size 0x76 = 118 counts the 4-byte
// header and the closing element too.
TEST_F(WifiLinkTest, InterfaceRequestCarriesTheAccessPointAndRemoteControl) {
  // The channel text is read as hexadecimal: "b" becomes 11, sent as 0x0b.
  conf_set(CONF_USER, "forcechannel", "b");
  // A dash separates the numbers and a second dash is the sign, so this is -70, -75, -80, -85.
  // Each goes out as one signed byte: 256 - 70 = 186 = 0xba.
  conf_set(CONF_USER, "aprssi", "-70--75--80--85");
  ASSERT_EQ(ATsendWI(IFMODES_ON_NET, IFMODES_ON), 0);
  EXPECT_EQ(only(QVMBOXtoATH),
            "0076000c"                              // 118 bytes, category 12
            "000002415749"                          // TLV_CMD "WI"
            "00000042"                              // TLV_CMDARG empty
            "000002470201"                          // TLV_MODES {rc 2, ap 1}
            "0000064a51562d43414d"                  // TLV_APSSID "QV-CAM"
            "0000094b736563726574313233"            // TLV_APPASS "secret123"
            "0000014c0b"                            // TLV_CHANNEL 11
            "00000e484b4e59492d584c2d323738313134"  // TLV_RCSSID
            "00000c49643839363835303030303030"      // TLV_RC_MAC
            "00000456bab5b0ab"                      // TLV_APRSSI -70 -75 -80 -85
            "000009442f746f5f71766e6574"            // TLV_SRC "/to_qvnet"
            "000007432f746f5f617468"                // TLV_DST "/to_ath"
            "000000ee");
  // The access point state follows from sending the command with the mode on. No reply of the
  // Wi-Fi manager is fed in before these checks.
  EXPECT_EQ(csi(CSI_AP_STATE), "01");
  EXPECT_EQ(if_status(STS_AP_STATE_ON), 1);
}

// TLV_APRSSI is optional and sent only when the item holds exactly four numbers, while TLV_CHANNEL
// is present in every case, with 0 when no channel is set.
TEST_F(WifiLinkTest, SignalThresholdsAndChannelFromTheConfiguration) {
  struct Case {
    const char* aprssi;  // null: no item
    const char* channel;
    Bytes rssi;  // empty: no TLV_APRSSI
    uint8_t channelByte;
  };
  // In the second row the single dashes are taken as separators, so only the first number is
  // negative: 75 = 0x4b, 80 = 0x50, 85 = 0x55. Three numbers, or a stray character after the
  // fourth, drop the whole element rather than sending part of it. Channel "1c" is again
  // hexadecimal, 28.
  const Case cases[] = {
      {"-70--75--80--85", "b", {0xba, 0xb5, 0xb0, 0xab}, 11},
      {"-70-75-80-85", nullptr, {0xba, 0x4b, 0x50, 0x55}, 0},
      {nullptr, "6", {}, 6},
      {"-70--75--80", "1c", {}, 0x1c},
      {"-70--75--80--85x", "0", {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.aprssi != nullptr ? c.aprssi : "absent");
    clearSent();
    // Both items are set on each pass, null included, so no row inherits the value of the row
    // before.
    conf_set(CONF_USER, "aprssi", c.aprssi);
    conf_set(CONF_USER, "forcechannel", c.channel);
    ASSERT_EQ(ATsendWI(IFMODES_NC, IFMODES_NC), 0);
    // IFMODES_NC goes out as 0 for both modes. The network names, passphrase and address are sent
    // all the same, even when no mode is to change.
    std::vector<nettest::Elem> e = {{TLV_MODES, {0, 0}},
                                    {TLV_APSSID, Text("QV-CAM")},
                                    {TLV_APPASS, Text("secret123")},
                                    {TLV_CHANNEL, {c.channelByte}},
                                    {TLV_RCSSID, Text("KNYI-XL-278114")},
                                    {TLV_RC_MAC, Text("d89685000000")}};
    if (!c.rssi.empty()) {
      // The thresholds come after the remote control's address, and an absent element leaves no
      // empty placeholder behind.
      e.push_back({TLV_APRSSI, c.rssi});
    }
    EXPECT_EQ(only(QVMBOXtoATH), Hex(toAth(12, "WI", {}, e)));
  }
  // Neither mode touches the access point state.
  EXPECT_EQ(csi(CSI_AP_STATE), "<none>");
}

// For pairing, the remote control comes from the dynamic section and not from the user
// configuration. SetUp() has stored a different name and address there, so a mix-up would show in
// the bytes.
TEST_F(WifiLinkTest, PairingTakesTheRemoteControlOfTheDynamicState) {
  json_set_string(json_section(SEC_DYNAMIC_WIRELESS), "rcssid", "VEXA-RC-77");
  json_set_string(json_section(SEC_DYNAMIC_WIRELESS), "rcmacadd", "0a0b0c0d0e0f");
  // Set beforehand so that the check for 0 at the end proves that sending mode off clears the bit.
  set_status(STS_AP_STATE_ON);
  ASSERT_EQ(ATsendWI(IFMODES_ON_PAIR, IFMODES_OFF), 0);
  EXPECT_EQ(only(QVMBOXtoATH), Hex(toAth(12, "WI", {},
                                         {{TLV_MODES, {7, 3}},
                                          {TLV_APSSID, Text("QV-CAM")},
                                          {TLV_APPASS, Text("secret123")},
                                          {TLV_CHANNEL, {0}},
                                          {TLV_RCSSID, Text("VEXA-RC-77")},
                                          {TLV_RC_MAC, Text("0a0b0c0d0e0f")}})));
  EXPECT_EQ(csi(CSI_AP_STATE), "00");
  EXPECT_EQ(if_status(STS_AP_STATE_ON), 0);
}

TEST_F(WifiLinkTest, CommandThatCannotBeSentCostsOnlyItself) {
  // Texts too long for one message: nothing leaves, the daemon goes on.
  conf_set(CONF_USER, "ssidprimary", std::string(1450, 'S').c_str());
  // The 1450-byte name makes the message fail tlv_validate() before anything reaches the mailbox,
  // and the caller learns of it through -1.
  EXPECT_EQ(ATsendWI(IFMODES_NC, IFMODES_ON), -1);
  EXPECT_TRUE(sent().empty());
  EXPECT_TRUE(logged("0 == tlv_validate(obuf)")) << log();
  // The Wi-Fi manager is not running.
  conf_set(CONF_USER, "ssidprimary", "QV-CAM");
  // Now the message itself is fine but its mailbox cannot be opened. The logged condition tells
  // this failure apart from the validation failure above.
  failMailbox(QVMBOXtoATH, NET_NO_MAILBOX);
  EXPECT_EQ(ATsendWP(), -1);
  EXPECT_TRUE(logged("qvMbox_txopen(\"/to_ath\", &txqTo) == 0")) << log();
}

// Covers the commands that need little or no configuration, each with the trace line it leaves.
// The debug level has to be set first, as the lines are checked along with the bytes.
TEST_F(WifiLinkTest, ShortCommandsByteForByte) {
  g_debug_level = 32 | 0x1000;
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas below capture nothing. They give
    // senders with and without an argument one common signature.
    int (*send)();
    Bytes expected;
    const char* line;
  };
  // "LD" passes its number on as it is, and the trace calls 0 off and 5 on. "CY" is a reply, so it
  // uses category 13 and carries its code in TLV_RSPARG as the second byte: 9 for OP_EULA_PASS, 12
  // for OP_EULA_BLOCK.
  const Case cases[] = {
      {"WP", [] { return ATsendWP(); }, toAth(12, "WP", {}), "/to_ath    :WP Wifi Pair"},
      {"WX", [] { return ATsendWX(); }, toAth(12, "WX", {}), "/to_ath    :WX Wifi Cancel Pair"},
      {"LD 5", [] { return ATsendLD(5); }, toAth(12, "LD", {5}), "/to_ath    :LD Wifi LED On (5)"},
      {"LD 0", [] { return ATsendLD(0); }, toAth(12, "LD", {0}), "/to_ath    :LD Wifi LED Off (0)"},
      {"WF", [] { return ATsendWFall(); }, toAth(12, "WF", {1}), "/to_ath    :WF delete ALL Network SSIDs"},
      {"CY 9", [] { return ATsendCYack(OP_EULA_PASS); }, toAth(13, "CY", {}, {{TLV_RSPARG, {0, 9}}}),
       "/to_ath    :CY ACK to qvAth: OP_EULA_PASS"},
      {"CY 12", [] { return ATsendCYack(OP_EULA_BLOCK); }, toAth(13, "CY", {}, {{TLV_RSPARG, {0, 12}}}),
       "/to_ath    :CY ACK to qvAth: OP_EULA_BLOCK"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clearSent();
    ASSERT_EQ(c.send(), 0);
    EXPECT_EQ(only(QVMBOXtoATH), Hex(c.expected));
    EXPECT_TRUE(logged(c.line)) << log();
  }
  // Checks the helper toAth() against literal bytes, since the cases above rely on it. The size
  // 0x30 is 48: 4 for the header, 6 + 4 + 6 + 13 + 11 for the elements and 4 for the closing one.
  EXPECT_EQ(Hex(toAth(13, "CY", {}, {{TLV_RSPARG, {0, 9}}})),
            "0030000d"
            "000002414359"
            "00000042"
            "000002450009"
            "000009442f746f5f71766e6574"
            "000007432f746f5f617468"
            "000000ee");
}

// "MD" gathers its values from several stores: the binary address from g_identity, the serial
// number from the manufacturing file, name, version and model from CSI keys, and the passphrase
// from the configuration.
TEST_F(WifiLinkTest, MdnsSetUpNamesTheCamera) {
  // These six raw bytes become the command argument itself, not a text form of the address.
  std::memcpy(g_identity.wifi_mac_bin, "\xd8\x96\x85\x01\x02\x03", 6);
  json_new_root(&mfg_file);
  cJSON* mfg = cJSON_AddObjectToObject(mfg_file.root, "manufacture_data");
  cJSON_AddStringToObject(mfg, "CAMERASN", "C3141");
  set_csi_key(CSI_CAMERA_NAME, 5, "Hero!");
  set_csi_key(CSI_FIRMWARE_VERSION, 6, "HD9.01");
  // The key holds one raw byte, but the message carries it as the text "0x15".
  uint8_t number = 0x15;
  set_csi_key(CSI_MODEL_NUMBER, 1, &number);
  // CSI_MODEL_NAME has no stored value: its element is empty.
  ASSERT_EQ(ATsendMD(), 0);
  EXPECT_EQ(only(QVMBOXtoATH), Hex(toAth(12, "MD", {0xd8, 0x96, 0x85, 0x01, 0x02, 0x03},
                                         {{TLV_MDNS_SERIAL, Text("C3141")},
                                          {TLV_MDNS_NAME, Text("Hero!")},
                                          {TLV_MDNS_FIRMWARE, Text("HD9.01")},
                                          {TLV_MDNS_MODEL, {}},
                                          {TLV_MDNS_MODEL_NUMBER, Text("0x15")},
                                          {TLV_APPASS, Text("secret123")}})));
  // mfg_file and g_identity are globals and not members of the fixture, so the test puts them back
  // itself to keep its values from reaching later tests.
  json_free_root(&mfg_file);
  std::memset(g_identity.wifi_mac_bin, 0, 6);
}

// Only status 4, OP_COMPLETE_OK, posts an event. Another known status, an empty argument and an
// out-of-range number such as 200 are dropped without one.
TEST_F(WifiLinkTest, EulaRequestPostsOnlyAConnection) {
  g_debug_level = kTrace36;
  EXPECT_EQ(dispatch(fromAth(12, "CY", {4}), ATsetCY, 1, 0), MSG_DROP);
  EXPECT_EQ(posted().xev, (std::vector<uint32_t>{XEV_EVT_CY_OK}));
  EXPECT_TRUE(logged("/to_wif    :CY Ath says Network pair status is: OP_COMPLETE_OK")) << log();
  for (Bytes arg : {Bytes{3}, Bytes{}, Bytes{200}}) {
    SCOPED_TRACE(Hex(arg));
    EXPECT_EQ(dispatch(fromAth(12, "CY", arg), ATsetCY, 1, 0), MSG_DROP);
  }
  // posted() is not cleared inside the loop, so a count still at 1 means that none of the three
  // notices added an event.
  EXPECT_EQ(posted().xev.size(), 1u);
  EXPECT_TRUE(logged("CY Ath says Network pair status is: OP_UNKNOWN")) << log();
  EXPECT_TRUE(sent().empty());
}

// "CZ" has two effects: the message goes on byte for byte to the mailbox in its destination, and
// its first argument byte is acted on here. Status 4 posts the OK event and leaves the menu alone.
// Status 10 posts the NG event and also a menu event chosen from the stored Wi-Fi setting.
TEST_F(WifiLinkTest, ConnectionResultGoesToTheCameraAndRestoresTheMenu) {
  Bytes record(96, 0x20);
  Bytes ok = fromAth(12, "CZ", qvtest::Concat({{4}, record}), {}, QVMBOXtoWIF);
  EXPECT_EQ(dispatch(ok, ATfwdCZ, 100, 0), MSG_FORWARD);
  EXPECT_EQ(only(QVMBOXtoWIF), Hex(ok));
  EXPECT_EQ(posted().xev, (std::vector<uint32_t>{XEV_EVT_CZ_OK}));
  EXPECT_TRUE(posted().menu.empty());
  EXPECT_EQ(csi(CSI_NETWORK_PROVISION_STATE), "04");

  struct Case {
    uint8_t enable;
    uint8_t mode;
    uint32_t event;
  };
  // With Wi-Fi disabled the mode does not matter: 0 with mode 7 still gives MENU_OFF. Modes 1 and
  // 3 share one event. Mode 5 has no event of its own, yet EVENT_NOP is posted, so the menu queue
  // gets exactly one entry in each row.
  const Case cases[] = {{0, 7, MENU_OFF},        {1, 0, MENU_OFF},         {1, 1, MENU_ON_AP_ONLY},
                        {1, 3, MENU_ON_AP_ONLY}, {1, 2, MENU_ON_BLE_ONLY}, {1, 4, MENU_ON_RC_ONLY},
                        {1, 6, MENU_ON_RC_BLE},  {1, 7, MENU_ON_SMART},    {1, 5, EVENT_NOP}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.enable) << "/" << int(c.mode));
    clearSent();
    // Cleared on each pass because the comparisons below are against whole lists, and earlier
    // events would make them fail.
    posted() = {};
    wifitest::set_wifi(c.enable, c.mode, 0);
    Bytes failed = fromAth(12, "CZ", qvtest::Concat({{10}, record}), {}, QVMBOXtoWIF);
    EXPECT_EQ(dispatch(failed, ATfwdCZ, 100, 0), MSG_FORWARD);
    EXPECT_EQ(only(QVMBOXtoWIF), Hex(failed));
    EXPECT_EQ(posted().xev, (std::vector<uint32_t>{XEV_EVT_CZ_NG}));
    EXPECT_EQ(posted().menu, (std::vector<uint32_t>{c.event}));
    EXPECT_EQ(csi(CSI_NETWORK_PROVISION_STATE), "0a");
  }
}

TEST_F(WifiLinkTest, ConnectionResultWithoutAddressOrStatus) {
  // Built by hand because fromAth() adds a destination in every case. Without one there is no
  // mailbox to forward to, so the notice is dropped.
  Bytes noDst = Message(12, {{TLV_CMD, Text("CZ")}, {TLV_CMDARG, {4}}, {TLV_SRC, Text(QVMBOXtoATH)}});
  EXPECT_EQ(dispatch(noDst, ATfwdCZ, 100, 0), MSG_DROP);
  EXPECT_TRUE(logged("tlvdst != NULL")) << log();
  // No status to act on: passed on as it came, nothing posted or stored.
  Bytes empty = fromAth(12, "CZ", {}, {}, QVMBOXtoWIF);
  EXPECT_EQ(dispatch(empty, ATfwdCZ, 100, 0), MSG_FORWARD);
  EXPECT_EQ(only(QVMBOXtoWIF), Hex(empty));
  EXPECT_TRUE(posted().xev.empty());
  EXPECT_EQ(csi(CSI_NETWORK_PROVISION_STATE), "<none>");
}

// A scan notice is forwarded to whichever mailbox asked for the scan. Its status is stored in
// either case, but the time is stored only for status 4.
TEST_F(WifiLinkTest, ScanEndSetsScanKeysAndReachesTheRequester) {
  Bytes done = fromAth(12, "NS", {4}, {}, "/to_kqcgi5");
  // The handler reads the clock itself, so the test brackets the call with two readings instead of
  // expecting one exact second.
  uint32_t before = static_cast<uint32_t>(std::time(nullptr));
  EXPECT_EQ(dispatch(done, ATfwdNS, 1, 1), MSG_FORWARD);
  uint32_t after = static_cast<uint32_t>(std::time(nullptr));
  EXPECT_EQ(only("/to_kqcgi5"), Hex(done));
  EXPECT_EQ(csi(CSI_NETWORK_SCANNING_STATE), "04");
  uint8_t t[4];
  ASSERT_EQ(csi_stored_value(CSI_NETWORK_SCANNING_TIME, t, sizeof t), 4);
  // The key holds the seconds as four bytes, lowest first. The top byte is cast before the shift
  // because a value of 128 or more shifted by 24 does not fit a signed int.
  uint32_t when = t[0] | t[1] << 8 | t[2] << 16 | static_cast<uint32_t>(t[3]) << 24;
  EXPECT_GE(when, before);
  EXPECT_LE(when, after);

  csi_clear();
  clearSent();
  EXPECT_EQ(dispatch(fromAth(12, "NS", {3}, {}, "/to_kqcgi5"), ATfwdNS, 1, 1), MSG_FORWARD);
  EXPECT_EQ(csi(CSI_NETWORK_SCANNING_STATE), "03");
  EXPECT_EQ(csi(CSI_NETWORK_SCANNING_TIME), "<none>");
}

// The argument is a flag and the four address bytes: 1 for a lease, 0 for its end. Octets are
// written with at least two digits, so 1 and 7 become "01" and "07".
TEST_F(WifiLinkTest, AddressNotices) {
  g_debug_level = 32 | 0x1000;
  Bytes lease = fromAth(12, "IP", {1, 192, 168, 1, 7}, {{TLV_RCSSID, Text("HomeNet")}});
  EXPECT_EQ(dispatch(lease, ATsetIP, 5, 1), MSG_DROP);
  // A text key reads back with its NUL.
  EXPECT_EQ(csi(CSI_NETWORK_IP_ADDRESS), Hex(Text("192.168.01.07")) + "00");
  EXPECT_EQ(posted().xev, (std::vector<uint32_t>{XEV_EVT_IP_ASSIGNED}));
  EXPECT_EQ(posted().menu, (std::vector<uint32_t>{WIFI_STA_DHCP}));
  EXPECT_TRUE(logged("/fr_ath    :IP /nw/ DHCP Lease of 192.168.01.07 obtained for HomeNet")) << log();

  posted() = {};
  Bytes gone = fromAth(12, "IP", {0, 192, 168, 1, 7}, {{TLV_RCSSID, Text("HomeNet")}});
  EXPECT_EQ(dispatch(gone, ATsetIP, 5, 1), MSG_DROP);
  EXPECT_EQ(csi(CSI_NETWORK_IP_ADDRESS), Hex(Text("0.0.0.0")) + "00");
  EXPECT_EQ(posted().xev, (std::vector<uint32_t>{XEV_EVT_IP_REMOVED}));
  EXPECT_TRUE(posted().menu.empty());
  EXPECT_TRUE(sent().empty());
}

TEST_F(WifiLinkTest, MalformedAddressNoticesChangeNothing) {
  // No SSID element, and a lease without its whole address.
  EXPECT_EQ(dispatch(fromAth(12, "IP", {1, 10, 5, 5, 9}), ATsetIP, 5, 1), MSG_DROP);
  EXPECT_TRUE(logged("tlvrcssid != NULL")) << log();
  // The flag announces a lease but only two of the four address bytes follow. The check below
  // covers both notices, as neither may store an address.
  EXPECT_EQ(dispatch(fromAth(12, "IP", {1, 10, 5}, {{TLV_RCSSID, Text("x")}}), ATsetIP, 5, 1), MSG_DROP);
  EXPECT_EQ(csi(CSI_NETWORK_IP_ADDRESS), "<none>");
  EXPECT_TRUE(posted().xev.empty());
}

// The first argument byte of "WA" selects what has changed: 1 and 2 are the remote control coming
// and going. The version is derived from the length of its name alone: 22 characters give "2", 21
// give "1".
TEST_F(WifiLinkTest, RemoteControlAssociation) {
  struct Case {
    int nameLen;
    const char* version;
  };
  for (const Case& c : {Case{22, "2"}, Case{21, "1"}}) {
    SCOPED_TRACE(c.nameLen);
    posted() = {};
    Bytes wa = fromAth(12, "WA", {1, 0}, {{TLV_RCSSID, Bytes(static_cast<size_t>(c.nameLen), 'R')}});
    EXPECT_EQ(dispatch(wa, ATsetWA, 2, 2), MSG_DROP);
    EXPECT_EQ(conf(CONF_USER, "rcversion"), c.version);
    EXPECT_EQ(posted().menu, (std::vector<uint32_t>{WIFI_STA_ASSOC}));
    EXPECT_EQ(if_status(STS_RC_ASSOCIATED), 1);
  }
  // There was no disassociation between the two notices, so the counter counts notices and not
  // distinct connections. It is stored lowest byte first, hence "02000000" for 2.
  EXPECT_EQ(csi(CSI_CNT_THIS_BOOT_RC), "02000000");
  EXPECT_EQ(wifi_rc_assoc_count(), 2u);

  // Set by hand so that the check below proves that losing the association also clears the
  // in-range bit.
  set_status(STS_RC_IN_RANGE);
  EXPECT_EQ(dispatch(fromAth(12, "WA", {2, 0}, {{TLV_RCSSID, {}}}), ATsetWA, 2, 2), MSG_DROP);
  EXPECT_EQ(if_status(STS_RC_ASSOCIATED), 0);
  EXPECT_EQ(if_status(STS_RC_IN_RANGE), 0);
  EXPECT_EQ(csi(CSI_RC_ASSOCIATED), "00");
  EXPECT_TRUE(sent().empty());
}

// Codes 3 and 4 are the camera joining and leaving a network. Both state machines hear of both,
// while the menu is told only of the joining.
TEST_F(WifiLinkTest, NetworkAssociationFeedsBothMachines) {
  EXPECT_EQ(dispatch(fromAth(12, "WA", {3, 0}, {{TLV_RCSSID, Text("HomeNet")}}), ATsetWA, 2, 2), MSG_DROP);
  EXPECT_EQ(dispatch(fromAth(12, "WA", {4, 0}, {{TLV_RCSSID, Text("HomeNet")}}), ATsetWA, 2, 2), MSG_DROP);
  EXPECT_EQ(posted().xev, (std::vector<uint32_t>{XEV_EVT_WA_ASSOC, XEV_EVT_WA_DISASSOC}));
  EXPECT_EQ(posted().nra, (std::vector<uint32_t>{NRA_EVT_ASSOC, NRA_EVT_DISASSOC}));
  EXPECT_EQ(posted().menu, (std::vector<uint32_t>{WIFI_STA_ASSOC}));
}

// For codes 5 and 6 the second argument byte is the number of apps now associated. The steps build
// on each other, since whether the menu is told depends on the number from the step before.
TEST_F(WifiLinkTest, AppAssociationCount) {
  struct Step {
    Bytes arg;
    bool assocPosted;
    int associated;  // status bit 10
    const char* counter;
  };
  // The menu event comes only when code 5 raises the number: 0 to 1 and 1 to 2 post it, a repeated
  // 2 does not. The boot counter also rises on that repeat and on {6, 1}, but not on {6, 0}, where
  // the status bit clears. The unknown code 9 posts nothing and leaves counter and bit as they
  // are.
  const Step steps[] = {
      {{5, 1}, true, 1, "01000000"},  {{5, 2}, true, 1, "02000000"},  {{5, 2}, false, 1, "03000000"},
      {{6, 1}, false, 1, "04000000"}, {{6, 0}, false, 0, "04000000"}, {{9, 3}, false, 0, "04000000"},
  };
  set_status(STS_APP_TRAFFIC);
  for (const Step& s : steps) {
    SCOPED_TRACE(Hex(s.arg));
    posted() = {};
    EXPECT_EQ(dispatch(fromAth(12, "WA", s.arg, {{TLV_RCSSID, {}}}), ATsetWA, 2, 2), MSG_DROP);
    EXPECT_EQ(posted().menu, s.assocPosted ? std::vector<uint32_t>{WIFI_AP_ASSOC} : std::vector<uint32_t>{});
    EXPECT_EQ(if_status(STS_APP_ASSOCIATED), s.associated);
    EXPECT_EQ(csi(CSI_CNT_THIS_BOOT_AP), s.counter);
    // The number is taken over whatever the code is, so after {9, 3} it reads 3.
    EXPECT_EQ(get_app_assoc_count(), s.arg[1]);
  }
  EXPECT_EQ(if_status(STS_APP_TRAFFIC), 0);
  // The stored key reads 0 here although the last step carried 3: the unknown code does not reach
  // it.
  EXPECT_EQ(csi(CSI_APP_ASSOCIATED_COUNT), "00");
  EXPECT_EQ(if_status(STS_APP_IN_FOCUS), 0);
}

TEST_F(WifiLinkTest, InterfaceReplyTellsTheConfigurationMachine) {
  struct Case {
    uint8_t rcmode;
    std::vector<uint32_t> events;
  };
  // Only the remote control mode in the first byte of TLV_MODES decides the event. Modes 0 and 1
  // are accepted without posting one, and the second byte stays 1 throughout.
  const Case cases[] = {{2, {XEV_EVT_WI_NET}}, {7, {XEV_EVT_WI_RC}}, {3, {XEV_EVT_WI_OFF}}, {0, {}}, {1, {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.rcmode));
    posted() = {};
    Bytes r = Message(13, {{TLV_CMD, Text("WI")},
                           {TLV_CMDARG, {}},
                           {TLV_MODES, {c.rcmode, 1}},
                           {TLV_DST, Text(QVMBOXtoQVNET)},
                           {TLV_SRC, Text(QVMBOXtoATH)},
                           {TLV_RSPARG, {0}}});
    EXPECT_EQ(dispatch(r, ATrspWI, 3, 0), MSG_DROP);
    EXPECT_EQ(posted().xev, c.events);
  }
  // The same reply without TLV_MODES: there is no mode to derive an event from, so the handler
  // logs the missing element and drops the message.
  Bytes noModes = Message(13, {{TLV_CMD, Text("WI")},
                               {TLV_CMDARG, {}},
                               {TLV_DST, Text(QVMBOXtoQVNET)},
                               {TLV_SRC, Text(QVMBOXtoATH)},
                               {TLV_RSPARG, {0}}});
  EXPECT_EQ(dispatch(noModes, ATrspWI, 3, 0), MSG_DROP);
  EXPECT_TRUE(logged("tlvwim != NULL")) << log();
  EXPECT_TRUE(sent().empty());
}

TEST_F(WifiLinkTest, NoticeLackingSeveralElementsNamesTheFirstItsHandlerNeeds) {
  // Each handler looks for its elements in its own order: the ASSERT line
  // names the first that is missing, and nothing is sent or posted. The
  // handlers are called directly, as the router drops a message without a
  // source before any of them.
  struct Case {
    const char* name;
    qvTLhandler handler;
    Bytes msg;
    const char* line;
    const char* notLine;
  };
  // Each message lacks two elements at once, which is what makes the order of the handler's checks
  // visible: `line` names the one it looks for first, `notLine` the one it never gets to.
  const Case cases[] = {
      {"IP: source before SSID", ATsetIP,
       Message(12, {{TLV_CMD, Text("IP")}, {TLV_CMDARG, {1, 10, 5, 5, 9}}, {TLV_DST, Text(QVMBOXtoQVNET)}}),
       "tlvsrc != NULL", "tlvrcssid != NULL"},
      {"WA: SSID before source", ATsetWA,
       Message(12, {{TLV_CMD, Text("WA")}, {TLV_CMDARG, {1, 1}}, {TLV_DST, Text(QVMBOXtoQVNET)}}),
       "tlvrcssid != NULL", "tlvsrc != NULL"},
      {"WI: modes before source", ATrspWI,
       Message(13,
               {{TLV_CMD, Text("WI")}, {TLV_CMDARG, {}}, {TLV_DST, Text(QVMBOXtoQVNET)}, {TLV_RSPARG, {0}}}),
       "tlvwim != NULL", "tlvsrc != NULL"},
      {"al: answer before destination", ATrspAL,
       Message(13, {{TLV_CMD, Text("al")}, {TLV_CMDARG, {0, 2, 0, 0}}, {TLV_SRC, Text(QVMBOXtoATH)}}),
       "tlvrar != NULL", "tlvdst != NULL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The log has to be emptied for each case: the first expects "tlvsrc != NULL", and the second
    // requires that the same line is absent.
    clearLog();
    clearSent();
    posted() = {};
    // Handlers take a writable buffer and its capacity besides the message length, as some of them
    // edit the message in place. The copy also keeps the table's own bytes intact.
    uint8_t buf[QVMSG_MAX] = {};
    std::memcpy(buf, c.msg.data(), c.msg.size());
    EXPECT_EQ(c.handler(buf, static_cast<int>(c.msg.size()), QVMSG_MAX, 0), MSG_DROP);
    EXPECT_TRUE(logged(c.line)) << log();
    EXPECT_FALSE(logged(c.notLine)) << log();
    EXPECT_TRUE(sent().empty());
    EXPECT_TRUE(posted().xev.empty());
    EXPECT_TRUE(posted().menu.empty());
  }
}

TEST_F(WifiLinkTest, ScanListReplyGoesBackUnchanged) {
  g_debug_level = 32 | 0x1000;
  Bytes entries(2 * 96, 0x41);
  // The six bytes ahead of the entries describe the list. The trace line below shows them decoded:
  // 7 networks in all, 96 bytes per entry, id 5. Two entries follow, 192 bytes.
  Bytes r = Message(13, {{TLV_CMD, Text("al")},
                         {TLV_CMDARG, {0, 2, 0, 0, 1}},
                         {TLV_DST, Text("/to_kqcgi9")},
                         {TLV_SRC, Text(QVMBOXtoATH)},
                         {TLV_RSPARG, qvtest::Concat({{0, 7, 96, 0, 2, 5}, entries})}});
  EXPECT_EQ(dispatch(r, ATrspAL, 5, 4), MSG_FORWARD);
  EXPECT_EQ(only("/to_kqcgi9"), Hex(r));
  EXPECT_TRUE(
      logged("/to_kqcgi9 :al /nw/ got Network Scan List (returning 2, starting at 0, out of 7 each is "
             "96 bytes) (id=5)"))
      << log();
  // A short answer is passed on too.
  clearSent();
  // One byte is too short for the list description, but the requester still gets its answer:
  // decoding serves the trace, not the forwarding.
  Bytes shortAnswer = Message(13, {{TLV_CMD, Text("al")},
                                   {TLV_CMDARG, {0, 2, 0, 0}},
                                   {TLV_DST, Text("/to_kqcgi9")},
                                   {TLV_SRC, Text(QVMBOXtoATH)},
                                   {TLV_RSPARG, {1}}});
  EXPECT_EQ(dispatch(shortAnswer, ATrspAL, 5, 4), MSG_FORWARD);
  EXPECT_EQ(only("/to_kqcgi9"), Hex(shortAnswer));
}

TEST_F(WifiLinkTest, CameraRequestsReaddressedToTheWifiManager) {
  // "NN": the old destination is voided in place, "/to_ath" appended.
  Bytes nn = nettest::request(2, "NN", {}, "/to_kqcgi3", QVMBOXtoCAMERA);
  // The category changes from 2 to 12, but the source stays "/to_kqcgi3", so the Wi-Fi manager can
  // answer the requester directly.
  EXPECT_EQ(dispatch(nn, KQfwdNN, 0, 0), MSG_FORWARD);
  // Voiding overwrites the 10 bytes of the old destination with zeros and keeps the element's
  // length, so nothing behind it has to move.
  EXPECT_EQ(only(QVMBOXtoATH), Hex(Message(12, {{TLV_CMD, Text("NN")},
                                                {TLV_CMDARG, {}},
                                                {TLV_SRC, Text("/to_kqcgi3")},
                                                {TLV_VOID, Bytes(10, 0)},
                                                {TLV_DST, Text(QVMBOXtoATH)}})));
  // "NI": the scan counts as started; the old destination is removed.
  clearSent();
  Bytes ni = nettest::request(10, "NI", {0, 1}, QVMBOXtoWIF, QVMBOXtoQVNET);
  EXPECT_EQ(dispatch(ni, KQfwdNI, 2, 2), MSG_FORWARD);
  // Unlike "NN", this message has no void element left in it, so it equals one that was addressed
  // to the Wi-Fi manager from the start.
  EXPECT_EQ(only(QVMBOXtoATH), Hex(nettest::request(12, "NI", {0, 1}, "/to_wif", QVMBOXtoATH)));
  EXPECT_EQ(csi(CSI_NETWORK_SCANNING_STATE), "01");
}

// Each command hides its passphrase in a different layout, so csi_redact() needs to know each one.
// The test searches the redacted bytes for the secret instead of fixing what replaces it.
TEST_F(WifiLinkTest, DumpsHideThePassphrasesOfTheWifiSide) {
  struct Case {
    const char* name;
    Bytes msg;
    std::string secret;
  };
  Bytes ct(97, 0);
  // The argument is one leading byte and a 96-byte record, 97 in all, hence the 1 in both offsets.
  // Within the record the SSID starts at 3 and the passphrase at 36.
  std::memcpy(&ct[1 + 3], "HomeNet", 7);
  std::memcpy(&ct[1 + 36], "hunter22", 8);
  // Here the two texts simply follow each other, each ended by a NUL.
  Bytes cq = qvtest::Concat({Text("HomeNet"), {0}, Text("hunter22"), {0}});
  // Here a length byte precedes each text: 8 for "hunter22", 5 for "QVCAM".
  Bytes ap = qvtest::Concat({{4, 1, 8}, Text("hunter22"), {5}, Text("QVCAM")});
  // In "ND" the secret sits in TLV_APSSID and not in the argument, and even the key name "pass"
  // has to disappear. In "PN" each field is a tag byte, a length byte and the text, with the
  // passphrase in the second field.
  const Case cases[] = {
      {"CT", nettest::request(2, "CT", ct, "/to_kqcgi1", QVMBOXtoATH), "hunter22"},
      {"CZ", fromAth(12, "CZ", ct, {}, QVMBOXtoWIF), "hunter22"},
      {"CQ", nettest::request(2, "CQ", cq, "/to_kqcgi1", QVMBOXtoATH), "hunter22"},
      {"AP", nettest::request(10, "AP", ap, QVMBOXtoWIF, QVMBOXtoQVNET), "hunter22"},
      {"ND", fromAth(12, "ND", {5, 10, 0, 0, 0, 10, 0, 0, 0}, {{TLV_APSSID, Text("{\"pass\":1}")}}), "pass"},
      {"PN",
       Message(14, {{TLV_CMD, Text("PN")},
                    {TLV_CMDARG, qvtest::Concat({{0x0a, 1}, Text("x"), {0x12, 8}, Text("hunter22")})},
                    {TLV_CONTEXT, {2, 5}},
                    {TLV_SRC, Text(QVMBOXtoBLE)},
                    {TLV_DST, Text(QVMBOXtoQVNET)}}),
       "hunter22"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // csi_redact() writes over the buffer it is given, so it works on a copy and the table keeps
    // the original.
    Bytes copy = c.msg;
    EXPECT_GT(csi_redact(copy.data(), static_cast<int>(copy.size())), 0);
    // Built from iterators rather than a C string, because the messages contain zero bytes that
    // would end the search early.
    std::string text(copy.begin(), copy.end());
    EXPECT_EQ(text.find(c.secret), std::string::npos);
    EXPECT_EQ(copy.size(), c.msg.size());
  }
  // The SSIDs stay readable.
  Bytes copy = nettest::request(2, "CT", ct, "/to_kqcgi1", QVMBOXtoATH);
  csi_redact(copy.data(), static_cast<int>(copy.size()));
  // Guards against redacting too much: wiping the whole argument would pass the loop above but
  // make the dump useless for telling networks apart.
  EXPECT_NE(std::string(copy.begin(), copy.end()).find("HomeNet"), std::string::npos);
}

}  // namespace
