/*
 * Answers HTTP requests on the loopback address from one background thread, a connection at a
 * time. The constructor binds and listens before it starts the thread; serve then accepts, reads
 * up to the end of the request header, picks an answer by path and closes. The test's thread and
 * the server's share the body under a mutex, and the stop flag and request counter as atomics. The
 * destructor stops and joins the thread before it closes the listening socket.
 */
#include "helloServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <vector>

namespace platest {

namespace {
std::mutex g_bodyMutex;

// send may take only part of the text, hence the loop. MSG_NOSIGNAL turns a client that has gone
// into an error return instead of a SIGPIPE that would end the test program.
void sendAll(int fd, const std::string& text) {
  size_t at = 0;
  while (at < text.size()) {
    ssize_t n = send(fd, text.data() + at, text.size() - at, MSG_NOSIGNAL);
    if (n <= 0) {
      return;
    }
    at += static_cast<size_t>(n);
  }
}

// Lines in `extra` must bring their own "\r\n", since the one added after them is the blank line
// that ends the header.
std::string answer(const std::string& status, const std::string& extra, const std::string& body) {
  return "HTTP/1.1 " + status +
         "\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n" + extra + "\r\n" + body;
}
}  // namespace

HelloServer::HelloServer(int port) {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  int one = 1;
  if (fd_ >= 0) {
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  }
  socklen_t len = sizeof a;
  // getsockname fetches the port the system chose when 0 was asked for. On a failure fd_ becomes
  // -1, ok() is false and no thread starts.
  if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd_, 16) != 0 ||
      getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    if (fd_ >= 0) {
      close(fd_);
    }
    fd_ = -1;
    return;
  }
  port_ = ntohs(a.sin_port);
  thread_ = std::thread([this] { serve(); });
}

HelloServer::~HelloServer() {
  stop_ = true;
  if (thread_.joinable()) {
    thread_.join();
  }
  if (fd_ >= 0) {
    close(fd_);
  }
}

std::string HelloServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void HelloServer::setBody(const std::string& body) {
  std::lock_guard<std::mutex> lock(g_bodyMutex);
  body_ = body;
}

void HelloServer::serve() {
  std::vector<int> silent;
  while (!stop_) {
    pollfd p = {fd_, POLLIN, 0};
    // The 50 ms limit brings the loop back to look at stop_ even when nobody connects.
    if (poll(&p, 1, 50) <= 0) {
      continue;
    }
    int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) {
      continue;
    }
    std::string request;
    char buf[1024];
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 8192) {
      pollfd q = {c, POLLIN, 0};
      if (poll(&q, 1, 2000) <= 0) {
        break;
      }
      ssize_t n = recv(c, buf, sizeof buf, 0);
      if (n <= 0) {
        break;
      }
      request.append(buf, static_cast<size_t>(n));
    }
    ++requests_;
    size_t sp = request.find(' ');
    // For "GET /fail HTTP/1.1" the spaces are at 3 and 9, so 9 - 3 - 1 = 5 characters from
    // position 4 give "/fail".
    std::string path =
        sp == std::string::npos ? "" : request.substr(sp + 1, request.find(' ', sp + 1) - sp - 1);
    if (path == "/silent") {
      // Kept open until the server stops: closing it would end the client's wait at once.
      silent.push_back(c);
      continue;
    }
    std::string body;
    {
      std::lock_guard<std::mutex> lock(g_bodyMutex);
      body = body_;
    }
    if (path == "/v1/hello.html") {
      sendAll(c, answer("200 OK", "", body));
    } else if (path == "/fail") {
      sendAll(c, answer("200 OK", "", "Failure"));
    } else if (path.rfind("/long/", 0) == 0) {
      sendAll(c, answer("200 OK", "", "Success" + std::string(std::stoul(path.substr(6)), 'x')));
    } else if (path == "/redirect") {
      sendAll(c, answer("302 Found", "Location: /v1/hello.html\r\n", ""));
    } else {
      sendAll(c, answer("404 Not Found", "", "Not Found"));
    }
    close(c);
  }
  for (int c : silent) {
    close(c);
  }
}

}  // namespace platest
