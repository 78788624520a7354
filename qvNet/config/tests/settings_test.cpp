// The daemon's settings file: what it may change and what stays built in.
#include "netSettings.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "csiKeys.h"

namespace {

// The loaded settings live outside the fixture, so they are reset before and after each test;
// otherwise one test's file values would show up in the next.
class Settings : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/qvsettingsXXXXXX";
    ASSERT_NE(nullptr, mkdtemp(tmpl));
    dir_ = tmpl;
    path_ = dir_ + "/qvnet.json";
    settings_reset();
  }
  void TearDown() override {
    settings_reset();
    std::system(("rm -rf " + dir_).c_str());
  }
  // The temporary stream closes at the end of the statement, so the whole text is in the file
  // before settings_load() reads it.
  void Write(const std::string& text) { std::ofstream(path_) << text; }
  // Builds the string from the returned length and not up to a NUL, so a size check counts every
  // byte.
  static std::string Default(int key) {
    uint8_t buf[CSI_REC_MAX];
    int n = csi_default_value(key, buf, sizeof buf);
    return std::string(reinterpret_cast<char*>(buf), static_cast<size_t>(n));
  }
  std::string dir_;
  std::string path_;
};

TEST_F(Settings, BuiltInValuesWithoutTheFile) {
  // Nothing has been written in the new directory yet, so this load finds no file.
  EXPECT_EQ(-1, settings_load(path_.c_str()));
  EXPECT_STREQ("varadorav", settings_factory_passphrase());
  settings_apply_csi_defaults();
  EXPECT_EQ(64u, Default(CSI_XEV_CLIENT_SECRET).size());
}

TEST_F(Settings, FileValuesBecomeTheDefaults) {
  Write(
      "{\"factory_passphrase\":\"camera-secret\",\"cloud_base_url\":\"https://cloud.test\","
      "\"xev_client_id\":\"id-1\",\"xev_client_secret\":\"secret-1\"}");
  ASSERT_EQ(0, settings_load(path_.c_str()));
  settings_apply_csi_defaults();
  EXPECT_STREQ("camera-secret", settings_factory_passphrase());
  EXPECT_EQ("https://cloud.test", Default(CSI_ORVANTA_BASE_URL));
  EXPECT_EQ("id-1", Default(CSI_XEV_CLIENT_ID));
  EXPECT_EQ("secret-1", Default(CSI_XEV_CLIENT_SECRET));
}

TEST_F(Settings, UnusableItemsKeepTheBuiltInValue) {
  // In the last case the JSON escape decodes to a tab: 3 + 1 + 5 = 9 characters, as long as the
  // built-in passphrase, so its length cannot be what rejects it.
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"too short", "{\"factory_passphrase\":\"short\"}"},
      {"too long", "{\"factory_passphrase\":\"" + std::string(64, 'p') + "\"}"},
      {"not a text", "{\"factory_passphrase\":12345678901}"},
      {"control character", "{\"factory_passphrase\":\"tab\\there1\"}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Write(c.text);
    // An unusable item does not fail the load: it still returns 0, and -1 is kept for a missing
    // file or text that is not JSON.
    EXPECT_EQ(0, settings_load(path_.c_str()));
    EXPECT_STREQ("varadorav", settings_factory_passphrase());
  }
  Write("not json");
  EXPECT_EQ(-1, settings_load(path_.c_str()));
}

}  // namespace
