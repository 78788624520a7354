// Static files as the phone downloads them: pages under the document root
// and media under "/videos/DCIM" (the card at /tmp/fuse_d), with validators,
// conditional requests, byte ranges that resume a download to the same
// bytes, files over 4 GiB, directories, hidden thumbnails, and request paths
// made of long runs of '/'.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "http_fixture.h"
#include "qvtest/csi_double.h"
#include "qvtest/fake_ctld.h"
#include "qvtest/sandbox.h"

namespace {

using httptest::Phone;
using httptest::Response;

constexpr uint64_t kBig = 5ull * 1024 * 1024 * 1024;  // 5 GiB, sparse
constexpr const char* kDir = "/tmp/fuse_d/DCIM/100QVPRO";
// The installed web root is read-only here: these pages live in a root of
// the test's own.
constexpr const char* kRoot = "/tmp/www";

HttpServerConfig filesConfig() {
  HttpServerConfig config = qvhttp_default_config();
  for (auto& option : config.options) {
    if (option.first == "document_root") {
      option.second = kRoot;
    }
  }
  return config;
}

std::string url(const std::string& path) {
  return "http://" + std::string(httptest::kCamera) + path;
}

class Files : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    mkdir("/tmp/fuse_d/DCIM", 0755);
    mkdir(kDir, 0755);
    httptest::WriteFile(std::string(kDir) + "/QV010001.MP4", 3 * 1000 * 1000 + 17);
    httptest::WriteFile(std::string(kDir) + "/QV010001.LRV", 4000);
    httptest::WriteFile(std::string(kDir) + "/QV010001.THM", 300);
    mkdir(kRoot, 0755);
    httptest::WriteFile(std::string(kRoot) + "/page.txt", 200);
    std::ofstream(std::string(kRoot) + "/index.html") << "<html>index</html>\n";
    httptest::MakeSparse(std::string(kDir) + "/QV020001.MP4", kBig);
    // Marker bytes around the 4 GiB boundary.
    FILE* big = std::fopen((std::string(kDir) + "/QV020001.MP4").c_str(), "r+");
    fseeko(big, static_cast<off_t>(4294967290ull), SEEK_SET);
    std::fputs("across-4GiB-mark", big);
    std::fclose(big);
  }
  void SetUp() override {
    csidouble::Reset();
    httptest::SetAccessMode(0);
    server_ = std::make_unique<httptest::ServerScope>(filesConfig());
    ASSERT_TRUE(server_->ok());
  }
  fakectld::FakeControlDaemon daemon_;  // for the control paths among the slashes
  std::unique_ptr<httptest::ServerScope> server_;
};

TEST_F(Files, PageWithItsHeaders) {
  const Response r = Phone({url("/page.txt")});
  ASSERT_EQ(r.status, 200) << r.head;
  EXPECT_EQ(r.body, httptest::FileContents(std::string(kRoot) + "/page.txt"));
  EXPECT_EQ(r.Header("Content-Length"), "200");
  EXPECT_EQ(r.Header("Content-Type"), "text/plain");
  EXPECT_EQ(r.Header("Accept-Ranges"), "bytes");
  EXPECT_EQ(r.Header("Cache-Control"), "max-age=3600");
  EXPECT_EQ(r.Header("Connection"), "close");
  EXPECT_FALSE(r.Header("Etag").empty());
  EXPECT_FALSE(r.Header("Last-Modified").empty());
  EXPECT_FALSE(r.Header("Date").empty());

  const Response index = Phone({url("/")});
  EXPECT_EQ(index.status, 200);
  EXPECT_EQ(index.Header("Content-Type"), "text/html");
  EXPECT_EQ(index.body, "<html>index</html>\n");
}

