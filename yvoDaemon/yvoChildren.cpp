#include "yvoChildren.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "yvoLog.h"
#include "zcore/zcore_os.h"

namespace YVO {

const char* const kXEVPath = "usr/local/zelko/bin";
const char* const kXEVExecutable = "qvXevApp";
const char* const kMCExecutable = "qvMediaChecker";
const char* const kXEVLockPath = "/tmp/qvxevapp.pid";

namespace {

constexpr uint32_t kErrorXevStart = 7;
constexpr uint32_t kErrorCheckerStart = 18;

// Texts and codes that differ between the two children.
struct ChildTexts {
  const char* startOp;
  const char* stopOp;
  const char* alreadyStarted;
  const char* sendingHup;
  const char* exited;
  const char* noExit;
  uint16_t hupCode;
  uint16_t killCode;
};

constexpr ChildTexts kTexts[2] = {
    {"xevStart", "xevStop", "  [ERROR]: [YVO]: %s: XEV already started.\n",
     "   [INFO]: [YVO]: %s: sending SIGHUPP to qvXevApp\n", "   [INFO]: [YVO]: %s: qvXevApp exited\n",
     "  [ERROR]: [YVO]: %s: qvXevApp did not exit (check for zombies)\n", 14, 15},
    {"mcStart", "mcStop", "  [ERROR]: [YVO]: %s: qvMediaChecker already started.\n",
     "   [INFO]: [YVO]: %s: sending SIGHUPP to mcMediaChecker\n",
     "   [INFO]: [YVO]: %s: qvMediaChecker exited\n",
     "  [ERROR]: [YVO]: %s: qvMediaChecker did not exit (check for zombies)\n", 19, 20},
};

int64_t nowMs() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// The pid written in the lock file, 0 when it holds none.
long lockHolder(int lock) {
  char text[24] = {};
  const ssize_t n = pread(lock, text, sizeof text - 1, 0);
  const long pid = n > 0 ? std::strtol(text, nullptr, 10) : 0;
  return pid > 0 ? pid : 0;
}

// Sleeps until process `pid` has ended or `ms` have passed: false when the
// kernel cannot watch it (it has ended already, or no such process).
bool awaitEnd(long pid, int64_t ms) {
#ifdef SYS_pidfd_open
  const int fd = static_cast<int>(syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
  if (fd < 0) {
    return false;
  }
  const int64_t deadline = nowMs() + ms;
  for (;;) {
    const int64_t left = deadline - nowMs();
    struct pollfd p = {fd, POLLIN, 0};
    const int r = left > 0 ? poll(&p, 1, static_cast<int>(left)) : 0;
    if (r >= 0 || errno != EINTR) {
      break;
    }
  }
  close(fd);
  return true;
#else
  (void)pid;
  (void)ms;
  return false;
#endif
}

}  // namespace

pid_t spawnProgram(const std::vector<std::string>& argv, const char* name, int keep) {
  if (argv.empty()) {
    return -1;
  }
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv) {
    args.push_back(const_cast<char*>(a.c_str()));
  }
  args.push_back(nullptr);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    // A child never outlives the supervisor: a supervisor started again
    // after a crash would otherwise run its upload beside the one still
    // going. A supervisor that ended before this took effect has handed
    // the child to another parent already.
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) {
      _exit(-1);
    }
    if (keep >= 0) {
      fcntl(keep, F_SETFD, 0);
    }
    // The children end on the hang-up and the upload program pauses and
    // resumes on the user signals; a supervisor started with them ignored
    // or blocked (under nohup) must not hand that on.
    sigset_t steering;
    sigemptyset(&steering);
    for (int sig : {SIGHUP, SIGUSR1, SIGUSR2}) {
      signal(sig, SIG_DFL);
      sigaddset(&steering, sig);
    }
    sigprocmask(SIG_UNBLOCK, &steering, nullptr);
    execv(args[0], args.data());
    YVO_ERROR("  [ERROR]: [YVO]: %s: execl failed on path %s: %s\n", name, args[0], std::strerror(errno));
    _exit(-1);
  }
  return pid;
}

Children::Children(Status* status, const std::string& dir, const std::string& lockPath)
    : status_(status), lockPath_(lockPath) {
  path_[kUploader] = dir + "/" + kXEVExecutable;
  path_[kChecker] = dir + "/" + kMCExecutable;
}

