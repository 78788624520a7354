// The transcode control URIs against the fake control daemon: the request
// records of commands 45 and 46 byte for byte, the job JSON of the records
// the daemon returns, the refusal answer written into the output buffer, and
// the parameter checks (names that stay below the media folder) that keep a
// request from the daemon.
#include <string>
#include <vector>

#include "qvLog.h"
#include "qvcontrol_uri_transcode.h"
#include "qvtest/sandbox.h"
#include "uri_fixture.h"

namespace {

using fakectld::Answer;
using fakectld::AnswerWithData;

// Builds the status record as the daemon would return it. The signed values are stored as their
// 32-bit patterns, so a reason of -2 goes in as 0xFFFFFFFE and must come out of the handler as -2
// again.
Bytes Job(const std::string& source, uint64_t id, int32_t status, int32_t reason, uint32_t estimate,
          uint32_t completion, const std::string& output) {
  return Record(TRANSCODE_STATUS_SIZE,
                {{TRANSCODE_STATUS_SOURCE, Field(source, 257)},
                 {TRANSCODE_STATUS_ID, Le64(id)},
                 {TRANSCODE_STATUS_STATUS, Le32(static_cast<uint32_t>(status))},
                 {TRANSCODE_STATUS_FAILURE_REASON, Le32(static_cast<uint32_t>(reason))},
                 {TRANSCODE_STATUS_ESTIMATE, Le32(estimate)},
                 {TRANSCODE_STATUS_COMPLETION, Le32(completion)},
                 {TRANSCODE_STATUS_OUTPUT, Field(output, 257)}});
}

// Sets each optional parameter besides the required ones, mostly to different values, so that a
// value stored at the wrong offset shows.
const char kVideoParams[] =
    "source=100ZELKO/ZELK0001.MP4&lrv=1&idr=2&gop_m=3&gop_n=4&bitrate=5000000&res=12&fps_divisor=2"
    "&in_ms=1000&out_ms=5000";

class TranscodeUriTest : public UriHandlerTest {};

// Follows one job from its request to its progress. The name changes its separators twice on the
// way: the slashes of the phone become backslashes in the request, and the backslashes in the
// daemon's record become slashes in the JSON.
TEST_F(TranscodeUriTest, VideoRequestAndItsStatus) {
  // The id is larger than 2^53, so a handler that took it through a double would print other
  // digits than the exact ones expected below.
  daemon_.Script(AnswerWithData(0, Job("100ZELKO\\ZELK0001.MP4", 0x1122334455667788ull, 0, 0, 30, 0, "")));
  Reset();
  ASSERT_EQ(Dispatch("command/transcode/video_to_video", kVideoParams), 0);
  // Name first, then words in an order that is not that of the parameters: lrv at 264, res at 272,
  // fps_divisor at 276, in_ms and out_ms at 280 and 284, idr at 288, gop_m, gop_n and bitrate from
  // 292 on. The 1 at 268 comes from no parameter; it is there without lrv as well.
  const Bytes request = Record(TRANSCODE_VIDEO_REQUEST_SIZE, {{0, Field("100ZELKO\\ZELK0001.MP4", 256)},
                                                              {264, Le32(1)},
                                                              {268, Le32(1)},
                                                              {272, Le32(12)},
                                                              {276, Le32(2)},
                                                              {280, Le32(1000)},
                                                              {284, Le32(5000)},
                                                              {288, Le32(2)},
                                                              {292, Le32(3)},
                                                              {296, Le32(4)},
                                                              {300, Le32(5000000)}});
  ExpectOneCommand(45, &request);
  EXPECT_TRUE(MarkedWifi());
  EXPECT_EQ(Out(),
            "\n{\"status\":{\"id\":1234605616436508552,\"source\":\"100ZELKO/ZELK0001.MP4\",\"status\":0,"
            "\"failure_reason\":0,\"estimate\":30,\"completion\":0,\"output\":\"\"}}\n");

  // The job's progress, asked by its id.
  daemon_.Script(AnswerWithData(
      0, Job("100ZELKO\\ZELK0001.MP4", 0x1122334455667788ull, 1, 0, 30, 55, "100ZELKO/ZELK0002.MP4")));
  Reset();
  ASSERT_EQ(Dispatch("command/transcode/status", "id=1234605616436508552"), 0);
  // The decimal id of the query must turn back into the same eight bytes, with no digit lost.
  const Bytes id = Le64(0x1122334455667788ull);
  ExpectOneCommand(48, &id);
  Json json = ParseJson(Out());
  ASSERT_TRUE(json) << Out();
  // Points into the tree that json owns, so it is good only as long as json lives.
  const cJSON* status = cJSON_GetObjectItem(json.get(), "status");
  EXPECT_STREQ(cJSON_GetObjectItem(status, "source")->valuestring, "100ZELKO/ZELK0001.MP4");
  EXPECT_STREQ(cJSON_GetObjectItem(status, "output")->valuestring, "100ZELKO/ZELK0002.MP4");
  EXPECT_EQ(cJSON_GetObjectItem(status, "completion")->valueint, 55);
  EXPECT_EQ(cJSON_GetObjectItem(status, "status")->valueint, 1);
}

// The optional parameters are left out, and the fields they would fill stay zero in the expected
// record. The word at 280 is missing from the list too, because in_ms is 0. The leading slash is
// kept as a backslash and not stripped.
TEST_F(TranscodeUriTest, OnlyRequiredVideoParameters) {
  daemon_.Script(AnswerWithData(0, Job("\\100ZELKO\\ZELK0003.MP4", 3, 0, 0, 9, 0, "")));
  Reset();
  ASSERT_EQ(Dispatch("command/transcode/video_to_video",
                     "source=/100ZELKO/ZELK0003.MP4&res=7&fps_divisor=1&in_ms=0&out_ms=900"),
            0);
  const Bytes request = Record(TRANSCODE_VIDEO_REQUEST_SIZE, {{0, Field("\\100ZELKO\\ZELK0003.MP4", 256)},
                                                              {268, Le32(1)},
                                                              {272, Le32(7)},
                                                              {276, Le32(1)},
                                                              {284, Le32(900)}});
  ExpectOneCommand(45, &request);
}

TEST_F(TranscodeUriTest, SourceOf256CharactersFillsTheField) {
  // The whole field, ended only by the zeros behind it; the source needs no
  // shape but one that stays below the media folder.
  const std::string source = "100ZELKO/" + std::string(247, 'v');
  // The reply only has to be a valid record; its source does not matter, as the request alone is
  // checked.
  daemon_.Script(AnswerWithData(0, Job("x", 4, 0, 0, 9, 0, "")));
  Reset();
  ASSERT_EQ(Dispatch("command/transcode/video_to_video",
                     ("source=" + source + "&res=7&fps_divisor=1&in_ms=0&out_ms=900").c_str()),
            0);
  const Bytes request =
      Record(TRANSCODE_VIDEO_REQUEST_SIZE, {{0, Field("100ZELKO\\" + std::string(247, 'v'), 256)},
                                            {268, Le32(1)},
                                            {272, Le32(7)},
                                            {276, Le32(1)},
                                            {284, Le32(900)}});
  ExpectOneCommand(45, &request);
}

TEST_F(TranscodeUriTest, PhotoRequest) {
  daemon_.Script(AnswerWithData(0, Job("100ZELKO\\ZELK0100.JPG", 77, 0, 0, 12, 0, "")));
  Reset();
  ASSERT_EQ(Dispatch("command/transcode/photo_to_video", "source=100ZELKO/ZELK0100.JPG&sc=30&res=9"), 0);
  // The photo record is shorter than that of a video: sc goes to 264 and res to 268, behind the
  // same name field.
  const Bytes request = Record(TRANSCODE_PHOTO_REQUEST_SIZE,
                               {{0, Field("100ZELKO\\ZELK0100.JPG", 256)}, {264, Le32(30)}, {268, Le32(9)}});
  ExpectOneCommand(46, &request);
  EXPECT_EQ(Out(),
            "\n{\"status\":{\"id\":77,\"source\":\"100ZELKO/ZELK0100.JPG\",\"status\":0,\"failure_reason\":0,"
            "\"estimate\":12,\"completion\":0,\"output\":\"\"}}\n");
}

// When the daemon refuses a transcode request, the handler returns -102 and writes a complete
// error answer, head and JSON body, into the output. The caller therefore has to use the output
// although the result is negative.
TEST_F(TranscodeUriTest, RefusalIsAnsweredInTheOutput) {
  struct Case {
    const char* uri;
    std::string params;
    const char* path;
    const char* function;
  };
  // The quotes added to the first query must be escaped in the body, so that query_string parses
  // back to exactly what was sent.
  const Case cases[] = {
      {"command/transcode/video_to_video", std::string(kVideoParams) + "&note=\"x\"",
       "transcode_video_to_video", "handle_transcode_video_to_video"},
      {"command/transcode/photo_to_video", "source=100ZELKO/ZELK0100.JPG&res=9", "transcode_photo_to_video",
       "handle_transcode_photo_to_video"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uri);
    // The result and the record disagree on purpose. The error_code of the answer must be the -2
    // of the record's failure reason, not the -1 of the result.
    daemon_.Script(AnswerWithData(-1, Job("100ZELKO\\ZELK0001.MP4", 0, 4, -2, 0, 0, "")));
    Reset();
    ASSERT_EQ(Dispatch(c.uri, c.params.c_str()), -102);
    EXPECT_EQ(Since(Commands(), seen_).size(), 1u);
    const std::string out = Out();
    const std::string head = "HTTP/1.1 400 Bad Request\r\nContent-Type: application/json\n\n";
    ASSERT_EQ(out.compare(0, head.size(), head), 0) << out;
    Json body = ParseJson(out.substr(head.size()));
    ASSERT_TRUE(body) << out;
    EXPECT_STREQ(cJSON_GetObjectItem(body.get(), "version")->valuestring, "5.00");
    EXPECT_STREQ(cJSON_GetObjectItem(body.get(), "path_info")->valuestring, c.path);
    EXPECT_EQ(cJSON_GetObjectItem(body.get(), "query_string")->valuestring, c.params);
    EXPECT_EQ(cJSON_GetObjectItem(body.get(), "error_code")->valueint, -2);
    EXPECT_STREQ(cJSON_GetObjectItem(body.get(), "error_msg")->valuestring, "transcode request failed");
    EXPECT_STREQ(cJSON_GetObjectItem(body.get(), "function")->valuestring, c.function);
    // Only the type of this value is checked, so the number itself may change freely.
    EXPECT_TRUE(cJSON_IsNumber(cJSON_GetObjectItem(body.get(), "line")));
  }

  // A refusal without a record (the daemon did not answer data) has error
  // code 0.
  daemon_.Script(Answer(-1));
  ASSERT_EQ(Dispatch("command/transcode/photo_to_video", "source=100ZELKO/ZELK0100.JPG&res=9"), -102);
  // Searched as text with its comma, so that a longer number beginning with 0 would not match.
  EXPECT_NE(Out().find("\"error_code\":0,"), std::string::npos) << Out();
}

// Faults that the handler finds itself: a required parameter missing, a number malformed, a source
// too long or leading out of the media folder. They give -3 and leave the output empty, unlike a
// refusal by the daemon, which writes an error answer.
TEST_F(TranscodeUriTest, BadRequestsReachNoDaemon) {
  // One character more than the 256 that the name field takes.
  const std::string longSource = "source=" + std::string(257, 'a') + "&res=1&fps_divisor=1&in_ms=0&out_ms=1";
  const std::string source256 = "source=" + std::string(256, 'a') + "&res=1&fps_divisor=1&in_ms=0&out_ms=1";
  struct Case {
    const char* uri;
    std::string params;
  };
  const Case cases[] = {
      {"command/transcode/video_to_video",
       "source=100ZELKO/ZELK0001.MP4&lrv=1&idr=2&gop_m=3&gop_n=4&res=1"
       "&in_ms=0&out_ms=1"},  // no fps_divisor
      {"command/transcode/video_to_video",
       "source=100ZELKO/ZELK0001.MP4&gop_n=four&res=1&fps_divisor=1"
       "&in_ms=0&out_ms=1"},
      {"command/transcode/video_to_video", "res=1&fps_divisor=1&in_ms=0&out_ms=1"},
      {"command/transcode/video_to_video", longSource},
      {"command/transcode/video_to_video", "source=../../etc/shadow&res=1&fps_divisor=1&in_ms=0&out_ms=1"},
      {"command/transcode/video_to_video",
       "source=100ZELKO/ZELK0001.MP4/../../x.MP4&res=1&fps_divisor=1&in_ms=0&out_ms=1"},
      {"command/transcode/photo_to_video", "source=100ZELKO/ZELK0100.JPG&sc=30"},
      {"command/transcode/photo_to_video", "source=100ZELKO/ZELK0100.JPG&sc=many&res=1"},
      {"command/transcode/status", ""},
      {"command/transcode/status", "id=latest"},
      {"command/transcode/cancel", "id="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    Reset();
    EXPECT_EQ(Dispatch(c.uri, c.params.c_str()), -3);
    EXPECT_EQ(Since(Commands(), seen_).size(), 0u);
    EXPECT_TRUE(NothingWritten());
    EXPECT_FALSE(MarkedWifi());
  }
}

// The source on the request's line is the card's name with the '\'
// separators the request carries to the daemon; a name that is no medium
// is refused on a line that shows only the bytes that would end a line or
// drive a terminal escaped.
TEST_F(TranscodeUriTest, SourceLinesShowTheNameAsSent) {
  // Each row is dispatched with the log level at debug, and the line it leaves in the log is
  // compared. The fourth row is sent although its name has control bytes, because it stays below
  // the media folder; the escaping concerns the log line. Backslashes that separate parts of the
  // name are shown as they are.
  const struct {
    const char* uri;
    std::string params;
    int result;  // 0: sent to the daemon; -3: refused
    // Expected text of the log line up to the @ sign; what follows it is not compared.
    std::string line;
  } cases[] = {
      {"command/transcode/video_to_video",
       "source=100ZELKO/ZELK0042.MP4&res=1&fps_divisor=1&in_ms=0&out_ms=1", 0,
       "UTIL_LOG_DEBUG:Sending Transcode video_to_video command for file 100ZELKO\\ZELK0042.MP4 @"},
      {"command/transcode/video_to_video",
       "source=\\100ZELKO\\ZELK0042.MP4&res=1&fps_divisor=1&in_ms=0&out_ms=1", 0,
       "UTIL_LOG_DEBUG:Sending Transcode video_to_video command for file \\100ZELKO\\ZELK0042.MP4 @"},
      {"command/transcode/photo_to_video", "source=100ZELKO/ZELK0100.JPG&sc=30&res=9", 0,
       "UTIL_LOG_DEBUG:Sending Transcode photo_to_video for file 100ZELKO\\ZELK0100.JPG @"},
      {"command/transcode/video_to_video",
       "source=100ZELKO\\ZELK0042.MP4\nMkSource\r\x1b[2J&res=1&fps_divisor=1&in_ms=0&out_ms=1", 0,
       "UTIL_LOG_DEBUG:Sending Transcode video_to_video command for file "
       "100ZELKO\\ZELK0042.MP4\\x0aMkSource\\x0d\\x1b[2J @"},
      {"command/transcode/photo_to_video", "source=100ZELKO/../ZELK0100.JPG\r\x1b[2J&sc=30&res=9", -3,
       "UTIL_LOG_ERROR:Not a media file name: [100ZELKO/../ZELK0100.JPG\\x0d\\x1b[2J] @"},
  };
  // The level is global and shared with the other tests, so it is put back after the loop. The
  // checks inside the loop must stay EXPECT: an ASSERT would leave the test before that and keep
  // debug logging on.
  const uint32_t level = g_logLevel;
  g_logLevel = UTIL_LOG_DEBUG;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // A refused row sends no command, so an answer scripted for it would go unused.
    if (c.result == 0) {
      daemon_.Script(AnswerWithData(0, Job("100ZELKO\\ZELK0042.MP4", 7, 0, 0, 30, 0, "")));
    }
    Reset();
    // Taken before the request, so that lines of earlier rows, which may read the same, are not
    // counted for this one.
    const size_t mark = qvtest::SyslogMark();
    EXPECT_EQ(Dispatch(c.uri, c.params.c_str()), c.result);
    // Waits for the line, as it may reach the log only after the request has returned; the copy
    // for the checks below is taken after that.
    EXPECT_TRUE(qvtest::WaitForSyslog(c.line, mark)) << qvtest::Syslog().substr(mark);
    const std::string log = qvtest::Syslog().substr(mark);
    // A match would mean that the newline in the name had ended the log line, and the rest of the
    // name stood as a line of its own.
    EXPECT_EQ(log.find("\nMkSource"), std::string::npos) << log;
    EXPECT_EQ(log.find('\r'), std::string::npos) << log;
    EXPECT_EQ(log.find('\x1b'), std::string::npos) << log;
  }
  g_logLevel = level;
}

// The same all-zero record has two outcomes. With -3 the code is passed on and nothing is written;
// with 0 it is shown as a job with id 0 and empty names.
TEST_F(TranscodeUriTest, StatusOfAnotherJobAndCancel) {
  // The daemon knows only its newest job: another id is refused with zeros.
  daemon_.Script(AnswerWithData(-3, Bytes(TRANSCODE_STATUS_SIZE, 0)));
  Reset();
  EXPECT_EQ(Dispatch("command/transcode/status", "id=5"), -3);
  const Bytes five = Le64(5);
  ExpectOneCommand(48, &five);
  EXPECT_TRUE(NothingWritten());

  // Cancel of a job that is not the newest: the empty record's JSON.
  daemon_.Script(AnswerWithData(0, Bytes(TRANSCODE_STATUS_SIZE, 0)));
  Reset();
  // This is 2^64 - 1, the largest id. It must be accepted and sent as eight 0xFF bytes, neither
  // refused as an overflow nor cut to 32 bits.
  EXPECT_EQ(Dispatch("command/transcode/cancel", "id=18446744073709551615"), 0);
  const Bytes all = Le64(~0ull);
  ExpectOneCommand(49, &all);
  EXPECT_EQ(Out(),
            "\n{\"status\":{\"id\":0,\"source\":\"\",\"status\":0,\"failure_reason\":0,\"estimate\":0,"
            "\"completion\":0,\"output\":\"\"}}\n");
}

// The daemon answers with room for two records, and one that is all zero stands for no job. The
// handler leaves it out, so the length of the array is the number of real jobs, in the order of
// the records.
TEST_F(TranscodeUriTest, History) {
  const Bytes first = Job("100ZELKO\\ZELK0001.MP4", 1, 2, 0, 10, 100, "100ZELKO/ZELK0002.MP4");
  // Carries a negative reason and a quote in its output name, for the escaping check after the
  // loop.
  const Bytes second = Job("100ZELKO\\ZELK0005.MP4", 2, 4, -256, 0, 0, "odd\"name");
  const Bytes none(TRANSCODE_STATUS_SIZE, 0);
  struct Case {
    const char* name;
    Bytes reply;
    std::vector<uint64_t> ids;
  };
  const Case cases[] = {
      {"no jobs", Concat({none, none}), {}},
      {"one job", Concat({first, none}), {1}},
      {"two jobs, older first", Concat({first, second}), {1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    daemon_.Script(AnswerWithData(0, c.reply));
    Reset();
    ASSERT_EQ(Dispatch("command/transcode/history"), 0);
    ExpectOneCommand(43, nullptr);
    Json json = ParseJson(Out());
    ASSERT_TRUE(json) << Out();
    const cJSON* history = cJSON_GetObjectItem(json.get(), "history");
    ASSERT_EQ(cJSON_GetArraySize(history), static_cast<int>(c.ids.size()));
    for (size_t i = 0; i < c.ids.size(); ++i) {
      // cJSON holds numbers as double; the small ids used here compare exactly.
      EXPECT_EQ(cJSON_GetObjectItem(cJSON_GetArrayItem(history, static_cast<int>(i)), "id")->valuedouble,
                static_cast<double>(c.ids[i]));
    }
  }
  // Reads the output of the last row, so the row with two jobs must stay at the end of the list.
  EXPECT_NE(Out().find("\"output\":\"odd\\\"name\""), std::string::npos) << Out();
  EXPECT_EQ(Out().substr(0, 13), "\n{\"history\":[");

  daemon_.Script(Answer(-1));
  // A failure is not shown as an empty history: the daemon's code comes back and the output stays
  // empty.
  EXPECT_EQ(Dispatch("command/transcode/history"), -1);
  EXPECT_TRUE(NothingWritten());
}

}  // namespace
