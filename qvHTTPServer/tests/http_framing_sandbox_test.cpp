// Every kind of answer the phone can get, read by strict HTTP/1.1 readers:
// the control road (settings description, status, errors, no content),
// the media list, operation and metadata paths, the legacy paths, the
// firmware-update form, the certificate exchange, the web server's own
// errors and the requests it does not serve itself ("OPTIONS *", an HTTP
// version it does not speak). Each answer ends its header lines with CRLF,
// states the length of its body or sends it in chunks, and says
// "Connection: close", since the server closes every connection after its
// answer; the media database's answers alone name only their content type
// and end their body with the close. The raw bytes are checked here,
// python3's http.client on the phone must read each answer whole and then
// ask again on the same connection object, as a keep-alive client does, and
// curl --http1.1 must read each answer whole.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "http_fixture.h"
#include "qvErrno.h"
#include "qvcontrol.h"
#include "qvcontrol_if.h"
#include "qvtest/csi_double.h"
#include "qvtest/fake_ctld.h"
#include "qvtest/sandbox.h"

namespace {

struct Framed {
  bool ok = false;
  std::string why;  // what is wrong, when not ok
  int status = 0;
  std::string body;  // decoded
};

bool allDigits(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// Reads a whole answer as a strict HTTP/1.1 reader does, and holds it to
// saying "Connection: close".
Framed readStrictly(const std::string& raw) {
  Framed f;
  const size_t headEnd = raw.find("\r\n\r\n");
  if (headEnd == std::string::npos) {
    f.why = "no CRLF CRLF after the header lines";
    return f;
  }
  const std::string head = raw.substr(0, headEnd + 2);
  for (size_t i = 0; i < head.size(); ++i) {
    if ((head[i] == '\n' && (i == 0 || head[i - 1] != '\r')) ||
        (head[i] == '\r' && (i + 1 == head.size() || head[i + 1] != '\n'))) {
      f.why = "a header line not ended by CRLF at byte " + std::to_string(i);
      return f;
    }
  }
  std::vector<std::string> lines;
  for (size_t at = 0; at < head.size();) {
    const size_t end = head.find("\r\n", at);
    lines.push_back(head.substr(at, end - at));
    at = end + 2;
  }
  // "HTTP/1.1 " three digits, a blank and the reason.
  const std::string& statusLine = lines[0];
  if (statusLine.compare(0, 9, "HTTP/1.1 ") != 0 || statusLine.size() < 13 ||
      !allDigits(statusLine.substr(9, 3)) || statusLine[12] != ' ') {
    f.why = "status line '" + statusLine + "'";
    return f;
  }
  f.status = std::atoi(statusLine.c_str() + 9);
  std::vector<std::string> lengths;
  bool chunked = false;
  bool closes = false;
  for (size_t i = 1; i < lines.size(); ++i) {
    const size_t colon = lines[i].find(':');
    if (colon == std::string::npos || colon == 0 || lines[i][colon - 1] == ' ') {
      f.why = "header line '" + lines[i] + "'";
      return f;
    }
    std::string name = lines[i].substr(0, colon);
    for (char& c : name) {
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    const size_t start = lines[i].find_first_not_of(' ', colon + 1);
    const std::string value = start == std::string::npos ? "" : lines[i].substr(start);
    if (name == "content-length") {
      lengths.push_back(value);
    } else if (name == "connection") {
      closes = value == "close";
    } else if (name == "transfer-encoding") {
      chunked = value == "chunked";
      if (!chunked) {
        f.why = "Transfer-Encoding '" + value + "'";
        return f;
      }
    }
  }
  const std::string rest = raw.substr(headEnd + 4);
  const bool bodiless = f.status / 100 == 1 || f.status == 204 || f.status == 304;
  if (bodiless) {
    if (!lengths.empty() || chunked || !rest.empty()) {
      f.why = "a body or its length on a status without one";
      return f;
    }
  } else if (chunked) {
    if (!lengths.empty()) {
      f.why = "Content-Length beside chunks";
      return f;
    }
    size_t at = 0;
    for (;;) {
      const size_t end = rest.find("\r\n", at);
      if (end == std::string::npos || end == at ||
          rest.substr(at, end - at).find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
        f.why = "chunk size line at " + std::to_string(at);
        return f;
      }
      const size_t size = std::stoul(rest.substr(at, end - at), nullptr, 16);
      at = end + 2;
      if (size == 0) {
        if (rest.substr(at) != "\r\n") {
          f.why = "bytes after the last chunk";
          return f;
        }
        break;
      }
      if (rest.size() < at + size + 2 || rest.compare(at + size, 2, "\r\n") != 0) {
        f.why = "chunk of " + std::to_string(size) + " bytes cut";
        return f;
      }
      f.body += rest.substr(at, size);
      at += size + 2;
    }
  } else {
    if (lengths.size() != 1 || !allDigits(lengths[0])) {
      f.why = "no single Content-Length and no chunks";
      return f;
    }
    if (std::stoull(lengths[0]) != rest.size()) {
      f.why = "Content-Length " + lengths[0] + " for " + std::to_string(rest.size()) + " bytes";
      return f;
    }
    f.body = rest;
  }
  // The server closes every connection after its answer: a keep-alive
  // client that is not told so sends its next request into a closed one.
  if (!closes) {
    f.why = "no Connection: close";
    return f;
  }
  f.ok = true;
  return f;
}

// The media database's answer as a strict HTTP/1.1 reader takes one that
// states no length: the status line, the content type alone, the empty
// line, then the body up to the close.
Framed readToTheClose(const std::string& raw) {
  Framed f;
  const size_t headEnd = raw.find("\r\n\r\n");
  const std::string head = headEnd == std::string::npos ? raw : raw.substr(0, headEnd + 4);
  const size_t lineEnd = head.find("\r\n");
  const std::string statusLine = head.substr(0, lineEnd);
  if (statusLine.size() != 13 || statusLine.compare(0, 9, "HTTP/1.1 ") != 0 ||
      !allDigits(statusLine.substr(9, 3)) || statusLine[12] != ' ' ||
      head.substr(lineEnd) != "\r\nContent-Type: application/json\r\n\r\n") {
    f.why = "not the status line and the content type alone: '" + head + "'";
    return f;
  }
  f.status = std::atoi(statusLine.c_str() + 9);
  f.body = raw.substr(headEnd + 4);
  f.ok = true;
  return f;
}

// The strict reader itself: what it takes and what it refuses.
TEST(StrictReader, TakesFramedAnswersOnly) {
  const struct {
    const char* raw;
    bool ok;
  } cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok", true},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: "
       "close\r\n\r\n2\r\nok\r\n1\r\n!\r\n0\r\n\r\n",
       true},
      {"HTTP/1.1 204 No Content\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n", true},
      {"HTTP/1.1 200 OK\r\nContent-Type: application/json\nConnection: close\n\n{}", false},
      {"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\n{}", false},
      {"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n{}", false},
      {"HTTP/1.1 200 OK\r\nContent-Length: 3\r\nConnection: close\r\n\r\n{}", false},
      {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}", false},
      {"HTTP/1.1  200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}", false},
      {"HTTP/9.9 505 HTTP Version Not Supported\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", false},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n2\r\nok\r\n", false},
      {"HTTP/1.1 204 No Content\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}", false},
      // The body of an error page up to the close is no stated length.
      {"HTTP/1.1 404 Not Found\r\nConnection: close\r\n\r\nError", false},
      // Framed, but the close is not said (or a keep-alive is).
      {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", false},
      {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: Keep-Alive\r\n\r\nok", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    EXPECT_EQ(readStrictly(c.raw).ok, c.ok) << readStrictly(c.raw).why;
  }
}

// The reader of the media database's answers takes the content type alone.
TEST(StrictReader, ToTheCloseTakesTheContentTypeAlone) {
  const struct {
    const char* raw;
    bool ok;
  } cases[] = {
      {"HTTP/1.1 200 \r\nContent-Type: application/json\r\n\r\n{}\r\n", true},
      {"HTTP/1.1 501 \r\nContent-Type: application/json\r\n\r\n", true},
      {"HTTP/1.1 200 \r\nContent-Type: application/json\r\nContent-Length: 4\r\n\r\n{}\r\n", false},
      {"HTTP/1.1 200 \r\nContent-Type: application/json\r\nConnection: close\r\n\r\n{}\r\n", false},
      {"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n{}\r\n", false},
      {"HTTP/1.1 200 \nContent-Type: application/json\n\n{}\r\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    EXPECT_EQ(readToTheClose(c.raw).ok, c.ok) << readToTheClose(c.raw).why;
  }
}

// Asks for the path twice with one http.client connection object, as a
// keep-alive client does: it sends the second request on the first's
// connection unless the first answer said the connection closes. One line
// per answer: the status and the length of the body read, or "ERROR" and
// why. An answer that states neither its length nor chunks is read up to
// the connection's close, and its length follows "to-close".
constexpr const char* kPythonReader = R"(
import http.client, sys
c = http.client.HTTPConnection(sys.argv[1], int(sys.argv[2]), timeout=30)
for _ in range(2):
    try:
        c.request("GET", sys.argv[3])
        r = c.getresponse()
        framed = r.length is not None or r.chunked or r.status in (204, 304)
        body = r.read()
        print(r.status, len(body) if framed else "to-close %d" % len(body))
    except Exception as e:
        print("ERROR", type(e).__name__, str(e).replace("\n", " "))
        c.close()
c.close()
)";

// A row of the test that hands the control daemon's answer back as the
// handler's result.
int daemonCode(const char*, void*, unsigned short) {
  return qvcontrol_send_command_param_response(QVCONTROL_GET_ALL_STATUS, nullptr, 0, nullptr, 0);
}

class Framing : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(system("rm -rf /tmp/fuse_d && mkdir -p /tmp/fuse_d/DCIM/100ZELKO /tmp/fuse_d/MISC"), 0);
    std::ofstream("/tmp/fuse_d/MISC/card") << "0123456789ABCDEF0123456789ABCDEF";
    for (int i = 1; i <= 40; ++i) {
      char name[64];
      std::snprintf(name, sizeof name, "/tmp/fuse_d/DCIM/100ZELKO/ZELK%04d.JPG", i);
      httptest::WriteFile(name, 100);
    }
  }
  void SetUp() override {
    csidouble::Reset();
    httptest::SetAccessMode(0);
    httptest::SetCameraIdentity();
    httptest::SetU32(3, 0);  // not recording
    rows_.assign(custom_command_handler_table, custom_command_handler_table + QVCONTROL_CUSTOM_ROWS);
    rows_.push_back({"test/code", daemonCode, nullptr, nullptr});
    HttpServerConfig config = qvhttp_default_config();
    config.controlRows = rows_.data();
    config.controlRowCount = rows_.size();
    server_ = std::make_unique<httptest::ServerScope>(config);
    ASSERT_TRUE(server_->ok());
    ASSERT_TRUE(daemon_.ok());
  }

  // Where a request comes from: the phone on port 80, or the camera itself
  // on the loopback port 8000 (the only way to the certificate exchange).
  enum class From { kPhone, kCamera };

  // The raw answer to a GET.
  static std::string rawGet(const std::string& path, From from = From::kPhone) {
    const std::string request = "GET " + path + " HTTP/1.1\r\nHost: camera\r\n\r\n";
    if (from == From::kCamera) {
      return httptest::RawExchange("127.0.0.1", 8000, request, 8 << 20);
    }
    const int fd = httptest::PhoneConnect(80);
    if (fd < 0) {
      return "";
    }
    const std::string raw = httptest::ExchangeOn(fd, request, nullptr, 30000, 8 << 20);
    close(fd);
    return raw;
  }

  // How the answer's body ends: at its stated length or last chunk, or (the
  // media database's answers) at the close.
  enum class Body { kFramed, kToTheClose };

  // Checks one answer with all three readers: the bytes, http.client (twice
  // on one connection object), curl. The path is asked for four times.
  void check(const std::string& path, int status, From from = From::kPhone, Body ends = Body::kFramed) {
    SCOPED_TRACE(path);
    const std::string raw = rawGet(path, from);
    const Framed f = ends == Body::kFramed ? readStrictly(raw) : readToTheClose(raw);
    EXPECT_TRUE(f.ok) << f.why << "\n" << raw.substr(0, 300);
    EXPECT_EQ(f.status, status) << raw.substr(0, 300);

    const bool phone = from == From::kPhone;
    const std::string host = phone ? httptest::kCamera : "127.0.0.1";
    const std::string port = phone ? "80" : "8000";
    const auto run = [phone](const std::vector<std::string>& argv, int* exit) {
      return phone ? qvtest::RunOnPhone(argv, exit) : qvtest::Run(argv, exit);
    };
    int exit = -1;
    const std::string python = run({QVHTTP_PYTHON3, "-c", kPythonReader, host, port, path}, &exit);
    const std::string answer = std::to_string(status) + (ends == Body::kFramed ? " " : " to-close ") +
                               std::to_string(f.body.size()) + "\n";
    EXPECT_EQ(python, answer + answer);
    const std::string curl = run({"curl", "--http1.1", "-sS", "--max-time", "30", "-o", "/dev/null", "-w",
                                  "%{http_code} %{size_download}", "http://" + host + ":" + port + path},
                                 &exit);
    EXPECT_TRUE(WIFEXITED(exit) && WEXITSTATUS(exit) == 0) << curl;
    EXPECT_EQ(curl, std::to_string(status) + " " + std::to_string(f.body.size()));
  }

  fakectld::FakeControlDaemon daemon_;
  std::vector<UriHandlerRow> rows_;
  std::unique_ptr<httptest::ServerScope> server_;
};

TEST_F(Framing, ControlAnswers) {
  // Each check asks four times (the bytes, http.client twice, curl): the
  // daemon answers each.
  const auto script = [this](int32_t code) {
    for (int i = 0; i < 4; ++i) {
      daemon_.Script(fakectld::Answer(code));
    }
  };
  // The settings description and the status (the camera going to sleep:
  // a fixed JSON answer).
  check("/qv/qvControl", 200);
  script(-103);
  check("/qv/qvControl/status", 200);
  script(0);
  check("/qv/qvControl/test/code", 200);
  // Error answers: no row, the daemon refusing or failing, no content.
  check("/qv/qvControl/no/such/command?x=1", 400);
  script(-17);
  check("/qv/qvControl/test/code", 403);
  script(-1);
  check("/qv/qvControl/status", 500);
  script(-18);
  check("/qv/qvControl/test/code", 204);
  // A refused transcode: the control library writes the whole error answer
  // into the handler's buffer.
  script(-1);
  check(
      "/qv/qvControl/command/transcode/video_to_video?source=100ZELKO/"
      "ZELK0001.MP4&res=1&fps_divisor=1&in_ms=0"
      "&out_ms=1000",
      400);
}

TEST_F(Framing, MediaAnswers) {
  check("/qv/qvMediaList", 200);
  check("/qv/qvMediaList?f=videophoto", 200);
  check("/qv/qvMediaList?f=raw", 501);
  check("/qv/qvMediaList?f=a&f=b", 400);
  check("/qv/qvMediaOp?p=del&f=100ZELKO/NONE0001.JPG", 200);
  check("/qv/qvMediaOp?p=nothing", 200);
  // The metadata path answers (with the movie library built) or is not
  // built (501); either way a framed answer.
  const Framed metadata = readStrictly(rawGet("/qv/qvMediaMetadata"));
  ASSERT_TRUE(metadata.ok) << metadata.why;
  if (metadata.status != 501) {
    check("/qv/qvMediaMetadata", 404);
    check("/qv/qvMediaMetadata?t=dur", 400);
    check("/qv/qvMediaMetadata?p=100ZELKO/ZELK0099.JPG", 404);
    check("/qv/qvMediaMetadata?p=100ZELKO/ZELK0001.JPG&t=exif", 200);
    // The media database's answer to a question it does not know.
    check("/qv/qvMediaMetadata?p=100ZELKO/ZELK0001.JPG&t=nope", 501, From::kPhone, Body::kToTheClose);
  }
}

TEST_F(Framing, LegacyUpdateCertificateAndServerAnswers) {
  // The version answer of the legacy paths, and the refusal while no
  // network manager takes the request.
  check("/modlet", 200);
  check("/qv/qvCamera", 200);
  check("/qv/qvModlet/SH?p=1", 500);
  check("/qv/qvUpdate", 200);
  check("/qv/qvCert", 200, From::kCamera);
  // The web server's own answers: a directory without its "/", and its
  // error pages (a missing file, refusals).
  check("/videos/DCIM", 301);
  check("/no/such/file.txt", 404);
  check("/a%00b", 400);
  // A legacy parameter cut by a decoded NUL: the web server's page.
  check("/qv/qvModlet/SH?p=%0001", 400);
  httptest::SetAccessMode(1);
  check("/qv/qvControl", 403);
  httptest::SetAccessMode(0);
}

// Requests the web server does not serve itself, or refuses before any
// callback of this program runs, get a well-formed HTTP/1.1 answer too.
TEST_F(Framing, RequestsTheWebServerDoesNotServe) {
  const struct {
    const char* what;
    std::string request;
    int status;
    const char* body;  // the start of the body
  } cases[] = {
      {"what the server allows", "OPTIONS * HTTP/1.1\r\nHost: camera\r\n\r\n", 200, ""},
      {"an HTTP version the server does not speak", "GET /qv/qvControl HTTP/9.9\r\nHost: camera\r\n\r\n", 505,
       "Error 505: HTTP Version not supported\n"},
      {"the target \"*\" for another method", "GET * HTTP/1.1\r\nHost: camera\r\n\r\n", 400,
       "Error 400: Bad Request\n"},
      {"the absolute URL of another server", "GET http://example.com/ HTTP/1.1\r\nHost: example.com\r\n\r\n",
       400, "Error 400: Bad Request\n"},
      {"no request line", "NONSENSE\r\n\r\n", 400, "Error 400: Bad Request\n"},
      {"a negative length", "GET /page.txt HTTP/1.1\r\nHost: camera\r\nContent-Length: -1\r\n\r\n", 411,
       "Error 411: Length Required\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const int fd = httptest::PhoneConnect(80);
    ASSERT_GE(fd, 0);
    bool closed = false;
    const std::string raw = httptest::ExchangeOn(fd, c.request, &closed);
    close(fd);
    const Framed f = readStrictly(raw);
    EXPECT_TRUE(f.ok) << f.why << "\n" << raw;
    EXPECT_EQ(f.status, c.status) << raw;
    EXPECT_EQ(f.body.rfind(c.body, 0), 0u) << raw;
    EXPECT_TRUE(closed);
    if (c.status == 200) {
      EXPECT_NE(raw.find("\r\nAllow: GET, HEAD, POST, OPTIONS\r\n"), std::string::npos) << raw;
      EXPECT_TRUE(f.body.empty());
    }
  }
  // An error page answers a HEAD request with its head alone: the length
  // it states is that of the page a GET gets (the policy refuses both).
  httptest::SetAccessMode(1);
  const Framed page = readStrictly(rawGet("/qv/qvControl"));
  ASSERT_EQ(page.status, 403) << page.why;
  const int fd = httptest::PhoneConnect(80);
  ASSERT_GE(fd, 0);
  const std::string raw = httptest::ExchangeOn(fd, "HEAD /qv/qvControl HTTP/1.1\r\nHost: camera\r\n\r\n");
  close(fd);
  httptest::SetAccessMode(0);
  EXPECT_EQ(raw.rfind("HTTP/1.1 403 Forbidden\r\n", 0), 0u) << raw;
  EXPECT_NE(raw.find("\r\nContent-Length: " + std::to_string(page.body.size()) + "\r\n"), std::string::npos)
      << raw;
  EXPECT_NE(raw.find("\r\nConnection: close\r\n"), std::string::npos) << raw;
  EXPECT_EQ(raw.size(), raw.find("\r\n\r\n") + 4) << raw;
}

}  // namespace
