// The legacy command paths "/modlet", "/qv/qvModlet" and "/qv/qvCamera"
// through the server on its real ports, the phone being curl. Three worlds
// stand behind "/to_qvnet":
//   - a scripted router of the test, which records every request byte for
//     byte and answers as the test says;
//   - the simulated camera camsim on "/to_camera", with a router of the test
//     that forwards the accessory commands "SH", "OO", "PW" and "lc" to the
//     camera as the network manager's category-2 rows do, and hands the
//     camera's answers to their destination;
//   - the network manager itself, for a command it answers on its own.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "http_fixture.h"
#include "mq_peer.h"
#include "qvMailboxes.h"
#include "qvtest/csi_double.h"
#include "qvtest/sandbox.h"

namespace {

using httptest::Phone;
using httptest::Response;
using qvtest::Bytes;
using qvtest::Text;
using namespace std::chrono_literals;

std::string url(const std::string& path) {
  return "http://" + std::string(httptest::kCamera) + path;
}

std::string replyMailbox() {
  return QVMBOX_KQCGI_PREFIX + std::to_string(getpid());
}

// The request the HTTP server puts on the wire for a command, parameter and
// destination.
Bytes request(const Bytes& cmd, const Bytes& arg, const std::string& dst) {
  return qvtest::Message(2, {{'A', cmd}, {'B', arg}, {'D', Text(replyMailbox())}, {'C', Text(dst)}});
}

std::string bytes(const Bytes& b) {
  return std::string(b.begin(), b.end());
}

// Connections established to the server's port in this network namespace
// (the phone's ends are in its own).
size_t serverConnections(int port) {
  char suffix[8];
  std::snprintf(suffix, sizeof suffix, ":%04X", port);
  std::istringstream lines(qvtest::ReadFile("/proc/net/tcp"));
  std::string line;
  std::getline(lines, line);  // the heading
  size_t count = 0;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    const size_t at = local.rfind(':');
    if (at != std::string::npos && local.compare(at, std::string::npos, suffix) == 0 && state == "01") {
      ++count;
    }
  }
  return count;
}

// The router of the test: every request is recorded; `answer` says what to
// send back (nothing when it returns false).
class ScriptedRouter {
 public:
  using Script = std::function<bool(const Bytes& request, Bytes* answer)>;
  explicit ScriptedRouter(Script script)
      : script_(std::move(script)), peer_(QVMBOXtoQVNET, 40, [this](const Bytes& m) { take(m); }) {}

  std::vector<Bytes> Requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.clear();
  }

 private:
  void take(const Bytes& m) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      requests_.push_back(m);
    }
    Bytes answer;
    Bytes src;
    // The answer may follow messages the script put into the two-deep
    // reply mailbox: it waits for room.
    if (script_(m, &answer) && mqpeer::Find(m, 'D', &src)) {
      qvtest::SendTo(bytes(src), answer, true);
    }
  }

  Script script_;
  std::mutex mutex_;
  std::vector<Bytes> requests_;
  qvtest::MailboxServer peer_;
};

// Answers every request with the response value.
ScriptedRouter::Script answering(Bytes rsp) {
  return [rsp](const Bytes& m, Bytes* answer) {
    *answer = mqpeer::Answer(m, &rsp);
    return true;
  };
}

// One server for the tests of a suite.
class Legacy : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    csidouble::Reset();
    httptest::SetAccessMode(0);
    server_ = new httptest::ServerScope();
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(server_->ok());
    httptest::SetAccessMode(0);
  }

  static httptest::ServerScope* server_;
};

httptest::ServerScope* Legacy::server_ = nullptr;

