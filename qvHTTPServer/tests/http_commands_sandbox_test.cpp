// The HTTP server's own control commands over HTTP. World: the server in the
// test process on its real ports, the CSI store in memory, the fake control
// daemon, and blepeer in router mode on "/to_qvnet" playing the network
// manager (its answers to "PD", "PX", "KX", "SP", "RP" are scripted) with
// the Bluetooth side behind it; the recorder of the sandbox stands in for
// "/usr/local/zelko/bin/deDaveru". The phone is curl in the "phone"
// namespace. A second fixture has no "/to_qvnet" at all, or a full one.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>
#include <fcntl.h>
#include <mqueue.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "blepeer_client.h"
#include "generic/ResponseGeneric.pb-c.h"
#include "http_fixture.h"
#include "qvLog.h"
#include "qvMailboxes.h"
#include "qvMbox.h"
#include "qvcontrol_if.h"
#include "qvtest/csi_double.h"
#include "qvtest/fake_ctld.h"
#include "qvtest/sandbox.h"
#include "wirelessManagement/RequestSetSuspendSequence.pb-c.h"

namespace {

using httptest::Phone;
using httptest::Response;
using namespace std::chrono_literals;

constexpr const char* kPeerOut = "/tmp/blepeer-router.out";

std::string url(const std::string& command) {
  return "http://" + std::string(httptest::kCamera) + "/qv/qvControl/" + command;
}

int errorCode(const Response& r) {
  cJSON* body = cJSON_Parse(r.body.c_str());
  const cJSON* code = body != nullptr ? cJSON_GetObjectItem(body, "error_code") : nullptr;
  const int value = code != nullptr ? code->valueint : 0;
  cJSON_Delete(body);
  return value;
}

std::string hex(const std::string& bytes) {
  std::string out;
  char pair[3];
  for (unsigned char c : bytes) {
    std::snprintf(pair, sizeof pair, "%02x", c);
    out += pair;
  }
  return out;
}

// A whole category-2 request as the server puts it into "/to_qvnet", in hex.
std::string requestHex(const std::string& code, const std::string& arg, const std::string& source,
                       const std::string& destination) {
  std::string m;
  auto element = [&m](char type, const std::string& value) {
    m += '\0';
    m += static_cast<char>(value.size() >> 8);
    m += static_cast<char>(value.size() & 0xff);
    m += type;
    m += value;
  };
  element('A', code);
  element('B', arg);
  element('D', source);
  element('C', destination);
  element('\xee', "");
  const size_t total = m.size() + 4;
  return hex(std::string{static_cast<char>(total >> 8), static_cast<char>(total & 0xff), '\0', '\2'} + m);
}

// A power sequence of (unit, state, value) entries, packed.
std::string packSequence(const std::vector<std::vector<int>>& entries) {
  using Entry = WirelessManagement__RequestSetSuspendSequence__SuspendInstructionEntry;
  std::vector<Entry> storage(entries.size());
  std::vector<Entry*> pointers;
  for (size_t i = 0; i < entries.size(); ++i) {
    storage[i] = WIRELESS_MANAGEMENT__REQUEST_SET_SUSPEND_SEQUENCE__SUSPEND_INSTRUCTION_ENTRY__INIT;
    storage[i].time_unit = static_cast<WirelessManagement__EnumTimeUnit>(entries[i][0]);
    storage[i].power_state = static_cast<WirelessManagement__EnumPowerState>(entries[i][1]);
    storage[i].time_value = entries[i][2];
    pointers.push_back(&storage[i]);
  }
  WirelessManagement__RequestSetSuspendSequence request =
      WIRELESS_MANAGEMENT__REQUEST_SET_SUSPEND_SEQUENCE__INIT;
  request.n_entries = pointers.size();
  request.entries = pointers.data();
  std::string out(wireless_management__request_set_suspend_sequence__get_packed_size(&request), '\0');
  wireless_management__request_set_suspend_sequence__pack(&request, reinterpret_cast<uint8_t*>(&out[0]));
  return out;
}

std::string packGeneric(int result) {
  Generic__ResponseGeneric rsp = GENERIC__RESPONSE_GENERIC__INIT;
  rsp.result = static_cast<EnumResultGeneric>(result);
  std::string out(generic__response_generic__get_packed_size(&rsp), '\0');
  generic__response_generic__pack(&rsp, reinterpret_cast<uint8_t*>(&out[0]));
  return out;
}

// Base64 with the '=' and '+' of the text percent-encoded for a query.
std::string base64Query(const std::string& bytes) {
  static const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const uint32_t n = (static_cast<uint8_t>(bytes[i]) << 16) |
                       (i + 1 < bytes.size() ? static_cast<uint8_t>(bytes[i + 1]) << 8 : 0) |
                       (i + 2 < bytes.size() ? static_cast<uint8_t>(bytes[i + 2]) : 0);
    text += kAlphabet[(n >> 18) & 63];
    text += kAlphabet[(n >> 12) & 63];
    text += i + 1 < bytes.size() ? kAlphabet[(n >> 6) & 63] : '=';
    text += i + 2 < bytes.size() ? kAlphabet[n & 63] : '=';
  }
  std::string query;
  for (char c : text) {
    query += c == '=' ? std::string("%3D") : c == '+' ? std::string("%2B") : std::string(1, c);
  }
  return query;
}

