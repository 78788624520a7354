/*
 * Helpers that run an HTTP server inside the test process and talk to it as a client would.
 * Settings go into the in-memory store first, then a ServerScope starts the server and registers
 * its handlers. Requests travel either through curl, whose output Parse splits into a Response, or
 * through plain sockets that hand back raw bytes. The socket helpers that return a descriptor
 * leave closing it to the caller. Network failures come back as -1, an empty string or an unset
 * status, so the tests do the asserting.
 */
#include "http_fixture.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "qvtest/csi_double.h"
#include "qvtest/sandbox.h"
#include "stop_flag.h"

namespace httptest {

// Stores the value as four bytes in the host's own order: on a little-endian machine 1 becomes 01
// 00 00 00.
void SetU32(uint32_t key, uint32_t value) {
  std::string bytes(4, '\0');
  std::memcpy(&bytes[0], &value, 4);
  csidouble::Set(key, bytes);
}

void SetAccessMode(uint32_t mode) {
  SetU32(103, mode);
}

void RaiseOpenFileLimit() {
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  // A hard limit of 4096 gives 4096, one of 1048576 gives 8192; the soft limit may not exceed the
  // hard one.
  limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 8192);
  setrlimit(RLIMIT_NOFILE, &limit);
}

int LoopbackConnections(unsigned state, bool localLoopback) {
  std::ifstream in("/proc/net/tcp");
  std::string line;
  std::getline(in, line);  // the column names
  int count = 0;
  while (std::getline(in, line)) {
    // "  sl  local_address rem_address   st ...": addresses as hex IPv4:port.
    char local[64] = {};
    char remote[64] = {};
    unsigned found = 0;
    if (std::sscanf(line.c_str(), "%*d: %63s %63s %x", local, remote, &found) == 3 && found == state &&
        std::strncmp(remote, "0100007F:", 9) == 0 &&
        (!localLoopback || std::strncmp(local, "0100007F:", 9) == 0)) {
      ++count;
    }
  }
  return count;
}

void SetCameraIdentity() {
  csidouble::Set(20, std::string(1, '\x13'));  // model 19
  csidouble::Set(19, "QV19 Black");
  csidouble::Set(21, "HD9.01.01.50.00");
  csidouble::Set(0, "C3331325451234");
  csidouble::Set(1, "0x07");
  csidouble::Set(90, "04:41:69:aa:bb:cc");
  csidouble::Set(14, "QV19 \"camera\"");
  csidouble::Set(15, "phone-set pass");
  SetU32(89, 1);
}

ServerScope::ServerScope(const HttpServerConfig& config) {
  // When the start yields null no handler is registered and ok() stays false, which a test must
  // check before sending requests.
  if (qvhttp_start(config) != nullptr) {
    qvhttp_register_all(config);
    ok_ = true;
  }
}

ServerScope::~ServerScope() {
  qvhttp_stop();
  // The program leaves its monitor running to the end; the next server of
  // this process starts its own.
  stop_flag_monitor_shutdown();
}

std::string Response::Header(const std::string& name) const {
  std::istringstream lines(head);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    // The name is matched without regard to case and must be followed directly by the colon, so
    // "Content" does not find "Content-Length". The size test comes first because it makes
    // line[name.size()] a real character. The first match wins.
    if (line.size() > name.size() && strncasecmp(line.c_str(), name.c_str(), name.size()) == 0 &&
        line[name.size()] == ':') {
      const size_t value = line.find_first_not_of(' ', name.size() + 1);
      return value == std::string::npos ? "" : line.substr(value);
    }
  }
  return "";
}

Response Parse(const std::string& raw) {
  Response r;
  size_t end = raw.find("\r\n\r\n");
  size_t skip = 4;
  const size_t lf = raw.find("\n\n");
  // Whichever empty line comes first ends the head. In "HTTP/1.0 200 OK\n\nA\r\n\r\nB" the bare
  // one at 15 wins, and the later CRLF pair stays in the body.
  if (lf != std::string::npos && (end == std::string::npos || lf < end)) {
    end = lf;
    skip = 2;
  }
  if (end == std::string::npos) {
    r.head = raw;
  } else {
    r.head = raw.substr(0, end);
    r.body = raw.substr(end + skip);
  }
  if (r.head.compare(0, 5, "HTTP/") == 0) {
    // In "HTTP/1.1 404 Not Found" the blank is at 8, so the number is read from 9. Without a
    // blank, npos + 1 wraps to 0 and atoi gives 0 for "HTTP/".
    r.status = std::atoi(r.head.c_str() + r.head.find(' ') + 1);
  }
  return r;
}

