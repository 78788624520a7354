// The wireless machines through the real daemon. World: qvNet started as at
// boot with a fresh configuration; mqtool peers play the Wi-Fi manager
// ("/to_ath"), the Bluetooth manager ("/to_ble", answering "BP" with its
// PINs) and the platform daemon ("/to_pla"); mailboxes of the test stand in
// for the camera's real-time side ("/to_wif" and the requesters) and the
// offload supervisor ("/to_yvo"). Every test first brings the menu to "off"
// with "WM" 0, so the tests do not depend on each other's order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "netBytes.h"
#include "netConf.h"
#include "netPeer.h"
#include "qvMailboxes.h"
#include "qvtest/mailbox.h"
#include "qvtest/sandbox.h"

namespace {

using nettest::ask;
using nettest::Bytes;
using nettest::Hex;
using nettest::Message;
using nettest::Peer;
using nettest::reply;
using nettest::request;
using nettest::Text;
using namespace std::chrono_literals;

constexpr const char* kDaemonOut = "/tmp/qvnet_wireless.out";
constexpr const char* kConfFile = "/tmp/fuse_b/conf.json";
// Element types of the Wi-Fi manager's link.
constexpr int kModes = 0x47;
constexpr int kRcSsid = 0x48;
constexpr int kRcMac = 0x49;
constexpr int kApSsid = 0x4A;
constexpr int kApPass = 0x4B;
constexpr int kChannel = 0x4C;
constexpr int kCfgAllowed = 0x4F;
constexpr int kCmd = 0x41;
constexpr int kArg = 0x42;
constexpr int kDst = 0x43;
constexpr int kSrc = 0x44;
constexpr int kRsp = 0x45;

bool sendTo(const std::string& mbox, const Bytes& m) {
  return qvtest::SendTo(mbox, m, true);
}

// A message of the daemon: CMD, CMDARG, further elements, SRC "/to_qvnet", DST.
Bytes fromDaemon(int category, const std::string& cmd, const Bytes& arg, const std::string& to,
                 const std::vector<nettest::Elem>& extra = {}) {
  std::vector<nettest::Elem> elems = {{kCmd, Text(cmd)}, {kArg, arg}};
  elems.insert(elems.end(), extra.begin(), extra.end());
  elems.push_back({kSrc, Text(QVMBOXtoQVNET)});
  elems.push_back({kDst, Text(to)});
  return Message(category, elems);
}

// The value of the first element of `type`, empty when none.
Bytes elemOf(const Bytes& m, int type) {
  for (size_t at = 4; at + 4 <= m.size();) {
    size_t n = static_cast<size_t>(m[at + 1] << 8 | m[at + 2]);
    if (at + 4 + n > m.size()) {
      break;
    }
    if (m[at + 3] == type) {
      return Bytes(m.begin() + at + 4, m.begin() + at + 4 + n);
    }
    at += 4 + n;
  }
  return {};
}

std::string item(const char* section, const char* name) {
  const char* v = conf_get(section, name);
  return v != nullptr ? v : "";
}

class WirelessSandbox : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::remove(kDaemonOut);
    daemon_ = new qvtest::Process(qvtest::Process::StartDaemon({QVNET_PATH}, kDaemonOut));
    ath_ = new Peer(QVMBOXtoATH, {});
    ble_ = new Peer(QVMBOXtoBLE, {"--on", "BP=rsp:hex:0040e20100f1fb0900"});
    pla_ = new Peer(QVMBOXtoPLA, {});
  }
  static void TearDownTestSuite() {
    delete pla_;
    delete ble_;
    delete ath_;
    delete daemon_;
  }
  void SetUp() override {
    ASSERT_TRUE(qvtest::WaitForMailbox(QVMBOXtoQVNET));
    ASSERT_TRUE(daemon_->Running());
    ASSERT_TRUE(ath_->ready() && ble_->ready() && pla_->ready());
    // The daemon writes its fresh configuration on its first passes; the
    // access point's and remote control's identity in "WI" come from it.
    ASSERT_TRUE(qvtest::WaitFor([] { return load_conf_sections(kConfFile) == 0; }));
    Bytes r = ask(request(10, "WM", {0}, "/to_t_menu", QVMBOXtoQVNET), "/to_t_menu");
    ASSERT_FALSE(r.empty());
    barrier();
  }
  void TearDown() override { EXPECT_TRUE(daemon_->Running()); }

  // Everything sent before has been handled, and the machines have run
  // after it: the loop handles one message per pass and runs them after each.
  void barrier() {
    Bytes r = ask(request(18, "ZZ", {}, "/to_t_barrier", QVMBOXtoQVNET), "/to_t_barrier");
    ASSERT_EQ(r, reply(18, "ZZ", {}, "/to_t_barrier", "/to_qvnet", {1}));
  }
  // The "WI" of the daemon's configuration with the modes {rc, ap}.
  static Bytes wi(uint8_t rc, uint8_t ap) {
    return fromDaemon(12, "WI", {}, QVMBOXtoATH,
                      {{kModes, {rc, ap}},
                       {kApSsid, Text(item(CONF_USER, "ssidprimary"))},
                       {kApPass, Text(item(CONF_USER, "passphrase"))},
                       {kChannel, {0}},
                       {kRcSsid, Text(item(CONF_USER, "rcssid"))},
                       {kRcMac, Text(item(CONF_USER, "rcmacadd"))}});
  }
  // Messages a peer received from position `from` on whose command is `cmd`.
  static std::vector<std::string> receivedOf(const Peer& p, size_t from, const std::string& cmd) {
    std::vector<std::string> out;
    std::vector<std::string> all = p.received();
    std::string code = "000002" + std::string("41") + Hex(Text(cmd));
    for (size_t i = from; i < all.size(); ++i) {
      if (all[i].compare(8, code.size(), code) == 0) {
        out.push_back(all[i]);
      }
    }
    return out;
  }
  static bool waitFor(const Peer& p, size_t from, const std::string& cmd, size_t count) {
    return qvtest::WaitFor([&] { return receivedOf(p, from, cmd).size() >= count; });
  }
  // The value of a CSI key as "ci" answers it: {0, key, u32 length, value}.
  Bytes csi(uint8_t key) {
    Bytes rsp = elemOf(ask(request(18, "ci", {key}, "/to_t_ci", QVMBOXtoQVNET), "/to_t_ci"), kRsp);
    return rsp.size() >= 6 ? Bytes(rsp.begin() + 6, rsp.end()) : Bytes();
  }
  // The "BI" {ap, rc, bt, paired} of the daemon's configuration.
  static Bytes bi(uint8_t ap, uint8_t rc, uint8_t bt) {
    return fromDaemon(14, "BI", {ap, rc, bt, 0}, QVMBOXtoBLE,
                      {{kApSsid, Text(item(CONF_USER, "ssidprimary"))},
                       {kApPass, Text(item(CONF_USER, "passphrase"))},
                       {kRcSsid, Text(item(CONF_USER, "rcssid"))},
                       {kRcMac, Text(item(CONF_USER, "rcmacadd"))}});
  }

  static qvtest::Process* daemon_;
  static Peer* ath_;
  static Peer* ble_;
  static Peer* pla_;
};

