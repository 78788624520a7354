#include "conn_gate.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "http_log.h"

namespace {

using Clock = std::chrono::steady_clock;

// How often a connection with part of its head is looked at again: its
// bytes stay in the socket, so waiting for readability would not wait.
constexpr std::chrono::milliseconds kPartialRecheck{100};

struct Waiting {
  int fd;
  sockaddr_storage peer;
  socklen_t peerLength;
  uint32_t address;  // IPv4, network order
  Clock::time_point since;
  size_t seen;  // bytes of the head already there
};

// A client handed over, behind the placeholder connected to the web server.
struct Handed {
  int fd;
  sockaddr_storage peer;
  socklen_t peerLength;
  int placeholder;
};

std::mutex s_lock;
std::map<int, Handed> s_handed;         // by the placeholder's local port
std::atomic<int> s_target{0};           // the web server's loopback port; 0: no gate
std::atomic<int> s_targetListener{-1};  // its listening descriptor, once seen

std::thread s_thread;
int s_wake = -1;
std::atomic<bool> s_running{false};
std::vector<int> s_listeners;

int listenOn(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return -1;
  }
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(static_cast<uint16_t>(port));
  at.sin_addr.s_addr = htonl(INADDR_ANY);
  if (bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || listen(fd, 1024) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// The request head is there: the empty line that ends it, or as much as
// the web server takes.
bool headComplete(const char* data, size_t length) {
  if (length >= static_cast<size_t>(CONN_GATE_HEAD_BYTES)) {
    return true;
  }
  for (size_t i = 0; i + 1 < length; ++i) {
    if (data[i] == '\n' &&
        (data[i + 1] == '\n' || (data[i + 1] == '\r' && i + 2 < length && data[i + 2] == '\n'))) {
      return true;
    }
  }
  return false;
}

// Hands the client to the web server: a placeholder connection to its
// loopback port, which the wrapped accept() swaps for the client. The
// placeholder's port is bound before the connect, so the client is filed
// under it in the same locked step as the connect.
void handOver(const Waiting& w) {
  const int placeholder = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Both ends are closed as soon as accept() has swapped them: a reset
  // instead of a closing handshake leaves no port of the loopback range
  // waiting in TIME_WAIT, so bound ports stay free for the next hand-over.
  const linger reset{1, 0};
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t localLength = sizeof local;
  if (placeholder < 0 || setsockopt(placeholder, SOL_SOCKET, SO_LINGER, &reset, sizeof reset) != 0 ||
      bind(placeholder, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      getsockname(placeholder, reinterpret_cast<sockaddr*>(&local), &localLength) != 0) {
    qvhttp_log_text("Connection gate: hand-over failed: %s", std::strerror(errno));
    if (placeholder >= 0) {
      close(placeholder);
    }
    close(w.fd);
    return;
  }
  const int port = ntohs(local.sin_port);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(s_target.load()));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The lock is held across the connect: the web server's accept() can see
  // the connection before connect() returns here, and must neither miss the
  // record nor close the placeholder while this thread still works on it.
  std::lock_guard<std::mutex> lock(s_lock);
  if (connect(placeholder, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    qvhttp_log_text("Connection gate: hand-over failed: %s", std::strerror(errno));
    close(placeholder);
    close(w.fd);
    return;
  }
  s_handed[port] = Handed{w.fd, w.peer, w.peerLength, placeholder};
}

void closeWaiting(std::vector<Waiting>* waiting, size_t index) {
  close((*waiting)[index].fd);
  waiting->erase(waiting->begin() + static_cast<std::ptrdiff_t>(index));
}

// A new connection: the oldest waiting one of its address (or of all) makes
// room for it.
void admit(std::vector<Waiting>* waiting, Waiting w) {
  int sameAddress = 0;
  for (const Waiting& other : *waiting) {
    sameAddress += other.address == w.address ? 1 : 0;
  }
  if (sameAddress >= CONN_GATE_PER_ADDRESS) {
    for (size_t i = 0; i < waiting->size(); ++i) {
      if ((*waiting)[i].address == w.address) {
        closeWaiting(waiting, i);
        break;
      }
    }
  } else if (waiting->size() >= static_cast<size_t>(CONN_GATE_PENDING)) {
    closeWaiting(waiting, 0);
  }
  waiting->push_back(w);
}

// Looks at what a waiting connection sent: handed over with its head
// complete, closed when the client left or its time ran out.
bool settle(Waiting* w, Clock::time_point now, char* buffer) {
  const ssize_t n = recv(w->fd, buffer, CONN_GATE_HEAD_BYTES, MSG_PEEK | MSG_DONTWAIT);
  if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
    close(w->fd);
    return true;
  }
  if (n > 0 && headComplete(buffer, static_cast<size_t>(n))) {
    handOver(*w);
    return true;
  }
  if (now - w->since >= CONN_GATE_HEAD_DEADLINE) {
    close(w->fd);
    return true;
  }
  if (n > 0) {
    w->seen = static_cast<size_t>(n);
  }
  return false;
}

// New connections are blocking sockets, as the web server's own accept()
// gives them; the gate only ever peeks without waiting. A connection whose
// head came with it goes on at once, the others wait.
void acceptAll(int listener, std::vector<Waiting>* waiting, char* buffer) {
  for (;;) {
    Waiting w{};
    w.peerLength = sizeof w.peer;
    w.fd = accept4(listener, reinterpret_cast<sockaddr*>(&w.peer), &w.peerLength, SOCK_CLOEXEC);
    if (w.fd < 0) {
      return;
    }
    w.address =
        w.peer.ss_family == AF_INET ? reinterpret_cast<const sockaddr_in*>(&w.peer)->sin_addr.s_addr : 0;
    w.since = Clock::now();
    w.seen = 0;
    if (!settle(&w, w.since, buffer)) {
      admit(waiting, w);
    }
  }
}

void run() {
  std::vector<Waiting> waiting;
  std::vector<char> buffer(CONN_GATE_HEAD_BYTES);
  Clock::time_point nextRecheck = Clock::now() + kPartialRecheck;
  while (s_running.load()) {
    std::vector<pollfd> fds;
    fds.push_back({s_wake, POLLIN, 0});
    for (int listener : s_listeners) {
      fds.push_back({listener, POLLIN, 0});
    }
    const size_t firstWaiting = fds.size();
    // Connections with part of a head are rechecked on the tick, not polled.
    for (const Waiting& w : waiting) {
      fds.push_back({w.fd, static_cast<short>(w.seen == 0 ? POLLIN : 0), 0});
    }
    const auto now = Clock::now();
    auto wake = nextRecheck;
    for (const Waiting& w : waiting) {
      wake = std::min(wake, w.since + CONN_GATE_HEAD_DEADLINE);
    }
    const auto timeout = std::chrono::duration_cast<std::chrono::milliseconds>(wake - now).count();
    if (poll(fds.data(), fds.size(), static_cast<int>(std::max<long long>(0, timeout) + 1)) < 0 &&
        errno != EINTR) {
      break;
    }
    const Clock::time_point after = Clock::now();
    const bool recheck = after >= nextRecheck;
    if (recheck) {
      nextRecheck = after + kPartialRecheck;
    }
    // Waiting connections first (indices stay valid), then new ones.
    std::vector<Waiting> kept;
    for (size_t i = 0; i < waiting.size(); ++i) {
      const pollfd& p = fds[firstWaiting + i];
      const bool look = (p.revents != 0) || recheck || after - waiting[i].since >= CONN_GATE_HEAD_DEADLINE;
      if (!look || !settle(&waiting[i], after, buffer.data())) {
        kept.push_back(waiting[i]);
      }
    }
    waiting.swap(kept);
    for (size_t i = 0; i < s_listeners.size(); ++i) {
      if (fds[1 + i].revents != 0) {
        acceptAll(s_listeners[i], &waiting, buffer.data());
      }
    }
  }
  for (const Waiting& w : waiting) {
    close(w.fd);
  }
}

bool isTargetListener(int fd) {
  const int target = s_target.load();
  if (target == 0) {
    return false;
  }
  // The web server's loopback socket, once recognised, is known by its
  // descriptor until the gate stops.
  if (fd == s_targetListener.load()) {
    return true;
  }
  sockaddr_in local{};
  socklen_t length = sizeof local;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0 && local.sin_family == AF_INET &&
      ntohs(local.sin_port) == target && local.sin_addr.s_addr == htonl(INADDR_LOOPBACK)) {
    s_targetListener.store(fd);
    return true;
  }
  return false;
}

}  // namespace

