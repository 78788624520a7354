/*
 * Ends TLS on the listening ports and passes the decrypted bytes to a loopback port. One acceptor
 * thread polls the listeners and a wake pipe, and gives each accepted client a detached thread
 * that does the handshake, connects the loopback side and copies both ways. s_mutex guards the
 * count of those threads, their client sockets and the map from a relay's local port to its
 * source. Stopping joins the acceptor first, then waits for the relay threads, and only then
 * releases the listeners and the context.
 */
#include "tls_front.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "conn_source.h"
#include "http_log.h"

namespace {

constexpr size_t kBuffer = 16384;

std::mutex s_mutex;
std::condition_variable s_idle;
SSL_CTX* s_ctx = nullptr;
// Changed only while no acceptor runs, so acceptLoop reads it without the mutex.
std::vector<int> s_listeners;
std::thread s_acceptor;
int s_wake[2] = {-1, -1};
std::atomic<int> s_relayPort{0};
int s_active = 0;               // relay threads running
std::set<int> s_clientSockets;  // to end them at stop
std::map<int, int> s_sources;   // relay's local port -> source

// Limits each blocking read or write on the client socket to 30 seconds (30000 / 1000), so a
// client that falls silent during the handshake gives its place back.
void setTimeouts(int fd) {
  timeval tv{QVHTTP_TLS_TIMEOUT_MS / 1000, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

bool writeAll(int fd, const char* data, size_t length) {
  while (length > 0) {
    // Without MSG_NOSIGNAL, writing to a closed peer would raise SIGPIPE, which ends the process
    // by default.
    const ssize_t n = send(fd, data, length, MSG_NOSIGNAL);
    if (n <= 0) {
      return false;
    }
    data += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

bool sslWriteAll(SSL* ssl, const char* data, size_t length) {
  while (length > 0) {
    const int n = SSL_write(ssl, data, static_cast<int>(length));
    if (n <= 0) {
      return false;
    }
    data += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

int connectRelay(int* localPort) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return -1;
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(s_relayPort.load()));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sockaddr_in self{};
  socklen_t size = sizeof self;
  // The kernel picks the local port during connect, so getsockname has to come after it.
  if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&self), &size) != 0) {
    close(fd);
    return -1;
  }
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  *localPort = ntohs(self.sin_port);
  return fd;
}

// Plain bytes both ways until either side ends.
void relay(SSL* ssl, int client, int plain) {
  char buffer[kBuffer];
  pollfd fds[2] = {{client, POLLIN, 0}, {plain, POLLIN, 0}};
  for (;;) {
    // Bytes OpenSSL has already decrypted do not show up in poll, so the wait is skipped while
    // some are pending. Otherwise 30 seconds without an event on either socket end the relay.
    if (SSL_pending(ssl) == 0 && poll(fds, 2, QVHTTP_TLS_TIMEOUT_MS) <= 0) {
      return;
    }
    // A hang-up or error also leads to the read, whose result then ends the relay.
    if (SSL_pending(ssl) > 0 || (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      const int n = SSL_read(ssl, buffer, sizeof buffer);
      if (n <= 0 || !writeAll(plain, buffer, static_cast<size_t>(n))) {
        return;
      }
    }
    if ((fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      const ssize_t n = recv(plain, buffer, sizeof buffer, 0);
      if (n <= 0 || !sslWriteAll(ssl, buffer, static_cast<size_t>(n))) {
        return;
      }
    }
  }
}

void serveConnection(int client, int localPort, uint32_t remote) {
  setTimeouts(client);
  const int one = 1;
  setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  SSL* ssl = SSL_new(s_ctx);
  int plain = -1;
  int relayLocalPort = 0;
  if (ssl != nullptr && SSL_set_fd(ssl, client) == 1 && SSL_accept(ssl) == 1) {
    const int source = conn_source_after_handshake(localPort, remote);
    plain = connectRelay(&relayLocalPort);
    if (plain >= 0) {
      {
        // Recorded before relay forwards the first byte, so the source can be looked up once
        // request data arrives.
        std::lock_guard<std::mutex> lock(s_mutex);
        s_sources[relayLocalPort] = source;
      }
      relay(ssl, client, plain);
      SSL_shutdown(ssl);
    }
  }
  SSL_free(ssl);
  // Each map or set entry goes before its descriptor closes, all under one lock; otherwise a
  // reused port could find an old source, or tls_front_stop could shut down another socket with
  // the same number.
  std::lock_guard<std::mutex> lock(s_mutex);
  if (plain >= 0) {
    s_sources.erase(relayLocalPort);
    close(plain);
  }
  s_clientSockets.erase(client);
  close(client);
  --s_active;
  s_idle.notify_all();
}

void acceptLoop() {
  std::vector<pollfd> fds;
  for (int fd : s_listeners) {
    fds.push_back({fd, POLLIN, 0});
  }
  fds.push_back({s_wake[0], POLLIN, 0});
  for (;;) {
    if (poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) {
      return;
    }
    // The wake pipe is the last element, which is also why the loop below stops one short of the
    // end.
    if (fds.back().revents != 0) {
      return;
    }
    for (size_t i = 0; i + 1 < fds.size(); ++i) {
      if ((fds[i].revents & POLLIN) == 0) {
        continue;
      }
      sockaddr_in from{};
      socklen_t size = sizeof from;
      const int client = accept4(fds[i].fd, reinterpret_cast<sockaddr*>(&from), &size, SOCK_CLOEXEC);
      if (client < 0) {
        continue;
      }
      sockaddr_in self{};
      socklen_t selfSize = sizeof self;
      getsockname(client, reinterpret_cast<sockaddr*>(&self), &selfSize);
      std::lock_guard<std::mutex> lock(s_mutex);
      if (s_active >= QVHTTP_TLS_MAX_CONNECTIONS) {
        close(client);
        continue;
      }
      // Counted here and not in the new thread, so that once the acceptor is joined tls_front_stop
      // sees every connection, even one whose thread has not run yet.
      ++s_active;
      s_clientSockets.insert(client);
      std::thread(serveConnection, client, static_cast<int>(ntohs(self.sin_port)),
                  ntohl(from.sin_addr.s_addr))
          .detach();
    }
  }
}

int listenOn(const TlsListen& where) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(where.port));
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  if ((!where.address.empty() && inet_pton(AF_INET, where.address.c_str(), &address.sin_addr) != 1) ||
      bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, SOMAXCONN) != 0) {
    qvhttp_log_text("cannot bind to %s%s%ds: %s", where.address.c_str(), where.address.empty() ? "" : ":",
                    where.port, std::strerror(errno));
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

bool tls_front_split_ports(const std::string& ports, std::string* plain, std::vector<TlsListen>* tls) {
  plain->clear();
  tls->clear();
  size_t start = 0;
  while (start <= ports.size()) {
    size_t comma = ports.find(',', start);
    if (comma == std::string::npos) {
      comma = ports.size();
    }
    const std::string entry = ports.substr(start, comma - start);
    start = comma + 1;
    if (entry.empty()) {
      continue;
    }
    if (entry.back() != 's') {
      *plain += (plain->empty() ? "" : ",") + entry;
      continue;
    }
    TlsListen listen;
    const std::string listenText = entry.substr(0, entry.size() - 1);
    const size_t colon = listenText.rfind(':');
    const std::string port = colon == std::string::npos ? listenText : listenText.substr(colon + 1);
    if (colon != std::string::npos) {
      listen.address = listenText.substr(0, colon);
    }
    char* end = nullptr;
    const long number = std::strtol(port.c_str(), &end, 10);
    // Refuses "s" alone, text after the digits, and numbers outside 1 to 65535.
    if (port.empty() || *end != '\0' || number <= 0 || number > 65535) {
      return false;
    }
    listen.port = static_cast<int>(number);
    tls->push_back(listen);
  }
  return true;
}

int tls_front_start(SSL_CTX* ctx, const std::vector<TlsListen>& ports, int relayPort) {
  s_ctx = ctx;
  s_relayPort = relayPort;
  for (const TlsListen& port : ports) {
    const int fd = listenOn(port);
    if (fd < 0) {
      // Also frees ctx, so the caller must not use or free it after -1.
      tls_front_stop();
      return -1;
    }
    s_listeners.push_back(fd);
  }
  if (pipe2(s_wake, O_CLOEXEC) != 0) {
    tls_front_stop();
    return -1;
  }
  conn_source_set_relay(relayPort, tls_front_source);
  s_acceptor = std::thread(acceptLoop);
  return 0;
}

void tls_front_stop() {
  if (s_acceptor.joinable()) {
    if (write(s_wake[1], "x", 1) != 1) {
      qvhttp_log_text("cannot wake the TLS acceptor");
    }
    s_acceptor.join();
  }
  {
    std::unique_lock<std::mutex> lock(s_mutex);
    // Shutdown wakes a thread waiting on its client but leaves the descriptor for that thread to
    // close. The wait below releases the mutex, which the threads need in order to finish.
    for (int fd : s_clientSockets) {
      shutdown(fd, SHUT_RDWR);
    }
    s_idle.wait(lock, [] { return s_active == 0; });
  }
  for (int fd : s_listeners) {
    close(fd);
  }
  s_listeners.clear();
  for (int& fd : s_wake) {
    if (fd >= 0) {
      close(fd);
      fd = -1;
    }
  }
  conn_source_set_relay(0, nullptr);
  s_relayPort = 0;
  // Accepts null, so stopping twice or without a start does no harm.
  SSL_CTX_free(s_ctx);
  s_ctx = nullptr;
}

int tls_front_source(int relayLocalPort) {
  std::lock_guard<std::mutex> lock(s_mutex);
  const auto it = s_sources.find(relayLocalPort);
  return it != s_sources.end() ? it->second : -1;
}

int tls_front_relay_port() {
  return s_relayPort.load();
}
