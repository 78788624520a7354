#include "conn_gate.h"

#include <arpa/inet.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "http_log.h"

namespace {

using Clock = std::chrono::steady_clock;

// How long a connection without its head keeps its place when the gate is
// full, and how often one whose socket reports readable without a byte
// more is looked at again (see `byTick`).
constexpr std::chrono::milliseconds kPartialRecheck{100};
// A client whose hand-over failed goes first in line again, this many
// times in all.
constexpr int kHandOverTries = 3;
// How long accepting, or handing over, pauses when descriptors or loopback
// ports are short: the listener stays readable and the complete clients
// stay in line, so trying again at once would only spin.
constexpr std::chrono::milliseconds kShortagePause{100};
// The pieces a head may come in before it is complete: the TCP segments
// with data the kernel received on the connection (or, where it does not
// count them, the looks that found more of the head). Every segment is a
// buffer of its own in the receive queue that each peek walks from the
// front, so the segments, not the looks, bound the gate's work per head
// whatever the client sends. A phone sends its head in one or a few
// segments; 16 KiB, the most the web server takes, in segments of TCP's
// smallest size (536 bytes) is 31. A client that sends its head a byte at
// a time is refused after 64 bytes.
constexpr int kHeadPieces = 64;
// The pieces after which the rest of a head no longer wakes the gate: it is
// looked at on the tick instead, so a client that sends its head in many
// small pieces costs a wake and a poll of every connection per tick, not
// per piece. A phone's head has come whole long before.
constexpr int kWokenPieces = 8;
// What a head refused for its pieces is answered; the connection closes.
constexpr char kPiecesRefusal[] =
    "HTTP/1.1 400 Bad Request\r\n"
    "Content-Type: text/plain; charset=utf-8\r\n"
    "Content-Length: 55\r\n"
    "Connection: close\r\n"
    "\r\n"
    "Error 400: Bad Request\nRequest head in too many pieces\n";
// How long a connection answered by the gate itself keeps its descriptor
// after the answer, at most, while what its client still sends is read and
// dropped: closing a socket with unread bytes resets the connection, which
// can destroy the answer before the client has read it. At most
// CONN_GATE_PENDING such connections linger; more make the oldest go.
constexpr std::chrono::milliseconds kLingerLimit{5000};
// While the gate is full, new connections are taken one per this time: each
// costs a request of the address over its part its place and brings a 503,
// and a client that opens a new connection for every answer would otherwise
// keep the gate's thread, and the CPU the workers need, busy with nothing
// else. The others wait in the listen backlog meanwhile.
constexpr std::chrono::milliseconds kFullPace{5};
// The answer to a request that finds no place or no worker in time: the
// web server's error page, with the time after which to ask again.
const std::string& busyAnswer() {
  static const std::string body = "Error 503: Service Unavailable\nServer busy, try again later";
  static const std::string answer =
      "HTTP/1.1 503 Service Unavailable\r\nRetry-After: " + std::to_string(CONN_GATE_RETRY_AFTER.count()) +
      "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
      "\r\nConnection: close\r\n\r\n" + body;
  return answer;
}

// A client connection held by the gate.
struct Waiting {
  int fd;
  sockaddr_storage peer;
  socklen_t peerLength;
  uint32_t address;  // IPv4, network order
  Clock::time_point since;
  size_t seen;    // bytes of the head already there
  int handOvers;  // hand-overs tried
  int pieces;     // looks that found more of the head, or segments received
  // The last bytes seen (at most 3, `tailLength`): an end of the head may
  // begin in them.
  char tail[3];
  size_t tailLength;
  // Its peeks start past what was seen (SO_PEEK_OFF, which TCP takes on
  // recent kernels); else each peek starts at the front again.
  bool peekOffset;
  // Looked at on the tick instead of being woken by its next bytes: its
  // head came in more than kWokenPieces pieces, or its socket reported
  // readable without a byte more (as it does when many small segments fill
  // its memory), which would make the loop spin.
  bool byTick;
};

// A placeholder connection of the gate to the web server's loopback port;
// the gate thread alone owns and closes it.
struct Placeholder {
  int fd;
  int port;
  uint64_t id;  // one number per placeholder, never used again
};

// A client handed over, and the placeholder it was filed for.
struct Handed {
  Waiting client;
  uint64_t placeholder;
};

std::mutex s_lock;
// Clients handed over, filed under their placeholder's local port until the
// web server's accept() takes them. A port holds the record of one
// placeholder only: the newest placeholder bound to it (see handOver()).
std::map<int, Handed> s_handed;
std::atomic<int> s_target{0};           // the web server's loopback port; 0: no gate
std::atomic<int> s_targetListener{-1};  // its listening descriptor, once seen
// Clients the web server took from the gate and has not ended yet: the
// number per remote address and port (a client's port is its own while
// its connection is open) and per address.
std::map<std::pair<uint32_t, int>, int> s_serving;
std::map<uint32_t, int> s_busy;
// The web server's workers; set before the gate's thread starts.
int s_workers = 1;

std::thread s_thread;
int s_wake = -1;
std::atomic<bool> s_running{false};
std::vector<int> s_listeners;

// The web server took a client from the gate (called under s_lock).
void noteTaken(const Waiting& client) {
  const int port = client.peer.ss_family == AF_INET
                       ? ntohs(reinterpret_cast<const sockaddr_in*>(&client.peer)->sin_port)
                       : 0;
  ++s_serving[{client.address, port}];
  ++s_busy[client.address];
}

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

// A byte the web server refuses in a head (a control byte other than CR and
// LF, in the C locale): it answers such a head at once.
bool refusedInHead(unsigned char c) {
  return c < 0x80 && c != '\r' && c != '\n' && (c < 0x20 || c == 0x7f);
}

// Whether an end of the head, or a byte the web server refuses, begins at
// one of the `starts` first of the `length` bytes; the refused byte only
// from `checkFrom` on (the bytes before were checked when they came).
bool headEndsIn(const char* data, size_t length, size_t starts, size_t checkFrom) {
  for (size_t i = 0; i < starts; ++i) {
    const char c = data[i];
    if (i >= checkFrom && refusedInHead(static_cast<unsigned char>(c))) {
      return true;
    }
    if (c == '\n' && i + 1 < length && data[i + 1] == '\n') {
      return true;
    }
    if (c == '\r' && i + 3 < length && data[i + 1] == '\n' && data[i + 2] == '\r' && data[i + 3] == '\n') {
      return true;
    }
  }
  return false;
}

// The request head is there with the `length` bytes that follow what was
// seen of it: where the web server ends a head ("\r\n\r\n" or "\n\n",
// the first of them), a byte it refuses before that end, or as much as it
// takes. Only the new bytes are scanned, with the last bytes before them
// in which an end can begin; those become the connection's tail.
bool headComplete(Waiting* w, const char* fresh, size_t length) {
  if (w->seen + length >= static_cast<size_t>(CONN_GATE_HEAD_BYTES)) {
    return true;
  }
  char joint[6];
  std::memcpy(joint, w->tail, w->tailLength);
  const size_t joined = std::min<size_t>(length, 3);
  std::memcpy(joint + w->tailLength, fresh, joined);
  if (headEndsIn(joint, w->tailLength + joined, w->tailLength, w->tailLength) ||
      headEndsIn(fresh, length, length, 0)) {
    return true;
  }
  const size_t keep = std::min<size_t>(3, w->tailLength + length);
  char last[3];
  for (size_t i = 0; i < keep; ++i) {
    const size_t from = w->tailLength + length - keep + i;  // in tail and fresh together
    last[i] = from < w->tailLength ? w->tail[from] : fresh[from - w->tailLength];
  }
  std::memcpy(w->tail, last, keep);
  w->tailLength = keep;
  return false;
}

// A head that came in too many pieces: answered 400 and closed. What the
// client sent is read first, so that the close does not reset the
// connection before the answer is read; bytes that come later still do.
void refusePieces(Waiting* w, char* buffer) {
  static Clock::time_point lastLine;
  static int unlogged = 0;
  ++unlogged;
  const Clock::time_point now = Clock::now();
  if (now - lastLine >= std::chrono::seconds(1)) {
    qvhttp_log_text("Connection gate: %d request heads refused for coming in more than %d pieces", unlogged,
                    kHeadPieces);
    lastLine = now;
    unlogged = 0;
  }
  if (recv(w->fd, buffer, CONN_GATE_HEAD_BYTES, MSG_DONTWAIT) >= 0) {
    send(w->fd, kPiecesRefusal, sizeof kPiecesRefusal - 1, MSG_DONTWAIT | MSG_NOSIGNAL);
  }
  close(w->fd);
}

// What the kernel received on the connection: the TCP segments with data
// and their bytes. False where it does not count them (before Linux 4.6).
bool received(int fd, int* segments, uint64_t* bytes) {
  tcp_info info{};
  socklen_t length = sizeof info;
  if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0 ||
      length < offsetof(tcp_info, tcpi_data_segs_in) + sizeof info.tcpi_data_segs_in) {
    return false;
  }
  *segments = static_cast<int>(std::min<uint32_t>(info.tcpi_data_segs_in, INT_MAX));
  *bytes = info.tcpi_bytes_received;
  return true;
}

