/*
 * Checks how a BLE identity is created, kept and turned into names, hashes and passkeys, against a
 * simulated Bluetooth stack. The fixture opens the stack and gives each test an empty temporary
 * directory, whose path is where btle_open keeps its keys. Opening twice on one path shows what
 * persists, and removing the files between opens shows what depends on them. Passkeys are read
 * back from the attribute database, which is therefore set up before the stack and torn down last.
 * The simulator records calls and can be told to fail the next one, which is how the error codes
 * are reached.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "attrDb.h"
#include "btleIdentity.h"
#include "btsim.h"
#include "btstack.h"

namespace {

class IdentityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    adb_init();
    stack = static_cast<unsigned>(bts_open(1, 115200));
    const char* base = std::getenv("TMPDIR");
    // mkdtemp overwrites the six X characters in place, so the template has to be a writable
    // string, and dir is copied from it only afterwards.
    std::string tmpl = std::string(base ? base : "/tmp") + "/fwkidXXXXXX";
    ASSERT_NE(nullptr, mkdtemp(tmpl.data()));
    dir = tmpl;
    path = dir + "/fernwick.json";
  }
  void TearDown() override {
    bts_close(stack);
    unlink(path.c_str());
    unlink((path + ".bak").c_str());
    // rmdir removes only an empty directory, so the store and its backup have to be unlinked
    // first.
    rmdir(dir.c_str());
    adb_deinit();
  }
  unsigned stack = 0;
  std::string dir, path;
};

TEST_F(IdentityTest, FirstBootCreatesKeysThatLaterOpensKeep) {
  BtleIdentity a, b;
  ASSERT_EQ(0, btle_open(stack, path.c_str(), "C3441325551234", &a));
  // Byte 5 is the most significant one; its two top bits set mark a static random address.
  EXPECT_EQ(0xC0, a.static_addr[5] & 0xC0);
  EXPECT_EQ(0xC0, a.beacon_addr[5] & 0xC0);
  EXPECT_NE(0, std::memcmp(a.static_addr, a.beacon_addr, 6));
  EXPECT_EQ(0, std::memcmp(a.identity_hash, a.static_addr, 6));
  EXPECT_STREQ("Zelko 1234", a.device_name);
  uint32_t fixed = adbi_get(e_adbi_fixed_passkey);
  EXPECT_GE(fixed, 1000u);
  EXPECT_LE(fixed, 9999u);
  ASSERT_EQ(0, btle_open(stack, path.c_str(), "C3441325551234", &b));
  EXPECT_EQ(0, std::memcmp(a.ir, b.ir, 16));
  EXPECT_EQ(0, std::memcmp(a.irk, b.irk, 16));
  EXPECT_EQ(0, std::memcmp(a.static_addr, b.static_addr, 6));
  EXPECT_EQ(0, std::memcmp(a.beacon_addr, b.beacon_addr, 6));
  EXPECT_EQ(0, check_identity_hash(&a, b.identity_hash));
  uint8_t other[6] = {1, 2, 3, 4, 5, 6};
  // 0 means the hash matches this identity and 1 that it does not.
  EXPECT_EQ(1, check_identity_hash(&a, other));
  // The keys differ with IR: a new store gives a new identity.
  unlink(path.c_str());
  unlink((path + ".bak").c_str());
  BtleIdentity c;
  ASSERT_EQ(0, btle_open(stack, path.c_str(), "", &c));
  EXPECT_NE(0, std::memcmp(a.static_addr, c.static_addr, 6));
  EXPECT_STREQ("Zelko VEXA", c.device_name);
}

TEST_F(IdentityTest, DeviceNamesAndHexText) {
  struct Case {
    const char* serial;
    const char* name;
  } cases[] = {{"123", "Zelko VEXA"},
               {"1234", "Zelko 1234"},
               {"C3441325559876", "Zelko 9876"},
               {nullptr, "Zelko VEXA"}};
  for (const Case& c : cases) {
    // Six characters of "Zelko ", four more and the terminating null fill exactly 11 bytes.
    char name[11];
    btle_device_name(c.serial, name);
    EXPECT_STREQ(c.name, name);
  }
  uint8_t b[2] = {};
  // The count is in output bytes and is taken from the end of the text: one byte of "A1B2" is B2,
  // two are A1 B2. Text too short for the count, or a non-hex digit, gives -1.
  EXPECT_EQ(0, convert_str_to_hex(b, "A1B2", 1));
  EXPECT_EQ(0xB2, b[0]);
  EXPECT_EQ(0, convert_str_to_hex(b, "a1B2", 2));
  EXPECT_EQ(0xA1, b[0]);
  EXPECT_EQ(-1, convert_str_to_hex(b, "A1", 2));
  EXPECT_EQ(-1, convert_str_to_hex(b, "G1", 1));
}

TEST_F(IdentityTest, DiversifyIsAes) {
  // d1 with an all-zero key and DIn=RIn=0 is AES-128 of zeros under zeros
  // (66e94bd4ef8a2c3b884cfa59ca342b2e), read least significant byte first.
  uint8_t key[16] = {}, out[16];
  ASSERT_EQ(0, bts_le_diversify(stack, key, 0, 0, out));
  EXPECT_EQ(0x2e, out[0]);
  EXPECT_EQ(0x66, out[15]);
}

// The LE side opens pairable; a stack that refuses it fails the open with
// -17.
TEST_F(IdentityTest, OpenMakesTheCameraPairable) {
  BtleIdentity a;
  btsim::clear();
  ASSERT_EQ(0, btle_open(stack, path.c_str(), "C3441325551234", &a));
  std::vector<std::string> calls = btsim::calls();
  EXPECT_NE(calls.end(), std::find(calls.begin(), calls.end(), "pairability 1"));
  // The stack's own code is not passed on: -4 here and -3 below both come out as -17.
  btsim::fail_next("le_set_pairability", -4);
  EXPECT_EQ(-17, btle_open(stack, path.c_str(), "C3441325551234", &a));
  // The LE events' receiver refused by the stack fails the same way.
  btsim::fail_next("le_register", -3);
  EXPECT_EQ(-17, btle_open(stack, path.c_str(), "C3441325551234", &a));
  btsim::clear_hci_answers();
}

}  // namespace

// Passkeys come from the controller's random numbers (one HCI_LE_Rand of
// 8 bytes for both): four bytes each, most significant first, modulo 9000
// plus 1000, so always four digits; a failing random source is -25.
TEST_F(IdentityTest, PasskeysAreFourDigitsFromTheControllersRandomNumbers) {
  BtleIdentity a;
  ASSERT_EQ(0, btle_open(stack, path.c_str(), "C3441325551234", &a));
  // Drops the calls made by the open, so that the le_rand count below covers the loop alone.
  btsim::clear();
  std::set<uint32_t> seen;
  for (int i = 0; i < 300; ++i) {
    ASSERT_EQ(0, btle_update_passkeys(stack));
    for (int key : {e_adbi_fixed_passkey, e_adbi_wifi_passkey}) {
      uint32_t v = adbi_get(key);
      EXPECT_GE(v, 1000u);
      EXPECT_LE(v, 9999u);
      seen.insert(v);
    }
  }
  // 600 draws from 9000 values give about 580 different ones on average, so 400 leaves ample room
  // for chance repeats.
  EXPECT_GT(seen.size(), 400u);
  const std::vector<std::string> calls = btsim::calls();
  EXPECT_EQ(300, std::count(calls.begin(), calls.end(), "le_rand"));
  struct Case {
    uint8_t rand[8];
    uint32_t fixed, wifi;
  } const cases[] = {
      {{0, 0, 0, 0, 0, 0, 0x23, 0x27}, 1000, 9999},  // 0 and 8999
      {{0, 0, 0x23, 0x28, 0xff, 0xff, 0xff, 0xff}, 1000, 1000 + 0xffffffffu % 9000},
      {{0x01, 0x02, 0x03, 0x04, 0, 0, 0x23, 0x28}, 8060, 1000},  // 16909060 and 9000
  };
  // 0x2327 is 8999, the largest remainder, while 0x2328 is 9000 and wraps to 0. 16909060 leaves
  // 7060, hence 8060; read least significant byte first, the same four bytes would give 4985.
  for (const Case& c : cases) {
    btsim::le_rand_next(c.rand);
    ASSERT_EQ(0, btle_update_passkeys(stack));
    EXPECT_EQ(c.fixed, adbi_get(e_adbi_fixed_passkey));
    EXPECT_EQ(c.wifi, adbi_get(e_adbi_wifi_passkey));
  }
  btsim::fail_next("le_rand", -1);
  EXPECT_EQ(-25, btle_update_passkeys(stack));
}
