#include <gtest/gtest.h>

#include <string>

#include "fwkConfig.h"
#include "fwkDmsg.h"
#include "fwkLog.h"
#include "qvLog.h"

namespace {

// Which lines pass the debug-level word: level and the 0x4000 category.
TEST(FwkLog, FilterAsATable) {
  struct Case {
    uint32_t mask, word;
    bool passes;
  } const cases[] = {
      {32, 0x00285420, true},                      // info at the start value
      {BT_LOG_NO_STDERR | 36, 0x00285420, false},  // verbose is above level 0x20
      {16, 0x00285420, true},
      {32, 0x00280020, false},  // bit 0x4000 clear: nothing of fernwick
      {8, 0x00004008, true},
      {16, 0x00004008, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.mask) + " " + std::to_string(c.word));
    EXPECT_EQ(c.passes, bt_log_passes(c.mask, c.word));
  }
}

// The daemon's debug lines: verbose ones are dropped at the start level
// unless the verbose flag is set; without the daemon's category bit nothing
// is written.
TEST(FwkLog, DebugLinesFollowTheLevelWord) {
  const uint32_t saved = g_debug_level;
  auto emit = [] {
    testing::internal::CaptureStdout();
    QV_DMSG(FWK_ERR, "an error\n");
    QV_DMSG(FWK_INFO, "some information\n");
    QV_DMSG(FWK_VERBOSE, "verbose detail\n");
    return testing::internal::GetCapturedStdout();
  };
  auto has = [](const std::string& out, const char* text) { return out.find(text) != std::string::npos; };
  g_debug_level = FWK_DEBUG_LEVEL_START | QV_DBG_STDOUT;
  std::string out = emit();
  EXPECT_TRUE(has(out, "an error"));
  EXPECT_TRUE(has(out, "some information"));
  EXPECT_FALSE(has(out, "verbose detail"));
  g_log_dbg_msgs = 1;
  EXPECT_TRUE(has(emit(), "verbose detail"));
  g_log_dbg_msgs = 0;
  // Level 0x10: errors only.
  g_debug_level = (FWK_DEBUG_LEVEL_START & ~0xFFu) | 0x10 | QV_DBG_STDOUT;
  out = emit();
  EXPECT_TRUE(has(out, "an error"));
  EXPECT_FALSE(has(out, "some information"));
  g_debug_level = (FWK_DEBUG_LEVEL_START & ~FWK_DMSG_CATEGORY) | QV_DBG_STDOUT;
  EXPECT_EQ("", emit());
  g_debug_level = saved;
}

// Log modes 1 and 2: every debug line of the daemon, whatever its level
// and the level word, goes to standard error or output alone; mode 0 filters
// again.
TEST(FwkLog, LogModesSendEveryLineToTheConsole) {
  const uint32_t saved = g_debug_level;
  bt_log_init();
  g_debug_level = (FWK_DEBUG_LEVEL_START & ~FWK_DMSG_CATEGORY) | QV_DBG_STDOUT;
  auto emit = [](uint32_t mode, std::string* err) {
    g_log_mode = mode;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    QV_DMSG(FWK_VERBOSE, "verbose detail %u\n", mode);
    bt_log_info("own line %u", mode);
    *err = testing::internal::GetCapturedStderr();
    g_log_mode = 0;
    return testing::internal::GetCapturedStdout();
  };
  std::string err;
  std::string out = emit(1, &err);
  EXPECT_EQ("", out);
  EXPECT_NE(std::string::npos, err.find("] verbose detail 1\n")) << err;
  EXPECT_NE(std::string::npos, err.find("own line 1\n")) << err;
  out = emit(2, &err);
  EXPECT_EQ("", err);
  EXPECT_NE(std::string::npos, out.find("] verbose detail 2\n")) << out;
  EXPECT_NE(std::string::npos, out.find("own line 2\n")) << out;
  // Mode 0: without the daemon's category bit nothing is written.
  EXPECT_EQ("", emit(0, &err));
  EXPECT_EQ(std::string::npos, err.find("verbose detail")) << err;
  g_debug_level = saved;
}

