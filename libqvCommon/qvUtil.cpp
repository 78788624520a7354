#include "qvUtil.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "qvUtilInternal.h"

const qvModel qvModelTable[QV_MODELS + 1] = {
    {0, "QV00"},  {1, "QV01"},  {2, "QV02"},  {3, "QV03"},  {4, "QV04"},  {10, "QV10"},
    {11, "QV11"}, {12, "QV12"}, {13, "QV13"}, {14, "QV14"}, {15, "QV15"}, {16, "QV16"},
    {17, "QV17"}, {18, "QV18"}, {19, "QV19"}, {21, "QV21"}, {22, "QV22"}, {-1, nullptr},
};

namespace {

// A pidfd of the calling process, for its child to learn of its end; -1
// where the kernel has none.
int ownEnd() {
#ifdef SYS_pidfd_open
  return static_cast<int>(syscall(SYS_pidfd_open, getpid(), 0));
#else
  return -1;
#endif
}

// In the child: sleeps until the launcher, the parent that exits right
// after the fork, has ended. Its pidfd (`end`, opened before the fork, so it
// names the launcher whatever becomes of its pid) reports the end; without
// one, the child is handed to another parent when the launcher ends.
void awaitLauncherEnd(int end, pid_t launcher) {
  if (end < 0) {
    while (getppid() == launcher) {
      const struct timespec pause = {0, 1000000};
      nanosleep(&pause, nullptr);
    }
    return;
  }
  struct pollfd ended = {end, POLLIN, 0};
  while (poll(&ended, 1, -1) < 0 && errno == EINTR) {
  }
  close(end);
}

}  // namespace

int daemon_init_ext(int core) {
  // Files are created without write access for others; a file that may
  // hold a secret is given 0600 where it is created.
  umask(QV_DAEMON_UMASK);
  if (getppid() == 1) {
    return 0;
  }
  std::fflush(nullptr);
  const pid_t launcher = getpid();
  const int launcherEnd = ownEnd();
  pid_t pid = fork();
  if (pid < 0) {
    if (launcherEnd >= 0) {
      close(launcherEnd);
    }
    return -1;
  }
  if (pid > 0) {
    _exit(0);
  }
  // The daemon goes on once the launcher has ended. What the launcher made
  // under its own pid and leaves behind (_exit runs no at-exit removal: the
  // CSI reply mailbox of a call made before the detach, say) is then that
  // of an ended process to the daemon's first sweep; a sweep that ran while
  // the launcher was still ending kept it, and if no program started after
  // the daemon, for good.
  awaitLauncherEnd(launcherEnd, launcher);
  setsid();
  int rc;
  if (core) {
    struct rlimit unlimited = {RLIM_INFINITY, RLIM_INFINITY};
    if (setrlimit(RLIMIT_CORE, &unlimited) != 0) {
      std::printf("%s: Error: unable to set core limit in order to generate core dump!", __func__);
    }
    rc = chdir("/tmp/fuse_b/");
    std::printf("%s: Note: Daemon can generate core dump.", __func__);
  } else {
    rc = chdir("/");
  }
  return rc;
}

int daemon_init() {
  return daemon_init_ext(0);
}

bool qvWriteAll(int fd, const void* data, size_t length) {
  const char* bytes = static_cast<const char*>(data);
  while (length > 0) {
    ssize_t n = write(fd, bytes, length);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return false;
    }
    bytes += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

size_t qvReadFull(int fd, void* buffer, size_t size) {
  char* bytes = static_cast<char*>(buffer);
  size_t got = 0;
  while (got < size) {
    ssize_t n = read(fd, bytes + got, size - got);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      break;
    }
    got += static_cast<size_t>(n);
  }
  return got;
}

void qvSyncDirectoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    fsync(fd);
    close(fd);
  }
}

bool qvWriteFileWhole(const std::string& path, const void* data, size_t length, unsigned mode) {
  const std::string temp = path + ".tmp";
  int fd =
      open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, static_cast<mode_t>(mode));
  if (fd < 0) {
    return false;
  }
  bool ok = fchmod(fd, static_cast<mode_t>(mode)) == 0 && qvWriteAll(fd, data, length) && fsync(fd) == 0;
  int err = errno;
  if (close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (ok && rename(temp.c_str(), path.c_str()) != 0) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    unlink(temp.c_str());
    errno = err;
    return false;
  }
  qvSyncDirectoryOf(path);
  return true;
}

