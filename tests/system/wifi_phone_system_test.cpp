// The phone's Wi-Fi scan road end to end: curl on the phone -> qvHTTPServer
// ("command/wireless/ssid/scan" and ".../list") -> qvControlD -> qvNet, which
// hands "NI" and "al" to the Wi-Fi manager qvAth on "/to_ath" -> qvAth's
// answers (category 13) back through qvNet to the control daemon -> JSON to
// the phone. World: remote_api_world.h, with qvAth started beside it.
#include <cjson/cJSON.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "csi.h"
#include "phone_road.h"
#include "qvMailboxes.h"
#include "qvtest/sandbox.h"
#include "remote_api_world.h"

namespace e2e {
namespace {

using Json = std::unique_ptr<cJSON, void (*)(cJSON*)>;

struct Reply {
  int status = 0;
  Json json{nullptr, cJSON_Delete};
  std::string body;
};

// One GET from the phone; status 0 when curl got no answer.
Reply phoneGet(const std::string& path) {
  PhoneReply answer = PhoneGet(path, 20);
  Reply r;
  r.status = answer.status;
  r.body = answer.body;
  r.json = Json(cJSON_Parse(r.body.c_str()), cJSON_Delete);
  return r;
}

long numberAt(const Json& json, const char* key) {
  const cJSON* item = cJSON_GetObjectItemCaseSensitive(json.get(), key);
  return cJSON_IsNumber(item) ? static_cast<long>(item->valuedouble) : -1;
}

class WifiPhoneRoad : public PhoneRoad {
 protected:
  void TearDown() override {
    EXPECT_TRUE(ath_->Running());
    EXPECT_TRUE(world_->Running());
  }
};

// A scan start answers the Wi-Fi manager's scan id, and the list page read
// right after carries the same id: both answers came back from qvAth.
TEST_F(WifiPhoneRoad, ScanThenListCarryTheWifiManagersScanId) {
  Reply scan = phoneGet("/qv/qvControl/command/wireless/ssid/scan?p=1");
  ASSERT_EQ(scan.status, 200) << scan.body;
  ASSERT_TRUE(scan.json) << scan.body;
  const long id = numberAt(scan.json, "scan_id");
  EXPECT_GT(id, 0) << scan.body;

  Reply list = phoneGet("/qv/qvControl/command/wireless/ssid/list?p=0");
  ASSERT_EQ(list.status, 200) << list.body;
  ASSERT_TRUE(list.json) << list.body;
  EXPECT_EQ(cJSON_GetObjectItemCaseSensitive(list.json.get(), "scan_failed"), nullptr) << list.body;
  EXPECT_EQ(numberAt(list.json, "scan_id"), id) << list.body;
  EXPECT_TRUE(cJSON_IsArray(cJSON_GetObjectItemCaseSensitive(list.json.get(), "ssid_array"))) << list.body;
}

using Clock = std::chrono::steady_clock;

// The control road's longest wait for the control daemon's reply (five
// waits of 3 s), and room for a loaded machine.
constexpr auto kAnswerLimit = std::chrono::seconds(17);

// Answers that depend on a peer that does not answer are errors, never a
// 200 with an empty or stale document.
void expectPeerError(const std::string& path) {
  SCOPED_TRACE(path);
  const Clock::time_point start = Clock::now();
  const Reply r = phoneGet(path);
  EXPECT_LT(Clock::now() - start, kAnswerLimit);
  EXPECT_NE(r.status, 200) << r.body;
  EXPECT_GE(r.status, 500) << r.body;
  EXPECT_TRUE(r.json) << r.body;
}

// The camera's real-time side is silent: the status cannot be read.
TEST_F(WifiPhoneRoad, SilentCameraGivesAnErrorStatus) {
  ASSERT_TRUE(world_->Script("fault any none"));
  expectPeerError("/qv/qvControl/status");
  ASSERT_TRUE(world_->Script("clear"));
  EXPECT_EQ(phoneGet("/qv/qvControl/status").status, 200);
}

// The legacy road's Wi-Fi commands carry passphrases in their parameter:
// "CQ" a network's behind its SSID, "AP" the access point's. The HTTP
// server's log lines of such a request, in its own output and in the system
// log, keep the command, the SSID and the rest of the query, but not the
// passphrase.
TEST_F(WifiPhoneRoad, LegacyWifiCommandsLogNoPassphrase) {
  const std::string serverLog = "/tmp/qvHTTPServer.out";
  const size_t outMark = qvtest::ReadFile(serverLog).size();
  const size_t syslogMark = qvtest::SyslogMark();
  // Quick-add of a network, answered by the Wi-Fi manager.
  EXPECT_EQ(PhoneGet("/qv/qvModlet/CQ?p=home%2500MyPass123%2500", 20).status, 200);
  // The access point's credentials with a passphrase too short for its
  // encryption: the network manager refuses them and changes nothing.
  EXPECT_NE(PhoneGet("/qv/qvModlet/AP?p=%2500%2501%2507Secret7%2505home1", 20).status, 0);

  const std::vector<std::string> lines = {
      "query_string = 'p=home%2500<password>'",
      "cmd='CQ' p='home%00<password>' t=''",
      "query_string = 'p=%2500%2501%2507<password>%2505home1'",
      "cmd='AP' p='%00%01%07<password>%05home1' t=''",
  };
  for (const std::string& line : lines) {
    EXPECT_TRUE(qvtest::WaitFor([&] {
      return qvtest::ReadFile(serverLog).find(line, outMark) != std::string::npos;
    })) << line;
    EXPECT_TRUE(qvtest::WaitForSyslog(line, syslogMark)) << line;
  }
  const std::string out = qvtest::ReadFile(serverLog).substr(outMark);
  const std::string syslog = qvtest::Syslog().substr(syslogMark);
  for (const char* secret : {"MyPass123", "Secret7"}) {
    EXPECT_EQ(out.find(secret), std::string::npos) << out;
    EXPECT_EQ(syslog.find(secret), std::string::npos) << syslog;
  }
}

// Whether any four characters in a row of `secret` stand in `text`: a
// message dump shows the bytes of a line in a text column, so a passphrase
// may be split between two lines.
bool carries(const std::string& text, const std::string& secret) {
  for (size_t i = 0; i + 4 <= secret.size(); ++i) {
    if (text.find(secret.substr(i, 4)) != std::string::npos) {
      return true;
    }
  }
  return false;
}

// A passphrase comes in other spellings too: the parameter inside the path,
// a "cmd" of the query behind an empty tail (the tail wins: no command is
// sent, and the network manager refuses it with its "Unexpected" dump), an
// "AP" whose argument does not follow its layout, and the spellings of a
// quick add that run no command at all (a command the network manager does
// not take, a path it does not read, an argument its row refuses). No log
// of the HTTP server, the network manager or the Wi-Fi manager carries it.
TEST_F(WifiPhoneRoad, PassphrasesInOtherSpellingsReachNoLog) {
  const std::string serverLog = "/tmp/qvHTTPServer.out";
  const std::string athLog = "/tmp/qvAth.out";
  const size_t outMark = qvtest::ReadFile(serverLog).size();
  const size_t athMark = qvtest::ReadFile(athLog).size();
  const size_t syslogMark = qvtest::SyslogMark();
  EXPECT_EQ(PhoneGet("/qv/qvModlet/CQ&p=home%252500Qz7Wk9Xv%252500", 20).status, 200);
  EXPECT_EQ(PhoneGet("/qv/qvModlet/?cmd=CQ&p=home%2500Jq4Zx8Vw%2500", 20).status, 404);
  EXPECT_NE(PhoneGet("/qv/qvModlet/AP?p=home%2500Vk3Qj6Zy%2500", 20).status, 0);
  const std::string refused = "Wz5Kq2Xj";
  for (const std::string& path :
       {"/qv/qvModlet/cq?p=home%2500" + refused + "%2500", "/qv/qvModlet/Cq?p=home%2500" + refused + "%2500",
        "/qv/qvModlet?cmd=cq&p=home%2500" + refused + "%2500",
        "/qv/qvModlet/cz?p=home%2500" + refused + "%2500",
        "/qv/qvModlet/%252543Q?p=home%2500" + refused + "%2500",
        "/qv/qvModlet/;CQ?p=home%2500" + refused + "%2500",
        "/modlet/modlet/CQ?p=home%2500" + refused + "%2500",
        "/qv/qvModlet/CQ;p=home%2500" + refused + "%2500",
        "/qv/qvModlet/CQ%3Fp=home%2500" + refused + "%2500", "/qv/qvModlet/CQ/" + refused,
        "/qv/qvModlet/CQ%26p=home%2500" + refused + "%2500",
        "/qv/qvCamera/CQ?p=home%2500" + refused + "%2500", "/qv/qvModlet/SH?p=home%2500" + refused + "%2500",
        "/qv/qvModlet/cq?p=home%00" + refused + "%00x"}) {
    SCOPED_TRACE(path);
    EXPECT_NE(PhoneGet(path, 20).status, 0);
  }

  const std::vector<std::string> lines = {
      "uri = '/qv/qvModlet/CQ&p=home%2500<password>'",
      "cmd='CQ' p='home%00<password>' t=''",
      "query_string = 'cmd=CQ&p=<password>'",
      "cmd='' p='<password>' t=''",
      "query_string = 'p=<password>'",
      "cmd='AP' p='<password>' t=''",
  };
  for (const std::string& line : lines) {
    EXPECT_TRUE(qvtest::WaitFor([&] {
      return qvtest::ReadFile(serverLog).find(line, outMark) != std::string::npos;
    })) << line;
    EXPECT_TRUE(qvtest::WaitForSyslog(line, syslogMark)) << line;
  }
  EXPECT_TRUE(qvtest::WaitForSyslog("ERROR-Unexpected '' command in catagory:CAT_CGI_KQ_CMD", syslogMark));
  const std::string out = qvtest::ReadFile(serverLog).substr(outMark);
  const std::string ath = qvtest::ReadFile(athLog).substr(athMark);
  const std::string syslog = qvtest::Syslog().substr(syslogMark);
  for (const char* secret : {"Qz7Wk9Xv", "Jq4Zx8Vw", "Vk3Qj6Zy", "Wz5Kq2Xj"}) {
    EXPECT_FALSE(carries(out, secret)) << secret << "\n" << out;
    EXPECT_FALSE(carries(ath, secret)) << secret << "\n" << ath;
    EXPECT_FALSE(carries(syslog, secret)) << secret << "\n" << syslog;
  }
}

// A decoded line feed or carriage return in a request's values or path
// starts no line of the request's own in the HTTP server's log or the
// system log: each is shown escaped ("\x0a"), on the line of the request.
TEST_F(WifiPhoneRoad, RequestsStartNoLogLineOfTheirOwn) {
  const std::string serverLog = "/tmp/qvHTTPServer.out";
  const size_t outMark = qvtest::ReadFile(serverLog).size();
  const size_t syslogMark = qvtest::SyslogMark();
  const std::string forged = "qvNet: [ DMSGERR: 219] F";
  const std::string spelled = "qvNet:%20%5B%20DMSGERR:%20219%5D%20F";
  for (const std::string& path :
       {"/qv/qvModlet/sh?t=%0a" + spelled + "1", "/qv/qvModlet/SH?p=%2501&t=%0d%0a" + spelled + "2",
        "/qv/qvModlet/SP?p=%0a" + spelled + "3", "/qv/qvModlet/sh%0a" + spelled + "4"}) {
    SCOPED_TRACE(path);
    EXPECT_NE(PhoneGet(path, 20).status, 0);
  }
  for (const char* n : {"1", "2", "3", "4"}) {
    EXPECT_TRUE(qvtest::WaitFor([&] {
      return qvtest::ReadFile(serverLog).find("\\x0a" + forged + n, outMark) != std::string::npos;
    })) << n;
    EXPECT_TRUE(qvtest::WaitForSyslog("\\x0a" + forged + n, syslogMark)) << n;
  }
  // Each on the line of the request that brought it, its line break
  // escaped; none a line that begins as another program's would.
  const std::string logs[] = {qvtest::ReadFile(serverLog).substr(outMark),
                              qvtest::Syslog().substr(syslogMark)};
  for (const std::string& log : logs) {
    size_t start = 0;
    while (start < log.size()) {
      const size_t end = std::min(log.find('\n', start), log.size());
      const std::string line = log.substr(start, end - start);
      start = end + 1;
      if (line.find(forged) != std::string::npos) {
        EXPECT_NE(line.find("\\x0a" + forged), std::string::npos) << line;
        EXPECT_EQ(line.find('\r'), std::string::npos) << line;
        EXPECT_NE(line.compare(0, forged.size(), forged), 0) << line;
      }
    }
  }
}

// The real-time side, then the control daemon are gone: the status and the
// Wi-Fi list are errors. Runs last: they stay down.
TEST_F(WifiPhoneRoad, ZDeadPeersGiveErrors) {
  world_->StopCamsim(SIGKILL);
  expectPeerError("/qv/qvControl/status");
  world_->StopControlDaemon(SIGKILL);
  expectPeerError("/qv/qvControl/command/wireless/ssid/list");
  expectPeerError("/qv/qvControl/command/wireless/ssid/list?p=0");
  expectPeerError("/qv/qvControl/status");
}

}  // namespace
}  // namespace e2e
