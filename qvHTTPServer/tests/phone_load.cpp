#include "phone_load.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>
#include <thread>

namespace httptest {

namespace {

using Clock = std::chrono::steady_clock;

std::set<int> threadIds() {
  std::set<int> ids;
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) {
    return ids;
  }
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') {
      ids.insert(std::atoi(entry->d_name));
    }
  }
  closedir(dir);
  return ids;
}

bool enterPhone() {
  const char* name = std::getenv("QV_PHONE_NETNS");
  const std::string path = std::string("/run/netns/") + (name != nullptr ? name : "phone");
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return false;
  }
  const bool entered = setns(fd, CLONE_NEWNET) == 0;
  close(fd);
  return entered;
}

// One connection of the load, from its connect to its close.
struct Slot {
  enum State { kIdle, kConnecting, kBetweenPieces, kReading };
  State state = kIdle;
  int fd = -1;
  Clock::time_point started;
  Clock::time_point restAt;  // kBetweenPieces: when the rest of the request goes
  Clock::time_point sentAt;  // when the last byte of the request went
  Clock::time_point firstByteAt;
  char head[16] = {};  // the answer's first bytes
  size_t received = 0;
};

class Load {
 public:
  explicit Load(const LoadPlan& plan) : plan_(plan), slots_(static_cast<size_t>(plan.connections)) {}

