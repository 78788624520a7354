#include "qvJson64.h"

#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

// 2^53: every integer up to it is exact in a double.
constexpr double kExactLimit = 9007199254740992.0;

bool textU64(const char* text, int base, uint64_t* out) {
  if (text == nullptr || *text == '\0' || *text == '-') {
    return false;
  }
  errno = 0;
  char* end = nullptr;
  unsigned long long v = std::strtoull(text, &end, base);
  if (errno != 0 || end == text || *end != '\0') {
    return false;
  }
  *out = static_cast<uint64_t>(v);
  return true;
}

bool textI64(const char* text, int base, int64_t* out) {
  if (text == nullptr || *text == '\0') {
    return false;
  }
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(text, &end, base);
  if (errno != 0 || end == text || *end != '\0') {
    return false;
  }
  *out = static_cast<int64_t>(v);
  return true;
}

bool numberExact(const cJSON* item, double lo, double hi, double* out) {
  double d = item->valuedouble;
  if (!std::isfinite(d) || std::floor(d) != d || d < lo || d > hi) {
    return false;
  }
  *out = d;
  return true;
}

}  // namespace

bool json_item_u64(const cJSON* item, int base, uint64_t* out) {
  if (item == nullptr || out == nullptr) {
    return false;
  }
  if (cJSON_IsString(item)) {
    return textU64(item->valuestring, base, out);
  }
  if (cJSON_IsRaw(item)) {
    return textU64(item->valuestring, 10, out);
  }
  double d = 0;
  if (cJSON_IsNumber(item) && numberExact(item, 0, kExactLimit, &d)) {
    *out = static_cast<uint64_t>(d);
    return true;
  }
  return false;
}

bool json_item_i64(const cJSON* item, int base, int64_t* out) {
  if (item == nullptr || out == nullptr) {
    return false;
  }
  if (cJSON_IsString(item)) {
    return textI64(item->valuestring, base, out);
  }
  if (cJSON_IsRaw(item)) {
    return textI64(item->valuestring, 10, out);
  }
  double d = 0;
  if (cJSON_IsNumber(item) && numberExact(item, -kExactLimit, kExactLimit, &d)) {
    *out = static_cast<int64_t>(d);
    return true;
  }
  return false;
}

cJSON* json_create_u64(uint64_t value) {
  char digits[24];
  std::snprintf(digits, sizeof digits, "%" PRIu64, value);
  return cJSON_CreateRaw(digits);
}

cJSON* json_create_i64(int64_t value) {
  char digits[24];
  std::snprintf(digits, sizeof digits, "%" PRId64, value);
  return cJSON_CreateRaw(digits);
}
