#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "btsim.h"
#include "gattServer.h"

namespace {

using Bytes = std::vector<uint8_t>;
const uint8_t kPhone[6] = {1, 2, 3, 4, 5, 6};

class GattServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    stack = static_cast<unsigned>(bts_open(1, 115200));
    s = std::make_unique<GattServer>();
    // The hooks are set before init_gatt_server, so the tests rely on it leaving them in place.
    s->hooks.from_ble = [this](uint8_t* p, int n) {
      up.emplace_back(p, p + n);
      return 1;
    };
    // Reads the member at each call, so a test can switch encryption off in the middle of a link.
    s->hooks.security_ok = [this](uint32_t) { return encrypted; };
    s->hooks.txq_empty = [this] { ++empties; };
    ASSERT_EQ(0, init_gatt_server(s.get(), stack));
    ASSERT_EQ(0, start_gatt_server(s.get()));
    // Read after start_gatt_server, since registration has to be done before the phone can address
    // a service by its id.
    control = s->services[0].service_id;
    cammgr = s->services[1].service_id;
    btsim::set_queue_room(-1);
    btsim::phone_connect(9, kPhone, 23);
    // Connecting already sends records up, so both logs are emptied to let the tests count from
    // zero.
    btsim::clear();
    up.clear();
  }
  void TearDown() override { bts_close(stack); }
  // Data record on a stream.
  static Bytes data(uint8_t stream, const Bytes& d) {
    // Type 2, the link as four bytes with the lowest first, the stream, then a one-byte length:
    // data(4, {0xAA, 0xBB}) gives 2 9 0 0 0 4 2 AA BB.
    Bytes r = {2, 9, 0, 0, 0, stream, static_cast<uint8_t>(d.size())};
    r.insert(r.end(), d.begin(), d.end());
    return r;
  }
  // Returns the count of packets still waiting, not the call's result; a test that expects a
  // refusal calls gatt_server_send_packet itself.
  int send(const Bytes& r) {
    int pending = 0;
    gatt_server_send_packet(s.get(), r.data(), static_cast<int>(r.size()), &pending);
    return pending;
  }
  std::vector<std::string> notifies() {
    std::vector<std::string> n;
    for (const std::string& c : btsim::calls())
      if (c.rfind("notify", 0) == 0)
        n.push_back(c);
    return n;
  }

  unsigned stack = 0;
  std::unique_ptr<GattServer> s;
  uint32_t control = 0, cammgr = 0;
  std::vector<Bytes> up;
  bool encrypted = true;
  int empties = 0;
};

TEST_F(GattServerTest, ServiceMaps) {
  EXPECT_EQ(12, s->services[0].attr_num);
  EXPECT_EQ(3, s->services[1].attr_num);
  struct Row {
    int entry;
    uint16_t handle;
    uint32_t type;
    uint16_t stream;
  } rows[] = {{0, 2, ATTR_TYPE_WRITE, 2},
              {1, 4, ATTR_TYPE_NOTIFY, 4},
              {2, 5, ATTR_TYPE_CCC, 4},
              {9, 17, ATTR_TYPE_WRITE, 17},
              {11, 20, ATTR_TYPE_CCC, 19}};
  // A value entry maps to its own handle here, while a CCC maps to the stream it switches: handle
  // 5 to stream 4, handle 20 to stream 19.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.entry);
    const AttrEntry& e = s->services[0].attr[r.entry];
    EXPECT_EQ(r.handle, e.handle);
    EXPECT_EQ(r.type, e.type);
    EXPECT_EQ(r.stream, e.mapped_id);
  }
  EXPECT_EQ(21, s->services[1].attr[0].mapped_id);
  EXPECT_EQ(23, s->services[1].attr[2].mapped_id);
  ServiceMap m;
  BtsAttr bad[1] = {{BTS_ATTR_CHAR_VALUE, 0, 0, {}}};
  EXPECT_EQ(-1, setup_ble_service_table(&m, bad, 1));
  EXPECT_EQ(-3, start_gatt_server(s.get()));  // already registered
}

TEST_F(GattServerTest, LinkRecords) {
  // The id 0x0102 makes the byte order visible as 2, 1, 0, 0, and 185 likewise arrives as 185, 0.
  btsim::phone_connect(0x0102, kPhone, 185);
  // Both services hear the link: two connection records.
  ASSERT_EQ(2u, up.size());
  EXPECT_EQ((Bytes{0, 2, 1, 0, 0, 1, 2, 3, 4, 5, 6, 185, 0}), up[0]);
  btsim::phone_disconnect(0x0102, kPhone);
  ASSERT_EQ(4u, up.size());
  EXPECT_EQ((Bytes{1, 2, 1, 0, 0, 1, 2, 3, 4, 5, 6}), up[3]);
}

TEST_F(GattServerTest, NotifyOnlyAfterCccEnabled) {
  // Dropped rather than queued: once the CCC is on, only the later send shows up as a
  // notification.
  send(data(4, {0xAA, 0xBB}));
  EXPECT_TRUE(notifies().empty());
  btsim::phone_write(9, control, 5, {1, 0});
  ASSERT_EQ(1u, up.size());
  EXPECT_EQ((Bytes{3, 9, 0, 0, 0, 5, 1}), up[0]);
  // The same value again sends no second record; 0 turns it off.
  btsim::phone_write(9, control, 5, {1, 0});
  EXPECT_EQ(1u, up.size());
  send(data(4, {0xAA, 0xBB}));
  EXPECT_EQ((std::vector<std::string>{"notify " + std::to_string(control) + " 9 4 aabb"}), notifies());
  btsim::phone_write(9, control, 5, {0, 0});
  EXPECT_EQ((Bytes{3, 9, 0, 0, 0, 5, 0}), up.back());
  // Reading the CCC gives its word.
  uint32_t txn = btsim::phone_read(9, control, 5);
  EXPECT_EQ("read_rsp " + std::to_string(txn) + " 0000", btsim::calls().back());
  // A new link starts with notifications off.
  btsim::phone_write(9, cammgr, 5, {1, 0});
  btsim::phone_connect(10, kPhone, 23);
  btsim::clear();
  // The record still names link 9, where the CCC was just written on; connecting link 10 is enough
  // to silence it.
  send(data(23, {1, 2}));
  EXPECT_TRUE(notifies().empty());
}

