// Debug levels and sinks, assertion lines, hex dumps, the severity path and
// error names. The system log is replaced by a capture here; the real one is
// covered by the sandbox test.
#include <gtest/gtest.h>
#include <syslog.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "qvErrno.h"
#include "qvLog.h"
#include "qvLogInternal.h"
#include "qvLogSinks.h"

namespace {

// Drives the logging functions and compares the text that reaches each sink. Lines for the system
// log land in this vector through captureSyslog, while standard output is taken by gtest's capture
// and split by stdoutLines. The LogTest fixture empties the vector, installs the capture and puts
// the global level words back afterwards, so its tests may set them freely. The death test works
// without the fixture and resets its own changes. The error name and escaping tests need no sink,
// as they check returned strings.
std::vector<std::pair<int, std::string>> g_syslog;

// Copies the text, so the checks do not depend on how long the logger keeps its buffer.
void captureSyslog(int priority, const char* text) {
  g_syslog.emplace_back(priority, text);
}

// Lines printed on standard output, each without its time stamp.
std::vector<std::string> stdoutLines(const std::string& out) {
  // Splits at newlines: "a\n\n" gives "a" and "", and a last line without a newline is still
  // returned.
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < out.size()) {
    size_t nl = out.find('\n', start);
    std::string line = out.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    start = nl == std::string::npos ? out.size() : nl + 1;
    // "Jul05 17:34:22 " is 15 characters; a second line of one text has none.
    if (line.size() >= 15 && line[14] == ' ' && line[2] != ' ') {
      // Index 14 must be the blank that ends the stamp and index 2 must not be blank, so a line
      // indented with blanks keeps its first 15 characters. A line that is nothing but a stamp
      // becomes "".
      line = line.substr(15);
    }
    lines.push_back(line);
  }
  return lines;
}

class LogTest : public ::testing::Test {
 protected:
  // The words are saved before a test body can change them, and lines left by an earlier test are
  // dropped.
  void SetUp() override {
    savedLevel_ = g_debug_level;
    savedDebug_ = g_debug;
    savedLogLevel_ = g_logLevel;
    g_syslog.clear();
    qvLogSetSyslogSink(captureSyslog);
  }
  // gtest calls this even when a test stops at a failed ASSERT, so changed levels do not reach the
  // next test.
  void TearDown() override {
    qvLogSetSyslogSink(nullptr);
    g_debug_level = savedLevel_;
    g_debug = savedDebug_;
    g_logLevel = savedLogLevel_;
  }
  uint32_t savedLevel_ = 0, savedDebug_ = 0, savedLogLevel_ = 0;
};

// Reads the words as SetUp found them. This holds in any test order only as long as tests that
// change them put them back.
TEST_F(LogTest, InitialWords) {
  EXPECT_EQ(0x285420u, savedLevel_);
  EXPECT_EQ(0x30000000u, savedDebug_);
  EXPECT_EQ(2u, savedLogLevel_);
}

TEST_F(LogTest, InitialLevelLogsThreshold32ToSyslogOnly) {
  g_debug_level = 0x285420;
  testing::internal::CaptureStdout();
  QV_DMSG(36, "too detailed\n");
  // The line number is taken as __LINE__ - 1 on the following line, so the two must stay adjacent,
  // here and in the later tests that do the same. The low bits of 0x285420 hold the level, 0x20 =
  // 32, so threshold 32 passes and 36 does not.
  QV_DMSG(32, "traced %d\n", 7);
  const int line = __LINE__ - 1;
  EXPECT_EQ("", testing::internal::GetCapturedStdout());
  ASSERT_EQ(1u, g_syslog.size());
  EXPECT_EQ(LOG_DEBUG, g_syslog[0].first);
  char expected[64];
  // The function name is right-aligned in 16 columns and the line number in 4. It reads TestBody
  // because gtest makes the test body a method of that name.
  std::snprintf(expected, sizeof expected, "[        TestBody:%4d] traced 7\n", line);
  EXPECT_EQ(expected, g_syslog[0].second);
}

