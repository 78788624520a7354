// The camera-management service: records from the Bluetooth daemon, the
// protobuf carriage between the commander and the network manager, the
// echo feature, and the answers to the Bluetooth daemon.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "btmLog.h"
#include "btmTest.h"
#include "qvCsiKeys.h"
#include "qvLogSinks.h"
#include "qvMailboxes.h"
#include "qvTlv.h"

namespace {

using namespace btmtest;

const Bytes kPhone = {0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5};
const Bytes kOther = {0xD0, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5};

class Carriage : public BtmWorld {
 protected:
  void SetUp() override {
    BtmWorld::SetUp();
    AnswerWhiteList({});
    Take();
  }
  // Feeds a record and checks the daemon's answer to the Bluetooth daemon.
  std::vector<Sent> FeedRecord(const Bytes& record, uint8_t status = 0) {
    Feed(FromFwkBQ(record));
    std::vector<Sent> sent = Take();
    EXPECT_FALSE(sent.empty());
    if (!sent.empty()) {
      EXPECT_EQ(sent.back().mbox, "/to_fwk");
      EXPECT_EQ(sent.back().bytes, Reply(14, "BQ", record, "/to_ble", "/to_ble", {}, {status}));
      sent.pop_back();
    }
    return sent;
  }
  // "PN"/"PB" from the network manager to the phone.
  static Bytes FromQvnet(int category, const std::string& code, const Bytes& ctx, const Bytes& rsp) {
    return qvtest::Message(category, {{TLV_CMD, Text(code)},
                                      {TLV_CMDARG, {}},
                                      {TLV_CONTEXT, ctx},
                                      {TLV_DST, Text(QVMBOXtoBLE)},
                                      {TLV_SRC, Text(QVMBOXtoQVNET)},
                                      {TLV_RSPARG, rsp}});
  }
};

TEST_F(Carriage, PhoneRequestsGoToTheNetworkManagerAndAnswersBack) {
  EXPECT_TRUE(FeedRecord(ConnRecord(1, kPhone)).empty());
  std::vector<Sent> sent = FeedRecord(DataRecord(1, Packet(2, 0x05, {0x08, 0x01})));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].mbox, "/to_qvnet");
  EXPECT_EQ(sent[0].bytes, Msg(14, "PN", {0x08, 0x01}, "/to_ble", "/to_qvnet", {{TLV_CONTEXT, {2, 0x05}}}));
  sent = FeedRecord(DataRecord(1, Packet(3, 0x07, {})));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].bytes, Msg(14, "PB", {}, "/to_ble", "/to_qvnet", {{TLV_CONTEXT, {3, 0x07}}}));

  // The answer and an unsolicited notification go to the commander.
  const Bytes answers[] = {FromQvnet(15, "PN", {2, 0x85}, {0x08, 0x02}),
                           FromQvnet(12, "PN", {2, 0x90}, {0x01}), FromQvnet(15, "PB", {3, 0x87}, {})};
  const Bytes packets[] = {Packet(2, 0x85, {0x08, 0x02}), Packet(2, 0x90, {0x01}), Packet(3, 0x87, {})};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    Feed(answers[i]);
    sent = Take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].mbox, "/to_fwk");
    Bytes record = {2, 1, 0, 0, 0, 23, static_cast<uint8_t>(packets[i].size())};
    for (uint8_t b : packets[i]) {
      record.push_back(b);
    }
    EXPECT_EQ(sent[0].bytes, Msg(14, "BQ", record, "/to_ble", "/to_fwk"));
  }
}

TEST_F(Carriage, OneCommanderUntilItDisconnects) {
  FeedRecord(ConnRecord(1, kPhone));
  FeedRecord(ConnRecord(2, kOther));
  EXPECT_EQ(FeedRecord(DataRecord(1, Packet(2, 1, {}))).size(), 1u);
  EXPECT_TRUE(FeedRecord(DataRecord(2, Packet(2, 1, {}))).empty()) << "refused, answer still success";
  FeedRecord(DisconnRecord(1, kPhone));
  EXPECT_EQ(FeedRecord(DataRecord(2, Packet(3, 1, {}))).size(), 1u);
  Feed(FromQvnet(15, "PB", {3, 0x81}, {}));
  const std::vector<Sent> sent = Take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(ElementOf(sent[0].bytes, TLV_CMDARG)[1], 2) << "to the new commander";
}

