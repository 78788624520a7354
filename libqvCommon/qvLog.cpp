/*
 * Formats log lines and hands each to standard output and a log file, as bits of g_debug_level
 * ask, and to the system log or the sink set in its place. The printf-like functions put a prefix
 * before the caller's text and meet in qvDebugPrint, whose finished line a registered hook may
 * take before qvLogWrite gets it. The severity path of qvUtilKlogMsgLevel goes round all of this:
 * it builds a line of bounded size and sends it straight to the system log or the sink.
 */
#include "qvLog.h"

#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

#include "qvLogInternal.h"
#include "qvLogSinks.h"

uint32_t g_debug_level = 0x285420;
// Tags whose messages are dumped, tested against s_dmsghex: 0x30000000 is 0x10000000 | 0x20000000,
// the bits of tags 25 and 26.
uint32_t g_debug = 0x30000000;
uint32_t g_logLevel = 2;

const char* s_dmsgstr[QV_DMSG_TAGS + 1] = {
    "            ", ">Hb         ", " Hb>        ", " Hb<        ", "<Hb         ", ">Hc         ",
    " Hc>        ", " Hc<        ", "<Hc         ", ">UD         ", " UD>        ", " UD<        ",
    "<UD         ", "    >GN     ", "     GN>    ", "     GN<    ", "    <GN     ", "        >RT ",
    "         RT>", "         RT<", "        <RT ", "        >WI ", "        <WI ", "        >BT ",
    "        <BT ", "        >XX ", "        <XX ", "DB>         ", "DB<         ", nullptr,
};

// The bit of each tag, under the same index as its label in s_dmsgstr, so both tables must change
// together. Tag 0 has no bit and is never dumped. The last two entries share the bits of tags 23
// and 24: 0x4000000 in g_debug turns on 23 and 27 alike.
uint32_t s_dmsghex[QV_DMSG_TAGS] = {
    0,         0x1,        0x2,        0x4,       0x8,       0x10,      0x20,      0x40,
    0x80,      0x100,      0x200,      0x400,     0x800,     0x10000,   0x20000,   0x40000,
    0x80000,   0x100000,   0x200000,   0x400000,  0x800000,  0x1000000, 0x2000000, 0x4000000,
    0x8000000, 0x10000000, 0x20000000, 0x4000000, 0x8000000,
};

const char* const qvUtilLogLevelNames[7] = {
    "UTIL_LOG_OFF  ", "UTIL_LOG_FATAL", "UTIL_LOG_ERROR", "UTIL_LOG_WARN ",
    "UTIL_LOG_DEBUG", "UTIL_LOG_INFO ", "UTIL_LOG_TRACE",
};

namespace {

QvSyslogSink g_syslogSink = nullptr;
std::atomic<QvLineHook> g_lineHook{nullptr};
// Keeps a line's options and its write together when threads log at once.
std::mutex g_syslogMutex;

// The connection to the system log stays open from the first line on: a
// line costs one send, not a socket, a connect and a close. openlog() with
// the connection open only sets the line's options, and syslog() connects
// again by itself when the log's socket was replaced, so no line is lost.
void toSyslog(int priority, const char* text, bool toStderr) {
  if (g_syslogSink != nullptr) {
    g_syslogSink(priority, text);
    return;
  }
  std::lock_guard<std::mutex> lock(g_syslogMutex);
  openlog(nullptr, toStderr ? (LOG_CONS | LOG_PERROR) : LOG_CONS, LOG_USER);
  syslog(priority, "%s", text);
}

// Formats into a stack buffer, or a string when the text is longer.
class Formatted {
 public:
  Formatted(const char* fmt, va_list ap) {
    va_list copy;
    // vsnprintf uses up the list it is given, so the measuring pass takes a copy and leaves `ap`
    // for the second pass. A text of 1023 characters still fits small_; one of 1024 goes to big_,
    // which is sized for the NUL and then cut back by it.
    va_copy(copy, ap);
    int n = std::vsnprintf(small_, sizeof small_, fmt, copy);
    va_end(copy);
    if (n < 0) {
      small_[0] = '\0';
    } else if (static_cast<size_t>(n) >= sizeof small_) {
      big_.resize(static_cast<size_t>(n) + 1);
      std::vsnprintf(&big_[0], big_.size(), fmt, ap);
      big_.resize(static_cast<size_t>(n));
    }
  }
  const char* c_str() const { return big_.empty() ? small_ : big_.c_str(); }