// The web server's accept(): a placeholder connection of the gate comes back
// as the client it stands for; everything else is accepted as it is.
extern "C" int accept(int fd, sockaddr* addr, socklen_t* addrLength) {
  sockaddr_storage peer{};
  socklen_t peerLength = sizeof peer;
  const int accepted = accept4(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength, 0);
  if (accepted >= 0 && peer.ss_family == AF_INET && isTargetListener(fd)) {
    const sockaddr_in* from = reinterpret_cast<const sockaddr_in*>(&peer);
    if (from->sin_addr.s_addr == htonl(INADDR_LOOPBACK)) {
      std::unique_lock<std::mutex> lock(s_lock);
      auto it = s_handed.find(ntohs(from->sin_port));
      if (it != s_handed.end()) {
        const Handed handed = it->second;
        s_handed.erase(it);
        lock.unlock();
        close(handed.placeholder);
        close(accepted);
        if (addr != nullptr && addrLength != nullptr) {
          std::memcpy(addr, &handed.peer, std::min(*addrLength, handed.peerLength));
          *addrLength = handed.peerLength;
        }
        return handed.fd;
      }
    }
  }
  if (accepted >= 0 && addr != nullptr && addrLength != nullptr) {
    std::memcpy(addr, &peer, std::min(*addrLength, peerLength));
    *addrLength = peerLength;
  }
  return accepted;
}

