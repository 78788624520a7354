// The Bluetooth manager in the sandbox. World: qvNet started as at boot (it
// detaches), then qvBtMan (it detaches too) once the Bluetooth daemon's
// inbox is there, as at boot; mailboxes of the test stand in for the
// Bluetooth daemon ("/to_fwk"), the Wi-Fi manager ("/to_ath") and a client
// of the network manager. A start without "/to_fwk" runs first, on its own.
// Everything the test says reaches the daemons through their inboxes; the
// checks read what arrives in the test's mailboxes, the system log and
// /proc.
#include <gtest/gtest.h>
#include <mqueue.h>
#include <sys/syscall.h>

#include <sstream>
#include <string>
#include <vector>

#include "qvMailboxes.h"
#include "qvtest/bytes.h"
#include "qvtest/mailbox.h"
#include "qvtest/sandbox.h"

namespace {

using qvtest::Bytes;
using qvtest::Concat;
using qvtest::Elem;
using qvtest::ElementOf;
using qvtest::Text;
using namespace std::chrono_literals;

constexpr const char* kClient = "/to_btmclient";

constexpr int CMD = 0x41, CMDARG = 0x42, DST = 0x43, SRC = 0x44, RSPARG = 0x45, CONTEXT = 0x46;

// The next message with TLV_CMD `code` in `box`; others are skipped.
Bytes receiveCode(qvtest::Mailbox& box, const std::string& code, std::chrono::milliseconds timeout = 5000ms) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    Bytes m;
    if (box.Receive(&m, 200ms) && ElementOf(m, CMD) == Text(code)) {
      return m;
    }
  }
  return {};
}

// A start before the Bluetooth daemon made "/to_fwk": the capabilities
// request, sent once, cannot be sent, and the manager ends (status -1 after
// the ASSERT line) instead of living on without the identity hash.
TEST(BtManStart, EndsWithoutTheBluetoothDaemonsInbox) {
  const size_t mark = qvtest::SyslogMark();
  qvtest::Process btman = qvtest::Process::StartDaemon({QVBTMAN_PATH}, "/tmp/qvbtman-nofwk.out");
  EXPECT_TRUE(qvtest::WaitForSyslog("ASSERT:", mark));
  EXPECT_TRUE(qvtest::WaitForSyslog("qvMbox_txopen(QVMBOXtoFWK", mark));
  EXPECT_TRUE(qvtest::WaitFor([&] { return !btman.Running(); }, 10000ms)) << "qvBtMan still runs";
  btman.Stop(SIGKILL);
  // The next start is waited for by its inbox.
  mq_unlink(QVMBOXtoBLE);
}

class BtManSandbox : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    qvnet_ = new qvtest::Process(qvtest::Process::StartDaemon({QVNET_PATH}, "/tmp/qvnet-btman.out"));
    ASSERT_TRUE(qvtest::WaitForMailbox(QVMBOXtoQVNET));
    fwk_ = new qvtest::Mailbox(QVMBOXtoFWK, 40);
    ath_ = new qvtest::Mailbox(QVMBOXtoATH, 10);
    client_ = new qvtest::Mailbox(kClient, 2);
    btman_ = new qvtest::Process(qvtest::Process::StartDaemon({QVBTMAN_PATH}, "/tmp/qvbtman.out"));
    ASSERT_TRUE(qvtest::WaitForMailbox(QVMBOXtoBLE));
    // The start asks the Bluetooth daemon for its capabilities (BT_GET_CAP),
    // then the accessory machine asks for the white list.
    const Bytes capabilities = receiveCode(*fwk_, "BL");
    EXPECT_EQ(ElementOf(capabilities, CMDARG), Bytes{0x1B});
    const Bytes whiteList = receiveCode(*fwk_, "BL");
    ASSERT_FALSE(ElementOf(whiteList, CMDARG).empty());
    EXPECT_EQ(ElementOf(whiteList, CMDARG)[0], 0x06);
  }
  static void TearDownTestSuite() {
    delete client_;
    delete ath_;
    delete fwk_;
    delete btman_;
    delete qvnet_;
  }
  void SetUp() override {
    ASSERT_TRUE(btman_->Running());
    ASSERT_TRUE(qvnet_->Running());
  }
  void TearDown() override { EXPECT_TRUE(btman_->Running()); }

  static Bytes fromFwk(const std::string& code, const Bytes& arg) {
    return qvtest::Message(
        14, {{CMD, Text(code)}, {CMDARG, arg}, {SRC, Text(QVMBOXtoBLE)}, {DST, Text(QVMBOXtoBLE)}});
  }
  static Bytes dataRecord(int conn, const Bytes& packet) {
    return Concat(
        {{2, static_cast<uint8_t>(conn), 0, 0, 0, 21, static_cast<uint8_t>(packet.size())}, packet});
  }

  static qvtest::Process* qvnet_;
  static qvtest::Process* btman_;
  static qvtest::Mailbox* fwk_;
  static qvtest::Mailbox* ath_;
  static qvtest::Mailbox* client_;
};

