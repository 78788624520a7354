/*
 * Splits a pattern at '|' and tries the alternatives from left to right against the start of the
 * text, backtracking by recursion over '*' and '**'. The pattern is read by its length and the
 * text up to its NUL.
 */
#include "uri_match.h"

#include <cctype>
#include <cstring>

namespace {

bool sameLetter(char a, char b) {
  return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
}

// One alternative, without '|'.
ptrdiff_t matchAlternative(const char* pattern, size_t length, const char* text) {
  size_t i = 0;
  ptrdiff_t j = 0;
  while (i < length) {
    const char c = pattern[i];
    if (c == '$') {
      // Whatever follows '$' in the alternative is not read.
      return text[j] == '\0' ? j : -1;
    }
    if (c == '?') {
      if (text[j] == '\0') {
        return -1;
      }
      ++i;
      ++j;
      continue;
    }
    if (c == '*') {
      const bool anything = i + 1 < length && pattern[i + 1] == '*';
      i += anything ? 2 : 1;
      // On "/ab/c", "/a*" stops before the second '/' and gives 3, while "/a**" takes the rest and
      // gives 5.
      const size_t run = anything ? std::strlen(text + j) : std::strcspn(text + j, "/");
      if (i == length) {
        return j + static_cast<ptrdiff_t>(run);
      }
      // Longest run first, as a shell glob would.
      for (ptrdiff_t k = static_cast<ptrdiff_t>(run); k >= 0; --k) {
        const ptrdiff_t rest = matchAlternative(pattern + i, length - i, text + j + k);
        if (rest >= 0) {
          return j + k + rest;
        }
      }
      return -1;
    }
    if (text[j] == '\0' || !sameLetter(c, text[j])) {
      return -1;
    }
    ++i;
    ++j;
  }
  return j;
}

}  // namespace

ptrdiff_t uri_match_prefix(const char* pattern, size_t patternLength, const char* text) {
  if (pattern == nullptr || text == nullptr) {
    return -1;
  }
  ptrdiff_t result = -1;
  size_t start = 0;
  while (start <= patternLength) {
    const void* bar = std::memchr(pattern + start, '|', patternLength - start);
    const size_t end =
        bar != nullptr ? static_cast<size_t>(static_cast<const char*>(bar) - pattern) : patternLength;
    result = matchAlternative(pattern + start, end - start, text);
    // A match of length 0 does not end the search: "*|b" on "/" gets 0 from '*', goes on, and
    // returns the -1 of "b".
    if (result > 0 || bar == nullptr) {
      break;
    }
    start = end + 1;
  }
  return result;
}

ptrdiff_t uri_match_prefix(const char* pattern, const char* text) {
  return pattern == nullptr ? -1 : uri_match_prefix(pattern, std::strlen(pattern), text);
}
