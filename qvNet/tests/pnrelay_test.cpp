// The network-management protobuf relay: the phone's "PN" commands on their
// way to the Wi-Fi manager or answered here, the Wi-Fi manager's answers and
// notifications on their way back. Byte for byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "csiKeys.h"
#include "netCsi.h"
#include "networkManagement/RequestConnectNew.pb-c.h"
#include "pnRelay.h"
#include "qvMailboxes.h"
#include "qvNra.h"
#include "qvNraSM.h"
#include "qvTlv.h"
#include "qvXevSM.h"
#include "wifiLink.h"
#include "wifiTest.h"
#include "wifman.h"

// The ownership module's answers to commands 8 to 10, played here: each
// notes which one ran and appends the not-supported answer.
namespace {
// The answers to 8, 9 and 10 carry the same status, so this list is what shows a command that
// reached the wrong handler. It outlives a test, which must clear it first.
std::vector<int> g_ownership;
}  // namespace
int PRBsetNA(uint8_t* msg, int len, int cap, int row) {
  g_ownership.push_back(8);
  return PRBsetNOTSUPPORTED(msg, len, cap, row, 8);
}
int PRBsetNR(uint8_t* msg, int len, int cap, int row) {
  g_ownership.push_back(9);
  return PRBsetNOTSUPPORTED(msg, len, cap, row, 9);
}
int PRBsetNS(uint8_t* msg, int len, int cap, int row) {
  g_ownership.push_back(10);
  return PRBsetNOTSUPPORTED(msg, len, cap, row, 10);
}

