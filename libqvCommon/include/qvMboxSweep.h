// Reply mailboxes whose owner ended. A reply mailbox is named by a prefix
// and its owner's process id in decimal (qvMailboxes.h); a process killed
// while it holds one leaves the name behind, and every such name keeps its
// share of the per-user mailbox budget until it is removed. So a program
// removes, when it starts making reply mailboxes, those whose owner no
// longer exists.
//
// The sweep reads the names in the mailbox file system once. It never opens
// a mailbox nor trusts what one holds: it removes a name only when the name
// is one of the given prefixes followed by a process id (decimal digits, no
// sign, no leading zero, at most INT_MAX) and no process has that id or the
// process with it has ended and waits to be reaped (a zombie: it holds no
// mailbox any more, and a killed daemon's stays one until its reaper runs,
// which on a loaded machine can be after the next program's sweep). A live
// process with that id keeps the name even when it is not the owner; that
// only puts off the removal to a later sweep.
//
// The judgement takes one look that the reaper cannot split: a pidfd of the
// id, which either cannot be had (no process) or names one process whose
// end it reports (readable once all its threads have ended, whether reaped
// or not). Two looks, kill(pid, 0) and then "/proc/<pid>/stat", took a
// zombie reaped between them for a live process, and its names stayed.
// Where the kernel has no pidfd, the two looks are taken, and a process
// file gone after kill found the process asks kill again.
//
// Header only: the platform's CSI library uses it and links no common code.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <mqueue.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstring>
#include <string>

#include "qvMailboxes.h"

// Where the mailboxes' names are: the IPC namespace's mailbox file system.
constexpr const char* QVMBOX_DIR = "/dev/mqueue";

// The owner's process id of a reply mailbox `name` ("/to_csi123" -> 123)
// of one of the `count` prefixes; 0 for a name of any other form.
inline pid_t qvMbox_reply_owner(const char* name, const char* const* prefixes, size_t count) {
  if (name == nullptr) {
    return 0;
  }
  for (size_t i = 0; i < count; ++i) {
    const size_t n = std::strlen(prefixes[i]);
    if (std::strncmp(name, prefixes[i], n) != 0) {
      continue;
    }
    const char* digits = name + n;
    if (*digits < '1' || *digits > '9') {
      continue;
    }
    long long pid = 0;
    const char* p = digits;
    for (; *p >= '0' && *p <= '9' && pid <= INT_MAX; ++p) {
      pid = pid * 10 + (*p - '0');
    }
    if (*p == '\0' && pid <= INT_MAX) {
      return static_cast<pid_t>(pid);
    }
  }
  return 0;
}

// Whether process `pid` has ended, by kill and "/proc/<pid>/stat": none has
// that id, or it is a zombie or being reaped (the state, Z or X, after the
// name's closing parenthesis). A process file that cannot be read after
// kill found the process is one reaped in between when kill no longer finds
// it.
inline bool qvMbox_owner_ended_by_proc(pid_t pid) {
  if (kill(pid, 0) != 0) {
    return errno == ESRCH;
  }
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  char stat[512];
  const ssize_t n = fd >= 0 ? read(fd, stat, sizeof stat - 1) : -1;
  if (fd >= 0) {
    close(fd);
  }
  if (n <= 0) {
    return kill(pid, 0) != 0 && errno == ESRCH;
  }
  stat[n] = '\0';
  const char* close_paren = std::strrchr(stat, ')');
  return close_paren != nullptr && close_paren[1] == ' ' && (close_paren[2] == 'Z' || close_paren[2] == 'X');
}

// Whether process `pid` has ended: no process has that id, or the one that
// has it has ended, reaped or not (its pidfd is readable).
inline bool qvMbox_owner_ended(pid_t pid) {
#ifdef SYS_pidfd_open
  const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0 && errno == ESRCH) {
    return true;
  }
  if (fd >= 0) {
    struct pollfd end = {fd, POLLIN, 0};
    int ready;
    while ((ready = poll(&end, 1, 0)) < 0 && errno == EINTR) {
    }
    close(fd);
    if (ready >= 0) {
      return ready > 0;
    }
  }
#endif
  return qvMbox_owner_ended_by_proc(pid);
}

// Removes the reply mailboxes of the `count` prefixes whose owner no longer
// exists; returns how many it removed, or -1 when the mailbox file system
// cannot be read.
inline int qvMbox_sweep_replies(const char* const* prefixes, size_t count) {
  DIR* dir = opendir(QVMBOX_DIR);
  if (dir == nullptr) {
    return -1;
  }
  int removed = 0;
  while (const struct dirent* entry = readdir(dir)) {
    const std::string name = std::string("/") + entry->d_name;
    const pid_t owner = qvMbox_reply_owner(name.c_str(), prefixes, count);
    if (owner > 0 && qvMbox_owner_ended(owner) && mq_unlink(name.c_str()) == 0) {
      ++removed;
    }
  }
  closedir(dir);
  return removed;
}

// The same for every reply mailbox form of the system.
inline int qvMbox_sweep_replies() {
  return qvMbox_sweep_replies(QVMBOX_REPLY_PREFIXES,
                              sizeof QVMBOX_REPLY_PREFIXES / sizeof QVMBOX_REPLY_PREFIXES[0]);
}
