#include "file_server.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "dir_listing.h"
#include "qvLog.h"
#include "stop_flag.h"

namespace {

struct Reply {
  mg_connection* conn;
  const FileSettings& settings;
  const mg_request_info* ri;
  bool head;  // HEAD: the header block only
};

std::string commonHeaders(const FileSettings& settings) {
  std::string text;
  if (settings.maxAge > 0) {
    text += "Cache-Control: max-age=" + std::to_string(settings.maxAge) + "\r\n";
  } else {
    text += "Cache-Control: no-cache, no-store, must-revalidate, private, max-age=0\r\n";
  }
  return text;
}

bool writeAll(mg_connection* conn, const std::string& text) {
  return mg_write(conn, text.data(), text.size()) == static_cast<int>(text.size());
}

int sendDirectoryRedirect(const Reply& r) {
  std::string location = url_encode_path(r.ri->local_uri) + "/";
  if (r.ri->query_string != nullptr) {
    location += std::string("?") + r.ri->query_string;
  }
  mg_send_http_redirect(r.conn, location.c_str(), 301);
  return 301;
}

bool hiddenName(const std::string& name, const void* ctx) {
  return file_hidden(*static_cast<const FileSettings*>(ctx), name);
}

int sendListing(const Reply& r, int dirFd) {
  std::vector<DirEntry> entries;
  if (!dir_read_entries(dirFd, hiddenName, &r.settings, &entries)) {
    mg_send_http_error(r.conn, 500, "%s", "Error: Cannot open directory");
    return 500;
  }
  const std::string html = dir_listing_html(r.ri->local_uri, std::move(entries), r.ri->query_string);
  std::string head = "HTTP/1.1 200 OK\r\n" + commonHeaders(r.settings) +
                     "Content-Type: text/html; charset=utf-8\r\n"
                     "Content-Length: " +
                     std::to_string(html.size()) + "\r\nDate: " + http_date(time(nullptr)) +
                     "\r\nConnection: close\r\n\r\n";
  if (!r.head) {
    head += html;
  }
  writeAll(r.conn, head);
  return 200;
}

// The body of a regular file, opened, with its stat and content type.
int sendFile(const Reply& r, int fd, const struct stat& st, const std::string& mime, bool gzipped,
             std::atomic<int>* stopFlag) {
  // The monitor starts with the first file request; the request is judged by
  // the flag it computes first.
  init_stop_flag_monitor(stopFlag);
  if (stopFlag->load() != 0) {
    close(fd);
    mg_send_http_error(r.conn, 503, "%s", QVHTTP_PAUSE_MESSAGE);
    return 503;
  }
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  const std::string etag = file_etag(st.st_mtime, size);
  const std::string date = http_date(time(nullptr));
  const std::string validators = "Last-Modified: " + http_date(st.st_mtime) + "\r\nEtag: " + etag + "\r\n";
  if (file_not_modified(mg_get_header(r.conn, "If-None-Match"), mg_get_header(r.conn, "If-Modified-Since"),
                        etag, st.st_mtime)) {
    close(fd);
    writeAll(r.conn, "HTTP/1.1 304 Not Modified\r\n" + commonHeaders(r.settings) + validators +
                         "Date: " + date + "\r\nConnection: close\r\n\r\n");
    return 304;
  }
  ByteRange range{0, size > 0 ? size - 1 : 0};
  RangeKind kind = RangeKind::kNone;
  if (!gzipped && file_if_range_holds(mg_get_header(r.conn, "If-Range"), etag, st.st_mtime)) {
    kind = parse_byte_range(mg_get_header(r.conn, "Range"), size, &range);
  }
  if (kind == RangeKind::kUnsatisfiable) {
    close(fd);
    writeAll(r.conn, "HTTP/1.1 416 Requested Range Not Satisfiable\r\nContent-Range: bytes */" +
                         std::to_string(size) + "\r\nContent-Length: 0\r\nDate: " + date +
                         "\r\nConnection: close\r\n\r\n");
    return 416;
  }
  const bool partial = kind == RangeKind::kPartial;
  const uint64_t offset = partial ? range.first : 0;
  const uint64_t length = partial ? range.last - range.first + 1 : size;
  std::string head = partial ? "HTTP/1.1 206 Partial Content\r\n" : "HTTP/1.1 200 OK\r\n";
  head += commonHeaders(r.settings) + "Content-Type: " + mime + "\r\n" + validators;
  if (gzipped) {
    head += "Content-Encoding: gzip\r\n";
  }
  head += "Content-Length: " + std::to_string(length) + "\r\n";
  if (partial) {
    head += "Content-Range: bytes " + std::to_string(range.first) + "-" + std::to_string(range.last) + "/" +
            std::to_string(size) + "\r\n";
  }
  head += "Accept-Ranges: bytes\r\nDate: " + date + "\r\nConnection: close\r\n\r\n";
  const int sock = !r.head && length >= QVHTTP_SENDFILE_MIN ? connection_socket(r.ri) : -1;
  uint64_t sent = 0;
  if (r.head) {
    writeAll(r.conn, head);
  } else if (sock >= 0) {
    // Large bodies skip the copy through user space.
    if (writeAll(r.conn, head)) {
      sent = send_file_socket(fd, offset, length, sock, stopFlag, QVHTTP_SOCKET_WAIT_MS);
    }
  } else {
    mg_connection* conn = r.conn;
    sent = send_file_data(
        fd, offset, length, head,
        [conn](const char* data, size_t n) { return mg_write(conn, data, n) == static_cast<int>(n); },
        stopFlag);
  }
  close(fd);
  if (!r.head && sent < length) {
    // The client has a reply whose body ends before its Content-Length:
    // one line says so (the address and the counts only, never the path).
    QV_KLOG(UTIL_LOG_ERROR, "Download to %s ended after %" PRIu64 " of %" PRIu64 " bytes%s",
            r.ri->remote_addr, sent, length, stopFlag->load() == 1 ? " (downloads paused)" : "");
  }
  return partial ? 206 : 200;
}

class FdCloser {
 public:
  explicit FdCloser(int fd) : fd_(fd) {}
  ~FdCloser() {
    if (fd_ >= 0) {
      close(fd_);
    }
  }
  FdCloser(const FdCloser&) = delete;
  FdCloser& operator=(const FdCloser&) = delete;

