#include "command_params.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "qvUtil.h"

bool cmd_param(const char* params, const char* key, std::string& value) {
  if (params == nullptr || key == nullptr || key[0] == '\0') {
    return false;
  }
  // The first occurrence anywhere, also inside a longer key: the control
  // library's parameter rule, which the phone apps are written against.
  const char* at = std::strstr(params, key);
  if (at == nullptr) {
    return false;
  }
  const char* start = at + std::strlen(key);
  value.assign(start, std::strcspn(start, "&"));
  return true;
}

bool cmd_drop_trailing_nuls(std::string& text) {
  const int length = qvTextLength(text.data(), static_cast<int>(text.size()));
  if (length < 0) {
    return false;
  }
  text.resize(static_cast<size_t>(length));
  return true;
}

bool cmd_read_int(const std::string& text, int* value) {
  const char* begin = text.c_str();
  while (std::isspace(static_cast<unsigned char>(*begin))) {
    ++begin;
  }
  // A lone sign, or none and no digit, is no number (strtol would give 0).
  const char* digits = begin + ((*begin == '+' || *begin == '-') ? 1 : 0);
  if (!std::isdigit(static_cast<unsigned char>(*digits))) {
    return false;
  }
  errno = 0;
  char* end = nullptr;
  const long number = std::strtol(begin, &end, 10);
  if (errno == ERANGE || number < INT_MIN || number > INT_MAX) {
    return false;
  }
  *value = static_cast<int>(number);
  return true;
}
