// The legacy accessory command set, each through the router, byte for
// byte: what goes back to the requester, what goes on to the camera or
// another daemon, and what is kept.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "accTest.h"
#include "analytics.h"
#include "identity.h"
#include "jsonFile.h"
#include "legacyCmds.h"
#include "netConf.h"
#include "netCsi.h"
#include "netIo.h"
#include "netReply.h"
#include "netStatus.h"
#include "powerSuspend.h"
#include "qvMailboxes.h"
#include "qvTlv.h"
#include "yysyWait.h"

namespace {

using nettest::acc_world;
using nettest::Bytes;
using nettest::Hex;
using nettest::Message;
using nettest::reply;
using nettest::request;
using nettest::Text;

struct Row {
  qvTLhandler handler;
  uint32_t min;
  uint32_t max;
};

class LegacyTest : public nettest::AccTest {
 protected:
  void SetUp() override {
    AccTest::SetUp();
    set_oo_spoof_count(0);
    yysy_reset();
    anal_reset();
    identity_reset();
  }
};

TEST_F(LegacyTest, AnsweredHere) {
  status_set_low(0x00020001);
  acc_world().wifiEnable = 1;
  acc_world().wifiMode = 7;
  acc_world().pairType = 2;
  conf_set(CONF_WIRELESS, "shutter", "1");
  const struct {
    const char* cmd;
    Row row;
    Bytes arg;
    Bytes rsp;
    int category;
  } cases[] = {
      {"wt", {KQgetWT, 0, 1}, {}, {0}, 2},
      {"wt", {KQgetWT, 0, 1}, {5}, {0}, 6},
      {"wp", {KQgetWP, 0, 0}, {}, {1}, 10},
      {"sd", {KQgetSD, 0, 0}, {}, {1}, 2},
      {"pf", {KQgetPF, 0, 0}, {}, {1}, 2},
      {"WP", {KQsetWP, 11, 66}, Bytes(11, 'x'), {1}, 10},
      {"RS", {KQsetRS, 0, 0}, {}, {1}, 2},
      {"NO", {KQsetNO, 0, 0}, {}, {0}, 2},
      {"IC", {KQsetIC, 1, 1}, {1}, {1}, 2},
      {"vs", {KQgetVS, 0, 0}, {}, {0, 0}, 6},
      {"pw", {KQgetPW, 0, 0}, {}, {0, 1}, 6},
      // {0, enable, mode, status bits 0-31 most significant first}
      {"we", {KQgetWE, 0, 0}, {}, {0, 1, 7, 0x00, 0x02, 0x00, 0x01}, 2},
      {"wm", {KQgetWM, 0, 0}, {}, {0, 1, 7, 0x00, 0x02, 0x00, 0x01}, 10},
      {"pz", {KQgetPZ, 0, 0}, {}, {0, 0, 1, 7, 2}, 2},
      {"OF", {KQsetOF, 1, 1}, {3}, {0}, 2},
      {"OF", {KQsetOF, 1, 1}, {4}, {1}, 2},
      {"CP", {KQsetCP, 1, 1}, {1}, {0}, 2},
      {"CP", {KQsetCP, 1, 1}, {2}, {1}, 2},
      {"sh", {KQgetSH, 0, 0}, {}, {0, 1}, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.cmd) + " in category " + std::to_string(c.category));
    clearSent();
    route(c.row.handler, c.row.min, c.row.max, cgi(c.cmd, c.arg, c.category));
    std::string mbox;
    EXPECT_EQ(onlySent(&mbox), answered(c.cmd, c.arg, c.rsp, c.category));
    EXPECT_EQ(mbox, kLegacyCgi);
  }
  // Nothing stored: "sh" answers 0.
  conf_clear();
  clearSent();
  route(KQgetSH, 0, 0, cgi("sh", {}));
  EXPECT_EQ(onlySent(), answered("sh", {}, {0, 0}));
}

// The two setters by section name: the text "1", or the text held in
// reply_buf (its first reply_len bytes); 1 when the item changed, 0 when it
// already held the text, -1 for an unknown section.
TEST_F(LegacyTest, ConfigurationSettersBySectionName) {
  EXPECT_EQ(1, conf_set_one(CONF_WIRELESS, "ble_pair"));
  EXPECT_STREQ("1", conf_get(CONF_WIRELESS, "ble_pair"));
  EXPECT_EQ(0, conf_set_one(CONF_WIRELESS, "ble_pair"));
  EXPECT_EQ(-1, conf_set_one("No Such Section", "ble_pair"));

  std::memcpy(reply_buf, "RC-12345", 8);
  reply_len = 4;
  EXPECT_EQ(1, conf_set_from_reply_buf(CONF_USER, "rcssid"));
  EXPECT_STREQ("RC-1", conf_get(CONF_USER, "rcssid"));
  EXPECT_EQ(0, conf_set_from_reply_buf(CONF_USER, "rcssid"));
  reply_len = -1;
  EXPECT_EQ(1, conf_set_from_reply_buf(CONF_USER, "rcssid"));
  EXPECT_STREQ("", conf_get(CONF_USER, "rcssid"));
}

