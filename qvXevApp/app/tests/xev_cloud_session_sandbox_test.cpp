// The upload controller's cloud session against cloudsim, inside the
// sandbox: cloudsim serves the REST API over HTTPS with a test CA made for
// this run and the probe page over plain HTTP; the session trusts that CA
// through its settings. The camera's CSI keys are an in-memory store of the
// test; ntpd is the sandbox's recorder. The device token comes from the
// test (the device manager has a test of its own), so the login's own
// steps are what is checked here.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "XEVMediaList.h"
#include "XevCloudSession.h"
#include "cloudsim/cloudsim.h"
#include "qvtest/sandbox.h"
#include "restclient/qvsdk_settings.h"
#include "xev_fake_csi.h"
#include "zcore/Logger.h"
#include "zcore/zcore_log.h"

namespace {

using xevtest::CsiErrorRecords;

const char kDir[] = "/tmp/cloudsim";
// Started once per test suite, so the Session tests share one instance and the LogUpload tests,
// which inherit the suite functions, get another. Null means that Start failed, which SetUp turns
// into a test failure.
cloudsim::Instance* gSim = nullptr;

// The session with the device manager's part played by the test.
class TestSession : public XevCloudSession {
 public:
  explicit TestSession(const XevCloudConfig& config) : XevCloudSession(config) {}
  bool GetDeviceToken(std::string* token, uint32_t* event) override {
    *event = 14;
    ++deviceTokenCalls;
    // A non-zero deviceTokenEvent plays a failing device manager: the caller gets that event and
    // `token` is not written.
    if (deviceTokenEvent != 0) {
      *event = deviceTokenEvent;
      return false;
    }
    *token = deviceToken;
    return true;
  }
  std::string deviceToken = "dt-0001";
  uint32_t deviceTokenEvent = 0;
  // Lets a test show that the login stopped before it asked for a token.
  int deviceTokenCalls = 0;
};

// Gives each test a camera with all the keys a login reads, an empty cloudsim script and a fresh
// request mark. State set with SetTokens is not reset here, so a test that changes it has to put
// it back.
class Session : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    gSim = new cloudsim::Instance;
    if (!gSim->Start(kDir)) {
      delete gSim;
      gSim = nullptr;
    }
  }
  static void TearDownTestSuite() {
    delete gSim;
    gSim = nullptr;
  }

  // Some tests also call this by hand to start over between cases. It restores removed keys, drops
  // error records and moves the mark.
  void SetUp() override {
    ASSERT_NE(nullptr, gSim) << "cloudsim did not start";
    // A rule left over from an earlier test would otherwise answer this test's requests.
    ASSERT_TRUE(gSim->ClearScript());
    xevtest::CsiClear();
    // The camera as the platform daemon and the real-time side leave it.
    xevtest::CsiPutText(0, "cam-0001");
    xevtest::CsiPutText(105, "5f205d2064c0441b20710130c08d6ef23e52f19d657f31accc37c41fc129174f");
    // The login test searches the system log for this same text, so change both together.
    xevtest::CsiPutText(106, "d3659acc4dafc260b088bb07287523ba21e34f7f83278f70c6ce6a2cb0f6840b");
    // The REST address reaches the session through the key store, while the probe page and the CA
    // go in through config_.
    xevtest::CsiPutText(23, gSim->BaseUrl());
    xevtest::CsiPutText(19, "QV21");
    xevtest::CsiPutText(21, "H21.01.01.50.00");
    config_.helloUrl = gSim->HelloUrl();
    config_.caBundle = gSim->CaFile();
    // A short wait between tries keeps the tests with repeated failures quick.
    config_.rulesRetryMs = 10;
    mark_ = gSim->Mark();
  }

  // Returns a session that is past its login, for tests about what comes after. It uses EXPECT
  // because gtest's ASSERT macros need a void function, so the session is returned even when the
  // login failed.
  std::unique_ptr<TestSession> LoggedIn() {
    auto session = std::make_unique<TestSession>(config_);
    // The starting values 11 and 17 show what a call left alone: a successful login keeps error at
    // 11, and an unreadable key keeps both.
    uint32_t error = 11;
    uint32_t event = 17;
    EXPECT_NE(0, session->GetCloudAuthorizationTokens(&error, &event, nullptr));
    // Moved past the login's own requests, so the caller's counts start at zero.
    mark_ = gSim->Mark();
    return session;
  }

  std::vector<cloudsim::Request> Sent() const { return gSim->RequestsSince(mark_); }
  // Path and method must match exactly. The overload without arguments is the one that proves
  // nothing at all was sent.
  std::vector<cloudsim::Request> Sent(const std::string& method, const std::string& path) const {
    std::vector<cloudsim::Request> out;
    for (const auto& r : Sent()) {
      if (r.method == method && r.path == path) {
        out.push_back(r);
      }
    }
    return out;
  }

  XevCloudConfig config_;
  // Place in cloudsim's request log from which Sent() reads. Tests move it forward to count the
  // requests of one step alone.
  size_t mark_ = 0;
};

