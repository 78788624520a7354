// The access policy over real connections: the phone on the access point
// (NON_TLS_CONNECTION on every port) and clients on the camera itself from
// 127.0.0.1 (INTERNAL_CONNECTION_8000 on port 8000, INTERNAL_CONNECTION_8001
// on 8001, CONN_SOURCE_UNKNOWN on 80 and 8080), in the three access modes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "http_fixture.h"
#include "qvtest/csi_double.h"
#include "qvtest/fake_ctld.h"
#include "qvtest/sandbox.h"

namespace {

using httptest::Local;
using httptest::Phone;
using httptest::Response;

// The server maps /videos to /tmp/fuse_d, so this URL names the file that SetUpTestSuite writes;
// the two paths must change together.
constexpr const char* kMedia = "/videos/DCIM/100QVPRO/QV010001.MP4";

class Policy : public ::testing::Test {
 protected:
  // Runs once for the whole suite, as the tests only read the file. The results of mkdir are
  // ignored, so directories left by an earlier suite do no harm.
  static void SetUpTestSuite() {
    mkdir("/tmp/fuse_d/DCIM", 0755);
    mkdir("/tmp/fuse_d/DCIM/100QVPRO", 0755);
    httptest::WriteFile("/tmp/fuse_d/DCIM/100QVPRO/QV010001.MP4", 1000);
  }
  // The keys are in place before the server starts, so its first read already finds mode 0. A test
  // that needs another mode sets it while the server runs.
  void SetUp() override {
    csidouble::Reset();
    httptest::SetCameraIdentity();
    httptest::SetAccessMode(0);
    server_ = std::make_unique<httptest::ServerScope>();
    ASSERT_TRUE(server_->ok());
  }
  // Ends the server while daemon_ still exists, since members are destroyed only after TearDown.
  void TearDown() override { server_.reset(); }

  static std::string phoneUrl(const std::string& path, int port = 80) {
    return "http://" + std::string(httptest::kCamera) + ":" + std::to_string(port) + path;
  }
  // The port has no default here because for loopback clients it decides the connection source:
  // 8000 is the tunnel, 80 is unknown.
  static std::string localUrl(const std::string& path, int port) {
    return "http://127.0.0.1:" + std::to_string(port) + path;
  }
  // Admitted: anything but the policy's 403.
  static bool admitted(const Response& r) { return r.exitCode == 0 && r.status != 0 && r.status != 403; }
  // Stricter than the negation of admitted(): the body must match too. A 403 with another text
  // satisfies neither helper, so it fails a test whichever way the test asks.
  static bool refused(const Response& r) {
    return r.status == 403 && r.body == "Error 403: Forbidden\nConnection forbidden";
  }