TEST_F(Legacy, RequestsOnTheWire) {
  ScriptedRouter router(answering({0}));
  const std::string letters40(40, 'a');
  const struct {
    std::string path;
    Bytes cmd;
    Bytes arg;
    const char* dst;
  } cases[] = {
      {"/modlet/SH", Text("SH"), {}, QVMBOXtoQVNET},
      {"/modlet/", {0, 0}, {}, QVMBOXtoQVNET},
      {"/qv/qvModlet/SH?p=%2501&t=7", Text("SH"), {0x01}, QVMBOXtoQVNET},
      {"/qv/qvModlet/SH?p=%2500", Text("SH"), {0x00}, QVMBOXtoQVNET},
      // A NUL of the first decoding ends the parameter: "p=%00" sends an
      // empty one, a NUL at the end loses nothing but itself.
      {"/qv/qvModlet/SH?p=%00", Text("SH"), {}, QVMBOXtoQVNET},
      {"/modlet?cmd=SH&p=1%00", Text("SH"), Text("1"), QVMBOXtoQVNET},
      {"/qv/qvCamera?cmd=PW%00&p=%2502&t=%00", Text("PW"), {0x02}, QVMBOXtoCAMERA},
      // 31 bytes of "p" are sent: a NUL behind them cuts nothing of that.
      {"/qv/qvModlet/SH?p=" + letters40 + "%00x", Text("SH"), Text(letters40.substr(9)), QVMBOXtoQVNET},
      {"/modlet?cmd=SH&p=" + letters40.substr(10) + "%00x", Text("SH"), Text(letters40.substr(10)),
       QVMBOXtoQVNET},
      {"/modlet?cmd=S", {'S', 0}, {}, QVMBOXtoQVNET},
      {"/modlet?cmd=ABCDEFGHIJ&p=x", Text("AB"), Text("x"), QVMBOXtoQVNET},
      {"/modlet/XY?cmd=ZZ", Text("XY"), {}, QVMBOXtoQVNET},
      {"/modlet?cmd=SH&p=a+b%2B%25ff", Text("SH"), {'a', ' ', 'b', '+', 0xff}, QVMBOXtoQVNET},
      {"/qv/qvCamera/SH?cmd=PW&p=%2502", Text("PW"), {0x02}, QVMBOXtoCAMERA},
      // Names without regard to case; a short escape stays as it is.
      {"/qv/qvCamera?CMD=lc&P=%252", Text("lc"), Text("%2"), QVMBOXtoCAMERA},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    router.Clear();
    const Response r = Phone({url(c.path)});
    EXPECT_EQ(r.status, 200);
    const std::vector<Bytes> seen = router.Requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(qvtest::Hex(seen[0]), qvtest::Hex(request(c.cmd, c.arg, c.dst)));
  }
}

// A NUL of the first decoding with more of the parameter behind it would
// send the command with its argument cut short there ("CQ" with
// "home%00pass1234%00" would add the network "home" without its
// passphrase): the request is refused before anything is sent. The raw
// byte 0 goes as the escaped escape "%2500".
TEST_F(Legacy, ParameterCutByADecodedNulIsRefused) {
  ScriptedRouter router(answering({0}));
  for (const char* path :
       {"/qv/qvModlet/SH?p=%0001", "/modlet?cmd=SH&p=1%00x", "/qv/qvModlet/CQ?p=home%00pass1234%00",
        "/qv/qvCamera/camera/PW?P=%00%2502", "/modlet/SH?p=%00%00+"}) {
    SCOPED_TRACE(path);
    const Response r = Phone({url(path)});
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, "Error 400: Bad Request\nBad query value");
    EXPECT_EQ(r.Header("Connection"), "close");
  }
  EXPECT_TRUE(router.Requests().empty());
}

TEST_F(Legacy, AnswersBecomeReplies) {
  const struct {
    const char* what;
    bool withValue;
    Bytes rsp;
    int status;
    const char* type;
  } cases[] = {
      {"done with data", true, {0, 1, 2, 3, 4}, 200, "application/octet-stream"},
      {"done", true, {0}, 200, "application/octet-stream"},
      {"refused", true, {1}, 404, "text/plain"},
      {"refused with data", true, {2, 'x'}, 404, "text/plain"},
      {"no status byte", true, {}, 404, "text/plain"},
      {"no response element", false, {}, 404, "text/plain"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes rsp = c.rsp;
    const bool withValue = c.withValue;
    ScriptedRouter router([rsp, withValue](const Bytes& m, Bytes* answer) {
      *answer = mqpeer::Answer(m, withValue ? &rsp : nullptr);
      return true;
    });
    const Response r = Phone({url("/modlet?cmd=st")});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.Header("Content-Type"), c.type);
    EXPECT_EQ(r.Header("Content-Length"), std::to_string(rsp.size()));
    EXPECT_EQ(r.Header("Server"), "Zelko Web Server v1.1");
    EXPECT_EQ(r.Header("Cache-Control"), "no-cache");
    // The server closes the connection after the reply.
    EXPECT_EQ(r.Header("Connection"), "close");
    EXPECT_EQ(r.body, bytes(rsp));
  }
}

