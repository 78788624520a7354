// Firmware package upload through the server on its real ports. World:
//   - the memory card "/tmp/fuse_d" is a tmpfs of 140 MiB (more than the
//     125 MiB the upload needs free, little enough to fill);
//   - the network manager qvNet holds the CSI store; the server writes
//     CSI_OTA_STATE (key 42) through the CSI library, and the test follows
//     every change as the "CN" notices of a subscription of "/to_example";
//   - the phone is curl; bodies that break off are sent from a socket.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "csi.h"
#include "http_server.h"
#include "mq_peer.h"
#include "qvLog.h"
#include "qvLogSinks.h"
#include "qvMailboxes.h"
#include "qvtest/sandbox.h"
#include "zip_fixture.h"

namespace {

using qvtest::Bytes;
using qvtest::Text;
using ziptest::Entry;
using namespace std::chrono_literals;

// SetUpTestSuite mounts the tmpfs here. reset() and the case tables spell the path out again, so a
// change here has to be made there too.
constexpr const char* kCard = "/tmp/fuse_d";
constexpr const char* kUpdateDir = "/tmp/fuse_d/UPDATE";
constexpr const char* kPackage = "/tmp/fuse_d/MISC/firmware.qvu";
constexpr const char* kWork = "/tmp/upload";  // the phone's files
// The subscription sends this key as a single element of a byte list, and a notice carries it back
// in the first byte of its record.
constexpr uint32_t kOtaState = 42;

// status keeps 0 when no status line was read, so a failed connection or an empty answer cannot
// pass for a 200.
struct Reply {
  int status = 0;
  std::string head;
  std::string body;
};

Reply parse(const std::string& raw) {
  Reply r;
  // Takes whichever blank line comes first, bare or with carriage returns. A separator that is
  // absent gives npos, the largest value, and so loses; with neither, the whole text becomes the
  // head and the body stays empty.
  const size_t end = raw.find("\n\n") < raw.find("\r\n\r\n") ? raw.find("\n\n") : raw.find("\r\n\r\n");
  r.head = raw.substr(0, end);
  if (end != std::string::npos) {
    r.body = raw.substr(raw.compare(end, 2, "\n\n") == 0 ? end + 2 : end + 4);
  }
  if (r.head.compare(0, 5, "HTTP/") == 0) {
    // Reads the digits after the first space: "HTTP/1.1 411 Length Required" gives 411. Without a
    // space, npos + 1 wraps to 0 and atoi gives 0 for the "H".
    r.status = std::atoi(r.head.c_str() + r.head.find(' ') + 1);
  }
  return r;
}

// "-i" puts the reply's head in the output, where parse() expects it. The bare "Expect:" keeps
// curl from asking for a 100 Continue, whose interim head parse() would take for the answer.
// Without any "-F" argument curl sends a GET, which is how UploadPage fetches the form.
Reply phone(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"curl", "-s", "-i", "--max-time", "30", "-H", "Expect:"};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back("http://10.5.5.9/qv/qvUpdate");
  return parse(qvtest::RunOnPhone(argv));
}

// Sends the bytes, ends the sending side and reads until the server closes.
Reply raw(const std::string& request) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(80);
  inet_pton(AF_INET, "10.5.5.9", &to.sin_addr);
  std::string reply;
  // MSG_NOSIGNAL turns a connection the server has already closed into an error instead of a
  // SIGPIPE that ends the test program. A failed connect or a short send leaves the reply empty,
  // hence status 0.
  if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
      send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    // Closes only the sending direction: the server meets the end of the body, possibly before the
    // announced length, while its answer can still be read.
    shutdown(fd, SHUT_WR);
    char buffer[4096];
    pollfd p{fd, POLLIN, 0};
    // The 30 seconds apply to each wait, not to the whole reply; after a timeout, what has arrived
    // so far is parsed.
    while (poll(&p, 1, 30000) == 1) {
      const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) {
        break;
      }
      reply.append(buffer, static_cast<size_t>(n));
    }
  }
  close(fd);
  return parse(reply);
}

// The boundary comes without its leading dashes and must be the one postHead() announces, "XyZ".
// The digest travels ahead of the package, and the closing "--" after the last boundary ends the
// form.
std::string multipartBody(const std::string& boundary, const std::string& package, const std::string& sha1) {
  return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"DirectToSD\"\r\n\r\n1\r\n" + "--" +
         boundary + "\r\nContent-Disposition: form-data; name=\"sha1\"\r\n\r\n" + sha1 + "\r\n" + "--" +
         boundary +
         "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"fw.zip\"\r\n"
         "Content-Type: application/zip\r\n\r\n" +
         package + "\r\n--" + boundary +
         "\r\nContent-Disposition: form-data; name=\"update\"\r\n\r\nUpdate\r\n--" + boundary + "--\r\n";
}

