#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "btsim.h"
#include "btstack.h"
#include "scanList.h"

namespace {

using Bytes = std::vector<uint8_t>;

AdvReport report(uint8_t tag, const Bytes& data, int8_t rssi = -50, uint8_t type = 0) {
  AdvReport r{};
  r.report_type = type;
  r.addr_type = 1;
  std::memset(r.addr, tag, 6);
  r.rssi = rssi;
  r.data = data.data();
  r.length = static_cast<int>(data.size());
  return r;
}

// Flags; a 16-bit UUID list; a name "Cam"; manufacturer data {0x11, 0x22}.
const Bytes kAdv = {0x02, 0x01, 0x06, 0x03, 0x03, 0x10, 0xFB, 0x04,
                    0x09, 'C',  'a',  'm',  0x03, 0xFF, 0x11, 0x22};

TEST(ScanList, EntryLayoutExactBytes) {
  ScanList sl;
  proc_le_advertising_report(&sl, report(7, kAdv));
  ASSERT_EQ(1, sl.count);
  const uint8_t* e = sl.entries[0];
  // address, type 1, RSSI -50, name at 20+9=29 (3), 128-bit none, 16-bit at 25 (2),
  // manufacturer at 34 (2), raw advertising at 20 (16), no scan response.
  Bytes head = {7, 7, 7, 7, 7, 7, 1, 0xCE, 29, 3, 0, 0, 25, 2, 34, 2, 20, 16, 0, 0};
  EXPECT_EQ(head, Bytes(e, e + 20));
  EXPECT_EQ(kAdv, Bytes(e + 20, e + 36));
  // The scan response of the same peer goes to offset 51.
  Bytes rsp = {0x05, 0x08, 'C', 'a', 'm', '2'};
  proc_le_advertising_report(&sl, report(7, rsp, -40, 4));
  EXPECT_EQ(1, sl.count);
  EXPECT_EQ(51, e[18]);
  EXPECT_EQ(6, e[19]);
  EXPECT_EQ(53, e[8]);  // the later name wins
  EXPECT_EQ(4, e[9]);
}

TEST(ScanList, MalformedBlocksBounded) {
  struct Case {
    Bytes data;
    uint8_t name_len;
  } cases[] = {
      {{0x04, 0x09, 'a', 'b'}, 0},              // runs past the end
      {{0x02, 0x09, 'a', 0x00, 0x09, 'b'}, 1},  // a zero length ends the data
      {{0xFF}, 0},                              // one byte: nothing to walk
      {Bytes(40, 0x01), 0},                     // longer than 31: cut
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data.size());
    ScanList sl;
    proc_le_advertising_report(&sl, report(1, c.data));
    ASSERT_EQ(1, sl.count);
    EXPECT_EQ(c.name_len, sl.entries[0][9]);
    EXPECT_LE(sl.entries[0][17], 31);
  }
}

TEST(ScanList, FullListAndAnswerPages) {
  ScanList sl;
  for (int i = 0; i < 50; ++i)
    proc_le_advertising_report(&sl, report(static_cast<uint8_t>(i + 1), kAdv));
  EXPECT_EQ(50, sl.count);
  proc_le_advertising_report(&sl, report(99, kAdv, -90));  // weak: dropped
  EXPECT_EQ(1, sl.entries[0][0]);
  proc_le_advertising_report(&sl, report(98, kAdv, -60));  // replaces the oldest slot
  EXPECT_EQ(98, sl.entries[0][0]);
  Bytes a;
  ASSERT_EQ(0, btle_get_scan_list(&sl, 0, 30, &a));
  EXPECT_EQ(4u + 17 * 82, a.size());
  EXPECT_EQ((Bytes{1, 50, 0, 17}), Bytes(a.begin(), a.begin() + 4));
  ASSERT_EQ(0, btle_get_scan_list(&sl, 45, 10, &a));
  EXPECT_EQ((Bytes{1, 50, 45, 5}), Bytes(a.begin(), a.begin() + 4));
  ASSERT_EQ(0, btle_get_scan_list(&sl, 60, 10, &a));
  EXPECT_EQ(4u, a.size());
  btle_flush_scan_results(&sl);
  EXPECT_EQ(0, sl.count);
}

