// The connection gate alone, with this test as the web server: the gate
// listens on ports 80 and 8000 and hands complete connections to a loopback
// port of the test, whose accept() is the gate's wrapped one. Clients come from the
// phone's namespace (10.5.5.100) or from inside the camera. What is looked
// at is the gate's thread ("qvhttp-gate"): its CPU time and the times it
// went to sleep, read from /proc, and the sockets this process holds.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "conn_gate.h"
#include "http_fixture.h"
#include "phone_load.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int kPort = 80;
// The camera's internal port, beside the phone's.
constexpr int kOtherPort = 8000;
constexpr const char* kHead = "GET /page.txt HTTP/1.1\r\nHost: camera\r\n\r\n";
// The part of kHead that a cut-off client sends: its end never comes.
constexpr size_t kPartOfHead = 30;
// Waits for what the gate does at once; only a failing run waits them out.
// Shorter than the gate's 10 s head deadline, which would close cut-off
// connections anyway.
constexpr milliseconds kAtOnce{5000};
// A gate thread that sleeps uses next to no CPU while it holds connections;
// one that spins on them used 4-8 s in 10 s.
constexpr milliseconds kIdleCpu{100};

// The thread of this process with the name `name`, looked at through files
// opened at the start, so that it can be read while descriptors are short.
class ThreadProbe {
 public:
  explicit ThreadProbe(const std::string& name) {
    DIR* dir = opendir("/proc/self/task");
    while (dir != nullptr && stat_ < 0) {
      const dirent* entry = readdir(dir);
      if (entry == nullptr) {
        break;
      }
      const std::string task = std::string("/proc/self/task/") + entry->d_name;
      if (entry->d_name[0] != '.' && readAll(task + "/comm") == name + "\n") {
        stat_ = open((task + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
        status_ = open((task + "/status").c_str(), O_RDONLY | O_CLOEXEC);
      }
    }
    if (dir != nullptr) {
      closedir(dir);
    }
  }
  ~ThreadProbe() {
    if (stat_ >= 0) {
      close(stat_);
    }
    if (status_ >= 0) {
      close(status_);
    }
  }
  ThreadProbe(const ThreadProbe&) = delete;
  ThreadProbe& operator=(const ThreadProbe&) = delete;
  bool ok() const { return stat_ >= 0 && status_ >= 0; }

  // User and system time used so far.
  milliseconds Cpu() const {
    const std::string stat = reread(stat_);
    // The fields after the name (which is in parentheses): state, then ten
    // numbers before utime and stime.
    const size_t close = stat.rfind(')');
    unsigned long user = 0;
    unsigned long system = 0;
    if (close == std::string::npos ||
        std::sscanf(stat.c_str() + close + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &user,
                    &system) != 2) {
      return milliseconds(-1);
    }
    return milliseconds((user + system) * 1000 / static_cast<unsigned long>(sysconf(_SC_CLK_TCK)));
  }
  // The times it went to sleep of its own accord (a wait in poll, say).
  long Sleeps() const {
    const std::string status = reread(status_);
    const size_t at = status.find("voluntary_ctxt_switches:");
    return at == std::string::npos ? -1
                                   : std::atol(status.c_str() + at + std::strlen("voluntary_ctxt_switches:"));
  }

 private:
  static std::string readAll(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      return "";
    }
    const std::string text = reread(fd);
    close(fd);
    return text;
  }
  static std::string reread(int fd) {
    char buffer[4096];
    const ssize_t n = pread(fd, buffer, sizeof buffer - 1, 0);
    return std::string(buffer, static_cast<size_t>(std::max<ssize_t>(n, 0)));
  }
  int stat_ = -1;
  int status_ = -1;
};

// Sockets this process holds: the clients' ends and the gate's.
int openSockets() {
  int count = 0;
  DIR* dir = opendir("/proc/self/fd");
  while (const dirent* entry = dir != nullptr ? readdir(dir) : nullptr) {
    char target[64] = {};
    const std::string path = std::string("/proc/self/fd/") + entry->d_name;
    if (readlink(path.c_str(), target, sizeof target - 1) > 0 && std::strncmp(target, "socket:", 7) == 0) {
      ++count;
    }
  }
  if (dir != nullptr) {
    closedir(dir);
  }
  return count;
}

// Polls `condition` every few milliseconds until it holds or `limit` has
// passed; whether it held.
template <typename Condition>
bool waitFor(Condition condition, milliseconds limit) {
  const Clock::time_point end = Clock::now() + limit;
  while (!condition()) {
    if (Clock::now() >= end) {
      return false;
    }
    std::this_thread::sleep_for(milliseconds(5));
  }
  return true;
}

// Every descriptor this process may open is taken but for `spare` (the
// lowest free ones), until the shortage goes out of scope.
class DescriptorShortage {
 public:
  explicit DescriptorShortage(int spare) {
    getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit low = saved_;
    low.rlim_cur = static_cast<rlim_t>(highestOpen() + 64);
    setrlimit(RLIMIT_NOFILE, &low);
    const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null >= 0) {
      taken_.push_back(null);
    }
    for (int fd = null >= 0 ? dup(null) : -1; fd >= 0; fd = dup(null)) {
      taken_.push_back(fd);
    }
    // Descriptors are handed out lowest first: the spare ones go next.
    for (int i = 0; i < spare && !taken_.empty(); ++i) {
      const auto lowest = std::min_element(taken_.begin(), taken_.end());
      spare_.push_back(*lowest);
      close(*lowest);
      taken_.erase(lowest);
    }
  }
  ~DescriptorShortage() { End(); }
  DescriptorShortage(const DescriptorShortage&) = delete;
  DescriptorShortage& operator=(const DescriptorShortage&) = delete;
  void End() {
    for (int fd : taken_) {
      close(fd);
    }
    taken_.clear();
    setrlimit(RLIMIT_NOFILE, &saved_);
  }
  const std::vector<int>& spare() const { return spare_; }
  size_t taken() const { return taken_.size(); }

