/*
 * Formats the daemon's log lines and picks where they go. The printf-style wrappers each choose a
 * mask and pass through bt_log_vprint, which tries the console first and applies the level filter
 * only when the console did not take the line. The throttled variant keeps its state in a
 * caller-owned struct, while fatal messages and failed assertions end the process.
 */
#include "fwkLog.h"

#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fwkConfig.h"
#include "fwkDmsg.h"
#include "qvLog.h"
#include "qvLogSinks.h"

namespace {

constexpr size_t kLineMax = 1023;

time_t now() {
  return std::time(nullptr);
}

// Log modes 1 and 2: the line to standard error or output, after
// flushing the other one so that the two keep their order; false in mode 0.
bool to_console(const char* line) {
  uint32_t mode = g_log_mode.load(std::memory_order_relaxed);
  if (mode != 1 && mode != 2)
    return false;
  FILE* out = mode == 1 ? stderr : stdout;
  std::fflush(mode == 1 ? stdout : stderr);
  std::fputs(line, out);
  std::fflush(out);
  return true;
}

void print(uint32_t mask, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  bt_log_vprint(mask, fmt, ap);
  va_end(ap);
}

}  // namespace

void bt_log_init() {
  qvLogSetLineHook(to_console);
}

void bt_log_openlog(const char* ident, int option, int facility) {
  if (g_log_mode.load(std::memory_order_relaxed) == 0)
    openlog(ident, option, facility);
}

// The low byte is a severity that must not exceed the level's; the bits above it are categories,
// of which one must match. Since 0x4000 is always added, mask 0x102 passes level 0x4003 (2 <= 3)
// but not 0x4001.
bool bt_log_passes(uint32_t mask, uint32_t level_word) {
  uint32_t categories = (mask & 0x0FFFFF00u) | 0x4000u;
  return (categories & level_word) != 0 && (mask & 0xFFu) <= (level_word & 0xFFu);
}

void bt_log_vprint(uint32_t mask, const char* fmt, va_list ap) {
  char line[kLineMax + 2];
  // Text is cut at 1022 characters, leaving room in the 1025-byte buffer for the newline and
  // terminator added below.
  int n = std::vsnprintf(line, kLineMax, fmt, ap);
  if (n < 0)
    return;
  size_t len = std::strlen(line);
  line[len] = '\n';
  line[len + 1] = 0;
  if (to_console(line))
    return;
  if (!bt_log_passes(mask, g_debug_level))
    return;
  qvLogWrite(line, (mask & BT_LOG_NO_STDERR) == 0);
}

#define BT_LOG_BODY(mask)       \
  va_list ap;                   \
  va_start(ap, fmt);            \
  bt_log_vprint(mask, fmt, ap); \
  va_end(ap)

void bt_log_error(const char* fmt, ...) {
  BT_LOG_BODY(QV_DBG_ERROR);
}

void bt_log_info_stderr(const char* fmt, ...) {
  BT_LOG_BODY(QV_DBG_INFO);
}

void bt_log_info(const char* fmt, ...) {
  BT_LOG_BODY(BT_LOG_NO_STDERR | QV_DBG_INFO);
}

void bt_log_verbose(const char* fmt, ...) {
  BT_LOG_BODY(BT_LOG_NO_STDERR | (g_log_dbg_msgs ? QV_DBG_INFO : QV_DBG_DETAIL));
}

void bt_log_fatal(const char* fmt, ...) {
  { BT_LOG_BODY(QV_DBG_FATAL); }
  std::exit(2);
}

void bt_log_throttled(BtLogThrottle* st, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  if (g_log_dbg_msgs) {
    bt_log_vprint(BT_LOG_NO_STDERR | QV_DBG_INFO, fmt, ap);
    va_end(ap);
    return;
  }
  ++st->count;
  time_t t = now();
  // Calls within the same second are only counted. After one print at second 100 and two skips,
  // the call at 101 prints "msg skipped=2 - ...".
  if (std::difftime(t, st->last) < 1.0) {
    ++st->skipped;
    va_end(ap);
    return;
  }
  // Formatted first and then passed on as an argument, so percent signs in the text are not
  // interpreted again.
  char line[kLineMax + 1];
  std::vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  int skipped = st->skipped;
  st->last = t;
  st->skipped = 0;
  if (skipped > 0)
    print(BT_LOG_NO_STDERR | QV_DBG_INFO, "msg skipped=%d - %.1006s", skipped, line);
  else
    print(BT_LOG_NO_STDERR | QV_DBG_INFO, "%s", line);
}

char* bt_log_hexstr(char* out, size_t size, const uint8_t* bytes, size_t count) {
  // Three bytes per input byte cover two digits, the space after every fourth byte and the
  // terminator: 4 bytes need 10 of the 12 demanded.
  if (bytes == nullptr || out == nullptr || size < 3 * count)
    return nullptr;
  size_t pos = 0;
  out[0] = 0;
  for (size_t i = 0; i < count; ++i) {
    int n = std::snprintf(out + pos, size - pos, i % 4 == 3 ? "%02x " : "%02x", bytes[i]);
    if (n < 0 || static_cast<size_t>(n) >= size - pos)
      break;
    pos += static_cast<size_t>(n);
  }
  return out;
}

char* bt_log_hexstr_static(const uint8_t* bytes, size_t count) {
  // Shared by all callers, so the next call overwrites the text; more than 341 bytes yield null.
  static char text[1024];
  return bt_log_hexstr(text, sizeof text, bytes, count);
}

void bt_assert_fail(const char* module, const char* func, int line, const char* cond) {
  if (qvDebugOn(QV_DBG_FATAL)) {
    char text[kLineMax + 1];
    std::snprintf(text, sizeof text, "\033[31mASSERT:%s/%s:%d:%s\n\033[0m", module, func, line, cond);
    qvLogWrite(text);
  }
  // Exits even when the message is filtered out.
  std::exit(-1);
}