// extra holds whole header lines, each with its own CRLF; the CRLF added after it is the blank
// line that ends the head.
std::string postHead(const std::string& extra) {
  return "POST /qv/qvUpdate HTTP/1.1\r\nHost: 10.5.5.9\r\n"
         "Content-Type: multipart/form-data; boundary=XyZ\r\n" +
         extra + "\r\n";
}

// A failed read gives 0xff, so it cannot be mistaken for state 0.
uint8_t otaState() {
  uint8_t value[4] = {0};
  uint32_t length = 0;
  return csi_get(kOtaState, sizeof value, &length, value) == 0 ? value[0] : 0xff;
}

// The network manager, the mailbox and the server are started once and shared by the tests, so
// each test has to read its state notices up to the last one; reset() fails on any left over.
class Update : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    mkdir(kCard, 0777);
    ASSERT_EQ(mount("card", kCard, "tmpfs", 0, "size=140m"), 0) << std::strerror(errno);
    mkdir(kWork, 0777);
    // Starts as a failure, so the check below passes only if the run reports an exit status of 0.
    int status = -1;
    qvtest::Run({PROVISION_IDENTITY_PATH}, &status);
    ASSERT_EQ(status, 0);
    qvnet_ = new qvtest::Process(qvtest::Process::StartDaemon({QVNET_PATH}, "/tmp/qvnet-update.out"));
    ASSERT_TRUE(qvtest::WaitForMailbox(QVMBOXtoQVNET));
    // Opened before the subscription is sent, so that the immediate first notice has a mailbox to
    // arrive in.
    notices_ = new qvtest::Mailbox(QVMBOXtoEXAMPLE);
    // Subscribe: one "CN" now with the value, then one per change.
    ASSERT_TRUE(qvtest::SendTo(QVMBOXtoQVNET, qvtest::Message(16, {{'A', Text("CR")},
                                                                   {'B', {1, kOtaState}},
                                                                   {'D', Text(QVMBOXtoEXAMPLE)},
                                                                   {'C', Text(QVMBOXtoQVNET)}})));
    config_ = new HttpServerConfig(qvhttp_default_config());
    ASSERT_NE(qvhttp_start(*config_), nullptr);
    qvhttp_register_all(*config_);
  }
  static void TearDownTestSuite() {
    // The server stops before its configuration and the network manager go away, and the card is
    // unmounted last, because umount fails while something on it is still in use.
    qvhttp_stop();
    delete config_;
    delete notices_;
    delete qvnet_;
    umount(kCard);
  }

  void SetUp() override { reset(); }

  // Also called for each row of a table. A failing ASSERT returns from this function only; the
  // calling test runs on with the failure recorded.
  static void reset() {
    ASSERT_TRUE(qvnet_->Running());
    // Start from state 0 with nothing left to read.
    if (otaState() != 0) {
      const uint8_t zero = 0;
      ASSERT_EQ(csi_set(kOtaState, &zero, 1), 0);
      // Waits for the notice of its own write, which could otherwise arrive late and open the next
      // list of states. Expecting exactly {0} also exposes a state that followed the last one the
      // previous case read.
      ASSERT_EQ(statesUntil(0), std::vector<int>{0});
    }
    Bytes stale;
    // A zero timeout takes only what is already queued, such as the notice that answered the
    // subscription.
    while (notices_->Receive(&stale, 0ms)) {
    }
    ASSERT_EQ(std::system("rm -rf /tmp/fuse_d/UPDATE /tmp/fuse_d/MISC"), 0);
  }

  // The values CSI_OTA_STATE took, in order, until it took `last`.
  static std::vector<int> statesUntil(int last, std::chrono::milliseconds timeout = 20000ms) {
    std::vector<int> states;
    const auto end = std::chrono::steady_clock::now() + timeout;
    Bytes m;
    // One deadline covers the whole list: each Receive gets only the time that remains, so
    // unrelated messages cannot prolong the wait. On a timeout the states seen so far are
    // returned, and the caller's comparison shows where they stopped.
    while (std::chrono::steady_clock::now() < end &&
           notices_->Receive(&m, std::chrono::duration_cast<std::chrono::milliseconds>(
                                     end - std::chrono::steady_clock::now()))) {
      Bytes cmd;
      Bytes rec;
      // The sizes are tested before the bytes are used: the message type is at index 3, and in the
      // record the key is at index 0 and the value at index 5. Other messages are skipped, not
      // treated as errors.
      if (m.size() < 4 || m[3] != 18 || !mqpeer::Find(m, 'A', &cmd) || cmd != Text("CN") ||
          !mqpeer::Find(m, 'B', &rec) || rec.size() < 6 || rec[0] != kOtaState) {
        continue;
      }
      states.push_back(rec[5]);
      if (rec[5] == last) {
        break;
      }
    }
    return states;
  }

  static std::string write(const std::string& name, const std::vector<Entry>& entries) {
    // The files lie outside the card's mount, so they take none of its 140 MiB and
    // expectCardUntouched() does not see them.
    const std::string path = std::string(kWork) + "/" + name;
    std::string why;
    EXPECT_TRUE(ziptest::WriteZip(path, entries, &why)) << why;
    return path;
  }

  // The phone always names the file "fw.zip", whatever the fixture is called. With direct false
  // the DirectToSD field is left out altogether, not sent as 0.
  static Reply upload(const std::string& path, const std::string& sha1, bool direct = true) {
    std::vector<std::string> args = {
        "-F", "file=@" + path + ";filename=fw.zip", "-F", "sha1=" + sha1, "-F", "update=Update"};
    if (direct) {
      args.insert(args.end(), {"-F", "DirectToSD=1"});
    }
    return phone(args);
  }

  // Nothing on the card but the two directories, both empty: no package
  // left, nothing unpacked or written beside them.
  static void expectCardUntouched() {
    // Tree() gives paths relative to the card, so a leftover package would appear as
    // "MISC/firmware.qvu" and fail.
    for (const std::string& path : ziptest::Tree(kCard)) {
      EXPECT_TRUE(path == "MISC" || path == "UPDATE") << path;
    }
  }

  static qvtest::Process* qvnet_;
  static qvtest::Mailbox* notices_;
  static HttpServerConfig* config_;
};