TEST_F(Session, ProbeTellsConnectedFromFailedAndFromAWrongAnswer) {
  XevCloudSession session(config_);
  // Holds no quotes or backslashes, so it can be pasted into the JSON of the script below without
  // escaping.
  const std::string portal = "<html><head><title>Sign in to the hotel network</title></head></html>";
  // Two failures are told apart. The short wrong texts, 8 and 7 characters, give 13 with record
  // 1:26; the 69-character portal page gives 9 with 1:24, just like an address where nobody
  // listens.
  const struct {
    const char* name;
    std::string script;  // cloudsim rule for the page, or none
    std::string url;     // another page, or cloudsim's
    int result;
    std::vector<std::string> records;
  } table[] = {
      {"the cloud answers Success", "", "", 0, {}},
      {"a trailing line end", R"({"path": "/v1/hello.html", "raw": "Success\n"})", "", 13, {"1:26"}},
      {"another short text", R"({"path": "/v1/hello.html", "raw": "Welcome"})", "", 13, {"1:26"}},
      {"a captive portal's long page",
       R"({"path": "/v1/hello.html", "raw": ")" + portal + R"("})",
       "",
       9,
       {"1:24"}},
      {"nobody listens", "", "http://127.0.0.1:1/v1/hello.html", 9, {"1:24"}},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(gSim->ClearScript());
    if (!row.script.empty()) {
      ASSERT_TRUE(gSim->Script(row.script));
    }
    // A copy for each row, so one row's address does not carry over to the next.
    XevCloudConfig config = config_;
    if (!row.url.empty()) {
      config.helloUrl = row.url;
    }
    XevCloudSession probe(config);
    // Empties the whole store, so the records compared below are this row's alone. It also shows
    // that the probe's verdict needs none of the camera's keys.
    xevtest::CsiClear();
    EXPECT_EQ(row.result, probe.ConnectedToInternet());
    EXPECT_EQ(row.records, CsiErrorRecords());
  }
}

TEST_F(Session, ProbeSetsTheClockOnceWithoutAShell) {
  XevCloudSession session(config_);
  ASSERT_EQ(0, session.ConnectedToInternet());
  // ntpd is the sandbox's recorder: it ran with the arguments as given.
  EXPECT_TRUE(qvtest::WaitForRecorder("/usr/sbin/ntpd -q -d -n -g -p time.orvanta.com"));

  // A failed time sync is recorded and the verdict still stands.
  XevCloudConfig config = config_;
  // /bin/false exits with a failure, which stands for an ntpd that could not set the time.
  config.ntpd = "/bin/false";
  XevCloudSession failing(config);
  EXPECT_EQ(0, failing.ConnectedToInternet());
  // The list is compared whole, so it also shows that the first, successful probe recorded
  // nothing.
  EXPECT_EQ((std::vector<std::string>{"1:25"}), CsiErrorRecords());
}