TEST_F(Legacy, VersionReplyWithoutCommand) {
  ScriptedRouter router(answering({0}));
  for (const char* path : {"/modlet", "/qv/qvModlet", "/qv/qvCamera", "/qv/qvCamera/SH"}) {
    SCOPED_TRACE(path);
    const Response r = Phone({url(path)});
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.Header("Content-Type"), "text/plain");
    EXPECT_EQ(r.body, "{\"status\":\"0\",\n\"version\":\"5.00\"}\r\n");
    EXPECT_EQ(r.Header("Content-Length"), std::to_string(r.body.size()));
  }
  EXPECT_TRUE(router.Requests().empty());
}

// Messages on the reply mailbox that do not answer the request (a broken
// one, a late answer to another command) are dropped; the answer counts.
TEST_F(Legacy, StrayMessagesDropped) {
  ScriptedRouter router([](const Bytes& m, Bytes* answer) {
    Bytes src;
    mqpeer::Find(m, 'D', &src);
    Bytes broken = mqpeer::Answer(m, nullptr);
    broken.back() = 0x00;
    qvtest::SendTo(bytes(src), broken);
    const Bytes late = qvtest::Message(3, {{'A', Text("PW")}, {'E', {0, 'p', 'w'}}});
    qvtest::SendTo(bytes(src), late);
    const Bytes rsp = {0, 'o', 'k'};
    *answer = mqpeer::Answer(m, &rsp);
    return true;
  });
  const Response r = Phone({url("/modlet?cmd=SH&p=1")});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, std::string("\0ok", 3));
}

// One exchange at a time over the one reply mailbox, whichever handler runs
// it: each request gets its own answer.
TEST_F(Legacy, ModletAndCameraAtOnce) {
  std::atomic<bool> allIn{false};
  ScriptedRouter router([&allIn](const Bytes& m, Bytes* answer) {
    // The first exchange is held until all four requests are at the server,
    // so the other handlers wait for the reply mailbox meanwhile.
    if (!allIn) {
      EXPECT_TRUE(qvtest::WaitFor([] { return serverConnections(80) >= 4; }, 30000ms));
      allIn = true;
    }
    Bytes cmd;
    mqpeer::Find(m, 'A', &cmd);
    Bytes rsp = cmd;
    rsp.insert(rsp.begin(), 0);
    *answer = mqpeer::Answer(m, &rsp);
    return true;
  });
  std::vector<Response> replies(4);
  const char* const paths[] = {"/modlet?cmd=AA", "/qv/qvCamera?cmd=BB", "/qv/qvModlet/CC",
                               "/qv/qvCamera?cmd=DD"};
  std::vector<std::thread> clients;
  for (int i = 0; i < 4; ++i) {
    clients.emplace_back([&replies, &paths, i] { replies[i] = Phone({url(paths[i])}); });
  }
  for (std::thread& t : clients) {
    t.join();
  }
  const char* const expected[] = {"AA", "BB", "CC", "DD"};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(paths[i]);
    EXPECT_EQ(replies[i].status, 200);
    EXPECT_EQ(replies[i].body, std::string(1, '\0') + expected[i]);
  }
  EXPECT_EQ(router.Requests().size(), 4u);
}

TEST_F(Legacy, NoRouter) {
  mq_unlink(QVMBOXtoQVNET);
  const Response r = Phone({url("/modlet?cmd=SH")});
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.Header("Content-Type"), "text/plain");
  EXPECT_EQ(r.Header("Content-Length"), "36");
  EXPECT_EQ(r.body, "Server error: TX mbox will not open.");
  EXPECT_FALSE(qvtest::MailboxExists(replyMailbox()));
}

// The one slow case: the answer never comes (10 s).
TEST_F(Legacy, NoAnswer) {
  ScriptedRouter router([](const Bytes&, Bytes*) { return false; });
  const Response r = Phone({url("/qv/qvCamera?cmd=SH&p=%2501")});
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.Header("Content-Length"), "25");
  EXPECT_EQ(r.body, "Server error: RX timeout.");
  EXPECT_FALSE(qvtest::MailboxExists(replyMailbox()));
}