qvtest::Process* BtManSandbox::qvnet_ = nullptr;
qvtest::Process* BtManSandbox::btman_ = nullptr;
qvtest::Mailbox* BtManSandbox::fwk_ = nullptr;
qvtest::Mailbox* BtManSandbox::ath_ = nullptr;
qvtest::Mailbox* BtManSandbox::client_ = nullptr;

// A phone's network-management request over BLE reaches the Wi-Fi manager
// through the network manager, and its answer comes back as a packet for
// the phone on stream 23.
TEST_F(BtManSandbox, PhoneProtobufRequestRoundTrip) {
  const Bytes conn = {0, 1, 0, 0, 0, 0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0, 1};
  ASSERT_TRUE(qvtest::SendTo(QVMBOXtoBLE, fromFwk("BQ", conn), true));
  Bytes answer = receiveCode(*fwk_, "BQ");
  ASSERT_FALSE(answer.empty());
  EXPECT_EQ(answer[3], 15);
  EXPECT_EQ(ElementOf(answer, RSPARG), Bytes{0});

  const Bytes packet = {0x04, 0x02, 0x02, 0x08, 0x01};  // feature 2, command 2, two protobuf bytes
  ASSERT_TRUE(qvtest::SendTo(QVMBOXtoBLE, fromFwk("BQ", dataRecord(1, packet)), true));
  answer = receiveCode(*fwk_, "BQ");
  EXPECT_EQ(answer[3], 15) << "the record itself is answered";
  const Bytes request = receiveCode(*ath_, "PN");
  ASSERT_FALSE(request.empty());
  EXPECT_EQ(request[3], 14);
  EXPECT_EQ(ElementOf(request, CMDARG), (Bytes{0x08, 0x01}));
  EXPECT_EQ(ElementOf(request, CONTEXT), (Bytes{2, 2}));
  EXPECT_EQ(ElementOf(request, SRC), Text(QVMBOXtoBLE));

  // The Wi-Fi manager answers as it does: category 15, to the requester.
  const Bytes reply = qvtest::Message(15, {{CMD, Text("PN")},
                                           {CMDARG, {0x08, 0x01}},
                                           {CONTEXT, {2, 0x82}},
                                           {DST, Text(QVMBOXtoBLE)},
                                           {SRC, Text(QVMBOXtoATH)},
                                           {RSPARG, {0x0A, 0x03, 0x61, 0x62, 0x63}}});
  ASSERT_TRUE(qvtest::SendTo(QVMBOXtoQVNET, reply, true));
  const Bytes out = receiveCode(*fwk_, "BQ");
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out[3], 14);
  EXPECT_EQ(ElementOf(out, CMDARG),
            (Bytes{2, 1, 0, 0, 0, 23, 8, 0x07, 0x02, 0x82, 0x0A, 0x03, 0x61, 0x62, 0x63}));
  EXPECT_EQ(ElementOf(out, DST), Text(QVMBOXtoFWK));
}

