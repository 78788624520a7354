/*
 * Tests the C logging record: how a line is built, which levels and modules pass, and how the
 * finished line reaches callbacks, standard streams or a file. Most tests use a fixture whose
 * record sends to the collect callback, which stores lines in gLines; messageOf then cuts off the
 * changing time stamp so that the text can be compared. A printf call that the filters drop still
 * returns 0, whereas 1 stands for a failure such as a null argument, an empty message or lack of
 * memory.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <ctype.h>
#include <string>
#include <vector>

#include "qvtest/failing_alloc.h"
#include "zcore/zcore_log.h"
#include "zcore_log_line.h"
#include "ztl/ztl_mem.h"

namespace {

// Callbacks are plain functions without a context argument, so what they collect has to live in
// globals. SetUp clears both lists to keep tests apart.
std::vector<std::string> gLines;
int collect(const char* line) {
  gLines.push_back(line);
  return 0;
}
std::vector<std::string> gOther;
int collectOther(const char* line) {
  gOther.push_back(line);
  return 0;
}

// The message part of a line: everything after the time stamp and its space.
std::string messageOf(const std::string& line) {
  // The time stamp has a T between date and time and no space inside, so the first space is the
  // one that ends it. Later spaces belong to the message.
  size_t space = line.find(' ');
  return space == std::string::npos ? line : line.substr(space + 1);
}

// Gives each test a new record with callback output and module mask 255. The maximum level is left
// to the test, which has to set it before it expects lines.
class ZcoreLog : public ::testing::Test {
 protected:
  void SetUp() override {
    gLines.clear();
    gOther.clear();
    log_ = zcore_log_create();
    ASSERT_NE(nullptr, log_);
    zcore_log_set_outputs(log_, ZCORE_LOG_CALLBACKS);
    zcore_log_set_module_mask(log_, 255);
    zcore_log_add_callback(log_, collect);
  }
  void TearDown() override { EXPECT_EQ(0, zcore_log_destroy(log_)); }
  zcore_log_t* log_ = nullptr;
};

TEST(ZcoreLogLine, ExactFormat) {
  const char* oldTz = getenv("TZ");
  // The text is copied because setenv may invalidate the pointer that getenv returned. After that,
  // oldTz is only compared with null, which tells an unset variable from an empty one.
  std::string saved = oldTz ? oldTz : "";
  // The expected text is in UTC while lines use local time, so the zone is fixed here; tzset makes
  // the C library take it over.
  setenv("TZ", "UTC", 1);
  tzset();
  // Microseconds are cut to milliseconds, not rounded: 7999 gives .007, and 999999 below gives
  // .999 without carrying into the next second.
  struct timeval noon = {1715083200, 7999};  // 2024-05-07 12:00:00.007999 UTC
  char* line = zcore_log_build_line(&noon, "hello world", 11);
  ASSERT_NE(nullptr, line);
  EXPECT_STREQ("2024-05-07T12:00:00.007 hello world\n", line);
  // The line belongs to the caller, who releases it with ztl_mem_free.
  ztl_mem_free(line);
  // 1715040000 is midnight of the same day, and 86399 seconds are added to it. The message is
  // empty, yet the space after the time stamp and the line feed remain.
  struct timeval late = {1715040000 + 23 * 3600 + 59 * 60 + 59, 999999};
  line = zcore_log_build_line(&late, "", 0);
  EXPECT_STREQ("2024-05-07T23:59:59.999 \n", line);
  ztl_mem_free(line);
  if (oldTz) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

TEST_F(ZcoreLog, LineShape) {
  zcore_log_set_max_level(log_, 1);
  ASSERT_EQ(0,
            zcore_log_printf(log_, 3, ZCORE_LOG_ERROR, ZCORE_LOG_PREFIX_ERROR "[TAG] %s %d\n", "value", 42));
  ASSERT_EQ(1u, gLines.size());
  // "YYYY-MM-DDTHH:MM:SS.mmm " then the message.
  const std::string shape = "dddd-dd-ddTdd:dd:dd.ddd ";
  ASSERT_GT(gLines[0].size(), shape.size());
  for (size_t i = 0; i < shape.size(); ++i) {
    SCOPED_TRACE(i);
    if (shape[i] == 'd') {
      // isdigit is undefined for negative values other than EOF, which a plain char can hold,
      // hence the cast.
      EXPECT_TRUE(isdigit(static_cast<unsigned char>(gLines[0][i])));
    } else {
      EXPECT_EQ(shape[i], gLines[0][i]);
    }
  }
  EXPECT_EQ("  [ERROR]: [TAG] value 42\n", gLines[0].substr(shape.size()));
}

TEST_F(ZcoreLog, LevelFilter) {
  zcore_log_set_max_level(log_, 8);
  // A level passes when it is no higher than the maximum or has its bit in the mask. With 8 and
  // 32, levels 1 to 8 pass by the maximum, 32 passes by the mask, and 16 and 64 are dropped.
  zcore_log_set_level_mask(log_, 32);
  const struct {
    uint32_t level;
    bool written;
  } cases[] = {{1, true}, {2, true}, {4, true}, {8, true}, {16, false}, {32, true}, {64, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.level);
    gLines.clear();
    EXPECT_EQ(0, zcore_log_printf(log_, 3, c.level, "level %u", c.level));
    EXPECT_EQ(c.written ? 1u : 0u, gLines.size());
  }
  // The upload program's mask: everything but noise above the max level.
  zcore_log_set_max_level(log_, 4);
  // 111 is 64+32+8+4+2+1, so of the seven levels only 16 fails both tests and six lines remain.
  zcore_log_set_level_mask(log_, 111);
  gLines.clear();
  for (uint32_t level : {1u, 2u, 4u, 8u, 16u, 32u, 64u}) {
    zcore_log_printf(log_, 3, level, "x");
  }
  EXPECT_EQ(6u, gLines.size());
  // The checker's configuration writes nothing at any level.
  zcore_log_set_max_level(log_, 0);
  zcore_log_set_level_mask(log_, 0);
  gLines.clear();
  for (uint32_t level : {1u, 2u, 4u, 8u, 16u, 32u}) {
    zcore_log_printf(log_, 3, level, "x");
  }
  EXPECT_TRUE(gLines.empty());
}

TEST_F(ZcoreLog, ModuleFilter) {
  zcore_log_set_max_level(log_, 32);
  // Module 256 shares no bit with the mask 255, so the line is dropped even at error level, and
  // the call still returns 0.
  EXPECT_EQ(0, zcore_log_printf(log_, 256, ZCORE_LOG_ERROR, "hidden"));
  EXPECT_TRUE(gLines.empty());
  // One common bit is enough: 3 & 4 is 0 and hides the line, 6 & 4 is 4 and shows it.
  zcore_log_set_module_mask(log_, 4);
  EXPECT_EQ(0, zcore_log_printf(log_, 3, ZCORE_LOG_ERROR, "hidden"));
  EXPECT_EQ(0, zcore_log_printf(log_, 6, ZCORE_LOG_ERROR, "shown"));
  ASSERT_EQ(1u, gLines.size());
  EXPECT_EQ("shown\n", messageOf(gLines[0]));
}

// One trailing line feed is removed and one is added, so "text" and "text\n" give the same line
// while "text\n\n" keeps its blank line. Line feeds inside the message stay as they are.
TEST_F(ZcoreLog, OnlyOneFinalLineFeedIsDropped) {
  zcore_log_set_max_level(log_, 32);
  const struct {
    const char* message;
    const char* written;
  } cases[] = {
      {"text", "text\n"},
      {"text\n", "text\n"},
      {"text\n\n", "text\n\n"},
      {"two\nlines", "two\nlines\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    gLines.clear();
    EXPECT_EQ(0, zcore_log_printf(log_, 3, 1, "%s", c.message));
    ASSERT_EQ(1u, gLines.size());
    EXPECT_EQ(c.written, messageOf(gLines[0]));
  }
}

TEST_F(ZcoreLog, FailuresAndNoOutputs) {
  zcore_log_set_max_level(log_, 32);
  EXPECT_EQ(1, zcore_log_printf(nullptr, 3, 1, "x"));
  EXPECT_EQ(1, zcore_log_printf(log_, 3, 1, nullptr));
  EXPECT_EQ(1, zcore_log_printf(log_, 3, 1, "%s", ""));  // nothing to say
  {
    // The argument is the number of allocations that still succeed. printf needs one for the
    // message and another for the line, so 0 and 1 reach the two failure paths in turn.
    FailingAlloc alloc(0);
    EXPECT_EQ(1, zcore_log_printf(log_, 3, 1, "no memory"));
  }
  {
    FailingAlloc alloc(1);  // the message fits, the line does not
    EXPECT_EQ(1, zcore_log_printf(log_, 3, 1, "no memory"));
  }
  EXPECT_TRUE(gLines.empty());
  zcore_log_set_outputs(log_, 0);
  // Having no output selected is not an error: the call returns 0 and the line goes nowhere,
  // although collect is still registered.
  EXPECT_EQ(0, zcore_log_printf(log_, 3, 1, "nowhere"));
  EXPECT_TRUE(gLines.empty());
}

TEST_F(ZcoreLog, CallbacksRegisterOnceInOrder) {
  zcore_log_set_max_level(log_, 32);
  EXPECT_EQ(0, zcore_log_add_callback(log_, collect));  // already there
  EXPECT_EQ(0, zcore_log_add_callback(log_, collectOther));
  zcore_log_printf(log_, 3, 1, "one");
  EXPECT_EQ(1u, gLines.size());
  EXPECT_EQ(1u, gOther.size());
  EXPECT_EQ(0, zcore_log_remove_callback(log_, collect));
  EXPECT_EQ(0, zcore_log_remove_callback(log_, collect));  // not registered: still 0
  zcore_log_printf(log_, 3, 1, "two");
  // gLines stays at 1 because collect was removed before "two", while collectOther has now seen
  // both lines.
  EXPECT_EQ(1u, gLines.size());
  EXPECT_EQ(2u, gOther.size());
  EXPECT_EQ(1, zcore_log_add_callback(nullptr, collect));
  EXPECT_EQ(1, zcore_log_remove_callback(nullptr, collect));
}

TEST_F(ZcoreLog, StandardStreams) {
  zcore_log_set_max_level(log_, 32);
  zcore_log_set_outputs(log_, ZCORE_LOG_STDOUT | ZCORE_LOG_STDERR);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  zcore_log_printf(log_, 3, 1, "both");
  std::string out = testing::internal::GetCapturedStdout();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ("both\n", messageOf(out));
  // The time stamps are compared too, so both streams must receive the very same line.
  EXPECT_EQ(out, err);
  // collect is still registered, but without the callback bit in the outputs it is not called.
  EXPECT_TRUE(gLines.empty());
}

TEST_F(ZcoreLog, FileOutput) {
  // The process id in the name keeps test programs that run side by side from sharing a file.
  std::string path = testing::TempDir() + "zcore_log_file_" + std::to_string(getpid());
  zcore_log_set_max_level(log_, 32);
  zcore_log_set_outputs(log_, ZCORE_LOG_FILE);
  ASSERT_EQ(0, zcore_log_open_file(log_, path.c_str(), "w"));
  const char* p = nullptr;
  const char* m = nullptr;
  EXPECT_EQ(0, zcore_log_get_file(log_, &p, &m));
  EXPECT_EQ(path, p);
  EXPECT_STREQ("w", m);
  // owned is 1 for a file the record opened itself and 0 for a stream passed in by the caller, as
  // checked further down.
  EXPECT_EQ(1u, log_->owned);
  zcore_log_printf(log_, 3, 1, "in the file");
  EXPECT_EQ(0, zcore_log_flush(log_));
  EXPECT_EQ(0, zcore_log_close_file(log_));
  // After closing, the call still succeeds but reports null for both path and mode.
  EXPECT_EQ(0, zcore_log_get_file(log_, &p, &m));
  EXPECT_EQ(nullptr, p);
  EXPECT_EQ(nullptr, m);

  FILE* f = fopen(path.c_str(), "r");
  ASSERT_NE(nullptr, f);
  char buf[128] = {};
  ASSERT_NE(nullptr, fgets(buf, sizeof(buf), f));
  fclose(f);
  EXPECT_EQ("in the file\n", messageOf(buf));

  // A caller's stream is used but not owned.
  FILE* stream = tmpfile();
  ASSERT_EQ(0, zcore_log_set_stream(log_, stream));
  FILE* got = nullptr;
  EXPECT_EQ(0, zcore_log_get_stream(log_, &got));
  EXPECT_EQ(stream, got);
  EXPECT_EQ(0u, log_->owned);
  zcore_log_printf(log_, 3, 1, "streamed");
  // rewind also writes out what the stream has buffered, so no flush is needed before reading the
  // line back.
  rewind(stream);
  ASSERT_NE(nullptr, fgets(buf, sizeof(buf), stream));
  EXPECT_EQ("streamed\n", messageOf(buf));
  zcore_log_set_stream(log_, nullptr);  // hands the stream back closed
  EXPECT_EQ(1, zcore_log_get_stream(log_, nullptr));

  EXPECT_EQ(1, zcore_log_open_file(log_, "/nonexistent-dir/x.log", "a"));
  // A failed open leaves no stream behind in the record.
  EXPECT_EQ(nullptr, log_->file);
  EXPECT_EQ(1, zcore_log_open_file(log_, nullptr, "a"));
  unlink(path.c_str());
}

TEST(ZcoreLogRecord, FieldsAndNulls) {
  zcore_log_t* log = zcore_log_create();
  uint32_t v = 9;
  EXPECT_EQ(0, zcore_log_get_outputs(log, &v));
  EXPECT_EQ(0u, v);
  // Four different values are stored, so a setter or getter that touches the wrong field is
  // noticed.
  EXPECT_EQ(0, zcore_log_set_outputs(log, 5));
  EXPECT_EQ(0, zcore_log_set_max_level(log, 6));
  EXPECT_EQ(0, zcore_log_set_level_mask(log, 7));
  EXPECT_EQ(0, zcore_log_set_module_mask(log, 8));
  zcore_log_get_outputs(log, &v);
  EXPECT_EQ(5u, v);
  zcore_log_get_max_level(log, &v);
  EXPECT_EQ(6u, v);
  zcore_log_get_level_mask(log, &v);
  EXPECT_EQ(7u, v);
  zcore_log_get_module_mask(log, &v);
  EXPECT_EQ(8u, v);
  EXPECT_EQ(1, zcore_log_set_outputs(nullptr, 1));
  EXPECT_EQ(1, zcore_log_get_max_level(nullptr, &v));
  EXPECT_EQ(1, zcore_log_get_module_mask(log, nullptr));
  EXPECT_EQ(1, zcore_log_flush(nullptr));
  EXPECT_EQ(1, zcore_log_close_file(nullptr));
  EXPECT_EQ(1, zcore_log_get_file(nullptr, nullptr, nullptr));
  EXPECT_EQ(0, zcore_log_destroy(log));
  // Destroying null counts as success, unlike the other calls on a null record above, which return
  // 1.
  EXPECT_EQ(0, zcore_log_destroy(nullptr));
  {
    FailingAlloc alloc(0);
    EXPECT_EQ(nullptr, zcore_log_create());
  }
  {
    FailingAlloc alloc(1);  // record made, callback list not
    EXPECT_EQ(nullptr, zcore_log_create());
  }
}

}  // namespace