// TLS: a pairing client on a TLS port of a test configuration.
class LegacyTls : public ::testing::Test {
 protected:
  static constexpr const char* kDir = "/tmp/legacytls";
  static void openssl(const std::string& args) {
    int status = -1;
    qvtest::Run({"sh", "-c", std::string("cd ") + kDir + " && openssl " + args + " 2>/dev/null"}, &status);
    ASSERT_EQ(status, 0) << args;
  }
  static int keyLength(const char*, int64_t* length) {
    struct stat st;
    if (stat((std::string(kDir) + "/server.key").c_str(), &st) != 0) {
      return -204;
    }
    *length = st.st_size;
    return 0;
  }
  static int readKey(const char*, unsigned char* buffer, int* size, int) {
    const std::string text = httptest::FileContents(std::string(kDir) + "/server.key");
    if (text.empty() || static_cast<int>(text.size()) > *size) {
      return -100;
    }
    std::memcpy(buffer, text.data(), text.size());
    *size = static_cast<int>(text.size());
    return 0;
  }
  void SetUp() override {
    mkdir(kDir, 0700);
    const std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes ";
    openssl("req -x509 -days 30 " + ec + "-keyout ca.key -out ca.pem -subj '/CN=Camera CA'");
    openssl("req " + ec + "-keyout server.key -out server.csr -subj '/CN=camera'");
    openssl("x509 -req -days 30 -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem");
    openssl("req -x509 -days 30 " + ec +
            "-keyout phone.key -out phone.pem -subj '/CN=phone/dnQualifier=pairing'");
    csidouble::Reset();
    httptest::SetAccessMode(0);
  }
};

TEST_F(LegacyTls, NotOverTls) {
  ScriptedRouter router(answering({0}));
  HttpServerConfig config = qvhttp_default_config();
  for (auto& option : config.options) {
    if (option.first == "listening_ports") {
      option.second = "80,8000,8001,8080,8443s";
    }
  }
  config.tls.certificate = std::string(kDir) + "/server.pem";
  config.tls.caCertificate = std::string(kDir) + "/ca.pem";
  config.keyStore = {keyLength, readKey};
  httptest::ServerScope server(config);
  ASSERT_TRUE(server.ok());
  const Response r = Phone({"-k", "--cert", std::string(kDir) + "/phone.pem", "--key",
                            std::string(kDir) + "/phone.key", "https://10.5.5.9:8443/modlet?cmd=SH&p=1"});
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.Header("Content-Type"), "text/html");
  EXPECT_EQ(r.body, "");
  EXPECT_EQ(Phone({url("/modlet?cmd=SH&p=1")}).status, 200);
  EXPECT_EQ(router.Requests().size(), 1u);
}

// The camera's world: camsim answers on "/to_camera"; the router of the
// test forwards what the network manager's category-2 rows forward to the
// camera, unchanged, and NAKs the rest as its default row does.
class LegacyCamera : public Legacy {
 protected:
  static constexpr const char* kCamsimOut = "/tmp/camsim-legacy.out";

  void SetUp() override {
    Legacy::SetUp();
    router_ = std::make_unique<qvtest::MailboxServer>(QVMBOXtoQVNET, 40, [](const Bytes& m) {
      Bytes cmd;
      Bytes dst;
      if (m.size() < 4 || !mqpeer::Find(m, 'A', &cmd)) {
        return;
      }
      if (m[3] == 2) {
        const std::string code = bytes(cmd);
        if (code == "SH" || code == "OO" || code == "PW" || code == "lc") {
          qvtest::SendTo(QVMBOXtoCAMERA, m);
          return;
        }
        Bytes src;
        const Bytes nak = {1};
        if (mqpeer::Find(m, 'D', &src)) {
          qvtest::SendTo(bytes(src), mqpeer::Answer(m, &nak));
        }
        return;
      }
      if (m[3] == 3 && mqpeer::Find(m, 'C', &dst)) {
        qvtest::SendTo(bytes(dst), m);
      }
    });
    // The output is appended to: an earlier test's camsim left its ready
    // line in it.
    std::remove(kCamsimOut);
    camsim_ = qvtest::Process::Start({CAMSIM_PATH, "--no-csi"}, kCamsimOut);
    ASSERT_TRUE(qvtest::WaitFor(
        [] { return qvtest::ReadFile(kCamsimOut).find("camsim READY") != std::string::npos; }, 10000ms));
  }
  void TearDown() override {
    camsim_.Stop();
    router_.reset();
  }
  // The hex of every message camsim received on "/to_camera". Each line
  // comes twice: with its time stamp from standard output and as the
  // system log's copy ("camsim: ..."); the first counts.
  static std::vector<std::string> cameraReceived() {
    std::vector<std::string> seen;
    std::istringstream lines(qvtest::ReadFile(kCamsimOut));
    std::string line;
    while (std::getline(lines, line)) {
      const size_t at = line.find("camsim RX /to_camera ");
      const size_t hex = line.find(" hex=", at);
      if (line.rfind("camsim: ", 0) != 0 && at != std::string::npos && hex != std::string::npos) {
        seen.push_back(line.substr(hex + 5));
      }
    }
    return seen;
  }