class OwnCommands : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    peer_ = new qvtest::Process(
        qvtest::Process::Start({BLEPEER_PATH, "--inbox", QVMBOXtoQVNET, "--router"}, kPeerOut));
    ready_ =
        qvtest::WaitFor([] { return qvtest::ReadFile(kPeerOut).find("blepeer READY") != std::string::npos; });
  }
  static void TearDownTestSuite() {
    delete peer_;
    peer_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(ready_) << "blepeer did not start, see " << kPeerOut;
    csidouble::Reset();
    httptest::SetAccessMode(0);
    server_ = std::make_unique<httptest::ServerScope>();
    ASSERT_TRUE(server_->ok());
    ASSERT_TRUE(daemon_.ok());
    Script("clear");
  }
  void TearDown() override { EXPECT_TRUE(peer_->Running()); }

  static void Script(const std::string& text) {
    std::string output;
    ASSERT_TRUE(blepeer::Control(text, &output)) << output;
  }
  static std::string Peer(const std::string& command) {
    std::string output;
    EXPECT_TRUE(blepeer::Control(command, &output)) << output;
    return output;
  }

  static qvtest::Process* peer_;
  static bool ready_;
  fakectld::FakeControlDaemon daemon_;
  std::unique_ptr<httptest::ServerScope> server_;
};

qvtest::Process* OwnCommands::peer_ = nullptr;
bool OwnCommands::ready_ = false;

TEST_F(OwnCommands, SuspendResumeSequencesAsSent) {
  // {SECONDS, BLE_STA_AP, 30}, {MINUTES, OFF, 0} and {MINUTES, BLE, 1},
  // {HOURS, OFF, 0}.
  const std::string suspend = packSequence({{4, 1, 30}, {1, 4, 0}});
  const std::string resume = packSequence({{1, 3, 1}, {2, 4, 0}});
  const Response r = Phone({url("command/system/suspend_resume_state?suspend=" + base64Query(suspend) +
                                "&resume=" + base64Query(resume))});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "{}\n");
  const std::string source = QVMBOX_KXPAIR_PREFIX + std::to_string(getpid());
  EXPECT_EQ(Peer("raw"), requestHex("SP", suspend, source, "/to_qvnet") + "\n" +
                             requestHex("RP", resume, source, "/to_qvnet") + "\n");
}