qvtest::Process* Update::qvnet_ = nullptr;
qvtest::Mailbox* Update::notices_ = nullptr;
HttpServerConfig* Update::config_ = nullptr;

TEST_F(Update, PackageUnpacked) {
  const std::string big(300000, '\x3c');
  const std::string path = write("good.zip", {{"fw", "", Entry::kDirectory},
                                              {"fw/rtos.bin", big},
                                              {"fw/empty.bin", ""},
                                              {"version.txt", "QV19.02.00.00\n"}});
  // Taken before the upload, so the bound below covers the transfer and the unpacking as well as
  // the wait.
  const auto start = std::chrono::steady_clock::now();
  const Reply r = upload(path, ziptest::Sha1Hex(ziptest::Contents(path)));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "{ \"status\":\"0\" }");
  // The answer states its length, so the phone has it whole at once; the
  // request itself ends 8 seconds later, when the state becomes 10.
  EXPECT_NE(r.head.find("\r\nContent-Length: " + std::to_string(r.body.size())), std::string::npos) << r.head;
  EXPECT_EQ(statesUntil(10), (std::vector<int>{6, 7, 10}));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 9s);
  // The exact list shows that the empty file was created too and that nothing extra was unpacked.
  EXPECT_EQ(ziptest::Tree(kUpdateDir),
            (std::vector<std::string>{"fw", "fw/empty.bin", "fw/rtos.bin", "version.txt"}));
  EXPECT_EQ(ziptest::Contents(std::string(kUpdateDir) + "/fw/rtos.bin"), big);
  EXPECT_EQ(ziptest::Contents(std::string(kUpdateDir) + "/version.txt"), "QV19.02.00.00\n");
  EXPECT_FALSE(ziptest::Exists(kPackage));
}