// What a look at a waiting connection found.
enum class Look { kWaits, kComplete, kGone };

// Peeks at what a waiting connection sent: its head complete, or still
// coming; closed when the client left, its time ran out or its head can
// never come. `revents` is what poll reported for it (0: not polled).
//
// A connection with part of its head wakes the gate when more comes: its
// receive low-water mark is one byte more than what is there, so poll
// reports it readable only then. The mark goes back to 1 at the hand-over.
// Each look scans only the bytes that are new, and peeks only them where
// the socket keeps a peek offset; a head that comes in more than
// kHeadPieces segments (or looks that find more of it) is refused.
Look look(Waiting* w, Clock::time_point now, char* buffer, short revents) {
  // A reset client's bytes can still be peeked, and its socket reports the
  // error on every poll: it is gone, whatever it sent.
  if ((revents & (POLLERR | POLLHUP)) != 0) {
    close(w->fd);
    return Look::kGone;
  }
  // A peek copies one segment's buffer at a time and looks for the next
  // one from the front of the receive queue, so its cost grows with the
  // square of the segments it copies. It copies at most what kHeadPieces
  // segments of the connection's average size hold: all a head can be
  // while it came in fewer pieces, and little of a client's head that
  // comes a byte at a time.
  int segments = -1;
  uint64_t bytes = 0;
  size_t room = static_cast<size_t>(CONN_GATE_HEAD_BYTES) - w->seen;
  if (received(w->fd, &segments, &bytes) && segments > kHeadPieces) {
    room = static_cast<size_t>(
        std::min<uint64_t>(room, bytes / static_cast<uint64_t>(segments) * kHeadPieces + 1));
  }
  if (!w->peekOffset) {
    room += w->seen;
  }
  const ssize_t n = recv(w->fd, buffer, room, MSG_PEEK | MSG_DONTWAIT);
  if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
    close(w->fd);
    return Look::kGone;
  }
  // The new bytes: all that was peeked past the offset, or what follows
  // the bytes seen.
  const size_t skip = w->peekOffset ? 0 : w->seen;
  const size_t fresh = n > 0 && static_cast<size_t>(n) > skip ? static_cast<size_t>(n) - skip : 0;
  if (fresh > 0) {
    // A look may find many segments at once: a client that sends a byte
    // per segment faster than the gate looks costs as many buffers as it
    // sent on every peek.
    w->pieces = std::max(w->pieces + 1, segments);
    if (headComplete(w, buffer + skip, fresh)) {
      return Look::kComplete;
    }
    w->seen += fresh;
  }
  // A client that closed its sending side before its head ended never
  // sends the rest of it.
  if ((revents & POLLRDHUP) != 0 || now - w->since >= CONN_GATE_HEAD_DEADLINE) {
    close(w->fd);
    return Look::kGone;
  }
  if (w->pieces >= kHeadPieces) {
    refusePieces(w, buffer);
    return Look::kGone;
  }
  if (fresh > 0 && w->pieces <= kWokenPieces) {
    w->byTick = false;
    const int more = static_cast<int>(w->seen) + 1;
    setsockopt(w->fd, SOL_SOCKET, SO_RCVLOWAT, &more, sizeof more);
  } else if (fresh > 0 || (revents & POLLIN) != 0) {
    w->byTick = true;
  }
  return Look::kWaits;
}

