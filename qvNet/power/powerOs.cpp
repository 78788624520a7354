/*
 * Implements the operating-system side of suspend and resume behind a table of function pointers.
 * Callers fetch the active table with power_os(), so a replacement set by power_os_set takes
 * effect without changes to them. The real operations return no status: a failure ends in a log
 * line or is passed over. The writes to kernel files go through power_write_file.
 */
#include "powerOs.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "qvLog.h"

namespace {

constexpr const char* kLogDir = "/tmp";
constexpr const char* kLogPrefix = "mess";

bool allDigits(const char* s) {
  // Without this test the loop would accept an empty string as a number.
  if (*s == '\0') {
    return false;
  }
  for (; *s != '\0'; ++s) {
    if (*s < '0' || *s > '9') {
      return false;
    }
  }
  return true;
}

// The process name as /proc/<pid>/comm gives it, without the newline.
bool processName(const char* pid, char* out, size_t cap) {
  std::string path = std::string("/proc/") + pid + "/comm";
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return false;
  }
  // One byte of the buffer is kept for the terminator set below.
  ssize_t n = read(fd, out, cap - 1);
  close(fd);
  if (n <= 0) {
    return false;
  }
  out[n] = '\0';
  char* nl = std::strchr(out, '\n');
  if (nl != nullptr) {
    *nl = '\0';
  }
  return true;
}

// Compares `name` with the comm text of each numeric directory in /proc. The kernel keeps at most
// 15 characters of a program's name there, so a longer `name` does not match it.
void killByName(const char* name) {
  DIR* proc = opendir("/proc");
  if (proc == nullptr) {
    return;
  }
  const pid_t self = getpid();
  while (struct dirent* e = readdir(proc)) {
    char comm[64];
    // A process may end between readdir and the reading of its name; processName then fails and
    // the entry is skipped.
    if (!allDigits(e->d_name) || !processName(e->d_name, comm, sizeof comm) || std::strcmp(comm, name) != 0) {
      continue;
    }
    pid_t pid = static_cast<pid_t>(std::strtol(e->d_name, nullptr, 10));
    // Process 1 and the daemon itself are spared even when their name matches.
    if (pid > 1 && pid != self && kill(pid, SIGKILL) == 0) {
      QV_DMSG(32, "killed %s (pid %d)\n", name, static_cast<int>(pid));
    }
  }
  closedir(proc);
}

bool appendFile(int out, const std::string& path) {
  int in = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    return false;
  }
  char buf[8192];
  bool ok = true;
  for (;;) {
    ssize_t n = read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      // A read of 0 bytes is the end of the file and a success; a negative result is an error.
      // What was already appended stays in either case.
      ok = n == 0;
      break;
    }
    // write may take fewer bytes than asked, so the rest is offered again from `done`.
    for (ssize_t done = 0; done < n;) {
      ssize_t w = write(out, buf + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) {
        continue;
      }
      if (w <= 0) {
        ok = false;
        break;
      }
      done += w;
    }
    if (!ok) {
      break;
    }
  }
  close(in);
  return ok;
}

void collectLog() {
  struct stat st;
  // The existence of the target file switches the collecting on; it is not created here, nor by
  // the open below.
  if (stat(POWER_MESSAGES_FILE, &st) != 0) {
    return;
  }
  struct Found {
    std::string path;
    struct timespec mtime;
  };
  std::vector<Found> found;
  if (DIR* dir = opendir(kLogDir)) {
    while (struct dirent* e = readdir(dir)) {
      if (std::strncmp(e->d_name, kLogPrefix, std::strlen(kLogPrefix)) != 0) {
        continue;
      }
      std::string path = std::string(kLogDir) + "/" + e->d_name;
      struct stat fs;
      if (stat(path.c_str(), &fs) == 0 && S_ISREG(fs.st_mode)) {
        found.push_back({path, fs.st_mtim});
      }
    }
    closedir(dir);
  }
  // Seconds decide first, then nanoseconds; files with equal times are ordered by path, so the
  // result does not depend on the directory order.
  std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
    if (a.mtime.tv_sec != b.mtime.tv_sec) {
      return a.mtime.tv_sec < b.mtime.tv_sec;
    }
    if (a.mtime.tv_nsec != b.mtime.tv_nsec) {
      return a.mtime.tv_nsec < b.mtime.tv_nsec;
    }
    return a.path < b.path;
  });
  int out = open(POWER_MESSAGES_FILE, O_WRONLY | O_APPEND | O_CLOEXEC);
  if (out < 0) {
    QV_DMSG(16, "%s: %s\n", POWER_MESSAGES_FILE, std::strerror(errno));
    return;
  }
  for (const Found& f : found) {
    if (!appendFile(out, f.path)) {
      QV_DMSG(16, "%s not copied: %s\n", f.path.c_str(), std::strerror(errno));
    }
  }
  close(out);
}

void suspendLinux() {
  // The caches must go first, since the write to the state file returns only after the wake-up.
  power_write_file(POWER_DROP_CACHES, "3\n");
  power_write_file(POWER_STATE_FILE, "sr\n");
}

void blink() {
  power_write_file(POWER_GPIO_FILE, POWER_BLINK_PATTERN);
}

void sleepSeconds(unsigned seconds) {
  struct timespec left = {static_cast<time_t>(seconds), 0};
  // nanosleep puts the remaining time into `left`, so after a signal the loop waits only for the
  // rest.
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

int64_t now() {
  return static_cast<int64_t>(time(nullptr));
}

const PowerOs kReal = {killByName, collectLog, suspendLinux, blink, sleepSeconds, now};
PowerOs g_os = kReal;

}  // namespace

void power_os_set(const PowerOs* os) {
  // The table is copied, so the caller's struct need not outlive this call.
  g_os = os != nullptr ? *os : kReal;
}

const PowerOs& power_os() {
  return g_os;
}

int power_write_file(const char* path, const char* text) {
  int fd = open(path, O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) {
    QV_DMSG(16, "%s: %s\n", path, std::strerror(errno));
    return -1;
  }
  const size_t len = std::strlen(text);
  ssize_t w;
  do {
    w = write(fd, text, len);
  } while (w < 0 && errno == EINTR);
  // Saved before close, which may change errno.
  int err = errno;
  close(fd);
  // A partly written text counts as a failure and is not continued.
  if (w != static_cast<ssize_t>(len)) {
    QV_DMSG(16, "%s: %s\n", path, w < 0 ? std::strerror(err) : "short write");
    return -1;
  }
  return 0;
}
