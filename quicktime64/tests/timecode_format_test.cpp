/*
 * Checks the conversion of a start time plus a frame offset into timecode text. A table covers
 * frame rates, drop-frame counting, wrapping at 24 hours and refused input, and a second test
 * parses a result back into numbers. The frame rate is given as time scale over frame duration, so
 * 30000 and 1001 mean 29.97.
 */
#include <gtest/gtest.h>

#include <string>

#include "quicktime64/QuickTimeFile.h"

namespace {

// The offset counts frames at the source rate, before any scaling: at 240 fps, 240 frames become
// 240 * 60/240 = 60 counted frames, one second. An empty expected text means the input is refused.
struct FormatCase {
  const char* name;
  uint32_t frameDuration, timeScale, offset;
  bool drop;
  uint32_t h, m, s, f;
  char separator;
  const char* expected;
};

TEST(FormatTimeCodeTest, Table) {
  // In drop-frame rows the skipped numbers are labels, not pictures: one frame after 00:00:59:29
  // is 00:01:00:02. An hour thus has 108000 - 54 * 2 = 107892 frames, the figure used in the
  // 25-hour row.
  const FormatCase cases[] = {
      {"29.97 non-drop, no offset", 1001, 30000, 0, false, 1, 0, 0, 0, ':', "01:00:00:00"},
      {"drop frame skips frames 0 and 1 of minute 1", 1001, 30000, 1, true, 0, 0, 59, 29, ':', "00:01:00:02"},
      {"minute 10 keeps its first two frames", 1001, 30000, 1, true, 0, 9, 59, 29, ':', "00:10:00:00"},
      {"240 fps counts quarter frames at 60", 1, 240, 240, false, 0, 0, 0, 0, ':', "00:00:01:00"},
      {"300 fps scales by 60/300", 1, 300, 300, false, 0, 0, 0, 0, ':', "00:00:01:00"},
      {"non-drop wraps at 24 hours", 1, 30, 1, false, 23, 59, 59, 29, ':', "00:00:00:00"},
      {"10 fps counts as 12", 1, 10, 12, false, 0, 0, 0, 0, ':', "00:00:01:00"},
      {"drop frame beyond 24 hours is refused", 1001, 30000, 25u * 107892u, true, 0, 0, 0, 0, ':', ""},
      {"separator between all fields", 1, 25, 26, false, 2, 3, 4, 5, ';', "02;03;05;06"},
      {"25 fps exactly", 1, 25, 25 * 60, false, 0, 0, 0, 0, ':', "00:01:00:00"},
      {"50 fps row", 1, 50, 49, false, 0, 0, 0, 1, ':', "00:00:01:00"},
      {"75 fps scaled by 0.75", 1, 75, 80, false, 0, 0, 0, 0, ':', "00:00:01:00"},
      {"120 fps scaled by 0.5", 1, 120, 120, false, 0, 0, 0, 0, ':', "00:00:01:00"},
      {"drop frame one hour", 1001, 30000, 0, true, 1, 0, 0, 0, ':', "01:00:00:00"},
      {"59.94 drop frame skips four frames a minute", 1001, 60000, 1, true, 0, 0, 59, 59, ':', "00:01:00:04"},
      {"59.94 drop frame half an hour", 1001, 60000, 0, true, 0, 30, 0, 0, ':', "00:30:00:00"},
      {"59.94 drop frame minute 10 keeps its first frames", 1001, 60000, 1, true, 0, 9, 59, 59, ':',
       "00:10:00:00"},
      {"25 fps has no frames to drop", 1, 25, 1, true, 0, 0, 59, 24, ':', "00:01:00:00"},
      {"24 fps has no frames to drop", 1001, 24000, 24 * 3600, true, 0, 0, 0, 0, ':', "01:00:00:00"},
      {"zero frame duration is refused", 0, 30000, 0, false, 0, 0, 0, 0, ':', ""},
      {"zero time scale is refused", 1001, 0, 0, false, 0, 0, 0, 0, ':', ""},
  };
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.expected, FormatTimeCode(c.frameDuration, c.timeScale, c.offset, c.drop, c.h, c.m, c.s, c.f,
                                         c.separator));
  }
}

TEST(FormatTimeCodeTest, TextReadsBackWithColonFormat) {
  std::string text = FormatTimeCode(1001, 30000, 12345, true, 1, 2, 3, 4, ':');
  // Starting at -1 makes a field that was not parsed stand out from a real zero.
  int h = -1, m = -1, s = -1, f = -1;
  ASSERT_EQ(4, sscanf(text.c_str(), "%d:%d:%d:%d", &h, &m, &s, &f));
  // 12345 frames of drop-frame timecode after 01:02:03;04.
  EXPECT_EQ("01:08:55:01", text);
  EXPECT_EQ(1, h);
  EXPECT_EQ(8, m);
  EXPECT_EQ(55, s);
  EXPECT_EQ(1, f);
}

}  // namespace
