// Transcode records: the 552-byte record, the request payloads of commands
// 45 to 47, the failure reasons, the progress notices and the queue of the
// last two requests.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ctldTranscode.h"
#include "qvLog.h"
#include "qvLogSinks.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Writes four bytes in the host's order, which is how the request arguments in these tests hold
// their numbers. Nothing is bounds-checked: the buffer must already reach offset + 4.
void putU32(Bytes& b, size_t offset, uint32_t v) {
  std::memcpy(&b[offset], &v, 4);
}

// Reads by memcpy because a record's fields lie in a plain byte buffer, where a pointer cast could
// break alignment and aliasing rules. T has to be trivially copyable.
template <typename T>
T at(const uint8_t* b, size_t offset) {
  T v;
  std::memcpy(&v, b + offset, sizeof v);
  return v;
}

TEST(CtldTranscode, RecordLayout) {
  transcode_status_t r;
  r.source = "100ZELKO/ZELK0001.MP4";
  r.id = 0x0102030405060708ull;
  r.status = 1;
  r.failure_reason = -2;
  r.estimate = 30;
  r.completion = 50;
  r.output = "out/clip.mp4";
  // The 0xAA fill makes any byte that serialize leaves unwritten fail the zero checks below.
  Bytes b(TRANSCODE_RECORD_SIZE, 0xAA);
  r.serialize(b.data());
  EXPECT_EQ(r.source, std::string(reinterpret_cast<const char*>(b.data())));
  for (size_t i = r.source.size(); i < 264; ++i) {
    ASSERT_EQ(0, b[i]) << i;
  }
  // The numbers follow the source field without gaps: eight bytes of id at 264, then four-byte
  // fields at 272, 276, 280 and 284. The output text starts at 288, which leaves it 552 - 288 =
  // 264 bytes.
  EXPECT_EQ(r.id, at<uint64_t>(b.data(), 264));
  EXPECT_EQ(1, at<int32_t>(b.data(), 272));
  EXPECT_EQ(-2, at<int32_t>(b.data(), 276));
  EXPECT_EQ(30u, at<uint32_t>(b.data(), 280));
  EXPECT_EQ(50u, at<uint32_t>(b.data(), 284));
  EXPECT_EQ(r.output, std::string(reinterpret_cast<const char*>(&b[288])));
  for (size_t i = 288 + r.output.size(); i < b.size(); ++i) {
    ASSERT_EQ(0, b[i]) << i;
  }
}

TEST(CtldTranscode, LongTextsKeepTheirNul) {
  transcode_status_t r;
  r.source = std::string(300, 's');
  Bytes b(TRANSCODE_RECORD_SIZE);
  r.serialize(b.data());
  // strnlen stops at 257, so a result of 256 proves two things: 256 characters of the 300 were
  // kept, and the byte after them is NUL.
  EXPECT_EQ(256u, strnlen(reinterpret_cast<const char*>(b.data()), 257));
}

TEST(CtldTranscode, VideoRequestPayload) {
  Bytes arg(TRANSCODE_VIDEO_REQUEST_MIN, 0);
  // Copies the 26 characters alone; the zero fill of arg supplies the NUL that ends the name.
  std::memcpy(arg.data(), "DCIM\\100ZELKO\\ZELK0001.MP4", 26);
  putU32(arg, 260, 0x11);
  putU32(arg, 264, 0x01);    // low-resolution flag
  putU32(arg, 268, 0x01);    // always 1
  putU32(arg, 272, 0x0109);  // resolution: its low byte only
  putU32(arg, 276, 0x02);
  for (uint32_t i = 0; i < 6; ++i) {
    // Each byte of these values differs, so a wrong byte order would show. On a little-endian host
    // the first lies in the argument as 00 03 02 01 and has to leave as 01 02 03 00.
    putU32(arg, 280 + 4 * i, 0x01020300 + i);
  }
  const Bytes p = transcode_request_payload(45, arg.data(), arg.size());
  // After the 26 characters come 30 bytes: the NUL, five single low bytes and six big-endian
  // words, 1 + 5 + 24.
  ASSERT_EQ(26u + 30u, p.size());
  EXPECT_EQ(0, p[26]);
  const Bytes lows(p.begin() + 27, p.begin() + 32);
  // The payload does not follow the argument's order: 0x11, from offset 260, comes third, behind
  // the bytes from 264 and 268. The resolution 0x0109 shrinks to 0x09.
  EXPECT_EQ((Bytes{0x01, 0x01, 0x11, 0x09, 0x02}), lows);
  const Bytes first(p.begin() + 32, p.begin() + 36);
  EXPECT_EQ((Bytes{0x01, 0x02, 0x03, 0x00}), first);  // big-endian
  const Bytes last(p.end() - 4, p.end());
  EXPECT_EQ((Bytes{0x01, 0x02, 0x03, 0x05}), last);
}