TEST_F(Session, LoginExchangesTheDeviceTokenAndKeepsTheSettings) {
  TestSession session(config_);
  uint32_t error = 11;
  uint32_t event = 17;
  ASSERT_NE(0, session.GetCloudAuthorizationTokens(&error, &event, nullptr));
  EXPECT_EQ(11u, error);
  EXPECT_EQ("cam-0001", session.cameraSerial());
  ASSERT_NE(nullptr, session.settings());

  const auto auth = Sent("GET", "/devices/cam-0001/user");
  ASSERT_EQ(1u, auth.size());
  EXPECT_EQ("dt-0001", auth[0].Header("Device-Access-Token"));
  // Firmware version of 15 characters: the long user agent.
  EXPECT_EQ("QV21/01.50.00 (H21.01)", auth[0].Header("User-Agent"));

  // The settings carry the access token cloudsim issued and the device's
  // credentials.
  char access[128] = "";
  ASSERT_EQ(0, qvsdk_orvanta_settings_get_oauth2_tokens(session.settings(), access, sizeof access, nullptr, 0,
                                                        nullptr));
  // A result of 0 means the text begins with the prefix; a match further on would fail.
  EXPECT_EQ(0u, std::string(access).find("at-"));
  char token[64] = "";
  char id[64] = "";
  ASSERT_EQ(0,
            qvsdk_orvanta_settings_get_device_token(session.settings(), token, sizeof token, id, sizeof id));
  EXPECT_STREQ("dt-0001", token);
  EXPECT_STREQ("cam-0001", id);
  EXPECT_TRUE(CsiErrorRecords().empty());

  // No credential reached the system log.
  const std::string log = qvtest::Syslog();
  EXPECT_EQ(std::string::npos, log.find("d3659acc4dafc260b088bb07287523ba21e34f7f83278f70c6ce6a2cb0f6840b"));
  EXPECT_EQ(std::string::npos, log.find("dt-0001"));
}

TEST_F(Session, ACloudForAnyCameraTakesTheTokenFromAnySerialNumber) {
  // As in ./camera up, where the camera's serial number is not known
  // beforehand; the token is still checked.
  ASSERT_TRUE(gSim->SetTokens(R"({"device_id": "*"})"));
  // Replaces the serial number that SetUp stored, so the request path below carries the new one.
  xevtest::CsiPutText(0, "C3141592653589");
  TestSession session(config_);
  uint32_t error = 11;
  uint32_t event = 17;
  EXPECT_NE(0, session.GetCloudAuthorizationTokens(&error, &event, nullptr));
  EXPECT_EQ(1u, Sent("GET", "/devices/C3141592653589/user").size());
  // Same serial number but a wrong token: the wildcard loosens only the check of the device.
  TestSession wrong(config_);
  wrong.deviceToken = "dt-9999";
  EXPECT_EQ(0, wrong.GetCloudAuthorizationTokens(&error, &event, nullptr));
  // SetUp does not undo SetTokens, so the single device is put back for the tests that follow.
  ASSERT_TRUE(gSim->SetTokens(R"({"device_id": "cam-0001"})"));
}

// Fifteen characters are the threshold. "H21.01.01.50.00" splits into "H21.01", shown in brackets,
// and "01.50.00", shown after the slash; with 14 characters only the model is left. Whatever
// follows the fifteenth character, as ".77" here, does not appear.
TEST_F(Session, UserAgentIsTheModelAloneForAShortFirmwareVersion) {
  EXPECT_EQ("QV21", XevUserAgent("QV21", "H21.01.01.50.0"));
  EXPECT_EQ("QV21/01.50.00 (H21.01)", XevUserAgent("QV21", "H21.01.01.50.00"));
  EXPECT_EQ("QV21/01.50.00 (H21.01)", XevUserAgent("QV21", "H21.01.01.50.00.77"));
  EXPECT_EQ("", XevUserAgent("", ""));
}

