/*
 * Decides whether a log line may be written and hands it to a zcore_log record. debug and Tracer
 * go through vdebug, which loads the process logger from an atomic pointer and calls its vlog;
 * vlog asks mayPass without a lock and takes sMutex only for a line that may pass. configure,
 * reopen and closeFile change the record under the same mutex. init creates the process logger on
 * its first call and reconfigures the existing one after that.
 */
#include "zcore/Logger.h"

namespace zcore {

Mutex Logger::sMutex;
std::atomic<Logger*> Logger::sDebugLog{nullptr};

Logger::Logger(uint32_t maxLevel, uint32_t levelMask, uint32_t moduleMask, uint32_t outputs,
               const std::string& fileName)
    : mLog(zcore_log_create()), mBorrowed(false) {
  if (!mLog) {
    return;
  }
  zcore_log_set_outputs(mLog, outputs);
  // The name is kept only if the file opened. After a failure mFileName stays empty, so a later
  // configure with the same name still sees a difference and tries again.
  if (!fileName.empty() && zcore_log_open_file(mLog, fileName.c_str(), "a") == 0) {
    mFileName = fileName;
  }
  setFilter(maxLevel, levelMask, moduleMask);
}

// The filter copy is not filled in here; mayPass answers true for a borrowed record before it
// would read it.
Logger::Logger(zcore_log_t* record) : mLog(record), mBorrowed(true) {}

Logger::~Logger() {
  if (!mBorrowed) {
    zcore_log_destroy(mLog);
  }
}

void Logger::configure(uint32_t maxLevel, uint32_t levelMask, uint32_t moduleMask, uint32_t outputs,
                       const std::string& fileName) {
  AutoLock lock(&sMutex);
  if (!mLog) {
    return;
  }
  zcore_log_set_outputs(mLog, outputs);
  if (fileName != mFileName) {
    zcore_log_close_file(mLog);
    mFileName.clear();
    if (!fileName.empty() && zcore_log_open_file(mLog, fileName.c_str(), "a") == 0) {
      mFileName = fileName;
    }
  }
  setFilter(maxLevel, levelMask, moduleMask);
}

void Logger::setFilter(uint32_t maxLevel, uint32_t levelMask, uint32_t moduleMask) {
  zcore_log_set_max_level(mLog, maxLevel);
  zcore_log_set_level_mask(mLog, levelMask);
  zcore_log_set_module_mask(mLog, moduleMask);
  // The odd version is stored before the values: each value's release store
  // makes it visible to a reader that loads the new value (acquire), whose
  // second look at the version then finds it changed.
  uint32_t version = mFilterVersion.load(std::memory_order_relaxed);
  mFilterVersion.store(version + 1, std::memory_order_relaxed);
  mMaxLevel.store(maxLevel, std::memory_order_release);
  mLevelMask.store(levelMask, std::memory_order_release);
  mModuleMask.store(moduleMask, std::memory_order_release);
  mFilterVersion.store(version + 2, std::memory_order_release);
}

bool Logger::mayPass(uint32_t module, uint32_t level) const {
  if (mBorrowed) {
    return true;
  }
  uint32_t version = mFilterVersion.load(std::memory_order_acquire);
  uint32_t maxLevel = mMaxLevel.load(std::memory_order_acquire);
  uint32_t levelMask = mLevelMask.load(std::memory_order_acquire);
  uint32_t moduleMask = mModuleMask.load(std::memory_order_acquire);
  // If version 4 was read first, a change in progress shows 5 and a finished one 6, and either
  // sends the line on to the record. An odd first read does the same.
  if ((version & 1) != 0 || mFilterVersion.load(std::memory_order_relaxed) != version) {
    return true;
  }
  return zcore_log_filter_passes(module, level, maxLevel, levelMask, moduleMask) != 0;
}

int Logger::reopen() {
  AutoLock lock(&sMutex);
  if (!mLog || mFileName.empty()) {
    return 0;
  }
  return zcore_log_close_file(mLog) | zcore_log_open_file(mLog, mFileName.c_str(), "w");
}

int Logger::closeFile() {
  AutoLock lock(&sMutex);
  if (!mLog || mFileName.empty()) {
    return 0;
  }
  // mFileName is kept, so a later reopen still knows which file to open, while configure with the
  // same name leaves it closed.
  return zcore_log_close_file(mLog);
}

int Logger::log(uint32_t module, uint32_t level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int rc = vlog(module, level, format, args);
  va_end(args);
  return rc;
}

int Logger::vlog(uint32_t module, uint32_t level, const char* format, va_list args) {
  // A null format is left to the record, which answers it with 1.
  if (format && !mayPass(module, level)) {
    return 0;
  }
  AutoLock lock(&sMutex);
  if (!mLog) {
    return 0;
  }
  return zcore_log_vprintf(mLog, module, level, format, args);
}

int Logger::debug(uint32_t module, uint32_t level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int rc = vdebug(module, level, format, args);
  va_end(args);
  return rc;
}

int Logger::vdebug(uint32_t module, uint32_t level, const char* format, va_list args) {
  Logger* log = getDebugLog();
  return log ? log->vlog(module, level, format, args) : 0;
}

void Logger::init(uint32_t maxLevel, uint32_t levelMask, uint32_t moduleMask, uint32_t outputs,
                  const std::string& fileName) {
  // configure locks sMutex again while it is held here, which works only because the mutex is
  // recursive.
  AutoLock lock(&sMutex);
  if (Logger* current = sDebugLog.load(std::memory_order_acquire)) {
    current->configure(maxLevel, levelMask, moduleMask, outputs, fileName);
    return;
  }
  // The release store publishes the pointer after the constructor has finished, so a thread that
  // loads it with acquire in getDebugLog sees a complete logger.
  sDebugLog.store(new Logger(maxLevel, levelMask, moduleMask, outputs, fileName), std::memory_order_release);
}

void Logger::setDebugLog(zcore_log_t* record) {
  AutoLock lock(&sMutex);
  delete sDebugLog.load(std::memory_order_acquire);
  sDebugLog.store(new Logger(record), std::memory_order_release);
}

// A null name becomes an empty string, since passing null for %s is undefined.
Tracer::Tracer(uint32_t module, uint32_t level, const char* function)
    : mModule(module), mLevel(level), mFunction(function ? function : "") {
  Logger::debug(mModule, mLevel, ZCORE_LOG_PREFIX_TRACE "%s Enter\n", mFunction);
}

Tracer::~Tracer() {
  Logger::debug(mModule, mLevel, ZCORE_LOG_PREFIX_TRACE "%s Exit\n", mFunction);
}

}  // namespace zcore
