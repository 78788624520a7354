// One running copy per daemon: a flock on its pid file.
#include "qvInstance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

int g_instanceFd = -1;

// One line to standard error and to the system log.
void refuse(const char* line) {
  std::fprintf(stderr, "%s\n", line);
  std::fflush(stderr);
  syslog(LOG_DAEMON | LOG_ERR, "%s", line);
}

// The decimal id in the file's first bytes, or -1.
pid_t readHolder(int fd) {
  char text[24];
  ssize_t n = pread(fd, text, sizeof text - 1, 0);
  if (n <= 0) {
    return -1;
  }
  text[n] = '\0';
  char* end = nullptr;
  errno = 0;
  long pid = std::strtol(text, &end, 10);
  if (end == text || errno != 0 || pid <= 0 || (*end != '\0' && *end != '\n')) {
    return -1;
  }
  return static_cast<pid_t>(pid);
}

}  // namespace

int qvInstanceLock(const char* program, const char* pidPath) {
  char line[256];
  int fd = open(pidPath, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) {
    std::snprintf(line, sizeof line, "%s: cannot open %s (%s); not starting", program, pidPath,
                  std::strerror(errno));
    refuse(line);
    return -1;
  }
  fchmod(fd, 0644);
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // The holder writes its id right after taking the lock, and again once
    // it has detached: give it a moment when the file is still empty.
    pid_t holder = readHolder(fd);
    for (int i = 0; holder < 0 && i < 20; ++i) {
      usleep(10000);
      holder = readHolder(fd);
    }
    close(fd);
    qvInstanceRefuse(program, holder);
    return 1;
  }
  if (g_instanceFd >= 0) {
    close(g_instanceFd);
  }
  g_instanceFd = fd;
  qvInstanceWritePid();
  return 0;
}

void qvInstanceRefuse(const char* program, long holder) {
  char pid[24] = "unknown";
  if (holder > 0) {
    std::snprintf(pid, sizeof pid, "%ld", holder);
  }
  char line[256];
  std::snprintf(line, sizeof line, "%s: another %s is already running (pid %s); not starting a second one",
                program, program, pid);
  refuse(line);
}

void qvInstanceWritePid() {
  if (g_instanceFd < 0) {
    return;
  }
  char text[24];
  int n = std::snprintf(text, sizeof text, "%d\n", static_cast<int>(getpid()));
  if (ftruncate(g_instanceFd, 0) != 0 || pwrite(g_instanceFd, text, static_cast<size_t>(n), 0) != n) {
    syslog(LOG_DAEMON | LOG_ERR, "pid not written to its lock file: %s", std::strerror(errno));
  }
}

void qvInstanceLeave() {
  if (g_instanceFd >= 0) {
    close(g_instanceFd);
    g_instanceFd = -1;
  }
}

bool qvInstanceRunning(const char* pidPath) {
  int fd = open(pidPath, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    return false;
  }
  const bool held = flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  close(fd);
  return held;
}
