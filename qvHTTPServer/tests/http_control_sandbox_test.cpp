// The control road over HTTP with the control daemon played by the fake
// daemon: scripted results of the daemon turn into HTTP statuses and JSON
// bodies; the settings description; one control request at a time; the
// reply helpers of handlers that answer on their own.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "handler_table.h"
#include "http_fixture.h"
#include "http_utils.h"
#include "qvErrno.h"
#include "qvLog.h"
#include "qvLogSinks.h"
#include "qvcontrol.h"
#include "qvcontrol_if.h"
#include "qvtest/csi_double.h"
#include "qvtest/fake_ctld.h"
#include "qvtest/sandbox.h"

namespace {

using httptest::Phone;
using httptest::Response;

// Rows of the test, added after this program's own: they hand the control
// daemon's answer back as the handler's result.
int daemonCode(const char*, void*, unsigned short) {
  return qvcontrol_send_command_param_response(QVCONTROL_GET_ALL_STATUS, nullptr, 0, nullptr, 0);
}
int daemonData(const char*, void* out, unsigned short size) {
  return qvcontrol_send_command_param_response(QVCONTROL_GET_ALL_STATUS, nullptr, 0, out, size - 1);
}
int ownReply(const char*, void*, unsigned short) {
  mg_printf(g_cgi_connection, "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\nwritten by the handler");
  return QV_ERR_RESPONSE_ALREADY_SENT;
}
std::mutex s_spansMutex;
std::vector<std::pair<std::chrono::steady_clock::time_point, std::chrono::steady_clock::time_point>> s_spans;
int slow(const char*, void*, unsigned short) {
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::lock_guard<std::mutex> lock(s_spansMutex);
  s_spans.emplace_back(start, std::chrono::steady_clock::now());
  return 0;
}

std::vector<UriHandlerRow> testRows() {
  std::vector<UriHandlerRow> rows(custom_command_handler_table,
                                  custom_command_handler_table + QVCONTROL_CUSTOM_ROWS);
  rows.push_back({"test/code", daemonCode, nullptr, nullptr});
  rows.push_back({"test/data", daemonData, nullptr, nullptr});
  rows.push_back({"test/own", ownReply, nullptr, nullptr});
  rows.push_back({"test/slow", slow, nullptr, nullptr});
  return rows;
}

// Handlers that answer with the reply helpers.
int utilsEmpty(mg_connection* conn, void*) {
  UTILS_SendEmptyJson(conn, "200 OK\r\n");
  return 1;
}
int utilsNotFound(mg_connection* conn, void*) {
  UTILS_SendNotFoundJson(conn);
  return 1;
}
int utilsHead(mg_connection* conn, void*) {
  UTILS_SendStatusAndContentType(conn, "200 OK\r\n", "text/plain");
  UTILS_SendContentLength(conn, 5);
  mg_printf(conn, "\nhello");
  return 1;
}

std::string url(const std::string& path) {
  return "http://" + std::string(httptest::kCamera) + path;
}

class Control : public ::testing::Test {
 protected:
  void SetUp() override {
    csidouble::Reset();
    httptest::SetAccessMode(0);
    httptest::SetCameraIdentity();
    rows_ = testRows();
    HttpServerConfig config = qvhttp_default_config();
    config.controlRows = rows_.data();
    config.controlRowCount = rows_.size();
    config.handlers.push_back({"/test/utils/empty", utilsEmpty, qvhttp_policies_all});
    config.handlers.push_back({"/test/utils/notfound", utilsNotFound, qvhttp_policies_all});
    config.handlers.push_back({"/test/utils/head", utilsHead, qvhttp_policies_all});
    server_ = std::make_unique<httptest::ServerScope>(config);
    ASSERT_TRUE(server_->ok());
    ASSERT_TRUE(daemon_.ok());
  }
  cJSON* json(const Response& r) { return cJSON_Parse(r.body.c_str()); }