  // The control road opens the control daemon's inbox for every request.
  fakectld::FakeControlDaemon daemon_;
  std::unique_ptr<httptest::ServerScope> server_;
};

// Handlers that share one verdict: open to the phone in mode 0 and to loopback port 8000 in mode
// 1. /qv/qvCert and /qv/qvUpdate are left out because their verdicts differ from these, so the
// tests check them by name.
const char* const kAllPaths[] = {
    "/modlet",       "/qv/qvModlet",    "/qv/qvCamera",       "/qv/qvControl/status",
    "/qv/qvMediaOp", "/qv/qvMediaList", "/qv/qvMediaMetadata"};

TEST_F(Policy, AccessPointPhoneOnEveryPort) {
  for (int port : {80, 8000, 8001, 8080}) {
    SCOPED_TRACE(port);
    for (const char* path : kAllPaths) {
      SCOPED_TRACE(path);
      // Shows just that the policy let the request through. The handler may still answer with an
      // error of its own, such as 404, and count as admitted.
      EXPECT_TRUE(admitted(Phone({phoneUrl(path, port)})));
      EXPECT_TRUE(admitted(Phone({"-X", "POST", phoneUrl(path, port)})));
    }
    EXPECT_TRUE(admitted(Phone({phoneUrl("/qv/qvUpdate", port)})));
    EXPECT_TRUE(refused(Phone({phoneUrl("/qv/qvCert", port)})));
    EXPECT_EQ(Phone({phoneUrl("/index.html", port)}).status, 200);
    EXPECT_EQ(Phone({phoneUrl(kMedia, port)}).status, 200);
    // No such file: judged as a file access, admitted, not found.
    EXPECT_EQ(Phone({phoneUrl("/no/such/file", port)}).status, 404);
  }
}

// The HEAD check compares the status alone, because such an answer carries no body for refused()
// to match.
TEST_F(Policy, FilesOnlyByGet) {
  for (const char* path : {"/index.html", kMedia}) {
    SCOPED_TRACE(path);
    EXPECT_TRUE(refused(Phone({"-X", "POST", phoneUrl(path)})));
    // The web server itself turns away a method it does not know.
    const Response lower = Phone({"-X", "get", phoneUrl(path)});
    EXPECT_TRUE(lower.status == 400 || refused(lower)) << lower.head;
    EXPECT_TRUE(refused(Phone({"-X", "PUT", phoneUrl(path)})));
    // HEAD: curl -I prints the head of the refusal.
    EXPECT_EQ(Phone({"-I", phoneUrl(path)}).status, 403);
  }
  // Taken before the request, so that an equal line logged earlier cannot satisfy the wait.
  const size_t mark = qvtest::SyslogMark();
  Phone({"-X", "POST", phoneUrl("/index.html")});
  EXPECT_TRUE(qvtest::WaitForSyslog(
      "File access FORBIDDEN - Policy for 'POST /index.html' from NON_TLS_CONNECTION in mode Access point",
      mark));
}

TEST_F(Policy, CameraAsHubAdmitsOnlyTheTunnel) {
  httptest::SetAccessMode(1);
  for (const char* path : kAllPaths) {
    SCOPED_TRACE(path);
    EXPECT_TRUE(refused(Phone({phoneUrl(path)})));
    EXPECT_TRUE(admitted(Local({localUrl(path, 8000)})));
  }
  EXPECT_TRUE(refused(Phone({phoneUrl("/index.html")})));
  // Port 8000 alone does not make a client the tunnel: the phone is refused where the loopback
  // client on the next line gets the file.
  EXPECT_TRUE(refused(Phone({phoneUrl(kMedia, 8000)})));
  EXPECT_EQ(Local({localUrl(kMedia, 8000)}).status, 200);
  EXPECT_TRUE(admitted(Local({localUrl("/qv/qvCert", 8000)})));
  EXPECT_TRUE(refused(Local({localUrl("/qv/qvUpdate", 8000)})));
  // This mark serves all log checks down to the end of the test, so the last search covers every
  // request made from here on.
  const size_t mark = qvtest::SyslogMark();
  Phone({phoneUrl("/qv/qvControl/status")});
  EXPECT_TRUE(
      qvtest::WaitForSyslog("Handler FORBIDDEN - Policy for 'GET /qv/qvControl/status' from "
                            "NON_TLS_CONNECTION in mode Camera as hub",
                            mark));
  // A passphrase spelled into a refused request's path is not logged.
  Phone({phoneUrl("/qv/qvModlet/CQ&p=home%252500Wq8Zk3Vx%252500")});
  EXPECT_TRUE(
      qvtest::WaitForSyslog("Handler FORBIDDEN - Policy for 'GET /qv/qvModlet/CQ&p=<password>' from "
                            "NON_TLS_CONNECTION in mode Camera as hub",
                            mark));
  // Searched after the wait above has seen the request's line; otherwise the text could be missing
  // merely because nothing was logged yet.
  EXPECT_EQ(qvtest::Syslog().find("Wq8Zk3Vx", mark), std::string::npos);
  // Nor one spelled into its command, nor a line of its own.
  Phone({phoneUrl("/qv/qvModlet/CQ/Wq8Zk3Vy")});
  // Without the "&p=" form, everything after the command CQ is replaced, the encoded line break
  // and the word behind it included.
  Phone({phoneUrl("/qv/qvModlet/CQ;p=home%252500Wq8Zk3Vz%0aFORGED")});
  EXPECT_TRUE(
      qvtest::WaitForSyslog("Handler FORBIDDEN - Policy for 'GET /qv/qvModlet/CQ<password>' from "
                            "NON_TLS_CONNECTION in mode Camera as hub",
                            mark));
  // Here nothing is masked, but the decoded line break must appear as the four characters \x0a,
  // which keeps the entry on one line.
  Phone({phoneUrl("/qv/qvControl/status%0aFORGED")});
  EXPECT_TRUE(
      qvtest::WaitForSyslog("Handler FORBIDDEN - Policy for 'GET /qv/qvControl/status\\x0aFORGED' from "
                            "NON_TLS_CONNECTION in mode Camera as hub",
                            mark));
  // Looks for the beginning that all three test passphrases share, so one search covers them all.
  EXPECT_EQ(qvtest::Syslog().find("Wq8Z", mark), std::string::npos);
}

TEST_F(Policy, NetworkModeKeepsTheTunnel) {
  httptest::SetAccessMode(2);
  EXPECT_TRUE(refused(Phone({phoneUrl("/qv/qvControl/status")})));
  EXPECT_TRUE(refused(Phone({phoneUrl("/index.html")})));
  EXPECT_TRUE(admitted(Local({localUrl("/qv/qvControl/status", 8000)})));
  EXPECT_TRUE(admitted(Local({localUrl("/qv/qvCert", 8000)})));
  EXPECT_TRUE(refused(Local({localUrl("/qv/qvUpdate", 8000)})));
  EXPECT_EQ(Local({localUrl("/index.html", 8000)}).status, 200);
}

// A loopback address is not enough either: three modes, three paths and three ports give 27
// requests, all refused.
TEST_F(Policy, LoopbackOnOtherPorts) {
  for (uint32_t mode : {0u, 1u, 2u}) {
    SCOPED_TRACE(mode);
    httptest::SetAccessMode(mode);
    for (const char* path : {"/qv/qvControl/status", "/qv/qvCert", "/index.html"}) {
      SCOPED_TRACE(path);
      EXPECT_TRUE(refused(Local({localUrl(path, 8001)})));
      EXPECT_TRUE(refused(Local({localUrl(path, 80)})));
      EXPECT_TRUE(refused(Local({localUrl(path, 8080)})));
    }
  }
  // The loop leaves mode 2 behind, while the log lines expected below name the access point mode.
  httptest::SetAccessMode(0);
  size_t mark = qvtest::SyslogMark();
  Local({localUrl("/index.html", 8001)});
  EXPECT_TRUE(
      qvtest::WaitForSyslog("File access FORBIDDEN - Policy for 'GET /index.html' from "
                            "INTERNAL_CONNECTION_8001 in mode Access point",
                            mark));
  // Port 80 from loopback is invalid: judged as a handler whatever the path.
  mark = qvtest::SyslogMark();
  // The same path gave "File access" on port 8001 and gives "Handler" here. The request logs two
  // lines: one with the numbers of mode and source, one with the source's name.
  Local({localUrl("/index.html", 80)});
  EXPECT_TRUE(qvtest::WaitForSyslog("GET /index.html: Invalid net_mode 0 or source 9", mark));
  EXPECT_TRUE(qvtest::WaitForSyslog(
      "Handler FORBIDDEN - Policy for 'GET /index.html' from CONN_SOURCE_UNKNOWN in mode Access point",
      mark));
}

TEST_F(Policy, UnreadableOrUnknownModeRefusesEverything) {
  // Makes reads of key 103, the access mode, return -7. The mode is then reported as 3, outside
  // the known 0 to 2, and both the phone and the tunnel are refused.
  csidouble::Fail(103, -7);
  size_t mark = qvtest::SyslogMark();
  EXPECT_TRUE(refused(Phone({phoneUrl("/index.html")})));
  EXPECT_TRUE(refused(Local({localUrl("/qv/qvControl/status", 8000)})));
  EXPECT_TRUE(qvtest::WaitForSyslog("csi_get CSI_ACCESS_MODE returns -7", mark));
  EXPECT_TRUE(qvtest::WaitForSyslog("Invalid net_mode 3 or source 6", mark));
  EXPECT_TRUE(qvtest::WaitForSyslog("from NON_TLS_CONNECTION in mode 3", mark));
  // Every refused request logs the failed read.
  EXPECT_TRUE(refused(Phone({phoneUrl("/index.html")})));
  // Two phone requests and one local request since the mark make exactly three lines, so a second
  // read within one refused request would fail this.
  EXPECT_TRUE(qvtest::WaitFor([&] {
    return qvtest::Count(qvtest::Syslog().substr(mark), "csi_get CSI_ACCESS_MODE returns -7") == 3u;
  }));
  // Result 0 lifts the failure, so the next refusal comes from a successful read of the unknown
  // mode 7.
  csidouble::Fail(103, 0);
  httptest::SetAccessMode(7);
  EXPECT_TRUE(refused(Phone({phoneUrl("/index.html")})));
  // A change of mode applies from the next request on.
  httptest::SetAccessMode(0);
  EXPECT_EQ(Phone({phoneUrl("/index.html")}).status, 200);
}

}  // namespace
