/*
 * Checks how DataRouter passes records between GATT, the mailbox, btman and the BLE SDK. The
 * fixture replaces the router's hooks with lambdas that append what they receive to vectors; a
 * test feeds byte records to one of the router's entry functions and then reads those vectors. The
 * vectors and the router's own state last for a whole test, so a test that runs several cases
 * clears or resets what it is about to count.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "dataRouter.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Data record: code 2, conn id (little-endian), stream, data length, data.
Bytes data_rec(uint32_t conn, uint8_t stream, const Bytes& data) {
  // The vector starts zeroed, so the two upper conn id bytes stay 0 and only ids up to 0xFFFF come
  // through. The length byte limits data to 255 bytes.
  Bytes r(7 + data.size());
  r[0] = 2;
  r[1] = static_cast<uint8_t>(conn);
  r[2] = static_cast<uint8_t>(conn >> 8);
  r[5] = stream;
  r[6] = static_cast<uint8_t>(data.size());
  std::copy(data.begin(), data.end(), r.begin() + 7);
  return r;
}

// Conn (0) or Disconn (1) record with peer address 11..16, MTU 23.
Bytes link_rec(uint8_t code, uint32_t conn) {
  Bytes r = {code, static_cast<uint8_t>(conn), 0, 0, 0, 11, 12, 13, 14, 15, 16};
  if (code == 0) {
    r.push_back(23);
    r.push_back(0);
  }
  return r;
}

struct Sent {
  int role;
  Bytes rec;
};

class RouterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    r = std::make_unique<DataRouter>();
    r->hooks.to_mailbox = [this](const uint8_t* p, int n) {
      mailbox.emplace_back(p, p + n);
      return 1;
    };
    r->hooks.to_btman = [this](const uint8_t* p, int n) {
      btman.emplace_back(p, p + n);
      return 1;
    };
    r->hooks.device_type = [this](const uint8_t*) { return dev_type; };
    // Conn 7 is the one link with the client role; tests use it to see the role follow the link.
    r->hooks.gatt_role = [](uint32_t conn) { return conn == 7 ? GATT_ROLE_CLIENT : GATT_ROLE_SERVER; };
    r->hooks.send_gatt = [this](int role, const uint8_t* p, int n, int* pending) {
      gatt.push_back({role, Bytes(p, p + n)});
      *pending = ring;
      return 0;
    };
    r->hooks.set_rx_enabled = [this](bool on) { rx_enabled.push_back(on); };
    r->hooks.analytics = [this](bool conn, int type, int) { analytics.push_back(conn ? type : -type); };
    r->hooks.count_phone_connection = [this] { ++phone_count; };
  }
  int up(Bytes rec) { return router_from_gatt(r.get(), rec.data(), static_cast<int>(rec.size())); }

  std::unique_ptr<DataRouter> r;
  std::vector<Bytes> mailbox, btman;
  std::vector<Sent> gatt;
  std::vector<bool> rx_enabled;
  std::vector<int> analytics;
  int dev_type = DEV_TYPE_PHONE;
  int ring = 0;
  int phone_count = 0;
};

TEST_F(RouterTest, ControlStreamsGoToMailboxOnly) {
  EXPECT_EQ(1, up(data_rec(1, 20, {1, 2, 3})));
  ASSERT_EQ(1u, mailbox.size());
  EXPECT_EQ(data_rec(1, 20, {1, 2, 3}), mailbox[0]);
  EXPECT_TRUE(btman.empty());
}

TEST_F(RouterTest, CamMgrStreamJoinsToBtmanOnly) {
  // 255 and 256-byte messages: a Data record of 262 and a Long_Data of 264.
  for (int total : {255, 256}) {
    SCOPED_TRACE(total);
    btman.clear();
    Bytes m(static_cast<size_t>(total));
    // The low five bits of the first byte and the whole second byte hold the length without these
    // two header bytes: 255 gives 253, so 0x20 0xFD, and 256 gives 0x20 0xFE.
    m[0] = static_cast<uint8_t>(0x20 | ((total - 2) >> 8));
    m[1] = static_cast<uint8_t>(total - 2);
    for (int i = 2; i < total; ++i)
      m[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
    // The first packet takes 20 message bytes and the later ones 19, as their first byte is a
    // continuation header. Offsets run 0, 20, 39, 58 and so on, which makes 14 packets for either
    // size.
    for (size_t off = 0; off < m.size(); off += off == 0 ? 20 : 19) {
      Bytes pkt;
      if (off == 0) {
        pkt.assign(m.begin(), m.begin() + 20);
      } else {
        // Continuation packets count from 0 in the low five bits and wrap after 31; offset 39
        // gives 0x81.
        pkt.push_back(static_cast<uint8_t>(0x80 | (((off - 20) / 19) & 31)));
        pkt.insert(pkt.end(), m.begin() + static_cast<long>(off),
                   m.begin() + static_cast<long>(std::min(off + 19, m.size())));
      }
      up(data_rec(0x0305, 21, pkt));
    }
    ASSERT_EQ(1u, btman.size());
    const Bytes& rec = btman[0];
    // A Data record has one length byte, which ends at 255: 7 + 255 = 262. One byte more needs
    // code 4 with a two-byte length, low byte first (0x00 0x01), so 8 + 256 = 264.
    if (total == 255) {
      ASSERT_EQ(262u, rec.size());
      EXPECT_EQ((Bytes{2, 0x05, 0x03, 0, 0, 21, 255}), Bytes(rec.begin(), rec.begin() + 7));
      EXPECT_EQ(m, Bytes(rec.begin() + 7, rec.end()));
    } else {
      ASSERT_EQ(264u, rec.size());
      EXPECT_EQ((Bytes{4, 0x05, 0x03, 0, 0, 21, 0x00, 0x01}), Bytes(rec.begin(), rec.begin() + 8));
      EXPECT_EQ(m, Bytes(rec.begin() + 8, rec.end()));
    }
  }
  EXPECT_TRUE(mailbox.empty());
}

// A 13-bit camera-management message of `total` bytes whose payload bytes
// are `fill`, cut into the packets of a 20-byte GATT stream.
std::vector<Bytes> cam_mgr_packets(int total, uint8_t fill) {
  // The total must be 20 or more, since the first packet takes 20 bytes whatever the size. 60
  // bytes give four packets (20, 19, 19, 2) and 40 give three (20, 19, 1).
  Bytes m(static_cast<size_t>(total), fill);
  m[0] = static_cast<uint8_t>(0x20 | ((total - 2) >> 8));
  m[1] = static_cast<uint8_t>(total - 2);
  std::vector<Bytes> packets;
  for (size_t off = 0; off < m.size(); off += off == 0 ? 20 : 19) {
    Bytes pkt;
    if (off == 0) {
      pkt.assign(m.begin(), m.begin() + 20);
    } else {
      pkt.push_back(static_cast<uint8_t>(0x80 | (((off - 20) / 19) & 31)));
      pkt.insert(pkt.end(), m.begin() + static_cast<long>(off),
                 m.begin() + static_cast<long>(std::min(off + 19, m.size())));
    }
    packets.push_back(pkt);
  }
  return packets;
}

TEST_F(RouterTest, CamMgrMessagesOfInterleavedLinksJoinApart) {
  // Four links send multi-packet messages whose packets arrive in turns.
  const uint32_t links[] = {3, 4, 5, 6};
  std::vector<std::vector<Bytes>> packets;
  for (uint32_t link : links)
    packets.push_back(cam_mgr_packets(60, static_cast<uint8_t>(0x40 + link)));
  // Packet i of every link goes in before packet i + 1 of any, so all four messages are partly
  // joined at the same time.
  for (size_t i = 0; i < packets[0].size(); ++i) {
    for (size_t l = 0; l < packets.size(); ++l)
      up(data_rec(links[l], 21, packets[l][i]));
  }
  ASSERT_EQ(4u, btman.size());
  for (size_t l = 0; l < btman.size(); ++l) {
    SCOPED_TRACE(links[l]);
    const Bytes& rec = btman[l];
    ASSERT_EQ(7u + 60u, rec.size());
    EXPECT_EQ(links[l], rec[1]);
    // The payload starts at 9, after the 7-byte record head and the 2-byte message header. Its
    // fill differs by link, 0x43 for link 3, so mixed bytes would show.
    EXPECT_EQ(Bytes(58, static_cast<uint8_t>(0x40 + links[l])), Bytes(rec.begin() + 9, rec.end()));
  }

  // A link that disconnects gives its slot up: a fifth link joins beside the
  // others' partial messages, which still complete.
  btman.clear();
  const std::vector<Bytes> a = cam_mgr_packets(40, 0x11), b = cam_mgr_packets(40, 0x22);
  const std::vector<Bytes> c = cam_mgr_packets(40, 0x33), e = cam_mgr_packets(40, 0x55);
  up(data_rec(3, 21, a[0]));
  up(data_rec(4, 21, b[0]));
  up(data_rec(5, 21, c[0]));
  // Sent twice because the router drops the first disconnection record and passes the second, as
  // the link record test below shows.
  up(link_rec(1, 6));
  up(link_rec(1, 6));
  btman.clear();  // the disconnection record
  // Link 8 sends its whole message while 3, 4 and 5 have only their first packet in, so its record
  // comes out first and the others follow in the order of their last packets.
  for (size_t i = 0; i < e.size(); ++i)
    up(data_rec(8, 21, e[i]));
  for (size_t i = 1; i < a.size(); ++i) {
    up(data_rec(3, 21, a[i]));
    up(data_rec(4, 21, b[i]));
    up(data_rec(5, 21, c[i]));
  }
  ASSERT_EQ(4u, btman.size());
  EXPECT_EQ(8u, btman[0][1]);
  EXPECT_EQ(3u, btman[1][1]);
  EXPECT_EQ(0x11u, btman[1].back());
  EXPECT_EQ(4u, btman[2][1]);
  EXPECT_EQ(0x22u, btman[2].back());
  EXPECT_EQ(5u, btman[3][1]);
  EXPECT_EQ(0x33u, btman[3].back());
}

TEST_F(RouterTest, FirstLinkRecordFeedsAnalyticsSecondPassesOn) {
  EXPECT_EQ(-1, up(link_rec(0, 5)));
  EXPECT_EQ((std::vector<int>{DEV_TYPE_PHONE}), analytics);
  EXPECT_EQ(1, phone_count);
  EXPECT_TRUE(mailbox.empty());
  EXPECT_EQ(1, up(link_rec(0, 5)));
  ASSERT_EQ(1u, mailbox.size());
  // The record keeps its 13 bytes: the device type takes the place of the last one, the MTU's high
  // byte, which was 0 on the way in.
  EXPECT_EQ(13u, mailbox[0].size());
  EXPECT_EQ(DEV_TYPE_PHONE, mailbox[0][12]);
  EXPECT_EQ(mailbox, btman);
  // Disconnection: first dropped, second passed; then the same id is new.
  EXPECT_EQ(-1, up(link_rec(1, 5)));
  EXPECT_EQ(1, up(link_rec(1, 5)));
  EXPECT_EQ(2u, mailbox.size());
  EXPECT_EQ(-1, up(link_rec(0, 5)));
  EXPECT_EQ(2, phone_count);
  dev_type = 42;  // not a known type
  EXPECT_EQ(-1, up(link_rec(0, 6)));
  EXPECT_EQ(DEV_TYPE_UNKNOWN, analytics.back());
  EXPECT_EQ(-1, up(Bytes{0, 6, 0, 0, 0}));  // cut record
}

TEST_F(RouterTest, BleSdkRecordsChecked) {
  struct Case {
    Bytes msg;
    size_t delivered;
  };
  // Thirteen data bytes make a 20-byte record. Announcing 20 is still too much, as the length byte
  // counts the data without the 7-byte head.
  Bytes announce20 = data_rec(1, 4, Bytes(13, 0));
  announce20[6] = 20;
  const Case cases[] = {
      {Bytes{2, 1, 0, 0}, 0},           // below 5 bytes
      {Bytes{2, 1, 0, 0, 0, 4}, 0},     // below a Data head
      {announce20, 0},                  // announces more than it holds
      {Bytes(89, 2), 0},                // over 88 bytes
      {data_rec(1, 4, {9, 9}), 1},      // server link
      {data_rec(7, 9, {9}), 1},         // client link
      {Bytes{3, 1, 0, 0, 0, 0, 1}, 0},  // not a data code
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.msg));
    gatt.clear();
    router_from_blesdk(r.get(), c.msg.data(), static_cast<int>(c.msg.size()));
    EXPECT_EQ(c.delivered, gatt.size());
  }
  router_from_blesdk(r.get(), data_rec(7, 9, {9}).data(), 8);
  EXPECT_EQ(GATT_ROLE_CLIENT, gatt.back().role);
}

TEST_F(RouterTest, PendingRingStopsInputUntilBufferEmpty) {
  ring = 2;
  Bytes rec = data_rec(1, 4, {1});
  router_from_blesdk(r.get(), rec.data(), static_cast<int>(rec.size()));
  EXPECT_EQ((std::vector<bool>{false}), rx_enabled);
  gatt.clear();
  router_txq_empty(r.get());
  ASSERT_EQ(2u, gatt.size());
  EXPECT_EQ(GATT_ROLE_SERVER, gatt[0].role);
  EXPECT_EQ(GATT_ROLE_CLIENT, gatt[1].role);
  EXPECT_EQ((Bytes{128}), gatt[0].rec);
  // Enabled again even though the ring still holds packets.
  EXPECT_EQ(true, rx_enabled.back());
}

TEST_F(RouterTest, BtmanRecordsSplitWhenLong) {
  Bytes small = data_rec(1, 23, Bytes(20, 5));
  EXPECT_EQ(0, router_from_btman(r.get(), small.data(), static_cast<int>(small.size())));
  ASSERT_EQ(1u, gatt.size());
  EXPECT_EQ(small, gatt[0].rec);

  gatt.clear();
  // A 13-bit header announcing 19 bytes: 21 in all, one more than a packet holds. The first packet
  // carries 20 (27 with the record head), the second its continuation header 0x80 and the last
  // byte, 18.
  Bytes m = {0x20, 19};
  for (int i = 0; i < 19; ++i)
    m.push_back(static_cast<uint8_t>(i));
  Bytes big = data_rec(1, 23, m);  // 21 data bytes
  EXPECT_EQ(0, router_from_btman(r.get(), big.data(), static_cast<int>(big.size())));
  ASSERT_EQ(2u, gatt.size());
  EXPECT_EQ(27u, gatt[0].rec.size());
  EXPECT_EQ((Bytes{2, 1, 0, 0, 0, 23, 2, 0x80, 18}), gatt[1].rec);

  Bytes conn = link_rec(0, 1);
  EXPECT_EQ(-1, router_from_btman(r.get(), conn.data(), static_cast<int>(conn.size())));
  Bytes lying = data_rec(1, 23, Bytes{0x20, 30, 1});  // header announces more than the record holds
  // Both length fields say 30, but a 30-byte record has room for only 23 data bytes after its
  // head.
  lying[6] = 30;
  lying.resize(30);
  EXPECT_EQ(-1, router_from_btman(r.get(), lying.data(), static_cast<int>(lying.size())));
}

TEST_F(RouterTest, DuplicateNotificationAfterWakeSkippedOnce) {
  const Bytes p1 = {0x0E, 0x53, 0x00, 0x0A, 0x01, 0x00, 0x21, 0x01, 0x00, 0x2B, 0x01, 0x00, 0x2C, 0x01, 0x00};
  Bytes p2 = p1;
  // p2 differs from p1 in this byte alone and counts as the duplicate only when it follows p1
  // directly.
  p2[1] = 0x93;
  struct Case {
    const char* name;
    std::vector<Bytes> seq;
    size_t delivered;
  };
  const Case cases[] = {
      {"P1 P2", {p1, p2}, 1},
      {"P1 other P2", {p1, Bytes{1, 2}, p2}, 3},
      {"P2 alone", {p2}, 1},
      {"P1 P2 P1 P2", {p1, p2, p1, p2}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gatt.clear();
    // The cases share one router, so each starts with the flags set afresh. One duplicate is
    // skipped per wake: in the last case the first p2 is dropped and the second delivered, 3 of 4.
    r->board_rev_a = true;
    r->woken_up = true;
    r->wa_flag = false;
    for (const Bytes& d : c.seq) {
      Bytes rec = data_rec(3, 14, d);
      router_to_gatt(r.get(), rec.data(), static_cast<int>(rec.size()));
    }
    EXPECT_EQ(c.delivered, gatt.size());
  }
  // Without the board flag nothing is skipped.
  gatt.clear();
  r->board_rev_a = false;
  // Set again, so that the board flag alone decides that p2 is delivered here.
  r->woken_up = true;
  for (const Bytes& d : {p1, p2}) {
    Bytes rec = data_rec(3, 14, d);
    router_to_gatt(r.get(), rec.data(), static_cast<int>(rec.size()));
  }
  EXPECT_EQ(2u, gatt.size());
}

}  // namespace