  fakectld::FakeControlDaemon daemon_;
  std::vector<UriHandlerRow> rows_;
  std::unique_ptr<httptest::ServerScope> server_;
};

TEST_F(Control, DaemonResultsToHttp) {
  const struct {
    int32_t code;
    int status;
    const char* reason;
    int errorCode;
  } cases[] = {
      {-17, 403, "403 Forbidden", -17},           {-20, 404, "404 Not Found", -20},
      {-4, 400, "400 Bad Request", -4},           {-104, 400, "400 Bad Request", -3},
      {-1, 500, "500 Internal Server Error", -1}, {-101, 500, "500 Internal Server Error", -101},
      {12, 500, "500 Internal Server Error", 12},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    daemon_.Script(fakectld::Answer(c.code));
    const Response r = Phone({url("/qv/qvControl/test/code?x=1")});
    ASSERT_EQ(r.status, c.status) << r.head;
    EXPECT_EQ(r.head, std::string("HTTP/1.1 ") + c.reason +
                          "\r\nContent-Type: application/json\r\nContent-Length: " +
                          std::to_string(r.body.size()) + "\r\nConnection: close");
    cJSON* body = json(r);
    ASSERT_NE(body, nullptr) << r.body;
    EXPECT_EQ(cJSON_GetObjectItem(body, "error_code")->valueint, c.errorCode);
    EXPECT_STREQ(cJSON_GetObjectItem(body, "error_msg")->valuestring,
                 (std::string(c.reason) + "\r\n").c_str());
    EXPECT_STREQ(cJSON_GetObjectItem(body, "path_info")->valuestring, "test/code");
    EXPECT_STREQ(cJSON_GetObjectItem(body, "query_string")->valuestring, "x=1");
    cJSON_Delete(body);
  }
  const std::vector<fakectld::Command> commands = daemon_.Commands();
  ASSERT_EQ(commands.size(), 7u);
  EXPECT_EQ(commands[0].id, static_cast<uint32_t>(QVCONTROL_GET_ALL_STATUS));
  EXPECT_EQ(commands[0].src, "/to_QVCU" + std::to_string(getpid()));
}

TEST_F(Control, SuccessNoContentAndOwnReplies) {
  daemon_.Script(fakectld::AnswerWithData(0, {'{', '"', 's', '"', ':', '1', '}'}));
  Response r = Phone({url("/qv/qvControl/test/data")});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.head,
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 7\r\nConnection: close");
  EXPECT_EQ(r.body, "{\"s\":1}");

  daemon_.Script(fakectld::Answer(0));
  r = Phone({url("/qv/qvControl/test/code")});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "{}\n");

  daemon_.Script(fakectld::Answer(-18));
  r = Phone({url("/qv/qvControl/test/code")});
  EXPECT_EQ(r.status, 204);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_TRUE(r.body.empty());

  r = Phone({url("/qv/qvControl/test/own")});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "written by the handler");
}

TEST_F(Control, PathsWithoutRows) {
  for (const char* path : {"/qv/qvControl/", "/qv/qvControl/no/such/command", "/qv/qvControl/unknown"}) {
    SCOPED_TRACE(path);
    const Response r = Phone({url(path)});
    EXPECT_EQ(r.status, 400);
    cJSON* body = json(r);
    ASSERT_NE(body, nullptr) << r.body;
    EXPECT_EQ(cJSON_GetObjectItem(body, "error_code")->valueint, -3);
    cJSON_Delete(body);
  }
  // The outside text comes back escaped in valid JSON.
  const Response r = httptest::Parse(httptest::RawExchange(
      httptest::kCamera, 80, "GET /qv/qvControl/x%22y%09z?q=%22\\%01 HTTP/1.1\r\nHost: camera\r\n\r\n"));
  EXPECT_EQ(r.status, 400);
  cJSON* body = json(r);
  ASSERT_NE(body, nullptr) << r.body;
  EXPECT_STREQ(cJSON_GetObjectItem(body, "path_info")->valuestring, "x\"y\tz");
  EXPECT_STREQ(cJSON_GetObjectItem(body, "query_string")->valuestring, "q=%22\\%01");
  cJSON_Delete(body);
}

TEST_F(Control, SettingsDescription) {
  for (const char* path : {"/qv/qvControl", "/qv/qvControl?anything=1"}) {
    SCOPED_TRACE(path);
    const Response r = Phone({url(path)});
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.head, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                          std::to_string(r.body.size()) + "\r\nConnection: close");
    cJSON* body = json(r);
    ASSERT_NE(body, nullptr) << r.body.substr(0, 200);
    const cJSON* info = cJSON_GetObjectItem(body, "info");
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(cJSON_GetObjectItem(info, "model_number")->valueint, 19);
    EXPECT_STREQ(cJSON_GetObjectItem(info, "ap_ssid")->valuestring, "QV19 \"camera\"");
    EXPECT_STREQ(cJSON_GetObjectItem(info, "capabilities")->valuestring, "16");
    EXPECT_NE(cJSON_GetObjectItem(body, "version"), nullptr);
    cJSON_Delete(body);
  }
  EXPECT_TRUE(daemon_.Commands().empty());  // no daemon needed for it
}

