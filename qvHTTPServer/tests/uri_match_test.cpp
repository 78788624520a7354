/*
 * Checks uri_match_prefix through its return value: the number of text characters the pattern
 * covers from the start, or -1 for no match. A table holds the ordinary patterns; null arguments
 * and very long input have cases of their own.
 */
#include <gtest/gtest.h>

#include "uri_match.h"

namespace {

struct Case {
  const char* pattern;
  const char* text;
  // Zero is a match too: "" covers nothing of "anything", while "/videos/DCIM" covers 12
  // characters of a longer path.
  ptrdiff_t expected;
};

TEST(UriMatch, PrefixPatterns) {
  const Case cases[] = {
      {"/videos/DCIM", "/videos/DCIM/100QVPRO/A.MP4", 12},
      {"/videos/DCIM", "/VIDEOS/dcim/x", 12},  // letters without case
      {"/videos/DCIM", "/videos/DCI", -1},
      {"/videos/DCIM", "/video", -1},
      {"/qv/qvControl", "/qv/qvControlfoo", 13},  // a prefix, not a segment
      {"*.thm", "ZELK0001.THM", 12},
      {"*.thm", "a.thm.txt", 5},  // prefix semantics without '$'
      {"*.thm$", "a.thm.txt", -1},
      {"*.thm", "dir/a.thm", -1},  // '*' stops at '/'
      {"**.thm", "dir/a.thm", 9},
      {"secret.txt|*.hide", "x.hide", 6},
      {"secret.txt|*.hide", "secret.txt", 10},
      {"secret.txt|*.hide", "public", -1},
      {"?.txt", "a.txt", 5},
      {"?.txt", ".txt", -1},
      {"$", "", 0},
      {"a$", "ab", -1},
      {"", "anything", 0},
  };
  for (const Case& c : cases) {
    // EXPECT_EQ carries on after a failure, so the trace names the row.
    SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.text);
    EXPECT_EQ(uri_match_prefix(c.pattern, c.text), c.expected);
  }
}

TEST(UriMatch, NullArgumentsNeverMatch) {
  EXPECT_EQ(uri_match_prefix(nullptr, "x"), -1);
  EXPECT_EQ(uri_match_prefix("x", nullptr), -1);
}

TEST(UriMatch, LongRunsStayBounded) {
  const std::string slashes(15000, '/');
  EXPECT_EQ(uri_match_prefix("**.thm$", slashes.c_str()), -1);
  EXPECT_EQ(uri_match_prefix("/videos/DCIM", slashes.c_str()), -1);
}

}  // namespace