 private:
  int fd_;
};

bool acceptsGzip(mg_connection* conn) {
  const char* accept = mg_get_header(conn, "Accept-Encoding");
  return accept != nullptr && std::strstr(accept, "gzip") != nullptr;
}

}  // namespace

uint64_t send_file_data(int fd, uint64_t offset, uint64_t length, const std::string& head,
                        const BodyWriter& write, const std::atomic<int>* stopFlag) {
  size_t headInBuffer = head.size() <= QVHTTP_FILE_CHUNK ? head.size() : 0;
  if (headInBuffer == 0 && !head.empty() && !write(head.data(), head.size())) {
    return 0;
  }
  std::unique_ptr<char[]> buffer(new char[QVHTTP_FILE_BATCH + QVHTTP_FILE_CHUNK]);
  std::memcpy(buffer.get(), head.data(), headInBuffer);
  size_t fill = headInBuffer;
  uint64_t sent = 0;
  bool more = true;
  while (more) {
    uint64_t batchBytes = 0;
    while (fill < QVHTTP_FILE_BATCH && sent + batchBytes < length) {
      if (stopFlag != nullptr && stopFlag->load(std::memory_order_relaxed) == 1) {
        more = false;
        break;
      }
      const uint64_t left = length - sent - batchBytes;
      const size_t want = left < QVHTTP_FILE_CHUNK ? static_cast<size_t>(left) : QVHTTP_FILE_CHUNK;
      const ssize_t n = pread(fd, buffer.get() + fill, want, static_cast<off_t>(offset + sent + batchBytes));
      if (n <= 0) {
        more = false;
        break;
      }
      fill += static_cast<size_t>(n);
      batchBytes += static_cast<uint64_t>(n);
    }
    // The batch goes out a chunk at a time, the flag checked before each,
    // so a pause stops a slow reader's transfer within a chunk instead of
    // after the whole batch. The head goes with the first chunk.
    size_t pos = 0;
    while (pos < fill) {
      const size_t head = pos == 0 ? headInBuffer : 0;
      if (pos + head < fill && stopFlag != nullptr && stopFlag->load(std::memory_order_relaxed) == 1) {
        more = false;
        if (head == 0) {
          break;
        }
        // Only the head: the response ends before its body.
        fill = head;
      }
      const size_t left = fill - pos - head;
      const size_t piece = head + (left < QVHTTP_FILE_CHUNK ? left : QVHTTP_FILE_CHUNK);
      if (!write(buffer.get() + pos, piece)) {
        return sent;
      }
      sent += piece - head;
      pos += piece;
    }
    headInBuffer = 0;
    fill = 0;
    if (!more || sent >= length || batchBytes == 0) {
      break;
    }
  }
  return sent;
}

