/*
 * Opens many TCP connections at once and counts how each ends, trickles request heads a byte at a
 * time, and places threads on chosen CPUs. PhoneLoad runs a Load, whose single poll loop moves
 * each Slot from connecting through sending to reading and back to idle, ready for the next
 * request. Trickle shares its connections among up to four Trickler threads and adds up their
 * results. Both work on threads of their own because entering a network namespace and changing
 * CPUs affect just the calling thread, so the caller stays where it was.
 */
#include "phone_load.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <thread>

namespace httptest {

namespace {

using Clock = std::chrono::steady_clock;

// Each thread of the process has a directory here named by its id; the names that start with a dot
// are skipped. The set is empty when the directory cannot be opened.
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

// Moves the calling thread alone. A socket belongs to the namespace it was created in, so this has
// to come before the thread's first socket call. The descriptor is needed just for setns and can
// be closed right after it.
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
  // A descriptor is open in every state but kIdle. kBetweenPieces is entered just when the first
  // piece is shorter than the request; otherwise connecting leads straight to reading.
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

  // Each round starts, expires and sends what is due, then polls and lets the ready slots step.
  // With drain the rounds go on after the duration until no slot is busy; without it they stop as
  // soon as nothing new may start.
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
      // Wait at most 50 ms, so that the end of the run and the request limits are noticed even
      // when no socket stirs.
      Clock::time_point wake = now + std::chrono::milliseconds(50);
      for (Slot& slot : slots_) {
        // The limit is tested again for each slot because one pass can start several: with
        // maxRequests 1 and ten idle slots, just the first one starts.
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
          // Between the pieces no event is asked for, as a writable socket would wake poll at
          // once, over and over. Errors and hang-ups are reported all the same.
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
      // The cast drops fractions, so 20.4 ms becomes 20; the extra millisecond makes poll return
      // after the due time instead of spinning just before it.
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
        // The busy slots were added to fds in this same order and none has changed state since, so
        // counting them off finds each one's entry. A step changes its own slot only after that
        // entry was read.
        const short revents = fds[at++].revents;
        if (revents != 0) {
          step(&slot);
        }
      }
    }
    // Reached with busy slots when drain is off or poll failed. These requests stay in started but
    // are added to no outcome, so the outcomes may sum to less.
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
      // There is no descriptor to close, so this counts directly instead of through finish. The
      // slot stays idle and may be tried again in the next round.
      ++result_.refused;
      return;
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(plan_.port));
    inet_pton(AF_INET, plan_.address.c_str(), &to.sin_addr);
    slot->state = Slot::kConnecting;
    // A non-blocking connect normally reports EINPROGRESS; its real outcome is picked up in step
    // once the socket becomes writable.
    if (connect(slot->fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 && errno != EINPROGRESS) {
      finish(slot, &result_.refused);
    }
  }

  void step(Slot* slot) {
    if (slot->state == Slot::kConnecting) {
      // SO_ERROR holds the outcome of the connect that ran in the background, with 0 for success.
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
        // Fills head across reads without overrunning its 16 bytes: after a first read of 5 bytes,
        // the next one adds at most 11 at offset 5. Later bytes are counted but not kept.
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
      // In "HTTP/1.1 200" the status takes bytes 9 to 11, hence the twelve bytes required above.
      // Byte 7, the minor version, is left open.
      const Clock::time_point now = Clock::now();
      const size_t second =
          static_cast<size_t>(std::chrono::duration_cast<std::chrono::seconds>(now - begin_).count());
      // The vector grows on demand, with zeros for seconds without an answer: a first answer 2.3 s
      // into the run makes it three long and counts at index 2.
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

  // Sends what step held back, so it relies on firstPiece being shorter than the request. Setting
  // sentAt again makes the first-byte time run from the last piece, without the gap.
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

  // The one way back to kIdle for a slot with a socket. The caller picks the outcome by passing
  // its counter, so a finished request is counted exactly once.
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

// Narrows the calling thread's own CPUs while start runs, so that new threads inherit them, then
// restores the old set. The new threads are those whose ids were absent before, which also takes
// in threads started meanwhile by others.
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
  // Sets the CPUs once more by id, which also covers a new thread that did not inherit them.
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
  // With no other CPU left the thread stays where it is, since the kernel rejects an empty set.
  if (count > 0) {
    sched_setaffinity(0, sizeof others, &others);
  }
}

// Trickling connections of a TricklePlan, `count` of them, in the calling
// thread: each sent on in turn as fast as its socket takes it.
class Trickler {
 public:
  // A descriptor of -1 marks a connection still to be opened; Run opens it on its next pass.
  Trickler(const TricklePlan& plan, int count) : plan_(plan), fds_(static_cast<size_t>(count), -1) {}
  ~Trickler() {
    for (int fd : fds_) {
      if (fd >= 0) {
        close(fd);
      }
    }
  }
  // The destructor closes the descriptors, so a copy would close them a second time.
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
        if (send(fd, "a", 1, MSG_DONTWAIT | MSG_NOSIGNAL) == 1) {
          ++result_.bytes;
          sent = true;
        } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
          // Resets the descriptor to -1, so the next pass opens a replacement.
          closedByCamera(&fd);
        }
      }
      // Every window full: the camera reads nothing of them yet.
      if (!sent) {
        std::vector<pollfd> fds;
        for (int fd : fds_) {
          fds.push_back({fd, POLLOUT, 0});
        }
        // Poll ignores negative descriptors, so unopened entries do no harm. The 10 ms limit lets
        // the loop look at the end time again.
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
    // Each byte a segment of its own, as Nagle's rule would not let it.
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    static constexpr char kStart[] = "GET / HTTP/1.1\r\nX: ";
    if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 ||
        send(fd, kStart, sizeof kStart - 1, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof kStart - 1)) {
      close(fd);
      return -1;
    }
    ++result_.opened;
    // The array's closing zero byte is not sent, so each new connection adds 19 bytes.
    result_.bytes += static_cast<long long>(sizeof kStart - 1);
    return fd;
  }
  // What the camera said before it closed, if it is still there to read.
  void closedByCamera(int* fd) {
    // One byte fewer than the buffer is read, which keeps a zero at the end for the string
    // comparison.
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
      // Marks a namespace that could not be entered: -1 cannot come from counting.
      result.refused = -1;
      return;
    }
    result = Load(plan).Run();
  });
  runner.join();
  return result;
}

