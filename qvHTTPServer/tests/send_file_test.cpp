// The file-body sender with a file in memory and a writer that records what
// the client would receive; the sendfile sender with a socket pair whose far
// end plays the client, and on a loopback TCP connection with a client that
// reads slowly or not at all; and the search for a request's socket.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "file_server.h"

namespace {

class SendFile : public ::testing::Test {
 protected:
  void SetUp() override {
    fd_ = memfd_create("qvhttp_send_test", 0);
    ASSERT_GE(fd_, 0);
    for (int i = 0; i < 1500000; ++i) {
      content_ += static_cast<char>('a' + i % 26);
    }
    ASSERT_EQ(write(fd_, content_.data(), content_.size()), static_cast<ssize_t>(content_.size()));
  }
  void TearDown() override { close(fd_); }

  BodyWriter recorder() {
    return [this](const char* data, size_t n) {
      received_.append(data, n);
      ++writes_;
      if (onWrite_) {
        onWrite_();
      }
      return !failWrites_;
    };
  }

  int fd_ = -1;
  std::string content_;
  std::string received_;
  int writes_ = 0;
  bool failWrites_ = false;
  std::function<void()> onWrite_;
  std::atomic<int> flag_{0};
};

TEST_F(SendFile, WholeFileAfterTheHead) {
  EXPECT_EQ(send_file_data(fd_, 0, content_.size(), "HEAD\r\n\r\n", recorder(), &flag_), content_.size());
  EXPECT_EQ(received_, "HEAD\r\n\r\n" + content_);
  // Read a batch at a time, written a chunk at a time.
  EXPECT_EQ(writes_, static_cast<int>((content_.size() + QVHTTP_FILE_CHUNK - 1) / QVHTTP_FILE_CHUNK));
}

TEST_F(SendFile, RangeInsideTheFile) {
  EXPECT_EQ(send_file_data(fd_, 12345, 20000, "", recorder(), &flag_), 20000u);
  EXPECT_EQ(received_, content_.substr(12345, 20000));
}

TEST_F(SendFile, StopsAtAChunkBoundaryOnceTheFlagIsOne) {
  onWrite_ = [this] { flag_ = 1; };
  const uint64_t sent = send_file_data(fd_, 0, content_.size(), "H", recorder(), &flag_);
  EXPECT_LT(sent, content_.size());
  EXPECT_EQ(sent % QVHTTP_FILE_CHUNK, 0u);
  EXPECT_EQ(received_, "H" + content_.substr(0, sent));
}

// A pause during the first write of a batch (a slow reader) stops the
// transfer after that one chunk, not after the batch already read.
TEST_F(SendFile, PauseActsWithinAChunkOfABatch) {
  ASSERT_GT(content_.size(), static_cast<size_t>(QVHTTP_FILE_BATCH));
  onWrite_ = [this] {
    if (writes_ == 1) {
      flag_ = 1;
    }
  };
  EXPECT_EQ(send_file_data(fd_, 0, content_.size(), "H", recorder(), &flag_), uint64_t{QVHTTP_FILE_CHUNK});
  EXPECT_EQ(received_, "H" + content_.substr(0, QVHTTP_FILE_CHUNK));
  EXPECT_EQ(writes_, 1);
}

TEST_F(SendFile, OtherFlagValuesDoNotStopARunningTransfer) {
  onWrite_ = [this] { flag_ = 2; };
  EXPECT_EQ(send_file_data(fd_, 0, content_.size(), "", recorder(), &flag_), content_.size());
}

TEST_F(SendFile, FlagSetBeforeTheBodySendsTheHeadOnly) {
  flag_ = 1;
  EXPECT_EQ(send_file_data(fd_, 0, content_.size(), "HEAD", recorder(), &flag_), 0u);
  EXPECT_EQ(received_, "HEAD");
}

TEST_F(SendFile, ClientGoneEndsTheTransfer) {
  failWrites_ = true;
  EXPECT_EQ(send_file_data(fd_, 0, content_.size(), "", recorder(), &flag_), 0u);
  EXPECT_EQ(writes_, 1);
}

TEST_F(SendFile, FileShorterThanAnnounced) {
  EXPECT_EQ(send_file_data(fd_, 1490000, 50000, "", recorder(), &flag_), 10000u);
  EXPECT_EQ(received_, content_.substr(1490000));
}

TEST_F(SendFile, LargeHeadIsWrittenOnItsOwn) {
  const std::string head(QVHTTP_FILE_CHUNK + 1, 'h');
  EXPECT_EQ(send_file_data(fd_, 0, 10, head, recorder(), &flag_), 10u);
  EXPECT_EQ(received_, head + content_.substr(0, 10));
}

TEST_F(SendFile, EmptyBody) {
  EXPECT_EQ(send_file_data(fd_, 0, 0, "HEAD", recorder(), &flag_), 0u);
  EXPECT_EQ(received_, "HEAD");
}

// The sendfile sender: the client reads the far end of a socket pair on a
// thread of its own.
class SendFileSocket : public SendFile {
 protected:
  void SetUp() override {
    SendFile::SetUp();
    // A client that hangs up must end the transfer, not the process.
    signal(SIGPIPE, SIG_IGN);
    openPair();
  }
  void TearDown() override {
    closePair();
    SendFile::TearDown();
  }
  void openPair() {
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair_), 0);
    // A small send buffer keeps the sender close behind the client.
    const int size = 16384;
    setsockopt(pair_[0], SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    received_.clear();
  }
  void closePair() {
    if (client_.joinable()) {
      client_.join();
    }
    close(pair_[0]);
    if (pair_[1] >= 0) {
      close(pair_[1]);
    }
  }
  // Reads until the sender closes its end; `onRead` runs after every read.
  void startClient(std::function<void()> onRead = nullptr) {
    client_ = std::thread([this, onRead] {
      char block[65536];
      ssize_t n;
      while ((n = read(pair_[1], block, sizeof block)) > 0) {
        received_.append(block, static_cast<size_t>(n));
        if (onRead) {
          onRead();
        }
      }
    });
  }
  // Sends, then closes the sender's end so that the client sees the end.
  uint64_t send(uint64_t offset, uint64_t length) {
    const uint64_t sent = send_file_socket(fd_, offset, length, pair_[0], &flag_, QVHTTP_SOCKET_WAIT_MS);
    shutdown(pair_[0], SHUT_WR);
    if (client_.joinable()) {
      client_.join();
    }
    return sent;
  }
  int pair_[2] = {-1, -1};
  std::thread client_;
};