 private:
  char small_[1024];
  std::string big_;
};

// A hook that returns true has taken the line, and no other output sees it.
void writeSinks(const char* text) {
  QvLineHook hook = g_lineHook.load(std::memory_order_acquire);
  if (hook != nullptr && hook(text)) {
    return;
  }
  qvLogWrite(text, true);
}

void writeSinksV(const char* fmt, va_list ap) {
  Formatted text(fmt, ap);
  writeSinks(text.c_str());
}

}  // namespace

// Does not call the line hook, so a hook may write through here without being entered again.
void qvLogWrite(const char* text, bool toStderr) {
  uint32_t word = g_debug_level;
  if (word & (QV_DBG_STDOUT | QV_DBG_LOGFILE)) {
    char stamp[20];
    qvLogTimeStamp(stamp, sizeof stamp);
    if (word & QV_DBG_STDOUT) {
      std::printf("%s %s", stamp, text);
      std::fflush(stdout);
    }
    if (word & QV_DBG_LOGFILE) {
      // Opened and closed for each line, so a log file that was removed is created anew by the
      // next one. A failed open skips the file only; the system log still gets the line.
      if (FILE* f = qvLogFileOpen()) {
        std::fprintf(f, "%s %s", stamp, text);
        std::fclose(f);
      }
    }
  }
  toSyslog(LOG_DEBUG, text, toStderr);
}

std::FILE* qvLogFileOpen() {
  // O_APPEND keeps writers from overwriting each other's lines, O_NOFOLLOW refuses a symbolic link
  // as the file itself, and O_CLOEXEC keeps the descriptor out of executed programs. The caller
  // closes the returned stream.
  int fd = open(QV_LOG_FILE, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW,
                static_cast<mode_t>(QV_LOG_FILE_MODE));
  if (fd < 0) {
    return nullptr;
  }
  std::FILE* f = fdopen(fd, "a");
  if (f == nullptr) {
    close(fd);
  }
  return f;
}

void qvLogTimeStamp(char* dst, size_t capacity) {
  time_t now = std::time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  // On 0 strftime leaves the buffer's content undefined, so it is made an empty string.
  if (std::strftime(dst, capacity, "%b%d %H:%M:%S", &local) == 0 && capacity > 0) {
    dst[0] = '\0';
  }
}

