/*
 * Checks the list of bonded peers against a simulated Bluetooth stack and a bond store in a
 * temporary directory. The fixture opens the stack, creates a store and hooks the list's reports
 * into vectors; load() then writes a test's peers to the store and runs init and load on the list.
 * The tests change or query the list and compare what shows up in memory, in the store read back,
 * in the calls the simulator recorded and in the reported CSI values.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "btsim.h"
#include "btstack.h"
#include "whiteList.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Fills all six address bytes with the tag, so one byte is enough to tell peers apart: peer(3,
// ...) has the address 030303030303.
BtleClient peer(uint8_t tag, uint32_t attrib, const char* name = "") {
  BtleClient c;
  std::memset(c.addr, tag, 6);
  c.attrib = attrib;
  std::snprintf(c.dev_name, sizeof c.dev_name, "%s", name);
  return c;
}

constexpr uint32_t kPhone = 0xAD;         // central
constexpr uint32_t kSensorAuto = 0x51;    // peripheral, auto-connect
// Differs from 0x51 in bit 4 alone, which keeps it out of num_slaves and off the controller's
// white list.
constexpr uint32_t kSensorManual = 0x41;  // peripheral without auto-connect
constexpr uint32_t kTorvel = 0x151;       // Torvel remote

class WhiteListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    stack = static_cast<unsigned>(bts_open(1, 115200));
    const char* base = std::getenv("TMPDIR");
    // mkdtemp replaces the X characters in place, so the template must be a writable string;
    // afterwards it holds the real directory name.
    std::string tmpl = std::string(base ? base : "/tmp") + "/fwkwlXXXXXX";
    ASSERT_NE(nullptr, mkdtemp(tmpl.data()));
    dir = tmpl;
    path = dir + "/fernwick.json";
    BtleServerData d;
    ASSERT_EQ(0, btle_server_init(path.c_str(), &d));
    ASSERT_EQ(0, btle_server_skav(path.c_str(), &d));
    // Keeps just the first byte of each value, which is enough because the list reports one-byte
    // values.
    wl.hooks.csi_write = [this](uint8_t key, uint32_t, const void* v) {
      csi.push_back({key, *static_cast<const uint8_t*>(v)});
    };
    wl.hooks.disconnect = [this](const uint8_t* a) { disconnected.push_back(a[0]); };
  }
  // rmdir removes only an empty directory, so the store and its backup have to go first.
  void TearDown() override {
    bts_close(stack);
    for (const std::string& f : {path, path + ".bak"})
      unlink(f.c_str());
    rmdir(dir.c_str());
  }
  // Init itself reports two zero counts, so the records are cleared between init and load: a test
  // then sees what the load did and nothing earlier.
  void load(const std::vector<BtleClient>& peers) {
    ASSERT_EQ(0, btle_server_update_all_clients(path.c_str(), peers));
    uint8_t irk[16] = {};
    ble_whilelist_init(&wl, stack, path.c_str(), irk);
    btsim::clear();
    csi.clear();
    ASSERT_EQ(0, ble_whilelist_load(&wl));
  }
  // Selects by prefix and keeps the call order; the clears and the resolving-list calls are left
  // out.
  std::vector<std::string> controller() {
    std::vector<std::string> out;
    for (const std::string& c : btsim::calls())
      if (c.rfind("white_list_add", 0) == 0)
        out.push_back(c);
    return out;
  }

  unsigned stack = 0;
  std::string dir, path;
  WhiteList wl;
  std::vector<std::pair<uint8_t, uint8_t>> csi;
  std::vector<uint8_t> disconnected;
};

// The manual sensor stays in the list in memory but is neither counted as a slave nor given to the
// controller. The revision is 1 because a whole load bumps it once, not once per peer.
TEST_F(WhiteListTest, LoadCountsAndControllerList) {
  load({peer(1, kPhone), peer(2, kSensorManual), peer(3, kSensorAuto)});
  EXPECT_EQ(1, wl.num_masters);
  EXPECT_EQ(1, wl.num_slaves);
  EXPECT_EQ((std::vector<std::string>{"white_list_add 0 010101010101", "white_list_add 0 030303030303"}),
            controller());
  EXPECT_EQ(1, wl.rev_id);
  EXPECT_TRUE(ble_whitelist_has_peers(&wl));
}

TEST_F(WhiteListTest, DeviceTypes) {
  EXPECT_EQ(10, ble_device_type(kTorvel));
  EXPECT_EQ(11, ble_device_type(kPhone));
  EXPECT_EQ(12, ble_device_type(kSensorAuto));
  EXPECT_EQ(13, ble_device_type(0x01));
}

TEST_F(WhiteListTest, AttributeChanges) {
  load({peer(1, kPhone), peer(2, kSensorAuto), peer(3, kSensorAuto)});
  uint8_t two[6], nobody[6];
  std::memset(two, 2, 6);
  std::memset(nobody, 9, 6);
  int changed = -1;
  // Setting a bit already set: no change, no revision bump.
  uint8_t rev = wl.rev_id;
  EXPECT_EQ(0, btle_config_whitelist(&wl, 4, 1, two, &changed));
  EXPECT_EQ(0, changed);
  EXPECT_EQ(rev, wl.rev_id);
  // Bit 2 is not one that may be changed, and the unknown address matches no entry directly or
  // through an IRK; both end with -1 and leave changed at 0.
  EXPECT_EQ(-1, btle_config_whitelist(&wl, 2, 1, two, &changed));
  EXPECT_EQ(-1, btle_config_whitelist(&wl, 0, 0, nobody, &changed));
  // Clearing bit 0 removes the peer everywhere.
  EXPECT_EQ(0, btle_config_whitelist(&wl, 0, 0, two, &changed));
  EXPECT_EQ(1, changed);
  EXPECT_EQ((std::vector<uint8_t>{2}), disconnected);
  EXPECT_FALSE(ble_whitelist_find(&wl, two, false, nullptr));
  std::vector<BtleClient> stored;
  ASSERT_EQ(0, btle_server_load_all_clients(path.c_str(), &stored));
  EXPECT_EQ(2u, stored.size());
  // Two auto-connect sensors were counted at load, and removing one leaves 1; the phone never
  // enters this count.
  EXPECT_EQ(1, wl.num_slaves);
}

// Two sensors are added and one is then switched to manual, so the count runs 0, 1, 2, 1. Only the
// first step is a report, since a fall is reported when it reaches 0.
TEST_F(WhiteListTest, SensorCountReportedOnlyAtZeroAndOne) {
  load({});
  csi.clear();
  ble_whitelist_add_update_new(&wl, peer(1, kSensorAuto));
  ble_whitelist_add_update_new(&wl, peer(2, kSensorAuto));
  auto reports = [this] {
    int n = 0;
    for (auto& kv : csi)
      n += kv.first == CSI_BT_NUM_WHITELISTED_SENSORS;
    return n;
  };
  EXPECT_EQ(1, reports());  // 0 -> 1 only
  uint8_t one[6];
  std::memset(one, 1, 6);
  int changed;
  btle_config_whitelist(&wl, 4, 0, one, &changed);
  EXPECT_EQ(1, reports());  // 2 -> 1: nothing
}

// With 25 bonds loaded, number 26 pushes out the front entry, tag 1, so tag 2 becomes the oldest.
// The count of centrals goes down and up by one and stays at 25, as does the number in the store.
TEST_F(WhiteListTest, TwentySixthBondReusesTheOldest) {
  std::vector<BtleClient> peers;
  for (int i = 1; i <= 25; ++i)
    peers.push_back(peer(static_cast<uint8_t>(i), kPhone));
  load(peers);
  ASSERT_EQ(1, ble_whitelist_add_update_new(&wl, peer(26, kPhone)));
  EXPECT_EQ(25u, wl.devices.size());
  EXPECT_EQ(2, wl.devices.front().addr[0]);
  EXPECT_EQ(25, wl.num_masters);
  BtleServerData d;
  ASSERT_EQ(0, get_server_data(path.c_str(), &d, true));
  EXPECT_EQ(25, d.bond);
}

TEST_F(WhiteListTest, AnswerPages) {
  load({peer(1, kPhone, "phone"), peer(2, kSensorAuto), peer(3, kSensorAuto, "s3")});
  Bytes a;
  ASSERT_EQ(0, ble_get_whitelist(&wl, 1, &a));
  // Index 1 skips the phone, leaving two entries of 41 bytes behind the 4-byte header, 86 bytes in
  // all; the second entry therefore starts at 4 + 41 = 45.
  ASSERT_EQ(4u + 2 * 41, a.size());
  EXPECT_EQ((Bytes{wl.rev_id, 2, 1, 2}), Bytes(a.begin(), a.begin() + 4));
  // Second entry: address, attributes (low byte first), 10, name length, name.
  Bytes e(a.begin() + 45, a.end());
  EXPECT_EQ((Bytes{3, 3, 3, 3, 3, 3, 0x51, 0, 10, 2, 's', '3', 0}), Bytes(e.begin(), e.begin() + 13));
  ASSERT_EQ(-6, ble_get_whitelist(&wl, -1, &a));
  EXPECT_EQ(4u, a.size());
  // A start index past the end is not an error: it gives the bare header with a count of 0.
  ASSERT_EQ(0, ble_get_whitelist(&wl, 5, &a));
  EXPECT_EQ(4u, a.size());
}

TEST_F(WhiteListTest, ConnectedMarks) {
  load({peer(1, kPhone), peer(2, kSensorAuto)});
  uint8_t two[6], nobody[6];
  std::memset(two, 2, 6);
  std::memset(nobody, 7, 6);
  csi.clear();
  EXPECT_EQ(0, ble_whitelist_set_connected(&wl, two));
  EXPECT_EQ(1, wl.connected_sensors);
  // The sensor count is written before the revision, so it is the first record after the clear.
  EXPECT_EQ(CSI_BT_NUM_CONNECTED_SENSORS, csi[0].first);
  EXPECT_EQ(1, csi[0].second);
  EXPECT_EQ(0, ble_whitelist_clear_connected(&wl, two));
  EXPECT_EQ(0, wl.connected_sensors);
  EXPECT_EQ(-1, ble_whitelist_set_connected(&wl, nobody));
}

// The controller resolves private addresses only with address resolution
// on: every load turns it on before the lists are wiped and refilled, so a
// bonded peer with a private address passes the white-list filter. A
// controller that refuses it fails the init with its code and the lists
// stay untouched.
TEST_F(WhiteListTest, AddressResolutionOnBeforeTheControllerLists) {
  BtleClient rpa = peer(4, kPhone);
  rpa.priv = 1;
  std::memset(rpa.irk, 0x5A, 16);
  load({peer(1, kPhone), rpa});
  std::vector<std::string> lists;
  for (const std::string& c : btsim::calls())
    if (c.rfind("address_resolution", 0) == 0 || c.rfind("white_list", 0) == 0 ||
        c.rfind("resolving_list", 0) == 0)
      lists.push_back(c);
  ASSERT_FALSE(lists.empty());
  EXPECT_EQ("address_resolution 1", lists.front());
  // Looks at the last three calls because the lists are cleared twice during a load, once by the
  // init and once by the reload that refills them.
  EXPECT_EQ((std::vector<std::string>{"white_list_add 0 010101010101", "white_list_add 1 040404040404",
                                      "resolving_list_add 1 040404040404"}),
            std::vector<std::string>(lists.end() - 3, lists.end()));

  btsim::clear();
  // The refused call is not recorded by the simulator, so an empty record proves that neither list
  // was cleared after it.
  btsim::fail_next("le_set_address_resolution_enable", -5);
  EXPECT_EQ(-5, ble_whitelistEX_init(&wl));
  EXPECT_TRUE(btsim::calls().empty());
  btsim::clear_hci_answers();
  EXPECT_EQ(0, ble_whitelistEX_init(&wl));
  EXPECT_EQ((std::vector<std::string>{"address_resolution 1", "white_list_clear", "resolving_list_clear"}),
            btsim::calls());
}

}  // namespace