  LoadResult Run() {
    const Clock::time_point begin = Clock::now();
    begin_ = begin;
    const Clock::time_point end = begin + plan_.duration;
    std::vector<pollfd> fds;
    for (;;) {
      const Clock::time_point now = Clock::now();
      const bool starting = now < end && result_.started < plan_.maxRequests;
      if (!starting && !plan_.drain) {
        break;
      }
      fds.clear();
      Clock::time_point wake = now + std::chrono::milliseconds(50);
      for (Slot& slot : slots_) {
        if (slot.state == Slot::kIdle && starting && result_.started < plan_.maxRequests) {
          start(&slot, now);
        }
        if (slot.state != Slot::kIdle && now - slot.started >= plan_.requestLimit) {
          finish(&slot, &result_.timedOut);
        }
        if (slot.state == Slot::kBetweenPieces && now >= slot.restAt) {
          sendRest(&slot);
        }
        if (slot.state == Slot::kBetweenPieces) {
          wake = std::min(wake, slot.restAt);
        }
        if (slot.state != Slot::kIdle) {
          const short events = slot.state == Slot::kConnecting ? POLLOUT
                               : slot.state == Slot::kReading  ? POLLIN
                                                               : 0;
          fds.push_back({slot.fd, events, 0});
        }
      }
      if (fds.empty()) {
        if (!starting) {
          break;
        }
        continue;
      }
      const auto timeout = std::chrono::duration_cast<std::chrono::milliseconds>(wake - now).count() + 1;
      if (poll(fds.data(), fds.size(), static_cast<int>(std::max<long long>(0, timeout))) < 0 &&
          errno != EINTR) {
        break;
      }
      size_t at = 0;
      for (Slot& slot : slots_) {
        if (slot.state == Slot::kIdle) {
          continue;
        }
        const short revents = fds[at++].revents;
        if (revents != 0) {
          step(&slot);
        }
      }
    }
    for (Slot& slot : slots_) {
      if (slot.state != Slot::kIdle) {
        close(slot.fd);
      }
    }
    result_.took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begin);
    return result_;
  }

 private:
  void start(Slot* slot, Clock::time_point now) {
    ++result_.started;
    slot->started = now;
    slot->received = 0;
    slot->fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (slot->fd < 0) {
      ++result_.refused;
      return;
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(plan_.port));
    inet_pton(AF_INET, plan_.address.c_str(), &to.sin_addr);
    slot->state = Slot::kConnecting;
    if (connect(slot->fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 && errno != EINPROGRESS) {
      finish(slot, &result_.refused);
    }
  }

  void step(Slot* slot) {
    if (slot->state == Slot::kConnecting) {
      int error = 0;
      socklen_t length = sizeof error;
      getsockopt(slot->fd, SOL_SOCKET, SO_ERROR, &error, &length);
      if (error == EINPROGRESS || error == EALREADY) {
        return;
      }
      // The request is small: it goes out whole into an empty socket.
      const size_t first =
          plan_.firstPiece > 0 ? std::min(plan_.firstPiece, plan_.request.size()) : plan_.request.size();
      if (error != 0 ||
          send(slot->fd, plan_.request.data(), first, MSG_NOSIGNAL) != static_cast<ssize_t>(first)) {
        finish(slot, &result_.refused);
        return;
      }
      slot->sentAt = Clock::now();
      slot->restAt = slot->sentAt + plan_.pieceGap;
      slot->state = first < plan_.request.size() ? Slot::kBetweenPieces : Slot::kReading;
      return;
    }
    char buffer[65536];
    const ssize_t n = recv(slot->fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
      return;
    }
    if (n > 0) {
      if (slot->received == 0) {
        slot->firstByteAt = Clock::now();
      }
      // The first bytes of the answer may come in more than one read.
      if (slot->received < sizeof slot->head) {
        const size_t copy = std::min(sizeof slot->head - slot->received, static_cast<size_t>(n));
        std::memcpy(slot->head + slot->received, buffer, copy);
      }
      slot->received += static_cast<size_t>(n);
      return;
    }
    // The close, or a reset: what came before it decides.
    if (slot->received == 0) {
      finish(slot, &result_.unanswered);
    } else if (slot->received >= 12 && std::memcmp(slot->head, "HTTP/1.", 7) == 0 &&
               std::memcmp(slot->head + 9, "200", 3) == 0) {
      const Clock::time_point now = Clock::now();
      const size_t second =
          static_cast<size_t>(std::chrono::duration_cast<std::chrono::seconds>(now - begin_).count());
      if (result_.answeredPerSecond.size() <= second) {
        result_.answeredPerSecond.resize(second + 1, 0);
      }
      ++result_.answeredPerSecond[second];
      result_.slowest = std::max(result_.slowest,
                                 std::chrono::duration_cast<std::chrono::milliseconds>(now - slot->started));
      result_.firstByte.push_back(
          std::chrono::duration_cast<std::chrono::microseconds>(slot->firstByteAt - slot->sentAt));
      finish(slot, &result_.answered);
    } else {
      finish(slot, &result_.otherStatus);
    }
  }

  void sendRest(Slot* slot) {
    const size_t first = plan_.firstPiece;
    const size_t rest = plan_.request.size() - first;
    if (send(slot->fd, plan_.request.data() + first, rest, MSG_NOSIGNAL) != static_cast<ssize_t>(rest)) {
      finish(slot, &result_.refused);
      return;
    }
    slot->sentAt = Clock::now();
    slot->state = Slot::kReading;
  }

  static void finish(Slot* slot, int* counter) {
    ++*counter;
    close(slot->fd);
    slot->fd = -1;
    slot->state = Slot::kIdle;
  }

  const LoadPlan plan_;
  std::vector<Slot> slots_;
  LoadResult result_;
  Clock::time_point begin_;
};

}  // namespace

std::vector<int> AllowedCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::vector<int> cpus;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (CPU_ISSET(cpu, &set)) {
        cpus.push_back(cpu);
      }
    }
  }
  return cpus;
}

std::vector<int> StartPinned(const std::vector<int>& cpus, const std::function<void()>& start) {
  cpu_set_t own;
  CPU_ZERO(&own);
  sched_getaffinity(0, sizeof own, &own);
  cpu_set_t pinned;
  CPU_ZERO(&pinned);
  for (int cpu : cpus) {
    CPU_SET(cpu, &pinned);
  }
  const std::set<int> before = threadIds();
  // Threads take the CPUs of the thread that creates them; the ones made
  // later by the server's threads follow from there.
  sched_setaffinity(0, sizeof pinned, &pinned);
  start();
  sched_setaffinity(0, sizeof own, &own);
  std::vector<int> created;
  for (int id : threadIds()) {
    if (before.count(id) == 0) {
      created.push_back(id);
    }
  }
  Pin(created, cpus);
  return created;
}