TEST_F(Control, OneControlRequestAtATime) {
  {
    std::lock_guard<std::mutex> lock(s_spansMutex);
    s_spans.clear();
  }
  std::vector<std::thread> clients;
  for (int i = 0; i < 3; ++i) {
    clients.emplace_back([] { EXPECT_EQ(Phone({url("/qv/qvControl/test/slow")}).status, 200); });
  }
  for (std::thread& t : clients) {
    t.join();
  }
  std::lock_guard<std::mutex> lock(s_spansMutex);
  ASSERT_EQ(s_spans.size(), 3u);
  std::sort(s_spans.begin(), s_spans.end());
  for (size_t i = 1; i < s_spans.size(); ++i) {
    EXPECT_LE(s_spans[i - 1].second, s_spans[i].first);
  }
}

// A phone that asks for the settings description (some 50 KB) and then
// reads nothing holds up no other control request: the reply is made under
// the control and CSI mutexes and written after them. A control request
// that waited for the stuck phone would wait as long as it reads nothing;
// the wait allows for a loaded machine and stays far below that.
TEST_F(Control, StalledReaderHoldsUpNoControlRequest) {
  const Response quiet = Phone({url("/qv/qvControl")});
  ASSERT_EQ(quiet.status, 200);
  const int stalled = httptest::StalledRequest(80, "/qv/qvControl");
  ASSERT_GE(stalled, 0);
  daemon_.Script(fakectld::AnswerWithData(0, {'{', '}'}));
  const Response r = Phone({"--max-time", "10", url("/qv/qvControl/test/data")});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.status, 200) << r.head;
  EXPECT_EQ(r.body, "{}");
  bool closed = false;
  const Response late = httptest::Parse(httptest::ExchangeOn(stalled, "", &closed, 20000));
  close(stalled);
  EXPECT_TRUE(closed);
  EXPECT_TRUE(late.body == quiet.body) << late.body.size() << " of " << quiet.body.size() << " bytes";
}

// A reply written in two pieces: the head, then the body.
int inPieces(mg_connection* conn, void*) {
  mg_printf(conn, "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n\r\n");
  mg_printf(conn, "ok");
  return 200;
}

// A reply must not wait for the phone's delayed acknowledgement (about
// 40 ms) of its first piece. The stall shows where the connection stays
// open after a reply written in pieces, so this runs with keep-alive on:
// ten such replies on one connection, each back well before the phone would
// acknowledge.
TEST(Latency, NoDelayedAcknowledgementStall) {
  csidouble::Reset();
  httptest::SetAccessMode(0);
  HttpServerConfig config = qvhttp_default_config();
  for (auto& option : config.options) {
    if (option.first == "enable_keep_alive") {
      option.second = "yes";
    }
  }
  config.handlers.push_back({"/test/pieces", inPieces, qvhttp_policies_all});
  httptest::ServerScope server(config);
  ASSERT_TRUE(server.ok());
  std::vector<std::string> args = {"curl", "-s", "-w", "%{num_connects} %{time_total}\n"};
  for (int i = 0; i < 10; ++i) {
    args.insert(args.end(), {"-o", "/dev/null", url("/test/pieces")});
  }
  std::istringstream out(qvtest::RunOnPhone(args));
  int connects = 0;
  std::vector<double> times;
  int newConnection;
  double seconds;
  while (out >> newConnection >> seconds) {
    connects += newConnection;
    times.push_back(seconds);
  }
  ASSERT_EQ(times.size(), 10u);
  EXPECT_EQ(connects, 1);  // one connection for all ten
  std::sort(times.begin(), times.end());
  EXPECT_LT(times[times.size() / 2], 0.030) << "median";
}

// The lines of every control request, kept from before the server starts
// until it has stopped.
std::mutex s_linesMutex;
std::string s_lines;
void keepLine(int, const char* text) {
  std::lock_guard<std::mutex> lock(s_linesMutex);
  s_lines += text;
  s_lines += '\n';
}

class ControlLines : public Control {
 protected:
  void SetUp() override {
    level_ = g_logLevel;
    g_logLevel = UTIL_LOG_DEBUG;
    qvLogSetSyslogSink(keepLine);
    Control::SetUp();
  }
  void TearDown() override {
    server_.reset();
    qvLogSetSyslogSink(nullptr);
    g_logLevel = level_;
  }
  std::string Lines() {
    std::lock_guard<std::mutex> lock(s_linesMutex);
    return s_lines;
  }
  void ClearLines() {
    std::lock_guard<std::mutex> lock(s_linesMutex);
    s_lines.clear();
  }

