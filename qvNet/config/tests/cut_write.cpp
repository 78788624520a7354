// Loaded into the network manager (LD_PRELOAD) by the configuration kill
// test: the N-th write to a configuration file (QV_CUT_WRITE_AT=N) stops
// halfway and the process is killed there, as a kill or a power cut in the
// middle of a save would leave it. Writes to other files pass unchanged.
#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using WriteFn = ssize_t (*)(int, const void*, size_t);

bool IsConfigurationFile(int fd) {
  char path[4096];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  ssize_t n = readlink(link.c_str(), path, sizeof path - 1);
  if (n <= 0) {
    return false;
  }
  path[n] = '\0';
  return std::strncmp(path, "/tmp/fuse_", 10) == 0 && std::strstr(path, "/conf.json") != nullptr;
}

}  // namespace

extern "C" ssize_t write(int fd, const void* data, size_t length) {
  static const WriteFn real = reinterpret_cast<WriteFn>(dlsym(RTLD_NEXT, "write"));
  static const long cut_at = [] {
    const char* at = std::getenv("QV_CUT_WRITE_AT");
    return at != nullptr ? std::atol(at) : 0L;
  }();
  static std::atomic<long> seen{0};
  if (cut_at > 0 && length > 1 && IsConfigurationFile(fd) && ++seen == cut_at) {
    real(fd, data, length / 2);
    raise(SIGKILL);
  }
  return real(fd, data, length);
}
