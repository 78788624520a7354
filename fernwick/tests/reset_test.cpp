// The Bluetooth side's factory reset on a bond store of the test's own: a
// valid store goes with its backup copy, so the next start begins without
// the phone's bond; parameters the stack would not open with, or a store
// that is not valid, leave everything as it is and say why.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bondStore.h"
#include "factoryReset.h"
#include "qvLog.h"
#include "qvLogSinks.h"

namespace {

std::string g_log;
void keepLine(int, const char* text) {
  g_log += text;
  g_log += '\n';
}

std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool exists(const std::string& path) {
  return access(path.c_str(), F_OK) == 0;
}

class FactoryReset : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base ? base : "/tmp") + "/fwkresetXXXXXX";
    ASSERT_NE(nullptr, mkdtemp(tmpl.data()));
    dir = tmpl;
    path = dir + "/fernwick.json";
    bak = path + ".bak";
    params.config.bond_store_path = path.c_str();
    g_log.clear();
    level_ = g_debug_level;
    g_debug_level = 0x4000 | 0x24;
    qvLogSetSyslogSink(keepLine);
  }
  void TearDown() override {
    qvLogSetSyslogSink(nullptr);
    g_debug_level = level_;
    for (const std::string& f : {path, bak, path + ".tmp", bak + ".tmp"})
      unlink(f.c_str());
    rmdir(dir.c_str());
  }
  // A valid store with root keys and a bonded phone, and its backup copy
  // (every change leaves the previous state there).
  void make_bonded() {
    BtleServerData d;
    ASSERT_EQ(0, btle_server_init(path.c_str(), &d));
    std::memset(d.ir, 0x11, 16);
    std::memset(d.er, 0x22, 16);
    ASSERT_EQ(0, btle_server_skav(path.c_str(), &d));
    BtleClient phone;
    const uint8_t addr[6] = {0x66, 0x55, 0x44, 0x33, 0x22, 0x11};
    std::memcpy(phone.addr, addr, 6);
    std::memset(phone.ltk, 0x33, 16);
    std::snprintf(phone.dev_name, sizeof phone.dev_name, "phone");
    ASSERT_EQ(0, btle_server_update_all_clients(path.c_str(), {phone}));
    ASSERT_NE(std::string::npos, slurp(path).find("665544332211"));
    ASSERT_TRUE(exists(bak));
  }

  std::string dir, path, bak;
  daemon_params params;
  uint32_t level_ = 0;
};

TEST_F(FactoryReset, DeletesTheBondStoreAndItsBackup) {
  make_bonded();
  EXPECT_EQ(0, bt_factory_reset(&params));
  EXPECT_FALSE(exists(path));
  EXPECT_FALSE(exists(bak));
  EXPECT_NE(std::string::npos, g_log.find("delete the fernwick.json file")) << g_log;

  // The next start of the LE stack finds no store and makes a fresh one:
  // no bond, no root keys.
  BtleServerData d;
  ASSERT_EQ(0, btle_server_init(path.c_str(), &d));
  EXPECT_EQ(0, d.val);
  EXPECT_EQ(0, d.bond);
  std::vector<BtleClient> clients;
  btle_server_load_all_clients(path.c_str(), &clients);
  EXPECT_TRUE(clients.empty());
}

TEST_F(FactoryReset, InvalidParametersLeaveTheStore) {
  make_bonded();
  const std::string before = slurp(path);
  struct Case {
    const char* what;
    daemon_params* params;
    uint32_t baud;
    bool path;
  };
  const Case cases[] = {
      {"no parameters", nullptr, 115200, true},
      {"no bond-store path", &params, 115200, false},
      {"another baud rate", &params, 9600, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_log.clear();
    params.baud_rate = c.baud;
    params.config.bond_store_path = c.path ? path.c_str() : nullptr;
    EXPECT_EQ(-6, bt_factory_reset(c.params));
    EXPECT_NE(std::string::npos, g_log.find("bt_factory_reset: invalid parameters")) << g_log;
    EXPECT_EQ(before, slurp(path));
    EXPECT_TRUE(exists(bak));
  }
}

// A store that is missing or damaged is not deleted: the result is the
// store's error, with the line of the LE reset.
TEST_F(FactoryReset, AStoreThatIsNotValidIsLeftAndTheErrorReturned) {
  EXPECT_EQ(BOND_ERR_NO_FILE, bt_factory_reset(&params));
  EXPECT_NE(std::string::npos, g_log.find("btle_factory_reset, btle_server_zero_file returns err=-102"))
      << g_log;

  make_bonded();
  std::ofstream(path, std::ios::trunc) << "{\"val\":";
  g_log.clear();
  EXPECT_EQ(BOND_ERR_INVALID, btle_factory_reset(path.c_str()));
  EXPECT_NE(std::string::npos, g_log.find("btle_server_zero_file returns err=-103")) << g_log;
  EXPECT_TRUE(exists(path));
  EXPECT_TRUE(exists(bak)) << "the backup that would recover the store stays";
}

}  // namespace
