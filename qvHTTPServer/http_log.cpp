#include "http_log.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

namespace {

std::mutex s_outputMutex;

}  // namespace

int qvhttp_log_message(const mg_connection*, const char* message) {
  // The web server's messages may quote the request (its target, a
  // header): each is one line, its text escaped; the line feeds it ends in
  // stay.
  const std::string text = message != nullptr ? message : "";
  const size_t end = text.find_last_not_of('\n') + 1;
  const std::string shown = qvLogEscape(text.data(), end) + text.substr(end);
  std::lock_guard<std::mutex> lock(s_outputMutex);
  std::fputs(shown.c_str(), stdout);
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