namespace {

using nettest::notification;
using wifitest::Bytes;
using wifitest::Hex;
using wifitest::Message;
using wifitest::posted;
using wifitest::Text;

// The phone's command as the Bluetooth manager hands it on.
Bytes phone(uint8_t command, const Bytes& request, int category = 14) {
  return Message(category, {{TLV_CMD, Text("PN")},
                            {TLV_CMDARG, request},
                            {TLV_CONTEXT, {2, command}},
                            {TLV_SRC, Text(QVMBOXtoBLE)},
                            {TLV_DST, Text(QVMBOXtoQVNET)}});
}

// The same command on its way to the Wi-Fi manager.
Bytes toAth(uint8_t command, const Bytes& request, std::vector<nettest::Elem> extra = {}) {
  // The order matters, as messages are compared byte for byte: the phone's first four elements
  // stay, its old destination is dropped, extra follows and the new destination comes last.
  std::vector<nettest::Elem> e = {{TLV_CMD, Text("PN")},
                                  {TLV_CMDARG, request},
                                  {TLV_CONTEXT, {2, command}},
                                  {TLV_SRC, Text(QVMBOXtoBLE)}};
  e.insert(e.end(), extra.begin(), extra.end());
  e.push_back({TLV_DST, Text(QVMBOXtoATH)});
  return Message(14, e);
}

// The Wi-Fi manager's answer: its command turned around in place.
Bytes athAnswer(int category, uint8_t command, const Bytes& response, const Bytes& modes = {}) {
  // The destination stands before the source and the request is emptied, not removed. TLV_MODES is
  // left out when modes is empty, which gives the case of a missing element.
  std::vector<nettest::Elem> e = {
      {TLV_CMD, Text("PN")}, {TLV_CMDARG, {}}, {TLV_CONTEXT, {2, command}}, {TLV_DST, Text(QVMBOXtoBLE)}};
  if (!modes.empty()) {
    e.push_back({TLV_MODES, modes});
  }
  e.push_back({TLV_SRC, Text(QVMBOXtoATH)});
  e.push_back({TLV_RSPARG, response});
  return Message(category, e);
}

class PnRelayTest : public wifitest::WifiTest {
 protected:
  void SetUp() override {
    WifiTest::SetUp();
    wifi_reset_boot_counters();
  }
  int command(const Bytes& m) { return dispatch(m, PRBsetPN, QVMSG_MAX, 0); }
  int response(const Bytes& m) { return dispatch(m, PRBrspPN, QVMSG_MAX, 0); }
};

TEST_F(PnRelayTest, OwnershipCommandsAreAnsweredHere) {
  g_ownership.clear();
  for (uint8_t c : {8, 9, 10}) {
    SCOPED_TRACE(int(c));
    clearSent();
    Bytes request = {0x08, 0x04};
    EXPECT_GE(command(phone(c, request)), 0);
    // The answer keeps the request, trades source and destination, sets the command's top bit (8
    // becomes 0x88) and appends the response.
    EXPECT_EQ(only(QVMBOXtoBLE), Hex(Message(15, {{TLV_CMD, Text("PN")},
                                                  {TLV_CMDARG, request},
                                                  {TLV_CONTEXT, {2, static_cast<uint8_t>(c | 0x80)}},
                                                  {TLV_DST, Text(QVMBOXtoBLE)},
                                                  {TLV_SRC, Text(QVMBOXtoQVNET)},
                                                  {TLV_RSPARG, {0x08, 0x03}}})));
  }
  EXPECT_EQ(g_ownership, (std::vector<int>{8, 9, 10}));
  // Each round clears sent(), so entry 0 answers command 10. The header's 0x0038 is 56 bytes: 4 of
  // header, 6 + 6 + 6 + 11 + 13 + 6 of elements and 4 of end marker; 0x000f is category 15.
  EXPECT_EQ(Hex(sent()[0].bytes),
            "0038000f"
            "00000241504e"                // TLV_CMD "PN"
            "000002420804"                // TLV_CMDARG RequestRelinquishOwnership {4}
            "00000246028a"                // TLV_CONTEXT {2, 0x8a}
            "000007432f746f5f626c65"      // TLV_DST "/to_ble"
            "000009442f746f5f71766e6574"  // TLV_SRC "/to_qvnet"
            "000002450803"                // TLV_RSPARG ResponseGeneric {3}
            "000000ee");
}

TEST_F(PnRelayTest, OtherCommandsGoToTheWifiManager) {
  g_debug_level = 32 | 0x1000;
  // Commands 4 and 5 are left out because they gain an element, 8 to 10 because they are answered
  // here. 40 has no name and is still passed on: the relay does not filter by known command.
  for (uint8_t c : {0, 1, 2, 3, 6, 7, 11, 40}) {
    SCOPED_TRACE(int(c));
    clearSent();
    Bytes request = {0x08, 0x00, 0x10, 0x0a, 0x18, 0x07};
    EXPECT_EQ(command(phone(c, request)), MSG_FORWARD);
    EXPECT_EQ(only(QVMBOXtoATH), Hex(toAth(c, request)));
  }
  EXPECT_TRUE(posted().xev.empty());
  // The first number is the request's length plus the two context bytes, in hex: 6 + 2 = 08. The
  // context follows, so command 40 shows as 28.
  EXPECT_TRUE(logged("/fr_ble    :PN cmd: 08,02,03, (GET_AP_ENTRIES)")) << log();
  EXPECT_TRUE(logged("/fr_ble    :PN cmd: 08,02,28, (UNKNOWN_CMD)")) << log();
}

TEST_F(PnRelayTest, ConnectCarriesWhetherConfigurationIsAllowed) {
  struct Case {
    uint8_t command;
    uint32_t nraState;
    uint8_t allowed;
    uint32_t xevEvent;
  };
  // The flag follows the ownership state, not the command, while the command picks the
  // configuration event. NRA_EVT_CONFIG_NOW is posted in all four cases, even when the flag is 0.
  const Case cases[] = {
      {4, NRA_DISABLED, 1, XEV_EVT_CL},
      {4, 2 /* NRA_CONNECTED */, 0, XEV_EVT_CL},
      {5, NRA_SRCH_FAIL, 1, XEV_EVT_CT},
      {5, 1 /* NRA_SEARCHING */, 0, XEV_EVT_CT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.command) << " in " << c.nraState);
    clearSent();
    // The record of posted events accumulates, so it is emptied for each case; the exact
    // comparisons below would otherwise see the previous case's events.
    posted() = {};
    wifitest::set_nra_state(c.nraState);
    Bytes request = {0x0a, 0x04, 'H', 'o', 'm', 'e'};
    EXPECT_EQ(command(phone(c.command, request)), MSG_FORWARD);
    EXPECT_EQ(only(QVMBOXtoATH), Hex(toAth(c.command, request, {{TLV_CFG_ALLOWED, {c.allowed}}})));
    EXPECT_EQ(posted().xev, (std::vector<uint32_t>{c.xevEvent}));
    EXPECT_EQ(posted().nra, (std::vector<uint32_t>{NRA_EVT_CONFIG_NOW}));
  }
}