 private:
  static int highestOpen() {
    int highest = 0;
    DIR* dir = opendir("/proc/self/fd");
    while (const dirent* entry = dir != nullptr ? readdir(dir) : nullptr) {
      highest = std::max(highest, std::atoi(entry->d_name));
    }
    if (dir != nullptr) {
      closedir(dir);
    }
    return highest;
  }
  rlimit saved_{};
  std::vector<int> taken_;
  std::vector<int> spare_;
};

constexpr int kWorkers = 1024;

class GateThread : public ::testing::Test {
 protected:
  void SetUp() override { Start(kWorkers); }
  void Start(int workers) {
    // The web server's loopback port: this test's.
    target_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof at;
    ASSERT_EQ(bind(target_, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    ASSERT_EQ(listen(target_, 64), 0);
    ASSERT_EQ(getsockname(target_, reinterpret_cast<sockaddr*>(&at), &length), 0);
    // The test's accepts stand for workers that never end: workers enough
    // that no address reaches its share here.
    ASSERT_EQ(conn_gate_start({kPort, kOtherPort}, ntohs(at.sin_port), workers), 0);
    gate_ = std::make_unique<ThreadProbe>("qvhttp-gate");
    ASSERT_TRUE(gate_->ok());
  }
  void TearDown() override {
    gate_.reset();
    conn_gate_stop();
    close(target_);
  }

  // A client from inside the camera, made now and connected later (a
  // connect takes no descriptor).
  static int loopbackSocket() { return socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); }
  static bool connectLoopback(int fd, int port = kPort) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
  }
  static bool sendAll(int fd, const char* data, size_t length) {
    return send(fd, data, length, MSG_NOSIGNAL) == static_cast<ssize_t>(length);
  }