qvtest::Process* WirelessSandbox::daemon_ = nullptr;
Peer* WirelessSandbox::ath_ = nullptr;
Peer* WirelessSandbox::ble_ = nullptr;
Peer* WirelessSandbox::pla_ = nullptr;

TEST_F(WirelessSandbox, WirelessMenuSwitchesTheAccessPoint) {
  size_t athMark = ath_->received().size();
  size_t bleMark = ble_->received().size();
  Bytes r = ask(request(10, "WM", {1}, "/to_t_menu", QVMBOXtoQVNET), "/to_t_menu");
  // {0, enable 1, mode 1, status word}: the status word has bit 19 (enabled).
  Bytes rsp = elemOf(r, kRsp);
  ASSERT_EQ(rsp.size(), 7u);
  EXPECT_EQ(r[3], 11);
  EXPECT_EQ(Bytes(rsp.begin(), rsp.begin() + 3), (Bytes{0, 1, 1}));
  EXPECT_EQ(rsp[4] & 0x08, 0x08);
  ASSERT_TRUE(waitFor(*ath_, athMark, "WI", 1));
  EXPECT_EQ(receivedOf(*ath_, athMark, "WI")[0], Hex(wi(0, 1)));
  ASSERT_TRUE(waitFor(*ble_, bleMark, "BI", 1));
  EXPECT_EQ(receivedOf(*ble_, bleMark, "BI")[0], Hex(bi(1, 0, 1)));

  athMark = ath_->received().size();
  ask(request(10, "WM", {0}, "/to_t_menu", QVMBOXtoQVNET), "/to_t_menu");
  ASSERT_TRUE(waitFor(*ath_, athMark, "WI", 1));
  EXPECT_EQ(receivedOf(*ath_, athMark, "WI")[0], Hex(wi(0, 3)));
  EXPECT_EQ(csi(50), Bytes{0});  // CSI_AP_STATE
}

