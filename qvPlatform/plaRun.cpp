#include "plaRun.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

std::vector<char*> pointers(const std::vector<std::string>& strings) {
  std::vector<char*> p;
  for (const std::string& s : strings) {
    p.push_back(const_cast<char*>(s.c_str()));
  }
  p.push_back(nullptr);
  return p;
}

// In a child just forked: the default signal state, nothing inherited but
// the three standard descriptors.
void childReset() {
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  signal(SIGPIPE, SIG_DFL);
  long max = sysconf(_SC_OPEN_MAX);
  for (int fd = 3; fd < (max > 0 && max < 65536 ? max : 1024); ++fd) {
    close(fd);
  }
}

void closePair(int p[2]) {
  for (int i = 0; i < 2; ++i) {
    if (p[i] >= 0) {
      close(p[i]);
      p[i] = -1;
    }
  }
}

// A descriptor that becomes readable when the child ends, or -1 where the
// kernel offers none.
int openPidFd(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

int waitChild(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      return -1;
    }
  }
  return status;
}

}  // namespace

int pla_run_capture(const std::vector<std::string>& argv, const std::vector<std::string>& env, char* out,
                    size_t cap, int* status) {
  if (cap > 0) {
    out[0] = '\0';
  }
  if (argv.empty() || argv[0].empty() || argv[0][0] != '/' || cap == 0) {
    return -1;
  }
  std::vector<char*> args = pointers(argv);
  std::vector<char*> envp = pointers(env);
  int in[2] = {-1, -1}, so[2] = {-1, -1}, se[2] = {-1, -1};
  if (pipe2(in, O_CLOEXEC) != 0) {
    std::printf("stdin pipe creation error %d\n", errno);
    return -1;
  }
  if (pipe2(so, O_CLOEXEC) != 0 || pipe2(se, O_CLOEXEC) != 0) {
    std::printf("stdout pipe creation error %d\n", errno);
    closePair(in);
    closePair(so);
    closePair(se);
    return -1;
  }
  std::fflush(stdout);
  pid_t pid = fork();
  if (pid < 0) {
    std::printf("process spawn error %d\n", errno);
    closePair(in);
    closePair(so);
    closePair(se);
    return -1;
  }
  if (pid == 0) {
    // The daemon has one thread: its standard output, flushed before the
    // fork, is the child's to write to until it is replaced.
    std::printf("child process created %d\n", static_cast<int>(getpid()));
    std::fflush(stdout);
    close(in[1]);
    close(so[0]);
    close(se[0]);
    const struct {
      int from, to;
      const char* dupError;
      const char* closeError;
    } moves[] = {{in[0], 0, "stdin dup error %d\n", "stdin close error %d\n"},
                 {so[1], 1, "stdout dup error %d\n", "stdout close error %d\n"},
                 {se[1], 2, "stderr dup error %d\n", "stderr close error %d\n"}};
    for (const auto& m : moves) {
      if (dup2(m.from, m.to) < 0) {
        std::printf(m.dupError, errno);
        std::fflush(stdout);
        _exit(0);
      }
      if (close(m.from) != 0) {
        std::printf(m.closeError, errno);
        std::fflush(stdout);
        _exit(0);
      }
    }
    childReset();
    execve(args[0], args.data(), envp.data());
    _exit(0);
  }
  std::printf("spawned child process pid %d\n", static_cast<int>(pid));
  closePair(in);
  close(so[1]);
  close(se[1]);
  // The output is read while the program runs (so it never blocks on a full
  // pipe) until the program itself has ended; then only what its pipes
  // already hold is taken. A child the program left running may hold the
  // pipes open for good: its end of file is not waited for.
  size_t kept = 0;
  char drop[512];
  struct pollfd fds[3] = {{so[0], POLLIN, 0}, {se[0], POLLIN, 0}, {openPidFd(pid), POLLIN, 0}};
  auto drain = [&](struct pollfd& p) {
    const bool keep = p.fd == so[0] && kept < cap - 1;
    const ssize_t n = keep ? read(p.fd, out + kept, cap - 1 - kept) : read(p.fd, drop, sizeof drop);
    if (n > 0) {
      if (keep) {
        kept += static_cast<size_t>(n);
      }
      return true;
    }
    if (n < 0 && errno == EINTR) {
      return true;
    }
    p.fd = -1;  // end of file, or nothing more for now once non-blocking
    return false;
  };
  int st = 0;
  bool ended = false;
  while (!ended) {
    // Without a pidfd the end is looked for every 50 ms.
    if (poll(fds, 3, fds[2].fd >= 0 ? -1 : 50) < 0 && errno != EINTR) {
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd >= 0 && fds[i].revents != 0) {
        drain(fds[i]);
      }
    }
    if (fds[2].fd < 0 || fds[2].revents != 0) {
      const pid_t r = waitpid(pid, &st, WNOHANG);
      ended = r == pid || (r < 0 && errno != EINTR);
      if (r < 0 && errno != EINTR) {
        st = -1;
      }
    }
  }
  if (fds[2].fd >= 0) {
    close(fds[2].fd);
  }
  if (!ended) {
    st = waitChild(pid);
  }
  std::printf("wait done, status = %d\n", st);
  // What the program left in its pipes: at most a pipe's capacity each, so
  // a child that goes on writing cannot keep the runner reading.
  for (int i = 0; i < 2; ++i) {
    if (fds[i].fd >= 0) {
      fcntl(fds[i].fd, F_SETFL, fcntl(fds[i].fd, F_GETFL) | O_NONBLOCK);
      for (int reads = 0; reads < 128 && drain(fds[i]); ++reads) {
      }
    }
  }
  close(so[0]);
  close(se[0]);
  out[kept] = '\0';
  if (status != nullptr) {
    *status = st;
  }
  return 0;
}

int pla_run_background(const std::vector<std::string>& argv) {
  if (argv.empty() || argv[0].empty() || argv[0][0] != '/') {
    return -1;
  }
  std::vector<char*> args = pointers(argv);
  std::fflush(stdout);
  pid_t pid = fork();
  if (pid < 0) {
    return -1;
  }
  if (pid == 0) {
    // The middle process ends at once; the program is left to init.
    setsid();
    pid_t program = fork();
    if (program != 0) {
      _exit(program < 0 ? 1 : 0);
    }
    int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
      dup2(null, 0);
    }
    childReset();
    execv(args[0], args.data());
    _exit(127);
  }
  int status = waitChild(pid);
  return status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : -1;
}
