/*
 * Reads and writes small files whole through POSIX calls, with failures told as a false return and
 * a text that starts with the path. A read gives up once the contents pass the limit. A write
 * fills a side file first, and a rename then swaps it in, so the path itself is not opened for
 * writing.
 */
#include "camsimFiles.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace camsim {

bool readWholeFile(const std::string& path, size_t max, std::string* out, std::string* why) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *why = path + ": " + std::strerror(errno);
    return false;
  }
  out->clear();
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      *why = path + ": " + std::strerror(errno);
      close(fd);
      return false;
    }
    if (n == 0) {
      break;
    }
    out->append(buf, static_cast<size_t>(n));
    // Tested after the append, so *out can briefly pass the limit by up to one buffer; on failure
    // it keeps what was read.
    if (out->size() > max) {
      *why = path + ": longer than " + std::to_string(max) + " bytes";
      close(fd);
      return false;
    }
  }
  close(fd);
  return true;
}

bool replaceFile(const std::string& path, const std::string& bytes, std::string* why) {
  const std::string next = path + ".new";
  int fd = open(next.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    *why = next + ": " + std::strerror(errno);
    return false;
  }
  size_t put = 0;
  while (put < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + put, bytes.size() - put);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      *why = next + ": " + std::strerror(errno);
      close(fd);
      unlink(next.c_str());
      return false;
    }
    put += static_cast<size_t>(n);
  }
  if (close(fd) != 0) {
    *why = next + ": " + std::strerror(errno);
    unlink(next.c_str());
    return false;
  }
  // rename replaces an existing file in one step, which is why the bytes must be complete and
  // closed before it.
  if (std::rename(next.c_str(), path.c_str()) != 0) {
    *why = path + ": " + std::strerror(errno);
    unlink(next.c_str());
    return false;
  }
  return true;
}

}  // namespace camsim