void Pin(const std::vector<int>& threads, const std::vector<int>& cpus) {
  cpu_set_t pinned;
  CPU_ZERO(&pinned);
  for (int cpu : cpus) {
    CPU_SET(cpu, &pinned);
  }
  for (int id : threads) {
    sched_setaffinity(id, sizeof pinned, &pinned);
  }
}

namespace {

// Moves the calling thread off `avoid`, when other CPUs are allowed.
void avoidCpus(const std::vector<int>& avoid) {
  cpu_set_t others;
  CPU_ZERO(&others);
  int count = 0;
  for (int cpu : AllowedCpus()) {
    if (std::find(avoid.begin(), avoid.end(), cpu) == avoid.end()) {
      CPU_SET(cpu, &others);
      ++count;
    }
  }
  if (count > 0) {
    sched_setaffinity(0, sizeof others, &others);
  }
}

// The trickling connections of a TricklePlan, in the calling thread.
class Trickler {
 public:
  explicit Trickler(const TricklePlan& plan) : plan_(plan), fds_(static_cast<size_t>(plan.connections), -1) {}
  ~Trickler() {
    for (int fd : fds_) {
      if (fd >= 0) {
        close(fd);
      }
    }
  }
  Trickler(const Trickler&) = delete;
  Trickler& operator=(const Trickler&) = delete;

  TrickleResult Run() {
    result_.ran = true;
    const Clock::time_point end = Clock::now() + plan_.duration;
    while (Clock::now() < end) {
      bool sent = false;
      for (int& fd : fds_) {
        if (fd < 0) {
          fd = open();
          continue;
        }
        const ssize_t n = send(fd, "a", 1, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n == 1) {
          ++result_.bytes;
          sent = true;
        } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
          closedByCamera(&fd);
        }
      }
      // Every window full: the camera reads nothing, so wait a little for
      // room instead of spinning.
      if (!sent) {
        std::vector<pollfd> fds;
        for (int fd : fds_) {
          if (fd >= 0) {
            fds.push_back({fd, POLLOUT, 0});
          }
        }
        poll(fds.data(), fds.size(), 10);
      }
    }
    return result_;
  }

 private:
  int open() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      return -1;
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(plan_.port));
    inet_pton(AF_INET, plan_.address.c_str(), &to.sin_addr);
    static constexpr char kStart[] = "GET / HTTP/1.1\r\nX: ";
    if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 ||
        send(fd, kStart, sizeof kStart - 1, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof kStart - 1)) {
      close(fd);
      return -1;
    }
    ++result_.opened;
    result_.bytes += static_cast<long long>(sizeof kStart - 1);
    return fd;
  }
  // What the camera said before it closed, if it is still there to read.
  void closedByCamera(int* fd) {
    char head[16] = {};
    const ssize_t n = recv(*fd, head, sizeof head - 1, MSG_DONTWAIT);
    ++result_.closed;
    if (n > 0 && std::strncmp(head, "HTTP/1.1 400", 12) == 0) {
      ++result_.answered400;
    }
    close(*fd);
    *fd = -1;
  }

  const TricklePlan& plan_;
  std::vector<int> fds_;
  TrickleResult result_;
};

}  // namespace

LoadResult PhoneLoad(const LoadPlan& plan) {
  LoadResult result;
  std::thread runner([&plan, &result] {
    avoidCpus(plan.avoidCpus);
    if (plan.phone && !enterPhone()) {
      result.refused = -1;
      return;
    }
    result = Load(plan).Run();
  });
  runner.join();
  return result;
}

TrickleResult Trickle(const TricklePlan& plan) {
  TrickleResult result;
  std::thread runner([&plan, &result] {
    avoidCpus(plan.avoidCpus);
    if (enterPhone()) {
      result = Trickler(plan).Run();
    }
  });
  runner.join();
  return result;
}

}  // namespace httptest
