// A phone that stops reading, with many downloads under way (an app sent to
// the background in the middle of a gallery on a weak link), beside another
// phone and the camera's own client: each worker that writes to the silent
// phone waits about 30 s per write, so the gate lets one address hold every
// worker of the web server's 8 but one, and gives the last one only to an
// address that holds none; and a phone that fills the gate's places with
// such downloads gives them up to others, answering its own 503. The
// server runs in this test program on its real ports; the phones are
// 10.5.5.100 and 10.5.5.101 in the sandbox's "phone" namespace, the
// camera's own client comes from 127.0.0.1.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "conn_gate.h"
#include "http_fixture.h"
#include "qvtest/csi_double.h"
#include "qvtest/fake_ctld.h"
#include "qvtest/sandbox.h"

namespace {

using Clock = std::chrono::steady_clock;
using httptest::Response;

constexpr const char* kRoot = "/tmp/www-share";
constexpr const char* kCard = "/tmp/fuse_d/DCIM/100ZELKO";
// The second phone, an address of its own on the phone's network.
constexpr const char* kOtherPhone = "10.5.5.101";
// The web server's workers, and what one address may hold of them.
constexpr int kWorkers = 8;
constexpr int kShare = kWorkers - 1;
// A quiet camera answers in milliseconds; the limit leaves room for a
// loaded 2-core machine and stays far below the 30 s a worker waits on a
// phone that reads nothing.
constexpr int kAnswerSeconds = 10;

HttpServerConfig shareConfig() {
  HttpServerConfig config = qvhttp_default_config();
  for (auto& option : config.options) {
    if (option.first == "document_root") {
      option.second = kRoot;
    } else if (option.first == "num_threads") {
      EXPECT_EQ(option.second, std::to_string(kWorkers));
    }
  }
  return config;
}

// Downloads of a 1 GiB file of which the client reads nothing: its socket
// takes about 1 KB, so a worker's write stops as soon as the camera's own
// buffer is full. Sent all at once, answers not awaited.
class Stalled {
 public:
  ~Stalled() {
    for (int fd : fds_) {
      close(fd);
    }
  }
  // `connect` makes a connection with a receive buffer of the given size,
  // or -1. The number of requests sent.
  template <typename Connect>
  size_t Send(size_t count, Connect connect) {
    const std::string request = "GET /big.bin HTTP/1.0\r\nHost: camera\r\n\r\n";
    for (size_t i = 0; i < count; ++i) {
      const int fd = connect(1024);
      if (fd < 0) {
        break;
      }
      fds_.push_back(fd);
      if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
        break;
      }
    }
    return fds_.size();
  }
  // How many of the downloads have had the first bytes of their answer:
  // the ones a worker took.
  int Answered() const { return Count("200"); }
  // How many were answered 503 instead.
  int Refused() const { return Count("503"); }
  // Closes the downloads answered at this moment, unread: their workers are
  // free at once (and may take others before this returns). The number
  // closed.
  int CloseAnswered() {
    // Which are answered is read first: a freed worker may answer another
    // before the last is closed.
    std::vector<std::string> statuses;
    for (int fd : fds_) {
      statuses.push_back(statusOf(fd));
    }
    std::vector<int> kept;
    int closed = 0;
    for (size_t i = 0; i < fds_.size(); ++i) {
      if (statuses[i] == "200") {
        close(fds_[i]);
        ++closed;
      } else {
        kept.push_back(fds_[i]);
      }
    }
    fds_.swap(kept);
    return closed;
  }
  // Waits until at least `count` downloads are answered (at most 20 s).
  bool WaitForAnswered(int count) const {
    return qvtest::WaitFor([this, count] { return Answered() >= count; }, std::chrono::seconds(20));
  }
  const std::vector<int>& fds() const { return fds_; }

