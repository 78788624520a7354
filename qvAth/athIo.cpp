/*
 * Filters the debug log and carries out what the daemon does to the system around it: running
 * programs, writing files, sending commands. Those calls go through the function table s_io, which
 * starts out with the real functions; ath_io() gives a reference to it, so a replaced member takes
 * effect from the next call. ath_system and ath_echo log the action before doing it. Stopping
 * processes bypasses the table: it scans /proc, signals what matches and waits for the ends in two
 * rounds.
 */
#include "athIo.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "athState.h"
#include "athWpaCtrl.h"
#include "provisionNeeds.h"
#include "qvMbox.h"
#include "qvUtil.h"

// The low byte is read as signed and must exceed the threshold: with threshold 31 a level of 31
// writes nothing and 32 writes, while 0xff counts as -1 and fails even threshold 0.
bool ath_level_above(int threshold) {
  return static_cast<int8_t>(g_debug_level & 0xff) > threshold;
}

bool ath_on(uint32_t bit, int threshold) {
  return (g_debug_level & bit) != 0 && ath_level_above(threshold);
}

// The line appears only at level 16 or more, but the assertion failure follows at every level, so
// callers need no path for a return.
void ath_hw_undefined(const char* func, int line) {
  if (ath_level_above(15)) {
    qvDebugPrint("[%16s:%4d] %s %d: WIFI HW not defined!\n\n", func, line, func, g_wifi_hw);
  }
  qvAssertFail("atheros_mgr", func, line, "0");
}

namespace {

// Gives -1 for an empty vector or a failed ath_spawn_wait, the value on which ath_system tries
// again; a program's own failure comes back as a positive status.
int runProgram(const std::vector<std::string>& argv, bool background) {
  if (argv.empty()) {
    return -1;
  }
  std::vector<char*> args;
  for (const std::string& a : argv) {
    args.push_back(const_cast<char*>(a.c_str()));
  }
  args.push_back(nullptr);
  int status = ath_spawn_wait(args.data(), background);
  if (status < 0) {
    return -1;
  }
  if (background) {
    return 0;
  }
  // As in a shell: an exit with 3 gives 3, and an end by signal 9 gives 128 + 9 = 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int writeFile(const char* path, const std::string& data) {
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    return -1;
  }
  bool ok = qvWriteAll(fd, data.data(), data.size());
  // close comes first in the test so that the descriptor is released even after a failed write;
  // its result counts because some file systems report a write error only there.
  return close(fd) == 0 && ok ? 0 : -1;
}

AthIo realIo() {
  return AthIo{ath_deliver_qvnet, runProgram, writeFile, ath_wpa_send_real};
}

AthIo s_io = realIo();

std::string joined(const std::vector<std::string>& argv) {
  std::string line;
  for (const std::string& a : argv) {
    if (!line.empty()) {
      line += ' ';
    }
    line += a;
  }
  return line;
}

}  // namespace

AthIo& ath_io() {
  return s_io;
}

void ath_io_reset() {
  s_io = realIo();
}

int ath_system(const char* func, int line, const std::vector<std::string>& argv, bool background,
               const char* shown) {
  // An argument may be outside text (an SSID): shown escaped.
  std::string text = qvLogEscape(shown != nullptr ? std::string(shown) : joined(argv));
  if (background) {
    text += " &";
  }
  ATH_LOG(ATH_SYS, 31, "%s:%d: system(%s)\n", func, line, text.c_str());
  // Only -1 leads to the second try. A program that ran and failed, say with status 1, is not
  // repeated, and its status goes to the caller.
  int rc = s_io.run(argv, background);
  if (rc == -1) {
    ATH_LOG(ATH_ERR, 15, "%s:%d: system(%s) failed, trying again!\n", func, line, text.c_str());
    rc = s_io.run(argv, background);
    if (rc == -1) {
      qvAssertFail("atheros_mgr", func, line, "-1 != system(cmd_str)");
    }
  }
  return rc;
}

int ath_echo(const char* func, int line, const std::string& text, const std::string& path,
             const char* shown) {
  ATH_LOG(ATH_SYS, 31, "%s:%d: system(echo %s > %s)\n", func, line,
          qvLogEscape(shown != nullptr ? shown : text.c_str()).c_str(), path.c_str());
  if (s_io.write_file(path.c_str(), text + "\n") != 0) {
    ATH_LOG(ATH_ERR, 15, "%s:%d: can not write %s (%d) %s\n", func, line, path.c_str(), errno,
            std::strerror(errno));
    return 1;
  }
  return 0;
}

int ath_wpa(AthWpaConn conn, const char* cmd, size_t len) {
  return s_io.wpa_send(conn, cmd, len);
}

int ath_wpa_str(AthWpaConn conn, const char* cmd) {
  return s_io.wpa_send(conn, cmd, std::strlen(cmd) + 1);
}