TEST_F(WirelessSandbox, AppPairingStartedAndCancelled) {
  qvtest::Mailbox wif(QVMBOXtoWIF, 10);
  size_t bleMark = ble_->received().size();
  size_t athMark = ath_->received().size();
  size_t mark = qvtest::SyslogMark();
  qvtest::Mailbox cam("/to_t_pair", 2);
  ASSERT_TRUE(sendTo(QVMBOXtoQVNET, request(10, "PD", {0, 1}, "/to_t_pair", QVMBOXtoQVNET)));
  // The Bluetooth side is asked to pair and answers with its PINs; the
  // requester gets the Bluetooth PIN.
  ASSERT_TRUE(waitFor(*ble_, bleMark, "BP", 1));
  EXPECT_EQ(receivedOf(*ble_, bleMark, "BP")[0], Hex(fromDaemon(14, "BP", {}, "/to_ble")));
  Bytes answer = cam.Receive(3000ms);
  EXPECT_EQ(Hex(answer),
            Hex(fromDaemon(11, "PD", {1, 1}, "/to_t_pair", {{kRsp, {0, 0x00, 0x01, 0xe2, 0x40}}})));
  // The line shows the PINs masked.
  EXPECT_TRUE(qvtest::WaitForSyslog("BP BLE Pairing Started (ble_pin=*** app_pin=***)", mark));
  // The access point comes on for the pairing; wait for that command so it
  // is not taken for the one the cancel sends.
  ASSERT_TRUE(waitFor(*ath_, athMark, "WI", 1));
  EXPECT_EQ(receivedOf(*ath_, athMark, "WI")[0], Hex(wi(0, 1)));

  athMark = ath_->received().size();
  bleMark = ble_->received().size();
  Bytes r = ask(request(10, "PX", {}, "/to_t_px", QVMBOXtoQVNET), "/to_t_px");
  EXPECT_EQ(Hex(r), Hex(reply(10, "PX", {}, "/to_t_px", "/to_qvnet", {0})));
  // The camera learns the pairing was cancelled; the access point and
  // Bluetooth go back off.
  Bytes pz = wif.Receive(3000ms);
  EXPECT_EQ(Hex(pz), Hex(fromDaemon(10, "PZ", {3, 1, 0, 1}, "/to_wif")));
  ASSERT_TRUE(waitFor(*ath_, athMark, "WI", 1));
  EXPECT_EQ(receivedOf(*ath_, athMark, "WI")[0], Hex(wi(0, 3)));
  ASSERT_TRUE(waitFor(*ble_, bleMark, "BX", 1));
  EXPECT_EQ(receivedOf(*ble_, bleMark, "BX")[0], Hex(fromDaemon(14, "BX", {0}, "/to_ble")));
  // The pairing slot is free again.
  athMark = ath_->received().size();
  r = ask(request(10, "PD", {0, 2}, "/to_t_px", QVMBOXtoQVNET), "/to_t_px");
  EXPECT_EQ(Hex(r), Hex(reply(10, "PD", {0, 2}, "/to_t_px", "/to_qvnet", {0})));
  ask(request(10, "PX", {}, "/to_t_px", QVMBOXtoQVNET), "/to_t_px");
  EXPECT_FALSE(wif.Receive(3000ms).empty());  // "PZ" of the cancelled remote-control pairing
  // The station goes back off before the next test looks at the Wi-Fi
  // manager's commands.
  ASSERT_TRUE(waitFor(*ath_, athMark, "WI", 1));
  EXPECT_EQ(receivedOf(*ath_, athMark, "WI"), std::vector<std::string>{Hex(wi(3, 0))});
}

