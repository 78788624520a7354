/*
 * Formats the lines that BTM_LOG has already let through, and ends the process when an assertion
 * fails.
 */
#include "btmLog.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

void btm_log(const char* func, const char* fmt, ...) {
  char text[1024];
  va_list ap;
  va_start(ap, fmt);
  // Text beyond 1023 characters is cut.
  std::vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  qvDebugPrint("%s: %s\n", func, text);
}

void btm_assert_fail(const char* func, const char* file, int line, const char* cond) {
  if (qvDebugOn(QV_DBG_ERROR)) {
    qvDebugPrint("Assertion at function=%s, file=%s, line=%d, condition=%s\n", func, file, line, cond);
  }
  std::exit(2);
}