TrickleResult Trickle(const TricklePlan& plan) {
  // A phone's few cores: at most 4 threads, the connections shared out.
  const int threads = std::min(plan.connections, 4);
  std::vector<TrickleResult> results(static_cast<size_t>(std::max(threads, 0)));
  std::vector<std::thread> senders;
  for (int i = 0; i < threads; ++i) {
    // The remainder goes one each to the first threads: 6 connections on 4 threads make 2, 2, 1
    // and 1.
    const int count = plan.connections / threads + (i < plan.connections % threads ? 1 : 0);
    // Each thread writes to its own element of results, which was sized beforehand and never
    // grows, so the references hold. The elements are read only after the join.
    senders.emplace_back([&plan, &result = results[static_cast<size_t>(i)], count] {
      avoidCpus(plan.avoidCpus);
      if (enterPhone()) {
        result = Trickler(plan, count).Run();
      }
    });
  }
  TrickleResult all;
  // No connections means no threads, and that counts as not run. Otherwise a single thread that
  // failed to enter the namespace makes the whole result false.
  all.ran = !results.empty();
  for (size_t i = 0; i < senders.size(); ++i) {
    senders[i].join();
    all.ran = all.ran && results[i].ran;
    all.bytes += results[i].bytes;
    all.opened += results[i].opened;
    all.closed += results[i].closed;
    all.answered400 += results[i].answered400;
  }
  return all;
}

namespace {

// A small file of /proc, whole.
std::string readFile(const std::string& path) {
  // A failed open or read gives an empty string, which matches no thread name in ThreadCpuMs. A
  // single read of up to 1024 bytes is made.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return "";
  }
  char buffer[1024];
  const ssize_t n = read(fd, buffer, sizeof buffer);
  close(fd);
  return std::string(buffer, static_cast<size_t>(std::max<ssize_t>(n, 0)));
}

}  // namespace

long long ThreadCpuMs(const std::string& name) {
  DIR* dir = opendir("/proc/self/task");
  long long ms = -1;
  while (const dirent* entry = dir != nullptr && ms < 0 ? readdir(dir) : nullptr) {
    const std::string task = std::string("/proc/self/task/") + entry->d_name;
    // The kernel ends comm with a newline, so it is added to the name. It also keeps just 15
    // characters, so a longer name is never found.
    if (entry->d_name[0] == '.' || readFile(task + "/comm") != name + "\n") {
      continue;
    }
    const std::string stat = readFile(task + "/stat");
    // The fields after the name (in parentheses): state, then ten numbers
    // before utime and stime.
    const size_t close = stat.rfind(')');
    unsigned long user = 0;
    unsigned long system = 0;
    // The name may itself contain spaces or parentheses, so parsing starts after the last closing
    // one.
    if (close != std::string::npos &&
        std::sscanf(stat.c_str() + close + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &user,
                    &system) == 2) {
      // Both times are in clock ticks: at 100 ticks a second, 25 ticks make 250 ms.
      ms = static_cast<long long>((user + system) * 1000 / static_cast<unsigned long>(sysconf(_SC_CLK_TCK)));
    }
  }
  if (dir != nullptr) {
    closedir(dir);
  }
  return ms;
}

}  // namespace httptest