TEST_F(LegacyTest, LogLinesNameTheSender) {
  g_debug_level = 0x1020;  // level 32, topic bit 12
  route(KQgetWT, 0, 1, request(6, "wt", {}, QVMBOXtoUDP, QVMBOXtoQVNET));
  route(KQgetWP, 0, 0, request(10, "wp", {}, QVMBOXtoCAMERA, QVMBOXtoQVNET));
  route(KQsetSH1, 1, 1, request(2, "SH", {1}, kLegacyCgi, QVMBOXtoQVNET));
  route(KQsetOO1, 1, 1, request(6, "OO", {0}, QVMBOXtoUDP, QVMBOXtoQVNET));
  route(KQsetPW1, 1, 1, request(6, "PW", {0}, QVMBOXtoUDP, QVMBOXtoQVNET));
  EXPECT_TRUE(logged("/fr_udp    :wt\n")) << log();
  EXPECT_TRUE(logged("/to_camera :wp - NAK (not supported)\n")) << log();
  EXPECT_TRUE(logged("/fr_kqcgi7 :SH%01 /modlet\n")) << log();
  EXPECT_TRUE(logged("/fr_udp    :OO RC One-to-Many\n")) << log();
  // The power-off line opens with a line feed once the remote control is to
  // be disconnected.
  EXPECT_TRUE(logged("\n/fr_udp    :PW%00\n")) << log();
}

TEST_F(LegacyTest, UserItemsAreReadWrittenAndDeleted) {
  const struct {
    const char* cmd;
    Bytes arg;
    Bytes rsp;
    bool saves;
  } steps[] = {
      {"EV", Text("lang,fr"), {0}, true},
      {"ev", Text("lang"), {0, 2, 'f', 'r'}, false},
      {"EV", Text("lang,fr"), {0}, false},  // already so: nothing to save
      {"EV", Text(",,lang,,es,ignored"), {0}, true},
      {"ev", Text("lang"), {0, 2, 'e', 's'}, false},
      {"EV", Text("lang"), {0}, true},  // no value: deleted
      {"ev", Text("lang"), {1}, false},
      {"EV", Text("led_style,2"), {0}, true},
      {"ev", Text("led_style"), {0, 1, '2'}, false},
      {"EV", Text(",,,"), {1}, false},  // no name: refused
      {"ev", Text("nothing"), {1}, false},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.cmd + std::string(" ") + std::string(s.arg.begin(), s.arg.end()));
    clearSent();
    conf_saved();
    if (std::string(s.cmd) == "EV") {
      route(KQsetEV, 1, 97, cgi(s.cmd, s.arg));
    } else {
      route(KQgetEV, 1, 32, cgi(s.cmd, s.arg));
    }
    EXPECT_EQ(onlySent(), answered(s.cmd, s.arg, s.rsp));
    EXPECT_EQ(conf_save_wanted(), s.saves);
  }
  // A stored text longer than one byte can count answers its first 255
  // characters.
  conf_set(CONF_USER, "rcssid", std::string(300, 'a').c_str());
  clearSent();
  route(KQgetEV, 1, 32, cgi("ev", Text("rcssid")));
  Bytes rsp = {0, 255};
  rsp.insert(rsp.end(), 255, 'a');
  EXPECT_EQ(onlySent(), answered("ev", Text("rcssid"), rsp));
}

