// Camera-side commands and the remote-control relay through the router,
// byte for byte: every code goes on to its destination, three answers to
// the remote control are adapted on the way.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "accTest.h"
#include "camCmds.h"
#include "legacyCmds.h"
#include "netConf.h"
#include "qvMailboxes.h"
#include "qvTLcmds.h"
#include "qvTlv.h"

namespace {

using nettest::Bytes;
using nettest::Hex;
using nettest::reply;
using nettest::request;
using nettest::Text;

class CamCmdsTest : public nettest::AccTest {
 protected:
  void SetUp() override {
    AccTest::SetUp();
    set_oo_spoof_count(0);
    g_debug_level = 36 | 0x1000;
  }
  // The camera's answer to the remote control, on its way back (category 9).
  static Bytes answer(const std::string& cmd, const Bytes& rsp) {
    return reply(8, cmd, {}, QVMBOXtoUDP, QVMBOXtoCAMERA, rsp);
  }
};

TEST_F(CamCmdsTest, CommandsGoOnUnchangedAndAreLogged) {
  const struct {
    const char* cmd;
    qvTLhandler handler;
    uint32_t min;
    uint32_t max;
    Bytes arg;
    int category;
    const char* line;  // null: nothing logged
  } cases[] = {
      {"CM", CAfwdCM, 1, 1, {3}, 8, "/fr_udp    :CM Lapse\n"},
      {"CM", CAfwdCM, 1, 1, {9}, 4, nullptr},
      {"SH", CAfwdSH, 1, 1, {1}, 4, "/fr_udp    :SH%01 /camera\n"},
      {"cf",
       CAfwdCF,
       0,
       26,
       {0, 2, 1, 7, 0, 0x1f, 80, 3},
       8,
       "/fr_udp    :cf RC2.0 detected: 2.1.7 bitmap=0x1f batt=80 Charger 1:1\n"},
      {"cf",
       CAfwdCF,
       0,
       26,
       {0, 2, 1},
       8,
       "/fr_udp    :cf RC2.0 detected: 2.1.0 bitmap=0x0 batt=0  1:many\n"},
      // A code of no row of its own, and "CM" with two bytes, which misses
      // its row: logged as a command with its argument in hex.
      {"LL", CAfwdCMD, 0, 1500, {1, 0xab, 0xcd, 0xef}, 4, "/fr/to_udp :LL CMD 01abcdef\n"},
      {"CM", CAfwdCMD, 0, 1500, {1, 2}, 8, "/fr/to_udp :CM CMD 0102\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cmd + std::string(" ") + Hex(c.arg));
    clearSent();
    clearLog();
    const Bytes m = request(c.category, c.cmd, c.arg, QVMBOXtoUDP, QVMBOXtoCAMERA);
    route(c.handler, c.min, c.max, m);
    std::string mbox;
    EXPECT_EQ(onlySent(&mbox), Hex(m));
    EXPECT_EQ(mbox, QVMBOXtoCAMERA);
    if (c.line != nullptr) {
      EXPECT_TRUE(logged(c.line)) << log();
    } else {
      EXPECT_EQ(log(), "");
    }
  }
}

TEST_F(CamCmdsTest, LongArgumentsAreLoggedCut) {
  Bytes arg(40, 0x5a);
  route(CAfwdCMD, 0, 1500, request(4, "TM", arg, QVMBOXtoUDP, QVMBOXtoCAMERA));
  // 49 characters: 24 bytes and the first digit of the 25th.
  std::string text;
  for (int i = 0; i < 24; ++i) {
    text += "5a";
  }
  text += "5\n";
  EXPECT_TRUE(logged("/fr/to_udp :TM CMD " + text)) << log();
}

TEST_F(CamCmdsTest, StatusAnswersSpoofOneToOne) {
  set_oo_spoof_count(5);
  // Five answers that report one-to-many: the first passes, the next four
  // report one-to-one; byte 5 is always cleared.
  const Bytes asMany = {0, 1, 0, 0, 0, 9, 0};
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    clearSent();
    route(CAfwdSTr, 0, 0, answer("st", asMany));
    Bytes expected = {0, 1, 0, static_cast<uint8_t>(i >= 1 && i <= 4 ? 1 : 0), 0, 0, 0};
    std::string mbox;
    EXPECT_EQ(onlySent(&mbox), Hex(answer("st", expected)));
    EXPECT_EQ(mbox, QVMBOXtoUDP);
  }
  EXPECT_EQ(oo_spoof_count(), 0);
  // An answer that reports one-to-one does not use the count up.
  set_oo_spoof_count(3);
  clearSent();
  route(CAfwdSTr, 0, 0, answer("st", {0, 1, 0, 1, 0, 9, 0}));
  EXPECT_EQ(onlySent(), Hex(answer("st", {0, 1, 0, 1, 0, 0, 0})));
  EXPECT_EQ(oo_spoof_count(), 3);
  EXPECT_TRUE(logged("/fr_camera :st Camera Status 00010001000000 cm=1 cf=0        1:1     \n")) << log();
  // A short answer is passed on without writing past it.
  clearSent();
  route(CAfwdSTr, 0, 0, answer("st", {0, 1}));
  EXPECT_EQ(onlySent(), Hex(answer("st", {0, 1})));
}

TEST_F(CamCmdsTest, IdentityAnswerNeverAsksForAnUpdate) {
  Bytes rsp = {0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0x33};
  route(CArspCF, 0, 26, answer("cf", rsp));
  rsp[9] = 0;
  EXPECT_EQ(onlySent(), Hex(answer("cf", rsp)));
  EXPECT_TRUE(logged("/fr_camera :cf (response)  updatebits=0x33\n")) << log();
}

TEST_F(CamCmdsTest, CapabilitiesOfAFirstGenerationRemote) {
  const struct {
    const char* version;  // "rcversion"; null: absent
    Bytes rsp;
    Bytes forwarded;
    const char* line;
  } cases[] = {
      {"1", {0, 0, 3}, {0, 0, 1}, "cv Camera Capabilities for RC1.0. ID=01"},
      {"2", {0, 0, 3}, {0, 0, 3}, "cv Camera Capabilities for RC2.0. ID=03"},
      {"1", {0, 0, 1}, {0, 0, 1}, "ID=01"},
      {nullptr, {0, 0, 3}, {0, 0, 3}, "RC1.0. ID=03"},
      {"1", {0}, {0}, "ID=00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version != nullptr ? c.version : "none");
    conf_set(CONF_USER, "rcversion", c.version);
    clearSent();
    clearLog();
    route(CAfwdCV, 0, 0, answer("cv", c.rsp));
    EXPECT_EQ(onlySent(), Hex(answer("cv", c.forwarded)));
    EXPECT_TRUE(logged(c.line)) << log();
  }
}

TEST_F(CamCmdsTest, MissingElementsDropTheMessage) {
  // An answer without its answer element, a command without its argument
  // (the table's default takes it).
  const struct {
    qvTLhandler handler;
    Bytes m;
    const char* line;
  } cases[] = {
      {CArspCF,
       nettest::Message(9, {{TLV_CMD, Text("cf")},
                            {TLV_CMDARG, {}},
                            {TLV_DST, Text(QVMBOXtoUDP)},
                            {TLV_SRC, Text(QVMBOXtoCAMERA)}}),
       "tlvrar != NULL"},
      {CAfwdCMD,
       nettest::Message(
           4, {{TLV_CMD, Text("XY")}, {TLV_SRC, Text(QVMBOXtoUDP)}, {TLV_DST, Text(QVMBOXtoCAMERA)}}),
       "tlvarg != NULL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    uint8_t buf[QVMSG_MAX] = {};
    std::copy(c.m.begin(), c.m.end(), buf);
    EXPECT_EQ(c.handler(buf, static_cast<int>(c.m.size()), QVMSG_MAX, 0), MSG_DROP);
    EXPECT_TRUE(logged(c.line)) << log();
  }
}

}  // namespace