// What the gate thread holds: connections still without their head (in the
// order they came), complete ones waiting for a hand-over (in the order
// their heads completed), and the hand-overs under way.
class Gate {
 public:
  ~Gate() {
    for (const Waiting& w : waiting_) {
      close(w.fd);
    }
    for (const Waiting& w : ready_) {
      close(w.fd);
    }
    for (const Lingering& l : lingering_) {
      close(l.fd);
    }
    // A client still filed under a placeholder goes before its port is
    // freed, so that no other loopback connection can be taken for it.
    for (const Placeholder& p : handing_) {
      int client = -1;
      {
        std::lock_guard<std::mutex> lock(s_lock);
        auto it = s_handed.find(p.port);
        if (it != s_handed.end() && it->second.placeholder == p.id) {
          client = it->second.client.fd;
          s_handed.erase(it);
        }
      }
      if (client >= 0) {
        close(client);
      }
      close(p.fd);
    }
  }

  void Run() {
    Clock::time_point nextTick = Clock::now() + kPartialRecheck;
    std::vector<pollfd> fds;
    while (s_running.load()) {
      fds.clear();
      fds.push_back({s_wake, POLLIN, 0});
      // New connections are taken only while there is room for them, or a
      // connection without its head to make room, and descriptors are not
      // short; the others wait in the listen backlog.
      const auto now = Clock::now();
      const bool accepting =
          now >= acceptPausedUntil_ && (held() < static_cast<size_t>(CONN_GATE_PENDING) || canMakeRoom(now));
      for (int listener : s_listeners) {
        fds.push_back({listener, static_cast<short>(accepting ? POLLIN : 0), 0});
      }
      const size_t firstWaiting = fds.size();
      // A waiting connection wakes the gate when more of its head comes
      // (see look()), and when its client closes or resets it.
      for (const Waiting& w : waiting_) {
        fds.push_back({w.fd, static_cast<short>(POLLRDHUP | (w.byTick ? 0 : POLLIN)), 0});
      }
      const size_t firstHanding = fds.size();
      // A placeholder hears from the web server's end only when that end is
      // reset: swapped by accept(), or dropped.
      for (const Placeholder& p : handing_) {
        fds.push_back({p.fd, POLLIN, 0});
      }
      // A connection answered by the gate wakes it when its client sends
      // more or closes.
      const size_t firstLingering = fds.size();
      for (const Lingering& l : lingering_) {
        fds.push_back({l.fd, POLLIN | POLLRDHUP, 0});
      }
      // Without news the gate sleeps until the first deadline, tick or end
      // of a pause that matters.
      auto wake = Clock::time_point::max();
      for (const Waiting& w : waiting_) {
        wake = std::min(wake, w.byTick ? std::min(nextTick, w.since + CONN_GATE_HEAD_DEADLINE)
                                       : w.since + CONN_GATE_HEAD_DEADLINE);
      }
      if (now < acceptPausedUntil_) {
        wake = std::min(wake, acceptPausedUntil_);
      } else if (!accepting && !waiting_.empty()) {
        wake = std::min(wake, waiting_.front().since + kPartialRecheck);
      }
      if (!ready_.empty() && now < handOversPausedUntil_) {
        wake = std::min(wake, handOversPausedUntil_);
      }
      for (const Waiting& w : ready_) {
        wake = std::min(wake, w.since + CONN_GATE_WORKER_WAIT);
      }
      if (!lingering_.empty()) {
        wake = std::min(wake, lingering_.front().until);
      }
      int timeout = -1;
      if (wake != Clock::time_point::max()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(wake - now).count();
        timeout = static_cast<int>(std::max<long long>(0, left) + 1);
      }
      if (poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) {
        break;
      }
      if (fds[0].revents != 0) {
        // A worker freed: the loop below hands over what waited for it.
        uint64_t count = 0;
        if (read(s_wake, &count, sizeof count) < 0) {
          count = 0;  // another look took it first
        }
      }
      const Clock::time_point after = Clock::now();
      const bool tick = after >= nextTick;
      if (tick) {
        nextTick = after + kPartialRecheck;
      }
      // Indices stay valid while the lists are only filtered in order.
      std::vector<Waiting> kept;
      for (size_t i = 0; i < waiting_.size(); ++i) {
        const short revents = fds[firstWaiting + i].revents;
        const bool due = revents != 0 || (waiting_[i].byTick && tick) ||
                         after - waiting_[i].since >= CONN_GATE_HEAD_DEADLINE;
        const Look found = due ? look(&waiting_[i], after, buffer_.data(), revents) : Look::kWaits;
        if (found == Look::kWaits) {
          kept.push_back(waiting_[i]);
        } else if (found == Look::kComplete) {
          ready_.push_back(waiting_[i]);
        }
      }
      waiting_.swap(kept);
      std::vector<Placeholder> handing;
      for (size_t i = 0; i < handing_.size(); ++i) {
        if (fds[firstHanding + i].revents != 0) {
          finishHandOver(handing_[i], 0);
        } else {
          handing.push_back(handing_[i]);
        }
      }
      handing_.swap(handing);
      std::deque<Lingering> lingering;
      for (size_t i = 0; i < lingering_.size(); ++i) {
        const Lingering& l = lingering_[i];
        if ((fds[firstLingering + i].revents != 0 && !drain(l.fd)) || after >= l.until) {
          drain(l.fd);
          close(l.fd);
        } else {
          lingering.push_back(l);
        }
      }
      lingering_.swap(lingering);
      handOverReady();
      refuseOverdue(after);
      std::vector<size_t> readable;
      for (size_t i = 0; i < s_listeners.size(); ++i) {
        if (fds[1 + i].revents != 0) {
          readable.push_back(i);
        }
      }
      acceptAll(readable, after);
      handOverReady();
    }
  }