 private:
  // The status of the answer that has begun on the connection (its bytes
  // stay unread), or "" while none has.
  static std::string statusOf(int fd) {
    char head[12];
    const ssize_t n = recv(fd, head, sizeof head, MSG_PEEK | MSG_DONTWAIT);
    return n == static_cast<ssize_t>(sizeof head) ? std::string(head + 9, 3) : std::string();
  }
  int Count(const std::string& status) const {
    int count = 0;
    for (int fd : fds_) {
      count += statusOf(fd) == status ? 1 : 0;
    }
    return count;
  }

  std::vector<int> fds_;
};

// A connection from the camera itself, from 127.0.0.1 port `from` (0: any)
// to `port`. The local port may be shared with connections to other
// destinations.
int localConnect(int port, int receiveBuffer, int from = 0) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return -1;
  }
  const int on = 1;
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(static_cast<uint16_t>(from));
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sockaddr_in to = at;
  to.sin_port = htons(static_cast<uint16_t>(port));
  if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      (receiveBuffer > 0 &&
       setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer) != 0) ||
      bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
      connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

int localPortOf(int fd) {
  sockaddr_in at{};
  socklen_t length = sizeof at;
  return getsockname(fd, reinterpret_cast<sockaddr*>(&at), &length) == 0 ? ntohs(at.sin_port) : -1;
}

// The web server's own port: the one listening socket on 127.0.0.1 of this
// network namespace (the gate listens on every address).
int webServerPort() {
  std::ifstream in("/proc/net/tcp");
  std::string line;
  std::getline(in, line);  // the column names
  while (std::getline(in, line)) {
    unsigned port = 0;
    unsigned state = 0;
    if (std::sscanf(line.c_str(), "%*d: 0100007F:%x %*s %x", &port, &state) == 2 && state == 0x0A) {
      return static_cast<int>(port);
    }
  }
  return -1;
}

class Share : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    httptest::RaiseOpenFileLimit();
    mkdir(kRoot, 0755);
    httptest::MakeSparse(std::string(kRoot) + "/big.bin", 1ull << 30);
    // The second phone's address beside the first one's.
    int status = -1;
    qvtest::Run({"ip", "-n", "phone", "addr", "add", std::string(kOtherPhone) + "/24", "dev", "phone0"},
                &status);
  }
  void SetUp() override {
    csidouble::Reset();
    httptest::SetAccessMode(0);
    httptest::SetU32(3, 0);  // not recording
    httptest::SetCameraIdentity();
    ASSERT_EQ(system("rm -rf /tmp/fuse_d && mkdir -p /tmp/fuse_d/DCIM/100ZELKO /tmp/fuse_d/MISC"), 0);
    std::ofstream("/tmp/fuse_d/MISC/card") << "0123456789ABCDEF0123456789ABCDEF";
    for (const char* name : {"ZELK0001.JPG", "ZELK0002.MP4", "ZELK0002.LRV"}) {
      httptest::WriteFile(std::string(kCard) + "/" + name, 1000);
    }
    server_ = std::make_unique<httptest::ServerScope>(shareConfig());
    ASSERT_TRUE(server_->ok());
  }
  void TearDown() override {
    // The silent downloads go first: their workers end at once.
    stalled_.reset();
    server_.reset();
  }

  // curl from the second phone's address, limited to the answer time.
  static Response otherPhone(const std::string& path) {
    return httptest::Phone({"--interface", kOtherPhone, "--max-time", std::to_string(kAnswerSeconds),
                            "http://" + std::string(httptest::kCamera) + path});
  }
  // curl from inside the camera, on the camera's internal port.
  static Response camera(const std::string& path) {
    return httptest::Local({"--max-time", std::to_string(kAnswerSeconds), "http://127.0.0.1:8000" + path});
  }

  std::unique_ptr<httptest::ServerScope> server_;
  std::unique_ptr<Stalled> stalled_ = std::make_unique<Stalled>();
};