  std::unique_ptr<qvtest::MailboxServer> router_;
  qvtest::Process camsim_;
};

TEST_F(LegacyCamera, ReachesTheCamera) {
  const struct {
    const char* path;
    Bytes cmd;
    Bytes arg;
    const char* dst;
    int status;
    Bytes body;
  } cases[] = {
      {"/qv/qvCamera?cmd=SH&p=%2501", Text("SH"), {1}, QVMBOXtoCAMERA, 200, {0, 0}},
      {"/qv/qvCamera?cmd=SH&p=%2500", Text("SH"), {0}, QVMBOXtoCAMERA, 200, {0, 0}},
      {"/qv/qvCamera?cmd=SH&p=%2505", Text("SH"), {5}, QVMBOXtoCAMERA, 404, {1}},
      {"/qv/qvCamera?cmd=lc", Text("lc"), {}, QVMBOXtoCAMERA, 200, {0}},
      {"/modlet/PW?p=%2502", Text("PW"), {2}, QVMBOXtoQVNET, 200, {0}},
      {"/qv/qvModlet/OO?p=%2501", Text("OO"), {1}, QVMBOXtoQVNET, 200, {0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const size_t before = cameraReceived().size();
    const Response r = Phone({url(c.path)});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, bytes(c.body));
    const std::vector<std::string> seen = cameraReceived();
    ASSERT_EQ(seen.size(), before + 1);
    EXPECT_EQ(seen.back(), qvtest::Hex(request(c.cmd, c.arg, c.dst)));
  }
  // A command the router answers itself never reaches the camera.
  const size_t before = cameraReceived().size();
  const Response r = Phone({url("/qv/qvCamera?cmd=zz")});
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, std::string(1, '\x01'));
  EXPECT_EQ(cameraReceived().size(), before);
  EXPECT_TRUE(camsim_.Running());
}

// The same road through the network manager itself: its category-2 rows
// pass "SH", "OO", "PW" and "lc" to camsim, its answer row for "SH" writes
// the shutter state into the answer's second byte, and "sh" reports it.
class LegacyNetworkManager : public LegacyCamera {
 protected:
  void SetUp() override {
    Legacy::SetUp();
    int status = -1;
    qvtest::Run({PROVISION_IDENTITY_PATH}, &status);
    ASSERT_EQ(status, 0);
    // Nothing left over from the cameras of earlier tests.
    mq_unlink(QVMBOXtoQVNET);
    mq_unlink(QVMBOXtoCAMERA);
    qvnet_ = qvtest::Process::StartDaemon({QVNET_PATH}, "/tmp/qvnet-legacy-camera.out");
    ASSERT_TRUE(qvtest::WaitForMailbox(QVMBOXtoQVNET));
    // The output is appended to: an earlier test's camsim left its ready
    // line in it.
    std::remove(kCamsimOut);
    camsim_ = qvtest::Process::Start({CAMSIM_PATH, "--no-csi"}, kCamsimOut);
    ASSERT_TRUE(qvtest::WaitFor(
        [] { return qvtest::ReadFile(kCamsimOut).find("camsim READY") != std::string::npos; }, 10000ms));
  }
  void TearDown() override {
    LegacyCamera::TearDown();
    EXPECT_TRUE(qvnet_.Running());
    qvnet_.Stop();
    mq_unlink(QVMBOXtoQVNET);
  }

  qvtest::Process qvnet_;
};