TEST_F(GattServerTest, WriteLengthsAndErrors) {
  // Lengths 2 and 80 are the accepted limits of stream 2, with 1 and 81 just outside; error 13 is
  // ATT's Invalid Attribute Value Length.
  struct Case {
    uint16_t offset;
    size_t len;
    uint16_t value_offset;
    const char* expect;  // last call
    size_t delivered;
  } cases[] = {
      {2, 1, 0, "13", 0},         {2, 81, 0, "13", 0}, {2, 2, 0, "write_rsp", 1},
      {2, 80, 0, "write_rsp", 1}, {5, 3, 0, "13", 0},  // CCC of the wrong length
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.len);
    up.clear();
    btsim::phone_write(9, control, c.offset, Bytes(c.len, 0x20));
    std::string last = btsim::calls().back();
    EXPECT_NE(std::string::npos, last.find(c.expect)) << last;
    EXPECT_EQ(c.delivered, up.size());
    if (c.delivered) {
      EXPECT_EQ(2, up[0][5]);
      // Seven header bytes precede the payload, so the longest write gives a record of 87.
      EXPECT_EQ(c.len + 7, up[0].size());
    }
  }
  uint32_t txn = btsim::phone_read(9, control, 5, 1);
  EXPECT_EQ("error_rsp " + std::to_string(txn) + " 5 11", btsim::calls().back());
  txn = btsim::phone_read(9, control, 4);
  EXPECT_EQ("error_rsp " + std::to_string(txn) + " 4 7", btsim::calls().back());
  encrypted = false;
  // The length is valid, so only the missing encryption can cause this error.
  txn = btsim::phone_write(9, control, 2, {1, 2});
  EXPECT_EQ("error_rsp " + std::to_string(txn) + " 2 5", btsim::calls().back());
  // An offset outside the map gets no response.
  encrypted = true;
  btsim::clear();
  btsim::phone_write(9, control, 3, {1, 2});
  EXPECT_TRUE(btsim::calls().empty());
}

TEST_F(GattServerTest, LongWriteJoined) {
  Bytes first(20, 7), second(20, 8);
  first[0] = 0x20;
  first[1] = 0x26;  // 38 + 2 = 40 bytes
  // The value's second byte plus 2 gives the full length, so after 20 of 40 bytes the server holds
  // the segment and sends nothing up.
  btsim::phone_write(9, cammgr, 2, first, true, 0);
  EXPECT_TRUE(up.empty());
  btsim::phone_write(9, cammgr, 2, second, true, 20);
  ASSERT_EQ(1u, up.size());
  ASSERT_EQ(47u, up[0].size());
  EXPECT_EQ(21, up[0][5]);
  EXPECT_EQ(40, up[0][6]);
  // Index 46 is the last of 7 + 40 bytes and comes from the second segment.
  EXPECT_EQ(8, up[0][46]);
  // A segment at the wrong offset drops the long write; an over-long one is refused.
  btsim::phone_write(9, cammgr, 2, first, true, 0);
  btsim::phone_write(9, cammgr, 2, second, true, 19);
  // This offset would have completed the value had the first segment still been held.
  btsim::phone_write(9, cammgr, 2, second, true, 20);
  EXPECT_EQ(1u, up.size());
  first[1] = 0x50;  // 82 bytes would not fit a record
  btsim::phone_write(9, cammgr, 2, first, true, 0);
  btsim::phone_write(9, cammgr, 2, Bytes(20, 1), true, 20);
  EXPECT_EQ(1u, up.size());
}

TEST_F(GattServerTest, PendingRingWhileQueueFull) {
  btsim::phone_write(9, control, 5, {1, 0});
  btsim::set_queue_room(0);
  int pending = 0;
  for (int i = 0; i < 5; ++i)
    pending = send(data(4, {static_cast<uint8_t>(i), 0}));
  EXPECT_EQ(5, pending);
  Bytes sixth = data(4, {6, 0});
  int p = 0;
  EXPECT_EQ(-1, gatt_server_send_packet(s.get(), sixth.data(), static_cast<int>(sixth.size()), &p));
  btsim::set_queue_room(3);
  // A one-byte record of 128 carries no data and makes the server retry its ring.
  Bytes can = {128};
  EXPECT_EQ(0, gatt_server_send_packet(s.get(), can.data(), 1, &p));
  // Room for three leaves two of the five waiting, and the oldest go first: payloads 0, 1 and 2.
  EXPECT_EQ(2, p);
  auto n = notifies();
  ASSERT_EQ(3u, n.size());
  EXPECT_NE(std::string::npos, n[0].find(" 0000"));
  EXPECT_NE(std::string::npos, n[2].find(" 0200"));
  btsim::set_queue_room(-1);
  gatt_server_send_packet(s.get(), can.data(), 1, &p);
  EXPECT_EQ(0, p);
  // Five and not six, as the refused packet was never stored.
  EXPECT_EQ(5u, notifies().size());
  btsim::buffer_empty(9);
  EXPECT_EQ(2, empties);  // both services hear it
}

}  // namespace
