// The IPC calls over Unix-domain packet sockets in the abstract namespace.
#include "qvipc.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stddef.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "qvipc_server.h"

namespace {

// Marks word[1] of an open handle. The descriptor word alone could not tell, since 0 is a valid
// descriptor and also the value of a zeroed handle.
constexpr uint32_t kOpenMark = 0x51495043;  // "QIPC"
constexpr size_t kMaxServiceName = 64;

// The abstract address "\0qvipc.<service>"; false for a name that is empty
// or too long.
bool serviceAddress(const char* service, sockaddr_un* addr, socklen_t* len) {
  if (service == nullptr) {
    return false;
  }
  // Looks at 65 characters at most: a result of 65 already means too long, and an overlong name is
  // not scanned to its end.
  size_t n = strnlen(service, kMaxServiceName + 1);
  if (n == 0 || n > kMaxServiceName) {
    return false;
  }
  std::memset(addr, 0, sizeof *addr);
  addr->sun_family = AF_UNIX;
  static const char kPrefix[] = "qvipc.";
  // sun_path[0] keeps the zero from memset, and that leading zero is what makes the address
  // abstract. sizeof kPrefix is 7 with its terminator, so the six prefix characters fill positions
  // 1 to 6 and the service name starts at 7.
  std::memcpy(addr->sun_path + 1, kPrefix, sizeof kPrefix - 1);
  // The name goes in without a terminator, because every byte inside the address length belongs to
  // an abstract name. For "echo" the length covers 7 + 4 = 11 bytes of sun_path; passing the whole
  // structure's size would name a different socket.
  std::memcpy(addr->sun_path + sizeof kPrefix, service, n);
  *len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + sizeof kPrefix + n);
  return true;
}

bool isOpen(const qvIpcHandle* h) {
  return h != nullptr && h->word[1] == kOpenMark;
}

// Reads the environment on every call, so a change applies from the next send or receive. The
// whole text must be a number in range: "300" gives 300, while "300ms", "0" and an empty text give
// the default.
int timeoutMs() {
  const char* text = std::getenv("QVIPC_TIMEOUT_MS");
  if (text != nullptr) {
    char* end = nullptr;
    long v = std::strtol(text, &end, 10);
    if (end != text && *end == '\0' && v >= 1 && v <= 600000) {
      return static_cast<int>(v);
    }
  }
  return QVIPC_RECEIVE_TIMEOUT_MS;
}

// The monotonic clock keeps deadlines right when somebody sets the wall clock.
int64_t nowMs() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// Waits until the descriptor is ready for `events` or the deadline passes;
// the revents, or 0 at the deadline, -1 on an error.
int waitReady(int fd, short events, int64_t deadline) {
  for (;;) {
    // Worked out anew on each pass, so that signals interrupting poll cannot stretch the wait
    // beyond the deadline.
    int64_t left = deadline - nowMs();
    // A negative time-out would make poll wait without limit; zero still checks the descriptor
    // once.
    if (left < 0) {
      left = 0;
    }
    struct pollfd p = {fd, events, 0};
    int n = poll(&p, 1, static_cast<int>(left));
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return n;
    }
    // May hold POLLHUP or POLLERR although they were not asked for, so a positive result does not
    // prove that `events` is set.
    return p.revents;
  }
}

}  // namespace

extern "C" {

int qvIpcInit(const char* service, qvIpcHandle* handle) {
  if (handle == nullptr) {
    return -1;
  }
  // Cleared before the first step that can fail, so every failure below leaves a handle that
  // isOpen refuses.
  handle->word[0] = 0;
  handle->word[1] = 0;
  sockaddr_un addr;
  socklen_t len = 0;
  if (!serviceAddress(service, &addr, &len)) {
    errno = EINVAL;
    return -1;
  }
  int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return -1;
  }
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
    // close may change errno, and the caller should see why connect failed.
    int saved = errno;
    close(fd);
    errno = saved;
    return -1;
  }
  handle->word[0] = static_cast<uint32_t>(fd);
  handle->word[1] = kOpenMark;
  return 0;
}