// Packages that are refused: the answer's status and the states in order,
// and nothing written outside "/tmp/fuse_d/UPDATE" (here: nothing at all).
TEST_F(Update, PackagesRefused) {
  const std::string good = write("ok.zip", {{"a.bin", "aaaa"}});
  const std::string goodSha1 = ziptest::Sha1Hex(ziptest::Contents(good));
  // The same digest in other letters: the refusal expected below shows that the comparison is
  // case-sensitive.
  std::string upper = goodSha1;
  for (char& c : upper) {
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  const std::string whole = ziptest::Contents(write("whole.zip", {{"a.bin", std::string(20000, 'a')}}));
  // The cut takes away the record that ends a zip, 22 bytes when it has no comment. The digest is
  // computed over the cut file and therefore matches, so the refusal comes from the archive
  // itself: status 10, not 2.
  const std::string truncated = std::string(kWork) + "/truncated.zip";
  std::ofstream(truncated, std::ios::binary) << whole.substr(0, whole.size() - 30);

  // status is the number inside the JSON body; the HTTP status is 200 in every row. The two size
  // rows differ in kind: 141 MiB exceeds the 140 MiB card and gives 1, while 50 + 50 = 100 MiB
  // would fit and is still refused, with 12.
  const struct {
    const char* what;
    std::string path;
    std::string sha1;  // empty: the package's own
    bool direct;
    int status;
    std::vector<int> states;
  } cases[] = {
      {"another digest", good, std::string(40, '0'), true, 2, {6, 7, 9}},
      {"digest in capitals", good, upper, true, 2, {6, 7, 9}},
      {"digest with more", good, goodSha1 + "0", true, 2, {6, 7, 9}},
      {"truncated archive", truncated, "", true, 10, {6, 7, 9}},
      {"absolute entry",
       write("abs.zip", {{"ok.bin", "x"}, {"/tmp/fuse_d/pwned", "x"}}),
       "",
       true,
       12,
       {6, 7, 9}},
      {"dot-dot entry", write("dotdot.zip", {{"ok.bin", "x"}, {"../pwned", "x"}}), "", true, 12, {6, 7, 9}},
      {"symlink entry",
       write("link.zip", {{"link", "/tmp/fuse_d", Entry::kSymlink}, {"link/pwned", "x"}}),
       "",
       true,
       12,
       {6, 7, 9}},
      {"more than the card holds",
       write("bomb.zip", {{"zeros.bin", std::string(141u << 20, '\0')}}),
       "",
       true,
       1,
       {6, 7, 9}},
      {"unpacks to far more than it holds",
       write("fits.zip", {{"a.bin", std::string(50u << 20, '\0')}, {"b.bin", std::string(50u << 20, '\0')}}),
       "",
       true,
       12,
       {6, 7, 9}},
      {"not direct to the card", good, "", false, 8, {6, 8}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    reset();
    const Reply r =
        upload(c.path, c.sha1.empty() ? ziptest::Sha1Hex(ziptest::Contents(c.path)) : c.sha1, c.direct);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "{ \"status\":\"" + std::to_string(c.status) + "\" }");
    // Waiting for the last state comes before the look at the card, since the answer can reach the
    // phone while the request is still being worked on.
    EXPECT_EQ(statesUntil(c.states.back()), c.states);
    expectCardUntouched();
  }
  // "../pwned" taken from the UPDATE directory would land on the card, where the loop sees it;
  // taken from the card's root it would land here, outside the tree that is listed.
  EXPECT_FALSE(ziptest::Exists("/tmp/pwned"));
}

// Without "@" curl sends "file" as a plain text field with no file name. The states go from 6
// straight to 8, without the 7 that a received package brings.
TEST_F(Update, NoPackageInTheForm) {
  const Reply r =
      phone({"-F", "file=not a file", "-F", "sha1=x", "-F", "DirectToSD=1", "-F", "update=Update"});
  EXPECT_EQ(r.body, "{ \"status\":\"4\" }");
  EXPECT_EQ(statesUntil(8), (std::vector<int>{6, 8}));
}

TEST_F(Update, UploadPage) {
  const Reply r = phone({});
  EXPECT_EQ(r.status, 200);
  EXPECT_NE(r.head.find("Content-Type: text/html"), std::string::npos);
  // rfind with position 0 can match only at the start, so this tests how the page begins.
  EXPECT_EQ(r.body.rfind("<HTML><HEAD><TITLE>Zelko Firmware Updater</TITLE></HEAD>\n", 0), 0u);
  EXPECT_NE(r.body.find("<form method=\"POST\" enctype=\"multipart/form-data\" \taction=\"\">\n"),
            std::string::npos);
  EXPECT_NE(r.body.find("<input type=\"submit\" name=\"update\"></form>\n</BODY></HTML>\n"),
            std::string::npos);
  // Fetching the page is enough to move the state to 6; the next reset() takes it back to 0.
  EXPECT_EQ(statesUntil(6), std::vector<int>{6});
}

// Bodies refused before a byte of them is read: the state does not move.
TEST_F(Update, BodiesThatCannotFit) {
  // Here status is the HTTP status, unlike in PackagesRefused. Only the head is sent, so the
  // answer has to come from the headers alone; 141 MiB is just 1 MiB more than the whole card.
  const struct {
    const char* what;
    std::string headers;
    int status;
    std::string body;
  } cases[] = {
      {"far more than the free space", "Content-Length: 300000000\r\n", 200, "{ \"status\":\"1\" }"},
      {"more than the free space", "Content-Length: " + std::to_string(141u << 20) + "\r\n", 200,
       "{ \"status\":\"1\" }"},
      {"no length", "Transfer-Encoding: chunked\r\n", 411, "Error 411: Length Required\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Reply r = raw(postHead(c.headers));
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.body);
    // Read directly, because statesUntil() would sit out its full timeout when no notice comes.
    EXPECT_EQ(otaState(), 0);
  }
  expectCardUntouched();
}

// The body breaks off inside the package: 500, and no partial package.
TEST_F(Update, BodyBreaksOff) {
  const std::string package = ziptest::Contents(write("cut.zip", {{"a.bin", std::string(400000, 'q')}}));
  const std::string body = multipartBody("XyZ", package, ziptest::Sha1Hex(package));
  // The header announces the whole body but only half is sent; raw() then ends the sending side,
  // which is the break the server sees.
  const Reply r = raw(postHead("Content-Length: " + std::to_string(body.size()) + "\r\n") +
                      body.substr(0, body.size() / 2));
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.head, "HTTP/1.1 500 Error reading form data\r\nContent-Length: 0\r\nConnection: close");
  EXPECT_EQ(statesUntil(8), (std::vector<int>{6, 8}));
  expectCardUntouched();

  // The same body whole is read and judged.
  const std::string wrong = multipartBody("XyZ", package, std::string(40, 'f'));
  const Reply whole = raw(postHead("Content-Length: " + std::to_string(wrong.size()) + "\r\n") + wrong);
  EXPECT_EQ(whole.body, "{ \"status\":\"2\" }");
  EXPECT_EQ(statesUntil(9), (std::vector<int>{6, 7, 9}));
}

