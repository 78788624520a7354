// Patterns of the web server's path options (url_rewrite_patterns,
// hide_files_patterns) and of registered handler paths: '|' separates
// alternatives, '?' matches one character, '*' a run of characters without
// '/', '**' any run, '$' the end of the text. Letters compare without case.
// A pattern matches a prefix of the text unless it ends in '$'.
#pragma once

#include <cstddef>

// The length of the prefix of text that the pattern (its first
// patternLength characters) matches, or -1. Callers count only a result
// above 0 as a match.
ptrdiff_t uri_match_prefix(const char* pattern, size_t patternLength, const char* text);
ptrdiff_t uri_match_prefix(const char* pattern, const char* text);
