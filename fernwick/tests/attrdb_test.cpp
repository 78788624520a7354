/*
 * Checks the attribute store through its plain calls: integers and strings kept by id, string
 * comparison, defaults and use from two threads. The fixture starts the store before a test and
 * takes it down afterwards, and the tests reach it by id alone, with no handle. CompareAndDefaults
 * takes the store down halfway and starts it again for the teardown.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "attrDb.h"

namespace {

class AttrDb : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(0, adb_init()); }
  void TearDown() override { adb_deinit(); }
};

TEST_F(AttrDb, IntegersBoundedById) {
  adbi_set(e_adbi_battery_level, 77);
  EXPECT_EQ(77u, adbi_get(e_adbi_battery_level));
  // Ids outside the table are dropped on write and read as 0, so a reader can't tell a bad id from
  // a stored 0.
  adbi_set(e_adbi_invalid, 5);
  adbi_set(-1, 5);
  EXPECT_EQ(0u, adbi_get(e_adbi_invalid));
  EXPECT_EQ(0u, adbi_get(-1));
  // A second init keeps every value.
  EXPECT_EQ(-1, adb_init());
  EXPECT_EQ(77u, adbi_get(e_adbi_battery_level));
}

TEST_F(AttrDb, StringLimits) {
  std::string fifty(50, 'a');
  ASSERT_EQ(0, adbs_set(e_adbs_ssid, fifty.c_str(), 50));
  char buf[64];
  ASSERT_EQ(0, adbs_get(e_adbs_ssid, buf, sizeof buf));
  EXPECT_EQ(fifty, buf);
  std::string more(51, 'b');
  // The refused write of 51 characters must leave the 50 stored before it untouched.
  EXPECT_EQ(-1, adbs_set(e_adbs_ssid, more.c_str(), 51));
  ASSERT_EQ(0, adbs_get(e_adbs_ssid, buf, sizeof buf));
  EXPECT_EQ(fifty, buf);

  ASSERT_EQ(0, adbs_set(e_adbs_password, "twelve-chars", 12));
  // Ten bytes hold nine characters and the terminator: the cut is reported as -2, yet the buffer
  // is still a proper string.
  char small[10];
  EXPECT_EQ(-2, adbs_get(e_adbs_password, small, sizeof small));
  EXPECT_STREQ("twelve-ch", small);

  EXPECT_EQ(-1, adbs_set(e_adbs_invalid, "x", 1));
  EXPECT_EQ(-1, adbs_get(e_adbs_invalid, buf, sizeof buf));
  EXPECT_EQ(-1, adbs_get(e_adbs_ssid, nullptr, 4));
  // A shorter write leaves nothing of the longer value behind.
  ASSERT_EQ(0, adbs_set(e_adbs_ssid, "ab", 2));
  ASSERT_EQ(0, adbs_get(e_adbs_ssid, buf, sizeof buf));
  EXPECT_STREQ("ab", buf);
}

TEST_F(AttrDb, CompareAndDefaults) {
  adb_set_defaults();
  EXPECT_EQ(0, adbs_cmp(e_adbs_ssid, e_adbs_new_ssid));
  EXPECT_EQ(-1, adbs_cmp(e_adbs_ssid, e_adbs_invalid));
  EXPECT_EQ(1u, adbi_get(e_adbi_processor_on));
  EXPECT_EQ(581906u, adbi_get(e_adbi_fixed_passkey));
  adb_deinit();
  EXPECT_EQ(-1, adbs_cmp(e_adbs_ssid, e_adbs_ssid));
  EXPECT_EQ(0u, adbi_get(e_adbi_processor_on));
  ASSERT_EQ(0, adb_init());
}

TEST_F(AttrDb, ConcurrentWritersAndReaders) {
  std::thread writer([] {
    for (uint32_t i = 0; i < 2000; ++i) {
      adbi_set(e_adbi_connected, i);
      adbs_set(e_adbs_ssid, i % 2 ? "odd-odd-odd" : "even", i % 2 ? 11 : 4);
    }
  });
  for (int i = 0; i < 2000; ++i) {
    char buf[51];
    adbs_get(e_adbs_ssid, buf, sizeof buf);
    std::string s(buf);
    // A read must give one whole value; a mix of the two would fail here. Empty is allowed because
    // the reader may run before the first write.
    ASSERT_TRUE(s.empty() || s == "odd-odd-odd" || s == "even") << s;
  }
  writer.join();
}

}  // namespace
