// Pairing the Torvel remote in the sandbox, through the network manager.
// World: qvNet started as at boot, then qvBtMan; mailboxes of the test in
// the places of the Bluetooth daemon ("/to_fwk", created before qvBtMan
// starts), the camera's real-time side ("/to_wif") and the camera's BL
// requester. The checks read what the test's mailboxes receive and the
// network manager's CSI store.
#include <gtest/gtest.h>

#include <string>

#include "qvMailboxes.h"
#include "qvtest/bytes.h"
#include "qvtest/mailbox.h"
#include "qvtest/sandbox.h"
#include "torvel_adv.h"

namespace {

using qvtest::Bytes;
using qvtest::Concat;
using qvtest::ElementOf;
using qvtest::Text;
using namespace std::chrono_literals;

constexpr const char* kCam = "/to_btmcam";

constexpr int CMD = 0x41, CMDARG = 0x42, DST = 0x43, SRC = 0x44, RSPARG = 0x45;

// The next message of `code` and `category` (and first argument byte, when
// not negative); others are passed over.
Bytes waitMsg(qvtest::Mailbox& box, const std::string& code, int category, int arg0 = -1,
              std::chrono::milliseconds timeout = 8000ms) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    Bytes m;
    if (!box.Receive(&m, 200ms) || m.size() < 4 || m[3] != category || ElementOf(m, CMD) != Text(code)) {
      continue;
    }
    const Bytes arg = ElementOf(m, CMDARG);
    if (arg0 < 0 || (!arg.empty() && arg[0] == arg0)) {
      return m;
    }
  }
  return {};
}

Bytes fromFwk(const std::string& code, const Bytes& arg, const std::string& dst = QVMBOXtoBLE) {
  return qvtest::Message(14, {{CMD, Text(code)}, {CMDARG, arg}, {SRC, Text(QVMBOXtoBLE)}, {DST, Text(dst)}});
}

// The Bluetooth daemon's answer to a BL of the manager.
Bytes fwkAnswer(const Bytes& arg, const Bytes& rsp) {
  return qvtest::Message(
      15,
      {{CMD, Text("BL")}, {CMDARG, arg}, {DST, Text(QVMBOXtoBLE)}, {SRC, Text(QVMBOXtoFWK)}, {RSPARG, rsp}});
}

Bytes dataRecord(int conn, const Bytes& packet) {
  return Concat({{2, static_cast<uint8_t>(conn), 0, 0, 0, 21, static_cast<uint8_t>(packet.size())}, packet});
}

// One pairing Torvel in a scan answer: 82-byte entry with the UUID list at
// 20 and the advertising data at 22.
Bytes scanAnswer(const Bytes& addr) {
  Bytes e = Concat({addr, {0, static_cast<uint8_t>(-45)}});
  e.resize(82, 0);
  e[12] = 20;
  e[13] = 2;
  e[16] = 22;
  e[17] = 12;
  const uint8_t lo = static_cast<uint8_t>(TORVEL_PEER_ADV_UUID),
                hi = static_cast<uint8_t>(TORVEL_PEER_ADV_UUID >> 8);
  const Bytes data = {lo, hi, 11, 0x16, lo, hi, TORVEL_ADV_STATUS_PAIRING, TORVEL_ADV_CAP_TORVEL,
                      0,  0,  0,  0,    0,  0};
  std::copy(data.begin(), data.end(), e.begin() + 20);
  return Concat({{0, 1, 1, 0, 1}, e});
}

