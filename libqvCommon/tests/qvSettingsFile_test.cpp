// The settings-file reader: only a file holding a JSON object opens.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "qvSettingsFile.h"

namespace {

// Gives each test a private directory, so parallel runs cannot share settings.json. TearDown
// unlinks the file first because rmdir removes only an empty directory; a test that adds other
// files must delete them itself.
class SettingsFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qvsettings_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(tmpl));
    dir_ = tmpl;
  }
  void TearDown() override {
    unlink(path().c_str());
    rmdir(dir_.c_str());
  }
  std::string path() const { return dir_ + "/settings.json"; }
  void write(const std::string& text) { std::ofstream(path(), std::ios::binary) << text; }
  std::string dir_;
};

TEST_F(SettingsFileTest, OpensOnlyAnObject) {
  struct Case {
    const char* name;
    const char* text;  // null: no file
    bool opens;
  };
  // Well-formed JSON of QV_SETTINGS_FILE_MAX + 8 bytes, 6 before the x's and 2 after, so only its
  // size can make the open fail.
  const std::string large = "{\"a\":\"" + std::string(QV_SETTINGS_FILE_MAX, 'x') + "\"}";
  const Case cases[] = {
      {"missing", nullptr, false},
      {"empty", "", false},
      {"not json", "factory_passphrase=1", false},
      {"array", "[1,2]", false},
      {"string", "\"text\"", false},
      {"truncated object", "{\"a\":", false},
      {"object", "{\"a\":\"b\",\"n\":3}", true},
      {"larger than the limit", large.c_str(), false},
  };
  for (const Case& c : cases) {
    // A row without text would otherwise find the file of the row before it.
    unlink(path().c_str());
    if (c.text != nullptr) {
      write(c.text);
    }
    cJSON* root = qvSettingsFileOpen(path().c_str(), "test");
    EXPECT_EQ(c.opens, root != nullptr) << c.name;
    if (root != nullptr) {
      EXPECT_STREQ("b", cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(root, "a")));
    }
    // The caller owns the returned tree. cJSON_Delete ignores null, so refused rows need no
    // branch.
    cJSON_Delete(root);
  }
  EXPECT_EQ(nullptr, qvSettingsFileOpen(nullptr, "test"));
}

}  // namespace
