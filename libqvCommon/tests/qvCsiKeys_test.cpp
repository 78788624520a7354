// The key names: one per id, unique, and none outside the ids.
#include "qvCsiKeys.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

// Walks the ids from 0 to CSI_KEYS - 1, requires a name for each and collects the names in a set,
// whose size falls short if two are equal. Ids CSI_KEYS and 0xffffffff must give null.
TEST(CsiKeyNames, OneUniqueNamePerIdAndNoneBeyond) {
  std::set<std::string> names;
  for (uint32_t id = 0; id < static_cast<uint32_t>(CSI_KEYS); ++id) {
    ASSERT_NE(nullptr, qvcsi_key_name(id)) << id;
    names.insert(qvcsi_key_name(id));
  }
  EXPECT_EQ(static_cast<size_t>(CSI_KEYS), names.size());
  EXPECT_STREQ("CAMERASN", qvcsi_key_name(CAMERASN));
  EXPECT_STREQ("CSI_ACCESS_MODE", qvcsi_key_name(CSI_ACCESS_MODE));
  EXPECT_STREQ("CSI_CNT_THIS_BOOT_AP", qvcsi_key_name(CSI_CNT_THIS_BOOT_AP));
  EXPECT_EQ(nullptr, qvcsi_key_name(CSI_KEYS));
  EXPECT_EQ(nullptr, qvcsi_key_name(0xffffffffu));
}

}  // namespace