TEST_F(Files, ConditionalRequests) {
  const Response first = Phone({url("/page.txt")});
  const std::string etag = first.Header("Etag");
  const std::string modified = first.Header("Last-Modified");
  Response r = Phone({"-H", "If-None-Match: " + etag, url("/page.txt")});
  EXPECT_EQ(r.status, 304);
  EXPECT_TRUE(r.body.empty());
  EXPECT_EQ(r.Header("Etag"), etag);
  EXPECT_EQ(Phone({"-H", "If-None-Match: \"other\"", url("/page.txt")}).status, 200);
  EXPECT_EQ(Phone({"-H", "If-Modified-Since: " + modified, url("/page.txt")}).status, 304);
  EXPECT_EQ(Phone({"-H", "If-Modified-Since: Thu, 01 Jan 2004 00:00:00 GMT", url("/page.txt")}).status, 200);
}

TEST_F(Files, InterruptedDownloadResumesToTheSameBytes) {
  const std::string path = std::string(kDir) + "/QV010001.MP4";
  const std::string part = "/tmp/resumed.MP4";
  unlink(part.c_str());
  int status = -1;
  // The first part, as a transfer cut short would leave it.
  qvtest::RunOnPhone({"curl", "-s", "-r", "0-999999", "-o", part, url("/videos/DCIM/100QVPRO/QV010001.MP4")},
                     &status);
  ASSERT_EQ(status, 0);
  ASSERT_EQ(httptest::FileContents(part).size(), 1000000u);
  const std::string code = qvtest::RunOnPhone(
      {"curl", "-s", "-C", "-", "-o", part, "-w", "%{http_code}", url("/videos/DCIM/100QVPRO/QV010001.MP4")},
      &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(code, "206");
  EXPECT_EQ(httptest::FileContents(part), httptest::FileContents(path));

  const Response r = Phone({"-r", "1000000-", url("/videos/DCIM/100QVPRO/QV010001.MP4")});
  EXPECT_EQ(r.status, 206);
  EXPECT_EQ(r.Header("Content-Range"), "bytes 1000000-3000016/3000017");
  EXPECT_EQ(r.Header("Content-Length"), "2000017");
}

TEST_F(Files, RangesAndValidators) {
  const std::string media = url("/videos/DCIM/100QVPRO/QV010001.LRV");
  const std::string content = httptest::FileContents(std::string(kDir) + "/QV010001.LRV");
  Response r = Phone({"-r", "-100", media});
  EXPECT_EQ(r.status, 206);
  EXPECT_EQ(r.Header("Content-Range"), "bytes 3900-3999/4000");
  EXPECT_EQ(r.body, content.substr(3900));
  EXPECT_EQ(r.Header("Content-Type"), "video/mp4");

  r = Phone({"-r", "4000-", media});
  EXPECT_EQ(r.status, 416);
  EXPECT_EQ(r.Header("Content-Range"), "bytes */4000");

  // A resumed download of a file that changed meanwhile gets the whole file.
  const std::string etag = Phone({media}).Header("Etag");
  r = Phone({"-r", "10-19", "-H", "If-Range: " + etag, media});
  EXPECT_EQ(r.status, 206);
  EXPECT_EQ(r.body, content.substr(10, 10));
  r = Phone({"-r", "10-19", "-H", "If-Range: \"stale\"", media});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, content);
}

TEST_F(Files, FileOverFourGiB) {
  const std::string media = "/videos/DCIM/100QVPRO/QV020001.MP4";
  Response r = Phone({"-r", "4294967290-4294967305", url(media)});
  ASSERT_EQ(r.status, 206) << r.head;
  EXPECT_EQ(r.Header("Content-Range"), "bytes 4294967290-4294967305/5368709120");
  EXPECT_EQ(r.Header("Content-Length"), "16");
  EXPECT_EQ(r.body, "across-4GiB-mark");

  r = Phone({"-r", "-10", url(media)});
  EXPECT_EQ(r.Header("Content-Range"), "bytes 5368709110-5368709119/5368709120");

  // The whole file: read the head, then hang up.
  r = httptest::Parse(httptest::RawExchange(httptest::kCamera, 80,
                                            "GET " + media + " HTTP/1.1\r\nHost: camera\r\n\r\n", 4096));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.Header("Content-Length"), "5368709120");
  EXPECT_EQ(r.Header("Etag").find(".5368709120\""), r.Header("Etag").size() - 12);
}