 private:
  size_t held() const { return waiting_.size() + ready_.size() + handing_.size(); }

  // Hands complete connections over, oldest first, as long as fewer than
  // CONN_GATE_HANDING hand-overs are under way. Each of them is one
  // connection in the web server's loopback listen backlog, which therefore
  // never fills and never makes the gate's connect wait. A connection goes
  // only to a free worker, and the last free one only to an address that
  // holds none; a connection that may not go stays in line, and later ones
  // that may go ahead of it.
  void handOverReady() {
    if (ready_.empty() || handing_.size() >= static_cast<size_t>(CONN_GATE_HANDING) ||
        Clock::now() < handOversPausedUntil_) {
      return;
    }
    // What each address holds: with the web server, or on the way to it.
    std::map<uint32_t, int> held;
    {
      std::lock_guard<std::mutex> lock(s_lock);
      held = s_busy;
      for (const auto& handed : s_handed) {
        ++held[handed.second.client.address];
      }
    }
    int busy = 0;
    for (const auto& address : held) {
      busy += address.second;
    }
    while (handing_.size() < static_cast<size_t>(CONN_GATE_HANDING) &&
           Clock::now() >= handOversPausedUntil_) {
      size_t next = 0;
      while (next < ready_.size() && !mayHandOver(ready_[next].address, held, busy)) {
        ++next;
      }
      if (next == ready_.size()) {
        return;
      }
      const Waiting client = ready_[next];
      ready_.erase(ready_.begin() + static_cast<std::ptrdiff_t>(next));
      ++held[client.address];
      ++busy;
      handOver(client);
    }
  }