TEST_F(LogTest, StdoutBitCopiesLinesWithTimeStamp) {
  g_debug_level = 0x285420 | QV_DBG_STDOUT;
  testing::internal::CaptureStdout();
  // The caller supplies the function name here, but the line number is still that of this call.
  QV_DMSG_AT(16, "tlcFail", "%s: ERROR-Unexpected '%s'\n", "INtlcFail", "ZZ");
  const int line = __LINE__ - 1;
  QV_DMSG_TAG(36, "/to_wif", "hidden\n");
  // A tag is padded to 11 columns before the colon: "/to_wif" plus four blanks.
  QV_DMSG_TAG(32, "/to_wif", "CZ status %d\n", 4);
  // This form prints a fixed position instead of the caller's and adds a colon and two newlines,
  // hence the empty last entry in the expected lines.
  QV_DMSG_ERR("MSG_FORWARD (qvMbox_txopen()) failed");
  std::vector<std::string> lines = stdoutLines(testing::internal::GetCapturedStdout());
  char pos[64];
  std::snprintf(pos, sizeof pos, "[         tlcFail:%4d] INtlcFail: ERROR-Unexpected 'ZZ'", line);
  const std::vector<std::string> expected = {
      pos,
      "/to_wif    :CZ status 4",
      "[         DMSGERR: 219] MSG_FORWARD (qvMbox_txopen()) failed:",
      "",
  };
  EXPECT_EQ(expected, lines);
  // Three texts, though standard output shows four lines: the blank one is part of the error text,
  // and the threshold 36 line went nowhere.
  ASSERT_EQ(3u, g_syslog.size());
  EXPECT_EQ("/to_wif    :CZ status 4\n", g_syslog[1].second);
}

std::vector<std::string> g_hooked;
bool g_hookTakes = true;
// The hook is a plain function without a context argument, so its answer and its record are kept
// in globals. Returning true takes the line.
bool hookLine(const char* line) {
  g_hooked.emplace_back(line);
  return g_hookTakes;
}

// A line hook sees every finished line; what it takes reaches no other
// sink, what it declines goes on as usual.
TEST_F(LogTest, LineHookTakesOrDeclinesLines) {
  g_debug_level = 0x285420 | QV_DBG_STDOUT;
  g_hooked.clear();
  qvLogSetLineHook(hookLine);
  testing::internal::CaptureStdout();
  g_hookTakes = true;
  QV_DMSG_TAG(32, "/to_wif", "taken %d\n", 1);
  g_hookTakes = false;
  QV_DMSG_TAG(32, "/to_wif", "declined\n");
  qvLogSetLineHook(nullptr);
  QV_DMSG_TAG(32, "/to_wif", "unhooked\n");
  std::vector<std::string> lines = stdoutLines(testing::internal::GetCapturedStdout());
  // The hook gets the line with its newline but without the time stamp, and the line logged after
  // its removal is missing here.
  EXPECT_EQ((std::vector<std::string>{"/to_wif    :taken 1\n", "/to_wif    :declined\n"}), g_hooked);
  EXPECT_EQ((std::vector<std::string>{"/to_wif    :declined", "/to_wif    :unhooked"}), lines);
  ASSERT_EQ(2u, g_syslog.size());
  EXPECT_EQ("/to_wif    :declined\n", g_syslog[0].second);
}

TEST_F(LogTest, TopicBitsGateTraces) {
  g_debug_level = 0x285420;  // bit 12 set, bit 13 clear
  QV_DMSG_T(32, 0x1000, "general\n");
  QV_DMSG_T(32, 0x2000, "traffic\n");
  // A set topic bit is not enough: 36 is still above level 32.
  QV_DMSG_T(36, 0x1000, "too detailed\n");
  QV_DMSG_TAG_T(32, 0x1000, "INIT", "banner\n");
  ASSERT_EQ(2u, g_syslog.size());
  EXPECT_NE(std::string::npos, g_syslog[0].second.find("general"));
  EXPECT_EQ("INIT       :banner\n", g_syslog[1].second);
}

