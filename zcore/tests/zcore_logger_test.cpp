/*
 * Tests the C++ logger: the process-wide instance behind getDebugLog, separate Logger objects and
 * the Tracer scope marker. init reconfigures the process logger in place; log then filters a line
 * and passes it to callbacks, standard output or a file, where the tests pick it up through gLines
 * or slurp. The process logger lives on between tests, so the fixture configures it anew each
 * time. The test that swaps in a borrowed record comes last, because the swap holds for the rest
 * of the program.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "qvtest/failing_alloc.h"
#include "zcore/Logger.h"

namespace {

// Upper bound for waiting on another thread. A dropped line that blocks then fails the test after
// ten seconds instead of hanging it.
constexpr auto kWait = std::chrono::seconds(10);

std::vector<std::string> gLines;  // filled under Logger::sMutex
int collect(const char* line) {
  gLines.push_back(line);
  return 0;
}

std::string messageOf(const std::string& line) {
  size_t space = line.find(' ');
  return space == std::string::npos ? line : line.substr(space + 1);
}

// A file that cannot be opened yields an empty string, so a check that some text is absent also
// passes when the file does not exist.
std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class ProcessLogger : public ::testing::Test {
 protected:
  void SetUp() override {
    gLines.clear();
    zcore::Logger::init(32, 0, 255, ZCORE_LOG_CALLBACKS, "");
    zcore::Logger* log = zcore::Logger::getDebugLog();
    ASSERT_NE(nullptr, log);
    ASSERT_NE(nullptr, log->getHandle());
    // Runs before each test on a record that may already have the callback. A second registration
    // is ignored, so lines are not collected twice.
    zcore_log_add_callback(log->getHandle(), collect);
    path_ = testing::TempDir() + "zcore_logger_" + std::to_string(getpid());
  }
  void TearDown() override {
    // The empty file name makes the logger close its file before the files are unlinked.
    zcore::Logger::init(32, 0, 255, ZCORE_LOG_CALLBACKS, "");
    unlink(path_.c_str());
    unlink((path_ + ".2").c_str());
  }
  std::string path_;
};

TEST_F(ProcessLogger, InitReconfiguresTheSameLogger) {
  // init must keep the same object, since code may hold on to the pointer; first is used again
  // after the reconfiguration.
  zcore::Logger* first = zcore::Logger::getDebugLog();
  // The maximum level of 4 lets the notice through and drops the info line, so only one line
  // arrives.
  zcore::Logger::init(4, 0, 255, ZCORE_LOG_CALLBACKS, "");
  EXPECT_EQ(first, zcore::Logger::getDebugLog());
  first->log(3, ZCORE_LOG_INFO, ZCORE_LOG_PREFIX_INFO "filtered\n");
  first->log(3, ZCORE_LOG_NOTICE, ZCORE_LOG_PREFIX_NOTICE "[T] kept %d\n", 1);
  ASSERT_EQ(1u, gLines.size());
  EXPECT_EQ(" [NOTICE]: [T] kept 1\n", messageOf(gLines[0]));
}

TEST_F(ProcessLogger, FileFollowsTheConfiguredName) {
  zcore::Logger* log = zcore::Logger::getDebugLog();
  zcore::Logger::init(32, 0, 255, ZCORE_LOG_FILE, path_);
  log->log(3, 1, "first");
  // The same name keeps the file open and appends.
  zcore::Logger::init(32, 0, 255, ZCORE_LOG_FILE, path_);
  log->log(3, 1, "second");
  // slurp opens the file separately and sees only what has left the logger's buffer, so each read
  // of the content follows a flush.
  zcore_log_flush(log->getHandle());
  std::string content = slurp(path_);
  EXPECT_NE(std::string::npos, content.find(" first\n"));
  EXPECT_NE(std::string::npos, content.find(" second\n"));

  // Reopening truncates.
  EXPECT_EQ(0, log->reopen());
  log->log(3, 1, "third");
  zcore_log_flush(log->getHandle());
  content = slurp(path_);
  EXPECT_EQ(std::string::npos, content.find("first"));
  EXPECT_NE(std::string::npos, content.find(" third\n"));

  // Another name moves the output; an empty name closes the file.
  zcore::Logger::init(32, 0, 255, ZCORE_LOG_FILE, path_ + ".2");
  log->log(3, 1, "moved");
  zcore_log_flush(log->getHandle());
  EXPECT_EQ(std::string::npos, slurp(path_).find("moved"));
  EXPECT_NE(std::string::npos, slurp(path_ + ".2").find("moved"));
  // With an empty name there is no file any more, and both reopen and closeFile treat that as
  // success.
  zcore::Logger::init(32, 0, 255, ZCORE_LOG_FILE, "");
  EXPECT_EQ(nullptr, log->getHandle()->file);
  EXPECT_EQ(0, log->reopen());
  EXPECT_EQ(0, log->closeFile());
}

TEST_F(ProcessLogger, StandardOutput) {
  zcore::Logger::init(32, 0, 255, ZCORE_LOG_STDOUT | ZCORE_LOG_CALLBACKS, "");
  testing::internal::CaptureStdout();
  zcore::Logger::getDebugLog()->log(3, ZCORE_LOG_ERROR, ZCORE_LOG_PREFIX_ERROR "[XEVML] broken\n");
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ("  [ERROR]: [XEVML] broken\n", messageOf(out));
  ASSERT_EQ(1u, gLines.size());
  // The whole lines are compared, time stamp included: both outputs receive the same text.
  EXPECT_EQ(out, gLines[0]);
}

// The tracer writes "Enter" when it is constructed and "Exit" when it is destroyed. The inner
// block ends its life before the lines are counted.
TEST_F(ProcessLogger, TracerMarksEntryAndExit) {
  {
    zcore::Tracer trace(3, 32, "void Share::doWork()");
    zcore::Logger::getDebugLog()->log(3, 8, "inside");
  }
  ASSERT_EQ(3u, gLines.size());
  EXPECT_EQ("  [TRACE]: void Share::doWork() Enter\n", messageOf(gLines[0]));
  EXPECT_EQ("inside\n", messageOf(gLines[1]));
  EXPECT_EQ("  [TRACE]: void Share::doWork() Exit\n", messageOf(gLines[2]));

  gLines.clear();
  // With a maximum level of 8 and an empty level mask, level 32 is dropped, so the tracer stays
  // silent at both ends.
  zcore::Logger::init(8, 0, 255, ZCORE_LOG_CALLBACKS, "");
  { zcore::Tracer quiet(3, 32, "filtered"); }
  EXPECT_TRUE(gLines.empty());
}

// Four threads write 50 lines each, so 200 must arrive. A mixed line would show up as a wrong
// beginning or as more than one line feed.
TEST_F(ProcessLogger, LinesFromManyThreadsStayWhole) {
  constexpr int kThreads = 4;
  constexpr int kLines = 50;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) {
        if (zcore::Logger* log = zcore::Logger::getDebugLog()) {
          log->log(3, 1, "thread %d line %d", t, i);
        }
      }
    });
  }
  for (auto& t : threads) {
    t.join();
  }
  // gLines is guarded by the logger's mutex, so it is held while the lines are read.
  zcore::AutoLock lock(&zcore::Logger::sMutex);
  ASSERT_EQ(static_cast<size_t>(kThreads * kLines), gLines.size());
  for (const auto& line : gLines) {
    // rfind with position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(0u, messageOf(line).rfind("thread ", 0));
    EXPECT_EQ(1, std::count(line.begin(), line.end(), '\n'));
  }
}

// Lines the filter drops return while another thread holds the logger's
// mutex: they take no lock. A line that passes waits for the mutex and then
// reaches the callbacks. The logger is one of its own, as the process
// logger borrows a record once LoggerSetDebugLog has run.
TEST_F(ProcessLogger, DroppedLinesTakeNoLock) {
  zcore::Logger log(32, 0, 255, ZCORE_LOG_CALLBACKS, "");
  ASSERT_NE(nullptr, log.getHandle());
  zcore_log_add_callback(log.getHandle(), collect);
  // The logger was built to pass level 32 and is narrowed to 8 here. The trace line below is
  // dropped only if configure also updates the filter that works without the mutex.
  log.configure(8, 0, 255, ZCORE_LOG_CALLBACKS, "");
  std::promise<void> droppedDone;
  std::future<void> dropped = droppedDone.get_future();

  // Taken before the writer starts, so that its first two calls are sure to run while the mutex is
  // held elsewhere.
  zcore::Logger::sMutex.lock();
  std::thread writer([&] {
    // Above the max level and outside the level mask; outside the module mask.
    EXPECT_EQ(0, log.log(3, ZCORE_LOG_TRACE, ZCORE_LOG_PREFIX_TRACE "dropped\n"));
    // The error level would pass, but 256 & 255 is 0, so the module mask drops this line.
    EXPECT_EQ(0, log.log(256, ZCORE_LOG_ERROR, ZCORE_LOG_PREFIX_ERROR "dropped\n"));
    // Reached only once both dropped lines have returned. The next call passes the filter and has
    // to wait for the mutex.
    droppedDone.set_value();
    EXPECT_EQ(0, log.log(3, ZCORE_LOG_INFO, ZCORE_LOG_PREFIX_INFO "[T] kept %d\n", 1));
  });
  EXPECT_TRUE(dropped.wait_for(kWait) == std::future_status::ready) << "a dropped line waited for the mutex";
  // The mutex is still held here, so the line that passes cannot have reached the callback yet.
  EXPECT_TRUE(gLines.empty());
  // Must come before the join: the writer is waiting for this mutex and could not finish
  // otherwise.
  zcore::Logger::sMutex.unlock();
  writer.join();
  ASSERT_EQ(1u, gLines.size());
  EXPECT_EQ("   [INFO]: [T] kept 1\n", messageOf(gLines[0]));

  // init keeps the filter that decides without the mutex in step with the
  // record: a level the process logger dropped passes once the level mask
  // has it.
  gLines.clear();
  zcore::Logger::init(8, 0, 255, ZCORE_LOG_CALLBACKS, "");
  { zcore::Tracer quiet(3, ZCORE_LOG_TRACE, "void Share::quiet()"); }
  EXPECT_TRUE(gLines.empty());
  // The maximum is still 8, but the trace bit in the level mask now lets both tracer lines
  // through.
  zcore::Logger::init(8, ZCORE_LOG_TRACE, 255, ZCORE_LOG_CALLBACKS, "");
  { zcore::Tracer traced(3, ZCORE_LOG_TRACE, "void Share::traced()"); }
  ASSERT_EQ(2u, gLines.size());
  EXPECT_EQ("  [TRACE]: void Share::traced() Enter\n", messageOf(gLines[0]));
  EXPECT_EQ("  [TRACE]: void Share::traced() Exit\n", messageOf(gLines[1]));
}

TEST(Logger, OwnAndBorrowedRecords) {
  {
    FailingAlloc alloc(0);
    // The record cannot be allocated, so the handle is null. Logging, configuring and reopening
    // must still work as calls without effect.
    zcore::Logger empty(32, 0, 255, ZCORE_LOG_STDOUT, "");
    EXPECT_EQ(nullptr, empty.getHandle());
    EXPECT_EQ(0, empty.log(3, 1, "goes nowhere"));
    empty.configure(32, 0, 255, ZCORE_LOG_STDOUT, "x");
    EXPECT_EQ(0, empty.reopen());
  }
  zcore_log_t* record = zcore_log_create();
  {
    // Wrapping an existing record does not take ownership: the destructor leaves it alone, and the
    // test destroys it at the end.
    zcore::Logger borrowed(record);
    EXPECT_EQ(record, borrowed.getHandle());
    zcore_log_set_module_mask(record, 255);
    zcore_log_set_max_level(record, 32);
    zcore_log_set_outputs(record, ZCORE_LOG_CALLBACKS);
    zcore_log_add_callback(record, collect);
    gLines.clear();
    EXPECT_EQ(0, borrowed.log(3, 1, "borrowed"));
    EXPECT_EQ(1u, gLines.size());
  }
  // The borrowed record outlives its wrapper.
  EXPECT_EQ(0, zcore_log_printf(record, 3, 1, "still here"));
  EXPECT_EQ(2u, gLines.size());
  zcore_log_destroy(record);

  // An unusable file name leaves the logger without a file.
  zcore::Logger noFile(32, 0, 255, ZCORE_LOG_FILE, "/nonexistent-dir/log.txt");
  EXPECT_EQ(nullptr, noFile.getHandle()->file);
  // The file output is selected but no file is open; the line is lost and the call still returns
  // 0.
  EXPECT_EQ(0, noFile.log(3, 1, "dropped"));
}

TEST(LoggerSetDebugLog, ReplacesTheProcessLogger) {
  // Kept for the rest of the program: the process logger borrows it.
  static zcore_log_t* record = zcore_log_create();
  zcore_log_set_module_mask(record, 255);
  zcore_log_set_max_level(record, 32);
  zcore_log_set_outputs(record, ZCORE_LOG_CALLBACKS);
  zcore_log_add_callback(record, collect);
  zcore::Logger::setDebugLog(record);
  zcore::Logger* log = zcore::Logger::getDebugLog();
  ASSERT_NE(nullptr, log);
  EXPECT_EQ(record, log->getHandle());
  gLines.clear();
  log->log(3, 1, "through the borrowed record");
  ASSERT_EQ(1u, gLines.size());
  // init now configures the borrowed record.
  zcore::Logger::init(32, 0, 255, ZCORE_LOG_CALLBACKS, "");
  EXPECT_EQ(log, zcore::Logger::getDebugLog());
}

}  // namespace