TEST_F(OwnCommands, SuspendResumeAnswersAndRefusals) {
  const std::string ok = base64Query(packSequence({{1, 4, 0}}));
  const struct {
    std::string script;
    std::string query;
    int status;
    int errorCode;
    std::string sent;
  } cases[] = {
      {"answer SP " + hex(packGeneric(2)), "suspend=" + ok + "&resume=" + ok, 500, -1, "2 SP"},
      {"answer RP " + hex(packGeneric(3)), "suspend=" + ok + "&resume=" + ok, 500, -1, "2 SP2 RP"},
      {"answer SP 00", "suspend=" + ok + "&resume=" + ok, 500, -1, "2 SP"},
      // The suspend sequence is sent before resume= is looked at.
      {"", "suspend=" + ok, 500, -3, "2 SP"},
      {"", "suspend=" + ok + "&resume=CA+E", 500, -3, "2 SP"},
      {"", "suspend=" + ok + "&resume=" + std::string(61, 'A'), 500, -3, "2 SP"},
      {"", "suspend=" + std::string(28, 'A') + "&resume=" + ok, 500, -3, ""},
      {"", "suspend=&resume=", 200, 0, "2 SP2 RP"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    Script("clear\n" + c.script);
    const Response r = Phone({url("command/system/suspend_resume_state?" + c.query)});
    EXPECT_EQ(r.status, c.status);
    if (c.status != 200) {
      EXPECT_EQ(errorCode(r), c.errorCode) << r.body;
    }
    // The category and code of each request the network manager received.
    const std::string received = Peer("received");
    std::string sent;
    for (size_t at = 0, end; (end = received.find('\n', at)) != std::string::npos; at = end + 1) {
      sent += received.substr(at, 4);
    }
    EXPECT_EQ(sent, c.sent);
  }
}

TEST_F(OwnCommands, PairingCompletionAndPhase) {
  Response r = Phone({url("command/wireless/pair/complete?success=1&deviceName=Ann%27s%20phone%20%22x%22")});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "{}\n");
  EXPECT_EQ(csidouble::Get(86), "Ann's phone \"x\"");
  r = Phone({url("command/wireless/pair/complete?success=0")});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(csidouble::Get(86), "Unknown");
  EXPECT_EQ(Peer("take"), "2 KX 0001\n2 KX 0200\n");
  Script("answer KX 01");
  r = Phone({url("command/wireless/pair/complete?success=1")});
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(errorCode(r), -1);
  r = Phone({url("command/wireless/pair/complete?deviceName=x")});
  EXPECT_EQ(errorCode(r), -3);

  // The pairing phase of a sensor, whose answers come from the network
  // manager itself, on the BLE channel's reply mailbox.
  Script("clear");
  EXPECT_EQ(Phone({url("command/ble/pairing_phase?p=1")}).status, 200);
  EXPECT_EQ(Phone({url("command/ble/pairing_phase?p=0")}).status, 200);
  const std::string source = "/to_QVCC" + std::to_string(getpid());
  EXPECT_EQ(Peer("raw"), requestHex("PD", std::string("\x01\x03", 2), source, "/to_qvnet") + "\n" +
                             requestHex("PX", "", source, "/to_qvnet") + "\n");
  // And a "BL" as it leaves the server.
  Script("clear");
  EXPECT_EQ(Phone({url("command/ble/scan?p=1")}).status, 200);
  EXPECT_EQ(Peer("raw"), requestHex("BL", std::string("\x01\x01", 2), source, "/to_ble") + "\n");

  httptest::SetU32(3, 0);
  httptest::SetU32(54, 0);
  r = Phone({url("command/ble/pairing_available")});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "{}\n");
  httptest::SetU32(54, 1);
  EXPECT_EQ(Phone({url("command/ble/pairing_available")}).status, 500);
}

