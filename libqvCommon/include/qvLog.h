// Logging of every program: the debug-level word, debug lines with their
// sinks, assertion lines, hex dumps of messages and the severity path.
//
// Sinks of a debug line: the system log (always, without time stamp, at
// LOG_DEBUG), standard output when bit 30 of g_debug_level is set, and the
// file "/tmp/fuse_d/wifi_log.txt" when bit 29 is set; the last two get a
// "%b%d %H:%M:%S" time stamp and a blank in front of the text.
//
// Macros for log sites (the format and its arguments follow the fixed ones):
//   QV_DMSG(th, fmt, ...)            "[%16s:%4d] " function and line, then the text,
//                                     when the level (low byte) is at least th
//   QV_DMSG_T(th, topic, fmt, ...)   the same, and only when the topic bit(s) are set too
//   QV_DMSG_AT(th, name, fmt, ...)   source position form with a name of the caller's
//                                     choice in place of the function name
//   QV_DMSG_TAG(th, tag, fmt, ...)   "%-11s:" tag form (a mailbox name, "INIT", ...)
//   QV_DMSG_TAG_T(th, topic, tag, fmt, ...)
//   QV_DMSG_ERR(text)                error form "[%16s:%4d] %s:\n\n" ("DMSGERR", 219) at level 8
//   QV_ASSERT(expr)                  programming errors only: when expr is false, writes
//                                     the red ASSERT line (level 8 or more) and ends the
//                                     process with exit status -1
//   QV_CHECK(expr)                   for data from another program: an expression that is
//                                     true when expr holds; otherwise writes the same ASSERT
//                                     line and is false, so the caller drops the data:
//                                       if (!QV_CHECK(tlvsrc != nullptr)) return MSG_DROP;
//   QV_KLOG(level, fmt, ...)         severity path: tests g_logLevel, then
//                                     qvUtilKlogMsgLevel with the file's base name and line
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#if defined(__GNUC__)
#define QV_PRINTF(f, a) __attribute__((format(printf, f, a)))
#else
#define QV_PRINTF(f, a)
#endif

// Debug-level word: low byte the level, bits below; initial 0x285420 (level 32).
extern uint32_t g_debug_level;
// Hex-dump filter: a message is dumped when its tag's mask shares a bit with it.
extern uint32_t g_debug;
// Threshold of the severity path, 0 (off) to 6 (trace); initial 2.
extern uint32_t g_logLevel;

constexpr uint32_t QV_DBG_LEVEL_MASK = 0xff;
constexpr uint32_t QV_DBG_HEXDUMP = 0x100;     // bit 8: dump sent and routed messages
constexpr uint32_t QV_DBG_HEXFULL = 0x200;     // bit 9: dump long messages completely
constexpr uint32_t QV_DBG_LOGFILE = 1u << 29;  // append lines to QV_LOG_FILE
constexpr uint32_t QV_DBG_STDOUT = 1u << 30;   // copy lines to standard output
constexpr const char* QV_LOG_FILE = "/tmp/fuse_d/wifi_log.txt";
constexpr unsigned QV_LOG_FILE_MODE = 0644;
// QV_LOG_FILE opened for appending, created QV_LOG_FILE_MODE whatever the
// umask; null when it cannot be opened. The caller closes it.
std::FILE* qvLogFileOpen();

// Direction tags of the hex dumps: QV_DMSG_TAGS rows of a 12-character label
// and a g_debug mask; s_dmsgstr ends with a null label. Programs may change
// both tables at start.
constexpr int QV_DMSG_TAGS = 29;
extern const char* s_dmsgstr[QV_DMSG_TAGS + 1];
extern uint32_t s_dmsghex[QV_DMSG_TAGS];

inline bool qvDebugOn(uint32_t threshold) {
  return (g_debug_level & QV_DBG_LEVEL_MASK) >= threshold;
}
inline bool qvDebugOnTopic(uint32_t threshold, uint32_t topic) {
  return qvDebugOn(threshold) && (g_debug_level & topic) != 0;
}
// True when a message under direction tag `tag` is to be hex-dumped.
bool qvDebugDumpOn(int tag);

// A program's own console routing of debug lines: each finished line is
// offered to the hook first, and a line it takes (true) skips the usual
// sinks. Null (the default) leaves every line to the sinks. Set it at start,
// before other threads log.
using QvLineHook = bool (*)(const char* line);
void qvLogSetLineHook(QvLineHook hook);

// Text from outside (a request's path, query or values, a name read from a
// file or a peer) as a log line shows it: each byte that could end the line,
// start one of its own or drive a terminal (the control characters below
// 0x20 other than TAB, and DEL 0x7F) as "\xHH". Every other byte, TAB and
// the backslash included, stays as it is, so a card path written with
// backslashes or a supplicant's own "\xHH" shows as it came. Every log line
// that carries text from outside writes it through this. A null text gives
// "(null)".
std::string qvLogEscape(const char* text);
std::string qvLogEscape(const char* data, size_t len);
inline std::string qvLogEscape(const std::string& text) {
  return qvLogEscape(text.data(), text.size());
}