TEST_F(Files, DirectoriesAndHiddenThumbnails) {
  Response r = Phone({url("/videos/DCIM/100QVPRO")});
  EXPECT_EQ(r.status, 301);
  EXPECT_EQ(r.Header("Location"), "/videos/DCIM/100QVPRO/");
  r = Phone({url("/videos/DCIM/100QVPRO/")});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.Header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(r.body.find("href=\"QV010001.MP4\""), std::string::npos);
  EXPECT_NE(r.body.find("href=\"QV010001.LRV\""), std::string::npos);
  EXPECT_EQ(r.body.find("THM"), std::string::npos);
  r = Phone({url("/videos/DCIM/100QVPRO/QV010001.THM")});
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, "Error 404: Not Found\nNot found");
  EXPECT_EQ(Phone({url("/videos/DCIM/100QVPRO/NONE.MP4")}).status, 404);
}

TEST_F(Files, CompressedCopyForAMissingFile) {
  httptest::WriteFile(std::string(kRoot) + "/app.js.gz", 100);
  Response r = Phone({"-H", "Accept-Encoding: gzip", url("/app.js")});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.Header("Content-Encoding"), "gzip");
  EXPECT_EQ(r.Header("Content-Type"), "application/javascript");
  EXPECT_EQ(r.body.size(), 100u);
  EXPECT_EQ(Phone({url("/app.js")}).status, 404);
}

std::string repeat(const std::string& text, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out += text;
  }
  return out;
}

// Paths of long runs of '/', plain or percent-encoded, that lead to a
// directory: the cleaned path is much shorter than the request's, and the
// web server's own file path reads past its copy of the cleaned path when it
// checks for the trailing '/'. This server answers such requests with its
// own file path, never the web server's.
TEST_F(Files, LongRunsOfSlashes) {
  for (size_t n : {2u, 100u, 1000u, 4000u}) {
    const std::string run(n, '/');
    const std::string encoded = "/" + repeat("%2F", n);
    for (const std::string& path :
         {run, run + "videos/DCIM", "/videos/DCIM" + run, "/videos/DCIM/100QVPRO" + run,
          "/qv/qvControl" + run, run + "." + run, encoded + "videos/DCIM", "/videos" + encoded + "DCIM",
          encoded + "videos/DCIM" + run, "/" + repeat("%2e%2F", n) + "videos/DCIM/100QVPRO", encoded}) {
      SCOPED_TRACE(std::to_string(n) + " " + path.substr(0, 24));
      const Response r = httptest::Parse(
          httptest::RawExchange(httptest::kCamera, 80, "GET " + path + " HTTP/1.1\r\nHost: camera\r\n\r\n"));
      EXPECT_GT(r.status, 0);
      EXPECT_NE(r.status, 500);
    }
  }
  Response r = httptest::Parse(httptest::RawExchange(
      httptest::kCamera, 80, "GET ////////videos/DCIM HTTP/1.1\r\nHost: camera\r\n\r\n"));
  EXPECT_EQ(r.status, 301);
  EXPECT_EQ(r.Header("Location"), "/videos/DCIM/");
  r = httptest::Parse(httptest::RawExchange(
      httptest::kCamera, 80, "GET /" + repeat("%2F", 3000) + "videos/DCIM HTTP/1.1\r\nHost: camera\r\n\r\n"));
  EXPECT_EQ(r.status, 301);
  EXPECT_EQ(r.Header("Location"), "/videos/DCIM/");
  EXPECT_EQ(Phone({url("/page.txt")}).status, 200);
}

}  // namespace