TEST_F(OwnCommands, ExecuteRunsOnlyTheProgramWithItsArguments) {
  Response r = Phone({url("execute?p1=deDaveru&a1=-i%2010.5.5.100%20-p%208554&c1=start")});
  EXPECT_EQ(r.status, 200);
  // The header lines end in CR LF, and so does the header block.
  EXPECT_EQ(r.head,
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 17\r\nConnection: close");
  EXPECT_EQ(r.body, "{\"status\":\"0\" }\n\n");
  ASSERT_TRUE(qvtest::WaitForRecorder("/usr/local/zelko/bin/deDaveru -i 10.5.5.100 -p 8554"));
  // The client's address went to the program alone.
  EXPECT_EQ(std::getenv("REMOTE_ADDR"), nullptr);

  // The shell's operators: refused, nothing runs, nothing else either.
  size_t before = qvtest::RecorderLines().size();
  for (const char* args : {"x%3Btouch%20/tmp/owned", "x%7Ctouch%20/tmp/owned", "x%26%26touch%20/tmp/owned",
                           "%3E/tmp/owned", "%22x%22%3Btouch%20/tmp/owned"}) {
    SCOPED_TRACE(args);
    r = Phone({url(std::string("execute?p1=deDaveru&a1=") + args + "&c1=start")});
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(errorCode(r), -3);
  }
  r = Phone({url("execute?p1=..%2F..%2F..%2Fbin%2Fsh&c1=start")});
  EXPECT_EQ(errorCode(r), -3);
  r = Phone({url("execute?p1=qvDeviceManager&c1=start")});
  EXPECT_EQ(errorCode(r), -3);
  EXPECT_EQ(qvtest::RecorderLines().size(), before);
  // Other characters a shell would read are bytes of the program's words,
  // quotes included: no shell runs them.
  r = Phone({url("execute?p1=deDaveru&a1=%24(touch%20/tmp/owned)%20%22x%22&c1=start")});
  EXPECT_EQ(r.status, 200);
  // The recorder shell-quotes each word it was given.
  ASSERT_TRUE(qvtest::WaitForRecorder("/usr/local/zelko/bin/deDaveru \\$\\(touch /tmp/owned\\) \\\"x\\\""));
  before = qvtest::RecorderLines().size();
  // A restart stops the running one first (killall, not recorded) and
  // starts it again.
  r = Phone({url("execute?p1=deDaveru&a1=--restart&c1=restart")});
  EXPECT_EQ(r.status, 200);
  ASSERT_TRUE(qvtest::WaitForRecorder("/usr/local/zelko/bin/deDaveru --restart"));
  EXPECT_EQ(qvtest::RecorderLines().size(), before + 1);
  EXPECT_NE(access("/tmp/owned", F_OK), 0);
}

// The request as it stands: curl might escape a quote.
Response rawGet(const std::string& target) {
  const int fd = httptest::PhoneConnect(80);
  if (fd < 0) {
    return Response{};
  }
  const Response r =
      httptest::Parse(httptest::ExchangeOn(fd, "GET " + target + " HTTP/1.1\r\nHost: camera\r\n\r\n"));
  close(fd);
  return r;
}

// A NUL decoded from an argument text, with more of the text behind it,
// would cut the program's word short ("%"00" is one once the quote is
// removed): refused as malformed (400, error_code -4) before anything runs.
TEST_F(OwnCommands, DecodedNulInATextValueIsRefused) {
  const size_t before = qvtest::RecorderLines().size();
  for (const char* target : {"/qv/qvControl/execute?p1=deDaveru&a1=x%00y&c1=start",
                             "/qv/qvControl/execute?p1=deDaveru&a1=x%\"00y&c1=start",
                             "/qv/qvControl/execute?p1=deDaveru&a1=-x%0zy&c1=restart"}) {
    SCOPED_TRACE(target);
    const Response r = rawGet(target);
    EXPECT_EQ(r.status, 400) << r.head;
    EXPECT_EQ(errorCode(r), -4) << r.body;
  }
  EXPECT_EQ(Peer("take"), "");
  EXPECT_EQ(csidouble::Get(86), "");
  // The program starts once the argument is whole; nothing started before.
  // It starts in the background: a loaded machine may take seconds.
  EXPECT_EQ(Phone({url("execute?p1=deDaveru&a1=xy&c1=start")}).status, 200);
  ASSERT_TRUE(qvtest::WaitForRecorder("/usr/local/zelko/bin/deDaveru xy", 20s));
  EXPECT_EQ(qvtest::RecorderLines().size(), before + 1);
}

// The phone name is stored as decoded, NULs too, and the pairing is
// confirmed. A decoded NUL at the end of an argument text cuts nothing: it
// goes, and the command runs; a stop entry, whose arguments are never used, stops the
// program; a program starts with its argument whole. The stop comes first:
// after a start it could end the program before its line is recorded.
TEST_F(OwnCommands, TrailingDecodedNulCutsNothing) {
  const struct {
    const char* target;
    std::string name;  // CSI key 86 afterwards
    std::string sent;  // what the network manager received
  } pairs[] = {
      {"/qv/qvControl/command/wireless/pair/complete?success=1&deviceName=Ann%00", std::string("Ann\0", 4),
       "2 KX 0001\n"},
      {"/qv/qvControl/command/wireless/pair/complete?deviceName=Bob%0&success=0", std::string("Bob\0", 4),
       "2 KX 0200\n"},
      {"/qv/qvControl/command/wireless/pair/complete?success=1&deviceName=Ann%00x", std::string("Ann\0x", 5),
       "2 KX 0001\n"},
  };
  for (const auto& c : pairs) {
    SCOPED_TRACE(c.target);
    const Response r = rawGet(c.target);
    EXPECT_EQ(r.status, 200) << r.head << r.body;
    EXPECT_EQ(csidouble::Get(86), c.name);
    EXPECT_EQ(Peer("take"), c.sent);
  }

  const size_t before = qvtest::RecorderLines().size();
  const Response r =
      rawGet("/qv/qvControl/execute?p1=deDaveru&a1=%00&c1=stop&p2=deDaveru&a2=-x%\"00&c2=start");
  EXPECT_EQ(r.status, 200) << r.head << r.body;
  // The start is recorded, with its argument whole; the stop's killall is
  // not. It starts in the background: a loaded machine may take seconds.
  ASSERT_TRUE(qvtest::WaitFor([&] { return qvtest::RecorderLines().size() > before; }, 20s));
  const std::vector<std::string> lines = qvtest::RecorderLines();
  ASSERT_EQ(lines.size(), before + 1);
  EXPECT_EQ(lines.back(), "/usr/local/zelko/bin/deDaveru -x");
}

TEST_F(OwnCommands, DebugLevelOffloadAndAnalytics) {
  const uint32_t level = g_logLevel;
  EXPECT_EQ(Phone({url("debug/client_level?p=4")}).status, 200);
  EXPECT_EQ(g_logLevel, 4u);
  EXPECT_EQ(Phone({url("debug/client_level?p=9")}).status, 200);
  EXPECT_EQ(g_logLevel, 4u);
  Response r = Phone({url("debug/client_level?p=high")});
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(errorCode(r), -3);
  g_logLevel = level;

  // Plain HTTP: the wireless-offload endpoints do not exist.
  for (const char* command : {"start", "stop", "pause"}) {
    r = Phone({url(std::string("command/wirelessOffload/") + command)});
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(errorCode(r), -20);
  }

  httptest::SetU32(3, 0);
  std::ofstream("/tmp/analytics.bin", std::ios::binary) << std::string("an\0alytics", 10);
  const std::string path = "/tmp/analytics.bin";
  daemon_.Script(fakectld::AnswerWithData(0, std::vector<uint8_t>(path.begin(), path.end())));
  r = Phone({url("analytics/get")});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.Header("Content-Type"), "application/octet-stream");
  EXPECT_EQ(r.Header("Content-Length"), "10");
  EXPECT_EQ(r.body, std::string("an\0alytics", 10));
  daemon_.Script(fakectld::AnswerWithData(0, {'/', 'n', 'o', 'n', 'e'}));
  EXPECT_EQ(Phone({url("analytics/get")}).status, 204);
  httptest::SetU32(3, 1);
  EXPECT_EQ(Phone({url("analytics/get")}).status, 403);
  httptest::SetU32(3, 0);
  EXPECT_EQ(Phone({url("analytics/clear")}).status, 200);
  const std::vector<fakectld::Command> commands = daemon_.Commands();
  ASSERT_EQ(commands.size(), 3u);
  EXPECT_EQ(commands[0].id, static_cast<uint32_t>(QVCONTROL_ANALYTICS_FILENAME_GET));
  EXPECT_EQ(commands[2].id, static_cast<uint32_t>(QVCONTROL_ANALYTICS_CLEAR));
}