TEST_F(LogTest, CheckLogsAssertLineAndGoesOn) {
  g_debug_level = 8 | QV_DBG_STDOUT;
  const void* tlvsrc = nullptr;
  testing::internal::CaptureStdout();
  // The check returns the value of its condition, so the caller can act on a failure while the
  // program goes on.
  bool ok = QV_CHECK(tlvsrc != nullptr);
  const int line = __LINE__ - 1;
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_FALSE(ok);
  std::string expected = std::string("\033[31mASSERT:") + __FILE__ + "/TestBody:" + std::to_string(line) +
                         ":tlvsrc != nullptr\n\033[0m";
  ASSERT_EQ(1u, g_syslog.size());
  EXPECT_EQ(expected, g_syslog[0].second);
  // The stamp is cut by hand, as the colour reset comes after the newline and splitting into lines
  // would tear the text apart.
  EXPECT_EQ(expected, out.substr(15));
  // Below level 8 the line is not written, and a true check writes nothing.
  g_debug_level = 7;
  // The result stays false although the level suppresses the line.
  EXPECT_FALSE(QV_CHECK(tlvsrc != nullptr));
  EXPECT_TRUE(QV_CHECK(tlvsrc == nullptr));
  EXPECT_EQ(1u, g_syslog.size());
}

// A death test runs its statement in a child process and matches that process's standard error.
// Lines stored in g_syslog there would be lost to the parent.
void syslogToStderr(int, const char* text) {
  std::fputs(text, stderr);
}

TEST(LogDeathTest, AssertEndsTheProcessWithMinusOne) {
  qvLogSetSyslogSink(syslogToStderr);
  g_debug_level = 8;
  // An exit status keeps only its low 8 bits, so -1 arrives as 255.
  EXPECT_EXIT(QV_ASSERT(1 + 1 == 3), ::testing::ExitedWithCode(255), "ASSERT:.*1 \\+ 1 == 3");
  g_debug_level = 0;
  // At level 0 the line is suppressed but the process must still end. The empty pattern matches
  // whatever was printed.
  EXPECT_EXIT(QV_ASSERT(false), ::testing::ExitedWithCode(255), "");
  qvLogSetSyslogSink(nullptr);
  // gtest runs suites whose names end in DeathTest first, so without this InitialWords would find
  // level 0 instead of the initial word.
  g_debug_level = 0x285420;
}

TEST_F(LogTest, HexlineFormatsSixteenBytes) {
  const char data[] = "0123456789ABCDEFGH";
  uint32_t addr = 0;
  int pos = 0;
  char line[98];
  // 76 is 12 for the prefix, 8 for the address, 2 blanks, 35 for four hex groups with their gaps,
  // 2 blanks, 16 characters and the newline.
  EXPECT_EQ(76, hexline(line, sizeof line, ">Hb         ", &addr, &pos, data, 18));
  EXPECT_STREQ(">Hb         00000000  30313233 34353637 38394142 43444546  0123456789ABCDEF\n", line);
  EXPECT_EQ(16u, addr);
  EXPECT_EQ(16, pos);
  // The first call advanced addr and pos by 16, so this one goes on with the two remaining bytes.
  // Short rows are filled with blanks to keep the text column in place, and a short prefix is
  // padded to 11 columns.
  hexline(line, sizeof line, "ERROR", &addr, &pos, data, 18);
  EXPECT_EQ(
      std::string("ERROR      00000010  4748") + std::string(31, ' ') + "  GH" + std::string(14, ' ') + "\n",
      line);
  // A display address off a 16-byte boundary starts the dump before the data.
  addr = 0x23;
  // 0x23 lies three bytes past 0x20, so pos starts at -3 and the three positions before the data
  // stay blank in both the hex and the text column.
  pos = -3;
  hexline(line, sizeof line, "", &addr, &pos, "\x01\x7f", 2);
  EXPECT_EQ(std::string(11, ' ') + "00000020  " + std::string(6, ' ') + "01 7f" + std::string(24, ' ') +
                "  " + "   .." + std::string(11, ' ') + "\n",
            line);
}