int qvIpcSend(qvIpcHandle* handle, const void* data, int length) {
  if (!isOpen(handle) || data == nullptr || length <= 0 || length > QVIPC_MAX_MSG) {
    errno = EINVAL;
    return -1;
  }
  int fd = static_cast<int>(handle->word[0]);
  // Fixed once, so that all retries share one time allowance. Sending uses the same setting as
  // receiving.
  int64_t deadline = nowMs() + timeoutMs();
  for (;;) {
    // The client's socket is a blocking one; MSG_DONTWAIT turns a full queue into EAGAIN, so that
    // the waiting happens in waitReady under the deadline. MSG_NOSIGNAL makes a closed peer an
    // EPIPE error instead of a SIGPIPE that could end the process.
    ssize_t n = send(fd, data, static_cast<size_t>(length), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n >= 0) {
      return static_cast<int>(n);
    }
    if (errno == EINTR) {
      continue;
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      return -1;
    }
    int ready = waitReady(fd, POLLOUT, deadline);
    if (ready <= 0) {
      errno = ready == 0 ? ETIMEDOUT : errno;
      return -1;
    }
  }
}

int qvIpcReceive(qvIpcHandle* handle, void* buffer) {
  if (!isOpen(handle) || buffer == nullptr) {
    errno = EINVAL;
    return -1;
  }
  int fd = static_cast<int>(handle->word[0]);
  int64_t deadline = nowMs() + timeoutMs();
  for (;;) {
    int ready = waitReady(fd, POLLIN, deadline);
    if (ready <= 0) {
      errno = ready == 0 ? ETIMEDOUT : errno;
      return -1;
    }
    // Received into a buffer of our own first, so that a reply that is too
    // long leaves the caller's buffer untouched.
    uint8_t local[QVIPC_MAX_MSG];
    struct iovec iov = {local, sizeof local};
    struct msghdr msg;
    std::memset(&msg, 0, sizeof msg);
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    // Does not block even if the readiness poll reported is gone by now; EAGAIN then leads back to
    // the wait with the same deadline.
    ssize_t n = recvmsg(fd, &msg, MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) {
        continue;
      }
      return -1;
    }
    // The kernel discards the rest of a truncated packet, so the next call starts at the next
    // reply.
    if (msg.msg_flags & MSG_TRUNC) {
      errno = EMSGSIZE;
      return -1;
    }
    // Zero bytes can mean an empty reply or the end of the channel; the hang-up or error bit from
    // poll decides. Replies with content are still delivered after a hang-up.
    if (n == 0 && (ready & (POLLHUP | POLLERR))) {
      errno = ECONNRESET;
      return -1;
    }
    std::memcpy(buffer, local, static_cast<size_t>(n));
    return static_cast<int>(n);
  }
}

void qvIpcDestroy(qvIpcHandle* handle) {
  if (!isOpen(handle)) {
    return;
  }
  close(static_cast<int>(handle->word[0]));
  // Without this a second destroy would close a descriptor number that may belong to something
  // else by then.
  handle->word[0] = 0;
  handle->word[1] = 0;
}

int qvIpcListen(const char* service) {
  sockaddr_un addr;
  socklen_t len = 0;
  if (!serviceAddress(service, &addr, &len)) {
    errno = EINVAL;
    return -1;
  }
  int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    return -1;
  }
  // bind fails with EADDRINUSE while another socket holds the name. An abstract name disappears
  // with its socket, so there is no file to unlink before or after.
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(fd, 16) != 0) {
    int saved = errno;
    close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

int qvIpcAccept(int listener) {
  for (;;) {
    // On Linux an accepted socket does not inherit these flags from the listener, so they are
    // given again.
    int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0 && errno == EINTR) {
      continue;
    }
    return fd;
  }
}

// A result of 0 is unambiguous for clients using qvIpcSend, which refuses empty requests.
int qvIpcServerReceive(int client, uint8_t* buffer, size_t capacity) {
  struct iovec iov = {buffer, capacity};
  struct msghdr msg;
  std::memset(&msg, 0, sizeof msg);
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  for (;;) {
    ssize_t n = recvmsg(client, &msg, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      return -1;
    }
    if (msg.msg_flags & MSG_TRUNC) {
      // Unlike in qvIpcReceive, the caller's buffer has been written by now: it holds the first
      // `capacity` bytes of the dropped request.
      return -2;
    }
    return static_cast<int>(n);
  }
}

int qvIpcServerSend(int client, const uint8_t* data, size_t length) {
  for (;;) {
    // Never waits for room, so one client that does not read its replies cannot hold up a service
    // that polls several.
    ssize_t n = send(client, data, length, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    return n == static_cast<ssize_t>(length) ? 0 : -1;
  }
}

}  // extern "C"