// A phone that asks for a large analytics file and then reads nothing holds
// up no other control request: the file goes out after the control and CSI
// mutexes are let go. A request that waited for the stuck phone would wait
// as long as it reads nothing; the wait allows for a loaded machine and
// stays far below that.
TEST_F(OwnCommands, StalledAnalyticsReaderHoldsUpNoControlRequest) {
  httptest::SetU32(3, 0);
  const std::string path = "/tmp/analytics.bin";
  httptest::WriteFile(path, 4u << 20);
  daemon_.Script(fakectld::AnswerWithData(0, std::vector<uint8_t>(path.begin(), path.end())));
  const int stalled = httptest::StalledRequest(80, "/qv/qvControl/analytics/get");
  ASSERT_GE(stalled, 0);
  const Response r = Phone({"--max-time", "10", url("analytics/clear")});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.status, 200) << r.head;
  bool closed = false;
  const Response late = httptest::Parse(httptest::ExchangeOn(stalled, "", &closed, 20000, 8u << 20));
  close(stalled);
  EXPECT_TRUE(closed);
  EXPECT_EQ(late.status, 200);
  EXPECT_EQ(late.Header("Content-Length"), std::to_string(4u << 20));
  EXPECT_TRUE(late.body == httptest::FileContents(path)) << late.body.size() << " bytes";
}