TEST_F(WirelessSandbox, OffloadSupervisorTakesAndGivesBackTheNetwork) {
  size_t athMark = ath_->received().size();
  Bytes arg = {3, 1, 0x00, 0x1e, 0, 'y', 'v', 'o'};
  Bytes r = ask(request(18, "NA", arg, QVMBOXtoYVO, QVMBOXtoQVNET), QVMBOXtoYVO);
  ASSERT_GE(r.size(), 6u);
  EXPECT_EQ(r[3], 19);
  uint8_t handle = r[r.size() - 5];
  EXPECT_EQ(Hex(r), Hex(reply(18, "NA", arg, "/to_yvo", "/to_qvnet", {0, handle})));
  // Network mode: the station comes up towards the home network.
  ASSERT_TRUE(waitFor(*ath_, athMark, "WI", 1));
  EXPECT_EQ(receivedOf(*ath_, athMark, "WI")[0], Hex(wi(2, 0)));
  barrier();
  EXPECT_EQ(csi(84), Bytes{1});  // searching
  EXPECT_EQ(csi(83), Bytes{3});
  // A configuration of the app is refused while the network is owned.
  Bytes cfg(97, 0x22);
  r = ask(request(10, "CL", cfg, "/to_t_cfg", QVMBOXtoQVNET), "/to_t_cfg");
  EXPECT_EQ(Hex(r), Hex(reply(10, "CL", cfg, "/to_t_cfg", "/to_qvnet", {1})));

  // A wrong handle keeps the owner; the right one gives the network back.
  r = ask(request(18, "NR", {static_cast<uint8_t>(handle + 1)}, QVMBOXtoYVO, QVMBOXtoQVNET), QVMBOXtoYVO);
  EXPECT_EQ(Hex(r), Hex(reply(18, "NR", {static_cast<uint8_t>(handle + 1)}, "/to_yvo", "/to_qvnet", {1})));
  athMark = ath_->received().size();
  r = ask(request(18, "NR", {handle}, QVMBOXtoYVO, QVMBOXtoQVNET), QVMBOXtoYVO);
  EXPECT_EQ(Hex(r), Hex(reply(18, "NR", {handle}, "/to_yvo", "/to_qvnet", {0})));
  ASSERT_TRUE(waitFor(*ath_, athMark, "WI", 1));
  EXPECT_EQ(receivedOf(*ath_, athMark, "WI")[0], Hex(wi(3, 0)));
  barrier();
  EXPECT_EQ(csi(84), Bytes{0});
  EXPECT_EQ(csi(83), Bytes{0});
}

TEST_F(WirelessSandbox, NetworkConfigurationWithInternetCheck) {
  size_t mark = qvtest::SyslogMark();
  // A station left associated by an earlier test is dis-associated first.
  ASSERT_TRUE(sendTo(QVMBOXtoQVNET, Message(12, {{kCmd, Text("WA")},
                                                 {kArg, {4, 0}},
                                                 {kRcSsid, Text("home")},
                                                 {kSrc, Text(QVMBOXtoATH)},
                                                 {kDst, Text(QVMBOXtoQVNET)}})));
  barrier();
  size_t athMark = ath_->received().size();
  size_t plaMark = pla_->received().size();
  // The app's configuration is passed to the Wi-Fi manager as allowed.
  Bytes cfg(97, 0x33);
  ASSERT_TRUE(sendTo(QVMBOXtoQVNET, request(10, "CL", cfg, "/to_t_cfg", QVMBOXtoQVNET)));
  ASSERT_TRUE(waitFor(*ath_, athMark, "CL", 1));
  EXPECT_EQ(receivedOf(*ath_, athMark, "CL")[0], Hex(Message(12, {{kCmd, Text("CL")},
                                                                  {kArg, cfg},
                                                                  {kSrc, Text("/to_t_cfg")},
                                                                  {kCfgAllowed, {1}},
                                                                  {kDst, Text("/to_ath")}})));
  barrier();
  EXPECT_EQ(csi(84), Bytes{4});  // configuring

  // The Wi-Fi manager's side of the join, as it reports it.
  const Bytes notices[] = {
      Message(13, {{kCmd, Text("WI")},
                   {kArg, {}},
                   {kModes, {2, 0}},
                   {kDst, Text(QVMBOXtoQVNET)},
                   {kSrc, Text(QVMBOXtoATH)},
                   {kRsp, {0}}}),
      request(12, "CY", {4}, QVMBOXtoATH, QVMBOXtoQVNET),
      Message(12, {{kCmd, Text("WA")},
                   {kArg, {3, 0}},
                   {kRcSsid, Text("home")},
                   {kSrc, Text(QVMBOXtoATH)},
                   {kDst, Text(QVMBOXtoQVNET)}}),
      Message(12, {{kCmd, Text("IP")},
                   {kArg, {1, 192, 168, 1, 7}},
                   {kRcSsid, Text("home")},
                   {kSrc, Text(QVMBOXtoATH)},
                   {kDst, Text(QVMBOXtoQVNET)}}),
  };
  for (const Bytes& n : notices) {
    ASSERT_TRUE(sendTo(QVMBOXtoQVNET, n));
  }
  barrier();
  // After the address the platform daemon checks the internet.
  ASSERT_TRUE(waitFor(*pla_, plaMark, "et", 1));
  EXPECT_EQ(receivedOf(*pla_, plaMark, "et")[0], Hex(fromDaemon(16, "et", {}, "/to_pla")));
  athMark = ath_->received().size();
  ASSERT_TRUE(sendTo(QVMBOXtoQVNET, request(16, "ET", {4}, QVMBOXtoPLA, QVMBOXtoQVNET)));
  // Online: the Wi-Fi manager's EULA question is answered "pass".
  ASSERT_TRUE(waitFor(*ath_, athMark, "CY", 1));
  EXPECT_EQ(receivedOf(*ath_, athMark, "CY")[0], Hex(fromDaemon(13, "CY", {}, "/to_ath", {{kRsp, {0, 9}}})));
  // The connection result completes the configuration; the network stays
  // up without an owner.
  Bytes cz(97, 0);
  cz[0] = 4;
  ASSERT_TRUE(sendTo(QVMBOXtoQVNET, request(12, "CZ", cz, QVMBOXtoATH, QVMBOXtoWIF)));
  barrier();
  barrier();
  EXPECT_EQ(csi(84), Bytes{4});
  EXPECT_EQ(csi(59), Bytes{4});
  EXPECT_TRUE(qvtest::WaitForSyslog("XEV_CFG_EULAOK" + std::string(13, ' ') + "+ XEV_EVT_CZ_OK", mark));
}