// The sink can be called from a thread other than the test's, so both sides take this lock around
// g_logLines.
std::mutex g_logMutex;
std::vector<std::string> g_logLines;

void keepLogLine(int, const char* text) {
  std::lock_guard<std::mutex> lock(g_logMutex);
  g_logLines.emplace_back(text);
}

// A digest that differs is logged with the field the phone sent and the
// package's digest, each 40 characters wide; the field's control
// characters escaped, so it cannot start a line of its own.
TEST_F(Update, MismatchLineShowsBothDigestsAtTheirWidth) {
  const std::string package = ziptest::Contents(write("small.zip", {{"a.bin", "aaaa"}}));
  const std::string digest = ziptest::Sha1Hex(package);
  // shown is the field padded on the left to 40 characters or cut to 40. The width counts after
  // escaping: "ab\ncd" has 5 characters, its escaped form 8, hence 32 spaces. The 41-character
  // field loses its final "2".
  const struct {
    const char* what;
    std::string field;
    std::string shown;
  } cases[] = {
      {"a short field", "0123abcd", std::string(32, ' ') + "0123abcd"},
      {"a whole other digest", std::string(40, 'f'), std::string(40, 'f')},
      {"longer than a digest", std::string(39, '0') + "12", std::string(39, '0') + "1"},
      {"a line feed", "ab\ncd", std::string(32, ' ') + "ab\\x0acd"},
  };
  // The loop uses only EXPECTs, so the line that removes the sink is reached; an ASSERT here could
  // return early and leave it installed.
  qvLogSetSyslogSink(keepLogLine);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    reset();
    {
      // The block frees the lock before the upload; held any longer, it would block keepLogLine()
      // and with it whoever is logging. Clearing after reset() keeps lines from the previous case
      // out of the count.
      std::lock_guard<std::mutex> lock(g_logMutex);
      g_logLines.clear();
    }
    const std::string body = multipartBody("XyZ", package, c.field);
    // Sent through the socket so that the field's bytes, line feed included, go out exactly as
    // written.
    const Reply r = raw(postHead("Content-Length: " + std::to_string(body.size()) + "\r\n") + body);
    EXPECT_EQ(r.body, "{ \"status\":\"2\" }");
    EXPECT_EQ(statesUntil(9), (std::vector<int>{6, 7, 9}));
    std::lock_guard<std::mutex> lock(g_logMutex);
    const std::string line = "UTIL_LOG_ERROR:handleSubmit:verification failed: sha1_server = '" + c.shown +
                             "', digest_str = '" + digest + "'\n";
    // Exactly one kept line must begin with the expected text; more may follow it in the same
    // line.
    EXPECT_EQ(std::count_if(g_logLines.begin(), g_logLines.end(),
                            [&](const std::string& l) { return l.rfind(line, 0) == 0; }),
              1)
        << ::testing::PrintToString(g_logLines);
  }
  qvLogSetSyslogSink(nullptr);
}

}  // namespace
