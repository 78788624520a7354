// The power side of the daemon in the sandbox. World: the flash provisioned
// with the factory identity; qvNet started as at boot (it detaches); camsim
// as the real-time side, which sends "HR", "SU" and "SO" from "/to_wif" on
// request; mqtool peers in the places of the platform daemon ("/to_pla"),
// the control daemon ("/to_qvCtlD"), the Bluetooth manager ("/to_ble") and
// the Wi-Fi manager ("/to_ath"), each answering by the reply rule; the test
// sends the Bluetooth daemon's "BU" once "BS" has reached its peer, and
// stands in for the HTTP server and the phone's BLE commands with mailboxes
// of its own. The checks read the bytes the peers and camsim received, the
// system log and /sys/power/state, a plain file in the sandbox.
//
// The cases build on each other and run in their order: a cold boot, power
// sequences set remotely, a suspend with them, a resume.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "netBytes.h"
#include "netPeer.h"
#include "qvMailboxes.h"
#include "qvtest/camera_world.h"
#include "qvtest/mailbox.h"
#include "qvtest/sandbox.h"

namespace {

using nettest::ask;
using nettest::Bytes;
using nettest::elementOf;
using nettest::fromHex;
using nettest::Hex;
using nettest::Message;
using nettest::Peer;
using nettest::reply;
using nettest::request;
using nettest::Text;
using namespace std::chrono_literals;

constexpr const char* kPowerState = "/sys/power/state";

std::string commandOf(const std::string& hex) {
  const Bytes cmd = elementOf(hex, 0x41);
  return std::string(cmd.begin(), cmd.end());
}

// The hex of every message of `peer` whose command is `cmd`.
std::vector<std::string> withCommand(const std::vector<std::string>& all, const std::string& cmd) {
  std::vector<std::string> found;
  for (const std::string& m : all) {
    if (commandOf(m) == cmd) {
      found.push_back(m);
    }
  }
  return found;
}

// Every message camsim received on `mbox`, as hex; camsim writes each line
// to its output and to the system log, whose copy begins with "camsim: ".
std::vector<std::string> camsimReceived(const std::string& mbox) {
  std::vector<std::string> seen;
  std::istringstream lines(qvtest::ReadFile(qvtest::CameraWorld::kCamsimOutput));
  std::string line;
  while (std::getline(lines, line)) {
    const size_t at = line.find("camsim RX " + mbox + " ");
    const size_t hex = line.find(" hex=", at);
    if (line.rfind("camsim: ", 0) != 0 && at != std::string::npos && hex != std::string::npos) {
      seen.push_back(line.substr(hex + 5));
    }
  }
  return seen;
}

bool waitFor(const std::function<std::vector<std::string>()>& list, const std::string& cmd, size_t count = 1,
             std::chrono::milliseconds timeout = 5000ms) {
  return qvtest::WaitFor([&] { return withCommand(list(), cmd).size() >= count; }, timeout);
}

// The packed RequestSetSuspendSequence of (time_unit, power_state, time_value)
// entries, each value below 128.
Bytes sequence(const std::vector<std::vector<int>>& entries) {
  Bytes b;
  for (const auto& e : entries) {
    b.insert(b.end(), {0x0a, 0x06, 0x08, static_cast<uint8_t>(e[0]), 0x10, static_cast<uint8_t>(e[1]), 0x18,
                       static_cast<uint8_t>(e[2])});
  }
  return b;
}

const Bytes kSuccess = {0x08, 0x01};

class PowerSandbox : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    world_ = new qvtest::CameraWorld("/to_t_script");
    std::string why;
    ASSERT_TRUE(world_->Start({PROVISION_IDENTITY_PATH, QVNET_PATH, CAMSIM_PATH}, {}, &why)) << why;
  }
  static void TearDownTestSuite() {
    delete world_;
    world_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(world_->Running());
    pla_.reset(new Peer(QVMBOXtoPLA, {}));
    ctl_.reset(new Peer(QVMBOXtoQVCTLD, {"--depth", "2", "--on", "JS=none", "--on", "JR=none"}));
    ble_.reset(new Peer(QVMBOXtoBLE, {}));
    ath_.reset(new Peer(QVMBOXtoATH, {}));
    ASSERT_TRUE(pla_->ready() && ctl_->ready() && ble_->ready() && ath_->ready());
  }
  void TearDown() override { EXPECT_TRUE(world_->Running()); }

  static bool script(const std::string& text) {
    std::string why;
    bool ok = world_->Script(text, &why);
    EXPECT_TRUE(ok) << why;
    return ok;
  }
  static Bytes csiValue(uint8_t key) {
    Bytes r = ask(request(18, "ci", {key}, "/to_t_ci", QVMBOXtoQVNET), "/to_t_ci");
    Bytes rsp = elementOf(Hex(r), 0x45);
    if (rsp.size() < 6 || rsp[0] != 0 || rsp[1] != key) {
      return {};
    }
    return Bytes(rsp.begin() + 6, rsp.end());
  }
  static std::vector<std::string> wif() { return camsimReceived(QVMBOXtoWIF); }

  static qvtest::CameraWorld* world_;
  std::unique_ptr<Peer> pla_;
  std::unique_ptr<Peer> ctl_;
  std::unique_ptr<Peer> ble_;
  std::unique_ptr<Peer> ath_;
};

