#include "program_runner.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace {

// A null-terminated vector of pointers into strings that outlive it.
std::vector<char*> pointers(const std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (const std::string& s : strings) {
    out.push_back(const_cast<char*>(s.c_str()));
  }
  out.push_back(nullptr);
  return out;
}

bool usable(const std::vector<std::string>& argv) {
  return !argv.empty() && !argv[0].empty() && argv[0][0] == '/';
}

// In the child, between fork and exec: async-signal-safe calls only.
// keep is a descriptor that stays open (-1 for none).
void prepareChild(int keep) {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGPIPE, SIGCHLD, SIGINT, SIGTERM, SIGHUP}) {
    sigaction(signal, &action, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  const int null = open("/dev/null", O_RDWR);
  if (null >= 0) {
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
  }
  long max = sysconf(_SC_OPEN_MAX);
  if (max < 0 || max > 4096) {
    max = 4096;
  }
  for (int fd = 3; fd < max; ++fd) {
    if (fd != keep) {
      close(fd);
    }
  }
}

int waitFor(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      return -1;
    }
  }
  return status;
}

}  // namespace

int qvhttp_run_background(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  if (!usable(argv)) {
    return -1;
  }
  std::vector<char*> args = pointers(argv);
  std::vector<char*> envp = pointers(env);
  // The exec reports through a pipe that closes on a successful exec, so a
  // program that cannot be started is seen here although it is not waited
  // for.
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) {
    return -1;
  }
  const pid_t child = fork();
  if (child < 0) {
    close(report[0]);
    close(report[1]);
    return -1;
  }
  if (child == 0) {
    // The middle child ends at once; the program runs on as an orphan.
    setsid();
    const pid_t program = fork();
    if (program == 0) {
      prepareChild(report[1]);
      execve(args[0], args.data(), envp.data());
      const int error = errno;
      ssize_t ignored = write(report[1], &error, sizeof error);
      (void)ignored;
      _exit(127);
    }
    _exit(program < 0 ? 1 : 0);
  }
  close(report[1]);
  const int status = waitFor(child);
  int error = 0;
  ssize_t got;
  do {
    got = read(report[0], &error, sizeof error);
  } while (got < 0 && errno == EINTR);
  close(report[0]);
  const bool forked = status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return forked && got == 0 ? 0 : -1;
}

int qvhttp_run_wait(const std::vector<std::string>& argv) {
  if (!usable(argv)) {
    return -1;
  }
  std::vector<char*> args = pointers(argv);
  char** envp = environ;
  const pid_t child = fork();
  if (child < 0) {
    return -1;
  }
  if (child == 0) {
    prepareChild(-1);
    execve(args[0], args.data(), envp);
    _exit(127);
  }
  const int status = waitFor(child);
  if (status < 0 || !WIFEXITED(status)) {
    return -1;
  }
  return WEXITSTATUS(status);
}