TEST_F(Carriage, NetworkManagerMessagesThatCannotBeCarriedDrop) {
  // No commander yet.
  Feed(FromQvnet(15, "PN", {2, 0x85}, {1}));
  FeedRecord(ConnRecord(1, kPhone));
  FeedRecord(DataRecord(1, Packet(2, 1, {})));
  const Bytes bad[] = {
      FromQvnet(15, "PN", {2, 0x85, 0}, {1}),
      FromQvnet(15, "PN", {2}, {1}),
      qvtest::Message(15, {{TLV_CMD, Text("PN")},
                           {TLV_CMDARG, {}},
                           {TLV_DST, Text(QVMBOXtoBLE)},
                           {TLV_SRC, Text(QVMBOXtoQVNET)},
                           {TLV_RSPARG, {1}}}),
      qvtest::Message(15, {{TLV_CMD, Text("PN")},
                           {TLV_CONTEXT, {2, 1}},
                           {TLV_DST, Text(QVMBOXtoBLE)},
                           {TLV_SRC, Text(QVMBOXtoQVNET)}}),
  };
  for (const Bytes& m : bad) {
    Feed(m);
  }
  EXPECT_TRUE(Take().empty());
}

TEST_F(Carriage, FeaturesStreamsAndInvalidPackets) {
  FeedRecord(ConnRecord(4, kPhone));
  // Echo: command 9 and three bytes come back to the same connection.
  std::vector<Sent> sent = FeedRecord(DataRecord(4, Packet(241, 9, {1, 2, 3})));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].mbox, "/to_fwk");
  EXPECT_EQ(PacketOfBQ(sent[0].bytes), (Bytes{0x05, 0xF1, 0x09, 1, 2, 3}));
  EXPECT_EQ(ElementOf(sent[0].bytes, TLV_CMDARG)[1], 4);

  struct Case {
    const char* name;
    Bytes record;
  };
  const Case silent[] = {
      {"test set-up feature", DataRecord(4, Packet(240, 1, {}))},
      {"error feature", DataRecord(4, Packet(255, 1, {}))},
      {"unknown feature", DataRecord(4, Packet(7, 1, {}))},
      {"other stream",
       [] {
         Bytes r = DataRecord(4, Packet(2, 1, {}));
         r[5] = 22;
         return r;
       }()},
      {"length says 5, 7 bytes", DataRecord(4, {0x05, 2, 1, 0, 0, 0, 0})},
      {"continuation", DataRecord(4, {0x82, 2, 1})},
      {"empty packet", DataRecord(4, {0x00})},
      {"echo without command", DataRecord(4, {0x01, 241})},
      {"protobuf without command", DataRecord(4, {0x01, 2})},
      {"torvel without command", DataRecord(4, {0x01, 1})},
  };
  for (const Case& c : silent) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(FeedRecord(c.record).empty());
  }
  // Records that fail the table answer 1.
  FeedRecord(ConnRecord(4, kPhone), 1);
  FeedRecord(DisconnRecord(9, kPhone), 1);
  FeedRecord({2, 4, 0, 0, 0, 21, 40, 1}, 1);
}

TEST_F(Carriage, LongAnswersTravelInLongDataRecords) {
  FeedRecord(ConnRecord(1, kPhone));
  FeedRecord(DataRecord(1, Packet(2, 1, {})));
  struct Case {
    size_t payload;
    uint8_t type;
    size_t recordLen;
  };
  // Packets of 255 and 256 bytes (extended form: payload + 4).
  const Case cases[] = {{251, 2, 255 + 7}, {252, 4, 256 + 8}, {1000, 4, 1004 + 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload);
    Feed(FromQvnet(15, "PN", {2, 0x83}, Bytes(c.payload, 0x6B)));
    const std::vector<Sent> sent = Take();
    ASSERT_EQ(sent.size(), 1u);
    const Bytes rec = ElementOf(sent[0].bytes, TLV_CMDARG);
    ASSERT_EQ(rec.size(), c.recordLen);
    EXPECT_EQ(rec[0], c.type);
    const size_t n = c.payload + 4;
    EXPECT_EQ(rec[6], static_cast<uint8_t>(n));
    if (c.type == 4) {
      EXPECT_EQ(rec[7], static_cast<uint8_t>(n >> 8));
    }
    const Bytes pkt = PacketOfBQ(sent[0].bytes);
    EXPECT_EQ(pkt[0], 0x20 | ((c.payload + 2) >> 8));
    EXPECT_EQ(pkt[1], static_cast<uint8_t>(c.payload + 2));
  }
}

