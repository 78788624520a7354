#include "http_log.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace {

std::mutex s_outputMutex;

}  // namespace

int qvhttp_log_message(const mg_connection*, const char* message) {
  std::lock_guard<std::mutex> lock(s_outputMutex);
  std::fputs(message != nullptr ? message : "", stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
  return 0;
}

void qvhttp_log_text(const char* fmt, ...) {
  char text[1024];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  qvhttp_log_message(nullptr, text);
}