TEST_F(SendFileSocket, WholeFile) {
  startClient();
  EXPECT_EQ(send(0, content_.size()), content_.size());
  EXPECT_EQ(received_, content_);
}

TEST_F(SendFileSocket, RangeInsideTheFileAndAFileShorterThanAnnounced) {
  struct Case {
    uint64_t offset;
    uint64_t length;
    uint64_t expected;
  } cases[] = {
      {12345, 20000, 20000}, {7, QVHTTP_FILE_CHUNK + 3, QVHTTP_FILE_CHUNK + 3}, {1490000, 50000, 10000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    closePair();
    openPair();
    startClient();
    EXPECT_EQ(send(c.offset, c.length), c.expected);
    EXPECT_EQ(received_, content_.substr(c.offset, c.expected));
  }
}

TEST_F(SendFileSocket, NonBlockingSocketWaitsForTheClient) {
  fcntl(pair_[0], F_SETFL, fcntl(pair_[0], F_GETFL) | O_NONBLOCK);
  // A slow client: the sender finds the socket full again and again.
  startClient([] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); });
  EXPECT_EQ(send(0, content_.size()), content_.size());
  EXPECT_EQ(received_, content_);
}

TEST_F(SendFileSocket, StopsAtAChunkBoundaryOnceTheFlagIsOne) {
  startClient([this] { flag_ = 1; });
  const uint64_t sent = send(0, content_.size());
  EXPECT_LT(sent, content_.size());
  EXPECT_EQ(sent % QVHTTP_FILE_CHUNK, 0u);
  EXPECT_EQ(received_, content_.substr(0, sent));
}

TEST_F(SendFileSocket, FlagSetBeforeTheBodySendsNothing) {
  flag_ = 1;
  startClient();
  EXPECT_EQ(send(0, content_.size()), 0u);
  EXPECT_TRUE(received_.empty());
}

TEST_F(SendFileSocket, ClientGoneEndsTheTransfer) {
  close(pair_[1]);
  pair_[1] = -1;
  EXPECT_EQ(send_file_socket(fd_, 0, content_.size(), pair_[0], &flag_, QVHTTP_SOCKET_WAIT_MS), 0u);
}

// The sendfile sender on a loopback TCP connection, with a send buffer that
// holds far more than a slow client takes within the sender's limit (a
// phone's download grows it to megabytes) and a limit of 5 s instead of
// the server's 30 s (a client reading 20 KB/s has its kernel reopen its
// window to the sender about twice a second). The client reads on a
// thread of its own.
class SendFileTcp : public SendFile {
 protected:
  static constexpr int kLimitMs = 5000;

