// The control road without the web server: control paths, the result ->
// HTTP mapping and the settings description with its "info" block, over the
// CSI store in memory and settings files in a temporary directory.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cjson/cJSON.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "qvc_peers.h"
#include "qvcontrol.h"
#include "qvtest/csi_double.h"

namespace {

// One slash after the prefix is dropped, but only if more follows: "/qv/qvControl/" gives "/", and
// "//status" keeps its second slash. The slash may also be missing, the prefix may differ in case,
// and a path shorter than the prefix gives an empty string.
TEST(ControlPath, FromTheRequestPath) {
  const struct {
    const char* uri;
    const char* path;
  } cases[] = {
      {"/qv/qvControl", ""},
      {"/qv/qvControl/", "/"},
      {"/qv/qvControl/command/shutter", "command/shutter"},
      {"/qv/qvControl//status", "/status"},
      {"/qv/qvControlstatus", "status"},
      {"/qv/qvcontrol/status", "status"},
      {"/qv", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    EXPECT_EQ(qvcontrol_path(c.uri), c.path);
  }
}

// Returns the raw reply as the handler side writes it, before qvcontrol_frame_reply() puts it into
// wire form. The path is fixed to "command/x", which the result table expects back in path_info.
std::string replyFor(int result, const char* response = "", const char* params = "p=1") {
  std::ostringstream out;
  qvcontrol_append_result(out, result, "command/x", params, response);
  return out.str();
}

// The JSON body after the blank line of a reply; null when it is no JSON.
cJSON* bodyOf(const std::string& reply) {
  // A raw reply ends its head with a bare "\n\n"; a framed one ends it with "\r\n\r\n", which does
  // not contain that pair, so this helper works on raw replies only. The caller owns the returned
  // tree and has to free it with cJSON_Delete().
  const size_t start = reply.find("\n\n");
  return start == std::string::npos ? nullptr : cJSON_Parse(reply.c_str() + start + 2);
}

// In this table only -104 changes its number on the way out, to error_code -3. Results without a
// status of their own, such as 7 and -101, become a 500 but keep their number in the body.
TEST(ControlReply, ResultsToStatusAndBody) {
  const struct {
    int result;
    const char* statusLine;
    int errorCode;
  } cases[] = {
      {-104, "HTTP/1.1 400 Bad Request\r\n", -3},
      {-17, "HTTP/1.1 403 Forbidden\r\n", -17},
      {-20, "HTTP/1.1 404 Not Found\r\n", -20},
      {-4, "HTTP/1.1 400 Bad Request\r\n", -4},
      {-1, "HTTP/1.1 500 Internal Server Error\r\n", -1},
      {7, "HTTP/1.1 500 Internal Server Error\r\n", 7},
      {-101, "HTTP/1.1 500 Internal Server Error\r\n", -101},
  };
  // A peer that did not answer is the library's to log; the reply's
  // error_msg is the status text all the same.
  const char why[] = "no answer from /to_ble";
  // The length leaves out the terminating NUL that sizeof counts.
  qvc_set_failure_text(why, sizeof why - 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.result);
    const std::string reply = replyFor(c.result);
    // Only the "HTTP/1.1 " part is cut off, so the expected error_msg keeps the line end: for -20
    // it is "404 Not Found\r\n".
    const std::string statusText = std::string(c.statusLine).substr(std::strlen("HTTP/1.1 "));
    // rfind() with position 0 can match only at the very start, so a result of 0 means "starts
    // with". The other tests use the same form.
    EXPECT_EQ(reply.rfind(std::string(c.statusLine) + "Content-Type: application/json\n\n{", 0), 0u) << reply;
    cJSON* body = bodyOf(reply);
    ASSERT_NE(body, nullptr) << reply;
    EXPECT_EQ(cJSON_GetObjectItem(body, "error_code")->valueint, c.errorCode);
    EXPECT_STREQ(cJSON_GetObjectItem(body, "version")->valuestring, "5.00");
    EXPECT_STREQ(cJSON_GetObjectItem(body, "path_info")->valuestring, "command/x");
    EXPECT_STREQ(cJSON_GetObjectItem(body, "query_string")->valuestring, "p=1");
    EXPECT_STREQ(cJSON_GetObjectItem(body, "function")->valuestring, "qvcontrol_cgi_handler");
    EXPECT_EQ(cJSON_GetObjectItem(body, "error_msg")->valuestring, statusText);
    // Just the type is checked, so the number may change without breaking the test.
    EXPECT_TRUE(cJSON_IsNumber(cJSON_GetObjectItem(body, "line")));
    cJSON_Delete(body);
  }
}

TEST(ControlReply, SuccessNoContentAndAlreadySent) {
  EXPECT_EQ(replyFor(0, "{\"a\":1}"), "HTTP/1.1 200 OK\r\nContent-Type: application/json\n\n{\"a\":1}");
  // An empty response is replaced by an empty object, so that a client parsing the body of a 200
  // still finds valid JSON.
  EXPECT_EQ(replyFor(0, ""), "HTTP/1.1 200 OK\r\nContent-Type: application/json\n\n{}\n");
  // 204 carries no body.
  EXPECT_EQ(replyFor(-18), "HTTP/1.1 204 No Content\r\nContent-Type: application/json\n\n");
  EXPECT_EQ(replyFor(-102), "");
  // A handler that filled the whole buffer without a terminator.
  std::string full(QVCONTROL_RESPONSE_SIZE + 1, 'x');
  // The NUL stands at index QVCONTROL_RESPONSE_SIZE, just past the space a handler may fill. All
  // QVCONTROL_RESPONSE_SIZE characters before it have to reach the reply, and the size check would
  // notice a lost last one.
  full[QVCONTROL_RESPONSE_SIZE] = '\0';
  const std::string reply = replyFor(0, full.c_str());
  EXPECT_EQ(reply.size(),
            std::strlen("HTTP/1.1 200 OK\r\nContent-Type: application/json\n\n") + QVCONTROL_RESPONSE_SIZE);
}

TEST(ControlReply, OutsideTextIsEscaped) {
  std::ostringstream out;
  // A quote, a backslash, a line feed and a control character would each break the JSON if copied
  // as they are. The test compares the parsed strings, so it asks for the same text back and
  // leaves open which escape form is used.
  qvcontrol_append_result(out, -104, "a\"b\\c\n", "q=\"><\x01", "");
  cJSON* body = bodyOf(out.str());
  ASSERT_NE(body, nullptr) << out.str();
  EXPECT_STREQ(cJSON_GetObjectItem(body, "path_info")->valuestring, "a\"b\\c\n");
  EXPECT_STREQ(cJSON_GetObjectItem(body, "query_string")->valuestring, "q=\"><\x01");
  cJSON_Delete(body);
  std::ostringstream none;
  // A null query string is allowed and is reported as an empty string.
  qvcontrol_append_result(none, -104, "x", nullptr, "");
  cJSON* empty = bodyOf(none.str());
  ASSERT_NE(empty, nullptr);
  EXPECT_STREQ(cJSON_GetObjectItem(empty, "query_string")->valuestring, "");
  cJSON_Delete(empty);
}

// The camera's identity in CSI and settings files per model directory.
class Settings : public ::testing::Test {
 protected:
  // The store outlives a single test, so it is reset first; otherwise values and failures set by
  // one test would reach the next. The two settings files differ in their version, 2.0 for QV13
  // and 4.0 for QV19, which shows a test which file was read, and in their line ends, so both
  // kinds are covered.
  void SetUp() override {
    csidouble::Reset();
    setModel(19);
    csidouble::Set(19, "QV19 \"Black\"");   // model name
    csidouble::Set(21, "HD9.01.01.50.00");  // firmware
    csidouble::Set(0, "C3331325451234");    // serial
    csidouble::Set(1, "0x07");              // board type
    csidouble::Set(90, "04:41:69:aa:bb:cc");
    csidouble::Set(14, "cam\"era\\\n\x01ssid");  // an SSID the phone chose
    csidouble::Set(15, "phone-set pass");        // not the factory passphrase
    setFeatures(0);
    // mkdtemp() replaces the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char dir[] = "/tmp/qvhttp_settings_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    // The %s stays in the string on purpose: it is the place of the model's directory, such as
    // QV19.
    format_ = dir_ + "/%s/settings.json";
    writeSettings("QV13", "{\n  \"version\": 2.0,\n  \"modes\": []\n}\n");
    writeSettings("QV19", "{\r\n  \"version\": 4.0,\r\n  \"display_hints\": [{\"key\": 1}]\r\n}\r\n");
  }
  void TearDown() override {
    std::string command = "rm -rf " + dir_;
    ASSERT_EQ(std::system(command.c_str()), 0);
  }
  // The model is stored as one raw byte, not as digits: 19 becomes the single byte 0x13.
  void setModel(uint8_t model) { csidouble::Set(20, std::string(1, static_cast<char>(model))); }
  void setFeatures(uint32_t mask) {
    std::string bytes(4, '\0');
    // The mask is stored as its four bytes in the machine's own order, not as text.
    std::memcpy(&bytes[0], &mask, 4);
    csidouble::Set(89, bytes);
  }
  void writeSettings(const std::string& model, const std::string& text) {
    // The result is ignored because the directory already exists when a test overwrites a file
    // that SetUp() wrote.
    mkdir((dir_ + "/" + model).c_str(), 0755);
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // text is in the file before run() reads it.
    std::ofstream(dir_ + "/" + model + "/settings.json") << text;
  }
  std::string run(int* rc) {
    std::ostringstream out;
    *rc = get_settings_json_from(out, format_.c_str());
    return out.str();
  }
  std::string dir_;
  std::string format_;
};

TEST_F(Settings, FileWithInfoBlock) {
  int rc = -99;
  const std::string reply = run(&rc);
  EXPECT_EQ(rc, 0);
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\n\n";
  ASSERT_EQ(reply.rfind(head, 0), 0u) << reply;
  // The file's lines joined without their line ends.
  EXPECT_EQ(reply.rfind(head + "{  \"version\": 4.0,  \"display_hints\": [{\"key\": 1}],\n\"info\":{", 0), 0u)
      << reply;
  cJSON* body = bodyOf(reply);
  ASSERT_NE(body, nullptr) << reply;
  const cJSON* info = cJSON_GetObjectItem(body, "info");
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(cJSON_GetObjectItem(info, "model_number")->valueint, 19);
  EXPECT_STREQ(cJSON_GetObjectItem(info, "model_name")->valuestring, "QV19 \"Black\"");
  EXPECT_STREQ(cJSON_GetObjectItem(info, "firmware_version")->valuestring, "HD9.01.01.50.00");
  EXPECT_STREQ(cJSON_GetObjectItem(info, "serial_number")->valuestring, "C3331325451234");
  EXPECT_STREQ(cJSON_GetObjectItem(info, "board_type")->valuestring, "0x07");
  EXPECT_STREQ(cJSON_GetObjectItem(info, "ap_mac")->valuestring, "04:41:69:aa:bb:cc");
  EXPECT_STREQ(cJSON_GetObjectItem(info, "ap_ssid")->valuestring, "cam\"era\\\n\x01ssid");
  // The flag is sent as text, not as a JSON number or boolean.
  EXPECT_STREQ(cJSON_GetObjectItem(info, "ap_has_default_credentials")->valuestring, "0");
  const char* sha = cJSON_GetObjectItem(info, "git_sha1")->valuestring;
  // The value changes with the build, so only its form is checked: 40 characters, all of them
  // lower-case hex digits.
  EXPECT_EQ(std::strlen(sha), 40u);
  EXPECT_EQ(std::strspn(sha, "0123456789abcdef"), 40u);
  EXPECT_EQ(cJSON_GetObjectItem(info, "capabilities"), nullptr);  // mask 0
  cJSON_Delete(body);
}

// Bit 0 of the mask gives "16", and a further bit adds nothing: 0x11 gives "16" as well. A mask of
// 2 still writes the key, with "0", whereas a mask of 0 leaves the key out.
TEST_F(Settings, Capabilities) {
  const struct {
    uint32_t mask;
    const char* value;
  } cases[] = {{1, "16"}, {0x11, "16"}, {2, "0"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mask);
    setFeatures(c.mask);
    int rc;
    cJSON* body = bodyOf(run(&rc));
    ASSERT_NE(body, nullptr);
    EXPECT_STREQ(cJSON_GetObjectItem(cJSON_GetObjectItem(body, "info"), "capabilities")->valuestring,
                 c.value);
    cJSON_Delete(body);
  }
}

TEST_F(Settings, UnknownOrMissingModelFallsBackToModel13) {
  for (uint8_t model : {uint8_t{99}, uint8_t{21}}) {  // not in the table; no file
    SCOPED_TRACE(model);
    setModel(model);
    int rc;
    const std::string reply = run(&rc);
    EXPECT_EQ(rc, 0);
    EXPECT_NE(reply.find("\"version\": 2.0"), std::string::npos) << reply;
    cJSON* body = bodyOf(reply);
    ASSERT_NE(body, nullptr);
    // The fallback concerns the file alone: info still reports the camera's own number, 99 or 21,
    // and not 13.
    EXPECT_EQ(cJSON_GetObjectItem(cJSON_GetObjectItem(body, "info"), "model_number")->valueint, model);
    cJSON_Delete(body);
  }
}

// Each stage is made to fail in turn: the model number, the firmware version, then the file. For
// the two lookups, error_msg names the call that failed.
TEST_F(Settings, FailuresAnswer500) {
  csidouble::Fail(20, -1);
  int rc = 0;
  std::string reply = run(&rc);
  EXPECT_NE(rc, 0);
  EXPECT_EQ(reply.rfind("HTTP/1.1 500 Internal Server Error\r\n", 0), 0u);
  cJSON* body = bodyOf(reply);
  ASSERT_NE(body, nullptr) << reply;
  EXPECT_STREQ(cJSON_GetObjectItem(body, "error_msg")->valuestring, "qvc_state_get_model_number");
  EXPECT_STREQ(cJSON_GetObjectItem(body, "function")->valuestring, "camera_description_output_json");
  EXPECT_STREQ(cJSON_GetObjectItem(body, "path_info")->valuestring, "get_settings_json");
  cJSON_Delete(body);

  // A result of 0 takes the earlier failure back. Without this the model lookup would go on
  // failing and hide the firmware failure set next.
  csidouble::Fail(20, 0);
  csidouble::Fail(21, -3);
  reply = run(&rc);
  body = bodyOf(reply);
  ASSERT_NE(body, nullptr) << reply;
  EXPECT_STREQ(cJSON_GetObjectItem(body, "error_msg")->valuestring, "qvc_state_get_firmware_version");
  cJSON_Delete(body);

  csidouble::Fail(21, 0);
  // The fallback file has to go and the model has to change as well, because the file for model 19
  // is still there and would be served.
  unlink((dir_ + "/QV13/settings.json").c_str());
  setModel(99);
  reply = run(&rc);
  EXPECT_EQ(rc, -10);
  body = bodyOf(reply);
  ASSERT_NE(body, nullptr) << reply;
  EXPECT_EQ(cJSON_GetObjectItem(body, "error_code")->valueint, -10);
  cJSON_Delete(body);
}

TEST_F(Settings, FileWithoutClosingBraceIsRefused) {
  // Without a closing brace there is no place to put the info block. The result is -10, as for a
  // missing file, with no fallback to model 13, and the reply starts with the 500 line, so no 200
  // head was written before the check.
  writeSettings("QV19", "not json at all\n");
  int rc;
  const std::string reply = run(&rc);
  EXPECT_EQ(rc, -10);
  EXPECT_EQ(reply.rfind("HTTP/1.1 500 Internal Server Error\r\n", 0), 0u);
}

// A handler that wrote its whole answer into the buffer (a refused
// transcode) and says it is sent: the client gets that answer, not an
// empty reply.
TEST(ControlReply, AnswerWrittenIntoTheBuffer) {
  // With -102 the buffer counts only if it holds a full answer with its status line, which is then
  // passed on unchanged. Other text, such as the bare JSON below, is dropped and the reply stays
  // empty.
  const std::string answer =
      "HTTP/1.1 400 Bad Request\r\nContent-Type: application/json\n\n{\n\"error_code\":3\n}\n";
  EXPECT_EQ(replyFor(-102, answer.c_str()), answer);
  EXPECT_EQ(replyFor(-102, "{\"not\":\"an answer\"}"), "");
}

// What goes on the wire: the header lines ended with CRLF, the body's
// length stated and the close said, the body itself untouched.
TEST(ControlReply, FramedForTheWire) {
  // The head may end with "\n\n" or "\r\n\r\n", or lack its end, which counts as an empty body.
  // Content-Length counts the body's bytes, so {"s":1} gives 7, and a 204 gets none. Headers
  // already present are not added twice, and text without a status line passes through unchanged.
  const struct {
    const char* what;
    std::string raw;
    std::string wire;
  } cases[] = {
      {"success", "HTTP/1.1 200 OK\r\nContent-Type: application/json\n\n{\"s\":1}",
       "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 7\r\nConnection: "
       "close\r\n\r\n{\"s\":1}"},
      {"body with line ends",
       "HTTP/1.1 400 Bad Request\r\nContent-Type: application/json\n\n{\n\"a\": 1\n}\n",
       "HTTP/1.1 400 Bad Request\r\nContent-Type: application/json\r\nContent-Length: 11\r\nConnection: "
       "close\r\n\r\n{\n\"a\": 1\n}\n"},
      {"empty body", "HTTP/1.1 200 OK\r\nContent-Type: application/json\n\n",
       "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"},
      {"no content", "HTTP/1.1 204 No Content\r\nContent-Type: application/json\n\n",
       "HTTP/1.1 204 No Content\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n"},
      {"framed already", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok",
       "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok"},
      {"close said already", "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 2\r\n\r\nok",
       "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 2\r\n\r\nok"},
      {"head without its end", "HTTP/1.1 200 OK\r\nContent-Type: text/plain",
       "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"},
      {"no head", "{}\n", "{}\n"},
      {"nothing", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(qvcontrol_frame_reply(c.raw), c.wire);
  }
  // Every reply of the result table goes out framed.
  for (int result : {0, -18, -104, -17, -20, -4, -1}) {
    SCOPED_TRACE(result);
    const std::string wire = qvcontrol_frame_reply(replyFor(result, "{\"x\":2}"));
    const size_t end = wire.find("\r\n\r\n");
    ASSERT_NE(end, std::string::npos) << wire;
    // Only the head is searched, since a body may contain bare line feeds. At index 0 the first
    // condition already holds, as the reply starts with "H", so wire[i - 1] is never read before
    // the start.
    for (size_t i = 0; i < end; ++i) {
      EXPECT_TRUE(wire[i] != '\n' || wire[i - 1] == '\r') << "a bare line feed at " << i << ": " << wire;
    }
    if (result != -18) {
      // The body starts four bytes after end, past "\r\n\r\n", so the rest of the string is its
      // length. For result 0 the body is {"x":2} and the header has to say 7.
      EXPECT_NE(wire.find("Content-Length: " + std::to_string(wire.size() - end - 4) + "\r\n"),
                std::string::npos)
          << wire;
    }
    EXPECT_NE(wire.find("\r\nConnection: close\r\n"), std::string::npos) << wire;
  }
}

}  // namespace