bool conn_gate_parse_ports(const std::string& ports, std::vector<int>* numbers) {
  numbers->clear();
  size_t start = 0;
  while (start <= ports.size()) {
    size_t comma = ports.find(',', start);
    if (comma == std::string::npos) {
      comma = ports.size();
    }
    const std::string item = ports.substr(start, comma - start);
    if (item.empty() || item.size() > 5 || item.find_first_not_of("0123456789") != std::string::npos) {
      return false;
    }
    const int port = std::stoi(item);
    if (port <= 0 || port > 65535) {
      return false;
    }
    numbers->push_back(port);
    start = comma + 1;
  }
  return !numbers->empty();
}

int conn_gate_start(const std::vector<int>& ports, int target) {
  for (int port : ports) {
    const int fd = listenOn(port);
    if (fd < 0) {
      qvhttp_log_text("cannot bind to %d: %s", port, std::strerror(errno));
      conn_gate_stop();
      return -1;
    }
    s_listeners.push_back(fd);
  }
  s_wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (s_wake < 0) {
    conn_gate_stop();
    return -1;
  }
  s_target = target;
  s_running = true;
  s_thread = std::thread(run);
  return 0;
}

void conn_gate_stop() {
  if (s_thread.joinable()) {
    s_running = false;
    const uint64_t one = 1;
    if (write(s_wake, &one, sizeof one) < 0) {
      qvhttp_log_text("Connection gate: wake failed: %s", std::strerror(errno));
    }
    s_thread.join();
  }
  for (int fd : s_listeners) {
    close(fd);
  }
  s_listeners.clear();
  if (s_wake >= 0) {
    close(s_wake);
    s_wake = -1;
  }
  std::lock_guard<std::mutex> lock(s_lock);
  for (const auto& handed : s_handed) {
    close(handed.second.fd);
    close(handed.second.placeholder);
  }
  s_handed.clear();
  s_target = 0;
  s_targetListener = -1;
}