  // The next connection the gate hands over, as the web server takes it:
  // the client's own socket, with the client's address in *peer. -1 when
  // none came within the limit.
  int takeHandOver(sockaddr_in* peer, milliseconds limit) const {
    pollfd p{target_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(limit.count())) != 1) {
      return -1;
    }
    socklen_t length = sizeof *peer;
    return accept(target_, reinterpret_cast<sockaddr*>(peer), &length);
  }
  // What a handed-over connection carries: the client's head, unread.
  static std::string headOn(int fd) {
    char buffer[20000] = {};
    const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    return std::string(buffer, static_cast<size_t>(std::max<ssize_t>(n, 0)));
  }
  static uint16_t localPort(int fd) {
    sockaddr_in at{};
    socklen_t length = sizeof at;
    getsockname(fd, reinterpret_cast<sockaddr*>(&at), &length);
    return ntohs(at.sin_port);
  }

  int target_ = -1;
  std::unique_ptr<ThreadProbe> gate_;
};

// A web server with one worker, which the test holds until it ends its
// connection.
class OneWorker : public GateThread {
 protected:
  void SetUp() override { Start(1); }
};

// Phones that send part of a head and then reset or close their connection:
// that head can never come. The gate closes each connection at once (not at
// its head deadline), and its thread sleeps meanwhile: a reset connection's
// bytes can still be peeked, and its socket reports the reset on every
// poll.
TEST_F(GateThread, CutOffHeadsAreClosedAtOnce) {
  struct Case {
    const char* name;
    bool reset;  // else an orderly close
  };
  constexpr Case kCases[] = {{"reset", true}, {"closed", false}};
  constexpr int kClients = 10;  // fewer than an address may keep waiting
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const int before = openSockets();
    std::vector<int> clients;
    for (int i = 0; i < kClients; ++i) {
      const int fd = httptest::PhoneConnect(kPort);
      ASSERT_GE(fd, 0);
      ASSERT_TRUE(sendAll(fd, kHead, kPartOfHead));
      clients.push_back(fd);
    }
    // The gate holds each: the client's end and its own.
    ASSERT_TRUE(waitFor([&] { return openSockets() == before + 2 * kClients; }, kAtOnce)) << openSockets();
    const milliseconds cpu = gate_->Cpu();
    for (int fd : clients) {
      if (c.reset) {
        const linger reset{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
      }
      close(fd);
    }
    EXPECT_TRUE(waitFor([&] { return openSockets() == before; }, kAtOnce))
        << openSockets() - before << " of the gate's ends still open";
    EXPECT_LT((gate_->Cpu() - cpu).count(), kIdleCpu.count()) << "ms of CPU";
  }
}

// A head that comes in two pieces: while the gate waits for the rest, its
// thread sleeps (it is not woken on a tick to look again), and the rest
// wakes it, so the connection is handed over as soon as its head is there.
TEST_F(GateThread, TheRestOfAHeadWakesTheGate) {
  const int before = openSockets();
  const int client = httptest::PhoneConnect(kPort);
  ASSERT_GE(client, 0);
  ASSERT_TRUE(sendAll(client, kHead, kPartOfHead));
  ASSERT_TRUE(waitFor([&] { return openSockets() == before + 2; }, kAtOnce));
  // Room for the gate's look at the first piece, which may come after the
  // accept; a gate that looks again on a 100 ms tick sleeps about 10 times
  // in the second.
  const long sleeps = gate_->Sleeps();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_LE(gate_->Sleeps() - sleeps, 3);
  ASSERT_TRUE(sendAll(client, kHead + kPartOfHead, std::strlen(kHead) - kPartOfHead));
  sockaddr_in peer{};
  const int handed = takeHandOver(&peer, kAtOnce);
  ASSERT_GE(handed, 0);
  EXPECT_EQ(headOn(handed), kHead);
  // The web server reads with blocking reads, which return whatever is
  // there only with a low-water mark of one byte.
  int lowWater = 0;
  socklen_t length = sizeof lowWater;
  ASSERT_EQ(getsockopt(handed, SOL_SOCKET, SO_RCVLOWAT, &lowWater, &length), 0);
  EXPECT_EQ(lowWater, 1);
  close(handed);
  close(client);
}