// A clear that empties the analytics file while a slow phone is still
// reading it cuts nothing short: the phone gets every byte that its
// Content-Length promised, the file as it was when the phone asked. When no
// private copy of the file can be made (no temporary folder), the request
// fails with 500 before any of the file goes out.
TEST_F(OwnCommands, AnalyticsEmptiedDuringSendArrivesWhole) {
  httptest::SetU32(3, 0);
  const std::string path = "/tmp/analytics.bin";
  httptest::WriteFile(path, 2000000);
  const std::string asked = httptest::FileContents(path);
  daemon_.Script(fakectld::AnswerWithData(0, std::vector<uint8_t>(path.begin(), path.end())));
  const int stalled = httptest::StalledRequest(80, "/qv/qvControl/analytics/get");
  ASSERT_GE(stalled, 0);
  // What the control daemon's clear does to the file, and a new record
  // written after it.
  ASSERT_EQ(truncate(path.c_str(), 0), 0);
  std::ofstream(path, std::ios::binary | std::ios::app) << "new record";
  bool closed = false;
  const Response late = httptest::Parse(httptest::ExchangeOn(stalled, "", &closed, 20000, 4u << 20));
  close(stalled);
  EXPECT_TRUE(closed);
  EXPECT_EQ(late.status, 200);
  EXPECT_EQ(late.Header("Content-Length"), "2000000");
  EXPECT_EQ(late.body.size(), 2000000u);
  EXPECT_TRUE(late.body == asked);

  const char* tmp = std::getenv("TMPDIR");
  const std::string savedTmp = tmp != nullptr ? tmp : "";
  setenv("TMPDIR", "/tmp/no-such-folder", 1);
  daemon_.Script(fakectld::AnswerWithData(0, std::vector<uint8_t>(path.begin(), path.end())));
  const Response failed = Phone({url("analytics/get")});
  if (tmp != nullptr) {
    setenv("TMPDIR", savedTmp.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
  EXPECT_EQ(failed.status, 500) << failed.head;
  EXPECT_EQ(errorCode(failed), -1);
}

// Without the network manager's inbox, or with it full, every command that
// needs it fails at once with a 500 and the server goes on.
class NoRouter : public ::testing::Test {
 protected:
  void SetUp() override {
    csidouble::Reset();
    httptest::SetAccessMode(0);
    server_ = std::make_unique<httptest::ServerScope>();
    ASSERT_TRUE(server_->ok());
    ASSERT_TRUE(daemon_.ok());
  }
  void CheckFailsAtOnce() {
    const std::string ok = base64Query(packSequence({{1, 4, 0}}));
    const std::vector<std::string> commands = {
        "command/ble/scan?p=1",
        "command/ble/pair/status",
        "command/ble/scan/list",
        "command/ble/pairing_phase?p=1",
        "command/wireless/pair/complete?success=1",
        "command/system/suspend_resume_state?suspend=" + ok + "&resume=" + ok};
    for (const std::string& command : commands) {
      SCOPED_TRACE(command);
      const auto start = std::chrono::steady_clock::now();
      const Response r = Phone({url(command)});
      EXPECT_EQ(r.status, 500);
      EXPECT_EQ(errorCode(r), -1);
      EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    }
    EXPECT_EQ(Phone({url("debug/client_level?p=2")}).status, 200);
  }
  fakectld::FakeControlDaemon daemon_;
  std::unique_ptr<httptest::ServerScope> server_;
};

TEST_F(NoRouter, MissingInbox) {
  mq_unlink(QVMBOXtoQVNET);
  CheckFailsAtOnce();
}

TEST_F(NoRouter, FullInbox) {
  // A request the full inbox drops gets no reply: the commands that wait
  // for one fail once their reply time (1 s here) has run out.
  const uint32_t timedReceive = g_timedreceive;
  g_timedreceive = 1;
  mq_unlink(QVMBOXtoQVNET);
  struct mq_attr attr {};
  attr.mq_maxmsg = 1;
  attr.mq_msgsize = 1500;
  const mqd_t q = mq_open(QVMBOXtoQVNET, O_RDWR | O_CREAT, 0664, &attr);
  ASSERT_NE(q, static_cast<mqd_t>(-1));
  ASSERT_EQ(mq_send(q, "x", 1, 0), 0);
  CheckFailsAtOnce();
  mq_close(q);
  mq_unlink(QVMBOXtoQVNET);
  g_timedreceive = timedReceive;
}

}  // namespace