std::string qvLogEscape(const char* data, size_t len) {
  static const char kDigits[] = "0123456789abcdef";
  if (data == nullptr) {
    return "(null)";
  }
  std::string out;
  out.reserve(len);
  for (size_t i = 0; i < len; ++i) {
    const auto c = static_cast<unsigned char>(data[i]);
    // A newline (0x0a) becomes the four characters \x0a, so the text cannot break a log line in
    // two. Tabs and bytes from 0x80 on pass unchanged.
    if ((c < 0x20 && c != '\t') || c == 0x7f) {
      out += "\\x";
      out += kDigits[c >> 4];
      out += kDigits[c & 0x0f];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string qvLogEscape(const char* text) {
  return text != nullptr ? qvLogEscape(text, std::strlen(text)) : "(null)";
}

void qvLogSetLineHook(QvLineHook hook) {
  g_lineHook.store(hook, std::memory_order_release);
}

bool qvDebugDumpOn(int tag) {
  // The range test must come before the table lookups, which `tag` indexes.
  return (g_debug_level & QV_DBG_HEXDUMP) && tag >= 0 && tag < QV_DMSG_TAGS && (s_dmsghex[tag] & g_debug) &&
         s_dmsgstr[tag] != nullptr;
}

void qvDebugPrint(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  writeSinksV(fmt, ap);
  va_end(ap);
}

void qvDebugPos(const char* name, int line, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  Formatted body(fmt, ap);
  va_end(ap);
  qvDebugPrint("[%16s:%4d] %s", name ? name : "", line, body.c_str());
}

void qvDebugTag(const char* tag, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  Formatted body(fmt, ap);
  va_end(ap);
  qvDebugPrint("%-11s:%s", tag ? tag : "", body.c_str());
}

void qvDebugErr(const char* text) {
  qvDebugPrint("[%16s:%4d] %s:\n\n", "DMSGERR", 219, text ? text : "");
}

void qvAssertLog(const char* file, const char* func, int line, const char* expr) {
  if (qvDebugOn(8)) {
    qvDebugPrint("\033[31mASSERT:%s/%s:%d:%s\n\033[0m", file, func, line, expr);
  }
}

// Does not return: callers rely on the condition holding afterwards. The line is written only if
// qvDebugOn(8) allows it, but the process ends either way.
void qvAssertFail(const char* file, const char* func, int line, const char* expr) {
  qvAssertLog(file, func, line, expr);
  std::exit(-1);
}

// Returns the level asked for even when it is refused: 9 leaves g_logLevel alone and gives 9.
uint32_t qvUtilSetLogLevel(uint32_t level) {
  if (level < 7) {
    g_logLevel = level;
  }
  return level;
}

const char* qvBaseName(const char* path) {
  if (path == nullptr) {
    return "";
  }
  const char* slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}

int qvUtilKlogFormat(char* buf, int level, int line, const char* file, const char* fmt, va_list ap) {
  std::memset(buf, 0, QV_KLOG_BUF);
  const char* name = (level >= 0 && level < 7) ? qvUtilLogLevelNames[level] : "UTIL_LOG_?????";
  int head = std::snprintf(buf, QV_KLOG_BUF, "%s:", name);
  // The name and its colon take 15 characters, which leaves 350 - 15 = 335 bytes, a message of 334
  // characters and its NUL.
  int room = QV_KLOG_MSG - head;
  int n = std::vsnprintf(buf + head, static_cast<size_t>(room), fmt, ap);
  int pos;
  int tailRoom;
  if (n >= 0 && n < room) {
    pos = head + n;
    tailRoom = QV_KLOG_BUF - 1 - pos;
  } else {
    // A longer message was cut with its NUL at index 349. The tail starts on that NUL and has 440
    // - 349 = 91 bytes, so file and line survive the cut.
    pos = QV_KLOG_MSG - 1;
    tailRoom = QV_KLOG_BUF - 1 - pos;
  }
  int t = std::snprintf(buf + pos, static_cast<size_t>(tailRoom), " @%s:%d", file ? file : "", line);
  if (t < 0 || t >= tailRoom) {
    // A tail that does not fit is dropped whole, and a single space stands in its place rather
    // than half a file name.
    std::memset(buf + pos, 0, static_cast<size_t>(QV_KLOG_BUF - pos));
    buf[pos] = ' ';
  }
  return static_cast<int>(std::strlen(buf));
}

void qvUtilKlogMsgLevel(int level, int line, const char* file, const char* fmt, ...) {
  char buf[QV_KLOG_BUF];
  va_list ap;
  va_start(ap, fmt);
  qvUtilKlogFormat(buf, level, line, file, fmt, ap);
  va_end(ap);
  if (g_syslogSink != nullptr) {
    g_syslogSink(LOG_ERR, buf);
  } else {
    syslog(LOG_ERR, "%s", buf);
  }
}

void qvLogSetSyslogSink(QvSyslogSink sink) {
  g_syslogSink = sink;
}
