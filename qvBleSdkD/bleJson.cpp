/*
 * Reads single fields out of a parsed cJSON object, leaving the caller's value as it was when an
 * optional field is absent, so a default set beforehand survives.
 */
#include "bleJson.h"

#include <cjson/cJSON.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>

// The bounds are tested before the cast because converting a NaN or an out-of-range double to int
// is undefined in C++.
int jsonNumberToInt(double v) {
  if (std::isnan(v))
    return 0;
  if (v >= double(INT_MAX))
    return INT_MAX;
  if (v <= double(INT_MIN))
    return INT_MIN;
  return int(v);
}

int jsonGetInt(const cJSON* object, const char* name, int* out, bool required) {
  if (!object || !name || !out)
    return -3;
  const cJSON* item = cJSON_GetObjectItem(object, name);
  if (!item || cJSON_IsNull(item))
    return required ? -1 : 0;
  if (cJSON_IsBool(item)) {
    *out = cJSON_IsTrue(item) ? 1 : 0;
    return 0;
  }
  if (cJSON_IsNumber(item)) {
    *out = jsonNumberToInt(item->valuedouble);
    return 0;
  }
  if (cJSON_IsString(item) && item->valuestring) {
    const char* text = item->valuestring;
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(text, &end, 10);
    // Where long has 64 bits, "3000000000" parses without ERANGE, so the int bounds are tested
    // too; an empty string is caught by end == text.
    if (end == text || *end != '\0' || errno == ERANGE || v > INT_MAX || v < INT_MIN)
      return -1;
    *out = int(v);
    return 0;
  }
  return -1;
}

int jsonGetString(const cJSON* object, const char* name, const char** out, bool required) {
  if (!object || !name || !out)
    return -3;
  const cJSON* item = cJSON_GetObjectItem(object, name);
  if (!item)
    return required ? -1 : 0;
  if (cJSON_IsNull(item)) {
    *out = nullptr;
    return 0;
  }
  if (cJSON_IsString(item)) {
    *out = item->valuestring;
    return 0;
  }
  return -1;
}