// Matches program against the file name of the first word only, and arg against a whole later
// word: /usr/sbin/wpa_supplicant fits wpa_supplicant, but -iwlan0 does not fit wlan0. A null arg
// accepts any arguments. Only the first 4095 bytes of a command line are looked at.
std::vector<int> ath_find_processes(const char* program, const char* arg) {
  std::vector<int> pids;
  DIR* d = opendir("/proc");
  if (d == nullptr) {
    return pids;
  }
  while (struct dirent* e = readdir(d)) {
    char* end = nullptr;
    long pid = std::strtol(e->d_name, &end, 10);
    // Names such as self or meminfo give 0 and are passed over, as is the daemon's own process.
    if (pid <= 0 || *end != '\0' || pid == getpid()) {
      continue;
    }
    std::string path = std::string("/proc/") + e->d_name + "/cmdline";
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      continue;
    }
    char buf[4096];
    size_t n = qvReadFull(fd, buf, sizeof buf - 1);
    close(fd);
    // Ends the last word even when the read filled the buffer, so strlen below stays inside it.
    buf[n] = '\0';
    bool hasProgram = false;
    bool hasArg = arg == nullptr;
    // The words of the command line are NUL-separated.
    for (size_t i = 0; i < n; i += std::strlen(buf + i) + 1) {
      const char* word = buf + i;
      const char* base = std::strrchr(word, '/');
      base = base != nullptr ? base + 1 : word;
      if (i == 0 && std::strcmp(base, program) == 0) {
        hasProgram = true;
      } else if (arg != nullptr && std::strcmp(word, arg) == 0) {
        hasArg = true;
      }
    }
    if (hasProgram && hasArg) {
      pids.push_back(static_cast<int>(pid));
    }
  }
  closedir(d);
  return pids;
}

namespace {

int64_t monotonicMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// A process being stopped: its id and its pidfd (-1 where the kernel gives
// none), opened before it is signalled, so that both name that process
// whatever becomes of its id.
struct Stopping {
  int pid;
  int end;
};

Stopping toStop(int pid) {
#ifdef SYS_pidfd_open
  return {pid, static_cast<int>(syscall(SYS_pidfd_open, pid, 0))};
#else
  return {pid, -1};
#endif
}

void signalProcess(const Stopping& s, int sig) {
#ifdef SYS_pidfd_send_signal
  if (s.end >= 0) {
    syscall(SYS_pidfd_send_signal, s.end, sig, nullptr, 0);
    return;
  }
#endif
  kill(s.pid, sig);
}

// Whether it has ended: its pidfd is readable (every thread of it has
// ended, reaped or not); without one, it no longer runs as `program` with
// `arg` (a zombie has no command line).
bool ended(const Stopping& s, const char* program, const char* arg) {
  if (s.end >= 0) {
    struct pollfd end = {s.end, POLLIN, 0};
    return poll(&end, 1, 0) > 0;
  }
  for (int pid : ath_find_processes(program, arg)) {
    if (pid == s.pid) {
      return false;
    }
  }
  return true;
}

// Waits up to `ms` for the processes to end; returns those still running.
// Their pidfds wake the wait at each end; a process without one is looked
// at every 10 ms.
std::vector<Stopping> waitGone(std::vector<Stopping> left, const char* program, const char* arg, int ms) {
  const int64_t deadline = monotonicMs() + ms;
  for (;;) {
    std::vector<Stopping> running;
    std::vector<struct pollfd> ends;
    for (const Stopping& s : left) {
      if (!ended(s, program, arg)) {
        running.push_back(s);
        ends.push_back({s.end, POLLIN, 0});
      } else if (s.end >= 0) {
        // Closed here, so the caller is left owning only the pidfds of the processes returned.
        close(s.end);
      }
    }
    left = running;
    const int64_t now = monotonicMs();
    // Tested after the look at every process, so one that ends during the last wait still counts
    // as gone.
    if (left.empty() || now >= deadline) {
      return left;
    }
    const bool allTell = std::all_of(left.begin(), left.end(), [](const Stopping& s) { return s.end >= 0; });
    poll(allTell ? ends.data() : nullptr, allTell ? ends.size() : 0,
         static_cast<int>(allTell ? deadline - now : std::min<int64_t>(10, deadline - now)));
  }
}

}  // namespace

void ath_stop_processes(const char* program, const char* arg) {
  std::vector<Stopping> left;
  // Every process gets its SIGTERM before the waiting starts, so they share the 2 s instead of
  // having it one after another.
  for (int pid : ath_find_processes(program, arg)) {
    left.push_back(toStop(pid));
    signalProcess(left.back(), SIGTERM);
  }
  left = waitGone(left, program, arg, 2000);
  for (const Stopping& s : left) {
    ATH_LOG(ATH_ERR, 15, "%s: %s %d did not end on SIGTERM, killing it\n", __func__, program, s.pid);
    signalProcess(s, SIGKILL);
  }
  for (const Stopping& s : waitGone(left, program, arg, 1000)) {
    ATH_LOG(ATH_ERR, 15, "%s: %s %d still there after SIGKILL\n", __func__, program, s.pid);
    if (s.end >= 0) {
      close(s.end);
    }
  }
}
