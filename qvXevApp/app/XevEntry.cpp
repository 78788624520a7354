/*
 * Turns process signals into calls on the controller. The signal set is blocked first, signals
 * that came early are drained without a controller, and XevRunEntry then starts the controller and
 * waits for signals one at a time until one ends the run. Blocking has to come before the waiting,
 * since a signal that is not blocked would take its default action instead of staying pending for
 * the wait.
 */
#include "XevEntry.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "XevLog.h"
#include "XevRecords.h"

namespace {

constexpr int kSignals[] = {SIGINT, SIGABRT, SIGTERM, SIGHUP, SIGUSR1, SIGUSR2};

}  // namespace

void xev_app_keep_inherited_descriptors() {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) {
    XEV_LOG_ERROR("[XEVMain]::%s() cannot list the inherited descriptors: %d\n", "main", errno);
    return;
  }
  const int own = dirfd(dir);
  while (const dirent* entry = readdir(dir)) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    // Entries such as "." and ".." hold no number and are skipped. Descriptors 0 to 2 stay
    // inheritable, and the listing's own descriptor is closed below.
    if (end == entry->d_name || *end != '\0' || fd <= STDERR_FILENO || fd == own) {
      continue;
    }
    const int flags = fcntl(static_cast<int>(fd), F_GETFD);
    if (flags >= 0 && (flags & FD_CLOEXEC) == 0) {
      fcntl(static_cast<int>(fd), F_SETFD, flags | FD_CLOEXEC);
    }
  }
  closedir(dir);
}

void xev_app_signal_set(sigset_t* set) {
  sigemptyset(set);
  for (int signal : kSignals) {
    sigaddset(set, signal);
  }
}

void xev_app_block_signals() {
  sigset_t set;
  xev_app_signal_set(&set);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void xev_app_reset_signals() {
  sigset_t set;
  xev_app_signal_set(&set);
  // A signal still pending would otherwise take its default action (and
  // end the process) the moment it is unblocked.
  const struct timespec now = {0, 0};
  // The zero timeout makes this a poll: each call removes one pending signal, and the loop ends
  // when none is left.
  while (sigtimedwait(&set, nullptr, &now) > 0) {
  }
  for (int signal : kSignals) {
    std::signal(signal, SIG_DFL);
  }
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

bool xev_app_handle_signal(int signal, XevControl* control) {
  XEV_LOG_INFO("[XEVMain]::%s() Received signal (%d).\n", "xev_app_sigint_handler", signal);
  if (signal == SIGUSR1 || signal == SIGUSR2) {
    if (control == nullptr) {
      return false;
    }
    const bool pause = signal == SIGUSR1;
    if ((pause ? control->Pause() : control->Resume()) != 0) {
      XEV_LOG_ERROR(pause ? "[XEVMain]::%s() Failed to PAUSE the XEV object.\n"
                          : "[XEVMain]::%s() Failed to RESUME the XEV object.\n",
                    "xev_app_sigint_handler");
      control->Stop();
    }
    return false;
  }
  return true;
}

bool xev_app_take_early_signals() {
  sigset_t set;
  xev_app_signal_set(&set);
  const struct timespec now = {0, 0};
  bool done = false;
  for (;;) {
    const int signal = sigtimedwait(&set, nullptr, &now);
    if (signal < 0) {
      if (errno == EINTR) {
        continue;
      }
      return done;
    }
    // The handler is called before done is tested, so signals after a terminating one are still
    // taken and logged.
    done = xev_app_handle_signal(signal, nullptr) || done;
  }
}

int XevRunEntry(XevControl* control, bool done) {
  if (control->Start() != 0) {
    ReportXevError(1, 1);
    XEV_LOG_ERROR("[XEVMain]::%s() Failed to start the XEV object.\n", "main");
    xev_app_reset_signals();
    return 1;
  }
  sigset_t set;
  xev_app_signal_set(&set);
  while (!done) {
    int signal = 0;
    // sigwait returns its error number instead of setting errno. Any error but EINTR ends the run
    // like a terminating signal.
    const int rc = sigwait(&set, &signal);
    if (rc == EINTR) {
      continue;
    }
    if (rc != 0 || xev_app_handle_signal(signal, control)) {
      break;
    }
  }
  const int stopped = control->Stop();
  control->Join();
  xev_app_reset_signals();
  // Deleted only after the join, because the controller's thread works on this object until its
  // run returns.
  delete control;
  return stopped;
}