// No descriptor for a new connection: the listener stays readable, and the
// gate pauses accepting instead of spinning on it. Once descriptors are
// free again, the connection is taken and handed over.
TEST_F(GateThread, AcceptingPausesWhileDescriptorsAreShort) {
  const int client = loopbackSocket();
  ASSERT_GE(client, 0);
  {
    DescriptorShortage shortage(0);
    ASSERT_GT(shortage.taken(), 0u);
    ASSERT_TRUE(connectLoopback(client));
    ASSERT_TRUE(sendAll(client, kHead, std::strlen(kHead)));
    const milliseconds cpu = gate_->Cpu();
    const long sleeps = gate_->Sleeps();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_LT((gate_->Cpu() - cpu).count(), kIdleCpu.count()) << "ms of CPU";
    // It did look at the listener meanwhile.
    EXPECT_GT(gate_->Sleeps() - sleeps, 1);
  }
  sockaddr_in peer{};
  const int handed = takeHandOver(&peer, kAtOnce);
  ASSERT_GE(handed, 0);
  EXPECT_EQ(ntohs(peer.sin_port), localPort(client));
  EXPECT_EQ(headOn(handed), kHead);
  close(handed);
  close(client);
}

// A connection whose head is complete, and no descriptor for the hand-over's
// placeholder: the client is kept, first in line, and handed over once
// descriptors are free again, never closed without an answer.
TEST_F(GateThread, AHandOverWithoutADescriptorKeepsItsClient) {
  const int client = loopbackSocket();
  ASSERT_GE(client, 0);
  {
    // One descriptor: the gate's end of the client takes it.
    DescriptorShortage shortage(1);
    ASSERT_EQ(shortage.spare().size(), 1u);
    const int slot = shortage.spare().front();
    ASSERT_TRUE(connectLoopback(client));
    ASSERT_TRUE(sendAll(client, kHead, std::strlen(kHead)));
    pollfd p{client, POLLIN | POLLRDHUP, 0};
    const auto closed = [&p] { return poll(&p, 1, 0) != 0; };
    ASSERT_TRUE(waitFor([&] { return fcntl(slot, F_GETFD) != -1 || closed(); }, kAtOnce)) << "not accepted";
    // The hand-over comes right after the accept, before the gate sleeps.
    const long sleeps = gate_->Sleeps();
    EXPECT_TRUE(waitFor([&] { return gate_->Sleeps() > sleeps || closed(); }, kAtOnce));
    EXPECT_FALSE(closed()) << "the client was closed";
  }
  sockaddr_in peer{};
  const int handed = takeHandOver(&peer, kAtOnce);
  ASSERT_GE(handed, 0);
  EXPECT_EQ(ntohs(peer.sin_port), localPort(client));
  EXPECT_EQ(headOn(handed), kHead);
  close(handed);
  close(client);
}

// Reads what a handed-over connection carries until `length` bytes have
// come or `limit` has passed.
std::string headOf(int fd, size_t length, milliseconds limit) {
  std::string head;
  const Clock::time_point end = Clock::now() + limit;
  while (head.size() < length && Clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 50) == 1) {
      char buffer[4096];
      const ssize_t n = recv(fd, buffer, std::min(sizeof buffer, length - head.size()), MSG_DONTWAIT);
      if (n <= 0) {
        break;
      }
      head.append(buffer, static_cast<size_t>(n));
    }
  }
  return head;
}

// What a hand-over of a head the gate judged complete may take, on a loaded
// machine: the gate does it at once, far below its 10 s head deadline and
// the web server's 30 s request time-out.
constexpr milliseconds kHeadLimit{2000};
// How long a head that has not ended is watched for a hand-over that must
// not come.
constexpr milliseconds kNotYet{300};

