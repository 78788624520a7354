// Log lines of the upload program. The program sets up no process logger,
// so the lines are skipped unless a logger exists (a test may make one).
#pragma once

#include <cstdarg>
#include <cstdint>

#include "zcore/Logger.h"
#include "zcore/zcore_log.h"

namespace xevlog {

constexpr uint32_t kModule = 1;

inline void log(uint32_t level, const char* format, ...) __attribute__((format(printf, 2, 3)));
inline void log(uint32_t level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  zcore::Logger::vdebug(kModule, level, format, args);
  va_end(args);
}

}  // namespace xevlog

#define XEV_LOG_ERROR(...) xevlog::log(ZCORE_LOG_ERROR, __VA_ARGS__)
#define XEV_LOG_WARNING(...) xevlog::log(ZCORE_LOG_WARNING, __VA_ARGS__)
#define XEV_LOG_INFO(...) xevlog::log(ZCORE_LOG_INFO, __VA_ARGS__)
