// The Bluetooth manager's logging rule: a line is written only when the
// debug-level word has bit 0x4000 and its level byte reaches the line's
// level (error lines 16, information 32, detail 36). Each line is the
// function name, a colon, a blank and the text, through the common sinks
// (syslog always; standard output and the shared log file by their bits).
#pragma once

#include <cstdint>

#include "qvLog.h"
#include "qvLogSinks.h"

constexpr uint32_t BTM_LOG_BIT = 0x4000;
constexpr int BTM_ERR = QV_DBG_ERROR;
constexpr int BTM_INFO = QV_DBG_INFO;
constexpr int BTM_TRACE = QV_DBG_DETAIL;
// Start value of the debug-level word: the logging bit and level 36.
constexpr uint32_t BTM_DEBUG_START = 0x4024;

inline bool btm_log_on(int level) {
  return (g_debug_level & BTM_LOG_BIT) != 0 &&
         (g_debug_level & QV_DBG_LEVEL_MASK) >= static_cast<uint32_t>(level);
}
void btm_log(const char* func, const char* fmt, ...) QV_PRINTF(2, 3);

#define BTM_LOG(level, ...)           \
  do {                                \
    if (btm_log_on(level))            \
      btm_log(__func__, __VA_ARGS__); \
  } while (0)

// Programming errors: "Assertion at function=..., condition=..." (written
// when the level byte is above 15), then exit status 2.
[[noreturn]] void btm_assert_fail(const char* func, const char* file, int line, const char* cond);
#define BTM_ASSERT(cond)                                    \
  do {                                                      \
    if (!(cond))                                            \
      btm_assert_fail(__func__, __FILE__, __LINE__, #cond); \
  } while (0)