TEST_F(PnRelayTest, AnswersGoBackToThePhone) {
  Bytes rsp = {0x08, 0x01, 0x10, 0x07};
  // Answers in category 13 or 19 are not the phone's.
  EXPECT_EQ(response(athAnswer(13, 0x83, rsp)), MSG_DROP);
  EXPECT_EQ(response(athAnswer(19, 0x83, rsp)), MSG_DROP);
  EXPECT_TRUE(sent().empty());

  struct Case {
    Bytes modes;
    std::vector<uint32_t> menu;
    const char* provision;
  };
  // A single mode byte of 6 posts a menu event and leaves the provisioning state alone; a single 4
  // also sets the state to 01. Two bytes of 4 do nothing, so the value counts at a length of one.
  const Case cases[] = {{{}, {}, "<none>"},
                        {{6}, {NET_BOUNCE_IF_UP}, "<none>"},
                        {{4}, {NET_BOUNCE_UP}, "01"},
                        {{4, 4}, {}, "<none>"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(Hex(c.modes));
    clearSent();
    posted() = {};
    // Without this, the 01 stored by the {4} case would still be there for {4, 4}, which expects
    // no value.
    csi_clear();
    Bytes a = athAnswer(15, 0x85, rsp, c.modes);
    EXPECT_EQ(response(a), MSG_FORWARD);
    EXPECT_EQ(only(QVMBOXtoBLE), Hex(a));
    EXPECT_EQ(posted().menu, c.menu);
    EXPECT_EQ(csi(CSI_NETWORK_PROVISION_STATE), c.provision);
  }
}

TEST_F(PnRelayTest, NotificationsFeedTheConfigurationMachine) {
  Bytes packed = {0x08, 0x07};
  wifitest::set_wifi(1, 7, 0);
  // Notifications pass through the command handler. The status byte picks the event: 10 posts
  // XEV_EVT_CZ_NG and a menu event, 4 below posts XEV_EVT_CZ_OK and no menu event.
  Bytes failed = notification(12, {10}, packed);
  EXPECT_EQ(command(failed), MSG_FORWARD);
  EXPECT_EQ(only(QVMBOXtoBLE), Hex(failed));
  EXPECT_EQ(posted().xev, (std::vector<uint32_t>{XEV_EVT_CZ_NG}));
  EXPECT_EQ(posted().menu, (std::vector<uint32_t>{MENU_ON_SMART}));

  clearSent();
  posted() = {};
  Bytes ok = notification(12, {4}, {0x08, 0x05});
  EXPECT_EQ(command(ok), MSG_FORWARD);
  EXPECT_EQ(only(QVMBOXtoBLE), Hex(ok));
  EXPECT_EQ(posted().xev, (std::vector<uint32_t>{XEV_EVT_CZ_OK}));
  EXPECT_TRUE(posted().menu.empty());

  // A scan notification, and one without its status: passed on only.
  clearSent();
  posted() = {};
  // Each message differs from the accepted one in one point: command 11 instead of 12, or an empty
  // status instead of 4. sent() is not cleared between them, hence the count of two.
  for (const Bytes& m : {notification(11, {4}, {0x08, 0x05}), notification(12, {}, {0x08, 0x05})}) {
    EXPECT_EQ(command(m), MSG_FORWARD);
  }
  EXPECT_EQ(sent().size(), 2u);
  EXPECT_TRUE(posted().xev.empty());
}

TEST_F(PnRelayTest, MalformedAndUnservedMessagesAreDropped) {
  struct Case {
    const char* name;
    Bytes msg;
    const char* line;
  };
  // A null line means that no log text is checked. The context needs two bytes because the command
  // is the second one.
  const Case cases[] = {
      {"category 18", phone(3, {}, 18), nullptr},
      {"notification without its packed message",
       Message(12, {{TLV_CMD, Text("PN")},
                    {TLV_CMDARG, {4}},
                    {TLV_CONTEXT, {2, 12}},
                    {TLV_SRC, Text(QVMBOXtoATH)},
                    {TLV_DST, Text(QVMBOXtoBLE)}}),
       "tlvrar != NULL"},
      {"no context",
       Message(14, {{TLV_CMD, Text("PN")},
                    {TLV_CMDARG, {}},
                    {TLV_SRC, Text(QVMBOXtoBLE)},
                    {TLV_DST, Text(QVMBOXtoQVNET)}}),
       "tlvcon != NULL"},
      {"short context",
       Message(14, {{TLV_CMD, Text("PN")},
                    {TLV_CMDARG, {}},
                    {TLV_CONTEXT, {2}},
                    {TLV_SRC, Text(QVMBOXtoBLE)},
                    {TLV_DST, Text(QVMBOXtoQVNET)}}),
       "PN with a context of 1 bytes dropped"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clearSent();
    clearLog();
    EXPECT_EQ(command(c.msg), MSG_DROP);
    EXPECT_TRUE(sent().empty());
    if (c.line != nullptr) {
      EXPECT_TRUE(logged(c.line)) << log();
    }
  }
  // Complete but for TLV_RSPARG. sent() is still empty from the loop's last round, so the final
  // check covers this message.
  Bytes noRsp = Message(15, {{TLV_CMD, Text("PN")},
                             {TLV_CMDARG, {}},
                             {TLV_CONTEXT, {2, 0x83}},
                             {TLV_DST, Text(QVMBOXtoBLE)},
                             {TLV_SRC, Text(QVMBOXtoATH)}});
  EXPECT_EQ(response(noRsp), MSG_DROP);
  EXPECT_TRUE(logged("tlvrsp != NULL")) << log();
  EXPECT_TRUE(sent().empty());
}

TEST_F(PnRelayTest, NotSupportedAnswer) {
  uint8_t buf[QVMSG_MAX] = {};
  Bytes m = phone(8, {});
  // The answer is appended at len, so the four bytes of end marker must go. What remains is 4 + 6
  // + 4 + 6 + 11 + 13 = 44 bytes, and buf[1], the low byte of the header's length, is set to
  // agree.
  std::copy(m.begin(), m.end() - 4, buf);  // without the end marker
  int len = static_cast<int>(m.size()) - 4;
  buf[1] = static_cast<uint8_t>(len);
  g_debug_level = 24 | 0x1000;
  // The result counts the bytes appended: a 4-byte element head and the value 08 03.
  EXPECT_EQ(PRBsetNOTSUPPORTED(buf, len, QVMSG_MAX, 0, 8), 6);
  const uint8_t* rsp = tlv_find(buf, TLV_RSPARG);
  ASSERT_NE(rsp, nullptr);
  EXPECT_EQ(Hex(tlv_elem_value(rsp), tlv_elem_len(rsp)), "0803");
  EXPECT_TRUE(logged("/fr_ble    :ERROR-protobuf NOT YET SUPPORTED (0x08)")) << log();
}

TEST_F(PnRelayTest, CommandNames) {
  EXPECT_STREQ(pn_command_name(0), "PING");
  EXPECT_STREQ(pn_command_name(12), "EVENT_NOTIF_PROVIS_STATE");
  // The top bit marks a response, so 0x83 is command 3 with _RSP added. 0x80 is the exception: it
  // gives GENERIC_RSP, not PING_RSP.
  EXPECT_STREQ(pn_command_name(0x83), "GET_AP_ENTRIES_RSP");
  EXPECT_STREQ(pn_command_name(0x80), "GENERIC_RSP");
  EXPECT_STREQ(pn_command_name(13), "UNKNOWN_CMD");
  EXPECT_STREQ(pn_command_name(255), "UNKNOWN_CMD");
}

// A CONNECT_NEW request for "HomeNet" with the password "hunter22", packed.
Bytes connectNewRequest() {
  NetworkManagement__RequestConnectNew req = NETWORK_MANAGEMENT__REQUEST_CONNECT_NEW__INIT;
  // protobuf-c declares strings as char*, hence the casts. Packing only reads them; the generated
  // free function must not be called on req, as it would try to free the literals.
  req.ssid = const_cast<char*>("HomeNet");
  req.password = const_cast<char*>("hunter22");
  Bytes packed(network_management__request_connect_new__get_packed_size(&req));
  network_management__request_connect_new__pack(&req, packed.data());
  return packed;
}

TEST_F(PnRelayTest, ConnectNewDumpHidesThePassword) {
  g_debug_level = 32 | 0x1000;
  const Bytes packed = connectNewRequest();
  EXPECT_EQ(command(phone(5, packed)), MSG_FORWARD);
  EXPECT_EQ(only(QVMBOXtoATH), Hex(toAth(5, packed, {{TLV_CFG_ALLOWED, {1}}})));
  EXPECT_TRUE(logged("/fr_ble    :PN cmd: 15,02,05, (CONNECT_NEW)")) << log();
  EXPECT_TRUE(logged("HomeNet")) << log();
  // 2a is '*'. The dump groups four bytes: 74 ends the name, 12 08 are the password's key and
  // length, and eight masked bytes follow. The message forwarded above still holds the real
  // password.
  EXPECT_TRUE(logged("7412082a 2a2a2a2a")) << log();
  EXPECT_FALSE(logged("hunter22")) << log();
  EXPECT_FALSE(logged("68756e74")) << log();
}

// The same password sent with another command than CONNECT_NEW is read by
// no request type: the dump masks the request whole. A command's own
// request is dumped as it came.
TEST_F(PnRelayTest, DumpsMaskAPasswordSentWithAnotherCommand) {
  g_debug_level = 32 | 0x1000;
  const Bytes packed = connectNewRequest();
  // All 19 bytes are masked, so four full groups of 2a appear and the network name is hidden too.
  // The 15 in each line is 19 + 2 in hex.
  const struct {
    const char* name;
    uint8_t command;
    const char* line;
  } cases[] = {
      {"CONNECT", 4, "/fr_ble    :PN cmd: 15,02,04, (CONNECT)"},
      {"START_SCAN", 2, "/fr_ble    :PN cmd: 15,02,02, (START_SCAN)"},
      {"an unknown command", 13, "/fr_ble    :PN cmd: 15,02,0d, (UNKNOWN_CMD)"},
      {"GET_AP_ENTRIES", 3, "/fr_ble    :PN cmd: 15,02,03, (GET_AP_ENTRIES)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clearLog();
    EXPECT_EQ(command(phone(c.command, packed)), MSG_FORWARD);
    EXPECT_TRUE(logged(c.line)) << log();
    EXPECT_TRUE(logged("2a2a2a2a 2a2a2a2a 2a2a2a2a 2a2a2a2a")) << log();
    EXPECT_FALSE(logged("hunter")) << log();
    EXPECT_FALSE(logged("HomeNet")) << log();
    EXPECT_FALSE(logged("68756e74")) << log();
  }
  clearLog();
  const Bytes connect = {0x0a, 0x07, 'H', 'o', 'm', 'e', 'N', 'e', 't'};
  EXPECT_EQ(command(phone(4, connect)), MSG_FORWARD);
  EXPECT_TRUE(logged("0a07486f 6d654e65 74")) << log();
}

}  // namespace
