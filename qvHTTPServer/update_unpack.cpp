#include "update_unpack.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "qvForm.h"
#include "qvLog.h"

namespace {

// "unpack: <what> '<name>': <the failure's text>", the system error number
// read before anything else can change it; the name, which the package
// chose, escaped.
void logNameError(const char* what, const char* name) {
  const int err = errno;
  QV_KLOG(UTIL_LOG_ERROR, "unpack: %s '%s': %s", what, qvLogEscape(name).c_str(), std::strerror(err));
}

// Written beside each output file and renamed over it when complete.
constexpr const char* kPartName = ".qvunpack.part";

struct ZipDiscard {
  void operator()(zip_t* za) const { zip_discard(za); }
};
struct ZipFileClose {
  void operator()(zip_file_t* zf) const { zip_fclose(zf); }
};

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) {
      close(fd_);
    }
    fd_ = fd;
  }
  // Closes and reports the result.
  int release() {
    const int rc = fd_ >= 0 ? close(fd_) : 0;
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

// The components of an entry name, without empty and "." ones.
std::vector<std::string> componentsOf(const char* name) {
  std::vector<std::string> parts;
  std::string part;
  for (const char* p = name;; ++p) {
    if (*p == '/' || *p == '\0') {
      if (!part.empty() && part != ".") {
        parts.push_back(part);
      }
      part.clear();
      if (*p == '\0') {
        break;
      }
    } else {
      part += *p;
    }
  }
  return parts;
}

// Opens the directory of the first `count` components below `root`, never
// following a symbolic link; -1 (errno kept) when one is missing or not a
// directory.
int openBelow(int root, const std::vector<std::string>& parts, size_t count) {
  int dir = fcntl(root, F_DUPFD_CLOEXEC, 0);
  for (size_t i = 0; i < count && dir >= 0; ++i) {
    const int next = openat(dir, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int saved = errno;
    close(dir);
    errno = saved;
    dir = next;
  }
  return dir;
}

// Plain files and directories only: a symbolic link or device entry would
// let a later entry, or the real-time side, reach outside the directory.
bool entryTypeAllowed(zip_t* za, zip_uint64_t index) {
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(za, index, 0, &system, &attributes) != 0) {
    return false;
  }
  if (system != ZIP_OPSYS_UNIX) {
    return true;
  }
  const mode_t type = (attributes >> 16) & S_IFMT;
  return type == 0 || type == S_IFREG || type == S_IFDIR;
}

int makeDirectory(int root, const char* name, bool* created) {
  *created = false;
  const std::vector<std::string> parts = componentsOf(name);
  if (parts.empty()) {
    return UPDATE_OK;
  }
  Fd parent(openBelow(root, parts, parts.size() - 1));
  if (parent.get() < 0) {
    logNameError("no directory for", name);
    return UPDATE_MKDIR_FAILED;
  }
  const char* leaf = parts.back().c_str();
  if (mkdirat(parent.get(), leaf, 0755) == 0) {
    *created = true;
    return UPDATE_OK;
  }
  struct stat st;
  if (errno == EEXIST && fstatat(parent.get(), leaf, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
    return UPDATE_OK;
  }
  logNameError("cannot create directory", name);
  return UPDATE_MKDIR_FAILED;
}

bool writeAll(int fd, const unsigned char* data, size_t length) {
  while (length > 0) {
    const ssize_t n = write(fd, data, length);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return false;
    }
    data += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

// The bytes a package may still write, counted over all its entries.
struct Budget {
  uint64_t written = 0;
  uint64_t packed = 0;
  bool exceeded = false;
};

// Copies entry `index` of `size` bytes to the open file: every byte the
// entry declares, then its end, where the archive library checks the
// checksum.
int copyEntry(zip_t* za, zip_uint64_t index, zip_uint64_t size, int fd, unsigned char* buffer,
              Budget* budget) {
  std::unique_ptr<zip_file_t, ZipFileClose> zf(zip_fopen_index(za, index, 0));
  if (!zf) {
    return UPDATE_ENTRY_REFUSED;
  }
  zip_uint64_t written = 0;
  while (written < size) {
    const zip_uint64_t want = std::min<zip_uint64_t>(UPDATE_COPY_BYTES, size - written);
    const zip_int64_t got = zip_fread(zf.get(), buffer, want);
    if (got < 1) {
      return UPDATE_SHORT_READ;
    }
    budget->written += static_cast<uint64_t>(got);
    if (!update_unpack_within_limits(budget->written, budget->packed)) {
      budget->exceeded = true;
      return UPDATE_ENTRY_REFUSED;
    }
    if (!writeAll(fd, buffer, static_cast<size_t>(got))) {
      return UPDATE_SHORT_WRITE;
    }
    written += static_cast<zip_uint64_t>(got);
  }
  if (zip_fread(zf.get(), buffer, 1) != 0 || zip_fclose(zf.release()) != 0) {
    return UPDATE_SHORT_READ;
  }
  return UPDATE_OK;
}

int writeFile(zip_t* za, zip_uint64_t index, const char* name, zip_uint64_t size, int root,
              unsigned char* buffer, Budget* budget) {
  const std::vector<std::string> parts = componentsOf(name);
  if (parts.empty()) {
    return UPDATE_CREATE_FAILED;
  }
  Fd parent(openBelow(root, parts, parts.size() - 1));
  if (parent.get() < 0) {
    logNameError("no directory for", name);
    return UPDATE_CREATE_FAILED;
  }
  unlinkat(parent.get(), kPartName, 0);
  Fd out(openat(parent.get(), kPartName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (out.get() < 0) {
    logNameError("cannot create", name);
    return UPDATE_CREATE_FAILED;
  }
  int rc = copyEntry(za, index, size, out.get(), buffer, budget);
  if (rc == UPDATE_OK && (fsync(out.get()) != 0 || out.release() != 0)) {
    rc = UPDATE_CLOSE_FAILED;
  }
  if (rc == UPDATE_OK && renameat(parent.get(), kPartName, parent.get(), parts.back().c_str()) != 0) {
    logNameError("cannot create", name);
    rc = UPDATE_CREATE_FAILED;
  }
  if (rc != UPDATE_OK) {
    out.reset();
    unlinkat(parent.get(), kPartName, 0);
    QV_KLOG(UTIL_LOG_ERROR, "unpack: entry '%s' failed with status %d", qvLogEscape(name).c_str(), rc);
  }
  return rc;
}

// Removes what this unpacking created, newest first: files, then the
// directories it made (left alone when something else is in them).
void removeCreated(int root, const std::vector<std::pair<std::string, bool>>& created) {
  for (auto it = created.rbegin(); it != created.rend(); ++it) {
    const std::vector<std::string> parts = componentsOf(it->first.c_str());
    if (parts.empty()) {
      continue;
    }
    Fd parent(openBelow(root, parts, parts.size() - 1));
    if (parent.get() >= 0) {
      unlinkat(parent.get(), parts.back().c_str(), it->second ? AT_REMOVEDIR : 0);
    }
  }
}

}  // namespace

bool update_unpack_within_limits(uint64_t unpacked, uint64_t packed) {
  if (unpacked > UPDATE_MAX_UNPACKED_BYTES) {
    return false;
  }
  return unpacked <= UPDATE_RATIO_FREE_BYTES || packed >= unpacked / UPDATE_MAX_RATIO;
}

bool update_entry_name_safe(const char* name) {
  if (name == nullptr || name[0] == '\0' || name[0] == '/') {
    return false;
  }
  // Archivers of another system write a backslash as the separator, so
  // ..\x may mean a step up; and the card's file system cannot hold a
  // backslash in a name at all.
  if (std::strchr(name, '\\') != nullptr) {
    return false;
  }
  const char* part = name;
  for (;;) {
    const char* end = std::strchr(part, '/');
    const size_t length = end != nullptr ? static_cast<size_t>(end - part) : std::strlen(part);
    if (length == 2 && part[0] == '.' && part[1] == '.') {
      return false;
    }
    if (end == nullptr) {
      return true;
    }
    part = end + 1;
  }
}

uint64_t update_free_bytes(const char* path) {
  struct statvfs fs;
  if (statvfs(path, &fs) != 0) {
    return 0;
  }
  return static_cast<uint64_t>(fs.f_bsize) * static_cast<uint64_t>(fs.f_bfree);
}

int unpack_firmware_archive(const char* archive, const char* directory) {
  std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[UPDATE_COPY_BYTES]);
  if (!buffer) {
    return UPDATE_NO_MEMORY;
  }
  int error = 0;
  std::unique_ptr<zip_t, ZipDiscard> za(zip_open(archive, 0, &error));
  if (!za) {
    QV_KLOG(UTIL_LOG_ERROR, "unpack: %s is not a readable zip archive (%d)", archive, error);
    return UPDATE_BAD_ARCHIVE;
  }
  Fd root(open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (root.get() < 0) {
    return UPDATE_BAD_ARCHIVE;
  }
  const zip_int64_t count = zip_get_num_entries(za.get(), 0);
  if (count < 0) {
    return UPDATE_BAD_ARCHIVE;
  }

  // Every entry is judged before the first byte is written.
  struct Entry {
    std::string name;
    zip_uint64_t size;
  };
  std::vector<Entry> entries;
  uint64_t total = 0;
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(za.get(), static_cast<zip_uint64_t>(i), 0, &st) != 0 ||
        (st.valid & (ZIP_STAT_NAME | ZIP_STAT_SIZE)) != (ZIP_STAT_NAME | ZIP_STAT_SIZE)) {
      return UPDATE_STAT_FAILED;
    }
    if (!update_entry_name_safe(st.name) || !entryTypeAllowed(za.get(), static_cast<zip_uint64_t>(i))) {
      QV_KLOG(UTIL_LOG_ERROR, "unpack: entry %lld '%s' refused: it would leave %s", static_cast<long long>(i),
              qvLogEscape(st.name).c_str(), directory);
      return UPDATE_ENTRY_REFUSED;
    }
    if (st.size > UINT64_MAX - total) {
      return UPDATE_NO_SPACE;
    }
    total += st.size;
    entries.push_back({st.name, st.size});
  }
  if (total > update_free_bytes(directory)) {
    QV_KLOG(UTIL_LOG_ERROR, "unpack: %llu bytes do not fit in %s", static_cast<unsigned long long>(total),
            directory);
    return UPDATE_NO_SPACE;
  }

  struct stat packageStat;
  Budget budget;
  budget.packed = stat(archive, &packageStat) == 0 ? static_cast<uint64_t>(packageStat.st_size) : 0;
  if (!update_unpack_within_limits(total, budget.packed)) {
    QV_KLOG(UTIL_LOG_ERROR, "unpack: %llu bytes from a package of %llu bytes refused",
            static_cast<unsigned long long>(total), static_cast<unsigned long long>(budget.packed));
    return UPDATE_ENTRY_REFUSED;
  }

  // What this unpacking created (name, directory), removed again when the
  // package turns out to unpack beyond the limits.
  std::vector<std::pair<std::string, bool>> created;
  for (size_t i = 0; i < entries.size(); ++i) {
    const std::string& name = entries[i].name;
    int rc;
    if (name.back() == '/') {
      bool made = false;
      rc = makeDirectory(root.get(), name.c_str(), &made);
      if (made) {
        created.emplace_back(name, true);
      }
    } else {
      rc = writeFile(za.get(), i, name.c_str(), entries[i].size, root.get(), buffer.get(), &budget);
      if (rc == UPDATE_OK) {
        created.emplace_back(name, false);
      }
    }
    if (rc != UPDATE_OK) {
      if (budget.exceeded) {
        QV_KLOG(UTIL_LOG_ERROR, "unpack: more than %llu bytes written from a package of %llu bytes",
                static_cast<unsigned long long>(budget.written),
                static_cast<unsigned long long>(budget.packed));
        removeCreated(root.get(), created);
      }
      return rc;
    }
  }
  return UPDATE_OK;
}

int unpackFirmware() {
  return unpack_firmware_archive(FORM_UPLOAD_PATH, UPDATE_UNPACK_DIR);
}