bool qvReadFileWhole(const std::string& path, size_t max, std::string* out) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return false;
  }
  struct stat st;
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
            static_cast<uint64_t>(st.st_size) <= static_cast<uint64_t>(max);
  if (ok) {
    out->resize(static_cast<size_t>(st.st_size));
    ok = qvReadFull(fd, &(*out)[0], out->size()) == out->size();
  }
  close(fd);
  return ok;
}

int qvCardIdAt(const char* dir, char* out) {
  if (out == nullptr) {
    std::fprintf(stderr, "Cannot call with null pointer\n");
    return -1;
  }
  std::strcpy(out, "0");
  // Tested without its trailing slash, so that a file of that name is seen.
  std::string folder(dir);
  while (folder.size() > 1 && folder.back() == '/') {
    folder.pop_back();
  }
  struct stat st;
  bool existed = stat(folder.c_str(), &st) == 0;
  if (existed && !S_ISDIR(st.st_mode)) {
    std::fprintf(stderr, "Path:%s exists and is a NOT folder\n", dir);
    return -1;
  }
  // The process umask takes write access away from others (daemon_init).
  if (!existed && mkdir(folder.c_str(), 0777) != 0) {
    std::fprintf(stderr, "Failed to create folder:%s\n", dir);
    return -1;
  }
  std::string path = std::string(dir) + QV_CARD_ID_FILE;
  if (existed) {
    if (FILE* f = std::fopen(path.c_str(), "r")) {
      // The first line as it was read, its newline included; the answers
      // that show it escape it.
      char line[QV_CARD_ID_LEN];
      bool got = std::fgets(line, sizeof line, f) != nullptr;
      std::fclose(f);
      if (got && line[0] != '\0') {
        std::strcpy(out, line);
        return 0;
      }
    }
  }
  // Written whole beside the final name, then renamed over it.
  std::string temp = path + ".tmp" + std::to_string(getpid());
  int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    std::fprintf(stderr, "Failed to create file  %s\n", path.c_str());
    return -1;
  }
  std::srand(static_cast<unsigned>(std::time(nullptr)));
  int64_t r = 0;
  for (int i = 0; i < 10 && r == 0; ++i) {
    r = std::rand();
  }
  if (r == 0) {
    std::fprintf(stderr, "Failed to get random number\n");
    close(fd);
    unlink(temp.c_str());
    return -1;
  }
  char id[QV_CARD_ID_LEN];
  std::snprintf(id, sizeof id, "%lld", static_cast<long long>(r * r - 1));
  bool ok = qvWriteAll(fd, id, std::strlen(id)) && fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  if (!ok || rename(temp.c_str(), path.c_str()) != 0) {
    std::fprintf(stderr, "Failed to get write card_id to file\n");
    unlink(temp.c_str());
    return -1;
  }
  std::strcpy(out, id);
  return 0;
}

int getCardIDStr(char* out) {
  return qvCardIdAt(QV_CARD_ID_DIR, out);
}

namespace {

int hexDigit(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return u < 'A' ? u - '0' : (u & ~0x20) - 55;
}

}  // namespace

int qvHexValue(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

std::string qvMarkupEscape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

int qvTextLength(const char* value, int length) {
  if (value == nullptr || length <= 0) {
    return 0;
  }
  const void* nul = std::memchr(value, '\0', static_cast<size_t>(length));
  if (nul == nullptr) {
    return length;
  }
  const int text = static_cast<int>(static_cast<const char*>(nul) - value);
  for (int i = text; i < length; ++i) {
    if (value[i] != '\0') {
      return -1;
    }
  }
  return text;
}

void unescapeUrl(char* text, int* length) {
  if (text == nullptr || length == nullptr) {
    return;
  }
  char* out = text;
  const char* in = text;
  while (*in) {
    if (in[0] == '%' && in[1] != '\0' && in[2] != '\0') {
      *out++ = static_cast<char>((hexDigit(in[1]) * 16 + hexDigit(in[2])) & 0xff);
      in += 3;
    } else {
      *out++ = *in++;
    }
  }
  *out = '\0';
  *length = static_cast<int>(out - text);
}

const char* trim(const char* text) {
  if (text == nullptr) {
    return nullptr;
  }
  while (*text == ' ' || *text == '\t') {
    ++text;
  }
  return *text ? text : nullptr;
}

char* trim(char* text) {
  return const_cast<char*>(trim(static_cast<const char*>(text)));
}

const char* get_model_name(int id) {
  for (const qvModel* m = qvModelTable; m->id != -1; ++m) {
    if (m->id == id) {
      return m->name;
    }
  }
  return nullptr;
}
