/*
 * Finds processes by walking the numeric entries of /proc and comparing names, and sends signals
 * to the matches. pla_proc_signal works on the list that pla_proc_find collected, so a process
 * started after the walk is not reached.
 */
#include "plaProc.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "qvUtil.h"

namespace {

std::string readSmall(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // A process that ends between the listing and this read gives empty text and so does not
    // match.
    return "";
  }
  char buf[4096];
  size_t n = qvReadFull(fd, buf, sizeof buf);
  close(fd);
  return std::string(buf, n);
}

bool named(pid_t pid, const char* name) {
  const std::string dir = "/proc/" + std::to_string(pid);
  std::string comm = readSmall(dir + "/comm");
  if (!comm.empty() && comm.back() == '\n') {
    comm.pop_back();
  }
  // The kernel cuts comm to 15 characters, so a longer name can match only through argv[0] below.
  if (comm == name) {
    return true;
  }
  // argv[0] up to its terminator, then its base name.
  std::string cmdline = readSmall(dir + "/cmdline");
  std::string argv0 = cmdline.substr(0, cmdline.find('\0'));
  size_t slash = argv0.rfind('/');
  // "/usr/bin/foo" is compared as "foo"; without a slash the whole text is used.
  return !argv0.empty() && argv0.substr(slash == std::string::npos ? 0 : slash + 1) == name;
}

}  // namespace

std::vector<pid_t> pla_proc_find(const char* name, bool* ok) {
  std::vector<pid_t> found;
  DIR* proc = opendir("/proc");
  if (ok != nullptr) {
    *ok = proc != nullptr;
  }
  if (proc == nullptr) {
    return found;
  }
  const pid_t self = getpid();
  while (struct dirent* e = readdir(proc)) {
    char* end = nullptr;
    long pid = std::strtol(e->d_name, &end, 10);
    // Skips entries that are not plain process numbers, and this process, so that it never signals
    // itself.
    if (end == e->d_name || *end != '\0' || pid <= 0 || pid == self) {
      continue;
    }
    if (named(static_cast<pid_t>(pid), name)) {
      found.push_back(static_cast<pid_t>(pid));
    }
  }
  closedir(proc);
  return found;
}

int pla_proc_signal(const char* name, int sig) {
  bool ok = false;
  std::vector<pid_t> pids = pla_proc_find(name, &ok);
  if (!ok) {
    return -1;
  }
  int sent = 0;
  for (pid_t pid : pids) {
    if (kill(pid, sig) == 0) {
      ++sent;
    }
  }
  return sent;
}