TEST(ScanList, FoundPeersAndIdentityHash) {
  ScanList sl;
  std::vector<int> found;
  bool finding = true;
  sl.find_slaves = [&finding] { return finding; };
  sl.found = [&found](const uint8_t* addr, uint8_t) { found.push_back(addr[0]); };
  sl.my_identity = [](const uint8_t* h) { return h[0] == 0xAA; };
  uint32_t clock = 100;
  sl.now = [&clock] { return clock; };
  // Service data: peer UUID, flag byte, one byte, then the identity hash.
  auto svc = [](uint8_t flags, uint8_t hash0) {
    return Bytes{0x0B, 0x16, 0x12, 0xFB, flags, 0, hash0, 1, 2, 3, 4, 5};
  };
  proc_le_advertising_report(&sl, report(1, svc(2, 0xAA)));  // mine
  proc_le_advertising_report(&sl, report(2, svc(2, 0xBB)));  // another camera's
  proc_le_advertising_report(&sl, report(3, svc(1, 0xAA)));  // does not want connections
  proc_le_advertising_report(&sl, report(4, kAdv));          // plain peer
  EXPECT_EQ((std::vector<int>{1, 4}), found);
  // A peer in pairing is retried after five seconds.
  proc_le_advertising_report(&sl, report(5, svc(4, 0xAA)));
  EXPECT_EQ(2u, found.size());
  proc_le_advertising_report(&sl, report(5, kAdv));
  EXPECT_EQ(2u, found.size());
  clock += 5;
  proc_le_advertising_report(&sl, report(5, kAdv));
  EXPECT_EQ(5, found.back());
  uint8_t six[6];
  std::memset(six, 6, 6);
  EXPECT_EQ(-1, btle_set_reconnect_flag(&sl, six, true));
}

// A report that finds the list taken by a reader (the lock the main thread
// holds while it copies the list) does not store its data, but a known
// peer's reconnection still goes ahead; a new peer is skipped.
TEST(ScanList, BusyListSkipsOnlyTheDataCopy) {
  ScanList sl;
  std::vector<int> found;
  sl.find_slaves = [] { return true; };
  sl.found = [&found](const uint8_t* addr, uint8_t) { found.push_back(addr[0]); };
  sl.now = [] { return 100u; };
  proc_le_advertising_report(&sl, report(1, kAdv));
  ASSERT_EQ((std::vector<int>{1}), found);
  uint8_t one[6];
  std::memset(one, 1, 6);
  ASSERT_EQ(0, btle_set_reconnect_flag(&sl, one, true));
  uint8_t before[BT_SCAN_ENTRY];
  std::memcpy(before, sl.entries[0], sizeof before);
  const Bytes other = {0x05, 0x09, 'N', 'e', 'w', '!'};
  {
    std::lock_guard<std::mutex> reader(sl.lock);
    proc_le_advertising_report(&sl, report(1, other));
    proc_le_advertising_report(&sl, report(2, kAdv));
  }
  EXPECT_EQ((std::vector<int>{1, 1}), found);
  EXPECT_EQ(0, std::memcmp(before, sl.entries[0], sizeof before));
  EXPECT_EQ(1, sl.count);
  // Free again: the data is stored.
  proc_le_advertising_report(&sl, report(1, other));
  char name[8];
  ASSERT_EQ(0, btle_get_dev_name(&sl, one, name, sizeof name));
  EXPECT_STREQ("New!", name);
}

