// Camera-management packets and their GATT stream records, and the table of
// connected BLE peers.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "bleDevHandler.h"
#include "camMgrPkt.h"
#include "qvLog.h"
#include "qvLogSinks.h"
#include "sm_helper.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Pins the return codes and byte layouts of the packet and record functions, then drives the
// device table through UpdateStatus with records built by hand. The packet tests call the
// functions directly. The table tests use a fixture that sets up a fresh handler and registers
// three callbacks, which append what they receive to global vectors. Those vectors and the global
// handler pointer outlive a test, so SetUp has to set or clear them before the first record goes
// in.
void quietSyslog(int, const char*) {}

// Log lines go nowhere; the logging bit and level are on so their
// formatting runs.
class Quiet : public testing::Test {
 protected:
  void SetUp() override {
    qvLogSetSyslogSink(quietSyslog);
    // TearDown does not put this global back, so the value stays set after the test.
    g_debug_level = 0x4024;
  }
  void TearDown() override { qvLogSetSyslogSink(nullptr); }
};

// An extended packet of length L (zero bytes after the header).
Bytes extendedOf(int l) {
  // L counts the bytes after the two header bytes, so the whole packet is 2 + L long.
  Bytes p(static_cast<size_t>(2 + l), 0);
  // The high bits of L share byte 0 with the form bit 0x20, so L must stay below 0x2000. L = 0x102
  // gives 0x21, 0x02 and 260 bytes in all.
  p[0] = static_cast<uint8_t>(0x20 | (l >> 8));
  p[1] = static_cast<uint8_t>(l);
  return p;
}