std::string g_log;
void keepLine(int, const char* text) {
  g_log += text;
  g_log += '\n';
}

// The hex of a text as the dumps write it, without the blanks between
// groups.
std::string HexOf(const std::string& text) {
  return qvtest::Hex(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// Every message the daemon receives and sends is dumped when the dump
// levels are raised (">BT" received, "<BT" sent, hexfull). What a phone
// wrote travels in them: its packets in the Bluetooth daemon's records and
// the manager's answers to them, its requests on their way to the network
// manager and back in the answers, the access point's passphrase it set in
// the network manager's CSI notices. None of it reaches the log; the dumps
// keep their labels and layout.
TEST_F(Carriage, DumpsKeepThePhonesPasswordsOutOfTheLog) {
  const std::string password = "Kq7Vx2Zw";
  // RequestConnectNew {ssid "HomeNet", password}.
  const std::string request = std::string("\x0a\x07HomeNet\x12\x08", 11) + password;
  const Bytes req(request.begin(), request.end());
  FeedRecord(ConnRecord(1, kPhone));
  g_log.clear();
  qvLogSetSyslogSink(keepLine);
  g_debug_level = 0xff | BTM_LOG_BIT | QV_DBG_HEXDUMP | QV_DBG_HEXFULL;
  g_debug = 0xffffffff;
  // The request as CONNECT_NEW, as CONNECT, START_SCAN and an unknown id.
  for (uint8_t command : {0x05, 0x04, 0x02, 0x0d}) {
    SCOPED_TRACE(command);
    const std::vector<Sent> sent = FeedRecord(DataRecord(1, Packet(2, command, req)));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(ElementOf(sent[0].bytes, TLV_CMDARG), req);
    // The network manager's answer carries the request back.
    Feed(qvtest::Message(15, {{TLV_CMD, Text("PN")},
                              {TLV_CMDARG, req},
                              {TLV_CONTEXT, {2, static_cast<uint8_t>(command | 0x80)}},
                              {TLV_DST, Text(QVMBOXtoBLE)},
                              {TLV_SRC, Text(QVMBOXtoATH)},
                              {TLV_RSPARG, {0x08, 0x01}}}));
    EXPECT_EQ(Take().size(), 1u);
  }
  // The access point's passphrase and SSID as the network manager notifies
  // them: passed on to the Bluetooth daemon.
  const std::string pwSsid = "p" + password + "-CAMNET";
  const std::string record = std::string(1, static_cast<char>(CSI_APP_PW_SSID)) +
                             static_cast<char>(pwSsid.size()) + std::string(3, '\0') + pwSsid;
  const Bytes csi(record.begin(), record.end());
  ExpectPassedOn(Msg(18, "CN", csi, QVMBOXtoQVNET, QVMBOXtoBLE), QVMBOXtoFWK);
  qvLogSetSyslogSink(nullptr);

  EXPECT_NE(g_log.find("        >BT 00000000  "), std::string::npos) << g_log;
  EXPECT_NE(g_log.find("        <BT 00000000  "), std::string::npos) << g_log;
  EXPECT_NE(g_log.find("2a2a2a2a 2a2a2a2a"), std::string::npos) << g_log;
  std::string bare = g_log;  // the dumps' hex without the blanks of its groups
  bare.erase(std::remove(bare.begin(), bare.end(), ' '), bare.end());
  for (size_t i = 0; i + 4 <= password.size(); ++i) {
    const std::string piece = password.substr(i, 4);
    EXPECT_EQ(g_log.find(piece), std::string::npos) << piece << "\n" << g_log;
    EXPECT_EQ(bare.find(HexOf(piece)), std::string::npos) << piece << "\n" << g_log;
  }
}

}  // namespace
