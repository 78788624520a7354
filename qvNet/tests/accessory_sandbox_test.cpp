// The accessory side of the daemon in the sandbox. World: qvNet started as
// at boot (it detaches); camsim as a Brennfield camera (model 16, no CSI
// writes) on "/to_camera", "/to_wif" and "/to_udp"; an mqtool peer in the
// Bluetooth manager's place ("/to_ble"); mailboxes of the test standing in
// for the requesters. Everything goes through "/to_qvnet"; the checks read
// the answers, what camsim received, the daemon's CSI store ("ci") and the
// system log.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "netBytes.h"
#include "netPeer.h"
#include "qvMailboxes.h"
#include "qvtest/mailbox.h"
#include "qvtest/sandbox.h"

namespace {

using nettest::ask;
using nettest::Bytes;
using nettest::elementOf;
using nettest::Hex;
using nettest::Message;
using nettest::Peer;
using nettest::reply;
using nettest::request;
using nettest::Text;
using namespace std::chrono_literals;

constexpr const char* kDaemonOut = "/tmp/qvnet-acc.out";
constexpr const char* kCamsimOut = "/tmp/camsim-acc.out";

class AccessorySandbox : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::remove(kDaemonOut);
    daemon_ = new qvtest::Process(qvtest::Process::StartDaemon({QVNET_PATH}, kDaemonOut));
    ASSERT_TRUE(qvtest::WaitForMailbox(QVMBOXtoQVNET));
    camsim_ =
        new qvtest::Process(qvtest::Process::Start({CAMSIM_PATH, "--no-csi", "--model", "16"}, kCamsimOut));
    ASSERT_TRUE(qvtest::WaitFor(
        [] { return qvtest::ReadFile(kCamsimOut).find("camsim READY") != std::string::npos; }, 10000ms));
  }
  static void TearDownTestSuite() {
    delete camsim_;
    camsim_ = nullptr;
    delete daemon_;
    daemon_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(daemon_->Running());
    ASSERT_TRUE(camsim_->Running());
  }
  void TearDown() override {
    EXPECT_TRUE(daemon_->Running());
    EXPECT_TRUE(camsim_->Running());
  }

  // The value of a CSI key as the daemon's store answers "ci".
  static Bytes csiValue(uint8_t key) {
    Bytes r = ask(request(18, "ci", {key}, "/to_t_ci", QVMBOXtoQVNET), "/to_t_ci");
    Bytes rsp = elementOf(Hex(r), 0x45);
    if (rsp.size() < 6 || rsp[0] != 0 || rsp[1] != key) {
      return {};
    }
    return Bytes(rsp.begin() + 6, rsp.end());
  }
  static bool setCsi(uint8_t key, const Bytes& value) {
    const uint32_t n = static_cast<uint32_t>(value.size());
    Bytes rec = {key, static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), 0, 0};
    for (uint8_t b : value) {
      rec.push_back(b);
    }
    Bytes r = ask(request(18, "CI", rec, "/to_t_csi", QVMBOXtoQVNET), "/to_t_csi");
    return elementOf(Hex(r), 0x45) == Bytes{0};
  }
  // Every message camsim received on "/to_camera", as hex. Each line comes
  // twice (standard output and the system log's copy); the first counts.
  static std::vector<std::string> cameraReceived() {
    std::vector<std::string> seen;
    std::istringstream lines(qvtest::ReadFile(kCamsimOut));
    std::string line;
    while (std::getline(lines, line)) {
      const size_t at = line.find("camsim RX /to_camera ");
      const size_t hex = line.find(" hex=", at);
      if (line.rfind("camsim: ", 0) != 0 && at != std::string::npos && hex != std::string::npos) {
        seen.push_back(line.substr(hex + 5));
      }
    }
    return seen;
  }
  // Waits until the daemon has handled everything sent before.
  static void barrier() { csiValue(20); }

  static qvtest::Process* daemon_;
  static qvtest::Process* camsim_;
};

qvtest::Process* AccessorySandbox::daemon_ = nullptr;
qvtest::Process* AccessorySandbox::camsim_ = nullptr;