namespace {

// The socket made non-blocking for one transfer, and given back after it,
// so that a full socket never holds the sender beyond its limit. Its send
// buffer is left as the kernel sizes it: a buffer of megabytes lets each
// wake-up hand the kernel a megabyte, where a small mark of unsent bytes
// would wake the sender (and fail a sendfile call) for every ~100 KiB.
class NonBlocking {
 public:
  explicit NonBlocking(int sock) : sock_(sock), flags_(fcntl(sock, F_GETFL)) {
    if (flags_ >= 0 && (flags_ & O_NONBLOCK) == 0) {
      fcntl(sock, F_SETFL, flags_ | O_NONBLOCK);
    }
  }
  ~NonBlocking() {
    if (flags_ >= 0 && (flags_ & O_NONBLOCK) == 0) {
      fcntl(sock_, F_SETFL, flags_);
    }
  }
  NonBlocking(const NonBlocking&) = delete;
  NonBlocking& operator=(const NonBlocking&) = delete;

 private:
  int sock_;
  int flags_;
};

using Clock = std::chrono::steady_clock;

// What the kernel tells of the client's taking: the bytes it acknowledged,
// and how long ago it last acknowledged anything and the kernel last sent
// it data. False when the socket does not say (not TCP).
struct Taking {
  uint64_t acked = 0;
  std::chrono::milliseconds sinceAck{0};
  std::chrono::milliseconds sinceData{0};
};

bool taking(int sock, Taking* t) {
  tcp_info info{};
  socklen_t length = sizeof info;
  if (getsockopt(sock, IPPROTO_TCP, TCP_INFO, &info, &length) != 0 ||
      length < offsetof(tcp_info, tcpi_bytes_acked) + sizeof info.tcpi_bytes_acked) {
    return false;
  }
  t->acked = info.tcpi_bytes_acked;
  t->sinceAck = std::chrono::milliseconds(info.tcpi_last_ack_recv);
  t->sinceData = std::chrono::milliseconds(info.tcpi_last_data_sent);
  return true;
}

// The sender's limit: a client that takes nothing for `idle` ends the
// transfer. Bytes the sender hands to the kernel are taken by the client
// (once the send buffer is full, the kernel has room only for what the
// client acknowledged); between those, a client too slow to free a third
// of the buffer within the limit has still taken something when it
// acknowledged new bytes since the last look: then it took them no later
// than both its last acknowledgement and the kernel's last data to it (an
// answer to a window probe, or a resent segment that nobody acknowledges,
// alone is not taking).
class IdleLimit {
 public:
  IdleLimit(int sock, std::chrono::milliseconds idle)
      : sock_(sock), idle_(idle), deadline_(Clock::now() + idle) {
    Taking t;
    if (taking(sock, &t)) {
      acked_ = t.acked;
    }
  }
  void Took() { deadline_ = Clock::now() + idle_; }
  // What is left of the limit; zero once it is over.
  std::chrono::milliseconds Left() {
    Clock::time_point now = Clock::now();
    if (now >= deadline_) {
      Taking t;
      if (taking(sock_, &t) && t.acked > acked_) {
        acked_ = t.acked;
        deadline_ = now - std::max(t.sinceAck, t.sinceData) + idle_;
      }
    }
    return now < deadline_ ? std::chrono::ceil<std::chrono::milliseconds>(deadline_ - now)
                           : std::chrono::milliseconds(0);
  }

 private:
  int sock_;
  std::chrono::milliseconds idle_;
  Clock::time_point deadline_;
  uint64_t acked_ = 0;
};

// Waits until the socket takes more: it is writable again once a third of
// its send buffer is free. False when the client took nothing for the
// limit, or the socket failed.
bool waitForClient(int sock, IdleLimit* limit) {
  for (;;) {
    const std::chrono::milliseconds left = limit->Left();
    if (left.count() == 0) {
      return false;
    }
    pollfd writable{sock, POLLOUT, 0};
    const int ready = poll(&writable, 1, static_cast<int>(left.count()));
    if (ready > 0) {
      return (writable.revents & POLLOUT) != 0;
    }
    if (ready < 0 && errno != EINTR) {
      return false;
    }
  }
}

}  // namespace

uint64_t send_file_socket(int fd, uint64_t offset, uint64_t length, int sock,
                          const std::atomic<int>* stopFlag, int idleMs) {
  const NonBlocking nonBlocking(sock);
  IdleLimit limit(sock, std::chrono::milliseconds(idleMs));
  uint64_t sent = 0;
  while (sent < length) {
    if (stopFlag != nullptr && stopFlag->load(std::memory_order_relaxed) == 1) {
      break;
    }
    const uint64_t left = length - sent;
    const size_t chunk = left < QVHTTP_FILE_CHUNK ? static_cast<size_t>(left) : QVHTTP_FILE_CHUNK;
    size_t done = 0;
    while (done < chunk) {
      off_t at = static_cast<off_t>(offset + sent + done);
      const ssize_t n = sendfile(sock, fd, &at, chunk - done);
      if (n > 0) {
        // Once the send buffer was full, the kernel has room only for what
        // the client took.
        done += static_cast<size_t>(n);
        limit.Took();
        continue;
      }
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && waitForClient(sock, &limit)) {
        continue;
      }
      // The file ended early, the client is gone or takes nothing more.
      return sent + done;
    }
    sent += done;
  }
  return sent;
}

