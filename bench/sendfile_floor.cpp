// The least a server can do to send a file, the floor that download_bench
// sets the web server beside: one connection at a time, the request head
// read, a header written and the whole file given to one blocking
// sendfile. Nothing else: no access policy, no pause, no limit on a slow
// client. Only GET of a file under ROOT, "..", ranges and the rest refused.
//
//   sendfile_floor PORT ROOT
//
// Serves until SIGTERM; writes nothing.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr size_t kMaxHead = 8192;

bool writeAll(int sock, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(sock, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// The path of "GET <path> HTTP/1.x", empty when the head is anything else.
std::string requestedPath(int sock) {
  std::string head;
  char buffer[1024];
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < kMaxHead) {
    const ssize_t n = read(sock, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return std::string();
    }
    head.append(buffer, static_cast<size_t>(n));
  }
  if (head.compare(0, 4, "GET ") != 0) {
    return std::string();
  }
  const size_t end = head.find(' ', 4);
  if (end == std::string::npos || head.find("\r\n") < end) {
    return std::string();
  }
  std::string path = head.substr(4, end - 4);
  if (path.empty() || path[0] != '/' || path.find("..") != std::string::npos) {
    return std::string();
  }
  return path;
}

void serve(int sock, const std::string& root) {
  const std::string path = requestedPath(sock);
  const int fd = path.empty() ? -1 : open((root + path).c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    writeAll(sock, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    if (fd >= 0) {
      close(fd);
    }
    return;
  }
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  if (writeAll(sock, "HTTP/1.1 200 OK\r\nContent-Type: video/mp4\r\nContent-Length: " + std::to_string(size) +
                         "\r\nConnection: close\r\n\r\n")) {
    // One call sends the whole file; the loop only resumes one that a
    // signal cut short.
    uint64_t sent = 0;
    while (sent < size) {
      const ssize_t n = sendfile(sock, fd, nullptr, static_cast<size_t>(size - sent));
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n <= 0) {
        break;
      }
      sent += static_cast<uint64_t>(n);
    }
  }
  close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    return 2;
  }
  const int port = std::atoi(argv[1]);
  const std::string root = argv[2];
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, 16) != 0) {
    return 1;
  }
  for (;;) {
    const int sock = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (sock < 0) {
      if (errno == EINTR || errno == ECONNABORTED) {
        continue;
      }
      return 1;
    }
    serve(sock, root);
    close(sock);
  }
}