namespace {

Response curl(bool phone, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"curl", "-s", "-i", "--max-time", "30"};
  argv.insert(argv.end(), args.begin(), args.end());
  int status = -1;
  const std::string out = phone ? qvtest::RunOnPhone(argv, &status) : qvtest::Run(argv, &status);
  Response r = Parse(out);
  // A curl ended by a signal has no exit code and reports -1.
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

}  // namespace

Response Phone(const std::vector<std::string>& args) {
  return curl(true, args);
}

Response Local(const std::vector<std::string>& args) {
  return curl(false, args);
}

std::string RawExchange(const std::string& address, int port, const std::string& request, size_t maxBytes) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return "";
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, address.c_str(), &to.sin_addr);
  std::string reply;
  if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
      send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    char buffer[65536];
    pollfd p{fd, POLLIN, 0};
    // The 30 seconds apply to each wait, not to the whole exchange; a time-out returns what has
    // arrived so far.
    while (reply.size() < maxBytes && poll(&p, 1, 30000) == 1) {
      const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) {
        break;
      }
      reply.append(buffer, static_cast<size_t>(n));
    }
  }
  close(fd);
  return reply;
}

int PhoneConnect(int port) {
  return PhoneConnect(port, 0);
}

// A socket belongs for good to the network namespace it was created in, so the thread enters the
// phone's only for the socket() call and can connect after it is back.
int PhoneConnect(int port, int receiveBuffer) {
  const char* name = std::getenv("QV_PHONE_NETNS");
  const std::string netns = std::string("/run/netns/") + (name != nullptr ? name : "phone");
  // Namespaces are held per thread, hence thread-self: setns moves the calling thread alone, and
  // the server's threads stay where they are.
  const int own = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  const int phone = open(netns.c_str(), O_RDONLY | O_CLOEXEC);
  int fd = -1;
  if (own >= 0 && phone >= 0 && setns(phone, CLONE_NEWNET) == 0) {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (setns(own, CLONE_NEWNET) != 0) {
      std::abort();  // the thread would stay in the phone's namespace
    }
  }
  if (own >= 0) {
    close(own);
  }
  if (phone >= 0) {
    close(phone);
  }
  if (fd < 0) {
    return -1;
  }
  // Before connecting, so that the window offered to the camera is small
  // from the start.
  if (receiveBuffer > 0 && setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer) != 0) {
    close(fd);
    return -1;
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, kCamera, &to.sin_addr);
  if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

int StalledRequest(int port, const std::string& target) {
  const int fd = PhoneConnect(port, 1024);
  if (fd < 0) {
    return -1;
  }
  const std::string request = "GET " + target + " HTTP/1.0\r\nHost: camera\r\n\r\n";
  pollfd p{fd, POLLIN, 0};
  // The poll only waits and nothing is received, so the answer's first bytes stay in the small
  // buffer and keep it filled.
  if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()) ||
      poll(&p, 1, 20000) != 1) {
    close(fd);
    return -1;
  }
  return fd;
}

// An empty request sends nothing and just reads on, which lets a caller continue with a connection
// already in use. The descriptor stays open.
std::string ExchangeOn(int fd, const std::string& request, bool* closed, int timeoutMs, size_t maxBytes) {
  std::string reply;
  bool ended = false;
  if (request.empty() ||
      send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    char buffer[65536];
    pollfd p{fd, POLLIN, 0};
    while (reply.size() < maxBytes && poll(&p, 1, timeoutMs) == 1) {
      const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) {
        ended = true;
        break;
      }
      reply.append(buffer, static_cast<size_t>(n));
    }
  }
  if (closed != nullptr) {
    *closed = ended;
  }
  return reply;
}

void WriteFile(const std::string& path, size_t size) {
  std::string content(size, '\0');
  for (size_t i = 0; i < size; ++i) {
    // The i / 251 term breaks the 256-byte period of i * 7: byte 0 is 0 but byte 256 is 1, so
    // content shifted by a whole block is noticed.
    content[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
  }
  // The temporary stream is flushed and closed at the end of this statement, so the file is
  // complete on return.
  std::ofstream(path, std::ios::binary) << content;
}

void MakeSparse(const std::string& path, uint64_t size) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd >= 0) {
    // Extending by ftruncate writes no data: the file has its full size at once and reads as
    // zeros.
    if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
      std::perror("ftruncate");
    }
    close(fd);
  }
}

// A file that cannot be opened gives "", the same as an empty one.
std::string FileContents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace httptest