TEST(CtldTranscode, PhotoRequestPayloads) {
  Bytes arg(TRANSCODE_PHOTO_REQUEST_MIN, 0);
  std::memcpy(arg.data(), "a.jpg", 5);
  putU32(arg, 260, 7);
  putU32(arg, 264, 0x00000A0B);
  putU32(arg, 268, 0x0C);
  // Commands 46 and 47 read the same argument but widen different words. For 46 the word at 264
  // goes out as four big-endian bytes and the one at 268 as its low byte; for 47 it is the
  // reverse, so 0x0A0B shrinks to 0x0B and 0x0C grows to 0, 0, 0, 0x0C.
  EXPECT_EQ((Bytes{'a', '.', 'j', 'p', 'g', 0, 7, 0, 0, 0x0A, 0x0B, 0x0C}),
            transcode_request_payload(46, arg.data(), arg.size()));
  EXPECT_EQ((Bytes{'a', '.', 'j', 'p', 'g', 0, 7, 0x0B, 0, 0, 0, 0x0C}),
            transcode_request_payload(47, arg.data(), arg.size()));
}

TEST(CtldTranscode, SourceIsCutTo256Characters) {
  Bytes arg(TRANSCODE_VIDEO_REQUEST_MIN, 'x');  // no NUL anywhere
  const Bytes p = transcode_request_payload(45, arg.data(), arg.size());
  ASSERT_EQ(256u + 30u, p.size());
  // The payload gets a NUL of its own even when the argument holds none, so the fields behind the
  // name can still be found.
  EXPECT_EQ(0, p[256]);
}

TEST(CtldTranscode, ShortArgumentsGiveNoPayload) {
  Bytes arg(TRANSCODE_VIDEO_REQUEST_MIN - 1, 0);
  // An empty payload is the sign of refusal. One byte below a command's minimum is enough for it,
  // and so is 44, which lies just outside the commands 45 to 47.
  EXPECT_TRUE(transcode_request_payload(45, arg.data(), arg.size()).empty());
  EXPECT_TRUE(transcode_request_payload(46, arg.data(), TRANSCODE_PHOTO_REQUEST_MIN - 1).empty());
  EXPECT_TRUE(transcode_request_payload(44, arg.data(), arg.size()).empty());
}

// The camera's codes -7 to -10 become -1 to -4, that is, the code plus 6. Codes outside that
// range, such as -11 or a positive 1, fall back to -256.
TEST(CtldTranscode, FailureReasons) {
  EXPECT_EQ(-1, transcode_failure_reason(-7));
  EXPECT_EQ(-2, transcode_failure_reason(-8));
  EXPECT_EQ(-3, transcode_failure_reason(-9));
  EXPECT_EQ(-4, transcode_failure_reason(-10));
  EXPECT_EQ(-256, transcode_failure_reason(1));
  EXPECT_EQ(-256, transcode_failure_reason(-11));
}

