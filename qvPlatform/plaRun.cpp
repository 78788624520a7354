#include "plaRun.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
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
    if (dup2(in[0], 0) < 0 || dup2(so[1], 1) < 0 || dup2(se[1], 2) < 0) {
      _exit(0);
    }
    childReset();
    execve(args[0], args.data(), envp.data());
    _exit(0);
  }
  std::printf("spawned child process pid %d\n", static_cast<int>(pid));
  closePair(in);
  close(so[1]);
  close(se[1]);
  size_t kept = 0;
  struct pollfd fds[2] = {{so[0], POLLIN, 0}, {se[0], POLLIN, 0}};
  int open = 2;
  char drop[512];
  while (open > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      break;
    }
    for (struct pollfd& p : fds) {
      if (p.fd < 0 || p.revents == 0) {
        continue;
      }
      bool keep = p.fd == so[0] && kept < cap - 1;
      ssize_t n = keep ? read(p.fd, out + kept, cap - 1 - kept) : read(p.fd, drop, sizeof drop);
      if (n > 0) {
        if (keep) {
          kept += static_cast<size_t>(n);
        }
      } else if (n == 0 || errno != EINTR) {
        p.fd = -1;
        --open;
      }
    }
  }
  close(so[0]);
  close(se[0]);
  out[kept] = '\0';
  int st = waitChild(pid);
  std::printf("wait done, status = %d\n", st);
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