namespace {

// Links on the card (or in the web root) that lead out of the folder they
// are served from, and special files named like media: nothing outside is
// served or listed, and nothing hangs.
TEST_F(Files, LinksOutOfTheCardAreNotFollowed) {
  mkdir("/tmp/outside", 0755);
  std::ofstream("/tmp/outside/secret.txt") << "outside the card\n";
  chmod("/tmp/outside/secret.txt", 0600);
  const std::string dcim = "/tmp/fuse_d/DCIM";
  const struct {
    std::string link;
    std::string target;
  } links[] = {
      {std::string(kDir) + "/LINK0001.JPG", "/tmp/outside/secret.txt"},
      {dcim + "/out", "/tmp/outside"},
      {dcim + "/root", "/"},
      {std::string(kRoot) + "/up", "/tmp/outside"},
      {std::string(kRoot) + "/passwd.txt", "/etc/passwd"},
  };
  for (const auto& l : links) {
    unlink(l.link.c_str());
    ASSERT_EQ(symlink(l.target.c_str(), l.link.c_str()), 0) << l.link;
  }
  const std::string fifo = std::string(kDir) + "/PIPE0001.MP4";
  unlink(fifo.c_str());
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);

  for (const char* path :
       {"/videos/DCIM/100QVPRO/LINK0001.JPG", "/videos/DCIM/out/secret.txt", "/videos/DCIM/out/",
        "/videos/DCIM/out", "/videos/DCIM/root/etc/passwd", "/videos/DCIM/root/tmp/outside/secret.txt",
        "/up/secret.txt", "/up/", "/passwd.txt", "/videos/DCIM/100QVPRO/PIPE0001.MP4"}) {
    SCOPED_TRACE(path);
    const Response r = Phone({url(path)});
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.body.find("outside the card"), std::string::npos);
    EXPECT_EQ(r.body.find("root:"), std::string::npos);
  }
  // A compressed copy that is a link is no stand-in either.
  unlink((std::string(kRoot) + "/gone.js.gz").c_str());
  ASSERT_EQ(symlink("/tmp/outside/secret.txt", (std::string(kRoot) + "/gone.js.gz").c_str()), 0);
  EXPECT_EQ(Phone({"-H", "Accept-Encoding: gzip", url("/gone.js")}).status, 404);

  // Listings leave the links and the FIFO out and still show the real files.
  Response r = Phone({url("/videos/DCIM/100QVPRO/")});
  ASSERT_EQ(r.status, 200);
  EXPECT_NE(r.body.find("href=\"QV010001.MP4\""), std::string::npos);
  EXPECT_EQ(r.body.find("LINK0001"), std::string::npos);
  EXPECT_EQ(r.body.find("PIPE0001"), std::string::npos);
  r = Phone({url("/videos/DCIM/")});
  ASSERT_EQ(r.status, 200);
  EXPECT_NE(r.body.find("href=\"100QVPRO/\""), std::string::npos);
  EXPECT_EQ(r.body.find("href=\"out/\""), std::string::npos);
  EXPECT_EQ(r.body.find("href=\"root/\""), std::string::npos);

  // Real files beside them are served as before.
  EXPECT_EQ(Phone({url("/videos/DCIM/100QVPRO/QV010001.LRV")}).status, 200);
  EXPECT_EQ(Phone({url("/page.txt")}).status, 200);
  for (const auto& l : links) {
    unlink(l.link.c_str());
  }
  unlink(fifo.c_str());
  unlink((std::string(kRoot) + "/gone.js.gz").c_str());
}

// A percent-encoded NUL cuts the decoded path short: "...JPG%00.txt" would
// be served as the photo. It is refused, on file paths and handler paths.
TEST_F(Files, EncodedNulIsRefused) {
  for (const char* path : {"/videos/DCIM/100QVPRO/QV010001.LRV%00.txt", "/page.txt%00", "/page.txt%00.html",
                           "/videos/DCIM/100QVPRO%00/QV010001.LRV", "/qv/qvControl%00/x"}) {
    SCOPED_TRACE(path);
    const Response r = httptest::Parse(httptest::RawExchange(
        httptest::kCamera, 80, std::string("GET ") + path + " HTTP/1.1\r\nHost: camera\r\n\r\n"));
    EXPECT_EQ(r.status, 400);
  }
  EXPECT_EQ(Phone({url("/videos/DCIM/100QVPRO/QV010001.LRV%00.txt")}).status, 400);
  EXPECT_EQ(Phone({url("/videos/DCIM/100QVPRO/QV010001.LRV")}).status, 200);
}

