// Metadata questions that go to the media database: the phone asks the real
// server, which hands the query to the database client, which asks camsim's
// database over the IPC channel "rtos_media_db" (built from the sandbox's
// card at /tmp/fuse_d/DCIM).
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "http_fixture.h"
#include "qvtest/csi_double.h"
#include "qvtest/sandbox.h"

namespace {

using namespace std::chrono_literals;
using httptest::Phone;
using httptest::Response;

constexpr const char* kCamsimOut = "/tmp/camsim.out";

std::string url(const std::string& query) {
  return "http://" + std::string(httptest::kCamera) + "/qv/qvMediaMetadata" + query;
}

class MetadataDb : public ::testing::Test {
 protected:
  void SetUp() override {
    csidouble::Reset();
    httptest::SetAccessMode(0);
    ASSERT_EQ(system("rm -rf /tmp/fuse_d && mkdir -p /tmp/fuse_d/DCIM/100ZELKO /tmp/fuse_d/MISC"), 0);
    httptest::WriteFile("/tmp/fuse_d/DCIM/100ZELKO/ZELK0001.MP4", 4096);
    httptest::WriteFile("/tmp/fuse_d/DCIM/100ZELKO/ZELK0001.LRV", 512);
    httptest::WriteFile("/tmp/fuse_d/DCIM/100ZELKO/ZELK0002.JPG", 100);
    // Its output is appended to: the last case's camsim said READY there too.
    std::remove(kCamsimOut);
    camsim_ = qvtest::Process::Start({CAMSIM_PATH, "--no-csi"}, kCamsimOut);
    ASSERT_TRUE(qvtest::WaitFor(
        [] { return qvtest::ReadFile(kCamsimOut).find("camsim READY") != std::string::npos; }, 10000ms));
    server_ = std::make_unique<httptest::ServerScope>();
    ASSERT_TRUE(server_->ok());
  }
  void TearDown() override {
    server_.reset();
    camsim_.Stop();
  }
  qvtest::Process camsim_;
  std::unique_ptr<httptest::ServerScope> server_;
};

TEST_F(MetadataDb, VideoQuestionsGoToTheDatabase) {
  for (const char* t : {"dur", "videoinfo"}) {
    SCOPED_TRACE(t);
    const Response r = Phone({url(std::string("?p=100ZELKO/ZELK0001.MP4&t=") + t)});
    ASSERT_EQ(r.status, 200) << r.head << r.body;
    EXPECT_EQ(r.Header("Content-Type"), "application/json");
    EXPECT_NE(r.body.find("\"dur\":\""), std::string::npos) << r.body;
  }
  // v4info needs no path check of the handler's own.
  const Response v4 = Phone({url("?p=100ZELKO/ZELK0001.MP4&t=v4info")});
  EXPECT_EQ(v4.status, 200) << v4.head << v4.body;
  // A photo's "dur" is its EXIF thumbnail, not a database question.
  EXPECT_EQ(Phone({url("?p=100ZELKO/ZELK0002.JPG&t=dur")}).status, 404);
}

// The database's answers, errors too, are the status line, the content type
// and the empty line, then the body: no other header. The server closes the
// connection after the answer, and the phone reads the body up to the close
// (curl as the raw bytes show it).
TEST_F(MetadataDb, AnswersAreReadToTheClose) {
  const struct {
    const char* query;
    int status;
  } cases[] = {
      {"?p=100ZELKO/ZELK0001.MP4&t=dur", 200},
      {"?p=100ZELKO/ZELK0001.MP4&t=videoinfo", 200},
      {"?p=100ZELKO/ZELK0001.MP4&t=nope", 501},
      {"?p=100ZELKO/ZELK0009.MP4&t=dur", 404},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    const int fd = httptest::PhoneConnect(80);
    ASSERT_GE(fd, 0);
    bool closed = false;
    const std::string raw = httptest::ExchangeOn(
        fd, std::string("GET /qv/qvMediaMetadata") + c.query + " HTTP/1.1\r\nHost: camera\r\n\r\n", &closed);
    close(fd);
    ASSERT_TRUE(closed);
    const std::string head =
        "HTTP/1.1 " + std::to_string(c.status) + " \r\nContent-Type: application/json\r\n\r\n";
    ASSERT_EQ(raw.substr(0, head.size()), head) << raw;
    const std::string body = raw.substr(head.size());
    if (c.status == 200) {
      EXPECT_EQ(body.rfind("{\"dur\":\"", 0), 0u) << body;
      EXPECT_EQ(body.substr(body.size() - 3), "}\r\n") << body;
    } else {
      EXPECT_EQ(body, "");
    }
    const Response r = Phone({"--http1.1", url(c.query)});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.status, c.status) << r.head;
    EXPECT_EQ(r.body, body);
  }
}

}  // namespace