// The legacy shutter, power and locate commands of the HTTP legacy path
// (category 2) reach the camera as they were sent; the camera's answers
// come back through the answer rows, the shutter's with the shutter state
// in its second byte, which "sh" reports afterwards.
TEST_F(AccessorySandbox, LegacyCommandsReachTheCameraAndComeBack) {
  constexpr const char* kCgi = "/to_kqcgi31";
  const struct {
    const char* cmd;
    Bytes arg;
    Bytes answer;
    bool reachesCamera;
  } steps[] = {
      {"SH", {1}, {0, 1}, true},  // started: the answer row writes 1
      {"sh", {}, {0, 1}, false}, {"SH", {0}, {0, 0}, true},
      {"sh", {}, {0, 0}, false}, {"SH", {5}, {1}, true},   // refused by the camera, passed on unchanged
      {"PW", {2}, {0}, true},    {"PW", {3}, {1}, false},  // refused here
      {"lc", {}, {0}, true},     {"OO", {1}, {0}, true},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.cmd + std::string(" ") + Hex(s.arg));
    const size_t before = cameraReceived().size();
    const Bytes req = request(2, s.cmd, s.arg, kCgi, QVMBOXtoQVNET);
    const Bytes r = ask(req, kCgi);
    EXPECT_EQ(Hex(r), Hex(reply(2, s.cmd, s.arg, kCgi, QVMBOXtoQVNET, s.answer)));
    const std::vector<std::string> seen = cameraReceived();
    if (s.reachesCamera) {
      ASSERT_EQ(seen.size(), before + 1);
      EXPECT_EQ(seen.back(), Hex(req));
    } else {
      EXPECT_EQ(seen.size(), before);
    }
  }
}

// A two-letter command of the Brennfield generation has no row of its own:
// the category's default passes it on to the camera, whose answer comes back.
TEST_F(AccessorySandbox, BrennfieldCommandThroughTheDefaultRow) {
  constexpr const char* kCtl = "/to_t_brenn";
  const struct {
    const char* cmd;
    Bytes arg;
    Bytes answer;
  } cases[] = {
      {"LL", {1}, {0}},  // locate on
      {"MO", {4, 4, 0}, {0}},
      {"LL", {1, 2}, {1}},  // one byte too many: the camera refuses
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cmd + std::string(" ") + Hex(c.arg));
    const size_t before = cameraReceived().size();
    const Bytes req = request(4, c.cmd, c.arg, kCtl, QVMBOXtoCAMERA);
    const Bytes r = ask(req, kCtl);
    EXPECT_EQ(Hex(r), Hex(reply(4, c.cmd, c.arg, kCtl, QVMBOXtoCAMERA, c.answer)));
    const std::vector<std::string> seen = cameraReceived();
    ASSERT_EQ(seen.size(), before + 1);
    EXPECT_EQ(seen.back(), Hex(req));
  }
}

// Notices of the Bluetooth side ("BE", "PZ", "BA", the "BD" answer) and the
// reset request "RB", which goes to the camera and whose answer returns to
// the Bluetooth manager.
TEST_F(AccessorySandbox, BluetoothLinkNotices) {
  Peer ble(QVMBOXtoBLE, {});
  ASSERT_TRUE(ble.ready());
  const size_t mark = qvtest::SyslogMark();
  auto notice = [&](const std::string& cmd, const Bytes& arg) {
    return qvtest::SendTo(QVMBOXtoQVNET, request(14, cmd, arg, QVMBOXtoBLE, QVMBOXtoQVNET), true);
  };
  ASSERT_TRUE(notice("BE", {}));
  ASSERT_TRUE(notice("PZ", {0}));
  ASSERT_TRUE(qvtest::SendTo(QVMBOXtoQVNET, reply(14, "BD", {}, QVMBOXtoQVNET, QVMBOXtoBLE, {1}), true));
  EXPECT_TRUE(qvtest::WaitForSyslog("/fr_ble    :BE BLE Connects", mark));
  EXPECT_TRUE(qvtest::WaitForSyslog("/fr_ble    :PZ BLE Pair Result...FAIL", mark));
  EXPECT_TRUE(qvtest::WaitForSyslog("BD NAK", mark));

  // "BA" 2: bit 13 set (a published bit, so in the analytics event of CSI
  // key 87), "BA" 0 clears it.
  ASSERT_TRUE(notice("BA", {2}));
  Bytes event = csiValue(87);
  ASSERT_EQ(event.size(), 4u);
  EXPECT_EQ(event[0], 0x04);
  EXPECT_EQ(event[2] & 0x20, 0x20);
  ASSERT_TRUE(notice("BA", {0}));
  event = csiValue(87);
  ASSERT_EQ(event.size(), 4u);
  EXPECT_EQ(event[2] & 0x20, 0);
  EXPECT_TRUE(qvtest::WaitForSyslog("/fr_ble    :BA BLE reports 2(Superactive)", mark));

  // "RB" to the camera ("/to_wif"), counted; the camera's answer comes back
  // to the Bluetooth manager.
  const size_t got = ble.received().size();
  const Bytes rb = request(10, "RB", {}, QVMBOXtoBLE, QVMBOXtoWIF);
  ASSERT_TRUE(qvtest::SendTo(QVMBOXtoQVNET, rb, true));
  ASSERT_TRUE(ble.waitReceived(got + 1));
  bool answered = false;
  for (const std::string& m : ble.received()) {
    answered = answered || m == Hex(reply(10, "RB", {}, QVMBOXtoBLE, QVMBOXtoWIF, {0}));
  }
  EXPECT_TRUE(answered);
  const Bytes counters = csiValue(125);
  EXPECT_NE(std::string(counters.begin(), counters.end()).find(",brst=1"), std::string::npos)
      << std::string(counters.begin(), counters.end());
}