// Query values are judged where they are read. The media list's filter
// ends at its first decoded NUL: "videophoto%00x" is "videophoto", and
// "%00" alone is an empty filter, refused with 400. The pairing completion stores the phone's
// name as decoded, NULs too. The control road hands the other
// values on as they stand: the clock's form reads "%" and two hexadecimal
// digits as one number, so "%00" is a zero there (a full hour, minute 0,
// second 0, midnight, the year 2000). A static page does not read its
// query.
TEST_F(Files, EncodedNulInAQueryValue) {
  const Response empty = Phone({url("/qv/qvMediaList?f=%00")});
  EXPECT_EQ(empty.status, 400) << empty.head;
  EXPECT_EQ(empty.Header("Connection"), "close");
  const Response cut = Phone({url("/qv/qvMediaList?f=videophoto%00x")});
  const Response plain = Phone({url("/qv/qvMediaList?f=videophoto")});
  EXPECT_EQ(cut.status, 200) << cut.head;
  EXPECT_EQ(cut.body, plain.body);
  // The phone name is stored as decoded, its NUL too (no network manager
  // answers the pairing here: the name is stored before it is asked).
  Phone({url("/qv/qvControl/command/wireless/pair/complete?success=1&deviceName=ph%00one")});
  EXPECT_EQ(csidouble::Get(86), std::string("ph\0one", 6));

  // NULs at the end of a value cut nothing: the media list and the media
  // metadata answer as they do without them (the pairing name and the
  // execute arguments drop them the same way).
  const struct {
    const char* withNul;
    const char* without;
  } trailing[] = {
      {"/qv/qvMediaList?f=videophoto%00", "/qv/qvMediaList?f=videophoto"},
      {"/qv/qvMediaList?f=videophoto&cnmf=0%00%00", "/qv/qvMediaList?f=videophoto&cnmf=0"},
      {"/qv/qvMediaMetadata?t=dur%00&p=100QVPRO/QV010001.MP4%00",
       "/qv/qvMediaMetadata?t=dur&p=100QVPRO/QV010001.MP4"},
      {"/qv/qvMediaMetadata?p=100QVPRO/QV010001.THM%00", "/qv/qvMediaMetadata?p=100QVPRO/QV010001.THM"},
  };
  for (const auto& t : trailing) {
    SCOPED_TRACE(t.withNul);
    const Response expected = Phone({url(t.without)});
    const Response r = Phone({url(t.withNul)});
    EXPECT_NE(r.status, 400) << r.head << r.body;
    EXPECT_EQ(r.status, expected.status) << r.head << r.body;
    EXPECT_EQ(r.body, expected.body);
  }

  const struct {
    const char* p;
    std::vector<uint8_t> sent;  // command 6: the year (big-endian), month, day, hour, minute, second
  } clocks[] = {
      {"%1a%0c%0e%0c%00%00", {0x07, 0xEA, 0x0C, 0x0E, 0x0C, 0x00, 0x00}},
      {"%00%01%01%00%00%00", {0x07, 0xD0, 0x01, 0x01, 0x00, 0x00, 0x00}},
  };
  for (const auto& c : clocks) {
    SCOPED_TRACE(c.p);
    const size_t before = daemon_.Commands().size();
    const Response r = Phone({url(std::string("/qv/qvControl/command/setup/date_time?p=") + c.p)});
    EXPECT_EQ(r.status, 200) << r.head << r.body;
    const std::vector<fakectld::Command> commands = daemon_.Commands();
    ASSERT_EQ(commands.size(), before + 1);
    EXPECT_EQ(commands.back().id, 6u);
    EXPECT_EQ(commands.back().arg, c.sent);
  }

  for (const char* path : {"/page.txt?v=%00", "/page.txt?a=1&v=%0", "/page.txt?v=%01", "/page.txt?v=%2500",
                           "/page.txt?v=%0a&w=%0F"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(Phone({url(path)}).status, 200);
  }
}

}  // namespace