qvtest::CameraWorld* PowerSandbox::world_ = nullptr;

TEST_F(PowerSandbox, ColdBootHelloReadyResumesTheRadios) {
  size_t mark = qvtest::SyslogMark();
  ASSERT_TRUE(script("notice HR hex:0002"));
  // The answer goes back to the real-time side: acknowledged, first Hello
  // Ready of this run.
  ASSERT_TRUE(waitFor(wif, "HR"));
  const Bytes hr = elementOf(withCommand(wif(), "HR")[0], 0x45);
  ASSERT_EQ(hr.size(), 13u);
  EXPECT_EQ(Bytes(hr.begin(), hr.begin() + 5), (Bytes{0, 0, 0, 0, 0}));
  EXPECT_TRUE(qvtest::WaitForSyslog("HR Hello Ready (Cold boot) ACK", mark));

  // The radios resume; when the three have answered the real-time side
  // hears that the wireless side is ready.
  ASSERT_TRUE(ath_->waitReceived(1));
  ASSERT_TRUE(waitFor([&] { return ath_->received(); }, "WR"));
  const std::string wr = withCommand(ath_->received(), "WR")[0];
  EXPECT_EQ(elementOf(wr, 0x42), Bytes{0});
  EXPECT_EQ(elementOf(wr, 0x53), Text("QV19.01.00.00"));
  EXPECT_EQ(elementOf(wr, 0x54), Text("QV19"));
  ASSERT_TRUE(waitFor([&] { return ble_->received(); }, "BR"));
  EXPECT_EQ(withCommand(ble_->received(), "BR")[0], Hex(request(14, "BR", {0, 0}, QVMBOXtoQVNET, "/to_ble")));
  ASSERT_TRUE(waitFor([&] { return pla_->received(); }, "PR"));
  EXPECT_EQ(withCommand(pla_->received(), "PR")[0], Hex(request(16, "PR", {}, QVMBOXtoQVNET, "/to_pla")));
  ASSERT_TRUE(waitFor([&] { return ctl_->received(); }, "JR"));
  EXPECT_EQ(withCommand(ctl_->received(), "JR")[0], Hex(request(16, "JR", {}, QVMBOXtoQVNET, "/to_qvCtlD")));
  ASSERT_TRUE(waitFor(wif, "HS"));
  EXPECT_EQ(withCommand(wif(), "HS")[0], Hex(request(10, "HS", {}, QVMBOXtoQVNET, QVMBOXtoWIF)));
  EXPECT_TRUE(qvtest::WaitForSyslog("set_suspend_state: SS_RESUMED", mark));
}