TEST_F(Session, LoginStopsAtTheFirstKeyItCannotRead) {
  // Each row takes away one key, and the record number tells which, from 1:28 for key 0 to 1:33
  // for key 21.
  const struct {
    uint32_t key;
    const char* record;
  } table[] = {{0, "1:28"}, {105, "1:29"}, {106, "1:30"}, {23, "1:31"}, {19, "1:32"}, {21, "1:33"}};
  for (const auto& row : table) {
    SCOPED_TRACE(row.key);
    // Brings back the key removed by the previous row and clears its record; without this the
    // exact comparison below would see more than one.
    SetUp();
    xevtest::CsiRemove(row.key);
    TestSession session(config_);
    uint32_t error = 11;
    uint32_t event = 17;
    EXPECT_EQ(0, session.GetCloudAuthorizationTokens(&error, &event, nullptr));
    EXPECT_EQ(11u, error);
    EXPECT_EQ(17u, event);
    // Holds for every row, so all six keys are read before the device manager is asked.
    EXPECT_EQ(0, session.deviceTokenCalls);
    EXPECT_EQ((std::vector<std::string>{row.record}), CsiErrorRecords());
    EXPECT_TRUE(Sent().empty());
  }
}

// An empty value is not a missing key: the login goes on and records nothing about it here. The
// empty firmware version is shorter than 15 characters, so the user agent is the model alone.
TEST_F(Session, EmptyKeysArePassedOnAsEmptyTexts) {
  xevtest::CsiPutText(21, "");
  xevtest::CsiPutText(105, "");
  TestSession session(config_);
  uint32_t error = 11;
  uint32_t event = 17;
  EXPECT_NE(0, session.GetCloudAuthorizationTokens(&error, &event, nullptr));
  const auto auth = Sent("GET", "/devices/cam-0001/user");
  ASSERT_EQ(1u, auth.size());
  EXPECT_EQ("QV21", auth[0].Header("User-Agent"));
}

TEST_F(Session, TokenFailuresGiveErrorSevenAndTheDeviceManagersEvent) {
  {
    SCOPED_TRACE("the device manager reports the camera unlinked");
    TestSession session(config_);
    session.deviceTokenEvent = 16;
    uint32_t error = 11;
    uint32_t event = 17;
    EXPECT_EQ(0, session.GetCloudAuthorizationTokens(&error, &event, nullptr));
    EXPECT_EQ(7u, error);
    EXPECT_EQ(16u, event);
    // Without a device token there is nothing to exchange, so the cloud is never contacted.
    EXPECT_TRUE(Sent().empty());
  }
  {
    SCOPED_TRACE("the cloud refuses the device token three times");
    mark_ = gSim->Mark();
    TestSession session(config_);
    session.deviceToken = "not-the-token";
    uint32_t error = 11;
    uint32_t event = 17;
    EXPECT_EQ(0, session.GetCloudAuthorizationTokens(&error, &event, nullptr));
    EXPECT_EQ(7u, error);
    EXPECT_EQ(14u, event);
    // Three attempts (the REST client may try each once more itself).
    EXPECT_GE(Sent("GET", "/devices/cam-0001/user").size(), 3u);
    // Three refused attempts leave one record, not one for each attempt.
    EXPECT_EQ((std::vector<std::string>{"1:34"}), CsiErrorRecords());
  }
  {
    SCOPED_TRACE("one refusal, then the token");
    xevtest::CsiClear();
    // Drops the 1:34 record and moves the mark, so the counts below belong to this case.
    SetUp();
    // Without "times" the rule answers a single request. The login therefore sends two, one
    // refused and one answered, and a failure that was made good leaves no record.
    ASSERT_TRUE(gSim->Script(R"({"path": "/devices/cam-0001/user", "status": 500})"));
    TestSession session(config_);
    uint32_t error = 11;
    uint32_t event = 17;
    EXPECT_NE(0, session.GetCloudAuthorizationTokens(&error, &event, nullptr));
    EXPECT_EQ(2u, Sent("GET", "/devices/cam-0001/user").size());
    EXPECT_TRUE(CsiErrorRecords().empty());
  }
}

