/*
 * Tests how the daemon takes its settings from a JSON file and from its command line. load_config
 * fills both the caller's structure and the global g_fwk, and falls back to defaults for what the
 * file does not give; parse_args fills daemon_params and g_fwk. Because g_fwk is shared by the
 * whole process, the fixture resets it before each test.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "fwkConfig.h"

namespace {

class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* base = std::getenv("TMPDIR");
    // The process id in the name keeps test programs that run at the same time from overwriting
    // each other's file.
    path = std::string(base ? base : "/tmp") + "/fwkmfg" + std::to_string(getpid()) + ".json";
    g_fwk = FwkGlobals();
  }
  void TearDown() override { unlink(path.c_str()); }
  void write(const std::string& text) { std::ofstream(path) << text; }
  std::string path;
  fernwick_config cfg{};
};

TEST_F(ConfigTest, DefaultsWithoutFile) {
  // A missing file is not an error: the call succeeds and the fields hold defaults of the right
  // length.
  ASSERT_EQ(0, load_config(&cfg, (path + ".none").c_str()));
  EXPECT_EQ(12u, strlen(cfg.mac_address));
  EXPECT_EQ(14u, strlen(cfg.serial_number));
  EXPECT_STREQ("0x20", cfg.hardware_revision);
  EXPECT_STREQ("0.5.0.0", cfg.software_version);
  EXPECT_STREQ("/tmp/fuse_b/fernwick.json", cfg.bond_store_path);
  EXPECT_EQ(-6, load_config(nullptr, path.c_str()));
}

TEST_F(ConfigTest, ValuesCutToTheirFields) {
  write(
      R"({"manufacture_data":{"bluemac":"0123456789ABCDEF","wifimac":"AABBCCDDEEFF00","camerasn":"C1234567890123456",
            "boardtype":"0x3456","cammodel":"0x1a","boardname":"Other Board"}})");
  // Values that are too long are shortened, not refused: 16 address characters become 12, the
  // serial number keeps 14 and the board type only the four of "0x34". The model is read as hex,
  // giving 0x1a.
  ASSERT_EQ(0, load_config(&cfg, path.c_str()));
  EXPECT_STREQ("0123456789AB", cfg.mac_address);
  EXPECT_STREQ("AABBCCDDEEFF", g_fwk.wifi_mac);
  EXPECT_STREQ("C1234567890123", cfg.serial_number);
  EXPECT_STREQ("C1234567890123", g_fwk.camera_serial);
  EXPECT_STREQ("0x34", cfg.hardware_revision);
  EXPECT_EQ(0x1au, g_fwk.camera_model);
  EXPECT_EQ(0, g_fwk.board_rev_a);
}

TEST_F(ConfigTest, BadModelAndCutFiles) {
  write(R"({"manufacture_data":{"cammodel":"abc"}})");
  EXPECT_EQ(-1, load_config(&cfg, path.c_str()));
  // Only 2,047 bytes are read: a longer document is cut and not parsed.
  std::string pad(3000, ' ');
  // The 3,000 blanks push the address past the part that is read. The call still succeeds, so the
  // result alone does not show that the file was ignored.
  write("{\"manufacture_data\":{" + pad + "\"bluemac\":\"FFFFFFFFFFFF\"}}");
  ASSERT_EQ(0, load_config(&cfg, path.c_str()));
  EXPECT_STRNE("FFFFFFFFFFFF", cfg.mac_address);
}

TEST_F(ConfigTest, Options) {
  struct Case {
    std::vector<const char*> argv;
    int result;
  } cases[] = {
      {{"fernwick", "-N"}, 0},
      {{"fernwick", "-N", "-c", "1", "-g"}, 2},  // five arguments
      {{"fernwick", "-b", "9600"}, 2},
      {{"fernwick", "-x"}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argv.size());
    daemon_params p;
    char bad = 0;
    std::vector<char*> argv;
    for (const char* a : c.argv)
      argv.push_back(const_cast<char*>(a));
    EXPECT_EQ(c.result, parse_args(static_cast<int>(argv.size()), argv.data(), &p, &bad));
  }
  daemon_params p;
  char bad = 0;
  // The arguments are cast because parse_args takes them as main does, without const.
  const char* args[] = {"fernwick", "-N", "-c", "3"};
  ASSERT_EQ(0, parse_args(4, const_cast<char**>(args), &p, &bad));
  EXPECT_EQ(3u, p.com_port);
  EXPECT_EQ(0, g_fwk.run_as_daemon);
}

}  // namespace