// Last of the suite: the remote control paired here stays paired (only a
// factory reset forgets it), and the earlier cases start from none.
TEST_F(WirelessSandbox, RemoteControlPairingAdmitsTheRemoteControl) {
  qvtest::Mailbox wif(QVMBOXtoWIF, 10);
  size_t athMark = ath_->received().size();
  // The menu is off: Wi-Fi enabled, no client admitted.
  EXPECT_EQ(csi(18), (Bytes{1, 0}));  // CSI_WIRELESS_MODE
  Bytes r = ask(request(10, "PD", {0, 2}, "/to_t_pair", QVMBOXtoQVNET), "/to_t_pair");
  EXPECT_EQ(Hex(r), Hex(reply(10, "PD", {0, 2}, "/to_t_pair", "/to_qvnet", {0})));
  ASSERT_TRUE(waitFor(*ath_, athMark, "WP", 1));

  // The Wi-Fi manager finds the remote control, then the station associates
  // with it.
  size_t mark = qvtest::SyslogMark();
  ASSERT_TRUE(sendTo(QVMBOXtoQVNET, Message(12, {{kCmd, Text("PC")},
                                                 {kArg, {0}},
                                                 {kRcSsid, Text("RC-SANDBOX")},
                                                 {kRcMac, Text("d8:96:85:0a:0b:0c")},
                                                 {kSrc, Text(QVMBOXtoATH)},
                                                 {kDst, Text(QVMBOXtoQVNET)}})));
  ASSERT_TRUE(sendTo(QVMBOXtoQVNET, Message(12, {{kCmd, Text("WA")},
                                                 {kArg, {1, 0}},
                                                 {kRcSsid, Text("RC-SANDBOX")},
                                                 {kSrc, Text(QVMBOXtoATH)},
                                                 {kDst, Text(QVMBOXtoQVNET)}})));
  // The camera learns the pairing succeeded {4, enable, mode, kind RC},
  // with the mode that admits the remote control.
  EXPECT_EQ(Hex(wif.Receive(3000ms)), Hex(fromDaemon(10, "PZ", {4, 1, 4, 2}, "/to_wif")));
  barrier();
  barrier();

  // The remote control is admitted: mode 4 (remote control only), in the
  // state reply, in CSI key 18 and in the configuration.
  Bytes qv = elemOf(ask(request(10, "qv", {}, "/to_t_qv", QVMBOXtoQVNET), "/to_t_qv"), kRsp);
  ASSERT_EQ(qv.size(), 11u);
  EXPECT_EQ(Bytes(qv.begin(), qv.begin() + 3), (Bytes{0, 1, 4}));
  EXPECT_EQ(qv[6] & 0x01, 0x01);  // status bit 0: a remote control is paired
  EXPECT_EQ(csi(18), (Bytes{1, 4}));
  EXPECT_TRUE(qvtest::WaitFor([] {
    return load_conf_sections(kConfFile) == 0 && item(CONF_USER, "wifimode") == "4" &&
           item(CONF_USER, "rcssid") == "RC-SANDBOX";
  }));
  // The save posts the remote control's menu event, which each machine runs.
  std::string log = qvtest::Syslog().substr(mark);
  size_t save = log.find("sm_rc_save");
  ASSERT_NE(save, std::string::npos) << log;
  size_t menu = log.find("MENU_ON_RC_ONLY", save);
  EXPECT_NE(menu, std::string::npos) << log;
  EXPECT_NE(log.find("sm_rc_stay_on", save), std::string::npos) << log;
}

}  // namespace