// Changes of the daemon's own CSI keys come back to it as notices and take
// effect: the analytics source of key 92 travels with the next remote-API
// request, the counters of key 125 are restored, the sensor count of key 69
// sets a published status bit.
TEST_F(AccessorySandbox, CsiChangeReactions) {
  constexpr const char* kCtl = "/to_t_api";
  ASSERT_TRUE(setCsi(92, {12}));
  bool stamped = qvtest::WaitFor([&] {
    ask(request(4, "YY", {0, 1, 4, 0, 0}, kCtl, QVMBOXtoCAMERA), kCtl);
    const std::vector<std::string> seen = cameraReceived();
    return !seen.empty() && elementOf(seen.back(), 0x57) == Bytes{12};
  });
  EXPECT_TRUE(stamped);
  ASSERT_TRUE(setCsi(92, {0xff}));

  const std::string text = "ap-att=5,ble=6";
  ASSERT_TRUE(setCsi(125, Bytes(text.begin(), text.end())));
  barrier();
  // One more reset request counts on top of the restored counters.
  ASSERT_TRUE(qvtest::SendTo(QVMBOXtoQVNET, request(10, "RB", {}, "/to_t_rb", QVMBOXtoWIF), true));
  bool restored = qvtest::WaitFor([&] {
    const Bytes v = csiValue(125);
    const std::string now(v.begin(), v.end());
    return now.rfind("ap-att=5,ble=6,wifi=0,", 0) == 0 && now.find(",brst=1,") != std::string::npos;
  });
  EXPECT_TRUE(restored);

  ASSERT_TRUE(setCsi(69, {1}));
  bool sensor = qvtest::WaitFor([&] {
    const Bytes e = csiValue(87);
    return e.size() == 4 && (e[3] & 0x80) != 0;
  });
  EXPECT_TRUE(sensor);
  ASSERT_TRUE(setCsi(69, {0}));
}

// The one test that waits on the daemon's ticks (the first comes 10 s after
// its start, then one a second). The user configuration gets time-outs of
// its own ("EV"), the traffic line is switched on ("DB", topic bit 13), and
// the app-only menu ("WM" 1) brings the access point up, so the tick judges
// the traffic: nothing moves, and after more than 10 idle ticks the traffic
// time-out state (CSI key 60) says 2. The sandbox's access point "ap0" has
// no peer up (or, without the Wi-Fi stand-in, no counters at all): either
// way it reads as no traffic.
TEST_F(AccessorySandbox, TrafficLineAndTimeouts) {
  constexpr const char* kCgi = "/to_kqcgi32";
  const size_t mark = qvtest::SyslogMark();
  const std::string item =
      "traffic_timeouts,wake=0:noap=30:rc[scan=3:loss=3:warn=5:ok=1]app[scan=4:loss=4:warn=5:ok=1]";
  const Bytes ev(item.begin(), item.end());
  ASSERT_EQ(Hex(ask(request(2, "EV", ev, kCgi, QVMBOXtoQVNET), kCgi)),
            Hex(reply(2, "EV", ev, kCgi, QVMBOXtoQVNET, {0})));
  const Bytes traceOn = {0x00, 0x28, 0x74, 0x20, 0x30, 0x00, 0x00, 0x00};
  ASSERT_EQ(elementOf(Hex(ask(request(18, "DB", traceOn, "/to_t_db", QVMBOXtoQVNET), "/to_t_db")), 0x45),
            Bytes{0});
  ASSERT_EQ(elementOf(Hex(ask(request(2, "WM", {1}, kCgi, QVMBOXtoQVNET), kCgi)), 0x45).size(), 7u);

  EXPECT_TRUE(qvtest::WaitForSyslog(
      "TRAFFIC TIMEOUTS- wake=0:noap=30:rc[scan=3:loss=3:warn=5:ok=1]app[scan=4:loss=4:warn=5:ok=1]", mark,
      20000ms));
  EXPECT_TRUE(qvtest::WaitForSyslog(
      "preview=  -1 TX=  -1(  0) ble=  -1 udp=  -1(  0) assoc=  -1 <RX:  -1(  0) tcp=  -1(", mark, 5000ms));
  EXPECT_TRUE(qvtest::WaitForSyslog("sinceResume=   1 GotTraffic=NN", mark, 5000ms));
  bool idleState = qvtest::WaitFor([] { return csiValue(60) == Bytes{2}; }, 20000ms);
  EXPECT_TRUE(idleState);
  EXPECT_TRUE(qvtest::WaitForSyslog("sinceResume=  11 GotTraffic=NN", mark, 1000ms));

  const Bytes traceOff = {0x00, 0x28, 0x54, 0x20, 0x30, 0x00, 0x00, 0x00};
  ask(request(18, "DB", traceOff, "/to_t_db", QVMBOXtoQVNET), "/to_t_db");
}

}  // namespace
