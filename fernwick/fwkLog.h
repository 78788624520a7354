// The daemon's log family: one formatter and a filter against the
// debug-level word (the line's level and categories) in front of the common
// sinks (qvLogWrite: the console by bit 30, the shared log file by bit 29,
// syslog always); in log mode 1 or 2 every line goes to standard error or
// output instead. Also the once-a-second throttled line, hex texts, and the
// start-up assertion form.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <ctime>

#include "fwkDmsg.h"

// The log mode (g_log_mode, 0 normal, 1 every line to standard error, 2 to
// standard output) is in fwkDmsg.h.

constexpr uint32_t BT_LOG_NO_STDERR = 1u << 28;

// Hands the daemon's debug lines (QV_DMSG) to the log mode: in modes 1 and
// 2 they go to standard error or output only. Called once at start.
void bt_log_init();
// openlog, skipped while the log mode is not 0.
void bt_log_openlog(const char* ident, int option, int facility);

// True when a line of this mask passes the debug-level word.
bool bt_log_passes(uint32_t mask, uint32_t level_word);
void bt_log_vprint(uint32_t mask, const char* fmt, va_list ap);
void bt_log_error(const char* fmt, ...);
void bt_log_info_stderr(const char* fmt, ...);
void bt_log_info(const char* fmt, ...);
// Level 36, or 32 while the verbose flag is set.
void bt_log_verbose(const char* fmt, ...);
[[noreturn]] void bt_log_fatal(const char* fmt, ...);

// One line per second per state; the next line says how many were skipped.
struct BtLogThrottle {
  uint32_t count = 0;
  time_t last = 0;
  int skipped = 0;
};
void bt_log_throttled(BtLogThrottle* st, const char* fmt, ...);

// "%02x" per byte, a blank after every fourth; null for null bytes or an
// output below 3 * count.
char* bt_log_hexstr(char* out, size_t size, const uint8_t* bytes, size_t count);
// The same into one static 1024-byte buffer (overwritten by the next call;
// not for two threads at once).
char* bt_log_hexstr_static(const uint8_t* bytes, size_t count);

// The start-up form: "ASSERT:" line (level byte 8 or more), exit(-1).
[[noreturn]] void bt_assert_fail(const char* module, const char* func, int line, const char* cond);