  // The share binds only when another client needs a worker: an address
  // may hold every worker but one, and the last free one goes to an address
  // that holds none. So a phone alone runs up to all workers but one at
  // once, and one that reads nothing still leaves a worker to everyone
  // else (the camera's own clients included).
  static bool mayHandOver(uint32_t address, const std::map<uint32_t, int>& held, int busy) {
    if (busy >= s_workers) {
      return false;
    }
    const auto it = held.find(address);
    return busy + 1 < s_workers || it == held.end() || it->second == 0;
  }

  // A placeholder connection to the web server's loopback port, which the
  // wrapped accept() swaps for the client. The client is filed under the
  // placeholder's bound port before the connect, which does not wait: the
  // web server's accept() finds the record whenever it sees the connection,
  // and nothing waits under the lock.
  void handOver(const Waiting& w) {
    // The web server reads with a blocking recv(), which would wait for the
    // low-water mark that the gate set while the head was coming.
    if (w.seen > 0) {
      const int one = 1;
      setsockopt(w.fd, SOL_SOCKET, SO_RCVLOWAT, &one, sizeof one);
    }
    if (w.peekOffset) {
      const int none = -1;
      setsockopt(w.fd, SOL_SOCKET, SO_PEEK_OFF, &none, sizeof none);
    }
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    // A reset instead of a closing handshake leaves no port of the loopback
    // range waiting in TIME_WAIT, so bound ports stay free for the next
    // hand-over.
    const linger reset{1, 0};
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t localLength = sizeof local;
    if (fd < 0 || setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset) != 0 ||
        bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) != 0) {
      qvhttp_log_text("Connection gate: hand-over failed: %s", std::strerror(errno));
      if (fd >= 0) {
        close(fd);
      }
      // Descriptors or loopback ports are short, which is not the client's
      // doing: its request, complete and unread, goes first in line again,
      // and hand-overs pause for a while.
      ready_.push_front(w);
      handOversPausedUntil_ = Clock::now() + kShortagePause;
      return;
    }
    const Placeholder placeholder{fd, ntohs(local.sin_port), ++placeholders_};
    // A placeholder's port is free again as soon as the web server's end
    // resets its connection (the swap, or a drop), before this thread hears
    // of it and closes the placeholder; the bind may have given that port
    // again. The older placeholder's connection is then over: it is finished
    // first, so that the port never holds two records, and the web server's
    // accept() always finds the record of the connection it took.
    for (size_t i = 0; i < handing_.size(); ++i) {
      if (handing_[i].port == placeholder.port) {
        const Placeholder over = handing_[i];
        handing_.erase(handing_.begin() + static_cast<std::ptrdiff_t>(i));
        finishHandOver(over, 0);
        break;
      }
    }
    {
      std::lock_guard<std::mutex> lock(s_lock);
      s_handed[placeholder.port] = Handed{w, placeholder.id};
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(s_target.load()));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 && errno != EINPROGRESS) {
      finishHandOver(placeholder, errno);
      return;
    }
    handing_.push_back(placeholder);
  }

  // The placeholder's connection ended. A client still filed for it was
  // not taken by the web server (the connect failed, or the connection was
  // reset before the web server's accept() came to it): its request is
  // still unread, so it goes first in line again, up to kHandOverTries
  // times. A record of another placeholder under the same port is left
  // alone. `error` is the connect's, when it failed at once.
  void finishHandOver(const Placeholder& placeholder, int error) {
    Waiting client{};
    client.fd = -1;
    {
      std::lock_guard<std::mutex> lock(s_lock);
      auto it = s_handed.find(placeholder.port);
      if (it != s_handed.end() && it->second.placeholder == placeholder.id) {
        client = it->second.client;
        s_handed.erase(it);
      }
    }
    if (client.fd >= 0) {
      socklen_t length = sizeof error;
      if (error == 0) {
        getsockopt(placeholder.fd, SOL_SOCKET, SO_ERROR, &error, &length);
      }
      qvhttp_log_text("Connection gate: hand-over failed: %s",
                      error != 0 ? std::strerror(error) : "not taken by the web server");
      if (++client.handOvers < kHandOverTries) {
        ready_.push_front(client);
      } else {
        close(client.fd);
      }
    }
    close(placeholder.fd);
  }

  // Looks at the waiting connection at `index` again before it could be
  // pushed out: one whose head has come meanwhile goes to the complete
  // ones. True when it still waits (and stays at `index`).
  bool stillWaiting(size_t index, Clock::time_point now) {
    const Look found = look(&waiting_[index], now, buffer_.data(), 0);
    if (found == Look::kComplete) {
      ready_.push_back(waiting_[index]);
    }
    if (found != Look::kWaits) {
      waiting_.erase(waiting_.begin() + static_cast<std::ptrdiff_t>(index));
      return false;
    }
    return true;
  }

  void pushOut(size_t index) {
    close(waiting_[index].fd);
    waiting_.erase(waiting_.begin() + static_cast<std::ptrdiff_t>(index));
  }

  // When the gate is full, the oldest connection still without its head
  // makes room, once it has had a recheck's time to send its head: a client
  // that opens many connections at once sends each head right after its
  // connect. Complete connections make room only from an address that
  // holds more than its part of them (see takePlace()).
  bool canMakeRoom(Clock::time_point now) const { return partialCanGo(now) || heaviest(nullptr); }

  bool partialCanGo(Clock::time_point now) const {
    return !waiting_.empty() && now - waiting_.front().since >= kPartialRecheck;
  }

  // The address with the most complete connections waiting, when it has
  // more than CONN_GATE_ADDRESS_PLACES of them.
  bool heaviest(uint32_t* address) const {
    if (ready_.size() <= static_cast<size_t>(CONN_GATE_ADDRESS_PLACES)) {
      return false;
    }
    std::map<uint32_t, int> count;
    std::pair<uint32_t, int> most{0, 0};
    for (const Waiting& w : ready_) {
      const int n = ++count[w.address];
      if (n > most.second) {
        most = {w.address, n};
      }
    }
    if (most.second <= CONN_GATE_ADDRESS_PLACES) {
      return false;
    }
    if (address != nullptr) {
      *address = most.first;
    }
    return true;
  }

  // Room for one more connection within CONN_GATE_PENDING, or an address
  // over its part that gives its place up once the new connection's
  // address is known; false when no connection can make room.
  bool makeRoom(Clock::time_point now) {
    while (held() >= static_cast<size_t>(CONN_GATE_PENDING)) {
      if (!partialCanGo(now)) {
        return heaviest(nullptr);
      }
      if (stillWaiting(0, now)) {
        pushOut(0);
      }
    }
    return true;
  }

  // A new connection in a full gate, whose complete connections are mostly
  // one address's: that address's newest complete connection is answered
  // 503, and the new one takes its place, so the line ahead goes on to the
  // workers as before. True when the new one is kept.
  bool takePlace(const Waiting& w, Clock::time_point now) {
    acceptPausedUntil_ = now + kFullPace;
    uint32_t address = 0;
    if (!heaviest(&address)) {
      refuse(w, now);
      return false;
    }
    for (size_t i = ready_.size(); i-- > 0;) {
      if (ready_[i].address == address) {
        const Waiting given = ready_[i];
        ready_.erase(ready_.begin() + static_cast<std::ptrdiff_t>(i));
        refuse(given, now);
        break;
      }
    }
    return true;
  }

  // Complete connections that waited CONN_GATE_WORKER_WAIT since they came
  // are answered 503 (the client may ask again after CONN_GATE_RETRY_AFTER).
  void refuseOverdue(Clock::time_point now) {
    for (size_t i = 0; i < ready_.size();) {
      if (now - ready_[i].since >= CONN_GATE_WORKER_WAIT) {
        const Waiting overdue = ready_[i];
        ready_.erase(ready_.begin() + static_cast<std::ptrdiff_t>(i));
        refuse(overdue, now);
      } else {
        ++i;
      }
    }
  }

  // Answers a connection 503 itself, closes its sending side and lets it
  // linger until its client closes too (or kLingerLimit), reading what the
  // client sends meanwhile: a close with unread bytes would reset the
  // connection and could destroy the answer before the client read it.
  void refuse(const Waiting& w, Clock::time_point now) {
    if (w.seen > 0) {
      const int one = 1;
      setsockopt(w.fd, SOL_SOCKET, SO_RCVLOWAT, &one, sizeof one);
    }
    const std::string& answer = busyAnswer();
    // A new connection's send buffer takes the answer whole.
    if (send(w.fd, answer.data(), answer.size(), MSG_DONTWAIT | MSG_NOSIGNAL) < 0 ||
        shutdown(w.fd, SHUT_WR) != 0 || !drain(w.fd)) {
      close(w.fd);
      return;
    }
    if (lingering_.size() >= static_cast<size_t>(CONN_GATE_PENDING)) {
      endLinger(0);
    }
    lingering_.push_back({w.fd, now + kLingerLimit});
  }

  // Reads and drops what a lingering connection's client sent, a bounded
  // amount at a time; false once the client closed its side or the
  // connection is gone.
  bool drain(int fd) {
    for (int i = 0; i < 16; ++i) {
      const ssize_t n = recv(fd, buffer_.data(), buffer_.size(), MSG_DONTWAIT);
      if (n <= 0) {
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
      }
    }
    return true;
  }

  void endLinger(size_t index) {
    drain(lingering_[index].fd);
    close(lingering_[index].fd);
    lingering_.erase(lingering_.begin() + static_cast<std::ptrdiff_t>(index));
  }

  // A new connection without its head. Its address keeps at most
  // CONN_GATE_PER_ADDRESS such connections: the oldest make room, once they
  // have had CONN_GATE_HEAD_GRACE to send their head.
  void admit(const Waiting& w, Clock::time_point now) {
    size_t same = 0;
    for (const Waiting& other : waiting_) {
      same += other.address == w.address ? 1 : 0;
    }
    for (size_t i = 0; i < waiting_.size() && same >= static_cast<size_t>(CONN_GATE_PER_ADDRESS);) {
      if (waiting_[i].address != w.address) {
        ++i;
        continue;
      }
      if (now - waiting_[i].since < CONN_GATE_HEAD_GRACE) {
        break;  // the rest of the address's connections are younger still
      }
      if (stillWaiting(i, now)) {
        pushOut(i);
      }
      --same;
    }
    waiting_.push_back(w);
  }

  // Takes new connections from the readable listeners (indices into
  // s_listeners, in order) one at a time in turn, the turn going on from
  // where the last one was taken, while there is room: a port whose backlog
  // never empties takes no more places than any other readable port.
  void acceptAll(std::vector<size_t> readable, Clock::time_point now) {
    while (!readable.empty() && now >= acceptPausedUntil_ && makeRoom(now)) {
      size_t at = 0;
      while (at < readable.size() && readable[at] < nextListener_) {
        ++at;
      }
      if (at == readable.size()) {
        at = 0;
      }
      nextListener_ = readable[at] + 1;
      if (!acceptOne(s_listeners[readable[at]], now)) {
        readable.erase(readable.begin() + static_cast<std::ptrdiff_t>(at));
      }
    }
  }

  // New connections are blocking sockets, as the web server's own accept()
  // gives them; the gate only ever peeks without waiting. A connection whose
  // head came with it goes on at once, the others wait. False when the
  // listener had none (or descriptors are short).
  bool acceptOne(int listener, Clock::time_point now) {
    Waiting w{};
    w.peerLength = sizeof w.peer;
    w.fd = accept4(listener, reinterpret_cast<sockaddr*>(&w.peer), &w.peerLength, SOCK_CLOEXEC);
    if (w.fd < 0) {
      // Without a descriptor the listener stays readable: accepting
      // pauses, and the connections wait in the listen backlog.
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        acceptPausedUntil_ = now + kShortagePause;
      }
      return false;
    }
    w.address =
        w.peer.ss_family == AF_INET ? reinterpret_cast<const sockaddr_in*>(&w.peer)->sin_addr.s_addr : 0;
    w.since = now;
    w.seen = 0;
    w.handOvers = 0;
    w.pieces = 0;
    w.tailLength = 0;
    w.byTick = false;
    // A full gate: a complete connection of an address over its part
    // makes room (or, should none, this one is answered 503).
    if (held() >= static_cast<size_t>(CONN_GATE_PENDING) && !takePlace(w, now)) {
      return true;
    }
    const int start = 0;
    w.peekOffset = setsockopt(w.fd, SOL_SOCKET, SO_PEEK_OFF, &start, sizeof start) == 0;
    const Look found = look(&w, now, buffer_.data(), 0);
    if (found == Look::kComplete) {
      ready_.push_back(w);
      handOverReady();
    } else if (found == Look::kWaits) {
      admit(w, now);
    }
    return true;
  }

  std::vector<Waiting> waiting_;
  std::deque<Waiting> ready_;
  std::vector<Placeholder> handing_;
  // Connections answered by the gate itself, until their client closes or
  // their time is up (in that order).
  struct Lingering {
    int fd;
    Clock::time_point until;
  };
  std::deque<Lingering> lingering_;
  std::vector<char> buffer_ = std::vector<char>(CONN_GATE_HEAD_BYTES);
  uint64_t placeholders_ = 0;  // the id of the newest placeholder
  size_t nextListener_ = 0;    // the listener whose turn it is to be accepted from
  Clock::time_point acceptPausedUntil_;
  Clock::time_point handOversPausedUntil_;
};