TEST_F(Session, TheCloudSessionVerifiesTheCloudsCertificate) {
  // A CA that did not sign cloudsim's certificate: no request gets through,
  // whatever the probe said.
  int status = -1;
  // Makes a valid but unrelated CA, so the failure below comes from the missing trust and not from
  // a malformed file.
  qvtest::Run({"/bin/sh", "-c",
               "mkdir -p /tmp/otherca && cd /tmp/otherca && openssl req -x509 -newkey rsa:2048 "
               "-nodes -days 1 -subj /CN=other -keyout ca.key -out ca.pem 2>/dev/null"},
              &status);
  ASSERT_EQ(0, status);
  XevCloudConfig config = config_;
  config.caBundle = "/tmp/otherca/ca.pem";
  TestSession session(config);
  uint32_t error = 11;
  uint32_t event = 17;
  EXPECT_EQ(0, session.GetCloudAuthorizationTokens(&error, &event, nullptr));
  EXPECT_EQ(7u, error);
  // The TLS handshake fails before any HTTP request is sent, so cloudsim's log stays empty. The
  // login reports error 7, as it does for a refused token.
  EXPECT_TRUE(Sent().empty());

  // A missing bundle fails the same way.
  config.caBundle = "/tmp/otherca/none.pem";
  TestSession missing(config);
  EXPECT_EQ(0, missing.GetCloudAuthorizationTokens(&error, &event, nullptr));
  EXPECT_TRUE(Sent().empty());
}

TEST_F(Session, UploadRulesComeFromTheDeviceSettings) {
  auto session = LoggedIn();
  std::vector<UploadRule> rules;
  std::string sort;
  ASSERT_EQ(1, session->GetUserUploadRules(&rules, &sort));
  const auto asked = Sent("GET", "/devices/cam-0001/settings");
  ASSERT_EQ(1u, asked.size());
  EXPECT_EQ(0u, asked[0].Header("Authorization").find("Bearer at-"));
  // cloudsim's user uploads every kind, newest day first.
  std::vector<std::string> names;
  for (const UploadRule& r : rules) {
    names.push_back(r.name);
  }
  // The names follow the order of the cloud's array, not that of the parser's key table:
  // "continuous" comes before "time_lapse" here.
  EXPECT_EQ((std::vector<std::string>{"photo", "burst", "continuous", "time_lapse", "video", "session"}),
            names);
  EXPECT_EQ(R"({"sort_rules":["date_by_day_newest_first","media_type"],)"
            R"("media_type_order":["photo","burst","continuous","time_lapse","video","session"]})",
            sort);

  // The user's own settings.
  ASSERT_TRUE(gSim->SetTokens(R"({"upload_rules": {"upload_settings": {
      "media_type_inclusion": [{"video": {"duration": {"min": 5, "max": 60}}}]}}})"));
  // The parser appends, so without this the one new rule would come after the six from the first
  // call.
  rules.clear();
  // A marker value: these settings have no "sort_rules", so the string has to come back unchanged.
  sort = "kept";
  ASSERT_EQ(1, session->GetUserUploadRules(&rules, &sort));
  ASSERT_EQ(1u, rules.size());
  EXPECT_EQ(2, rules[0].kind);
  EXPECT_EQ(5, rules[0].duration.min);
  EXPECT_EQ(60, rules[0].duration.max);
  EXPECT_EQ("kept", sort);
  // Puts back the settings that the first half of this test and other tests count on.
  ASSERT_TRUE(gSim->SetTokens(R"({"upload_rules": {"auto_upload": true, "upload_settings": {
      "media_type_inclusion": [{"photo": {}}, {"burst": {}}, {"continuous": {}}, {"time_lapse": {}},
                               {"video": {}}, {"session": {}}],
      "sort_rules": ["date_by_day_newest_first", "media_type"]}}})"));
}

// The lines the process logger passes on while a test catches them.
std::string g_lines;
// The logger passes its callback nothing but the line, so the text is collected in a global.
int KeepLine(const char* line) {
  g_lines += line;
  return 0;
}

