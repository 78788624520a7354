// Catches syslog datagrams on /dev/log inside the sandbox and appends each one
// as a line to a file, so tests can read what the programs logged.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <socket path> <log file>\n", argv[0]);
    return 2;
  }
  const char* socket_path = argv[1];
  int out = open(argv[2], O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (out < 0) {
    std::perror(argv[2]);
    return 1;
  }
  int sock = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (sock < 0 || std::strlen(socket_path) >= sizeof addr.sun_path) {
    std::perror("socket");
    return 1;
  }
  std::strcpy(addr.sun_path, socket_path);
  unlink(socket_path);
  if (bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    std::perror("bind");
    return 1;
  }
  chmod(socket_path, 0666);
  signal(SIGPIPE, SIG_IGN);

  char buf[8192];
  for (;;) {
    ssize_t n = recv(sock, buf, sizeof buf - 1, 0);
    if (n < 0) {
      continue;
    }
    // One record per line: embedded newlines become spaces, the trailing one goes.
    while (n > 0 && (buf[n - 1] == '\n' || buf[n - 1] == '\0')) {
      --n;
    }
    std::string line(buf, static_cast<size_t>(n));
    for (char& c : line) {
      if (c == '\n' || c == '\0') {
        c = ' ';
      }
    }
    line += '\n';
    if (write(out, line.data(), line.size()) < 0) {
      return 1;
    }
  }
}
