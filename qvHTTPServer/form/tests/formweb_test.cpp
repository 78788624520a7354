// The web server's form of the library on real CivetWeb connections: the
// firmware form posted to a handler that uses the process-wide request, the
// package in the real stored file "/tmp/fuse_d/MISC/firmware.qvu", and the
// request record and attribute escape as the upload page uses them.
#include <arpa/inet.h>
#include <civetweb.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "qvFormWeb.h"

namespace {

constexpr int kPort = 18091;
const char* kBoundary = "WebKitFormBoundaryQv12";

// Answers with what the form library saw: the parse result, each field, and
// the stored file's size and byte sum read back through formFileOpen.
int UpdateHandler(struct mg_connection* conn, void*) {
  // The request is process-wide state, so it is bound to this connection before parsing and given
  // back at the end. The server has two worker threads, but the tests send one request at a time
  // and wait for its answer, so handlers do not overlap on it.
  formBeginRequest(conn);
  int rc = formParseRequest(conn);
  std::string text = "rc=" + std::to_string(rc) + "\n";
  for (const FormEntry& e : formCurrentRequest().entries()) {
    text += e.name + "=" + e.value + " len=" + std::to_string(e.valueLength) + " file=" + e.fileName + "\n";
  }
  FormFile* file = nullptr;
  // A form without a file part does not open here, which is why the URL-encoded and GET tests
  // expect no "stored=" line.
  if (formFileOpen("file", &file) == FORM_OK) {
    char buffer[16384];
    int got = 0;
    long total = 0;
    unsigned long sum = 0;
    while (formFileRead(file, buffer, sizeof buffer, &got) == FORM_OK) {
      total += got;
      for (int i = 0; i < got; ++i) {
        // Plain char may be signed; without the cast, bytes above 127 would be subtracted and the
        // sum would not match the test's own.
        sum += static_cast<unsigned char>(buffer[i]);
      }
    }
    formFileClose(file);
    text += "stored=" + std::to_string(total) + " sum=" + std::to_string(sum) + "\n";
  }
  int directToSd = 0;
  FormResult found = formInteger("DirectToSD", &directToSd, 0);
  text += "DirectToSD=" + std::to_string(found) + "/" + std::to_string(directToSd) + "\n";
  // No Content-Length is sent, so closing the connection marks the end of the body, and text can
  // still be added after this call.
  mg_printf(conn, "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\n\r\n%s", text.c_str());
  formValueEscape(conn, "say \"hi\"");
  // Released only after the last use of the form, yet before the handler returns and the
  // connection closes. A client that has read to the end can therefore check that the stored file
  // is gone.
  formReleaseRequest();
  // A nonzero return tells CivetWeb that the request has been answered.
  return 1;
}

// Sends a request in pieces of `piece` bytes and returns the whole answer.
std::string Exchange(const std::string& request, size_t piece) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(kPort);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return "";
  }
  // Without this, small sends could be held back and merged, and the server would rarely see the
  // pieces apart.
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // The last piece may be short: 10 bytes with a piece of 3 go out as 3, 3, 3 and 1. The piece
  // must not be 0, or the loop would not advance.
  for (size_t at = 0; at < request.size(); at += piece) {
    size_t n = std::min(piece, request.size() - at);
    // MSG_NOSIGNAL turns a connection closed early into an error instead of a SIGPIPE that would
    // end the test program; whatever was answered is still read below.
    if (send(fd, request.data() + at, n, MSG_NOSIGNAL) != static_cast<ssize_t>(n)) {
      break;
    }
  }
  std::string answer;
  char buffer[4096];
  for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) > 0;) {
    answer.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return answer;
}

std::string Post(const std::string& type, const std::string& body, size_t piece) {
  std::string request = "POST /qv/qvUpdate HTTP/1.1\r\nHost: camera\r\nContent-Type: " + type +
                        "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  std::string answer = Exchange(request, piece);
  // An answer without a blank line, including the empty one after a failed connect, is returned
  // whole so that the comparison shows it.
  size_t at = answer.find("\r\n\r\n");
  return at == std::string::npos ? answer : answer.substr(at + 4);
}

class FormWebTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    mkdir("/tmp/fuse_d", 0777);
    mkdir("/tmp/fuse_d/MISC", 0777);
    mg_init_library(0);
    std::string port = "127.0.0.1:" + std::to_string(kPort);
    const char* options[] = {"listening_ports", port.c_str(), "num_threads", "2", nullptr};
    mg_callbacks callbacks = {};
    ctx_ = mg_start(&callbacks, nullptr, options);
    // On failure this leaves before the handler is registered, and the teardown skips mg_stop.
    ASSERT_NE(ctx_, nullptr);
    mg_set_request_handler(ctx_, "/qv/qvUpdate", UpdateHandler, nullptr);
  }
  static void TearDownTestSuite() {
    if (ctx_ != nullptr) {
      mg_stop(ctx_);
    }
    mg_exit_library();
  }
  static mg_context* ctx_;
};

mg_context* FormWebTest::ctx_ = nullptr;

TEST_F(FormWebTest, FirmwareFormArrivesWhole) {
  std::string package(600000, '\0');
  unsigned long sum = 0;
  // The i / 1000 term shifts the pattern every 1000 bytes: byte 1000 is (7000 + 1) & 0xff = 89.
  // NUL, CR and LF all occur, so the data must be handled by length.
  for (size_t i = 0; i < package.size(); ++i) {
    package[i] = static_cast<char>((i * 7 + i / 1000) & 0xff);
    sum += static_cast<unsigned char>(package[i]);
  }
  const std::string b = std::string("--") + kBoundary;
  const std::string body = b + "\r\nContent-Disposition: form-data; name=\"DirectToSD\"\r\n\r\n1\r\n" + b +
                           "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"fw.zip\"\r\n"
                           "Content-Type: application/zip\r\n\r\n" +
                           package + "\r\n" + b +
                           "\r\nContent-Disposition: form-data; name=\"update\"\r\n\r\nSubmit\r\n" + b +
                           "--\r\n";
  // The last size exceeds headers and body together, so the whole request goes out in one send.
  for (size_t piece : {size_t{1460}, size_t{65536}, body.size() + 400}) {
    SCOPED_TRACE(piece);
    std::string answer = Post(std::string("multipart/form-data; boundary=") + kBoundary, body, piece);
    EXPECT_EQ(answer,
              "rc=0\nDirectToSD=1 len=1 file=\nfile= len=600000 file=fw.zip\nupdate=Submit len=6 file=\n"
              "stored=600000 sum=" +
                  std::to_string(sum) + "\nDirectToSD=0/1\nsay &#34;hi&#34;");
    struct stat st;
    EXPECT_NE(stat(FORM_UPLOAD_PATH, &st), 0);  // released with the request
  }
}

TEST_F(FormWebTest, UrlEncodedBodyInSmallPieces) {
  // %63 decodes to "c", and the expected length 3 counts the decoded "abc", not the five
  // characters sent.
  std::string answer = Post("application/x-www-form-urlencoded", "DirectToSD=1&sha1=ab%63", 3);
  EXPECT_EQ(answer, "rc=0\nDirectToSD=1 len=1 file=\nsha1=abc len=3 file=\nDirectToSD=0/1\nsay &#34;hi&#34;");
}

TEST_F(FormWebTest, QueryStringOfAGet) {
  std::string answer = Exchange("GET /qv/qvUpdate?DirectToSD=7&x=%22 HTTP/1.1\r\nHost: camera\r\n\r\n", 5);
  size_t at = answer.find("\r\n\r\n");
  // Stops before the substr, where npos + 4 would wrap round to 3.
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(answer.substr(at + 4),
            "rc=0\nDirectToSD=7 len=1 file=\nx=\" len=1 file=\nDirectToSD=0/7\nsay &#34;hi&#34;");
}

}  // namespace