// The rules on the session's line are the REST client's print of the
// cloud's answer, with the printer's line ends and tabs; a line end or an
// escape in one of the cloud's strings is the printer's JSON escape there,
// never the byte itself.
TEST_F(Session, UploadRulesAreLoggedAsTheClientPrintsThem) {
  // The raw literals hold JSON escapes, which parse into a real line end, carriage return, escape
  // byte and 0x7f. The expected line shows them as escapes again, with 0x7f as \x7f, while the
  // tabs and line ends between members are real bytes.
  const struct {
    const char* settings;
    std::string line;
  } cases[] = {
      {R"({"upload_settings": {"sort_rules": ["media_type"]}})",
       "[XEVC]::GetUserUploadRules() Returning with json\n"
       "{\n\t\"upload_settings\":\t{\n\t\t\"sort_rules\":\t[\"media_type\"]\n\t}\n}. "},
      {R"({"upload_settings": {"sort_rules": ["a\nMkRule\r\u001b[2J\u007f"]}})",
       "[XEVC]::GetUserUploadRules() Returning with json\n"
       "{\n\t\"upload_settings\":\t{\n\t\t\"sort_rules\":\t[\"a\\nMkRule\\r\\u001b[2J\\x7f\"]\n\t}\n}. "},
  };
  auto session = LoggedIn();
  zcore::Logger::init(15, 0, 0xffffffffu, 8, "");
  // Added after init, which sets up the logger it hangs on, and removed at the end so that later
  // tests do not add to g_lines.
  zcore_log_add_callback(zcore::Logger::getDebugLog()->getHandle(), &KeepLine);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings);
    ASSERT_TRUE(gSim->SetTokens(std::string(R"({"upload_rules": )") + c.settings + "}"));
    // Needed for the checks that something is absent, which must look at this case's lines only.
    g_lines.clear();
    std::vector<UploadRule> rules;
    std::string sort;
    EXPECT_EQ(1, session->GetUserUploadRules(&rules, &sort));
    EXPECT_NE(g_lines.find(c.line), std::string::npos) << g_lines;
    // Were the string's line end written as a real byte, "MkRule" would begin a log line of its
    // own.
    EXPECT_EQ(g_lines.find("\nMkRule"), std::string::npos) << g_lines;
    EXPECT_EQ(g_lines.find('\r'), std::string::npos) << g_lines;
    EXPECT_EQ(g_lines.find('\x1b'), std::string::npos) << g_lines;
    EXPECT_EQ(g_lines.find('\x7f'), std::string::npos) << g_lines;
  }
  zcore_log_remove_callback(zcore::Logger::getDebugLog()->getHandle(), &KeepLine);
  ASSERT_TRUE(gSim->SetTokens(R"({"upload_rules": {"auto_upload": true, "upload_settings": {
      "media_type_inclusion": [{"photo": {}}, {"burst": {}}, {"continuous": {}}, {"time_lapse": {}},
                               {"video": {}}, {"session": {}}],
      "sort_rules": ["date_by_day_newest_first", "media_type"]}}})"));
}

TEST_F(Session, UploadRulesAreAskedThreeTimesAtMost) {
  auto session = LoggedIn();
  // Starts with one rule to show that a failed call leaves the vector alone.
  std::vector<UploadRule> rules(1);
  std::string sort = "kept";
  // Exactly as many failures as there are tries. A fourth request would get a normal answer, and
  // the call would return 1 instead of 0.
  ASSERT_TRUE(gSim->Script(R"({"path": "/devices/cam-0001/settings", "status": 500, "times": 3})"));
  EXPECT_EQ(0, session->GetUserUploadRules(&rules, &sort));
  EXPECT_EQ(3u, Sent("GET", "/devices/cam-0001/settings").size());
  EXPECT_EQ(1u, rules.size());
  EXPECT_EQ("kept", sort);

  // Two failures, then the answer.
  mark_ = gSim->Mark();
  ASSERT_TRUE(gSim->Script(R"({"path": "/devices/cam-0001/settings", "status": 503, "times": 2})"));
  EXPECT_EQ(1, session->GetUserUploadRules(&rules, &sort));
  EXPECT_EQ(3u, Sent("GET", "/devices/cam-0001/settings").size());
  // The rule from the start plus the six that the cloud sent, since rules are appended.
  EXPECT_EQ(7u, rules.size());

  // An answer that is no JSON object: the cloud answered, no rules.
  rules.clear();
  sort = "kept";
  ASSERT_TRUE(gSim->Script(R"({"path": "/devices/cam-0001/settings", "raw": "<html>maintenance</html>"})"));
  // A result of 1 says that the cloud answered, not that it gave rules. Unparsable text is
  // therefore not asked for again and changes neither output.
  EXPECT_EQ(1, session->GetUserUploadRules(&rules, &sort));
  EXPECT_TRUE(rules.empty());
  EXPECT_EQ("kept", sort);
}

