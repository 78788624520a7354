// Classic Bluetooth of the daemon against the host-stack stand-in's
// hands-free unit: inquiry, a "BL" pairing of the unit ending with the FK
// notice and the bond in the bond store, connection, the mSBC audio
// connection, disconnection and unpairing; and a stranger whose pairing
// questions are refused. The test stands in for the Bluetooth manager.
#include <sys/stat.h>

#include <algorithm>
#include <cctype>

#include "fwkSandbox.h"
#include "qvMailboxes.h"

namespace {

using namespace fwktest;

const Bytes kUnit = {0xc1, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6};

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

Bytes Bl(uint8_t sub, const Bytes& addr = kUnit) {
  Bytes arg(1 + addr.size(), sub);
  std::copy(addr.begin(), addr.end(), arg.begin() + 1);
  return arg;
}

// The daemon started with the test in the manager's place and the
// stand-in's socket served.
class FernwickClassic : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFactoryData();
    ASSERT_TRUE(to_ble.ok());
    setenv("BTSIM_SOCKET", "/tmp/btsim.sock", 1);
    fwk = qvtest::Process::Start({FERNWICK_PATH, "-N"});
    ASSERT_TRUE(qvtest::WaitForMailbox(QVMBOXtoFWK));
    ASSERT_TRUE(sim.ConnectServed());
    ASSERT_FALSE(ReceiveCmd(to_ble, "CR").empty());
  }
  void TearDown() override {
    EXPECT_TRUE(fwk.Running());
    fwk.Stop(15);
  }

  qvtest::Mailbox to_ble{QVMBOXtoBLE, 40};
  qvtest::Process fwk;
  Phone sim;
};

TEST_F(FernwickClassic, PairConnectAudioAndUnpairAHandsFreeUnit) {
  sim.Say("classic c1c2c3c4c5c6 HF-Unit 3 2");
  sim.Say("ping");
  ASSERT_TRUE(sim.Expect("pong")) << sim.seen;

  // Inquiry: the unit is found and named in the log.
  ASSERT_TRUE(Command("BL", {0x0D, 5}));
  EXPECT_EQ(Bytes{0}, Answer(to_ble, "BL"));
  ASSERT_TRUE(sim.Expect("name_query c1c2c3c4c5c6")) << sim.seen;
  EXPECT_TRUE(qvtest::WaitForSyslog("name HF-Unit"));

  // A unit that asks to pair unprompted gets no confirmation, PIN or passkey.
  sim.Say("classic_unprompted c1c2c3c4c5c6");
  ASSERT_TRUE(sim.Expect("unprompted_done", nullptr)) << sim.seen;
  EXPECT_NE(std::string::npos, sim.seen.find("btc_auth_rsp c1c2c3c4c5c6 3 0 0")) << sim.seen;
  EXPECT_NE(std::string::npos, sim.seen.find("btc_auth_rsp c1c2c3c4c5c6 1 0 0")) << sim.seen;
  EXPECT_NE(std::string::npos, sim.seen.find("btc_auth_rsp c1c2c3c4c5c6 4 0 0")) << sim.seen;

  // Pairing: service search, the hands-free port, Secure Simple Pairing
  // confirmed for this unit, the FK notice of success, the bond stored.
  ASSERT_TRUE(Command("BL", Bl(0x0B)));
  EXPECT_EQ(Bytes{0}, Answer(to_ble, "BL"));
  ASSERT_TRUE(sim.Expect("sdp c1c2c3c4c5c6")) << sim.seen;
  ASSERT_TRUE(sim.Expect("hf_open c1c2c3c4c5c6 3")) << sim.seen;
  ASSERT_TRUE(sim.Expect("btc_auth_rsp c1c2c3c4c5c6 3 1 1")) << sim.seen;
  ASSERT_TRUE(sim.Expect("btc_paired c1c2c3c4c5c6 0")) << sim.seen;
  Bytes fk = Cmdarg(ReceiveCmd(to_ble, "FK"));
  EXPECT_EQ((Bytes{6, 0, 0xc1, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0}), fk);
  std::string store = Lower(qvtest::ReadFile("/tmp/fuse_b/fernwick.json"));
  EXPECT_NE(std::string::npos, store.find("c1c2c3c4c5c6"));
  for (const char* f : {"/tmp/fuse_b/fernwick.json", "/tmp/fuse_b/fernwick.json.bak"}) {
    struct stat st;
    ASSERT_EQ(0, stat(f, &st)) << f;
    EXPECT_EQ(0600u, st.st_mode & 0777) << f;
  }
  // No link key in the log.
  EXPECT_EQ(std::string::npos, qvtest::Syslog().find("link key "));

  // Connect: the stored key authenticates, the service level connection
  // reports the unit connected.
  ASSERT_TRUE(Command("BL", Bl(0x0E)));
  EXPECT_EQ(Bytes{0}, Answer(to_ble, "BL"));
  ASSERT_TRUE(sim.Expect("btc_auth_rsp c1c2c3c4c5c6 0 16 0")) << sim.seen;
  EXPECT_EQ((Bytes{2, 0xc1, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0, 0}), Cmdarg(ReceiveCmd(to_ble, "FK")));

  // Audio: mSBC selected, confirmed by the unit, the audio connection set
  // up; then released.
  ASSERT_TRUE(Command("BL", {0x12}));
  EXPECT_EQ(Bytes{0}, Answer(to_ble, "BL"));
  std::string line;
  ASSERT_TRUE(sim.Expect("hf_codec ", &line)) << sim.seen;
  EXPECT_EQ(" 2", line.substr(line.size() - 2));
  ASSERT_TRUE(sim.Expect("hf_result ", &line)) << sim.seen;
  EXPECT_EQ(" ok", line.substr(line.size() - 3));
  ASSERT_TRUE(sim.Expect("hf_audio ")) << sim.seen;
  ASSERT_TRUE(Command("BL", {0x13}));
  EXPECT_EQ(Bytes{0}, Answer(to_ble, "BL"));
  ASSERT_TRUE(sim.Expect("hf_release ")) << sim.seen;

  // Disconnect, then unpair: the FK notice, and the bond leaves the store.
  // The notice leaves while the command runs, before its reply.
  ASSERT_TRUE(Command("BL", Bl(0x0F)));
  EXPECT_EQ((Bytes{4, 0xc1, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0, 0}), Cmdarg(ReceiveCmd(to_ble, "FK")));
  EXPECT_EQ(Bytes{0}, Answer(to_ble, "BL"));

  // Connected again; the controller reports the ACL link, then its loss:
  // the unit is reported disconnected.
  ASSERT_TRUE(Command("BL", Bl(0x0E)));
  EXPECT_EQ(Bytes{0}, Answer(to_ble, "BL"));
  EXPECT_EQ((Bytes{2, 0xc1, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0, 0}), Cmdarg(ReceiveCmd(to_ble, "FK")));
  sim.Say("acl_up c1c2c3c4c5c6 66");
  EXPECT_EQ((Bytes{2, 0xc1, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0, 0}), Cmdarg(ReceiveCmd(to_ble, "FK")));
  sim.Say("acl_down 66");
  EXPECT_EQ((Bytes{4, 0xc1, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0, 0}), Cmdarg(ReceiveCmd(to_ble, "FK")));
  ASSERT_TRUE(Command("BL", Bl(0x0C)));
  EXPECT_EQ(Bytes{0}, Answer(to_ble, "BL"));
  EXPECT_EQ(std::string::npos, Lower(qvtest::ReadFile("/tmp/fuse_b/fernwick.json")).find("c1c2c3c4c5c6"));
  // Audio without a unit fails.
  ASSERT_TRUE(Command("BL", {0x12}));
  EXPECT_EQ(Bytes{1}, Answer(to_ble, "BL"));
}

