// The share service's log lines: the process logger's module 3.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "zcore/Logger.h"

namespace sharelog {

constexpr uint32_t kModule = 3;

inline void log(uint32_t level, const char* format, ...) __attribute__((format(printf, 2, 3)));
inline void log(uint32_t level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  zcore::Logger::vdebug(kModule, level, format, args);
  va_end(args);
}

}  // namespace sharelog