// Pages of the snapshot: what each (first, count) answers of 40 entries.
TEST(ScanList, PagesAsATable) {
  ScanList sl;
  for (int i = 0; i < 40; ++i)
    proc_le_advertising_report(&sl, report(static_cast<uint8_t>(i + 1), kAdv));
  struct Case {
    int first, count, answered;
    uint8_t first_tag;
  } const cases[] = {
      {0, 30, 17, 1},  // at most 17 entries fit an answer
      {0, 5, 5, 1},   {17, 17, 17, 18}, {35, 10, 5, 36}, {39, 1, 1, 40}, {40, 5, 0, 0}, {200, 5, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("first " + std::to_string(c.first) + " count " + std::to_string(c.count));
    Bytes a;
    ASSERT_EQ(0, btle_get_scan_list(&sl, c.first, c.count, &a));
    ASSERT_EQ(4u + 82u * static_cast<size_t>(c.answered), a.size());
    EXPECT_EQ(40, a[1]);
    EXPECT_EQ(static_cast<uint8_t>(c.first), a[2]);
    EXPECT_EQ(c.answered, a[3]);
    if (c.answered > 0) {
      EXPECT_EQ(c.first_tag, a[4]);
    }
  }
  // A new pass starts at 0: a new scan id, a new snapshot.
  Bytes a;
  ASSERT_EQ(0, btle_get_scan_list(&sl, 0, 1, &a));
  uint8_t id = a[0];
  proc_le_advertising_report(&sl, report(100, kAdv));
  ASSERT_EQ(0, btle_get_scan_list(&sl, 40, 5, &a));
  EXPECT_EQ(id, a[0]);
  EXPECT_EQ(40, a[1]);
  ASSERT_EQ(0, btle_get_scan_list(&sl, 0, 1, &a));
  EXPECT_EQ(static_cast<uint8_t>(id + 1), a[0]);
  EXPECT_EQ(41, a[1]);
}

// Whether a report reaches the role machine: the flag byte of the maker's
// service data, the identity hash, the re-connection flags and whether the
// camera looks for its peripherals at all.
TEST(ScanList, ChecksAsATable) {
  auto svc = [](uint8_t flags, uint8_t hash0) {
    return Bytes{0x0B, 0x16, 0x12, 0xFB, flags, 0, hash0, 1, 2, 3, 4, 5};
  };
  struct Case {
    const char* name;
    bool finding;
    Bytes first;       // the first report of the peer
    int reconnect;     // then a re-connection flag: -1 none, 0 later, 1 now
    uint32_t seconds;  // and the time passed before the next report
    int found;         // events to the role machine in all
  } const cases[] = {
      {"my identity hash", true, svc(2, 0xAA), -1, 0, 1},
      {"another camera's hash", true, svc(2, 0xBB), -1, 0, 0},
      {"does not want connections", true, svc(3, 0xAA), -1, 0, 0},
      {"in pairing", true, svc(4, 0xAA), -1, 0, 0},
      {"in pairing, seen again 5 s later", true, svc(4, 0xAA), -1, 5, 1},
      {"in pairing, seen again 4 s later", true, svc(4, 0xAA), -1, 4, 0},
      {"service data too short", true, Bytes{0x05, 0x16, 0x12, 0xFB, 2, 0}, -1, 0, 1},
      {"not looking for peripherals", false, svc(2, 0xAA), -1, 0, 0},
      {"re-connect now", true, svc(2, 0xBB), 1, 0, 1},
      {"re-connect later, 4 s", true, svc(2, 0xBB), 0, 4, 0},
      {"re-connect later, 5 s", true, svc(2, 0xBB), 0, 5, 1},
      {"re-connect while not looking", false, svc(2, 0xBB), 1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScanList sl;
    int found = 0;
    sl.find_slaves = [&] { return c.finding; };
    sl.found = [&](const uint8_t*, uint8_t) { ++found; };
    sl.my_identity = [](const uint8_t* h) { return h[0] == 0xAA; };
    uint32_t clock = 100;
    sl.now = [&clock] { return clock; };
    proc_le_advertising_report(&sl, report(7, c.first));
    if (c.reconnect >= 0) {
      uint8_t addr[6];
      std::memset(addr, 7, 6);
      ASSERT_EQ(0, btle_set_reconnect_flag(&sl, addr, c.reconnect == 1));
    }
    clock += c.seconds;
    proc_le_advertising_report(&sl, report(7, kAdv));
    EXPECT_EQ(c.found, found);
  }
}

// A scan start flushes the list and starts an active scan; both zero stop
// it; a window longer than the interval and a missing stack give their code
// and touch nothing; a stack that refuses gives -26.
TEST(ScanList, ScanStartAndStop) {
  unsigned stack = static_cast<unsigned>(bts_open(1, 115200));
  ScanList sl;
  proc_le_advertising_report(&sl, report(7, kAdv));
  btsim::clear();
  EXPECT_EQ(-6, btle_scan(&sl, stack, 10, 20));
  EXPECT_EQ(-8, btle_scan(&sl, 0, 20, 20));
  EXPECT_EQ(1, sl.count);
  EXPECT_EQ(-26, btle_scan(&sl, stack + 1, 20, 20));
  EXPECT_TRUE(btsim::calls().empty());
  proc_le_advertising_report(&sl, report(7, kAdv));
  EXPECT_EQ(0, btle_scan(&sl, stack, 30, 20));
  EXPECT_EQ(0, sl.count);
  EXPECT_EQ(0, btle_scan(&sl, stack, 0, 0));
  EXPECT_EQ((std::vector<std::string>{"scan_start 30 20", "scan_stop"}), btsim::calls());
  bts_close(stack);
}

}  // namespace