// The silent phone holds every worker but one and the rest of its
// downloads wait in the gate; the other phone's status and media list and
// the camera's own status, all at once, are answered as on a quiet camera
// by the last worker in turn.
TEST_F(Share, ASilentPhoneLeavesWorkersToOthers) {
  fakectld::FakeControlDaemon daemon;
  ASSERT_TRUE(daemon.ok());
  const std::vector<uint8_t> state = {'{', '"', 's', '"', ':', '1', '}'};
  for (int i = 0; i < 3; ++i) {
    daemon.Script(fakectld::AnswerWithData(0, state));
  }
  const Response quietList = otherPhone("/qv/qvMediaList");
  ASSERT_EQ(quietList.status, 200) << "the second phone's address: " << quietList.exitCode;
  ASSERT_NE(quietList.body.find("ZELK0002.MP4"), std::string::npos) << quietList.body;
  const Response quietStatus = otherPhone("/qv/qvControl/status");
  ASSERT_EQ(quietStatus.status, 200) << quietStatus.head;

  ASSERT_EQ(stalled_->Send(40, [](int buffer) { return httptest::PhoneConnect(80, buffer); }), 40u);
  ASSERT_TRUE(stalled_->WaitForAnswered(kShare)) << stalled_->Answered();

  Response status;
  Response list;
  Response own;
  const Clock::time_point start = Clock::now();
  std::thread a([&status] { status = otherPhone("/qv/qvControl/status"); });
  std::thread b([&list] { list = otherPhone("/qv/qvMediaList"); });
  std::thread c([&own] { own = camera("/qv/qvControl/status"); });
  a.join();
  b.join();
  c.join();
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  EXPECT_EQ(status.exitCode, 0) << "after " << waited.count() << " ms";
  EXPECT_EQ(status.status, 200) << status.head;
  EXPECT_TRUE(status.body == quietStatus.body) << status.body.size() << " bytes";
  EXPECT_EQ(list.exitCode, 0) << "after " << waited.count() << " ms";
  EXPECT_EQ(list.status, 200) << list.head;
  EXPECT_TRUE(list.body == quietList.body) << list.body.size() << " bytes";
  EXPECT_EQ(own.exitCode, 0) << "after " << waited.count() << " ms";
  EXPECT_EQ(own.status, 200) << own.head;
  EXPECT_TRUE(own.body == quietStatus.body) << own.body.size() << " bytes";
  // Well within the 30 s a worker gives a write that does not move: none
  // of the silent phone's workers is free yet, and no other took one.
  EXPECT_EQ(stalled_->Answered(), kShare);

  // The phone gives up on those: their workers end, and the next of its
  // downloads take them.
  EXPECT_EQ(stalled_->CloseAnswered(), kShare);
  EXPECT_TRUE(stalled_->WaitForAnswered(kShare)) << stalled_->Answered();
  EXPECT_EQ(stalled_->Answered(), kShare);
}

// How a connection of the flooding phone ended.
struct Outcome {
  std::string status;  // of the answer that came, "" for none
  std::string head;
  std::string body;    // of a 503, read to the end
  bool reset = false;  // the end came as a reset, not a close
};

// Reads what came on a flooding phone's connection: the head of a download
// (its body is left alone), or a 503 to the close.
Outcome outcomeOf(int fd) {
  Outcome o;
  std::string text;
  char buffer[4096];
  pollfd p{fd, POLLIN, 0};
  while (poll(&p, 1, 5000) == 1) {
    const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      continue;
    }
    if (n <= 0) {
      o.reset = n < 0;
      break;
    }
    text.append(buffer, static_cast<size_t>(n));
    if (text.compare(0, 12, "HTTP/1.1 200") == 0 && text.find("\r\n\r\n") != std::string::npos) {
      break;
    }
  }
  const size_t end = text.find("\r\n\r\n");
  o.status = text.size() >= 12 ? text.substr(9, 3) : "";
  o.head = text.substr(0, end);
  o.body = end == std::string::npos ? "" : text.substr(end + 4);
  return o;
}