// Adds a log file to the logged-in camera. The file is written anew for each test because a
// successful upload deletes it.
class LogUpload : public Session {
 protected:
  void SetUp() override {
    Session::SetUp();
    // The temporary stream closes at the end of the statement, so all 18 bytes are on disk before
    // the test body runs.
    std::ofstream("/tmp/xev_log.txt") << "line one\nline two\n";
  }
  static bool Exists(const char* path) {
    struct stat st;
    return stat(path, &st) == 0;
  }
  // The key holds four bytes with the lowest first, so the selection goes in the first one.
  static void Select(uint8_t selection) { xevtest::CsiPut(123, {selection, 0, 0, 0}); }
};

TEST_F(LogUpload, OnlyASelectionWithBitOneSendsTheLog) {
  auto session = LoggedIn();
  // Bit 1 is clear in each: 0x71 is 0111 0001 and 0x05 is 0000 0101. Other bits being set must not
  // start an upload.
  for (uint8_t selection : {0x71, 0x05, 0x00}) {
    SCOPED_TRACE(selection);
    Select(selection);
    session->PushLogToServer("/tmp/xev_log.txt", "txt");
    EXPECT_TRUE(Sent().empty());
    EXPECT_TRUE(Exists("/tmp/xev_log.txt"));
  }
  // An unreadable selection sends nothing either.
  xevtest::CsiRemove(123);
  session->PushLogToServer("/tmp/xev_log.txt", "txt");
  EXPECT_TRUE(Sent().empty());

  // Bit 1 alone is enough; none of the other bits is needed.
  Select(0x02);
  session->PushLogToServer("/tmp/xev_log.txt", "txt");
  const auto sent = Sent("POST", "/uploads");
  ASSERT_EQ(1u, sent.size());
  EXPECT_EQ("cam-0001", sent[0].Header("X-DeviceId"));
  // The format "txt" passed in also determines this type, "text".
  EXPECT_EQ("text", sent[0].Header("X-FileType"));
  EXPECT_EQ("txt", sent[0].Header("X-FileFormat"));
  // The name without its folder.
  EXPECT_EQ("xev_log.txt", sent[0].Header("X-OrigFileName"));
  EXPECT_EQ(std::string("line one\nline two\n").size(), static_cast<size_t>(sent[0].length));
  // Uploaded: the file goes.
  EXPECT_FALSE(Exists("/tmp/xev_log.txt"));
  EXPECT_TRUE(CsiErrorRecords().empty());
}

TEST_F(LogUpload, AFailedUploadKeepsTheFile) {
  auto session = LoggedIn();
  // 0x73 is 0111 0011, so bit 1 is set among others and the upload is tried.
  Select(0x73);
  ASSERT_TRUE(gSim->Script(R"({"path": "/uploads", "status": 500, "times": -1})"));
  session->PushLogToServer("/tmp/xev_log.txt", "txt");
  // Shows that a request did reach cloudsim, so the file was kept because of the failure and not
  // because the selection held the upload back. The number of tries is left open.
  EXPECT_FALSE(Sent("POST", "/uploads").empty());
  EXPECT_TRUE(Exists("/tmp/xev_log.txt"));
  EXPECT_EQ((std::vector<std::string>{"1:44"}), CsiErrorRecords());
}

}  // namespace