// Any user item is read and written, the daemon's own ones among them; the
// access point's passphrase alone is neither read nor written.
TEST_F(LegacyTest, AnyUserItemButThePassphrase) {
  conf_set(CONF_USER, "g_debug_level", "285420");
  for (const char* name : {"rcupdate", "g_debug_level", "boot_test", "no_eula", "remote_suspend_version2"}) {
    SCOPED_TRACE(name);
    clearSent();
    route(KQsetEV, 1, 97, cgi("EV", Text(std::string(name) + ",0x13")));
    EXPECT_EQ(onlySent(), answered("EV", Text(std::string(name) + ",0x13"), {0}));
    EXPECT_STREQ(conf_get(CONF_USER, name), "0x13");
    clearSent();
    route(KQgetEV, 1, 32, cgi("ev", Text(name)));
    EXPECT_EQ(onlySent(), answered("ev", Text(name), {0, 4, '0', 'x', '1', '3'}));
  }

  // Item names are found without regard to case: no spelling of the
  // passphrase reaches it.
  conf_set(CONF_USER, "passphrase", "varadorav");
  for (const char* name : {"passphrase", "PASSPHRASE", "PassPhrase"}) {
    SCOPED_TRACE(name);
    clearSent();
    route(KQgetEV, 1, 32, cgi("ev", Text(name)));
    EXPECT_EQ(onlySent(), answered("ev", Text(name), {1}));
  }
  for (const std::string arg : {"passphrase,abc", "passphrase", "PASSPHRASE,hijacked1", "Passphrase"}) {
    SCOPED_TRACE(arg);
    clearSent();
    conf_saved();
    route(KQsetEV, 1, 97, cgi("EV", Text(arg)));
    EXPECT_EQ(onlySent(), answered("EV", Text(arg), {1}));
    EXPECT_FALSE(conf_save_wanted());
  }
  EXPECT_STREQ(conf_get(CONF_USER, "passphrase"), "varadorav");
}

// "EV" adds no item to a user configuration of 64 items: a stream of new
// names from any local process would otherwise grow the stored file without
// end. Items already there are still changed and deleted.
TEST_F(LegacyTest, NewUserItemsStopAt64) {
  const auto ev = [&](const std::string& arg) {
    clearSent();
    conf_saved();
    route(KQsetEV, 1, 97, cgi("EV", Text(arg)));
    return onlySent() == answered("EV", Text(arg), {0});
  };
  int added = 0;
  while (added < 200 && ev("item" + std::to_string(added) + ",1")) {
    ++added;
  }
  ASSERT_LT(added, 200) << "new items are added without bound";
  EXPECT_EQ(cJSON_GetArraySize(json_section(SEC_USER)), 64);
  EXPECT_FALSE(conf_save_wanted());
  EXPECT_EQ(conf_get(CONF_USER, ("item" + std::to_string(added)).c_str()), nullptr);

  EXPECT_TRUE(ev("item0,2")) << "an item that is there is changed";
  EXPECT_STREQ(conf_get(CONF_USER, "item0"), "2");
  EXPECT_TRUE(ev("item0")) << "and deleted";
  EXPECT_EQ(conf_get(CONF_USER, "item0"), nullptr);
  EXPECT_TRUE(ev("lang,fr")) << "which makes room for one new item";
  EXPECT_STREQ(conf_get(CONF_USER, "lang"), "fr");
  EXPECT_FALSE(ev("other,1"));
}

TEST_F(LegacyTest, CameraCommandsGoToTheCameraAsReceived) {
  const struct {
    const char* cmd;
    Row row;
    Bytes arg;
    int category;
    const char* dst;
  } cases[] = {
      {"SH", {KQsetSH1, 1, 1}, {1}, 2, QVMBOXtoQVNET}, {"SH", {KQsetSH1, 1, 1}, {0}, 14, QVMBOXtoQVNET},
      {"OO", {KQsetOO1, 1, 1}, {1}, 6, QVMBOXtoQVNET}, {"PW", {KQsetPW1, 1, 1}, {2}, 2, QVMBOXtoQVNET},
      {"lc", {KQgetLC1, 0, 1}, {}, 2, QVMBOXtoCAMERA}, {"lc", {KQgetLC1, 0, 1}, {1}, 10, QVMBOXtoQVNET},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cmd);
    clearSent();
    const Bytes m = request(c.category, c.cmd, c.arg, kLegacyCgi, c.dst);
    route(c.row.handler, c.row.min, c.row.max, m);
    std::string mbox;
    EXPECT_EQ(onlySent(&mbox), Hex(m));
    EXPECT_EQ(mbox, QVMBOXtoCAMERA);
  }
  // Without the camera's mailbox the command is lost with the ASSERT line.
  failMailbox(QVMBOXtoCAMERA, NET_NO_MAILBOX);
  clearLog();
  route(KQsetSH1, 1, 1, cgi("SH", {1}));
  EXPECT_TRUE(logged("qvMbox_txopen(QVMBOXtoCAMERA, &txqToCamera) == 0")) << log();
}

TEST_F(LegacyTest, OneToOneSetsTheSpoofCount) {
  for (uint8_t arg : {uint8_t{7}, uint8_t{0}, uint8_t{1}}) {
    SCOPED_TRACE(static_cast<int>(arg));
    route(KQsetOO1, 1, 1, request(6, "OO", {arg}, QVMBOXtoUDP, QVMBOXtoQVNET));
    EXPECT_EQ(oo_spoof_count(), arg != 0 ? 5 : 0);
  }
}

