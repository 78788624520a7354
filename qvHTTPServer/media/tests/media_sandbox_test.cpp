// The media paths through the real server: the phone (curl at 10.5.5.100)
// lists the card at /tmp/fuse_d/DCIM, clears the new-media flag, is turned
// away while the camera records, and deletes a file and chapters of a video;
// a phone that stops reading its answer holds up no other phone. The CSI
// store is the in-memory double; the control daemon, where the status is
// asked, is the fake one.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "http_fixture.h"
#include "media_list.h"
#include "qvLog.h"
#include "qvLogSinks.h"
#include "qvUtil.h"
#include "qvtest/csi_double.h"
#include "qvtest/fake_ctld.h"

namespace {

using httptest::Phone;
using httptest::Response;

constexpr const char* kDir = "/tmp/fuse_d/DCIM/100ZELKO";

std::string url(const std::string& pathAndQuery) {
  return "http://" + std::string(httptest::kCamera) + pathAndQuery;
}

void put(const std::string& name, size_t size) {
  const std::string path = std::string(kDir) + "/" + name;
  httptest::WriteFile(path, size);
  const utimbuf times{1700000000, 1700000000};
  utime(path.c_str(), &times);
}

bool exists(const std::string& name) {
  struct stat st {};
  return stat((std::string(kDir) + "/" + name).c_str(), &st) == 0;
}

class Media : public ::testing::Test {
 protected:
  void SetUp() override {
    csidouble::Reset();
    httptest::SetAccessMode(0);
    httptest::SetU32(3, 0);  // not recording
    ASSERT_EQ(system("rm -rf /tmp/fuse_d && mkdir -p /tmp/fuse_d/DCIM/100ZELKO /tmp/fuse_d/MISC"), 0);
    std::ofstream("/tmp/fuse_d/MISC/card") << "0123456789ABCDEF0123456789ABCDEF";
    server_ = std::make_unique<httptest::ServerScope>();
    ASSERT_TRUE(server_->ok());
  }
  std::unique_ptr<httptest::ServerScope> server_;
};

TEST_F(Media, ListTheCard) {
  put("ZELK0007.MP4", 1000);
  put("ZELK0007.LRV", 100);
  put("QV010007.MP4", 2000);
  put("ZELK0008.JPG", 300);
  const Response r = Phone({url("/qv/qvMediaList?f=videophoto")});
  ASSERT_EQ(r.status, 200) << r.head;
  EXPECT_EQ(r.Header("Content-Type"), "application/json");
  char id[QV_CARD_ID_LEN + 1] = {};
  ASSERT_EQ(getCardIDStr(id), 0);
  EXPECT_EQ(r.body, "{\"id\":\"" + std::string(id) +
                        "\",\"media\":[{\"d\":\"100ZELKO\",\"fs\":["
                        "{\"n\":\"ZELK0007.MP4\",\"mod\":\"1700000000\",\"ls\":\"100\",\"s\":\"1000\"},"
                        "{\"n\":\"QV010007.MP4\",\"mod\":\"1700000000\",\"ls\":\"-1\",\"s\":\"2000\"},"
                        "{\"n\":\"ZELK0008.JPG\",\"mod\":\"1700000000\",\"s\":\"300\"}]}]}\n");
}

// Links on the card are not listed: a photo name that leads to a file
// outside it, a folder that leads to a folder outside it.
TEST_F(Media, ListLeavesLinksOut) {
  put("ZELK0007.MP4", 1000);
  ASSERT_EQ(system("mkdir -p /tmp/outside-card && echo secret > /tmp/outside-card/ZELK0010.JPG"), 0);
  ASSERT_EQ(symlink("/tmp/outside-card/ZELK0010.JPG", "/tmp/fuse_d/DCIM/100ZELKO/ZELK0009.JPG"), 0);
  ASSERT_EQ(symlink("/tmp/outside-card", "/tmp/fuse_d/DCIM/101ZELKO"), 0);
  const Response r = Phone({url("/qv/qvMediaList?f=videophoto")});
  ASSERT_EQ(r.status, 200) << r.head;
  EXPECT_NE(r.body.find("ZELK0007.MP4"), std::string::npos) << r.body;
  EXPECT_EQ(r.body.find("ZELK0009"), std::string::npos) << r.body;
  EXPECT_EQ(r.body.find("101ZELKO"), std::string::npos) << r.body;
  EXPECT_EQ(r.body.find("ZELK0010"), std::string::npos) << r.body;
}

// The answer to the phone's request, read until the server closes the
// connection: it does once the handler has returned, so whatever the
// handler does after its answer (the new-media flag is cleared then) is
// done. *closed tells whether the close came (not the 30 s without data).
Response listedToTheEnd(const std::string& target, bool* closed) {
  const int fd = httptest::PhoneConnect(80);
  if (fd < 0) {
    *closed = false;
    return Response();
  }
  const std::string raw = httptest::ExchangeOn(
      fd, "GET " + target + " HTTP/1.0\r\nHost: " + httptest::kCamera + "\r\n\r\n", closed);
  close(fd);
  return httptest::Parse(raw);
}

TEST_F(Media, ListAnswersAndTheNewMediaFlag) {
  csidouble::Set(QVML_CSI_NEW_MEDIA_AVAIL, std::string("\x01\x00\x00\x00", 4));
  bool closed = false;
  const Response bad = listedToTheEnd("/qv/qvMediaList?cnmf=1", &closed);
  ASSERT_TRUE(closed);
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.body, "{ \"message\": \"Required field not supported\" }");
  EXPECT_EQ(csidouble::Get(QVML_CSI_NEW_MEDIA_AVAIL), std::string("\x01\x00\x00\x00", 4));