TEST_F(Quiet, CheckValidCases) {
  struct Case {
    const char* name;
    Bytes pkt;
    int expect;
  };
  // A general packet must be exactly 1 + L bytes long and an extended one 2 + L; a mismatch gives
  // -2 or -3. The rows with flag or form bits keep a fitting length (L = 3 in 4 bytes), so those
  // bits alone cause the refusal.
  const Case cases[] = {
      {"general, L=3", {0x03, 0x02, 0x05, 0xAA}, 0},
      {"general, L=0 alone", {0x00}, 0},
      {"general, says L=5 but 7 bytes", {0x05, 1, 2, 3, 4, 5, 6}, -2},
      {"general, one byte short", {0x03, 0x02, 0x05}, -2},
      {"empty", {}, -2},
      {"continuation flag", {0x83, 0x02, 0x05, 0xAA}, -1},
      {"length form 10", {0x43, 0x02, 0x05, 0xAA}, -12},
      {"length form 11", {0x63, 0x02, 0x05, 0xAA}, -12},
      {"extended, L=2", {0x20, 0x02, 0x02, 0x07}, 0},
      {"extended, L=0x102", extendedOf(0x102), 0},
      {"extended, one byte", {0x20}, -3},
      {"extended, length mismatch", {0x20, 0x05, 0x02, 0x07}, -3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // For the empty row data() may be null, so the size of 0 has to decide the result.
    EXPECT_EQ(CamMgrService_packet_CheckValid(c.pkt.data(), static_cast<int>(c.pkt.size())), c.expect);
  }
}

TEST_F(Quiet, ExtractGivesContextAndPayload) {
  const Bytes general = {0x05, 0x02, 0x09, 0x0A, 0x0B, 0x0C};
  CMSPktInfo info;
  // L = 5 covers the feature id, the command id and the payload, which leaves 5 - 2 = 3 payload
  // bytes.
  ASSERT_EQ(Extract_ProtoBuff_from_CMSPkt(&info, general.data(), 6), 0);
  EXPECT_EQ(info.ctx_len, 2);
  EXPECT_EQ(info.feature_id, 2);
  EXPECT_EQ(info.cmd_id, 9);
  EXPECT_EQ(info.payload_len, 3);
  // The payload pointer points into the packet itself, so the packet has to outlive the info.
  EXPECT_EQ(info.payload, general.data() + 3);

  // The second length byte moves everything along by one: ids at offsets 2 and 3, payload at 4,
  // with 3 - 2 = 1 byte.
  const Bytes extended = {0x20, 0x03, 0x03, 0x01, 0x7F};
  ASSERT_EQ(Extract_ProtoBuff_from_CMSPkt(&info, extended.data(), 5), 0);
  EXPECT_EQ(info.feature_id, 3);
  EXPECT_EQ(info.cmd_id, 1);
  EXPECT_EQ(info.payload_len, 1);
  EXPECT_EQ(info.payload[0], 0x7F);

  // A packet without its CMD_ID has no context to carry.
  const Bytes featureOnly = {0x01, 0x02};
  EXPECT_EQ(Extract_ProtoBuff_from_CMSPkt(&info, featureOnly.data(), 2), -1);
  // The length says 5 but one byte follows. Extraction reports -1 for this, not the -2 of the
  // validity check.
  const Bytes bad = {0x05, 0x02};
  EXPECT_EQ(Extract_ProtoBuff_from_CMSPkt(&info, bad.data(), 2), -1);
}

TEST_F(Quiet, FillPicksTheFormByTheGattSize) {
  Bytes payload(1488);
  for (size_t i = 0; i < payload.size(); ++i) {
    // Byte i holds i modulo 256, so a payload copied from a slightly wrong offset fails the
    // memcmp.
    payload[i] = static_cast<uint8_t>(i);
  }
  uint8_t buf[CAM_MGR_PKT_AREA];
  int n = 0;
  // 17 bytes of payload: a 20-byte general packet.
  ASSERT_EQ(CamMgrService_packet_Fill(buf, sizeof buf, &n, 2, 0x81, payload.data(), 17), 0);
  // One header byte, two ids and 17 payload bytes make 20; byte 0 is L = 19.
  EXPECT_EQ(n, 20);
  EXPECT_EQ(Bytes(buf, buf + 3), (Bytes{19, 2, 0x81}));
  EXPECT_EQ(std::memcmp(buf + 3, payload.data(), 17), 0);
  // 18 bytes: a 22-byte extended packet, byte 0 0x20, byte 1 20.
  ASSERT_EQ(CamMgrService_packet_Fill(buf, sizeof buf, &n, 2, 0x81, payload.data(), 18), 0);
  // In the general form this packet would take 21 bytes, one more than the 20 that still fit. The
  // extended header adds another, so a filled packet is never 21 bytes long.
  EXPECT_EQ(n, 22);
  EXPECT_EQ(Bytes(buf, buf + 4), (Bytes{0x20, 20, 2, 0x81}));
  // The largest payload of the area.
  ASSERT_EQ(CamMgrService_packet_Fill(buf, sizeof buf, &n, 1, 1, payload.data(), CAM_MGR_PAYLOAD_MAX), 0);
  EXPECT_EQ(n, CAM_MGR_PKT_AREA);
  EXPECT_EQ(buf[0], 0x20 | ((CAM_MGR_PAYLOAD_MAX + 2) >> 8));
  EXPECT_EQ(buf[1], (CAM_MGR_PAYLOAD_MAX + 2) & 0xFF);
  EXPECT_EQ(CamMgrService_packet_CheckValid(buf, n), 0) << "a filled packet checks valid";
  // One byte over the maximum is refused even though the buffer is the full area; a negative
  // length gets the same code.
  EXPECT_EQ(CamMgrService_packet_Fill(buf, sizeof buf, &n, 1, 1, payload.data(), CAM_MGR_PAYLOAD_MAX + 1),
            -1);
  EXPECT_EQ(CamMgrService_packet_Fill(buf, sizeof buf, &n, 1, 1, payload.data(), -1), -1);
}

TEST_F(Quiet, RecordFormBySize) {
  Bytes pkt(256, 0x5A);
  Bytes rec(300);
  // 255 bytes: a Data record with a one-byte length.
  ASSERT_EQ(CamMgr_build_record(rec.data(), 300, 0x01020304, pkt.data(), 255), 262);
  // The connection id is written low byte first, so 0x01020304 becomes 04 03 02 01.
  EXPECT_EQ(Bytes(rec.begin(), rec.begin() + 7), (Bytes{2, 0x04, 0x03, 0x02, 0x01, 23, 255}));
  // 256 bytes: a Long_Data record with a two-byte length.
  ASSERT_EQ(CamMgr_build_record(rec.data(), 300, 7, pkt.data(), 256), 264);
  // The length is also low byte first: 256 is 00 01. The header grows to 8 bytes, which gives 264
  // in all.
  EXPECT_EQ(Bytes(rec.begin(), rec.begin() + 8), (Bytes{4, 7, 0, 0, 0, 23, 0x00, 0x01}));
  EXPECT_EQ(rec[8], 0x5A);
  // The record needs 264 bytes and the buffer is declared as 200.
  EXPECT_EQ(CamMgr_build_record(rec.data(), 200, 7, pkt.data(), 256), -1);
}

// Device table.

struct Call {
  int type;
  int connID;
  Bytes addr;
  bool fromTable;
};
std::vector<Call> g_calls;
// onConn dereferences this without a check, so it must be set before a record is fed.
BLEDevHandler* g_h = nullptr;
int onConn(BLEDevice* dev, int type, int connID, const uint8_t* addr) {
  // Tells a slot of the table from a record built elsewhere by testing whether the pointer lies
  // inside devList.
  const bool fromTable = dev >= g_h->devList && dev < g_h->devList + g_h->devCapacity;
  // The six address bytes are copied, so the entry stays usable after the callback returns.
  g_calls.push_back({type, connID, Bytes(addr, addr + 6), fromTable});
  return 0;
}
std::vector<Bytes> g_recv;
int onRecv(BLEDevice*, uint8_t stream, const uint8_t* data, int len) {
  Bytes b(data, data + len);
  // The stream number goes in front of the data, so one vector comparison checks both.
  b.insert(b.begin(), stream);
  g_recv.push_back(b);
  return 0;
}
std::vector<Bytes> g_tx;
int onTx(BLEDevice*, const uint8_t* rec, int len, int) {
  g_tx.emplace_back(rec, rec + len);
  return 0;
}

// Layout: type 0, the id in four bytes low byte first (16 bits of it used here), six address bytes
// ending in last, a zero, and the device type 9.
Bytes connRecord(int id, uint8_t last) {
  return {
      0, static_cast<uint8_t>(id), static_cast<uint8_t>(id >> 8), 0, 0, 0xA0, 0xA1, 0xA2, 0xA3, 0xA4, last, 0,
      9};
}

class DevTable : public Quiet {
 protected:
  void SetUp() override {
    // The sink has to be in place before the handler starts, so that log lines from its set-up are
    // swallowed too.
    Quiet::SetUp();
    ASSERT_EQ(InitBLEDevHandler(&h_), 0);
    g_h = &h_;
    SetConnCallback(&h_, onConn);
    SetRecvCallback(&h_, onRecv);
    SetTxCallback(&h_, onTx);
    g_calls.clear();
    g_recv.clear();
    g_tx.clear();
  }
  void TearDown() override {
    // The handler goes first, while the quiet sink is still installed.
    DeinitBLEDevHandler(&h_);
    Quiet::TearDown();
  }
  int update(const Bytes& r) { return UpdateStatus(&h_, r.data(), static_cast<int>(r.size())); }
  BLEDevHandler h_;
};

TEST_F(DevTable, TenDevicesFitTheEleventhAndADuplicateAreRefused) {
  for (int i = 1; i <= 10; ++i) {
    EXPECT_EQ(update(connRecord(i, static_cast<uint8_t>(i))), 0);
  }
  EXPECT_EQ(h_.devNum, 10);
  BLEDevice extra = {11, {}, DEV_STATUS_CONNECTED, 0};
  EXPECT_EQ(AddDevice(&h_, &extra), -4);
  // UpdateStatus reports a plain -1 where AddDevice itself gives -4 for a full table.
  EXPECT_EQ(update(connRecord(11, 11)), -1);
  // The table is still full here, yet the result is -3, so a duplicate id is detected before the
  // lack of a free slot.
  BLEDevice dup = {3, {9, 9, 9, 9, 9, 9}, DEV_STATUS_CONNECTED, 0};
  EXPECT_EQ(AddDevice(&h_, &dup), -3);
  EXPECT_EQ(FindDevice(&h_, 3)->addr[5], 3) << "the first record stays as it was";
  EXPECT_EQ(FindDevice(&h_, 3)->dev_type, 9);
  EXPECT_EQ(FindDevice(&h_, 3)->devStatus, DEV_STATUS_USED | DEV_STATUS_CONNECTED);
}

TEST_F(DevTable, CallbacksGetTheBuiltRecordOnConnAndTheSlotOtherwise) {
  ASSERT_EQ(update(connRecord(0x105, 0xB5)), 0);
  ASSERT_EQ(update({5, 0x05, 0x01, 0, 0, 0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xB5}), 0);
  ASSERT_EQ(update({1, 0x05, 0x01, 0, 0, 0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xB5}), 0);
  ASSERT_EQ(g_calls.size(), 3u);
  EXPECT_EQ(g_calls[0].type, 0);
  // For a new connection the callback gets a record outside devList, so a pointer kept from it is
  // not the table's slot.
  EXPECT_FALSE(g_calls[0].fromTable);
  EXPECT_EQ(g_calls[0].connID, 0x05) << "the low 8 bits of the connection id";
  EXPECT_EQ(g_calls[0].addr, (Bytes{0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xB5}));
  EXPECT_EQ(g_calls[1].type, 5);
  EXPECT_TRUE(g_calls[1].fromTable);
  EXPECT_EQ(g_calls[2].type, 1);
  EXPECT_TRUE(g_calls[2].fromTable);
  EXPECT_EQ(h_.devNum, 0);
  // A disconnection of an unknown device fails the record.
  EXPECT_EQ(update({1, 0x05, 0x01, 0, 0, 0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xB5}), -1);
}

TEST_F(DevTable, CommanderRoleEndsWithTheDisconnection) {
  ASSERT_EQ(update(connRecord(1, 1)), 0);
  ASSERT_EQ(update(connRecord(2, 2)), 0);
  EXPECT_EQ(FindBLECommander(&h_), nullptr);
  EXPECT_EQ(SetBLECommander(&h_, FindDevice(&h_, 1)), 0);
  // Setting the present commander again succeeds; another device is refused while the role is
  // taken.
  EXPECT_EQ(SetBLECommander(&h_, FindDevice(&h_, 1)), 0);
  EXPECT_EQ(SetBLECommander(&h_, FindDevice(&h_, 2)), -1);
  BLEDevice stranger = {9, {}, 0, 0};
  ASSERT_EQ(update({1, 1, 0, 0, 0, 0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 1}), 0);
  // The role is free by now, so -2 comes from the stranger not being a device of the table.
  EXPECT_EQ(SetBLECommander(&h_, &stranger), -2);
  EXPECT_EQ(SetBLECommander(&h_, FindDevice(&h_, 2)), 0);
  EXPECT_EQ(FindBLECommander(&h_)->connID, 2);
}

TEST_F(DevTable, DataNotifyAndBoundsOfRecords) {
  ASSERT_EQ(update(connRecord(4, 4)), 0);
  EXPECT_EQ(update({2, 4, 0, 0, 0, 21, 3, 0x01, 0x02, 0x03}), 0);
  EXPECT_EQ(update({4, 4, 0, 0, 0, 21, 2, 0, 0x0A, 0x0B}), 0);
  ASSERT_EQ(g_recv.size(), 2u);
  EXPECT_EQ(g_recv[0], (Bytes{21, 1, 2, 3}));
  EXPECT_EQ(g_recv[1], (Bytes{21, 0x0A, 0x0B}));
  EXPECT_EQ(update({3, 4, 0, 0, 0, 0, 1}), 0);
  EXPECT_TRUE(FindDevice(&h_, 4)->devStatus & DEV_STATUS_NOTIFY);
  EXPECT_EQ(update({3, 4, 0, 0, 0, 0, 0}), 0);
  EXPECT_FALSE(FindDevice(&h_, 4)->devStatus & DEV_STATUS_NOTIFY);

  struct Case {
    const char* name;
    Bytes rec;
  };
  // Device 4 is connected throughout, so the refusals come from the record lengths and not from an
  // unknown peer.
  const Case refused[] = {
      {"head only", {2, 4, 0, 0}},
      {"data length beyond the record", {2, 4, 0, 0, 0, 21, 9, 1, 2}},
      {"long length beyond the record", {4, 4, 0, 0, 0, 21, 0xFF, 0xFF, 1}},
      {"short Conn", {0, 8, 0, 0, 0, 1, 2, 3}},
      {"short Disconn", {1, 4, 0, 0, 0, 1}},
      {"short Ntfy_CCC", {3, 4, 0, 0, 0, 0}},
      {"short Conn_On", {5, 4, 0, 0, 0, 1, 2}},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(update(c.rec), -1);
  }
  // The count is still 2: no refused record reached the receive callback.
  EXPECT_EQ(g_recv.size(), 2u);
  EXPECT_EQ(update({2, 9, 0, 0, 0, 21, 0}), 0) << "unknown device: logged and ignored";
  EXPECT_EQ(update({77, 4, 0, 0, 0}), 0) << "unknown type: logged";
  SetRecvCallback(&h_, nullptr);
  // Device 4 is known and the record is well formed; what is absent is the callback, and that is
  // an error, unlike an unknown device.
  EXPECT_EQ(update({2, 4, 0, 0, 0, 21, 0}), -1);
}

TEST_F(DevTable, ResizeAndSend) {
  ASSERT_EQ(update(connRecord(1, 1)), 0);
  ASSERT_EQ(update(connRecord(2, 2)), 0);
  // Two devices are in use, so one slot cannot hold them, and the capacity stays as it was.
  EXPECT_EQ(ResizeCapacity(&h_, 1), -10);
  EXPECT_EQ(h_.devCapacity, 10);
  // Asking for more slots reports success but leaves the capacity at 10.
  EXPECT_EQ(ResizeCapacity(&h_, 12), 0);
  EXPECT_EQ(h_.devCapacity, 10);
  EXPECT_EQ(ResizeCapacity(&h_, 2), 0);
  EXPECT_EQ(FindDevice(&h_, 2)->addr[5], 2);
  EXPECT_EQ(FindFreeSlot(&h_), nullptr);

  const Bytes rec = {2, 2, 0, 0, 0, 23, 1, 0x42};
  // The target is found from the connection id inside the record, and the bytes reach the callback
  // unchanged.
  EXPECT_EQ(SendToDevice(&h_, rec.data(), 8), 0);
  ASSERT_EQ(g_tx.size(), 1u);
  EXPECT_EQ(g_tx[0], rec);
  const Bytes other = {2, 5, 0, 0, 0, 23, 1, 0x42};
  EXPECT_EQ(SendToDevice(&h_, other.data(), 8), -30);
  SetTxCallback(&h_, nullptr);
  // The same record as before, for a connected device: -20 stands for the absent callback, -30 for
  // an unknown connection.
  EXPECT_EQ(SendToDevice(&h_, rec.data(), 8), -20);
  EXPECT_EQ(SendToDevice(nullptr, rec.data(), 8), -1);
  EXPECT_EQ(AddDevice(nullptr, nullptr), -1);
  EXPECT_EQ(AddDevice(&h_, nullptr), -2);
  EXPECT_EQ(RemoveDevice(&h_, 99), -2);
  EXPECT_EQ(ClearDevice(&h_, nullptr), -1);
}

}  // namespace
