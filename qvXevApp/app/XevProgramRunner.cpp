#include "XevProgramRunner.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace {

int64_t nowMs() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

void sleepMs(long ms) {
  struct timespec t = {ms / 1000, (ms % 1000) * 1000000};
  while (nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}

// Waits for the child without blocking the limit: 0 once it ended (status
// filled), 1 while it runs, -1 when the wait failed.
int reap(pid_t pid, int* status) {
  for (;;) {
    pid_t r = waitpid(pid, status, WNOHANG);
    if (r == pid) {
      return 0;
    }
    if (r == 0) {
      return 1;
    }
    if (errno != EINTR) {
      return -1;
    }
  }
}

}  // namespace

XevRunResult XevRunProgram(const std::vector<std::string>& argv, int limitMs, int* status) {
  *status = 0;
  if (argv.empty() || argv[0].empty() || argv[0][0] != '/') {
    *status = EINVAL;
    return kXevRun_NotStarted;
  }
  std::vector<char*> args;
  for (const std::string& a : argv) {
    args.push_back(const_cast<char*>(a.c_str()));
  }
  args.push_back(nullptr);

  posix_spawnattr_t attr;
  if (posix_spawnattr_init(&attr) != 0) {
    *status = ENOMEM;
    return kXevRun_NotStarted;
  }
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, args[0], nullptr, &attr, args.data(), environ);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    *status = rc;
    return kXevRun_NotStarted;
  }

  const int64_t deadline = limitMs > 0 ? nowMs() + limitMs : 0;
  long pause = 1;
  for (;;) {
    const int r = reap(pid, status);
    if (r == 0) {
      return kXevRun_Exited;
    }
    if (r < 0) {
      *status = errno;
      return kXevRun_NotStarted;
    }
    if (deadline != 0 && nowMs() >= deadline) {
      break;
    }
    sleepMs(pause);
    // Short programs are seen at once; long ones are looked at every 50 ms.
    pause = pause < 50 ? pause * 2 : 50;
  }
  // Over the limit: the program and whatever it started go.
  kill(-pid, SIGKILL);
  kill(pid, SIGKILL);
  while (waitpid(pid, status, 0) < 0 && errno == EINTR) {
  }
  return kXevRun_TimedOut;
}