  void SetUp() override {
    SendFile::SetUp();
    signal(SIGPIPE, SIG_IGN);
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    client_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The client's kernel reopens its window to the sender when reading
    // frees room in its receive buffer, and a segment's room is freed only
    // once it is read whole. The loopback carries segments of 64 KiB: with
    // the default buffer the window reopened once per 64 KiB read, 3.2 s
    // apart at 20 KB/s, and a client held up for 2 s once (a loaded
    // machine) was taken for one that took nothing for the limit. A small
    // buffer (the kernel doubles it) lets the sender in for a few KB at a
    // time: the window reopens every half second.
    const int receiveBuffer = 8 * 1024;
    ASSERT_EQ(setsockopt(client_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer), 0);
    ASSERT_EQ(connect(client_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    server_ = accept(listener, nullptr, nullptr);
    close(listener);
    ASSERT_GE(server_, 0);
    // The kernel doubles it: half a megabyte, a third of which a client at
    // 20 KB/s frees in 8.5 s, beyond the limit.
    const int sendBuffer = 256 * 1024;
    ASSERT_EQ(setsockopt(server_, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer), 0);
  }
  void TearDown() override {
    if (reader_.joinable()) {
      reader_.join();
    }
    close(client_);
    if (server_ >= 0) {
      close(server_);
    }
    SendFile::TearDown();
  }
  // Reads 2 KB every 100 ms until `slowBytes` have come, then the rest at
  // once until the sender's end closes.
  void startReader(size_t slowBytes) {
    reader_ = std::thread([this, slowBytes] {
      const auto start = std::chrono::steady_clock::now();
      char block[65536];
      ssize_t n = 1;
      while (received_.size() < slowBytes && (n = read(client_, block, 2048)) > 0) {
        received_.append(block, static_cast<size_t>(n));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      slowFor_ = std::chrono::steady_clock::now() - start;
      while (n > 0 && (n = read(client_, block, sizeof block)) > 0) {
        received_.append(block, static_cast<size_t>(n));
      }
    });
  }
  // Sends the whole file with the test's limit, then closes the sender's end.
  uint64_t send() {
    const uint64_t sent = send_file_socket(fd_, 0, content_.size(), server_, &flag_, kLimitMs);
    shutdown(server_, SHUT_WR);
    return sent;
  }
  void readTheRest() {
    if (!reader_.joinable()) {
      startReader(0);
    }
    reader_.join();
  }

  int client_ = -1;
  int server_ = -1;
  std::thread reader_;
  std::chrono::steady_clock::duration slowFor_{};
};

// 300 KB at 20 KB/s: three times the limit while the send buffer stays
// full.
TEST_F(SendFileTcp, SlowReaderKeepsItsDownload) {
  startReader(300 * 1024);
  EXPECT_EQ(send(), content_.size());
  readTheRest();
  EXPECT_GE(slowFor_, std::chrono::milliseconds(3 * kLimitMs));
  EXPECT_TRUE(received_ == content_) << received_.size() << " of " << content_.size() << " bytes";
}

// A client that reads nothing ends the transfer after one limit, as before;
// it then gets what was sent, to the last byte the sender counted.
TEST_F(SendFileTcp, SilentReaderEndsTheTransferAfterTheLimit) {
  const auto start = std::chrono::steady_clock::now();
  const uint64_t sent = send();
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_LT(sent, content_.size());
  EXPECT_GE(waited, std::chrono::milliseconds(kLimitMs));
  EXPECT_LT(waited, std::chrono::milliseconds(2 * kLimitMs));
  readTheRest();
  EXPECT_TRUE(received_ == content_.substr(0, sent)) << received_.size() << " of " << sent << " bytes";
}

// A TCP connection on the loopback: the server's end is the socket whose
// peer is the client's address and port and whose local port is the
// listener's.
TEST(ConnectionSocket, FindsTheServersEndOfTheConnection) {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const int client = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const int server = accept(listener, nullptr, nullptr);
  ASSERT_GE(server, 0);
  sockaddr_in clientAddress{};
  length = sizeof clientAddress;
  ASSERT_EQ(getsockname(client, reinterpret_cast<sockaddr*>(&clientAddress), &length), 0);

  mg_request_info ri{};
  std::strcpy(ri.remote_addr, "127.0.0.1");
  ri.remote_port = ntohs(clientAddress.sin_port);
  ri.server_port = ntohs(address.sin_port);
  EXPECT_EQ(connection_socket(&ri), server);
  // Nothing else matches.
  mg_request_info other = ri;
  other.server_port = ri.remote_port;
  EXPECT_EQ(connection_socket(&other), -1);
  other = ri;
  ++other.remote_port;
  EXPECT_EQ(connection_socket(&other), -1);
  other = ri;
  std::strcpy(other.remote_addr, "10.5.5.100");
  EXPECT_EQ(connection_socket(&other), -1);
  other = ri;
  other.is_ssl = 1;
  EXPECT_EQ(connection_socket(&other), -1);
  EXPECT_EQ(connection_socket(nullptr), -1);
  close(server);
  close(client);
  close(listener);
}

}  // namespace
