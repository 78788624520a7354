// The process logger: one zcore_log_t record behind a class, kept in a
// static pointer, with every write serialised by one static recursive mutex
// (taken last in any lock order; line callbacks run under it).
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
  zcore_log_t* mLog;
  std::string mFileName;
  bool mBorrowed;

  static std::atomic<Logger*> sDebugLog;
};

// Logs "  [TRACE]: <function> Enter" when built and "... Exit" when
// destroyed, at the given module and level, while a process logger exists.
class Tracer {
 public:
  Tracer(uint32_t module, uint32_t level, const char* function);
  virtual ~Tracer();
  Tracer(const Tracer&) = delete;
  Tracer& operator=(const Tracer&) = delete;

 private:
  uint32_t mModule;
  uint32_t mLevel;
  std::string mFunction;
};

}  // namespace zcore
