#include "qvJson64.h"

#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// 2^53: every integer below it is exact in a double; from it on a double
// may stand for several integers (2^53 + 1 reads as 2^53).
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

// A number item's integral double, when it is surely the number written.
bool numberExact(const cJSON* item, double* out) {
  double d = item->valuedouble;
  if (!std::isfinite(d) || std::floor(d) != d || std::fabs(d) >= kExactLimit) {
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
  if (cJSON_IsNumber(item) && item->valuestring != nullptr) {
    return textU64(item->valuestring, 10, out);
  }
  double d = 0;
  if (cJSON_IsNumber(item) && numberExact(item, &d) && d >= 0) {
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
  if (cJSON_IsNumber(item) && item->valuestring != nullptr) {
    return textI64(item->valuestring, 10, out);
  }
  double d = 0;
  if (cJSON_IsNumber(item) && numberExact(item, &d)) {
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

// cJSON offers no hook into its number parsing and keeps only the double, so
// the digits are recovered from the text itself: cJSON parses first (it alone
// decides what is valid JSON and where the value ends), then a scan of that
// same valid text lists the number spans in document order, and a walk of
// the tree in document order pairs the n-th number item with the n-th span.
// In valid JSON a number starts with '-' or a digit outside a string, and
// nothing else outside strings does; strings are skipped as cJSON skips
// them (a backslash takes the next byte along). A plain integer span of 2^53
// or more is copied into the item's valuestring, which cJSON leaves unused in
// a number item and frees, copies and ignores for it like any other
// valuestring (cJSON_Delete, cJSON_Duplicate, printing). Any disagreement
// between scan and tree refuses the text rather than guess.
namespace {

struct Span {
  const char* begin;
  size_t size;
};

bool numberByte(char c) {
  return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

std::vector<Span> numberSpans(const char* p, const char* end) {
  std::vector<Span> spans;
  while (p < end) {
    if (*p == '"') {
      ++p;
      while (p < end && *p != '"') {
        p += *p == '\\' && end - p > 1 ? 2 : 1;
      }
      if (p < end) {
        ++p;
      }
    } else if (*p == '-' || (*p >= '0' && *p <= '9')) {
      const char* start = p;
      while (p < end && numberByte(*p)) {
        ++p;
      }
      spans.push_back({start, static_cast<size_t>(p - start)});
    } else {
      ++p;
    }
  }
  return spans;
}

bool plainInteger(const Span& span) {
  size_t i = span.begin[0] == '-' ? 1 : 0;
  if (i == span.size) {
    return false;
  }
  for (; i < span.size; ++i) {
    if (span.begin[i] < '0' || span.begin[i] > '9') {
      return false;
    }
  }
  return true;
}

// Pairs the number items of `item`, its siblings after it and their
// children with the spans from *next on. Recursion follows the tree's
// nesting, which cJSON caps.
bool keepDigits(cJSON* item, const std::vector<Span>& spans, size_t* next) {
  for (; item != nullptr; item = item->next) {
    if (cJSON_IsNumber(item)) {
      if (*next == spans.size()) {
        return false;
      }
      const Span& span = spans[(*next)++];
      if (plainInteger(span)) {
        // An integer's double does not depend on the locale: it must be the
        // one cJSON read from these very digits.
        const std::string digits(span.begin, span.size);
        if (std::strtod(digits.c_str(), nullptr) != item->valuedouble) {
          return false;
        }
        if (std::fabs(item->valuedouble) >= kExactLimit) {
          item->valuestring = static_cast<char*>(cJSON_malloc(span.size + 1));
          if (item->valuestring == nullptr) {
            return false;
          }
          std::memcpy(item->valuestring, digits.c_str(), span.size + 1);
        }
      }
    }
    if (item->child != nullptr && !keepDigits(item->child, spans, next)) {
      return false;
    }
  }
  return true;
}

}  // namespace

cJSON* json_parse_exact(const char* text, size_t length) {
  if (text == nullptr) {
    return nullptr;
  }
  const char* end = nullptr;
  cJSON* root = cJSON_ParseWithLengthOpts(text, length, &end, 0);
  if (root == nullptr) {
    return nullptr;
  }
  const std::vector<Span> spans = numberSpans(text, end);
  size_t next = 0;
  if (!keepDigits(root, spans, &next) || next != spans.size()) {
    cJSON_Delete(root);
    return nullptr;
  }
  return root;
}