  EXPECT_EQ(Phone({url("/qv/qvMediaList?f=raw")}).body, "{ \"message\": \"Unrecognized request\" }");

  const Response ok = listedToTheEnd("/qv/qvMediaList?f=videophoto&cnmf=1", &closed);
  ASSERT_TRUE(closed);
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(csidouble::Get(QVML_CSI_NEW_MEDIA_AVAIL), std::string(4, '\0'));

  httptest::SetU32(3, 1);  // recording
  const Response busy = Phone({url("/qv/qvMediaList")});
  EXPECT_EQ(busy.status, 503);
  EXPECT_EQ(busy.body, "{ \"message\": \"Camera is busy\" }");
}

// The media list's log lines, kept while the server runs.
std::mutex s_linesMutex;
std::vector<std::string> s_lines;
void keepLine(int, const char* text) {
  std::lock_guard<std::mutex> lock(s_linesMutex);
  s_lines.emplace_back(text);
}

class MediaListLines : public Media {
 protected:
  void SetUp() override {
    level_ = g_logLevel;
    qvLogSetSyslogSink(keepLine);
    Media::SetUp();
  }
  void TearDown() override {
    server_.reset();
    qvLogSetSyslogSink(nullptr);
    g_logLevel = level_;
  }
  // The lines the handler wrote for one request at log threshold `level`
  // (each without its " @file:line" tail), once the server has closed the
  // connection, so after the handler returned.
  std::vector<std::string> linesOf(const std::string& target, uint32_t level, int* status = nullptr) {
    {
      std::lock_guard<std::mutex> lock(s_linesMutex);
      s_lines.clear();
    }
    g_logLevel = level;
    bool closed = false;
    const Response r = listedToTheEnd(target, &closed);
    EXPECT_TRUE(closed);
    if (status != nullptr) {
      *status = r.status;
    }
    std::lock_guard<std::mutex> lock(s_linesMutex);
    std::vector<std::string> lines;
    for (const std::string& line : s_lines) {
      const size_t tail = line.rfind(" @media_list.cpp:");
      if (tail != std::string::npos) {
        lines.push_back(line.substr(0, tail));
      }
    }
    return lines;
  }

 private:
  uint32_t level_ = 0;
};

// A listing's information lines (level 4, written above threshold 3): per
// folder kind the kind and the list's entry count, the folders found, and
// per folder its number and its file count once sorted; then the cleared
// new-media flag. None of them at threshold 3.
TEST_F(MediaListLines, ListingLinesAboveThresholdThree) {
  put("ZELK0007.MP4", 10);
  put("ZELK0008.JPG", 10);
  ASSERT_EQ(system("mkdir -p /tmp/fuse_d/DCIM/101ZELKO /tmp/fuse_d/DCIM/100Z3D_R"), 0);
  httptest::WriteFile("/tmp/fuse_d/DCIM/101ZELKO/ZELK0009.JPG", 10);
  httptest::WriteFile("/tmp/fuse_d/DCIM/100Z3D_R/ZELK0010.JPG", 10);
  const std::string sorted = "UTIL_LOG_DEBUG:Sorting dir done, now sorting chaptered vids, ";
  const std::vector<std::string> expected = {
      "UTIL_LOG_DEBUG:output json dirtype Z, 4 items\n",
      "UTIL_LOG_DEBUG:2 dirs found\n",
      "UTIL_LOG_DEBUG:dir 100 found\n",
      sorted + "2 files in dir\n",
      "UTIL_LOG_DEBUG:dir 101 found\n",
      sorted + "1 files in dir\n",
      "UTIL_LOG_DEBUG:output json dirtype R, 4 items\n",
      "UTIL_LOG_DEBUG:1 dirs found\n",
      "UTIL_LOG_DEBUG:dir 100 found\n",
      sorted + "1 files in dir\n",
      "UTIL_LOG_DEBUG:output json dirtype L, 4 items\n",
      "UTIL_LOG_DEBUG:0 dirs found\n",
      "UTIL_LOG_DEBUG:CSI_NEW_MEDIA_AVAIL cleared",
  };
  int status = 0;
  EXPECT_EQ(linesOf("/qv/qvMediaList?f=videophoto&cnmf=1", 4, &status), expected);
  EXPECT_EQ(status, 200);
  EXPECT_EQ(linesOf("/qv/qvMediaList?f=videophoto&cnmf=1", 3), std::vector<std::string>());
  // An empty card writes no folder lines.
  ASSERT_EQ(system("rm -rf /tmp/fuse_d/DCIM/*"), 0);
  EXPECT_EQ(linesOf("/qv/qvMediaList?cnmf=1&f=videophoto", 4),
            std::vector<std::string>{"UTIL_LOG_DEBUG:CSI_NEW_MEDIA_AVAIL cleared"});
}

