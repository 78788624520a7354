// The log selection of key 123 applied to the process logger, and the line
// callback's copies to the shared log file and syslog, inside the sandbox
// (the shared log file has a fixed path; syslog is the sandbox's catcher).
// CSI is the test's in-memory store.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "XevRecords.h"
#include "qvCsiKeys.h"
#include "qvLog.h"
#include "qvtest/sandbox.h"
#include "xev_fake_csi.h"
#include "zcore/Logger.h"

namespace {

const char kLogFile[] = "/tmp/fuse_d/wifi_log.txt";

// Lines the logger hands to its callbacks, besides ActivateLog's own.
std::string g_seen;
int Seen(const char* line) {
  g_seen += line;
  return 0;
}

class ActivateLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    xevtest::CsiClear();
    unlink(kLogFile);
    g_seen.clear();
    g_debug_level = 16 | QV_DBG_LOGFILE;
  }
  void TearDown() override {
    g_debug_level = 0;
    if (zcore::Logger* log = zcore::Logger::getDebugLog()) {
      zcore_log_remove_callback(log->getHandle(), &ActivateLog::Callback);
      zcore_log_remove_callback(log->getHandle(), &Seen);
    }
  }
  static void Select(uint8_t selection) { xevtest::CsiPut(CSI_XEV_ACTIVATE_LOG, {selection, 0, 0, 0}); }
  // Logs one line at a level and tells whether the logger passed it on.
  static bool Passes(uint32_t level, const std::string& text) {
    zcore::Logger* log = zcore::Logger::getDebugLog();
    if (log == nullptr) {
      return false;
    }
    // A second callback of the test's own sees what the logger passes.
    zcore_log_remove_callback(log->getHandle(), &Seen);
    zcore_log_add_callback(log->getHandle(), &Seen);
    g_seen.clear();
    log->log(3, level, "%s\n", text.c_str());
    return g_seen.find(text) != std::string::npos;
  }
};

TEST_F(ActivateLogTest, GetSelectionReadsKey123AsALittleEndianNumber) {
  ActivateLog activate;
  uint32_t selection = 7;
  EXPECT_EQ(0, activate.GetSelection(&selection));
  EXPECT_EQ(7u, selection);
  xevtest::CsiPut(CSI_XEV_ACTIVATE_LOG, {0x71, 0x02, 0x00, 0x80});
  EXPECT_EQ(1, activate.GetSelection(&selection));
  EXPECT_EQ(0x80000271u, selection);
}

TEST_F(ActivateLogTest, SelectionFiveSendsEveryLineThroughTheCallback) {
  ActivateLog activate;
  Select(0x05);
  activate.Update();
  ASSERT_NE(nullptr, zcore::Logger::getDebugLog());
  EXPECT_TRUE(Passes(ZCORE_LOG_INFO, "an info line"));
  EXPECT_TRUE(Passes(ZCORE_LOG_ERROR, "an error line"));
  // Noise is the one level left out.
  EXPECT_FALSE(Passes(ZCORE_LOG_NOISE, "a noise line"));
  // The callback put the lines in the shared log file, each after the time.
  const std::string file = qvtest::ReadFile(kLogFile);
  EXPECT_NE(std::string::npos, file.find(" an info line\n"));
  EXPECT_NE(std::string::npos, file.find(" an error line\n"));
  EXPECT_EQ(std::string::npos, file.find("noise"));

  // Bit 2 cleared: the callback goes, logging stays on (to standard output
  // alone, so the lines reach no callback).
  unlink(kLogFile);
  Select(0x01);
  activate.Update();
  zcore_log_t* record = zcore::Logger::getDebugLog()->getHandle();
  uint32_t outputs = 0;
  uint32_t levels = 0;
  zcore_log_get_outputs(record, &outputs);
  zcore_log_get_level_mask(record, &levels);
  EXPECT_EQ(static_cast<uint32_t>(ZCORE_LOG_STDOUT), outputs);
  EXPECT_EQ(111u, levels);
  zcore::Logger::getDebugLog()->log(3, ZCORE_LOG_INFO, "after the callback\n");
  EXPECT_EQ("", qvtest::ReadFile(kLogFile));

  // Bit 0 cleared: the logger passes no level.
  Select(0x00);
  activate.Update();
  zcore_log_get_level_mask(record, &levels);
  EXPECT_EQ(0u, levels);

  // An unreadable selection leaves the logger as it was.
  Select(0x05);
  xevtest::CsiRemove(CSI_XEV_ACTIVATE_LOG);
  activate.Update();
  zcore_log_get_level_mask(record, &levels);
  EXPECT_EQ(0u, levels);
}

TEST_F(ActivateLogTest, LongLinesGoOutInPiecesOf250) {
  const size_t mark = qvtest::SyslogMark();
  const std::string line = std::string(250, 'a') + std::string(250, 'b') + std::string(99, 'c') + "\n";
  EXPECT_EQ(0, ActivateLog::Callback(line.c_str()));
  const std::string file = qvtest::ReadFile(kLogFile);
  // Three pieces, each after its own time stamp ("Dec13 18:45:13 ", 15
  // characters).
  const size_t a = file.find(std::string(250, 'a'));
  const size_t b = file.find(std::string(250, 'b'));
  const size_t c = file.find(std::string(99, 'c') + "\n");
  ASSERT_NE(std::string::npos, a);
  ASSERT_NE(std::string::npos, b);
  ASSERT_NE(std::string::npos, c);
  EXPECT_EQ(a + 250 + 15, b);
  EXPECT_EQ(b + 250 + 15, c);
  EXPECT_EQ(' ', file[a - 1]);
  EXPECT_EQ(file.size(), c + 100);
  ASSERT_TRUE(qvtest::WaitForSyslog(std::string(99, 'c'), mark));
  EXPECT_NE(std::string::npos, qvtest::Syslog().find(std::string(250, 'a'), mark));
  EXPECT_NE(std::string::npos, qvtest::Syslog().find(std::string(250, 'b'), mark));
}

TEST_F(ActivateLogTest, ALowDebugLevelWritesNothingAnywhere) {
  g_debug_level = 15 | QV_DBG_LOGFILE;
  const size_t mark = qvtest::SyslogMark();
  EXPECT_EQ(0, ActivateLog::Callback("quiet line\n"));
  EXPECT_EQ(0, ActivateLog::Callback(""));
  // A line logged afterwards reaches syslog; the quiet one never did.
  g_debug_level = 16;
  EXPECT_EQ(0, ActivateLog::Callback("loud line\n"));
  ASSERT_TRUE(qvtest::WaitForSyslog("loud line", mark));
  EXPECT_EQ(std::string::npos, qvtest::Syslog().find("quiet line", mark));
  EXPECT_EQ("", qvtest::ReadFile(kLogFile));
}

}  // namespace
