// The load client of the gate tests and benchmark against a server of this
// test on a loopback port: an answer whose first line comes in two reads is
// still counted as the answer it is.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "phone_load.h"

namespace {

using Clock = std::chrono::steady_clock;

// Bytes of this namespace's TCP socket from `local` to `remote` (loopback
// ports) that have come and are not read yet; -1 when there is no such
// socket.
long unread(int local, int remote) {
  std::ifstream in("/proc/net/tcp");
  std::string line;
  std::getline(in, line);  // the column names
  while (std::getline(in, line)) {
    // "sl local_address rem_address st tx_queue:rx_queue ...", in hex.
    unsigned localPort = 0;
    unsigned remotePort = 0;
    unsigned long received = 0;
    if (std::sscanf(line.c_str(), "%*d: %*8x:%x %*8x:%x %*x %*x:%lx", &localPort, &remotePort, &received) ==
            3 &&
        static_cast<int>(localPort) == local && static_cast<int>(remotePort) == remote) {
      return static_cast<long>(received);
    }
  }
  return -1;
}

TEST(PhoneLoad, AnAnswerWhoseFirstLineComesInTwoReadsIsAnswered) {
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof at;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&at), &length), 0);
  const int port = ntohs(at.sin_port);

  // More than the client keeps of an answer's start, then the rest once the
  // client has read the first piece.
  const std::string first = "HTTP/1.1 200 OK\r\nCon";
  const std::string rest = "tent-Length: 4000\r\n\r\n" + std::string(4000, 'x');
  std::thread server([&] {
    sockaddr_in peer{};
    socklen_t peerLength = sizeof peer;
    const int fd = accept(listener, reinterpret_cast<sockaddr*>(&peer), &peerLength);
    if (fd < 0) {
      return;
    }
    char request[1024];
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 10000) == 1 && recv(fd, request, sizeof request, 0) > 0 &&
        send(fd, first.data(), first.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(first.size())) {
      const Clock::time_point end = Clock::now() + std::chrono::seconds(10);
      while (unread(ntohs(peer.sin_port), port) != 0 && Clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
    }
    close(fd);
  });

  httptest::LoadPlan plan;
  plan.connections = 1;
  plan.maxRequests = 1;
  plan.phone = false;
  plan.address = "127.0.0.1";
  plan.port = port;
  plan.request = "GET / HTTP/1.1\r\nHost: camera\r\n\r\n";
  plan.requestLimit = std::chrono::seconds(30);
  const httptest::LoadResult r = httptest::PhoneLoad(plan);
  server.join();
  close(listener);
  EXPECT_EQ(r.answered, 1);
  EXPECT_EQ(r.otherStatus, 0);
  EXPECT_EQ(r.timedOut, 0);
}

}  // namespace