TEST_F(PowerSandbox, SequencesSetRemotelyAreAnsweredAndStored) {
  // {SECONDS, BLE_STA_AP, 30}, {MINUTES, OFF, 0}: 16 bytes, through the
  // HTTP server's path.
  const Bytes two = sequence({{4, 1, 30}, {1, 4, 0}});
  const std::string twoText = "0,PWR_ALL_ON,30,SECS;1,PWR_ALL_OFF,0,MINS;";
  struct Case {
    const char* cmd;
    uint8_t key;
  };
  for (const Case& c : {Case{"RP", 85}, Case{"OP", 93}, Case{"SP", 91}}) {
    SCOPED_TRACE(c.cmd);
    const Bytes req = request(2, c.cmd, two, "/to_kxpair42", QVMBOXtoQVNET);
    EXPECT_EQ(Hex(ask(req, "/to_kxpair42")),
              Hex(reply(2, c.cmd, two, "/to_kxpair42", QVMBOXtoQVNET, kSuccess)));
    ASSERT_TRUE(qvtest::WaitFor([&] { return csiValue(c.key) == Text(twoText + std::string(1, '\0')); }));
  }

  // A suspend sequence that keeps the radios and the real-time side awake
  // for 30 s: {SKIP, PWR_RESTORE_BLE_STA_AP, 0}, {SECONDS, BLE_STA_AP, 30},
  // {MINUTES, OFF, 0}. The HTTP server's path takes its 24 bytes as the
  // phone's BLE command does.
  const Bytes keep = sequence({{6, 18, 0}, {4, 1, 30}, {1, 4, 0}});
  ASSERT_EQ(keep.size(), 24u);
  const Bytes longer = request(2, "SP", keep, "/to_kxpair42", QVMBOXtoQVNET);
  EXPECT_EQ(Hex(ask(longer, "/to_kxpair42")),
            Hex(reply(2, "SP", keep, "/to_kxpair42", QVMBOXtoQVNET, kSuccess)));
  const Bytes pb = Message(14, {{0x41, Text("PB")},
                                {0x42, keep},
                                {0x46, {3, 2}},
                                {0x44, Text("/to_t_pb")},
                                {0x43, Text(QVMBOXtoQVNET)}});
  EXPECT_EQ(Hex(ask(pb, "/to_t_pb")), Hex(Message(15, {{0x41, Text("PB")},
                                                       {0x42, keep},
                                                       {0x46, {3, 0x82}},
                                                       {0x43, Text("/to_t_pb")},
                                                       {0x44, Text(QVMBOXtoQVNET)},
                                                       {0x45, kSuccess}})));
  const std::string keepText = "0,PWR_RESTORE,0,SKIP;1,PWR_ALL_ON,30,SECS;2,PWR_ALL_OFF,0,MINS;";
  ASSERT_TRUE(qvtest::WaitFor([&] { return csiValue(91) == Text(keepText + std::string(1, '\0')); }));

  // The legacy getter.
  Bytes sp = {0};
  for (char ch : std::string("fakeSuspendSet")) {
    sp.push_back(static_cast<uint8_t>(ch));
  }
  sp.push_back(0);
  EXPECT_EQ(Hex(ask(request(2, "sp", {}, "/to_kqcgi42", QVMBOXtoQVNET), "/to_kqcgi42")),
            Hex(reply(2, "sp", {}, "/to_kqcgi42", QVMBOXtoQVNET, sp)));
}

