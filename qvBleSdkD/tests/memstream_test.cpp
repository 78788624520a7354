/*
 * Byte buffers on the stack are wrapped in a MemoryStream to pin how its position, capacity and
 * failure state behave. Reads, writes and skips share one position, and a refused access marks the
 * stream failed until reset(). The last two tests cover the hex text, first formatted directly and
 * then as it arrives at a log sink.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "memoryStream.h"
#include "qvLog.h"
#include "qvLogSinks.h"

TEST(MemoryStream, RemainingFollowsPosition) {
  uint8_t buf[20] = {};
  MemoryStream s(buf, sizeof buf);
  ASSERT_TRUE(s.skip(18));
  EXPECT_EQ(2, s.getRemaining());
  ASSERT_TRUE(s.skip(2));
  EXPECT_EQ(0, s.getRemaining());
  EXPECT_EQ(20, s.getCapacity());
}

TEST(MemoryStream, RefusesAccessBeyondCapacity) {
  uint8_t buf[3] = {1, 2, 3};
  MemoryStream s(buf, sizeof buf);
  uint8_t out[4] = {9, 9, 9, 9};
  // Four bytes are asked of three. The read is refused as a whole: nothing is delivered in part
  // and the position stays at 0.
  EXPECT_FALSE(s.readArray(out, 4));
  EXPECT_FALSE(s.good());
  EXPECT_EQ(0, out[0]);  // a refused read gives zeros, never stale bytes
  EXPECT_EQ(0, s.getLength());
  EXPECT_EQ(0, s.readU8());  // a failed stream stays failed
  s.reset();
  EXPECT_TRUE(s.good());
  EXPECT_EQ(1, s.readU8());
  uint8_t big[5] = {};
  MemoryStream w(buf, sizeof buf);
  EXPECT_FALSE(w.writeArray(big, 5));
  EXPECT_EQ(1, buf[0]);
}

TEST(MemoryStream, AppendRemainingCopiesTheRestOfTheOther) {
  uint8_t src[5] = {1, 2, 3, 4, 5};
  MemoryStream in(src, sizeof src);
  // Two of five bytes are skipped, so three are appended behind the 0xAA, which makes a length of
  // 4. The source keeps its position of 2.
  in.skip(2);
  uint8_t dst[8] = {};
  MemoryStream out(dst, sizeof dst);
  out << uint8_t(0xAA);
  ASSERT_TRUE(out.appendRemaining(in));
  EXPECT_EQ(4, out.getLength());
  EXPECT_EQ(2, in.getLength());
  const uint8_t want[] = {0xAA, 3, 4, 5};
  EXPECT_EQ(0, std::memcmp(want, dst, sizeof want));
}

TEST(MemoryStream, HexLines) {
  uint8_t bytes[17];
  for (int i = 0; i < 17; ++i)
    bytes[i] = uint8_t(i == 16 ? 0xAB : i);
  char text[128];
  formatHexLines(bytes, 17, text, sizeof text);
  EXPECT_STREQ("00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f \nab ", text);
  formatHexLines(bytes, 0, text, sizeof text);
  EXPECT_STREQ("", text);
}

namespace {

// Global because keepLine is a plain function without a context argument.
std::vector<std::string> g_lines;

void keepLine(int, const char* text) {
  g_lines.push_back(text);
}

}  // namespace

// The bytes after the last full line of 16 are dumped too.
TEST(MemoryStream, DumpArrayLogsEveryByte) {
  const uint32_t level = g_logLevel;
  g_logLevel = UTIL_LOG_TRACE;
  qvLogSetSyslogSink(keepLine);
  uint8_t bytes[17];
  for (int i = 0; i < 17; ++i)
    bytes[i] = uint8_t(i == 16 ? 0xAB : i);
  struct Case {
    uint16_t count;
    const char* text;
  } cases[] = {
      {17, "00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f \nab \n"},
      {1, "00 \n"},
      {0, "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    g_lines.clear();
    dumpArray(bytes, c.count);
    // The whole dump reaches the sink as one call, line feeds included, even for a count of 0.
    ASSERT_EQ(1u, g_lines.size());
    EXPECT_NE(std::string::npos, g_lines[0].find(std::string("UTIL_LOG_TRACE:") + c.text)) << g_lines[0];
  }
  qvLogSetSyslogSink(nullptr);
  g_logLevel = level;
}
