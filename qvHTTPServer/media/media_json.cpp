/*
 * Builds the escaped copy byte by byte; bytes from 0x80 up pass unchanged, so UTF-8 text survives.
 */
#include "media_json.h"

#include <cstdio>

std::string qvmedia_json_escape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char escaped[8];
      snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}