// Where a head ends, as the web server ends it: at the first "\r\n\r\n" or
// "\n\n", or at once at a control byte it refuses (which it answers 400
// without waiting for more). A head goes on exactly then, so that no worker
// waits for an end the web server does not see, and none comes to the
// worker too late for one that it does. Each head is sent in one piece and
// cut before each of its last four bytes, the piece after the cut a little
// later, so that an end across two pieces is found as well.
TEST_F(GateThread, AHeadGoesOnWhereTheWebServerEndsIt) {
  struct Case {
    const char* name;
    std::string head;
    bool ends;         // the web server sees its end (or refuses it) with these bytes
    std::string rest;  // when not: bytes after which it does
  };
  const std::string line = "GET /index.html HTTP/1.1";
  const Case kCases[] = {
      {"CRLF CRLF", line + "\r\nHost: camera\r\n\r\n", true, ""},
      {"LF LF", line + "\nHost: camera\n\n", true, ""},
      {"CRLF LF", line + "\r\nHost: camera\r\n\n", true, ""},
      {"LF CRLF", line + "\nHost: camera\n\r\n", false, "\n"},
      {"CRLF CR", line + "\r\nHost: camera\r\n\r", false, "\n"},
      {"one line end", line + "\r\nHost: camera\r\n", false, "\r\n"},
      {"CR CR", line + "\r\nHost: camera\r\r", false, "\n\n"},
      {"a control byte", line + "\r\nHost: cam\x01era", true, ""},
      {"a tab", line + "\r\nHost:\tcamera", true, ""},
      {"DEL", line + "\r\nHost: camera\x7f", true, ""},
      {"a NUL", line + std::string("\r\nHost: \0", 9), true, ""},
      {"UTF-8", line + "\r\nHost: cam\xc3\xa9ra\r\n", false, "\r\n"},
  };
  for (const Case& c : kCases) {
    for (size_t cut = 0; cut <= 4; ++cut) {
      SCOPED_TRACE(std::string(c.name) + ", cut " + std::to_string(cut) + " bytes before the end");
      const int client = loopbackSocket();
      ASSERT_GE(client, 0);
      ASSERT_TRUE(connectLoopback(client));
      const size_t first = c.head.size() - cut;
      ASSERT_TRUE(sendAll(client, c.head.data(), first));
      if (cut > 0) {
        std::this_thread::sleep_for(milliseconds(20));  // room for a look at the first piece
        ASSERT_TRUE(sendAll(client, c.head.data() + first, cut));
      }
      sockaddr_in peer{};
      std::string sent = c.head;
      if (!c.ends) {
        const int early = takeHandOver(&peer, kNotYet);
        EXPECT_LT(early, 0) << "handed over before its end";
        if (early >= 0) {
          close(early);
          close(client);
          continue;
        }
        ASSERT_TRUE(sendAll(client, c.rest.data(), c.rest.size()));
        sent += c.rest;
      }
      const Clock::time_point start = Clock::now();
      const int handed = takeHandOver(&peer, kHeadLimit);
      EXPECT_GE(handed, 0) << "not handed over within " << kHeadLimit.count() << " ms";
      if (handed >= 0) {
        EXPECT_LT(Clock::now() - start, kHeadLimit);
        EXPECT_EQ(headOf(handed, sent.size(), kAtOnce), sent);
        close(handed);
      }
      close(client);
    }
  }
}