// The form is id:status:progress, with a file name as fourth field. Status 2 demands a name that
// isn't empty, while with status 1 a fourth field is ignored. The name ends at the first space and
// its '\' become '/'. Numbers are bounded by their type: 2^64 - 1 passes as an id and 2^64 does
// not, nor does 2^32 as a status. A minus sign is refused too, although strtoull would take it.
TEST(CtldTranscode, Notices) {
  struct Case {
    const char* text;
    bool ok;
    uint64_t id;
    uint32_t status;
    uint32_t progress;
    const char* name;  // null: none
  } cases[] = {
      {"42:1:50", true, 42, 1, 50, nullptr},
      {"42:1:50:ignored", true, 42, 1, 50, nullptr},
      {"18446744073709551615:3:0", true, 18446744073709551615ull, 3, 0, nullptr},
      {"7:2:100:DCIM\\100ZELKO\\ZELK0002.MP4 trailing", true, 7, 2, 100, "DCIM/100ZELKO/ZELK0002.MP4"},
      {"7:2:100:", false, 0, 0, 0, nullptr},
      {"7:2:100", false, 0, 0, 0, nullptr},
      {"", false, 0, 0, 0, nullptr},
      {"x:1:2", false, 0, 0, 0, nullptr},
      {"-1:1:2", false, 0, 0, 0, nullptr},
      {"18446744073709551616:1:2", false, 0, 0, 0, nullptr},
      {"5:4294967296:1", false, 0, 0, 0, nullptr},
      {"5:1", false, 0, 0, 0, nullptr},
      {"5:1:", false, 0, 0, 0, nullptr},
      {"5::1", false, 0, 0, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TranscodeNotice n;
    ASSERT_EQ(c.ok, transcode_parse_notice(c.text, &n));
    // After a refused notice the fields of n are not looked at, so callers cannot rely on them.
    if (!c.ok) {
      continue;
    }
    EXPECT_EQ(c.id, n.id);
    EXPECT_EQ(c.status, n.status);
    EXPECT_EQ(c.progress, n.progress);
    EXPECT_EQ(c.name != nullptr, n.hasName);
    if (c.name != nullptr) {
      EXPECT_EQ(c.name, n.name);
    }
  }
}

// The sink lambda below captures nothing, so the text it collects has to live in static storage.
// It lasts from case to case and must be cleared before each.
std::string& loggedLines() {
  static std::string lines;
  return lines;
}

// A notice's text is the camera's, naming a file of the card with '\'
// separators: each line that quotes it shows it as the camera wrote it, the
// name too (before it becomes the record's, with '/'), and only bytes that
// would end the line or drive a terminal escaped.
TEST(CtldTranscode, NoticeLinesShowTheCamerasText) {
  // The lines are fragments that must occur in the log, not the whole log. The name skips a
  // leading tab and stops at the next white space, so "a\nMkName" yields "a", while the quoted
  // notice still shows everything, with \n, \r and ESC as \x0a, \x0d and \x1b. A tab stays as it
  // is.
  const struct {
    std::string text;
    std::vector<std::string> lines;
  } cases[] = {
      {"12:2:100:DCIM\\100ZELKO\\ZELK0043.MP4",
       {"UTIL_LOG_DEBUG:Parsed id 12 from 12:2:100:DCIM\\100ZELKO\\ZELK0043.MP4 @",
        "UTIL_LOG_DEBUG:Parsed status 2 from 12:2:100:DCIM\\100ZELKO\\ZELK0043.MP4 @",
        "UTIL_LOG_DEBUG:Parsed progress 100 from 12:2:100:DCIM\\100ZELKO\\ZELK0043.MP4 @",
        "UTIL_LOG_DEBUG:Parsed filename DCIM\\100ZELKO\\ZELK0043.MP4 from "
        "12:2:100:DCIM\\100ZELKO\\ZELK0043.MP4 @"}},
      {"12:2:100:\tDCIM\\100ZELKO\\ZELK0043.MP4",
       {"UTIL_LOG_DEBUG:Parsed filename DCIM\\100ZELKO\\ZELK0043.MP4 from "
        "12:2:100:\tDCIM\\100ZELKO\\ZELK0043.MP4 @"}},
      {"7:2:100:a\nMkName\r\x1b[2Jz",
       {"UTIL_LOG_DEBUG:Parsed filename a from 7:2:100:a\\x0aMkName\\x0d\\x1b[2Jz @"}},
      {"7:2:100:DCIM\\MkName\r\x1b[2J",
       {"UTIL_LOG_DEBUG:Parsed filename DCIM\\MkName from "
        "7:2:100:DCIM\\MkName\\x0d\\x1b[2J @"}},
      {"x\nMkBad\r:1:2", {"UTIL_LOG_ERROR:Error parsing id from x\\x0aMkBad\\x0d:1:2 @"}},
  };
  // The log level is global to the test program, so it is saved here and put back at the end. The
  // checks in between are EXPECT, which carry on after a failure, so the restoring line is still
  // reached.
  const uint32_t level = g_logLevel;
  g_logLevel = UTIL_LOG_TRACE;
  for (const auto& c : cases) {
    SCOPED_TRACE(qvLogEscape(c.text));
    loggedLines().clear();
    qvLogSetSyslogSink([](int, const char* text) { loggedLines() += std::string(text) + "\n"; });
    TranscodeNotice n;
    transcode_parse_notice(c.text, &n);
    // The sink is removed before the checks so that nothing logged later adds to the text under
    // examination.
    qvLogSetSyslogSink(nullptr);
    const std::string& log = loggedLines();
    for (const std::string& line : c.lines) {
      EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    }
    // The sink puts a newline after each message and "Mk" never begins one, so "\nMk" can only
    // appear if a newline from the notice got through raw.
    EXPECT_EQ(log.find("\nMk"), std::string::npos) << log;
    EXPECT_EQ(log.find('\r'), std::string::npos) << log;
    EXPECT_EQ(log.find('\x1b'), std::string::npos) << log;
  }
  g_logLevel = level;
}

transcode_status_t accepted(uint64_t id) {
  transcode_status_t r;
  r.id = id;
  r.source = "src" + std::to_string(id);
  return r;
}

// The history always has room for two records, oldest first, and unused places are zero. The
// second id lies at 552 + 264 = 816. Appending 3 to records 1 and 2 drops 1 and moves 2 to the
// front.
TEST(CtldTranscode, QueueKeepsTheTwoNewest) {
  TranscodeRecords records;
  Bytes history = records.history();
  EXPECT_EQ(Bytes(TRANSCODE_HISTORY_SIZE, 0), history);
  records.append(accepted(1));
  history = records.history();
  EXPECT_EQ(1u, at<uint64_t>(history.data(), 264));
  EXPECT_EQ(0u, at<uint64_t>(history.data(), TRANSCODE_RECORD_SIZE + 264));
  records.append(accepted(2));
  records.append(accepted(3));
  EXPECT_EQ(2u, records.size());
  history = records.history();
  EXPECT_EQ(2u, at<uint64_t>(history.data(), 264));
  EXPECT_EQ(3u, at<uint64_t>(history.data(), TRANSCODE_RECORD_SIZE + 264));
  EXPECT_EQ(3u, records.newest()->id);
}

TEST(CtldTranscode, NoticesUpdateTheNewestRecordOnly) {
  TranscodeRecords records;
  EXPECT_FALSE(records.update("42:1:50"));  // no records
  records.append(accepted(41));
  records.append(accepted(42));
  // Only the newest record is compared, so a notice for 41 changes nothing once 42 has been
  // appended.
  EXPECT_FALSE(records.update("41:1:50"));  // the older one is never found
  EXPECT_TRUE(records.update("42:1:50"));
  EXPECT_EQ(1, records.newest()->status);
  EXPECT_EQ(50u, records.newest()->completion);
  EXPECT_TRUE(records.update("42:2:100:DCIM\\100ZELKO\\ZELK0001.MP4"));
  EXPECT_EQ("DCIM/100ZELKO/ZELK0001.MP4", records.newest()->output);
  // Status 2 is final.
  EXPECT_FALSE(records.update("42:1:10"));
  EXPECT_EQ(2, records.newest()->status);
}

TEST(CtldTranscode, FinalStatuses) {
  for (int status : {2, 3, 4}) {
    SCOPED_TRACE(status);
    TranscodeRecords records;
    records.append(accepted(9));
    // Only status 2 gets a name, because a status 2 notice without one would not parse:
    // "9:2:100:f.mp4" but "9:3:100".
    const std::string text = "9:" + std::to_string(status) + ":100" + (status == 2 ? ":f.mp4" : "");
    EXPECT_TRUE(records.update(text));
    EXPECT_FALSE(records.update("9:1:5"));
  }
}

TEST(CtldTranscode, OutputNameTooLongForTheRecordIsLeftOut) {
  TranscodeRecords records;
  records.append(accepted(5));
  EXPECT_TRUE(records.update("5:2:100:" + std::string(256, 'n')));
  EXPECT_EQ(std::string(256, 'n'), records.newest()->output);
  TranscodeRecords other;
  other.append(accepted(6));
  // One character over the limit of 256 empties the name instead of cutting it, unlike the source
  // text in serialize. The notice still counts: update returns true and the status becomes 2.
  EXPECT_TRUE(other.update("6:2:100:" + std::string(257, 'n')));
  EXPECT_EQ(2, other.newest()->status);
  EXPECT_EQ("", other.newest()->output);
}

}  // namespace