// A unit whose service record gives RFCOMM channel 0 has a channel: the
// camera opens its hands-free port on it (which the unit refuses, so the
// pairing ends with failure); a unit without any channel is not opened.
TEST_F(FernwickClassic, RfcommChannelZeroIsAChannel) {
  const Bytes zero = {0xd1, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6};
  const Bytes none = {0xe1, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6};
  sim.Say("classic d1d2d3d4d5d6 HF-Zero 0 2");
  sim.Say("classic e1e2e3e4e5e6 HF-None -1 2");
  ASSERT_TRUE(sim.Handled()) << sim.seen;
  for (const Bytes& unit : {zero, none}) {
    const bool has_channel = unit == zero;
    SCOPED_TRACE(has_channel ? "channel 0" : "no channel");
    ASSERT_TRUE(Command("BL", Bl(0x0B, unit)));
    // The reply and the pairing's end come in either order: the service
    // search is answered on the stack's thread.
    Bytes answer, fk;
    for (int i = 0; i < 100 && (answer.empty() || fk.empty()); ++i) {
      Bytes m = to_ble.Receive(3000ms);
      if (m.empty())
        break;
      Bytes code = qvtest::ElementOf(m, 'A');
      if (code == qvtest::Text("BL"))
        answer = qvtest::ElementOf(m, 'E');
      else if (code == qvtest::Text("FK") && !Cmdarg(m).empty() && Cmdarg(m)[0] == 6)
        fk = Cmdarg(m);
    }
    EXPECT_EQ(Bytes{0}, answer);
    Bytes failed = {6, 1};
    failed.insert(failed.end(), unit.begin(), unit.end());
    failed.push_back(0);
    EXPECT_EQ(failed, fk);
    ASSERT_TRUE(sim.Handled()) << sim.seen;
    EXPECT_EQ(has_channel, sim.seen.find("hf_open " + Lower(qvtest::Hex(unit)) + " 0") != std::string::npos)
        << sim.seen;
  }
}

}  // namespace