// The family's own levels: errors (16) and both info forms (32) pass the
// start word, verbose (36) only with the verbose flag; at level 0x10 only
// errors pass.
TEST(FwkLog, FamilyLevels) {
  const uint32_t saved = g_debug_level;
  using Fn = void (*)(const char*, ...);
  struct Case {
    const char* name;
    Fn fn;
    bool at_start, verbose_flag, at_16;
  } const cases[] = {
      {"bt_log_error", bt_log_error, true, true, true},
      {"bt_log_info_stderr", bt_log_info_stderr, true, true, false},
      {"bt_log_info", bt_log_info, true, true, false},
      {"bt_log_verbose", bt_log_verbose, false, true, false},
  };
  auto written = [](Fn fn, uint32_t word, uint32_t verbose) {
    g_debug_level = word | QV_DBG_STDOUT;
    g_log_dbg_msgs = verbose;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    fn("family line");
    testing::internal::GetCapturedStderr();
    g_log_dbg_msgs = 0;
    return testing::internal::GetCapturedStdout().find("family line\n") != std::string::npos;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.at_start, written(c.fn, FWK_DEBUG_LEVEL_START, 0));
    EXPECT_EQ(c.verbose_flag, written(c.fn, FWK_DEBUG_LEVEL_START, 1));
    EXPECT_EQ(c.at_16, written(c.fn, (FWK_DEBUG_LEVEL_START & ~0xFFu) | 0x10, 0));
  }
  g_debug_level = saved;
}

// Ten lines within one second: one written; the next after the second says
// nine were skipped. The verbose flag writes every line. The second is the
// caller's state: its last time is moved rather than the clock waited for.
TEST(FwkLog, ThrottledLine) {
  g_log_mode = 2;
  BtLogThrottle st;
  testing::internal::CaptureStdout();
  bt_log_throttled(&st, "line %d", 0);
  st.last += 3600;  // the next nine fall within the second of the first
  for (int i = 1; i < 10; ++i)
    bt_log_throttled(&st, "line %d", i);
  st.last = 0;  // the second is over
  bt_log_throttled(&st, "line %d", 10);
  g_log_dbg_msgs = 1;
  bt_log_throttled(&st, "line %d", 11);
  bt_log_throttled(&st, "line %d", 12);
  g_log_dbg_msgs = 0;
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ("line 0\nmsg skipped=9 - line 10\nline 11\nline 12\n", out);
  g_log_mode = 0;
}

TEST(FwkLog, HexText) {
  const uint8_t b[5] = {1, 2, 3, 4, 5};
  char out[32];
  EXPECT_STREQ("01020304 05", bt_log_hexstr(out, sizeof out, b, 5));
  EXPECT_EQ(nullptr, bt_log_hexstr(out, 14, b, 5));
  EXPECT_EQ(nullptr, bt_log_hexstr(out, sizeof out, nullptr, 5));
  EXPECT_STREQ("01020304 05", bt_log_hexstr_static(b, 5));
  const uint8_t big[400] = {};
  EXPECT_EQ(nullptr, bt_log_hexstr_static(big, sizeof big));
}

// Both assertion forms end the process: the start-up form with -1 (also
// silently below level 8), the fatal line with 2.
TEST(FwkLogDeathTest, AssertionForms) {
  EXPECT_EXIT(
      {
        g_debug_level = 0x4004;
        bt_assert_fail("fernwick", "main", 1, "fd >= 0");
      },
      testing::ExitedWithCode(255), "");
  EXPECT_EXIT(bt_assert_fail("fernwick", "main", 1, "fd >= 0"), testing::ExitedWithCode(255), "");
  EXPECT_EXIT(bt_log_fatal("Assertion at function=%s, file=%s, line=%d, condition=x\n", "f", "g", 3),
              testing::ExitedWithCode(2), "");
}

}  // namespace