void run() {
  Gate gate;
  gate.Run();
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
        const Waiting handed = it->second.client;
        s_handed.erase(it);
        noteTaken(handed);
        lock.unlock();
        // Reset, so that the gate's placeholder hears of the swap at once
        // and no loopback port waits in TIME_WAIT.
        const linger reset{1, 0};
        setsockopt(accepted, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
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

void conn_gate_connection_ended(const char* remoteAddress, int remotePort, int localPort) {
  in_addr address{};
  // A connection on the web server's own loopback port did not come
  // through the gate.
  if (remoteAddress == nullptr || localPort == s_target.load() ||
      inet_pton(AF_INET, remoteAddress, &address) != 1) {
    return;
  }
  std::lock_guard<std::mutex> lock(s_lock);
  const auto it = s_serving.find({address.s_addr, remotePort});
  if (it == s_serving.end()) {
    return;
  }
  if (--it->second == 0) {
    s_serving.erase(it);
  }
  const auto busy = s_busy.find(address.s_addr);
  if (busy != s_busy.end() && --busy->second == 0) {
    s_busy.erase(busy);
  }
  // Records exist only while the gate runs, and its wake descriptor with
  // them (conn_gate_stop clears them before it closes the descriptor).
  const uint64_t one = 1;
  if (write(s_wake, &one, sizeof one) < 0 && errno != EAGAIN) {
    qvhttp_log_text("Connection gate: wake failed: %s", std::strerror(errno));
  }
}

int conn_gate_start(const std::vector<int>& ports, int target, int workers) {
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
  s_workers = std::max(1, workers);
  s_target = target;
  s_running = true;
  s_thread = std::thread(run);
  // Named, so that its work can be told apart from the web server's.
  pthread_setname_np(s_thread.native_handle(), "qvhttp-gate");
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
  {
    // Connections still with the web server end after this; their end
    // finds no record and wakes no one.
    std::lock_guard<std::mutex> lock(s_lock);
    s_serving.clear();
    s_busy.clear();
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
    close(handed.second.client.fd);
  }
  s_handed.clear();
  s_target = 0;
  s_targetListener = -1;
}
