#include "netRun.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace {

// The child must not keep the daemon's mailboxes and timer open.
void closeInherited() {
  long max = sysconf(_SC_OPEN_MAX);
  if (max < 0 || max > 4096) {
    max = 4096;
  }
  for (int fd = 3; fd < max; ++fd) {
    close(fd);
  }
}

}  // namespace

int run_background(const char* const argv[]) {
  if (argv == nullptr || argv[0] == nullptr || argv[0][0] != '/') {
    return -1;
  }
  // Fork twice: the middle child exits at once and is reaped here, so the
  // program runs on as an orphan without the daemon waiting for it.
  pid_t pid = fork();
  if (pid < 0) {
    return -1;
  }
  if (pid == 0) {
    pid_t grandchild = fork();
    if (grandchild == 0) {
      closeInherited();
      execv(argv[0], const_cast<char* const*>(argv));
      _exit(127);
    }
    _exit(grandchild < 0 ? 1 : 0);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : -1;
}

int run_wait(const char* const argv[]) {
  if (argv == nullptr || argv[0] == nullptr || argv[0][0] != '/') {
    return -1;
  }
  pid_t pid = fork();
  if (pid < 0) {
    return -1;
  }
  if (pid == 0) {
    closeInherited();
    execv(argv[0], const_cast<char* const*>(argv));
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      return -1;
    }
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int run_child(const char* path, const char* const argv[]) {
  if (path == nullptr || path[0] != '/' || argv == nullptr || argv[0] == nullptr) {
    return -1;
  }
  pid_t pid = fork();
  if (pid < 0) {
    return -1;
  }
  if (pid == 0) {
    // A process group of its own, so that run_stop also ends what the
    // program started (a super-server's servers outlive it otherwise).
    setpgid(0, 0);
    closeInherited();
    execv(path, const_cast<char* const*>(argv));
    _exit(1);
  }
  // Set from both sides: the group exists whichever runs first.
  setpgid(pid, pid);
  return static_cast<int>(pid);
}

void run_stop(int pid) {
  if (pid <= 0) {
    return;
  }
  kill(-pid, SIGTERM);
  kill(-pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}
