// The phone's Wi-Fi scan road end to end: curl on the phone -> qvHTTPServer
// ("command/wireless/ssid/scan" and ".../list") -> qvControlD -> qvNet, which
// hands "NI" and "al" to the Wi-Fi manager qvAth on "/to_ath" -> qvAth's
// answers (category 13) back through qvNet to the control daemon -> JSON to
// the phone. World: remote_api_world.h, with qvAth started beside it.
#include <cjson/cJSON.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "csi.h"
#include "phone_road.h"
#include "qvMailboxes.h"
#include "qvtest/mailbox.h"
#include "qvtest/sandbox.h"
#include "remote_api_world.h"

namespace e2e {
namespace {

using Json = std::unique_ptr<cJSON, void (*)(cJSON*)>;

struct Reply {
  int status = 0;
  Json json{nullptr, cJSON_Delete};
  std::string body;
  std::chrono::milliseconds took{0};
  std::chrono::milliseconds answered{0};
};

// One GET from the phone; status 0 when curl got no answer.
Reply phoneGet(const std::string& path) {
  PhoneReply answer = PhoneGet(path, 20);
  Reply r;
  r.status = answer.status;
  r.body = answer.body;
  r.took = answer.took;
  r.answered = answer.answered;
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

// The control road's longest wait for the control daemon's reply (five
// waits of 3 s), and room for a loaded machine.
constexpr auto kAnswerLimit = std::chrono::seconds(17);

// Answers that depend on a peer that does not answer are errors, never a
// 200 with an empty or stale document, and come within the road's wait:
// the camera's part of the request, not the phone's process start.
void expectPeerError(const std::string& path) {
  SCOPED_TRACE(path);
  const Reply r = phoneGet(path);
  EXPECT_LT(r.answered, kAnswerLimit) << r.answered.count() << " ms of " << r.took.count() << " ms";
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
        "/qv/qvModlet/cq?p=home%00" + refused + "%00x", "/qv/qvModlet/CQ?%70=home%2500" + refused + "%2500",
        "/qv/qvModlet/CQ?%50=home%2500" + refused + "%2500&p=home%2500" + refused + "%2500"}) {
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

// Where a phone's text may end up: every program's output, the system log,
// and every file of the card but its media (the log file that the raised
// level writes, "/tmp/fuse_d/wifi_log.txt", among them). The test bench's
// own records (the supplicant stand-in's command log, the recorders') are
// not the system's logs.
std::vector<std::pair<std::string, std::string>> systemLogs() {
  namespace fs = std::filesystem;
  std::vector<std::pair<std::string, std::string>> logs;
  std::error_code ec;
  for (const fs::directory_entry& e : fs::directory_iterator("/tmp", ec)) {
    if (e.is_regular_file() && e.path().extension() == ".out") {
      logs.emplace_back(e.path().string(), qvtest::ReadFile(e.path().string()));
    }
  }
  logs.emplace_back("system log", qvtest::Syslog());
  for (auto it = fs::recursive_directory_iterator("/tmp/fuse_d", ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_directory() && it->path().filename() == "DCIM") {
      it.disable_recursion_pending();
    } else if (it->is_regular_file()) {
      logs.emplace_back(it->path().string(), qvtest::ReadFile(it->path().string()));
    }
  }
  return logs;
}

// A phone's SSID with a line feed before the marker and a carriage return
// and an escape behind it, as the legacy road's parameter spells it (its
// form decoding gives the bytes).
std::string forgedSsid(const std::string& marker) {
  return "a%0a" + marker + "%0d%1bz";
}

// A datagram to the supplicant stand-in's control socket: "QVFAKE_EVENT
// <text>" plays an event to every attached monitor.
bool supplicantCommand(const std::string& command) {
  const int s = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) {
    return false;
  }
  sockaddr_un local{};
  local.sun_family = AF_UNIX;
  std::snprintf(local.sun_path, sizeof local.sun_path, "/tmp/wifi_phone_test_%d", static_cast<int>(getpid()));
  unlink(local.sun_path);
  sockaddr_un to{};
  to.sun_family = AF_UNIX;
  std::snprintf(to.sun_path, sizeof to.sun_path, "%s", "/var/run/wpa_supplicant/wlan0");
  bool sent = bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
              sendto(s, command.data(), command.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
                  static_cast<ssize_t>(command.size());
  char reply[64];
  timeval wait{5, 0};
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  sent = sent && recv(s, reply, sizeof reply, 0) > 0;
  close(s);
  unlink(local.sun_path);
  return sent;
}

// The debug words of a daemon's "DB": every topic and dump tag on, full
// dumps, the log file on the card, the level as high as the Wi-Fi manager
// reads it (a signed byte); the 150 simulated SSIDs (bit 25) stay off.
constexpr uint32_t kRaisedLevel = 0x3dffff7f;
constexpr uint32_t kRaisedFilter = 0xffffffff;
constexpr uint32_t kDefaultLevel = 0x00285420;
constexpr uint32_t kDefaultFilter = 0x30000000;

qvtest::Bytes bigEndian(uint32_t v) {
  return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
          static_cast<uint8_t>(v)};
}

// Every daemon's levels: "DB" to the network manager, which passes them on
// (the Wi-Fi manager follows their status keys, the platform side gets its
// own "DB"), and the severity levels of the HTTP server and the control
// daemon through their debug commands.
void setLevels(uint32_t level, uint32_t filter, int severity) {
  qvtest::Mailbox box("/to_t_wifidb", 2);
  const qvtest::Bytes arg = qvtest::Concat({bigEndian(level), bigEndian(filter)});
  ASSERT_TRUE(qvtest::SendTo(QVMBOXtoQVNET,
                             qvtest::Message(18, {{0x41, qvtest::Text("DB")},
                                                  {0x42, arg},
                                                  {0x44, qvtest::Text("/to_t_wifidb")},
                                                  {0x43, qvtest::Text(QVMBOXtoQVNET)}}),
                             true));
  ASSERT_FALSE(box.Receive(std::chrono::milliseconds(5000)).empty());
  const std::string p = "?p=" + std::to_string(severity);
  EXPECT_EQ(PhoneGet("/qv/qvControl/debug/client_level" + p, 20).status, 200);
  EXPECT_EQ(PhoneGet("/qv/qvControl/debug/server_level" + p, 20).status, 200);
}

// The phone's texts and passwords on the Wi-Fi and control roads, each try
// with markers of its own: the SSID of a quick add and of the access point
// on the legacy road (whose parameter is decoded to bytes); on the control
// road (whose values are passed on as they came) passwords in the
// spellings no handler reads, beside an SSID and a file name; a scan
// result's SSID and a supplicant's event, as a supplicant that did not
// encode them would give them. `expected` are lines (or parts) that show
// each text, escaped, where the level writes them. Then no password is in
// any log, and no marker starts a line or stands beside a raw carriage
// return or escape.
void tryMarkers(const std::string& n, const std::vector<std::string>& expected) {
  const std::string pw = "Pw" + n + "x";
  // A scan result the Wi-Fi manager reads on the phone's scan.
  qvtest::WriteFile("/run/qvsandbox/wpa_wlan0_scan.txt",
                    "bssid / frequency / signal level / flags / ssid\n"
                    "c8:d7:19:0d:02:01\t2437\t-40\t[WPA2-PSK-CCMP][ESS]\ta\rMkScan" +
                        n + "\x1bz\n");
  // The access point's credentials {mode 0, operation 1, 11, passphrase,
  // 11, SSID}: NUL twice encoded (a decoded NUL cuts the parameter).
  const std::string apArg = "%2500%01%0bLapPass" + pw + "%0b" + forgedSsid("MkLap" + n);
  const std::vector<std::pair<std::string, int>> tries = {
      {"/qv/qvModlet/CQ?p=" + forgedSsid("MkQuick" + n) + "%2500Qz7" + pw + "%2500", 200},
      {"/qv/qvModlet/AP?p=" + apArg, 200},
      // As the issue's phone sent it: refused or taken, as the camera's
      // state has it; then three that always fail (no auth_type).
      {"/qv/qvControl/command/wireless/ssid/select?auth_type=3&ssid=homeS&Pw=Sel0" + pw, 0},
      {"/qv/qvControl/command/wireless/ssid/select?ssid=homeS&Pw=Sel1" + pw, 0},
      {"/qv/qvControl/command/wireless/ssid/select?ssid=homeS&PW=Sel2" + pw, 0},
      {"/qv/qvControl/command/wireless/ssid/select?ssid=homeS&p%77=Sel3" + pw, 0},
      {"/qv/qvControl/command/wireless/ssid/save?ssid=" + forgedSsid("MkSave" + n) + "&pW=Sav1" + pw, 0},
      {"/qv/qvControl/command/wireless/ssid/delete?ssid=" + forgedSsid("MkDelete" + n) + "&%50w=Del1" + pw,
       0},
      // A name that leaves the card's DCIM: refused, its request logged.
      {"/qv/qvControl/command/storage/delete?p=../" + forgedSsid("MkFile" + n) + "&Pw=Fil1" + pw, 500},
      {"/qv/qvControl/command/wireless/ssid/scan?p=1", 200},
      {"/qv/qvControl/command/wireless/ssid/list?p=0", 200},
  };
  for (const auto& t : tries) {
    SCOPED_TRACE(t.first);
    const PhoneReply r = PhoneGet(t.first, 20);
    EXPECT_NE(r.status, 0);
    if (t.second != 0) {
      EXPECT_EQ(r.status, t.second) << r.body;
    }
  }
  ASSERT_TRUE(supplicantCommand("QVFAKE_EVENT Trying to associate with SSID 'a\rMkEvent" + n + "\x1bz'"));

  const auto joined = [] {
    std::string all;
    for (const auto& log : systemLogs()) {
      all += log.second;
    }
    return all;
  };
  for (const std::string& line : expected) {
    EXPECT_TRUE(qvtest::WaitFor([&] { return joined().find(line) != std::string::npos; },
                                std::chrono::milliseconds(10000)))
        << line;
  }

  const std::vector<std::string> passwords = {"Qz7" + pw,  "LapPass" + pw, "Sel0" + pw,
                                              "Sel1" + pw, "Sel2" + pw,    "Sel3" + pw,
                                              "Sav1" + pw, "Del1" + pw,    "Fil1" + pw};
  const std::vector<std::string> markers = {"MkQuick", "MkLap",  "MkSave", "MkDelete",
                                            "MkFile",  "MkScan", "MkEvent"};
  for (const auto& log : systemLogs()) {
    SCOPED_TRACE(log.first);
    const std::string& text = log.second;
    for (const std::string& secret : passwords) {
      EXPECT_EQ(text.find(secret), std::string::npos) << secret;
    }
    // Only an ASSERT line's colour is a raw escape of the programs' own.
    std::string plain = text;
    for (const char* colour : {"\033[31m", "\033[0m"}) {
      for (size_t at = plain.find(colour); at != std::string::npos; at = plain.find(colour, at)) {
        plain.erase(at, std::strlen(colour));
      }
    }
    const size_t esc = plain.find('\x1b');
    EXPECT_EQ(esc, std::string::npos) << plain.substr(esc < 100 ? 0 : esc - 100, 200);
    // Each marker on a line that began before it, its neighbours escaped.
    for (const std::string& marker : markers) {
      for (size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + 1)) {
        const size_t end = at + marker.size() + n.size();
        EXPECT_TRUE(at > 0 && text[at - 1] != '\n' && text[at - 1] != '\r') << text.substr(at, 80);
        EXPECT_TRUE(end >= text.size() || (text[end] != '\r' && text[end] != '\x1b')) << text.substr(at, 80);
      }
    }
  }
}

// At the default level: the lines the phone's texts reach show them
// escaped, none starts a line of its own or sends a raw carriage return or
// escape, and no password in another spelling is written anywhere.
TEST_F(WifiPhoneRoad, PhoneTextsAndPasswordsAtTheDefaultLevel) {
  tryMarkers("1", {
                      "CQ quick set Network SSID+password (a\\x0aMkQuick1\\x0d\\x1bz)",
                      "AP RTOS requests: a\\x0aMkLap1\\x0d\\x1bz <password>",
                      "SSID=\"a\\x0dMkScan1\\x1bz\"",
                      "param ssid=homeS&Pw=<password>",
                      "param ssid=homeS&PW=<password>",
                      "param ssid=homeS&p%77=<password>",
                      "param p=../a%0aMkFile1%0d%1bz&Pw=<password>",
                  });
}

// With every daemon's level and dumps raised, and their lines written to
// the card too.
TEST_F(WifiPhoneRoad, PhoneTextsAndPasswordsWithEveryLevelRaised) {
  setLevels(kRaisedLevel, kRaisedFilter, 6);
  tryMarkers("2", {
                      "CQ quick set Network SSID+password (a\\x0aMkQuick2\\x0d\\x1bz)",
                      "ATsetCQ: Quick-Add NEW SSID to save list.(a\\x0aMkQuick2\\x0d\\x1bz)",
                      "CRYPTO: hash  a\\x0aMkQuick2\\x0d\\x1bz->",
                      "SAVELIST: Adding- #0 (free",
                      "AP RTOS requests: a\\x0aMkLap2\\x0d\\x1bz <password>",
                      "params[auth_type=3&ssid=homeS&Pw=<password>]",
                      "params[ssid=homeS&p%77=<password>]",
                      "params[ssid=a%0aMkSave2%0d%1bz&pW=<password>]",
                      "params[ssid=a%0aMkDelete2%0d%1bz&%50w=<password>]",
                      "SCANLIST: Adding #",
                      "a\\x0dMkScan2\\x1bz\" c8:d7:19:0d:02:01",
                      "WPA Event: Current SSID <a\\x0dMkEvent2\\x1bz>",
                  });
  EXPECT_NE(qvtest::ReadFile("/tmp/fuse_d/wifi_log.txt").find("MkQuick2"), std::string::npos);
  setLevels(kDefaultLevel, kDefaultFilter, 2);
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