TEST(BtManPairingSandbox, NewTorvelPairsThroughTheNetworkManager) {
  qvtest::Process qvnet = qvtest::Process::StartDaemon({QVNET_PATH}, "/tmp/qvnet-pair.out");
  ASSERT_TRUE(qvtest::WaitForMailbox(QVMBOXtoQVNET));
  qvtest::Mailbox fwk(QVMBOXtoFWK, 40);
  qvtest::Mailbox wif(QVMBOXtoWIF, 10);
  qvtest::Mailbox cam(kCam, 10);
  qvtest::Process btman = qvtest::Process::StartDaemon({QVBTMAN_PATH}, "/tmp/qvbtman-pair.out");
  ASSERT_TRUE(qvtest::WaitForMailbox(QVMBOXtoBLE));

  // Start-up: capabilities and an empty white list.
  ASSERT_FALSE(waitMsg(fwk, "BL", 14, 0x1B).empty());
  ASSERT_TRUE(qvtest::SendTo(QVMBOXtoBLE, fwkAnswer({0x1B}, {0, 1, 2, 3, 4, 5, 6}), true));
  ASSERT_FALSE(waitMsg(fwk, "BL", 14, 0x06).empty());
  ASSERT_TRUE(qvtest::SendTo(QVMBOXtoBLE, fwkAnswer({0x06, 0x00, 0xFF}, {0, 1, 0, 0, 0}), true));

  // The camera asks to pair; its answer comes back through the network manager.
  const Bytes pairReq =
      qvtest::Message(10, {{CMD, Text("BL")}, {CMDARG, {0x15}}, {SRC, Text(kCam)}, {DST, Text(QVMBOXtoBLE)}});
  ASSERT_TRUE(qvtest::SendTo(QVMBOXtoQVNET, pairReq, true));
  const Bytes pairAns = waitMsg(cam, "BL", 11);
  ASSERT_FALSE(pairAns.empty());
  EXPECT_EQ(ElementOf(pairAns, RSPARG), Bytes{0});

  // The Bluetooth daemon reports the session started: the camera hears 4.
  ASSERT_TRUE(qvtest::SendTo(QVMBOXtoBLE, fromFwk("BM", {0}, QVMBOXtoWIF), true));
  const Bytes started = waitMsg(wif, "BM", 14);
  ASSERT_FALSE(started.empty());
  EXPECT_EQ(ElementOf(started, CMDARG), Bytes{4});
  EXPECT_EQ(ElementOf(waitMsg(fwk, "BL", 14, 0x01), CMDARG), (Bytes{0x01, 0x01}));

  // After the 4-second scan window the scan list is asked for.
  EXPECT_EQ(ElementOf(waitMsg(fwk, "BL", 14, 0x04), CMDARG), (Bytes{0x04, 0x00, 0x64}));
  const Bytes remote = {0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6};
  ASSERT_TRUE(qvtest::SendTo(QVMBOXtoBLE, fwkAnswer({0x04, 0x00, 0x64}, scanAnswer(remote)), true));
  EXPECT_EQ(ElementOf(waitMsg(fwk, "BL", 14, 0x02), CMDARG), Concat({{0x02}, remote, {0x00, 0x03, 0x00}}));

  // The remote connects and pairs over BLE, then over classic Bluetooth.
  ASSERT_TRUE(qvtest::SendTo(QVMBOXtoBLE, fromFwk("BQ", Concat({{0, 7, 0, 0, 0}, remote, {0, 1}})), true));
  EXPECT_EQ(ElementOf(waitMsg(fwk, "BL", 14, 0x1C), CMDARG), (Bytes{0x1C, 0x01}));
  ASSERT_TRUE(qvtest::SendTo(QVMBOXtoBLE, fromFwk("FK", Concat({{5, 0}, remote, {0}})), true));
  EXPECT_EQ(ElementOf(waitMsg(fwk, "BL", 14, 0x07), CMDARG), Concat({{0x07, 8, 1}, remote}));
  EXPECT_EQ(ElementOf(waitMsg(fwk, "BL", 14, 0x0B), CMDARG), Concat({{0x0B}, remote, {0}}));
  ASSERT_TRUE(qvtest::SendTo(QVMBOXtoBLE, fromFwk("FK", Concat({{6, 0}, remote, {0}})), true));
  // The identity hash goes to the remote on its connection.
  const Bytes hash = waitMsg(fwk, "BQ", 14);
  EXPECT_EQ(ElementOf(hash, CMDARG), (Bytes{2, 7, 0, 0, 0, 23, 13, 12, 1, 8, 1, 2, 3, 4, 5, 6, 1, 0, 0, 0}));

  // The remote confirms and gives its language list (French current).
  ASSERT_TRUE(qvtest::SendTo(QVMBOXtoBLE, fromFwk("BQ", dataRecord(7, {0x02, 0x01, 0x0D})), true));
  const Bytes ask = waitMsg(fwk, "BQ", 14);
  EXPECT_EQ(ElementOf(ask, CMDARG), (Bytes{2, 7, 0, 0, 0, 23, 3, 2, 1, 9}));
  ASSERT_TRUE(
      qvtest::SendTo(QVMBOXtoBLE, fromFwk("BQ", dataRecord(7, {0x04, 0x01, 0x0B, 0x00, 0x84})), true));
  EXPECT_EQ(ElementOf(waitMsg(fwk, "BL", 14, 0x03), CMDARG), Concat({{0x03}, remote, {0x00}}));

  // The session ends: the camera hears "stopped normally".
  ASSERT_TRUE(qvtest::SendTo(QVMBOXtoBLE, fromFwk("BM", {1}, QVMBOXtoWIF), true));
  const Bytes stopped = waitMsg(wif, "BM", 14);
  ASSERT_FALSE(stopped.empty());
  EXPECT_EQ(ElementOf(stopped, CMDARG), Bytes{5});

  // The Torvel's language reached the network manager's CSI store.
  qvtest::Mailbox reply("/to_btmci", 2);
  const Bytes ci = qvtest::Message(
      18, {{CMD, Text("ci")}, {CMDARG, {121}}, {SRC, Text("/to_btmci")}, {DST, Text(QVMBOXtoQVNET)}});
  ASSERT_TRUE(qvtest::SendTo(QVMBOXtoQVNET, ci, true));
  const Bytes csi = reply.Receive(3000ms);
  const Bytes rsp = ElementOf(csi, RSPARG);
  ASSERT_GE(rsp.size(), 7u);
  EXPECT_EQ(rsp[1], 121);
  EXPECT_EQ(rsp[6], 4);
  EXPECT_TRUE(btman.Running());
}

}  // namespace