// One phone opens more downloads than the gate has places, each head sent
// with its connect, and reads nothing. Its first ones take every worker
// but one, the gate fills with the rest, and each further one takes the
// place of the phone's newest waiting download, which is answered 503.
// Another phone's status and the camera's own, asked then, are answered as
// on a quiet camera: each takes such a place, and the last worker. Every download of the
// flooding phone gets its answer, or a whole 503 that asks it to come back
// later, once it has waited for a worker as long as the web server gives a
// request; none is closed without a word.
TEST_F(Share, AFloodingPhoneLeavesPlacesToOthers) {
  constexpr int kFlood = 300;
  fakectld::FakeControlDaemon daemon;
  ASSERT_TRUE(daemon.ok());
  const std::vector<uint8_t> state = {'{', '"', 's', '"', ':', '1', '}'};
  for (int i = 0; i < 3; ++i) {
    daemon.Script(fakectld::AnswerWithData(0, state));
  }
  const Response quietStatus = otherPhone("/qv/qvControl/status");
  ASSERT_EQ(quietStatus.status, 200) << quietStatus.head;

  const Clock::time_point flood = Clock::now();
  ASSERT_EQ(stalled_->Send(kFlood, [](int buffer) { return httptest::PhoneConnect(80, buffer); }),
            static_cast<size_t>(kFlood));
  // The gate is full: every worker but one is the phone's, each place holds
  // one of its downloads, and as many as did not fit were answered at once.
  constexpr int kBeyond = kFlood - kShare - CONN_GATE_PENDING;
  ASSERT_TRUE(stalled_->WaitForAnswered(kShare)) << stalled_->Answered();
  EXPECT_TRUE(qvtest::WaitFor([this] { return stalled_->Refused() >= kBeyond; }, std::chrono::seconds(10)))
      << stalled_->Refused() << " refused";
  EXPECT_EQ(stalled_->Answered(), kShare);
  // Hand-overs under way hold their places a moment longer.
  EXPECT_LE(stalled_->Refused(), kFlood - CONN_GATE_PENDING);

  Response status;
  Response own;
  const Clock::time_point start = Clock::now();
  std::thread a([&status] { status = otherPhone("/qv/qvControl/status"); });
  std::thread c([&own] { own = camera("/qv/qvControl/status"); });
  a.join();
  c.join();
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  EXPECT_EQ(status.exitCode, 0) << "after " << waited.count() << " ms";
  EXPECT_EQ(status.status, 200) << status.head;
  EXPECT_TRUE(status.body == quietStatus.body) << status.body.size() << " bytes";
  EXPECT_EQ(own.exitCode, 0) << "after " << waited.count() << " ms";
  EXPECT_EQ(own.status, 200) << own.head;
  EXPECT_TRUE(own.body == quietStatus.body) << own.body.size() << " bytes";
  EXPECT_LT(Clock::now() - flood, CONN_GATE_WORKER_WAIT) << "the checks came too late to mean anything";

  // The phone's downloads that waited in the gate are answered once their
  // time is up, if not by a worker then by the gate.
  ASSERT_TRUE(qvtest::WaitFor([this] { return stalled_->Answered() + stalled_->Refused() == kFlood; },
                              CONN_GATE_WORKER_WAIT + std::chrono::seconds(30)))
      << stalled_->Answered() << " answered, " << stalled_->Refused() << " refused";
  std::map<std::string, int> outcomes;
  for (int fd : stalled_->fds()) {
    const Outcome o = outcomeOf(fd);
    ++outcomes[o.status];
    if (o.status == "503") {
      SCOPED_TRACE(o.head);
      EXPECT_NE(o.head.find("\r\nRetry-After: "), std::string::npos);
      EXPECT_NE(o.head.find("\r\nConnection: close"), std::string::npos);
      EXPECT_NE(o.head.find("\r\nContent-Length: " + std::to_string(o.body.size()) + "\r\n"),
                std::string::npos)
          << "the whole body: " << o.body;
      EXPECT_FALSE(o.reset) << "the answer ended with a reset";
    } else {
      EXPECT_EQ(o.status, "200") << "closed " << (o.reset ? "with a reset" : "") << " after: " << o.head;
    }
  }
  EXPECT_EQ(outcomes["200"] + outcomes["503"], kFlood);
}