 private:
  uint32_t level_ = 0;
};

// The "Executing" line of a control request and the two lines of a failed
// one show the path and the parameters as they came (the path decoded by
// the server), a password's value alone masked in whichever spelling a
// phone sent it: in the query, in the path behind a ";" or a "/", or in a
// query sent encoded into the path.
TEST_F(ControlLines, PasswordsMaskedTheRestAsItCame) {
  const std::string kSelect = "/qv/qvControl/command/wireless/ssid/select";
  const struct {
    const char* name;
    std::string target;
    int err;  // the handler's failure; 0: no row runs, no failure line
    std::string path;
    std::string params;
    std::string handlerParams;  // what the row was given, as its line shows it
  } cases[] = {
      {"plain select", kSelect + "?auth_type=3&ssid=homeS", -1, "command/wireless/ssid/select",
       "auth_type=3&ssid=homeS", "auth_type=3&ssid=homeS"},
      {"a setting in the path", "/qv/qvControl/setting/2/1", -1, "setting/2/1", "", "/2/1"},
      {"pw", kSelect + "?auth_type=3&ssid=homeS&pw=Zq7Au9xW", -1, "command/wireless/ssid/select",
       "auth_type=3&ssid=homeS&pw=<password>", "auth_type=3&ssid=homeS&pw=<password>"},
      {"Pw", kSelect + "?Pw=Zq7Au9xW&auth_type=3&ssid=homeS", -1, "command/wireless/ssid/select",
       "Pw=<password>&auth_type=3&ssid=homeS", "Pw=<password>&auth_type=3&ssid=homeS"},
      {"p%77", kSelect + "?auth_type=3&ssid=homeS&p%77=Zq7Au9xW", -1, "command/wireless/ssid/select",
       "auth_type=3&ssid=homeS&p%77=<password>", "auth_type=3&ssid=homeS&p%77=<password>"},
      {"pw%00", kSelect + "?auth_type=3&ssid=homeS&pw%00=Zq7Au9xW", -1, "command/wireless/ssid/select",
       "auth_type=3&ssid=homeS&pw%00=<password>", "auth_type=3&ssid=homeS&pw%00=<password>"},
      {"pw%20", kSelect + "?auth_type=3&ssid=homeS&pw%20=Zq7Au9xW", -1, "command/wireless/ssid/select",
       "auth_type=3&ssid=homeS&pw%20=<password>", "auth_type=3&ssid=homeS&pw%20=<password>"},
      {"select;pw", kSelect + ";pw=Zq7Au9xW?auth_type=3&ssid=homeS", 0,
       "command/wireless/ssid/select;pw=<password>", "auth_type=3&ssid=homeS", ""},
      {"select/pw", kSelect + "/pw=Zq7Au9xW?auth_type=3&ssid=homeS", 0,
       "command/wireless/ssid/select/pw=<password>", "auth_type=3&ssid=homeS", ""},
      {"query sent encoded", kSelect + "%3Fauth_type=3&ssid=homeS&pw=Zq7Au9xW", 0,
       "command/wireless/ssid/select?auth_type=3&ssid=homeS&pw=<password>", "", ""},
      {"setting/pw", "/qv/qvControl/setting/pw=Zq7Au9xW", -3, "setting/pw=<password>", "", "/pw=<password>"},
      {"setting/2/pw/", "/qv/qvControl/setting/2/pw/Zq7Au9xW", -3, "setting/2/pw/<password>", "",
       "/2/pw/<password>"},
      // White space and control bytes at either end of the name, and an
      // array's brackets behind it.
      {"pw%0a", kSelect + "?auth_type=3&ssid=homeS&pw%0a=Zq7Au9xW", -1, "command/wireless/ssid/select",
       "auth_type=3&ssid=homeS&pw%0a=<password>", "auth_type=3&ssid=homeS&pw%0a=<password>"},
      {"pw%0d", kSelect + "?auth_type=3&ssid=homeS&pw%0d=Zq7Au9xW", -1, "command/wireless/ssid/select",
       "auth_type=3&ssid=homeS&pw%0d=<password>", "auth_type=3&ssid=homeS&pw%0d=<password>"},
      {"pw%0b", kSelect + "?auth_type=3&ssid=homeS&pw%0b=Zq7Au9xW", -1, "command/wireless/ssid/select",
       "auth_type=3&ssid=homeS&pw%0b=<password>", "auth_type=3&ssid=homeS&pw%0b=<password>"},
      {"pw%0c", kSelect + "?auth_type=3&ssid=homeS&pw%0c=Zq7Au9xW", -1, "command/wireless/ssid/select",
       "auth_type=3&ssid=homeS&pw%0c=<password>", "auth_type=3&ssid=homeS&pw%0c=<password>"},
      {"%20pw", kSelect + "?auth_type=3&ssid=homeS&%20pw=Zq7Au9xW", -1, "command/wireless/ssid/select",
       "auth_type=3&ssid=homeS&%20pw=<password>", "auth_type=3&ssid=homeS&%20pw=<password>"},
      {"+pw", kSelect + "?auth_type=3&ssid=homeS&+pw=Zq7Au9xW", -1, "command/wireless/ssid/select",
       "auth_type=3&ssid=homeS&+pw=<password>", "auth_type=3&ssid=homeS&+pw=<password>"},
      {"pw[]", kSelect + "?auth_type=3&ssid=homeS&pw[]=Zq7Au9xW", -1, "command/wireless/ssid/select",
       "auth_type=3&ssid=homeS&pw[]=<password>", "auth_type=3&ssid=homeS&pw[]=<password>"},
      {"pw[0]", kSelect + "?auth_type=3&ssid=homeS&pw[0]=Zq7Au9xW", -1, "command/wireless/ssid/select",
       "auth_type=3&ssid=homeS&pw[0]=<password>", "auth_type=3&ssid=homeS&pw[0]=<password>"},
      // The SSID's own text.
      {"ssid=homeS%26pw", kSelect + "?auth_type=3&ssid=homeS%26pw=Zq7Au9xW", -1,
       "command/wireless/ssid/select", "auth_type=3&ssid=homeS%26pw=Zq7Au9xW",
       "auth_type=3&ssid=homeS%26pw=Zq7Au9xW"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.err == -1) {
      daemon_.Script(fakectld::Answer(-1));
    }
    ClearLines();
    const Response r = httptest::Parse(httptest::RawExchange(
        httptest::kCamera, 80, "GET " + c.target + " HTTP/1.1\r\nHost: camera\r\n\r\n"));
    EXPECT_EQ(r.status, c.err == 0 ? 400 : 500);
    const std::string lines = Lines();
    EXPECT_NE(lines.find("UTIL_LOG_DEBUG:Executing qvControl-CIVETWEB-cgi-bin path[" + c.path + "] params[" +
                         c.params + "]\n @"),
              std::string::npos)
        << lines;
    if (c.err != 0) {
      const std::string err = std::to_string(c.err);
      EXPECT_NE(lines.find("UTIL_LOG_ERROR:Execute failed, err " + err + ", path " + c.path + ", param " +
                           c.handlerParams + " @"),
                std::string::npos)
          << lines;
      EXPECT_NE(lines.find("UTIL_LOG_ERROR:err " + err + ", pPath " + c.path + ", pParams " + c.params +
                           ", http_status 500 Internal Server Error"),
                std::string::npos)
          << lines;
    } else {
      EXPECT_EQ(lines.find("Execute failed"), std::string::npos) << lines;
    }
    if (c.params.find("Zq7Au9xW") == std::string::npos) {
      EXPECT_EQ(lines.find("Zq7Au9xW"), std::string::npos) << lines;
    }
  }
}

TEST_F(Control, ReplyHelpers) {
  EXPECT_EQ(
      httptest::RawExchange(httptest::kCamera, 80, "GET /test/utils/empty HTTP/1.1\r\n\r\n"),
      "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 5\r\nConnection: close\r\n\r\n{ "
      "}\r\n");
  EXPECT_EQ(httptest::RawExchange(httptest::kCamera, 80, "GET /test/utils/notfound HTTP/1.1\r\n\r\n"),
            "HTTP/1.1 404 Not Found\r\nContent-Type: application/json\r\nContent-Length: 5\r\nConnection: "
            "close\r\n\r\n{ }\r\n");
  EXPECT_EQ(
      httptest::RawExchange(httptest::kCamera, 80, "GET /test/utils/head HTTP/1.1\r\n\r\n"),
      "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\nContent-Length: 5\r\n\nhello");
}

}  // namespace
