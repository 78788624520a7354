// The process logger: one zcore_log_t record behind a class, kept in a
// static pointer. One static recursive mutex serialises every change to the
// record and every line that reaches it (taken last in any lock order; line
// callbacks run under it).
//
// A line the filter drops takes no lock. A logger that owns its record keeps
// a copy of the record's filter (max level, level mask, module mask) in
// atomics, set together with the record under the mutex by the constructor,
// configure and init, and decides from it first; only a line that passes
// takes the mutex, and the record filters it again. A logger that borrows a
// record decides every line under the mutex, as before: the record's owner
// may change the filter through the record's own functions, which no copy
// sees, and reading the record's plain fields outside the mutex would race
// with such a change.
//
// Callers log through it with debug, which does nothing before the first
// init:
//   zcore::Logger::debug(ZCORE_LOG_MODULE, ZCORE_LOG_INFO, ZCORE_LOG_PREFIX_INFO "[TAG] %s\n", text);
#pragma once

#include <stdarg.h>
#include <stdint.h>

#include <atomic>
#include <string>

#include "zcore/Mutex.h"
#include "zcore/zcore_log.h"

namespace zcore {

class Logger {
 public:
  // Owns a new record; a non-empty file name is opened for appending (an
  // unusable one leaves no file).
  Logger(uint32_t maxLevel, uint32_t levelMask, uint32_t moduleMask, uint32_t outputs,
         const std::string& fileName);
  // Borrows an existing record.
  explicit Logger(zcore_log_t* record);
  virtual ~Logger();
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  // Reopens the file only when the name changed; an empty name closes it.
  void configure(uint32_t maxLevel, uint32_t levelMask, uint32_t moduleMask, uint32_t outputs,
                 const std::string& fileName);
  // Truncates the file by reopening it with mode "w".
  int reopen();
  int closeFile();
  int log(uint32_t module, uint32_t level, const char* format, ...) ZCORE_PRINTF_FORMAT(4, 5);
  int vlog(uint32_t module, uint32_t level, const char* format, va_list args) ZCORE_PRINTF_FORMAT(4, 0);
  // The record, for its outputs and callbacks. The filter of an owned record
  // is changed through configure or init only: a change made on the record
  // itself would not reach the copy that decides without the mutex.
  zcore_log_t* getHandle() { return mLog; }

  // Configures the process logger, creating it on first use.
  static void init(uint32_t maxLevel, uint32_t levelMask, uint32_t moduleMask, uint32_t outputs,
                   const std::string& fileName);
  // Replaces the process logger by one that borrows the record.
  static void setDebugLog(zcore_log_t* record);
  // The process logger, or null before the first init.
  static Logger* getDebugLog() { return sDebugLog.load(std::memory_order_acquire); }
  // A line through the process logger, nothing before the first init: the
  // one front of the programs' own log helpers (module and level aliases).
  static int debug(uint32_t module, uint32_t level, const char* format, ...) ZCORE_PRINTF_FORMAT(3, 4);
  static int vdebug(uint32_t module, uint32_t level, const char* format, va_list args)
      ZCORE_PRINTF_FORMAT(3, 0);

  static Mutex sMutex;

 private:
  // Sets the record's filter and its copy; under sMutex, or before the
  // logger is published.
  void setFilter(uint32_t maxLevel, uint32_t levelMask, uint32_t moduleMask);
  // Whether the line may pass the filter, decided without the mutex; true
  // for a borrowed record and while the filter is being changed, which
  // leaves the decision to the record under the mutex.
  bool mayPass(uint32_t module, uint32_t level) const;

  zcore_log_t* mLog;
  std::string mFileName;
  const bool mBorrowed;
  // The owned record's filter. mFilterVersion is odd while setFilter runs and
  // moves on with every change, so a reader that sees it unchanged around
  // its reads has the three values of one change, never a mix of two.
  std::atomic<uint32_t> mFilterVersion{0};
  std::atomic<uint32_t> mMaxLevel{0};
  std::atomic<uint32_t> mLevelMask{0};
  std::atomic<uint32_t> mModuleMask{0};

  static std::atomic<Logger*> sDebugLog;
};

// Logs "  [TRACE]: <function> Enter" when built and "... Exit" when
// destroyed, at the given module and level, while a process logger exists.
// It keeps the function's name by pointer, so a tracer whose lines are
// dropped costs no copy and no lock: the name must outlive the tracer (the
// callers pass the literal naming their function).
class Tracer {
 public:
  Tracer(uint32_t module, uint32_t level, const char* function);
  virtual ~Tracer();
  Tracer(const Tracer&) = delete;
  Tracer& operator=(const Tracer&) = delete;

 private:
  uint32_t mModule;
  uint32_t mLevel;
  const char* mFunction;
};

}  // namespace zcore