// Takes the upload lock on `lock`: 0, or the errno of a failure
// (EWOULDBLOCK while another process holds it past the wait). The upload
// program of a supervisor that was killed is killed with it, yet its end
// may take a moment: the holder the file names is awaited, sleeping on the
// kernel, for at most lockWaitMs_, and the lock taken once it has ended.
// *holder is the last pid the file named.
int Children::takeLock(int lock, long* holder) {
  const int64_t deadline = nowMs() + lockWaitMs_;
  for (;;) {
    if (flock(lock, LOCK_EX | LOCK_NB) == 0) {
      return 0;
    }
    if (errno != EWOULDBLOCK) {
      return errno;
    }
    *holder = lockHolder(lock);
    const int64_t left = deadline - nowMs();
    if (left <= 0 || *holder == 0 || *holder == getpid() || !awaitEnd(*holder, left)) {
      // The lock goes no sooner than its holder: one that cannot be awaited
      // leaves it held for good as far as this start is concerned.
      if (flock(lock, LOCK_EX | LOCK_NB) == 0) {
        return 0;
      }
      return errno;
    }
  }
}

// The upload program starts holding its lock, which it keeps until its
// end, whatever becomes of the supervisor meanwhile. The lock still held
// (after the wait of takeLock) means an upload program of an earlier
// supervisor still runs: it is not started a second time, and 0 is
// returned (logged and recorded). Otherwise the pid of spawnProgram.
pid_t Children::spawnUploader() {
  const char* op = kTexts[kUploader].startOp;
  const int lock = open(lockPath_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (lock < 0) {
    YVO_ERROR("  [ERROR]: [YVO]: %s: cannot open %s: %s\n", op, lockPath_.c_str(), std::strerror(errno));
    status_->reportStateError(kErrorXevStart);
    return 0;
  }
  long holder = 0;
  const int locked = takeLock(lock, &holder);
  if (locked != 0) {
    if (locked == EWOULDBLOCK && holder > 0 && (kill(static_cast<pid_t>(holder), 0) == 0 || errno == EPERM)) {
      YVO_ERROR("  [ERROR]: [YVO]: %s: qvXevApp (pid %ld) still runs; not starting a second one\n", op,
                holder);
    } else if (locked == EWOULDBLOCK) {
      YVO_ERROR(
          "  [ERROR]: [YVO]: %s: %s is held by another process than qvXevApp (pid %ld); not starting "
          "a second one\n",
          op, lockPath_.c_str(), holder);
    } else {
      YVO_ERROR("  [ERROR]: [YVO]: %s: cannot lock %s: %s\n", op, lockPath_.c_str(), std::strerror(locked));
    }
    close(lock);
    status_->reportStateError(kErrorXevStart);
    return 0;
  }
  const pid_t pid = spawnProgram({path_[kUploader]}, op, lock);
  const int forkError = errno;
  if (pid > 0) {
    char text[24];
    const int n = std::snprintf(text, sizeof text, "%d\n", static_cast<int>(pid));
    if (ftruncate(lock, 0) != 0 || pwrite(lock, text, static_cast<size_t>(n), 0) != n) {
      YVO_ERROR("  [ERROR]: [YVO]: %s: pid not written to %s: %s\n", op, lockPath_.c_str(),
                std::strerror(errno));
    }
  }
  // The lock stays with the child's copy of the descriptor.
  close(lock);
  errno = forkError;
  return pid;
}

int Children::start(Child child) {
  const ChildTexts& t = kTexts[child];
  if (pid_[child] > 0) {
    YVO_ERROR(t.alreadyStarted, t.startOp);
    return 1;
  }
  YVO_INFO("   [INFO]: [YVO]: %s\n", t.startOp);
  const pid_t pid = child == kUploader ? spawnUploader() : spawnProgram({path_[child]}, t.startOp);
  if (pid == 0) {
    return 1;
  }
  if (pid < 0) {
    YVO_ERROR("  [ERROR]: [YVO]: %s: fork failed: %s\n", t.startOp, std::strerror(errno));
    if (child == kChecker) {
      status_->reportCode(18);
      status_->reportStateError(kErrorCheckerStart);
    } else {
      status_->reportStateError(kErrorXevStart);
    }
    return 1;
  }
  pid_[child] = pid;
  return 0;
}

int Children::stop(Child child) {
  const ChildTexts& t = kTexts[child];
  const pid_t pid = pid_[child];
  if (pid <= 0) {
    return 0;
  }
  YVO_INFO(t.sendingHup, t.stopOp);
  if (kill(pid, SIGHUP) != 0) {
    status_->reportCode(t.hupCode);
    YVO_ERROR("  [ERROR]: [YVO]: %s: kill(SIGHUP) failed: %s\n", t.stopOp, std::strerror(errno));
    pid_[child] = 0;
    return 1;
  }
  int wstatus = 0;
  pid_t r = 0;
  for (int i = 0; i < polls_; ++i) {
    if (i > 0) {
      zcore_sleep_ms(static_cast<uint32_t>(pollPauseMs_));
    }
    r = waitpid(pid, &wstatus, WNOHANG);
    if (r != 0) {
      break;
    }
  }
  if (r == 0) {
    YVO_ERROR("  [ERROR]: [YVO]: %s: sending SIGKILL\n", t.stopOp);
    status_->reportCode(t.killCode);
    if (kill(pid, SIGKILL) != 0) {
      YVO_ERROR("  [ERROR]: [YVO]: %s: kill(SIGKILL) failed: %s\n", t.stopOp, std::strerror(errno));
      pid_[child] = 0;
      return 1;
    }
    do {
      r = waitpid(pid, &wstatus, 0);
    } while (r < 0 && errno == EINTR);
  }
  if (r < 0) {
    YVO_ERROR("  [ERROR]: [YVO]: %s: waitpid failed: %s\n", t.stopOp, std::strerror(errno));
    if (child == kChecker) {
      status_->reportCode(21);
    }
    pid_[child] = 0;
    return 1;
  }
  if (r == pid) {
    YVO_INFO(t.exited, t.stopOp);
  } else {
    YVO_ERROR(t.noExit, t.stopOp);
  }
  pid_[child] = 0;
  return 0;
}

int Children::signalUploader(int signal, const char* op, const char* text, uint16_t code, const char* sig) {
  const pid_t pid = pid_[kUploader];
  if (pid <= 0) {
    return 0;
  }
  YVO_INFO(text, op);
  if (kill(pid, signal) == 0) {
    return 0;
  }
  status_->reportCode(code);
  YVO_ERROR("  [ERROR]: [YVO]: %s: kill(%s) failed: %s\n", op, sig, std::strerror(errno));
  pid_[kUploader] = 0;
  return 1;
}

int Children::pause() {
  return signalUploader(SIGUSR1, "xevPause", "   [INFO]: [YVO]: %s: sending SIGUSR1 (Pause) to qvXevApp\n",
                        16, "SIGUSR1");
}

int Children::resume() {
  return signalUploader(SIGUSR2, "xevResume", "   [INFO]: [YVO]: %s: sending SIGUSR2 (Resume) to qvXevApp\n",
                        17, "SIGUSR2");
}

void Children::killAll() {
  for (Child child : {kChecker, kUploader}) {
    const pid_t pid = pid_[child];
    if (pid == 0) {
      continue;
    }
    if (pid > 0) {
      YVO_INFO("   [INFO]: [YVO]: %s: sending SIGKILL\n", "onkYvoEvent_Suspend");
      if (kill(pid, SIGKILL) == 0) {
        int wstatus = 0;
        while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
        }
      } else {
        YVO_ERROR("  [ERROR]: [YVO]: %s: kill(SIGKILL) failed: %s\n", "onkYvoEvent_Suspend",
                  std::strerror(errno));
      }
    }
    pid_[child] = 0;
  }
}

ChildPoll Children::poll(Child child) {
  const pid_t pid = pid_[child];
  if (pid <= 0) {
    return kChildNone;
  }
  int wstatus = 0;
  const pid_t r = waitpid(pid, &wstatus, WNOHANG);
  if (r == 0) {
    return kChildRunning;
  }
  if (r < 0) {
    YVO_ERROR("  [ERROR]: [YVO]: %s: waitpid error: %s\n", "onkYvoEvent_Tick", std::strerror(errno));
    return kChildWaitFailed;
  }
  pid_[child] = 0;
  return kChildEnded;
}

}  // namespace YVO