// A head in one, two or three pieces goes on as soon as its end comes, and
// so does a head in as many pieces as the gate looks at: the most the web
// server takes in segments of TCP's smallest size, or a head whose last
// piece of 64 ends it. A head that has not ended after 64 pieces is refused
// with 400 and closed. Each piece is sent once the gate has looked at the
// one before (it sleeps again), so the gate sees each on its own.
TEST_F(GateThread, AHeadInTooManyPiecesIsRefused) {
  struct Case {
    const char* name;
    std::string head;
    size_t pieces;
    bool refused;
  };
  const std::string start = "GET /page.txt HTTP/1.1\r\n";
  const std::string big = start + "X: " + std::string(16300 - start.size() - 7, 'a') + "\r\n\r\n";
  const std::string byByte = start + "X: " + std::string(63, 'a');
  const Case kCases[] = {
      {"one piece", kHead, 1, false},
      {"two pieces", kHead, 2, false},
      {"three pieces", kHead, 3, false},
      {"16 KiB in segments of 536 bytes", big, (big.size() + 535) / 536, false},
      {"ended by its 64th piece", byByte + "\r\n\r\n", 64, false},
      {"no end in 64 pieces", byByte + "a", 64, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const int client = httptest::PhoneConnect(kPort);
    ASSERT_GE(client, 0);
    // The first piece takes what the others leave over.
    const size_t piece = c.pieces > 1 ? (c.head.size() - 1) / (c.pieces - 1) : c.head.size();
    const size_t firstPiece = c.head.size() - piece * (c.pieces - 1);
    size_t at = 0;
    for (size_t i = 0; i < c.pieces; ++i) {
      const size_t length = i == 0 ? firstPiece : piece;
      const long sleeps = gate_->Sleeps();
      ASSERT_TRUE(sendAll(client, c.head.data() + at, length));
      at += length;
      if (i + 1 < c.pieces) {
        ASSERT_TRUE(waitFor([&] { return gate_->Sleeps() > sleeps; }, kAtOnce));
      }
    }
    ASSERT_EQ(at, c.head.size());
    sockaddr_in peer{};
    const int handed = takeHandOver(&peer, c.refused ? kNotYet : kHeadLimit);
    if (c.refused) {
      EXPECT_LT(handed, 0);
      bool closed = false;
      const std::string answer = httptest::ExchangeOn(client, "", &closed, static_cast<int>(kAtOnce.count()));
      EXPECT_TRUE(closed);
      EXPECT_EQ(answer.compare(0, 25, "HTTP/1.1 400 Bad Request\r"), 0) << answer;
      EXPECT_NE(answer.find("Connection: close\r\n"), std::string::npos) << answer;
    } else {
      ASSERT_GE(handed, 0);
      EXPECT_EQ(headOf(handed, c.head.size(), kAtOnce), c.head);
    }
    if (handed >= 0) {
      close(handed);
    }
    close(client);
  }
}

// Phones that send a head a byte at a time as fast as they can, each
// connection replaced by a new one when the gate refuses it: another
// phone's request is still handed over at once, and the gate's thread
// spends on them no more than a little per byte they sent (a gate that
// peeks a growing head again for each byte spent its whole CPU on 16 such
// connections, and its work grew with the square of each head).
TEST_F(GateThread, HeadsSentAByteAtATimeCostTheGateLittle) {
  // The gate's CPU time per byte sent: a look, a wake and a place in its
  // poll for the byte, and a new connection for every 64 or so.
  constexpr double kCpuMicrosPerByte = 5;
  for (const int connections : {16, 50}) {
    SCOPED_TRACE(std::to_string(connections) + " connections");
    httptest::TricklePlan plan;
    plan.connections = connections;
    plan.duration = std::chrono::seconds(10);
    const milliseconds cpu = gate_->Cpu();
    httptest::TrickleResult trickled;
    std::thread trickle([&] { trickled = httptest::Trickle(plan); });
    // Well into the trickle, another phone's request.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const int other = httptest::PhoneConnect(kPort);
    EXPECT_GE(other, 0);
    const Clock::time_point sent = Clock::now();
    int handed = -1;
    if (other >= 0 && sendAll(other, kHead, std::strlen(kHead))) {
      const uint16_t port = localPort(other);
      sockaddr_in peer{};
      // Heads of the trickle may be handed over too, by a gate that takes a
      // 16 KiB head in any number of pieces.
      while (handed < 0 && Clock::now() - sent < std::chrono::seconds(10)) {
        const int fd = takeHandOver(&peer, std::chrono::duration_cast<milliseconds>(std::chrono::seconds(10) -
                                                                                    (Clock::now() - sent)));
        if (fd >= 0 && ntohs(peer.sin_port) == port) {
          handed = fd;
        } else if (fd >= 0) {
          close(fd);
        }
      }
    }
    const auto waited = std::chrono::duration_cast<milliseconds>(Clock::now() - sent);
    EXPECT_GE(handed, 0) << "the other phone's request not handed over in " << waited.count() << " ms";
    trickle.join();
    const milliseconds used = gate_->Cpu() - cpu;
    ASSERT_TRUE(trickled.ran);
    std::printf(
        "%d connections: %lld bytes on %d connections (%d answered 400), gate CPU %lld ms, "
        "other phone handed over after %lld ms\n",
        connections, trickled.bytes, trickled.opened, trickled.answered400,
        static_cast<long long>(used.count()), static_cast<long long>(waited.count()));
    EXPECT_GT(trickled.bytes, 0);
    EXPECT_LE(static_cast<double>(used.count()) * 1000,
              kCpuMicrosPerByte * static_cast<double>(trickled.bytes))
        << "ms of CPU for " << trickled.bytes << " bytes";
    if (handed >= 0) {
      EXPECT_EQ(headOf(handed, std::strlen(kHead), kAtOnce), kHead);
      close(handed);
    }
    if (other >= 0) {
      close(other);
    }
    // Heads of the trickle handed over by a gate that took them whole.
    sockaddr_in peer{};
    for (int fd = takeHandOver(&peer, milliseconds(0)); fd >= 0; fd = takeHandOver(&peer, milliseconds(0))) {
      close(fd);
    }
  }
}

// The gate with the web server's 8 workers: a phone holds every worker but
// one and fills every place of the gate with complete requests, and many
// more of them wait in port 80's backlog. A full gate takes a new
// connection every few ms, each making the phone's newest waiting request
// give up its place with a 503. The camera's own client on port 8000 is
// taken at its port's next turn, not once port 80's backlog is empty: few
// of the phone's requests are refused between its connect and its
// hand-over.
class GateWithWorkers : public GateThread {
 protected:
  void SetUp() override { Start(8); }
};

TEST_F(GateWithWorkers, ListenersTakeTurns) {
  httptest::RaiseOpenFileLimit();
  constexpr int kBacklog = 300;
  std::vector<int> phone;
  std::vector<int> taken;
  // The workers a phone alone may hold, taken by the test.
  for (int i = 0; i < 7; ++i) {
    const int fd = httptest::PhoneConnect(kPort);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(sendAll(fd, kHead, std::strlen(kHead)));
    phone.push_back(fd);
    sockaddr_in peer{};
    const int handed = takeHandOver(&peer, kAtOnce);
    ASSERT_GE(handed, 0);
    taken.push_back(handed);
  }
  // Every place, and the backlog.
  for (int i = 0; i < CONN_GATE_PENDING + kBacklog; ++i) {
    const int fd = httptest::PhoneConnect(kPort);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(sendAll(fd, kHead, std::strlen(kHead)));
    phone.push_back(fd);
  }
  // The phone's requests answered 503 so far: each one a connection the
  // full gate took from port 80.
  const auto refused = [&] {
    std::vector<pollfd> fds;
    for (size_t i = taken.size(); i < phone.size(); ++i) {
      fds.push_back({phone[i], POLLIN, 0});
    }
    return poll(fds.data(), fds.size(), 0) > 0
               ? static_cast<int>(
                     std::count_if(fds.begin(), fds.end(), [](const pollfd& p) { return p.revents != 0; }))
               : 0;
  };
  const int camera = loopbackSocket();
  ASSERT_GE(camera, 0);
  const int before = refused();
  ASSERT_TRUE(connectLoopback(camera, kOtherPort));
  ASSERT_TRUE(sendAll(camera, kHead, std::strlen(kHead)));
  const uint16_t cameraPort = localPort(camera);
  // The last worker goes to the camera, which holds none.
  sockaddr_in peer{};
  const int handed = takeHandOver(&peer, milliseconds(20000));
  const int after = refused();
  ASSERT_GE(handed, 0) << "the camera's request not handed over";
  EXPECT_EQ(ntohs(peer.sin_port), cameraPort);
  close(handed);
  // A port that waited for port 80's backlog to empty would have seen
  // hundreds refused meanwhile.
  EXPECT_LE(after - before, 10) << "of the phone's requests refused before the camera's went on, " << before
                                << " before its connect";
  EXPECT_LT(before + 20, kBacklog) << "port 80's backlog emptied before the camera's connect";
  for (int fd : taken) {
    close(fd);
  }
  for (int fd : phone) {
    close(fd);
  }
  close(camera);
}

// The one worker is busy with the camera's own client: a phone's complete
// request waits in the gate, and goes on as soon as the worker is free. While the worker stays busy, the next
// one waits until its time is up and is then answered 503 by the gate,
// whose thread sleeps all the while (its deadline is its poll's time-out).
// What the client sent beyond its head is read before the close, so the
// answer arrives whole and the connection ends without a reset.
TEST_F(OneWorker, ARequestWaitsForAWorkerUntilItsTimeIsUp) {
  const int first = loopbackSocket();
  ASSERT_TRUE(connectLoopback(first));
  ASSERT_TRUE(sendAll(first, kHead, std::strlen(kHead)));
  sockaddr_in peer{};
  const int served = takeHandOver(&peer, kAtOnce);
  ASSERT_GE(served, 0);

  // Another client, a phone, waits for it too.
  const int second = httptest::PhoneConnect(kPort);
  ASSERT_GE(second, 0);
  ASSERT_TRUE(sendAll(second, kHead, std::strlen(kHead)));
  sockaddr_in secondPeer{};
  EXPECT_LT(takeHandOver(&secondPeer, milliseconds(1000)), 0) << "handed over to a busy worker";
  conn_gate_connection_ended("127.0.0.1", ntohs(peer.sin_port), kPort);
  close(served);
  const int next = takeHandOver(&secondPeer, kAtOnce);
  ASSERT_GE(next, 0) << "not handed over to the free worker";
  EXPECT_EQ(ntohs(secondPeer.sin_port), localPort(second));
  EXPECT_EQ(headOn(next), kHead);

  // A request with a body the gate never reads as such.
  const std::string request =
      "POST /upload HTTP/1.1\r\nHost: camera\r\nContent-Length: 4096\r\n\r\n" + std::string(4096, 'b');
  const int third = loopbackSocket();
  const long sleeps = gate_->Sleeps();
  const milliseconds cpu = gate_->Cpu();
  const Clock::time_point start = Clock::now();
  ASSERT_TRUE(connectLoopback(third));
  ASSERT_TRUE(sendAll(third, request.data(), request.size()));
  pollfd p{third, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, static_cast<int>((CONN_GATE_WORKER_WAIT + milliseconds(20000)).count())), 1)
      << "no answer";
  EXPECT_GE(Clock::now() - start, CONN_GATE_WORKER_WAIT);
  // The gate woke for the connection, the end of the last placeholder and
  // the deadline; one that looked again on a tick would have woken hundreds
  // of times.
  EXPECT_LE(gate_->Sleeps() - sleeps, 6);
  EXPECT_LT((gate_->Cpu() - cpu).count(), kIdleCpu.count()) << "ms of CPU";
  std::string answer;
  char buffer[1024];
  ssize_t n = 0;
  while ((n = recv(third, buffer, sizeof buffer, 0)) > 0) {
    answer.append(buffer, static_cast<size_t>(n));
  }
  EXPECT_EQ(n, 0) << "the answer ended with " << std::strerror(errno);
  const size_t end = answer.find("\r\n\r\n");
  ASSERT_NE(end, std::string::npos) << answer;
  const std::string head = answer.substr(0, end + 2);
  EXPECT_EQ(head.compare(0, 13, "HTTP/1.1 503 "), 0) << head;
  EXPECT_NE(head.find("\r\nRetry-After: " + std::to_string(CONN_GATE_RETRY_AFTER.count()) + "\r\n"),
            std::string::npos)
      << head;
  EXPECT_NE(head.find("\r\nConnection: close\r\n"), std::string::npos) << head;
  EXPECT_NE(head.find("\r\nContent-Length: " + std::to_string(answer.size() - end - 4) + "\r\n"),
            std::string::npos)
      << answer;
  // The worker stayed busy: nothing was handed over.
  EXPECT_LT(takeHandOver(&peer, milliseconds(0)), 0);
  close(third);
  close(next);
  close(second);
  close(first);
}

}  // namespace