namespace {

bool samePeer(const sockaddr_storage& peer, const char* address, int port) {
  if (peer.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(peer);
    in_addr expected{};
    return ntohs(in.sin_port) == port && inet_pton(AF_INET, address, &expected) == 1 &&
           expected.s_addr == in.sin_addr.s_addr;
  }
  if (peer.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(peer);
    in6_addr expected{};
    return ntohs(in6.sin6_port) == port && inet_pton(AF_INET6, address, &expected) == 1 &&
           std::memcmp(&expected, &in6.sin6_addr, sizeof expected) == 0;
  }
  return false;
}

int localPort(const sockaddr_storage& local) {
  if (local.ss_family == AF_INET) {
    return ntohs(reinterpret_cast<const sockaddr_in&>(local).sin_port);
  }
  if (local.ss_family == AF_INET6) {
    return ntohs(reinterpret_cast<const sockaddr_in6&>(local).sin6_port);
  }
  return -1;
}

}  // namespace

int connection_socket(const mg_request_info* ri) {
  if (ri == nullptr || ri->is_ssl) {
    return -1;
  }
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) {
    return -1;
  }
  int found = -1;
  while (dirent* entry = readdir(dir)) {
    char* end = nullptr;
    const long number = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || number == dirfd(dir)) {
      continue;
    }
    const int fd = static_cast<int>(number);
    sockaddr_storage peer{};
    sockaddr_storage local{};
    socklen_t peerLength = sizeof peer;
    socklen_t localLength = sizeof local;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) == 0 &&
        samePeer(peer, ri->remote_addr, ri->remote_port) &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) == 0 &&
        localPort(local) == ri->server_port) {
      found = fd;
      break;
    }
  }
  closedir(dir);
  return found;
}

int qvhttp_serve_file(mg_connection* conn, const FileSettings& settings, std::atomic<int>* stopFlag) {
  const mg_request_info* ri = mg_get_request_info(conn);
  const Reply r{conn, settings, ri, std::strcmp(ri->request_method, "HEAD") == 0};
  std::string path;
  size_t rootLength = 0;
  struct stat st;
  if (!file_map_uri(settings, ri->local_uri, &path, &rootLength) || file_hidden(settings, path)) {
    mg_send_http_error(conn, 404, "%s", "Not found");
    return 404;
  }
  // Everything served, listed or read resolves inside the folder it is
  // served from: links on the card are never followed.
  const std::string root = path.substr(0, rootLength);
  const std::string rest = path.substr(rootLength);
  bool gzipped = false;
  std::string mime = file_mime_type(settings, path);
  int fd = file_open_beneath(root, rest, &st);
  if (fd < 0 && errno == ENOENT && acceptsGzip(conn)) {
    // A compressed copy stands in for a missing file when the client takes it.
    fd = file_open_beneath(root, rest + ".gz", &st);
    if (fd >= 0 && !S_ISREG(st.st_mode)) {
      close(fd);
      fd = -1;
    }
    gzipped = fd >= 0;
  }
  if (fd < 0) {
    mg_send_http_error(conn, 404, "%s", "Not found");
    return 404;
  }
  if (S_ISDIR(st.st_mode)) {
    FdCloser dir(fd);
    const size_t uriLength = std::strlen(ri->local_uri);
    if (uriLength == 0 || ri->local_uri[uriLength - 1] != '/') {
      return sendDirectoryRedirect(r);
    }
    for (const std::string& index : settings.indexFiles) {
      struct stat indexStat;
      const int indexFd = file_open_at(fd, index.c_str(), &indexStat);
      if (indexFd >= 0 && S_ISREG(indexStat.st_mode)) {
        return sendFile(r, indexFd, indexStat, file_mime_type(settings, index), false, stopFlag);
      }
      if (indexFd >= 0) {
        close(indexFd);
      }
    }
    if (!settings.directoryListing) {
      mg_send_http_error(conn, 403, "%s", "Error: Directory listing denied");
      return 403;
    }
    return sendListing(r, fd);
  }
  return sendFile(r, fd, st, mime, gzipped, stopFlag);
}
