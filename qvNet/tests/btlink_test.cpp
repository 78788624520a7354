// The Bluetooth link and the radio reset notices: the commands to "/to_ble"
// byte for byte, and what each notice or answer does to the status bits,
// the menu machines, the counters and its way on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "accTest.h"
#include "analytics.h"
#include "btLink.h"
#include "identity.h"
#include "netConf.h"
#include "netCsi.h"
#include "netIo.h"
#include "netStatus.h"
#include "qvMailboxes.h"
#include "qvTlv.h"
#include "wifman.h"

namespace {

using nettest::acc_world;
using nettest::Bytes;
using nettest::Hex;
using nettest::Message;
using nettest::reply;
using nettest::request;
using nettest::Text;

using Events = std::vector<uint32_t>;

// Checks the Bluetooth senders and the handlers for Bluetooth and radio reset messages. A sender
// test calls the function and compares the captured message with one built by hand; a handler test
// routes a built message and reads back what it left in the status bits, menu events, counters and
// log. These records are shared and add up, so loops clear the ones they compare before each pass.
class BtLinkTest : public nettest::AccTest {
 protected:
  void SetUp() override {
    AccTest::SetUp();
    // Later checks expect exact values, such as a reset count of 1 and a "BI" flag byte of 0, so
    // counts left by an earlier test would break them.
    anal_reset();
    identity_reset();
    set_bt_sensor_count(0);
  }
  // Commands and notices share category 14; only source and destination trade places between the
  // two helpers.
  static Bytes command(const std::string& cmd, const Bytes& arg) {
    return request(14, cmd, arg, QVMBOXtoQVNET, QVMBOXtoBLE);
  }
  static Bytes notice(const std::string& cmd, const Bytes& arg) {
    return request(14, cmd, arg, QVMBOXtoBLE, QVMBOXtoQVNET);
  }
};

TEST_F(BtLinkTest, CommandsOnTheWire) {
  // "DB" takes no argument and sends these globals, four bytes each: 0x285420 becomes 20 54 28 00
  // and 0x30000000 becomes 00 00 00 30.
  g_debug_level = 0x285420;
  g_debug = 0x30000000;
  const struct {
    const char* what;
    // A plain function pointer is enough: the "BX" lambda captures nothing, so it converts, and it
    // supplies the argument that the other senders lack.
    int (*send)();
    Bytes bytes;
  } cases[] = {
      {"BP", BTsendBP, command("BP", {})},
      {"BD", BTsendBD, command("BD", {})},
      {"BX", [] { return BTsendBX(BX_PAIR_PERIPHERAL_DONE); }, command("BX", {3})},
      // The debug level and mask, little-endian.
      {"DB", BTsendDB, command("DB", {0x20, 0x54, 0x28, 0x00, 0x00, 0x00, 0x00, 0x30})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    clearSent();
    EXPECT_EQ(c.send(), NET_SENT);
    std::string mbox;
    EXPECT_EQ(onlySent(&mbox), Hex(c.bytes));
    EXPECT_EQ(mbox, QVMBOXtoBLE);
  }
  // The loop clears only the sent messages, so the log still holds the lines from its passes.
  EXPECT_TRUE(logged("/to_ble    :BX BLE Cancel Pair (BX_PAIR_PERIPHERAL_DONE)\n")) << log();
  EXPECT_TRUE(logged("/to_ble    :BD Request BLE Sensor Pair\n")) << log();
}

TEST_F(BtLinkTest, InterfaceRequestCarriesTheCredentials) {
  conf_set(CONF_USER, "ssidprimary", "QV25123456");
  conf_set(CONF_USER, "passphrase", "pass-word-1");
  conf_set(CONF_USER, "rcmacadd", "04:41:69:80:00:00");
  auto bi = [](const Bytes& arg, const Bytes& rcssid) {
    return Message(14, {{TLV_CMD, Text("BI")},
                        {TLV_CMDARG, arg},
                        {TLV_APSSID, Text("QV25123456")},
                        {TLV_APPASS, Text("pass-word-1")},
                        {TLV_RCSSID, rcssid},
                        {TLV_RC_MAC, Text("04:41:69:80:00:00")},
                        {TLV_SRC, Text(QVMBOXtoQVNET)},
                        {TLV_DST, Text(QVMBOXtoBLE)}});
  };
  // AP request 1, RC 0, Bluetooth 3; nothing paired, no "rcssid": an empty
  // 'H' element.
  EXPECT_EQ(BTsendBI(0, 1, 3), NET_SENT);
  // The first two parameters change places on the wire: (0, 1, 3) is sent as 1, 0, 3, and (7, 0,
  // 1) below as 0, 7, 1. The fourth byte is the flag.
  EXPECT_EQ(onlySent(), Hex(bi({1, 0, 3, 0}, {})));
  EXPECT_TRUE(logged("/to_ble    :BI BLE set Interface-IFMODES_OFF\n")) << log();
  // A white-listed sensor, or Bluetooth paired, sets the flag byte.
  conf_set(CONF_USER, "rcssid", "RC-1");
  // Two sensors still give a flag of 1, not the count.
  set_bt_sensor_count(2);
  clearSent();
  BTsendBI(7, 0, 1);
  EXPECT_EQ(onlySent(), Hex(bi({0, 7, 1, 1}, Text("RC-1"))));
  // With the count back at 0, only the paired status bit can set the flag.
  set_bt_sensor_count(0);
  set_status(STS_BT_PAIRED);
  clearSent();
  BTsendBI(0, 0, 4);
  EXPECT_EQ(onlySent(), Hex(bi({0, 0, 4, 1}, Text("RC-1"))));
}

TEST_F(BtLinkTest, MissingMailboxIsLoggedAndTheDaemonGoesOn) {
  failMailbox(QVMBOXtoBLE, NET_NO_MAILBOX);
  // The sender returns the mailbox failure code to its caller, so a missing mailbox and a refusal
  // stay distinct.
  EXPECT_EQ(BTsendBP(), NET_NO_MAILBOX);
  EXPECT_TRUE(logged("qvMbox_txopen(\"/to_ble\", &txqTo) == 0")) << log();
  failMailbox(QVMBOXtoBLE, NET_REFUSED);
  EXPECT_EQ(BTsendBX(0), NET_REFUSED);
}

TEST_F(BtLinkTest, SensorPairingAnswerIsLogged) {
  // Response byte 0 gives ACK, while 1 and an empty response give NAK: a missing byte must not be
  // read as 0.
  const struct {
    Bytes rsp;
    const char* line;
  } cases[] = {{{1}, "BD NAK\n"}, {{0}, "BD ACK\n"}, {{}, "BD NAK\n"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(Hex(c.rsp));
    clearLog();
    route(BTrspBD, 0, 0, reply(14, "BD", {}, QVMBOXtoQVNET, QVMBOXtoBLE, c.rsp));
    EXPECT_TRUE(sent().empty());
    EXPECT_TRUE(logged(c.line)) << log();
  }
}

TEST_F(BtLinkTest, ConnectionAndPairingResult) {
  g_debug_level = 0x1020;
  route(BTsetBE, 0, 1, notice("BE", {}));
  // Braces make a list holding this one event; parentheses would make a vector of that many zeros.
  EXPECT_EQ(acc_world().menuEvents, Events{BT_CONNECTS});
  EXPECT_TRUE(logged("/fr_ble    :BE BLE Connects\n")) << log();
  // Result 1 raises the success event and takes the PIN as key; AP_KX7_OK follows only in the case
  // where the common features are 0. Results 0 and 2 raise the failure event and leave the key at
  // 0.
  const struct {
    uint8_t result;
    uint32_t commonFeatures;
    Events events;
    uint32_t key;
    const char* word;
  } cases[] = {
      {1, 0, {BT_PAIR_SUCCESS, AP_KX7_OK}, 123456, "SUCCESS"},
      {1, 1, {BT_PAIR_SUCCESS}, 123456, "SUCCESS"},
      {0, 0, {BT_PAIR_FAIL}, 0, "FAIL"},
      {2, 0, {BT_PAIR_FAIL}, 0, "SUCCESS"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.result) + " features " + std::to_string(c.commonFeatures));
    acc_world().menuEvents.clear();
    acc_world().appPin = 123456;
    // Starting from 0 shows that a key of 123456 was set by this notice.
    acc_world().key = 0;
    common_features = c.commonFeatures;
    clearLog();
    route(BTsetPZ, 1, 1, notice("PZ", {c.result}));
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(acc_world().menuEvents, c.events);
    EXPECT_EQ(acc_world().key, c.key);
    EXPECT_TRUE(logged(std::string("/fr_ble    :PZ BLE Pair Result...") + c.word + "\n")) << log();
  }
}

TEST_F(BtLinkTest, ActivityLevelSetsTheStatusBits) {
  route(BTsetBA, 1, 1, notice("BA", {2}));
  EXPECT_EQ(if_status(13), 1);
  EXPECT_EQ(if_status(29), 1);
  EXPECT_EQ(if_status(54), 1);
  // Bit 13 is published: the kind-4 event with it.
  uint8_t event[4] = {};
  ASSERT_EQ(csi_stored_value(87, event, sizeof event), 4);
  // The three bytes after the kind read 0x002000, which is 1 << 13.
  EXPECT_EQ(Hex(event, 4), "04002000");
  // Coming down from level 2 to 1 clears bit 29 but keeps 13 and 54.
  route(BTsetBA, 1, 1, notice("BA", {1}));
  EXPECT_EQ(if_status(13), 1);
  EXPECT_EQ(if_status(29), 0);
  EXPECT_EQ(if_status(54), 1);
  for (uint8_t level : {uint8_t{0}, uint8_t{7}}) {
    // Level 2 sets the bits again first, so each pass proves a real clearing. Level 7 clears bits
    // 13 and 29 just as 0 does.
    route(BTsetBA, 1, 1, notice("BA", {2}));
    route(BTsetBA, 1, 1, notice("BA", {level}));
    EXPECT_EQ(if_status(13), 0);
    EXPECT_EQ(if_status(29), 0);
  }
  EXPECT_TRUE(sent().empty());
}

TEST_F(BtLinkTest, ResetNoticesAreCountedAndPassedToTheCamera) {
  const Bytes rb = request(10, "RB", {}, QVMBOXtoBLE, QVMBOXtoWIF);
  route(BTfwdRB, 0, 0, rb);
  std::string mbox;
  EXPECT_EQ(onlySent(&mbox), Hex(rb));
  EXPECT_EQ(mbox, "/to_wif");
  // One handler both forwards and counts, and each radio has its own counter, so each reads 1
  // after its single notice.
  EXPECT_EQ(anal_get_count(ANL_BLE_RESET_CNT), 1);
  clearSent();
  const Bytes rr = request(10, "RR", {}, QVMBOXtoATH, QVMBOXtoCAMERA);
  route(ATfwdRR, 0, 0, rr);
  EXPECT_EQ(onlySent(&mbox), Hex(rr));
  EXPECT_EQ(mbox, "/to_camera");
  EXPECT_EQ(anal_get_count(ANL_ATH_RESET_CNT), 1);
}

TEST_F(BtLinkTest, ResetAnswerAndChipResetReapplyTheMenu) {
  // The answer to "RB" first turns Bluetooth off, then applies the menu event for the mode: 7
  // smart, 4 remote only, 5 no operation. With enable 0 the mode is ignored and MENU_OFF follows.
  // "WW" sends MENU_OFF before the mode's event, but nothing at all when disabled.
  const struct {
    const char* what;
    uint8_t enable;
    uint8_t mode;
    Events rb;  // after the camera's answer to "RB"
    Events ww;  // after "WW"
  } cases[] = {
      {"disabled", 0, 7, {NETW_WANTS_BT_OFF, MENU_OFF}, {}},
      {"smart", 1, 7, {NETW_WANTS_BT_OFF, MENU_ON_SMART}, {MENU_OFF, MENU_ON_SMART}},
      {"mode 5", 1, 5, {NETW_WANTS_BT_OFF, EVENT_NOP}, {MENU_OFF, EVENT_NOP}},
      {"remote", 1, 4, {NETW_WANTS_BT_OFF, MENU_ON_RC_ONLY}, {MENU_OFF, MENU_ON_RC_ONLY}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    acc_world().wifiEnable = c.enable;
    acc_world().wifiMode = c.mode;
    acc_world().menuEvents.clear();
    clearSent();
    // The addresses given are those of the original request, so the answer travels back to the
    // Bluetooth mailbox.
    const Bytes answer = reply(10, "RB", {}, QVMBOXtoBLE, QVMBOXtoWIF, {0});
    route(BTrspRB, 0, 0, answer);
    std::string mbox;
    EXPECT_EQ(onlySent(&mbox), Hex(answer));
    EXPECT_EQ(mbox, QVMBOXtoBLE);
    EXPECT_EQ(acc_world().menuEvents, c.rb);
    // Without this the events of the "RB" answer would still stand in front of those from "WW".
    acc_world().menuEvents.clear();
    clearSent();
    route(ATsetWW, 0, 0, request(12, "WW", {}, QVMBOXtoATH, QVMBOXtoQVNET));
    // "WW" ends here: it acts on the menu and is not passed on.
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(acc_world().menuEvents, c.ww);
  }
}

}  // namespace