// The query's error lines (level 2, written above threshold 1). A value
// too long for the field's buffer is written as far as it was decoded,
// escaped, and the line cut at its length.
TEST_F(MediaListLines, QueryErrorLinesAboveThresholdOne) {
  const std::string tooLong = "/qv/qvMediaList?f=%01%0a" + std::string(3000, 'a');
  const struct {
    std::string target;
    int status;
    std::string line;
  } cases[] = {
      {"/qv/qvMediaList?cnmf=yes&f=videophoto", 200,
       "UTIL_LOG_ERROR:Error parsing clear new media flag (cnmf) - will not clear flag"},
      {"/qv/qvMediaList?f=videophoto&f=ses", 400, "UTIL_LOG_ERROR:Field 'f' found multiple times\n"},
      {"/qv/qvMediaList?f=", 400, "UTIL_LOG_ERROR:Field 'f' has empty value\n"},
      {"/qv/qvMediaList?cnmf=1", 400, "UTIL_LOG_ERROR:Field 'f' not found\n"},
      {tooLong, 400,
       ("UTIL_LOG_ERROR:Insufficient storage for f=\\x01\\x0a" + std::string(3000, 'a')).substr(0, 349)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target.substr(0, 60));
    int status = 0;
    EXPECT_EQ(linesOf(c.target, 2, &status), std::vector<std::string>{c.line});
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(linesOf(c.target, 1), std::vector<std::string>());
  }
}

TEST_F(Media, DeleteAFileAndChapters) {
  put("ZELK0001.JPG", 10);
  Response r = Phone({url("/qv/qvMediaOp?p=del&f=100ZELKO/ZELK0001.JPG")});
  ASSERT_EQ(r.status, 200) << r.head;
  EXPECT_EQ(r.body, "{ \"status\":\"0\"}\r\n");
  EXPECT_FALSE(exists("ZELK0001.JPG"));

  r = Phone({url("/qv/qvMediaOp?p=del&f=../MISC/card")});
  EXPECT_EQ(r.body, "{ \"status\":\"3\",\"errno\":\"Success(0)\"}\r\n");

  put("ZELK0012.MP4", 10);
  put("ZELK0012.LRV", 10);
  put("ZELK0012.THM", 10);
  put("QV010012.MP4", 20);
  r = Phone({url("/qv/qvMediaOp?p=delcv&fd=100&fn=12&c=0&tc=2")});
  EXPECT_EQ(
      r.body,
      "{\"success\":\"1\",\"valid\":\"1\",\"status\":\"0\",\"remaining_chapters\":\"1\",\"error_str\":\"\"}"
      "\r\n");
  EXPECT_TRUE(exists("ZELK0012.MP4"));
  EXPECT_FALSE(exists("QV010012.MP4"));
  EXPECT_FALSE(exists("ZELK0012.LRV"));
  EXPECT_TRUE(exists("ZELK0012.THM"));

  // Listed again, the video is one chapter of the old chapter's size.
  const std::string listed = Phone({url("/qv/qvMediaList")}).body;
  EXPECT_NE(listed.find("{\"n\":\"ZELK0012.MP4\",\"mod\":\"1700000000\",\"ls\":\"-1\",\"s\":\"20\"}"),
            std::string::npos)
      << listed;
}