TEST_F(PowerSandbox, SuspendHandshake) {
  size_t mark = qvtest::SyslogMark();
  ASSERT_TRUE(script("notice SU"));
  // The platform daemon and the control daemon first.
  ASSERT_TRUE(waitFor([&] { return pla_->received(); }, "PS"));
  EXPECT_EQ(withCommand(pla_->received(), "PS")[0], Hex(request(16, "PS", {}, QVMBOXtoQVNET, "/to_pla")));
  ASSERT_TRUE(waitFor([&] { return ctl_->received(); }, "JS"));
  EXPECT_EQ(withCommand(ctl_->received(), "JS")[0], Hex(request(16, "JS", {}, QVMBOXtoQVNET, "/to_qvCtlD")));
  // After the platform's answer, Bluetooth and Wi-Fi.
  ASSERT_TRUE(waitFor([&] { return ble_->received(); }, "BS"));
  EXPECT_EQ(withCommand(ble_->received(), "BS")[0], Hex(request(14, "BS", {0}, QVMBOXtoQVNET, "/to_ble")));
  ASSERT_TRUE(waitFor([&] { return ath_->received(); }, "WS"));
  EXPECT_EQ(withCommand(ath_->received(), "WS")[0], Hex(request(12, "WS", {0}, QVMBOXtoQVNET, "/to_ath")));
  // The sequence ran: the keep flags restored, 30 s of sleep.
  EXPECT_TRUE(qvtest::WaitForSyslog(
      "SUSPEND POWER STATE[sequence#01]: (PWR_ALL_ON   )           (30) (SECS     )", mark));
  // Nothing is acknowledged before the Bluetooth side is ready.
  EXPECT_TRUE(withCommand(wif(), "SU").empty());
  ASSERT_TRUE(qvtest::SendTo(QVMBOXtoQVNET, request(14, "BU", {}, QVMBOXtoBLE, QVMBOXtoQVNET), true));

  // A radio stays on: the real-time side is told to wake the camera after
  // 30 s, and its request is acknowledged with "suspend" (1).
  ASSERT_TRUE(waitFor(wif, "WU"));
  EXPECT_EQ(withCommand(wif(), "WU")[0],
            Hex(request(10, "WU", {2, 2, 30, 0, 0, 0}, QVMBOXtoQVNET, QVMBOXtoWIF)));
  ASSERT_TRUE(waitFor(wif, "SU"));
  EXPECT_EQ(withCommand(wif(), "SU")[0], Hex(Message(11, {{0x41, Text("SU")},
                                                          {0x42, {}},
                                                          {0x44, Text(QVMBOXtoQVNET)},
                                                          {0x43, Text(QVMBOXtoWIF)},
                                                          {0x45, {0, 1}}})));
  EXPECT_TRUE(qvtest::WaitForSyslog("SUACK(suspend for 30 secs )", mark));

  // While suspended, ordinary commands are dropped.
  qvtest::Mailbox box("/to_t_asleep", 2);
  ASSERT_TRUE(qvtest::SendTo(QVMBOXtoQVNET, request(18, "ZZ", {}, "/to_t_asleep", QVMBOXtoQVNET), true));
  EXPECT_TRUE(box.Receive(300ms).empty());

  // The real-time side confirms: Linux suspends.
  EXPECT_EQ(qvtest::ReadFile(kPowerState), "mem\n");
  ASSERT_TRUE(script("notice SO"));
  EXPECT_TRUE(qvtest::WaitForSyslog("Suspend Linux Now...", mark));
  EXPECT_TRUE(qvtest::WaitFor([] { return qvtest::ReadFile(kPowerState) == "sr\n"; }));
  EXPECT_EQ(withCommand(wif(), "SU").size(), 1u);
}

TEST_F(PowerSandbox, ResumeHoldsMenuEventsUntilTheRadiosAreBack) {
  // The platform daemon answers "PR" late this time.
  pla_.reset();
  pla_.reset(new Peer(QVMBOXtoPLA, {"--on", "PR=delay:1500"}));
  ASSERT_TRUE(pla_->ready());
  size_t mark = qvtest::SyslogMark();
  const size_t hs = withCommand(wif(), "HS").size();
  ASSERT_TRUE(script("notice HR hex:0002"));
  EXPECT_TRUE(qvtest::WaitForSyslog("HR Hello Ready (Resume) ACK", mark));
  ASSERT_TRUE(waitFor([&] { return ath_->received(); }, "WR"));
  ASSERT_TRUE(waitFor([&] { return ble_->received(); }, "BR"));

  // The camera switches the access point on meanwhile: answered at once,
  // held until the resume is complete.
  Bytes wm = ask(request(2, "WM", {1}, "/to_kqcgi43", QVMBOXtoQVNET), "/to_kqcgi43");
  ASSERT_FALSE(wm.empty());
  EXPECT_EQ(elementOf(Hex(wm), 0x45)[0], 0);
  EXPECT_FALSE(waitFor([&] { return ath_->received(); }, "WI", 1, 700ms));
  EXPECT_EQ(withCommand(wif(), "HS").size(), hs);

  ASSERT_TRUE(waitFor([&] { return pla_->received(); }, "PR"));
  ASSERT_TRUE(waitFor(wif, "HS", hs + 1));
  ASSERT_TRUE(waitFor([&] { return ath_->received(); }, "WI"));
  const std::string wi = withCommand(ath_->received(), "WI")[0];
  EXPECT_EQ(elementOf(wi, 0x47), (Bytes{0, 1}));
  EXPECT_TRUE(qvtest::WaitForSyslog("set_suspend_state: SS_RESUMED", mark));
}

}  // namespace