namespace {

using Clock = std::chrono::steady_clock;

// Requests whose body framing two readers could take apart differently are
// refused with 400 and the connection closed; a refused upload (411, or
// the free space's status 1) is answered and closed at once instead of
// waiting for the client to go.
TEST_F(Files, AmbiguousFramingAndRefusedUploadsClose) {
  const struct {
    const char* request;
    int status;
  } cases[] = {
      {"GET /page.txt HTTP/1.1\r\nHost: camera\r\nContent-Length: 5\r\nContent-Length: 50\r\n\r\n", 400},
      {"GET /page.txt HTTP/1.1\r\nHost: camera\r\nContent-Length: 4\r\nTransfer-Encoding: chunked\r\n\r\n"
       "0\r\n\r\n",
       400},
      {"POST /qv/qvUpdate HTTP/1.1\r\nHost: camera\r\nTransfer-Encoding: chunked\r\nContent-Length: "
       "3\r\n\r\n",
       400},
      {"POST /qv/qvUpdate HTTP/1.1\r\nHost: camera\r\nContent-Type: multipart/form-data; boundary=x\r\n"
       "Content-Length: 999999999999\r\n\r\n",
       200},
      {"POST /qv/qvUpdate HTTP/1.1\r\nHost: camera\r\nContent-Type: multipart/form-data; boundary=x\r\n\r\n",
       411},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    const int fd = httptest::PhoneConnect(80);
    ASSERT_GE(fd, 0);
    const Clock::time_point start = Clock::now();
    bool closed = false;
    // The client stays connected and silent: only the server can end it.
    const Response r = httptest::Parse(httptest::ExchangeOn(fd, c.request, &closed, 60000));
    const auto waited = Clock::now() - start;
    close(fd);
    EXPECT_EQ(r.status, c.status);
    EXPECT_TRUE(closed);
    // The old behaviour held the connection for the 30 s request time-out
    // and more; a closing answer comes at once, the limit only allows for
    // a loaded machine.
    EXPECT_LT(waited, std::chrono::seconds(10));
  }
  // The same values twice are one length.
  const int fd = httptest::PhoneConnect(80);
  ASSERT_GE(fd, 0);
  const Response r = httptest::Parse(httptest::ExchangeOn(
      fd, "GET /page.txt HTTP/1.1\r\nHost: camera\r\nContent-Length: 0\r\nContent-Length: 0\r\n\r\n"));
  close(fd);
  EXPECT_EQ(r.status, 200);
}

// A Content-Length is one decimal number that fits: a list, a sign, hex,
// blanks inside the number or a value beyond 2^63-1 could be read as
// another length by the next reader, so each is a 400 and the connection
// is closed at once (a negative or empty value the web server refuses
// itself, with 411). Plain numbers, with leading zeros or blanks around
// them, are still served.
TEST_F(Files, MalformedContentLengthRefused) {
  const struct {
    const char* value;
    int status;
  } cases[] = {
      {"0, 5", 400},
      {"5,5", 400},
      {"+5", 400},
      {"-5", 411},
      {"-0", 400},
      {"0x5", 400},
      {"5a", 400},
      {"5 5", 400},
      {"5\t5", 400},
      {"", 411},
      {"18446744073709551616", 400},  // 2^64
      {"18446744073709551615", 400},  // 2^64-1
      {"9223372036854775808", 400},   // 2^63
      {"99999999999999999999999999", 400},
      {"0", 200},
      {"000", 200},
      {" 0 ", 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("Content-Length: '") + c.value + "'");
    const int fd = httptest::PhoneConnect(80);
    ASSERT_GE(fd, 0);
    const Clock::time_point start = Clock::now();
    bool closed = false;
    const Response r = httptest::Parse(httptest::ExchangeOn(
        fd, std::string("GET /page.txt HTTP/1.1\r\nHost: camera\r\nContent-Length: ") + c.value + "\r\n\r\n",
        &closed, 60000));
    const auto waited = Clock::now() - start;
    close(fd);
    EXPECT_EQ(r.status, c.status);
    EXPECT_TRUE(closed);
    EXPECT_LT(waited, std::chrono::seconds(4));
  }
}

}  // namespace