TEST_F(LogTest, HexprintLeavesOutTheMiddleOfLongMessagesUnlessBit9) {
  uint8_t data[200];
  for (int i = 0; i < 200; ++i) {
    data[i] = static_cast<uint8_t>(i);
  }
  struct Case {
    const char* name;
    uint32_t word;
    std::vector<std::string> offsets;
  };
  // 200 bytes make 13 rows. With bit 9 clear the first four and the last three remain, and the six
  // from 0x40 to 0x90 are dropped.
  const Case cases[] = {
      {"bit 9 clear",
       8 | QV_DBG_STDOUT,
       {"00000000", "00000010", "00000020", "00000030", "000000a0", "000000b0", "000000c0"}},
      {"bit 9 set",
       8 | QV_DBG_STDOUT | QV_DBG_HEXFULL,
       {"00000000", "00000010", "00000020", "00000030", "00000040", "00000050", "00000060", "00000070",
        "00000080", "00000090", "000000a0", "000000b0", "000000c0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_debug_level = c.word;
    testing::internal::CaptureStdout();
    hexprint("        >XX ", 0, data, 200);
    std::vector<std::string> lines = stdoutLines(testing::internal::GetCapturedStdout());
    ASSERT_EQ(c.offsets.size() + 1, lines.size());
    EXPECT_EQ("", lines[0]);  // the time-stamp line
    for (size_t i = 0; i < c.offsets.size(); ++i) {
      // 22 characters cover the 12-character tag, 8 address digits and two blanks.
      EXPECT_EQ("        >XX " + c.offsets[i] + "  ", lines[i + 1].substr(0, 22));
    }
    EXPECT_EQ("        >XX 000000c0  c0c1c2c3 c4c5c6c7" + std::string(18, ' ') + "  " + "........" +
                  std::string(8, ' '),
              lines.back());
  }
  g_debug_level = 7 | QV_DBG_STDOUT;
  g_syslog.clear();
  testing::internal::CaptureStdout();
  hexprint("x", 0, data, 200);
  EXPECT_EQ("", testing::internal::GetCapturedStdout());
  EXPECT_TRUE(g_syslog.empty());
}

TEST_F(LogTest, HexprintNoAddrGroupsFromTheEnd) {
  g_debug_level = 8;
  const uint8_t data[] = {1, 2, 3, 4, 5, 6};
  hexprint_noaddr("L:", 0, data, 6);
  hexprint_noaddr("S:", 0, data, 3);
  uint8_t big[18] = {};
  // Groups of four are counted from the end of the whole message, not of the row. With 18 bytes
  // the first row holds 2 + 4 + 4 + 4 + 2 bytes and the last two go to a second row.
  hexprint_noaddr("B:", 0, big, 18);
  std::vector<std::string> got;
  for (auto& e : g_syslog) {
    got.push_back(e.second);
  }
  const std::vector<std::string> expected = {
      "L:0102 03040506\n",
      "S: 010203\n",
      "B:0000 00000000 00000000 00000000 0000\n",
      "B:0000\n",
  };
  EXPECT_EQ(expected, got);
}

// Overwrites bytes 5 to 8 (those within the copy) with '*'.
int starFiveToEight(uint8_t* copy, int len) {
  // Both loop bounds matter: with len 6 only index 5 is replaced and the result is 1, with len 3
  // nothing is and it is 0.
  int n = 0;
  for (int i = 5; i < 9 && i < len; ++i, ++n) {
    copy[i] = '*';
  }
  return n;
}

// The masked no-address dump writes every line of the masked copy, short,
// exactly 16 or long (no line of the middle left out, no time-stamp line),
// and leaves the message itself as it was.
TEST_F(LogTest, HexprintNoAddrMaskedWritesEveryLineOfTheMaskedCopy) {
  uint8_t data[200];
  for (int i = 0; i < 200; ++i) {
    data[i] = static_cast<uint8_t>(i);
  }
  struct Case {
    const char* name;
    int len;
    std::vector<std::string> lines;
  };
  // The masker counts from the start of the message, not of each row: the stars (2a) appear at
  // bytes 5 to 8, while bytes 0x15 to 0x18 in the second row stay readable.
  const Case cases[] = {
      {"short", 6, {"        <BT 0001 0203042a\n"}},
      {"three bytes", 3, {"        <BT  000102\n"}},
      {"exactly 16", 16, {"        <BT  00010203 042a2a2a 2a090a0b 0c0d0e0f\n"}},
      {"18, grouped from the end",
       18,
       {"        <BT 0001 0203042a 2a2a2a09 0a0b0c0d 0e0f\n", "        <BT 1011\n"}},
      {"long",
       200,
       {"        <BT  00010203 042a2a2a 2a090a0b 0c0d0e0f\n",
        "        <BT  10111213 14151617 18191a1b 1c1d1e1f\n",
        "        <BT  20212223 24252627 28292a2b 2c2d2e2f\n",
        "        <BT  30313233 34353637 38393a3b 3c3d3e3f\n",
        "        <BT  40414243 44454647 48494a4b 4c4d4e4f\n",
        "        <BT  50515253 54555657 58595a5b 5c5d5e5f\n",
        "        <BT  60616263 64656667 68696a6b 6c6d6e6f\n",
        "        <BT  70717273 74757677 78797a7b 7c7d7e7f\n",
        "        <BT  80818283 84858687 88898a8b 8c8d8e8f\n",
        "        <BT  90919293 94959697 98999a9b 9c9d9e9f\n",
        "        <BT  a0a1a2a3 a4a5a6a7 a8a9aaab acadaeaf\n",
        "        <BT  b0b1b2b3 b4b5b6b7 b8b9babb bcbdbebf\n", "        <BT  c0c1c2c3 c4c5c6c7\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_debug_level = 8;
    g_syslog.clear();
    hexprint_noaddr_masked_by("        <BT ", 0, data, c.len, starFiveToEight);
    std::vector<std::string> got;
    for (auto& e : g_syslog) {
      got.push_back(e.second);
    }
    EXPECT_EQ(c.lines, got);
  }
  for (int i = 0; i < 200; ++i) {
    ASSERT_EQ(i, data[i]);
  }
  // Below level 8 nothing is written.
  g_debug_level = 7;
  g_syslog.clear();
  hexprint_noaddr_masked_by("        <BT ", 0, data, 200, starFiveToEight);
  EXPECT_TRUE(g_syslog.empty());
}

TEST_F(LogTest, SnhexdumpRowsRepeatsAndCapacity) {
  uint8_t data[52];
  for (int i = 0; i < 52; ++i) {
    // Three identical rows of 0x41 to 0x50, then the bytes 48 to 51, which are the characters
    // "0123". The two repeated rows shrink to a single "..." line, and the last row still shows
    // its true offset 0x30.
    data[i] = i < 48 ? static_cast<uint8_t>(0x41 + (i % 16)) : static_cast<uint8_t>(i);
  }
  char out[1024];
  int n = snhexdump0(out, sizeof out, data, 52, "> ");
  const std::string row0 =
      "> 00000000  41 42 43 44  45 46 47 48  49 4A 4B 4C  4D 4E 4F 50  ABCDEFGHIJKLMNOP\n";
  const std::string row3 =
      "> 00000030  30 31 32 33  " + std::string(39, ' ') + "0123" + std::string(12, ' ') + "\n";
  EXPECT_EQ(row0 + "...\n" + row3, std::string(out));
  EXPECT_EQ(static_cast<int>(std::strlen(out)), n);

  // Capacity bounds the text, NUL included.
  char small[20];
  // Non-zero filler, so the NUL that ends the string below must come from the call.
  std::memset(small, '#', sizeof small);
  // The result counts the characters stored, 19 plus a NUL in 20 bytes, unlike snprintf, which
  // reports the length it would have needed.
  EXPECT_EQ(19, snhexdump0(small, sizeof small, data, 52, "> "));
  EXPECT_EQ(row0.substr(0, 19), std::string(small));

  // Length 0 prints the pointer.
  char p[32];
  snhexdump0(p, sizeof p, data, 0, "");
  char expected[32];
  std::snprintf(expected, sizeof expected, "%p\n", static_cast<void*>(data));
  EXPECT_STREQ(expected, p);

  // Aligned rows show absolute addresses rounded down to 16.
  alignas(16) uint8_t aligned[32] = {};
  // The data starts three bytes into its row, which leaves nine blanks in the hex column, three
  // per byte, and three in the text column. The address keeps only its low 32 bits.
  snhexdump(out, sizeof out, aligned + 3, 2, "");
  char addr[16];
  std::snprintf(addr, sizeof addr, "%08X  ", static_cast<uint32_t>(reinterpret_cast<uintptr_t>(aligned)));
  EXPECT_EQ(std::string(addr) + std::string(9, ' ') + "00  00 " + std::string(36, ' ') + "   .." +
                std::string(11, ' ') + "\n",
            std::string(out));
}

TEST_F(LogTest, DirectionTags) {
  int n = 0;
  // The table ends with a null entry. Each tag has 12 characters, which keeps the dump columns
  // aligned.
  while (s_dmsgstr[n] != nullptr) {
    EXPECT_EQ(12u, std::strlen(s_dmsgstr[n])) << n;
    ++n;
  }
  EXPECT_EQ(QV_DMSG_TAGS, n);
  EXPECT_STREQ("        >WI ", s_dmsgstr[21]);
  EXPECT_EQ(0x1000000u, s_dmsghex[21]);
  EXPECT_EQ(s_dmsghex[23], s_dmsghex[27]);
  g_debug = 0x30000000;
  g_debug_level = 32 | QV_DBG_HEXDUMP;
  for (int tag = 0; tag < QV_DMSG_TAGS; ++tag) {
    // A dump needs both the QV_DBG_HEXDUMP bit in the level word and the tag's own bit in g_debug.
    // The two bits set here select tags 25 and 26.
    EXPECT_EQ(tag == 25 || tag == 26, qvDebugDumpOn(tag)) << tag;
  }
  EXPECT_FALSE(qvDebugDumpOn(29));
  EXPECT_FALSE(qvDebugDumpOn(-1));
  g_debug_level = 32;
  EXPECT_FALSE(qvDebugDumpOn(25));
}

TEST(ErrnoTest, Names) {
  struct Case {
    int code;
    const char* name;
  };
  const Case cases[] = {{0, "QV_OK"},
                        {-1, "QV_ERR"},
                        {-3, "QV_ERR_INVALID_PARAM"},
                        {-13, "UNKNOWN"},
                        {5, "UNKNOWN"},
                        {-101, "QV_ERR_NAK"},
                        {-100, "QV_ERR_DOWNLOAD_FAILED"},
                        {-103, "QV_ERR_NAK_OFF"},
                        {-104, "QV_ERR_NOT_SUPPORTED"},
                        {-17, "QV_ERR_ACCESS_DENIED"}};
  for (const Case& c : cases) {
    EXPECT_STREQ(c.name, qvErrno2Str(c.code)) << c.code;
  }
  // Looks up each table row by its code, so a code listed twice under different names would fail.
  for (const qvErrnoStr& row : qvErrnoStrMap) {
    EXPECT_STREQ(row.name, qvErrno2Str(row.code));
  }
}

TEST_F(LogTest, SetLogLevelIgnoresSevenAndAbove) {
  g_logLevel = 2;
  EXPECT_EQ(6u, qvUtilSetLogLevel(6));
  EXPECT_EQ(6u, g_logLevel);
  // The return value is the argument even when it is ignored, so only g_logLevel tells whether the
  // level changed.
  EXPECT_EQ(7u, qvUtilSetLogLevel(7));
  EXPECT_EQ(6u, g_logLevel);
  qvUtilSetLogLevel(0xffffffffu);
  EXPECT_EQ(6u, g_logLevel);
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(14u, std::strlen(qvUtilLogLevelNames[i]));
  }
}

// Turns printf-style arguments into the va_list that the formatter takes, and copies the local
// buffer into the returned string.
std::string klog(int level, int line, const char* file, const char* fmt, ...) {
  char buf[QV_KLOG_BUF];
  va_list ap;
  va_start(ap, fmt);
  qvUtilKlogFormat(buf, level, line, file, fmt, ap);
  va_end(ap);
  return buf;
}

TEST_F(LogTest, KlogLineAndCut) {
  EXPECT_EQ("UTIL_LOG_WARN :disk 3 @media.cpp:77", klog(UTIL_LOG_WARN, 77, "media.cpp", "disk %d", 3));
  std::string longText(400, 'x');
  // The text is cut at 349 characters, 15 of them for "UTIL_LOG_ERROR:", leaving 334 of the 400 x.
  // The file and line are appended after the cut, so a long message does not push them out.
  std::string cut = klog(UTIL_LOG_ERROR, 12, "db.cpp", "%s", longText.c_str());
  EXPECT_EQ("UTIL_LOG_ERROR:" + std::string(349 - 15, 'x') + " @db.cpp:12", cut);
  EXPECT_EQ(" @db.cpp:12", cut.substr(349));
  // A tail that does not fit leaves a single blank.
  std::string longFile(120, 'f');
  EXPECT_EQ("UTIL_LOG_ERROR:" + std::string(349 - 15, 'x') + " ",
            klog(UTIL_LOG_ERROR, 1, longFile.c_str(), "%s", longText.c_str()));

  g_logLevel = 2;
  QV_KLOG(UTIL_LOG_DEBUG, "not written");
  QV_KLOG(UTIL_LOG_ERROR, "written %s", "now");
  ASSERT_EQ(1u, g_syslog.size());
  EXPECT_EQ(LOG_ERR, g_syslog[0].first);
  // Finding the text at position 0 means the line starts with it. The file name appears without
  // its directory, and the line number is left unchecked.
  EXPECT_EQ(0u, g_syslog[0].second.find("UTIL_LOG_ERROR:written now @qvLog_test.cpp:"));
}

// Text from outside can neither end a log line nor start one of its own,
// nor drive a terminal; every other byte, the tab and the backslash among
// them, stays as it came (a card path written with backslashes, the
// supplicant's own "\xHH" of an SSID, a tab-separated scan line).
TEST(LogEscape, OnlyBytesThatBreakALineOrDriveATerminal) {
  const struct {
    // A std::string, because one case contains a NUL and needs its explicit length of 6 to keep
    // the bytes after it.
    std::string text;
    const char* shown;
  } cases[] = {
      {"plain text, 100% kept", "plain text, 100% kept"},
      {"\nqvNet: [ DMSGERR: 219] FORGED1", "\\x0aqvNet: [ DMSGERR: 219] FORGED1"},
      {"a\r\nb", "a\\x0d\\x0ab"},
      {std::string("nul\0in", 6), "nul\\x00in"},
      {"tab\tdel\x7f esc\x1b[31m", "tab\tdel\\x7f esc\\x1b[31m"},
      {"bell\a bs\b vt\v ff\f us\x1f", "bell\\x07 bs\\x08 vt\\x0b ff\\x0c us\\x1f"},
      {"DCIM\\100ZELKO\\ZELK0042.MP4", "DCIM\\100ZELKO\\ZELK0042.MP4"},
      {"\\xe2\\x82\\xac", "\\xe2\\x82\\xac"},
      {"c8:d7:19:0d:02:01\t2437\t-70\t[ESS]\t", "c8:d7:19:0d:02:01\t2437\t-70\t[ESS]\t"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    EXPECT_EQ(c.shown, qvLogEscape(c.text));
  }
  EXPECT_EQ("(null)", qvLogEscape(nullptr));
  // A null pointer gives "(null)" whatever length comes with it.
  EXPECT_EQ("(null)", qvLogEscape(nullptr, 3));
  EXPECT_EQ("a\\x0a", qvLogEscape("a\n"));
}

}  // namespace