// The camera's own client holds its share with silent downloads. A
// connection that came to the web server's loopback port without the gate,
// from the same address and port as one of them, ends: that frees none of
// the share, so a further silent download still waits in the gate while
// another phone is answered.
TEST_F(Share, AnEndThatDidNotPassTheGateFreesNothing) {
  std::vector<int> ports;
  ASSERT_EQ(stalled_->Send(kShare,
                           [&ports](int buffer) {
                             const int fd = localConnect(8000, buffer);
                             ports.push_back(fd >= 0 ? localPortOf(fd) : -1);
                             return fd;
                           }),
            static_cast<size_t>(kShare));
  ASSERT_TRUE(stalled_->WaitForAnswered(kShare)) << stalled_->Answered();

  const int direct = localConnect(webServerPort(), 0, ports.front());
  ASSERT_GE(direct, 0) << "web server port " << webServerPort() << ", from " << ports.front();
  bool closed = false;
  const Response r =
      httptest::Parse(httptest::ExchangeOn(direct, "GET /none HTTP/1.0\r\n\r\n", &closed, 20000));
  close(direct);
  EXPECT_TRUE(closed);
  EXPECT_NE(r.status, 0) << r.head;

  ASSERT_EQ(stalled_->Send(1, [](int buffer) { return localConnect(8000, buffer); }),
            static_cast<size_t>(kShare + 1));
  // Whatever the gate hands over meanwhile goes before this request.
  const Response other = otherPhone("/none");
  EXPECT_EQ(other.exitCode, 0);
  EXPECT_EQ(other.status, 404) << other.head;
  EXPECT_FALSE(qvtest::WaitFor([this] { return stalled_->Answered() > kShare; }, std::chrono::seconds(2)))
      << stalled_->Answered();
}

// Every way a connection can end frees its worker for its address: more
// connections of each kind than the address's share, one after the other,
// and a normal request of the same phone is still answered.
TEST_F(Share, EveryEndFreesItsWorker) {
  struct Case {
    const char* what;
    std::string request;
    bool reset;  // the client resets its connection right after the head
  };
  const std::vector<Case> cases = {
      {"answered", "GET /none HTTP/1.1\r\nHost: camera\r\n\r\n", false},
      {"not HTTP", "\x01\x02\x03\r\n\r\n", false},
      {"a version the server does not speak", "GET /none HTTP/2.5\r\nHost: camera\r\n\r\n", false},
      {"answered on the close", "OPTIONS * HTTP/1.1\r\nHost: camera\r\n\r\n", false},
      {"a head larger than the server takes",
       "GET /none HTTP/1.1\r\nX-Large: " + std::string(20000, 'a') + "\r\n\r\n", false},
      {"reset by the client", "GET /none HTTP/1.1\r\nHost: camera\r\n\r\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (int i = 0; i < kShare + 2; ++i) {
      const int fd = httptest::PhoneConnect(80);
      ASSERT_GE(fd, 0);
      if (c.reset) {
        const linger reset{1, 0};
        const bool sent = send(fd, c.request.data(), c.request.size(), MSG_NOSIGNAL) ==
                          static_cast<ssize_t>(c.request.size());
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        close(fd);
        ASSERT_TRUE(sent);
        continue;
      }
      bool closed = false;
      httptest::ExchangeOn(fd, c.request, &closed, 20000);
      close(fd);
      ASSERT_TRUE(closed) << i;
    }
    const Response r = httptest::Phone(
        {"--max-time", std::to_string(kAnswerSeconds), "http://" + std::string(httptest::kCamera) + "/none"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.status, 404) << r.head;
  }
}

}  // namespace