// Empty photos ZELK0001.JPG to ZELK9999.JPG in each of the folders 101ZELKO
// onwards.
void putMany(int folders) {
  for (int folder = 101; folder < 101 + folders; ++folder) {
    const std::string dir = "/tmp/fuse_d/DCIM/" + std::to_string(folder) + "ZELKO";
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    for (int i = 1; i <= 9999; ++i) {
      char name[32];
      snprintf(name, sizeof name, "/ZELK%04d.JPG", i);
      const int fd = open((dir + name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      ASSERT_GE(fd, 0) << dir << name;
      close(fd);
    }
  }
}

// Runs the requests at once, each in a thread of its own.
std::vector<Response> together(const std::vector<std::vector<std::string>>& requests) {
  std::vector<Response> responses(requests.size());
  std::vector<std::thread> threads;
  for (size_t i = 0; i < requests.size(); ++i) {
    threads.emplace_back([&responses, &requests, i] { responses[i] = Phone(requests[i]); });
  }
  for (std::thread& t : threads) {
    t.join();
  }
  return responses;
}

// While one phone's answer is stuck, seven other phones list the card and
// one asks for the status: with the stuck one that is every worker of the
// web server. Each is answered as on a quiet camera; a listing that waited
// for the stuck one would wait for as long as that phone reads nothing,
// and the status behind it too. The waits allow for a loaded machine and
// stay far below that.
TEST_F(Media, StalledListReaderHoldsUpNoOtherPhone) {
  httptest::SetCameraIdentity();
  fakectld::FakeControlDaemon daemon;
  ASSERT_TRUE(daemon.ok());
  const std::vector<uint8_t> state = {'{', '"', 's', '"', ':', '1', '}'};
  daemon.Script(fakectld::AnswerWithData(0, state));  // the quiet camera's
  daemon.Script(fakectld::AnswerWithData(0, state));  // beside the stalled phone
  // About 1.4 MB of answer for 29,997 photos, far more than the socket
  // buffers on the way hold.
  putMany(3);
  const std::vector<std::string> list = {"--max-time", "10", url("/qv/qvMediaList")};
  const std::vector<std::string> status = {"--max-time", "10", url("/qv/qvControl/status")};
  const Response quietList = Phone(list);
  ASSERT_EQ(quietList.status, 200) << quietList.head;
  ASSERT_GT(quietList.body.size(), 1000000u);
  const Response quietStatus = Phone(status);
  ASSERT_EQ(quietStatus.status, 200) << quietStatus.head;

  const int stalled = httptest::StalledRequest(80, "/qv/qvMediaList");
  ASSERT_GE(stalled, 0);
  std::vector<std::vector<std::string>> requests(7, list);
  requests.push_back(status);
  const std::vector<Response> busy = together(requests);
  for (size_t i = 0; i < 7; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(busy[i].exitCode, 0);
    EXPECT_EQ(busy[i].status, 200) << busy[i].head;
    EXPECT_TRUE(busy[i].body == quietList.body) << busy[i].body.size() << " bytes";
  }
  EXPECT_EQ(busy[7].exitCode, 0);
  EXPECT_EQ(busy[7].status, quietStatus.status) << busy[7].head;
  EXPECT_EQ(busy[7].body, quietStatus.body);

  // Once the phone reads again its answer comes whole.
  bool closed = false;
  const Response late = httptest::Parse(httptest::ExchangeOn(stalled, "", &closed, 20000, 8u << 20));
  close(stalled);
  EXPECT_TRUE(closed);
  EXPECT_EQ(late.status, 200);
  EXPECT_TRUE(late.body == quietList.body) << late.body.size() << " bytes";
}

// The same for the metadata: a phone that stops reading a video's large
// THM thumbnail holds up no other phone's thumbnail.
TEST_F(Media, StalledThumbnailReaderHoldsUpNoOtherPhone) {
  put("ZELK0001.MP4", 10);
  put("ZELK0001.THM", 4u << 20);
  put("ZELK0002.MP4", 10);
  put("ZELK0002.THM", 5000);
  const std::vector<std::string> small = {"--max-time", "10",
                                          url("/qv/qvMediaMetadata?p=100ZELKO/ZELK0002.MP4")};
  const int stalled = httptest::StalledRequest(80, "/qv/qvMediaMetadata?p=100ZELKO/ZELK0001.MP4");
  ASSERT_GE(stalled, 0);
  const std::vector<Response> busy = together(std::vector<std::vector<std::string>>(3, small));
  for (const Response& r : busy) {
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.status, 200) << r.head;
    EXPECT_TRUE(r.body == httptest::FileContents(std::string(kDir) + "/ZELK0002.THM")) << r.body.size();
  }
  bool closed = false;
  const Response late = httptest::Parse(httptest::ExchangeOn(stalled, "", &closed, 20000, 8u << 20));
  close(stalled);
  EXPECT_TRUE(closed);
  EXPECT_EQ(late.status, 200);
  EXPECT_TRUE(late.body == httptest::FileContents(std::string(kDir) + "/ZELK0001.THM")) << late.body.size();
}

}  // namespace