TEST_F(LegacyNetworkManager, ReachesTheCameraAndComesBack) {
  const struct {
    const char* path;
    Bytes cmd;
    Bytes arg;
    const char* dst;
    int status;
    Bytes body;
    bool reachesCamera;
  } cases[] = {
      {"/qv/qvCamera?cmd=SH&p=%2501", Text("SH"), {1}, QVMBOXtoCAMERA, 200, {0, 1}, true},
      {"/modlet?cmd=sh", Text("sh"), {}, QVMBOXtoQVNET, 200, {0, 1}, false},
      {"/qv/qvCamera?cmd=SH&p=%2500", Text("SH"), {0}, QVMBOXtoCAMERA, 200, {0, 0}, true},
      {"/modlet?cmd=sh", Text("sh"), {}, QVMBOXtoQVNET, 200, {0, 0}, false},
      {"/qv/qvCamera?cmd=SH&p=%2505", Text("SH"), {5}, QVMBOXtoCAMERA, 404, {1}, true},
      {"/qv/qvCamera?cmd=lc", Text("lc"), {}, QVMBOXtoCAMERA, 200, {0}, true},
      {"/modlet/PW?p=%2502", Text("PW"), {2}, QVMBOXtoQVNET, 200, {0}, true},
      {"/modlet/PW?p=%2503", Text("PW"), {3}, QVMBOXtoQVNET, 404, {1}, false},
      {"/qv/qvModlet/OO?p=%2501", Text("OO"), {1}, QVMBOXtoQVNET, 200, {0}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const size_t before = cameraReceived().size();
    const Response r = Phone({url(c.path)});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, bytes(c.body));
    const std::vector<std::string> seen = cameraReceived();
    if (c.reachesCamera) {
      ASSERT_EQ(seen.size(), before + 1);
      EXPECT_EQ(seen.back(), qvtest::Hex(request(c.cmd, c.arg, c.dst)));
    } else {
      EXPECT_EQ(seen.size(), before);
    }
  }
}