// Writes one line of text to the sinks, whatever the level.
void qvDebugPrint(const char* fmt, ...) QV_PRINTF(1, 2);
// Source position form: "[%16s:%4d] " then the text.
void qvDebugPos(const char* name, int line, const char* fmt, ...) QV_PRINTF(3, 4);
// Tag form: "%-11s:" then the text.
void qvDebugTag(const char* tag, const char* fmt, ...) QV_PRINTF(2, 3);
// Error form with the tag "DMSGERR" and the number 219.
void qvDebugErr(const char* text);
// The ASSERT line, written when the level is at least 8; the process goes on.
void qvAssertLog(const char* file, const char* func, int line, const char* expr);
// The ASSERT line, then exit(-1).
[[noreturn]] void qvAssertFail(const char* file, const char* func, int line, const char* expr);

#define QV_DMSG(th, ...)                           \
  do {                                             \
    if (qvDebugOn(th))                             \
      qvDebugPos(__func__, __LINE__, __VA_ARGS__); \
  } while (0)
#define QV_DMSG_T(th, topic, ...)                  \
  do {                                             \
    if (qvDebugOnTopic((th), (topic)))             \
      qvDebugPos(__func__, __LINE__, __VA_ARGS__); \
  } while (0)
#define QV_DMSG_AT(th, name, ...)                \
  do {                                           \
    if (qvDebugOn(th))                           \
      qvDebugPos((name), __LINE__, __VA_ARGS__); \
  } while (0)
#define QV_DMSG_TAG(th, tag, ...)     \
  do {                                \
    if (qvDebugOn(th))                \
      qvDebugTag((tag), __VA_ARGS__); \
  } while (0)
#define QV_DMSG_TAG_T(th, topic, tag, ...) \
  do {                                     \
    if (qvDebugOnTopic((th), (topic)))     \
      qvDebugTag((tag), __VA_ARGS__);      \
  } while (0)
#define QV_DMSG_ERR(text) \
  do {                    \
    if (qvDebugOn(8))     \
      qvDebugErr(text);   \
  } while (0)
#define QV_ASSERT(expr)                                  \
  do {                                                   \
    if (!(expr))                                         \
      qvAssertFail(__FILE__, __func__, __LINE__, #expr); \
  } while (0)
#define QV_CHECK(expr) ((expr) ? true : (qvAssertLog(__FILE__, __func__, __LINE__, #expr), false))

// Hex dump of a message through the debug line at level 8: a time-stamp line,
// then lines of 16 bytes under `label`. Unless bit 9 is set, the middle of a
// long message is left out (lines ending after offset 79 with more than 31
// bytes behind them).
void hexprint(const char* label, uint32_t addr, const void* data, int len);
// Formats the dump line at *pos (advancing *pos and *addr by 16) into dst,
// newline included; returns the characters written.
int hexline(char* dst, size_t capacity, const char* label, uint32_t* addr, int* pos, const void* data,
            int len);
// Lines of up to 16 bytes without addresses, grouped by four from the end.
void hexprint_noaddr(const char* label, uint32_t addr, const void* data, int len);
// hexprint_noaddr of a copy of the message (at most QVMSG_MAX bytes) after
// `mask` has overwritten what must not reach the log (a passphrase, what a
// phone wrote); the message itself is left as it is.
void hexprint_noaddr_masked_by(const char* label, uint32_t addr, const uint8_t* msg, int len,
                               int (*mask)(uint8_t* copy, int len));

// Hex dump into a string ("%08X" address or offset, 16 "%02X " positions,
// ASCII column; repeated full rows become "..."); never writes more than
// capacity bytes, NUL included. Returns the characters written.
int _snhexdump(char* dst, size_t capacity, const void* start, int len, bool aligned, const char* prefix);
int snhexdump(char* dst, size_t capacity, const void* start, int len, const char* prefix);
int snhexdump0(char* dst, size_t capacity, const void* start, int len, const char* prefix);

// Severity path.
enum qvUtilLogLevel : uint32_t {
  UTIL_LOG_OFF = 0,
  UTIL_LOG_FATAL = 1,
  UTIL_LOG_ERROR = 2,
  UTIL_LOG_WARN = 3,
  UTIL_LOG_DEBUG = 4,
  UTIL_LOG_INFO = 5,
  UTIL_LOG_TRACE = 6,
};
// Names by level, each 14 characters ("UTIL_LOG_WARN ").
extern const char* const qvUtilLogLevelNames[7];
// Sets g_logLevel when level < 7; returns level.
uint32_t qvUtilSetLogLevel(uint32_t level);
// One LOG_ERR line "NAME:message @file:line", cut to 349 characters before
// the tail. Does not test g_logLevel: callers do.
void qvUtilKlogMsgLevel(int level, int line, const char* file, const char* fmt, ...) QV_PRINTF(4, 5);
// The base name of a source path (what QV_KLOG passes).
const char* qvBaseName(const char* path);

#define QV_KLOG(level, ...)                                                     \
  do {                                                                          \
    if (g_logLevel >= static_cast<uint32_t>(level))                             \
      qvUtilKlogMsgLevel((level), __LINE__, qvBaseName(__FILE__), __VA_ARGS__); \
  } while (0)