// A client's BL goes to the Bluetooth daemon and the daemon's answer back
// to the client; a refused sub-command is answered by the manager itself.
TEST_F(BtManSandbox, ClientBlRoundTrip) {
  const Bytes req = qvtest::Message(
      2, {{CMD, Text("BL")}, {CMDARG, {4, 0, 10}}, {SRC, Text(kClient)}, {DST, Text(QVMBOXtoBLE)}});
  ASSERT_TRUE(qvtest::SendTo(QVMBOXtoQVNET, req, true));
  Bytes atFwk = receiveCode(*fwk_, "BL");
  ASSERT_FALSE(atFwk.empty());
  EXPECT_EQ(atFwk[3], 2);
  EXPECT_EQ(ElementOf(atFwk, CMDARG), (Bytes{4, 0, 10}));
  EXPECT_EQ(ElementOf(atFwk, SRC), Text(kClient));

  // The Bluetooth daemon's answer: category + 1, addresses swapped.
  const Bytes page = {0, 3, 0, 0, 0};
  const Bytes fwkAnswer = qvtest::Message(3, {{CMD, Text("BL")},
                                              {CMDARG, {4, 0, 10}},
                                              {DST, Text(kClient)},
                                              {SRC, Text(QVMBOXtoBLE)},
                                              {RSPARG, page}});
  ASSERT_TRUE(qvtest::SendTo(QVMBOXtoBLE, fwkAnswer, true));
  Bytes atClient = receiveCode(*client_, "BL");
  ASSERT_FALSE(atClient.empty());
  EXPECT_EQ(atClient[3], 3);
  EXPECT_EQ(ElementOf(atClient, RSPARG), page);

  const Bytes refused =
      qvtest::Message(2, {{CMD, Text("BL")}, {CMDARG, {5}}, {SRC, Text(kClient)}, {DST, Text(QVMBOXtoBLE)}});
  ASSERT_TRUE(qvtest::SendTo(QVMBOXtoQVNET, refused, true));
  atClient = receiveCode(*client_, "BL");
  ASSERT_FALSE(atClient.empty());
  EXPECT_EQ(atClient[3], 3);
  EXPECT_EQ(ElementOf(atClient, RSPARG), Bytes{1});
}

// Bytes that are no message, or lack what the router needs, cost only
// themselves; the daemon answers the next record.
TEST_F(BtManSandbox, MalformedInputIsDropped) {
  const size_t mark = qvtest::SyslogMark();
  const Bytes junk[] = {
      {0x00, 0x02},
      {0x00, 0x40, 0x00, 0x0E, 0x00, 0x00, 0x02, 0x41, 'B', 'Q'},
      qvtest::Message(14, {{CMD, Text("BQ")}, {CMDARG, {2, 9}}}),
      qvtest::Message(14, {{SRC, Text(QVMBOXtoBLE)}}),
      qvtest::Message(15, {{CMD, Text("PN")}, {SRC, Text(QVMBOXtoQVNET)}, {DST, Text(QVMBOXtoBLE)}}),
      qvtest::Message(
          15, {{CMD, Text("YY")}, {CMDARG, {0}}, {SRC, Text(QVMBOXtoQVNET)}, {DST, Text(QVMBOXtoBLE)}}),
  };
  for (const Bytes& m : junk) {
    ASSERT_TRUE(qvtest::SendTo(QVMBOXtoBLE, m, true));
  }
  EXPECT_TRUE(qvtest::WaitForSyslog("dropped", mark));
  const Bytes ccc = {3, 1, 0, 0, 0, 0, 1};
  ASSERT_TRUE(qvtest::SendTo(QVMBOXtoBLE, fromFwk("BQ", ccc), true));
  const Bytes answer = receiveCode(*fwk_, "BQ");
  ASSERT_FALSE(answer.empty());
  EXPECT_EQ(ElementOf(answer, CMDARG), ccc);
  EXPECT_TRUE(btman_->Running());
}

// The system call the daemon's main thread is blocked in, or -1.
long blockedIn(pid_t pid) {
  std::istringstream in(qvtest::ReadFile("/proc/" + std::to_string(pid) + "/syscall"));
  long call = -1;
  return in >> call ? call : -1;
}

// A full "/to_fwk" holds the answer back until the Bluetooth daemon reads
// one message; then it is delivered and the manager goes on.
TEST_F(BtManSandbox, AFullPeerInboxIsWaitedFor) {
  const Bytes filler = fromFwk("ZZ", {0});
  int queued = 0;
  while (qvtest::SendTo(QVMBOXtoFWK, filler)) {
    ++queued;
  }
  ASSERT_EQ(queued, 40);
  const Bytes ccc = {3, 1, 0, 0, 0, 0, 1};
  ASSERT_TRUE(qvtest::SendTo(QVMBOXtoBLE, fromFwk("BQ", ccc), true));
  // The manager waits in the send for room.
  EXPECT_TRUE(qvtest::WaitFor([&] { return blockedIn(btman_->pid()) == SYS_mq_timedsend; }, 5000ms));
  const Bytes answer = receiveCode(*fwk_, "BQ");
  ASSERT_FALSE(answer.empty());
  EXPECT_EQ(ElementOf(answer, CMDARG), ccc);
  EXPECT_TRUE(fwk_->Empty());
  EXPECT_TRUE(btman_->Running());
}

}  // namespace