TEST_F(LegacyTest, PowerCommand) {
  // Above 2: refused at once, nothing reaches the camera.
  route(KQsetPW1, 1, 1, cgi("PW", {3}));
  EXPECT_EQ(onlySent(), answered("PW", {3}, {1}));
  EXPECT_EQ(if_status(STS_ACTIVITY), 0);
  // 1: on to the camera, no bookkeeping.
  clearSent();
  route(KQsetPW1, 1, 1, cgi("PW", {1}));
  EXPECT_EQ(onlySent(), Hex(cgi("PW", {1})));
  EXPECT_EQ(if_status(STS_ACTIVITY), 0);
  EXPECT_EQ(get_force_rc_disconnect(), 0u);
  // 0: the remote control powers the camera off.
  clearSent();
  const Bytes off = request(6, "PW", {0}, QVMBOXtoUDP, QVMBOXtoQVNET);
  route(KQsetPW1, 1, 1, off);
  std::string mbox;
  EXPECT_EQ(onlySent(&mbox), Hex(off));
  EXPECT_EQ(mbox, QVMBOXtoCAMERA);
  EXPECT_EQ(if_status(STS_ACTIVITY), 1);
  EXPECT_EQ(suspend_requester(), SUSPEND_BY_RC);
  EXPECT_EQ(get_force_rc_disconnect(), 1u);
}

TEST_F(LegacyTest, ReaddressedCommands) {
  // "BC" goes to the platform daemon with its destination replaced.
  const Bytes bc = cgi("BC", Text("name"));
  route(KQfwdBC, 1, 33, bc);
  std::string mbox;
  EXPECT_EQ(onlySent(&mbox), Hex(Message(2, {{TLV_CMD, Text("BC")},
                                             {TLV_CMDARG, Text("name")},
                                             {TLV_SRC, Text(kLegacyCgi)},
                                             {TLV_DST, Text("/to_pla")}})));
  EXPECT_EQ(mbox, "/to_pla");
  // "CD" goes to the Wi-Fi manager in category 12 behind its voided
  // destination, and is counted.
  clearSent();
  route(KQfwdCD, 1, 97, cgi("CD", {1}));
  EXPECT_EQ(onlySent(&mbox), Hex(Message(12, {{TLV_CMD, Text("CD")},
                                              {TLV_CMDARG, {1}},
                                              {TLV_SRC, Text(kLegacyCgi)},
                                              {TLV_VOID, Bytes(9, 0)},
                                              {TLV_DST, Text("/to_ath")}})));
  EXPECT_EQ(mbox, "/to_ath");
  EXPECT_EQ(anal_get_count(ANL_NET_PAIR_DELETE), 1);
  // "et": the platform daemon is asked for the internet test, the requester
  // gets {0}.
  clearSent();
  route(KQgetET, 0, 0, cgi("et", {}));
  ASSERT_EQ(sent().size(), 2u);
  EXPECT_EQ(sent()[0].mbox, "/to_pla");
  EXPECT_EQ(sent()[0].bytes, request(16, "et", {}, QVMBOXtoQVNET, "/to_pla"));
  EXPECT_EQ(Hex(sent()[1].bytes), answered("et", {}, {0}));
}

TEST_F(LegacyTest, ShutterAnswerIsRecordedAndPassedOn) {
  const struct {
    const char* what;
    uint8_t arg;
    Bytes rsp;
    Bytes forwarded;
    const char* stored;
    bool saves;
  } cases[] = {
      {"start answered 0 0", 1, {0, 0}, {0, 1}, "1", true},
      {"the same again", 1, {0, 0}, {0, 1}, "1", false},
      {"start answered 0 3", 1, {0, 3}, {0, 1}, "1", false},
      {"refused", 0, {1, 0}, {1, 0}, "1", false},  // passes unchanged, nothing stored
      {"stop answered 0 0", 0, {0, 0}, {0, 0}, "0", true},
      {"start answered 0 2", 1, {0, 2}, {0, 0}, "0", false},
      {"start, status byte only", 1, {0}, {0}, "1", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    clearSent();
    conf_saved();
    // The camera's answer: the request turned around, on its way back.
    route(KQsetSH2, 1, 1, reply(2, "SH", {c.arg}, kLegacyCgi, QVMBOXtoQVNET, c.rsp));
    std::string mbox;
    EXPECT_EQ(onlySent(&mbox), Hex(reply(2, "SH", {c.arg}, kLegacyCgi, QVMBOXtoQVNET, c.forwarded)));
    EXPECT_EQ(mbox, kLegacyCgi);
    ASSERT_NE(conf_get(CONF_WIRELESS, "shutter"), nullptr);
    EXPECT_STREQ(conf_get(CONF_WIRELESS, "shutter"), c.stored);
    EXPECT_EQ(conf_save_wanted(), c.saves);
  }
}

}  // namespace