// Decoded values may hold any byte: a line feed in "t", "p", the command
// or the path would end the log line and start one of the request's own
// ("qvNet: [ DMSGERR: 219] ..." reads as the network manager's). Every line
// shows them escaped.
TEST_F(Legacy, LogLinesShowTheRequestsTextEscaped) {
  ScriptedRouter router(answering({0}));
  const struct {
    const char* path;
    const char* line;
  } cases[] = {
      {"/qv/qvModlet/SH?p=%2501&t=%0aqvNet:%20%5B%20DMSGERR:%20219%5D%20FORGED1",
       "cmd='SH' p='%01' t='\\x0aqvNet: [ DMSGERR: 219] FORGED1'"},
      {"/qv/qvModlet/SH?p=%0a", "cmd='SH' p='\\x0a' t=''"},
      {"/qv/qvModlet/SH%0d%0aFORGED2?p=%2501", "uri = '/qv/qvModlet/SH\\x0d\\x0aFORGED2'"},
      {"/qv/qvModlet/SH%0d%0aFORGED2?p=%2501", "cmd='SH\\x0d\\x0aFOR' p='%01' t=''"},
      {"/modlet?cmd=SH&p=%01&t=%5c%7f", "cmd='SH' p='\\x01' t='\\\\x7f'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const size_t mark = qvtest::SyslogMark();
    EXPECT_EQ(Phone({url(c.path)}).status, 200);
    EXPECT_TRUE(qvtest::WaitForSyslog(c.line, mark)) << qvtest::Syslog().substr(mark);
  }
}

// A request that runs no command is read by no one, whatever it spells:
// the log lines show no "p" of it and no more of its command than the two
// bytes sent. The spellings a phone may use for the quick add of a
// network, each refused (by the network manager, which takes no such
// command or no such argument, or by the server itself).
TEST_F(Legacy, RefusedRequestsLogNoPassphrase) {
  ScriptedRouter router(answering({1}));
  const std::string secret = "Zq4Wx8Kp";
  const struct {
    std::string path;
    const char* line;
  } cases[] = {
      {"/qv/qvModlet/cq?p=home%2500" + secret + "1%2500", "cmd='cq' p='<password>' t=''"},
      {"/qv/qvModlet/Cq?p=home%2500" + secret + "2%2500", "cmd='Cq' p='<password>' t=''"},
      {"/qv/qvModlet?cmd=cq&p=home%2500" + secret + "3%2500", "query_string = 'cmd=cq&p=<password>'"},
      {"/qv/qvModlet/cz?p=home%2500" + secret + "4%2500", "cmd='cz' p='<password>' t=''"},
      {"/qv/qvModlet/%252543Q?p=home%2500" + secret + "5%2500", "uri = '/qv/qvModlet/%254<password>'"},
      {"/qv/qvModlet/;CQ?p=home%2500" + secret + "6%2500", "cmd=';C<password>' p='<password>' t=''"},
      {"/modlet/modlet/CQ?p=home%2500" + secret + "7%2500", "cmd='mo<password>' p='<password>' t=''"},
      {"/qv/qvModlet/CQ;p=home%2500" + secret + "8%2500", "uri = '/qv/qvModlet/CQ<password>'"},
      {"/qv/qvModlet/CQ%3Fp=home%2500" + secret + "9%2500", "uri = '/qv/qvModlet/CQ<password>'"},
      {"/qv/qvModlet/CQ/" + secret + "A", "cmd='CQ<password>' p='' t=''"},
      {"/qv/qvCamera/CQ?p=home%2500" + secret + "B%2500", "cmd='' p='<password>' t=''"},
      {"/qv/qvModlet/SH?p=home%2500" + secret + "C%2500", "cmd='SH' p='<password>' t=''"},
      {"/qv/qvModlet/CQ?p=" + secret.substr(0, 1), "cmd='CQ' p='<password>' t=''"},
      {"/qv/qvModlet/cq?p=home%00" + secret + "D", "cmd='cq' p='<password>' t=''"},
      // Names the lookup does not read, which the phone meant all the same.
      {"/qv/qvModlet/cq?p%00=home%2500" + secret + "E%2500", "query_string = 'p%00=<password>'"},
      {"/qv/qvModlet/cq?p%20=home%2500" + secret + "F%2500", "query_string = 'p%20=<password>'"},
      {"/qv/qvModlet/cq?pw%0a=" + secret + "G", "query_string = 'pw%0a=<password>'"},
      {"/qv/qvModlet/cq&pw=" + secret + "H", "uri = '/qv/qvModlet/cq&pw=<password>'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const size_t mark = qvtest::SyslogMark();
    const Response r = Phone({url(c.path)});
    EXPECT_NE(r.status, 200);
    EXPECT_NE(r.status, 0);
    EXPECT_TRUE(qvtest::WaitForSyslog(c.line, mark)) << qvtest::Syslog().substr(mark);
    // Any four characters in a row of the passphrase would show it.
    const std::string log = qvtest::Syslog().substr(mark);
    for (size_t i = 0; i + 4 <= secret.size(); ++i) {
      EXPECT_EQ(log.find(secret.substr(i, 4)), std::string::npos) << log;
    }
  }
}

// The network manager itself answers a command it does not know with a
// one-byte refusal.
TEST_F(Legacy, NetworkManagerRefusesUnknownCommands) {
  int status = -1;
  qvtest::Run({PROVISION_IDENTITY_PATH}, &status);
  ASSERT_EQ(status, 0);
  mq_unlink(QVMBOXtoQVNET);
  qvtest::Process qvnet = qvtest::Process::StartDaemon({QVNET_PATH}, "/tmp/qvnet-legacy.out");
  ASSERT_TRUE(qvtest::WaitForMailbox(QVMBOXtoQVNET));
  for (const char* path : {"/modlet?cmd=zz&p=%2501", "/qv/qvCamera?cmd=zz"}) {
    SCOPED_TRACE(path);
    const size_t mark = qvtest::SyslogMark();
    const Response r = Phone({url(path)});
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.Header("Content-Type"), "text/plain");
    EXPECT_EQ(r.Header("Content-Length"), "1");
    EXPECT_EQ(r.body, std::string(1, '\x01'));
    EXPECT_TRUE(
        qvtest::WaitForSyslog("ERROR-Unexpected 'zz' command in catagory:CAT_CGI_KQ_CMD. Nacking.", mark));
  }
  EXPECT_TRUE(qvnet.Running());
  qvnet.Stop();
  mq_unlink(QVMBOXtoQVNET);
}

}  // namespace
