#include "yvoHeld.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "qvUtil.h"
#include "yvoLog.h"

namespace YVO {

const char* const kHeldPath = "/tmp/yvodaemon.held";

namespace {

// The longest record is 37 bytes; a larger file is not one.
constexpr size_t kHeldMax = 64;

}  // namespace

std::string heldText(const Held& held) {
  char line[kHeldMax];
  std::snprintf(line, sizeof line, "access_mode=%d network=%d handle=%u\n", held.accessMode ? 1 : 0,
                held.network ? 1 : 0, held.network ? static_cast<unsigned>(held.handle) : 0u);
  return line;
}

bool parseHeld(const std::string& text, Held* out) {
  unsigned mode = 2;
  unsigned network = 2;
  unsigned handle = 256;
  // The numbers are read loosely and the text then compared with the one
  // they make: signs, spaces, leading zeros or anything after the line
  // make another text.
  if (text.size() >= kHeldMax ||
      std::sscanf(text.c_str(), "access_mode=%u network=%u handle=%u", &mode, &network, &handle) != 3 ||
      mode > 1 || network > 1 || handle > 255 || (network == 0 && handle != 0)) {
    return false;
  }
  Held held;
  held.accessMode = mode == 1;
  held.network = network == 1;
  held.handle = static_cast<uint8_t>(handle);
  if (heldText(held) != text) {
    return false;
  }
  *out = held;
  return true;
}

bool HeldFile::save(const Held& held) {
  if (path_.empty()) {
    return true;
  }
  if (held.empty()) {
    if (unlink(path_.c_str()) != 0 && errno != ENOENT) {
      YVO_ERROR("  [ERROR]: [YVO]: %s: cannot remove %s: %s\n", "saveHeld", path_.c_str(),
                std::strerror(errno));
      return false;
    }
    qvSyncDirectoryOf(path_);
    return true;
  }
  // A file of that name made by anyone else is never written through: it
  // goes, and the temporary file is new.
  const std::string temp = path_ + ".tmp";
  unlink(temp.c_str());
  const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    YVO_ERROR("  [ERROR]: [YVO]: %s: cannot create %s: %s\n", "saveHeld", temp.c_str(), std::strerror(errno));
    return false;
  }
  const std::string text = heldText(held);
  bool ok = qvWriteAll(fd, text.data(), text.size()) && fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  ok = ok && rename(temp.c_str(), path_.c_str()) == 0;
  if (!ok) {
    YVO_ERROR("  [ERROR]: [YVO]: %s: cannot write %s: %s\n", "saveHeld", path_.c_str(), std::strerror(errno));
    unlink(temp.c_str());
    return false;
  }
  qvSyncDirectoryOf(path_);
  return true;
}

bool HeldFile::load(Held* out) const {
  if (path_.empty()) {
    return false;
  }
  // Not through a link, and never waiting on a pipe or device put there.
  const int fd = open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno != ENOENT) {
      YVO_WARNING("[WARNING]: [YVO]: %s: cannot open %s: %s\n", "loadHeld", path_.c_str(),
                  std::strerror(errno));
    }
    return false;
  }
  struct stat st;
  char bytes[kHeldMax];
  size_t got = 0;
  const bool mine = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
                    (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 && st.st_size > 0 &&
                    static_cast<uint64_t>(st.st_size) < kHeldMax;
  if (mine) {
    got = qvReadFull(fd, bytes, sizeof bytes);
  }
  close(fd);
  Held held;
  if (!mine || !parseHeld(std::string(bytes, got), &held)) {
    YVO_WARNING("[WARNING]: [YVO]: %s: %s is not a record of this supervisor; left alone\n", "loadHeld",
                path_.c_str());
    return false;
  }
  *out = held;
  return true;
}

}  // namespace YVO
