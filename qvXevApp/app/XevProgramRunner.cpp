#include "XevProgramRunner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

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

// The child between fork and exec: only async-signal-safe calls, since
// other threads of the upload program may have held locks at the fork.
[[noreturn]] void execChild(char* const* args, pid_t parent, int report) {
  // The program ends with the upload program: a device manager that hangs
  // must not go on unseen once nobody waits for it. The upload program
  // calls from the thread that waits for the program, so the signal comes
  // only when the process ends. A parent that ended before the request
  // took effect has handed the child to another one already.
  if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) {
    _exit(127);
  }
  setpgid(0, 0);
  // Default actions and an empty mask: the upload program blocks its
  // signals in every thread, and a disposition left ignored would survive
  // the exec.
  struct sigaction dfl = {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) {
    sigaction(sig, &dfl, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  execv(args[0], args);
  const int error = errno;
  const ssize_t ignored = write(report, &error, sizeof error);
  (void)ignored;
  _exit(127);
}

// The errno of a failed exec, 0 once the program runs (the pipe closed on
// exec without a word), -1 when neither came before the deadline (0: none).
// The limit holds from the fork on: a child that never gets as far as its
// exec (kept from the processor, stopped) must not hold the caller longer
// than a program that hangs. The pipe does not block: a poll that fails
// (no memory for its table, no descriptor allowed) leaves looks at short
// intervals, so no path reads past the deadline.
int execResult(int report, int64_t deadline) {
  long pause = 1;
  for (;;) {
    int error = 0;
    const ssize_t n = read(report, &error, sizeof error);
    if (n == static_cast<ssize_t>(sizeof error)) {
      return error;
    }
    if (n >= 0 || (errno != EAGAIN && errno != EINTR)) {
      return 0;
    }
    const int64_t left = deadline == 0 ? -1 : deadline - nowMs();
    if (deadline != 0 && left <= 0) {
      return -1;
    }
    struct pollfd p = {report, POLLIN, 0};
    if (poll(&p, 1, left < 0 ? -1 : static_cast<int>(left < 0x7fffffff ? left : 0x7fffffff)) < 0 &&
        errno != EINTR) {
      sleepMs(left < 0 || pause < left ? pause : static_cast<long>(left));
      pause = pause < 50 ? pause * 2 : 50;
    }
  }
}

// Kills the program over its limit with whatever it started, and reaps it.
void killGroup(pid_t pid, int* status) {
  kill(-pid, SIGKILL);
  kill(pid, SIGKILL);
  while (waitpid(pid, status, 0) < 0 && errno == EINTR) {
  }
}

// A descriptor that becomes readable when the child ends, or -1 where the
// kernel offers none.
int openPidFd(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  errno = ENOSYS;
  return -1;
#endif
}

// Waits until the child has ended or the deadline (0: none) has passed:
// on the kernel's word through a pidfd, else by looking every 50 ms.
void awaitEnd(pid_t pid, int64_t deadline) {
  const int pidFd = openPidFd(pid);
  if (pidFd >= 0) {
    for (;;) {
      const int64_t left = deadline == 0 ? -1 : deadline - nowMs();
      if (deadline != 0 && left <= 0) {
        break;
      }
      struct pollfd p = {pidFd, POLLIN, 0};
      const int r = poll(&p, 1, left < 0 ? -1 : static_cast<int>(left < 0x7fffffff ? left : 0x7fffffff));
      if (r > 0 || (r < 0 && errno != EINTR)) {
        break;
      }
    }
    close(pidFd);
    return;
  }
  long pause = 1;
  while (deadline == 0 || nowMs() < deadline) {
    // Only a look: the caller reaps.
    siginfo_t info = {};
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
        info.si_pid == pid) {
      return;
    }
    sleepMs(pause);
    // Short programs are seen at once; long ones are looked at every 50 ms.
    pause = pause < 50 ? pause * 2 : 50;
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

  // The child tells a failed exec through this pipe; a successful exec
  // closes it. Neither end blocks: the parent's wait is poll's, and the
  // child's word fits an empty pipe.
  int report[2];
  if (pipe2(report, O_CLOEXEC | O_NONBLOCK) != 0) {
    *status = errno;
    return kXevRun_NotStarted;
  }
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    close(report[0]);
    execChild(args.data(), parent, report[1]);
  }
  const int forkError = errno;
  close(report[1]);
  if (pid < 0) {
    close(report[0]);
    *status = forkError;
    return kXevRun_NotStarted;
  }
  // The group as the child makes it, so the limit's kill finds it at once.
  setpgid(pid, pid);
  const int64_t deadline = limitMs > 0 ? nowMs() + limitMs : 0;
  const int execError = execResult(report[0], deadline);
  close(report[0]);
  if (execError < 0) {
    killGroup(pid, status);
    return kXevRun_TimedOut;
  }
  if (execError != 0) {
    while (waitpid(pid, status, 0) < 0 && errno == EINTR) {
    }
    *status = execError;
    return kXevRun_ExecFailed;
  }

  awaitEnd(pid, deadline);
  const int r = reap(pid, status);
  if (r == 0) {
    return kXevRun_Exited;
  }
  if (r < 0) {
    *status = errno;
    return kXevRun_NotStarted;
  }
  // Over the limit: the program and whatever it started go.
  killGroup(pid, status);
  return kXevRun_TimedOut;
}
