/*
 * Helpers for benchmark programs that start daemons, wait for mailboxes, read percentiles and
 * fetch over HTTP. Begin belongs first, since it stores the name Fail prints and sets the CPU
 * affinity that later children inherit. StartQvNet ties the process helpers together: it waits for
 * the launched program to exit, polls for the mailbox, then searches /proc, because a detached
 * daemon has another process id than the one Spawn returned.
 */
#include "bench_util.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "qvMailboxes.h"

namespace benchutil {

namespace {

// Only the pointer is kept, so the string passed to Begin must stay valid for later calls of Fail.
const char* s_program = "bench";

// Mailbox names carry their leading slash, so "/to_qvnet" is looked up as /dev/mqueue/to_qvnet,
// where the mqueue file system is mounted.
bool mailboxExists(const char* name) {
  struct stat st;
  return stat((std::string("/dev/mqueue") + name).c_str(), &st) == 0;
}

void pinCpu(const char* cpuEnv) {
  const char* choice = std::getenv(cpuEnv);
  if (choice != nullptr && std::strcmp(choice, "all") == 0) {
    std::printf("processes not pinned\n");
    return;
  }
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) {
    return;
  }
  // A negative number means still undecided. With CPUs 2 and 3 allowed and no variable set, the
  // loop passes 0 and 1, takes 2 and stops.
  int cpu = choice != nullptr ? std::atoi(choice) : -1;
  for (int i = 0; cpu < 0 && i < CPU_SETSIZE; ++i) {
    if (CPU_ISSET(i, &allowed)) {
      cpu = i;
    }
  }
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  if (sched_setaffinity(0, sizeof one, &one) == 0) {
    std::printf("all processes on CPU %d\n", cpu);
  }
}

}  // namespace

const uint8_t kQuietDebug[8] = {0x00, 0x28, 0x54, 0x00, 0x30, 0x00, 0x00, 0x00};

void Begin(const char* program, const char* cpuEnv) {
  s_program = program;
  if (std::getenv("QV_SANDBOX") == nullptr) {
    std::fprintf(stderr, "%s: run it inside the sandbox (testbed/sandbox/qvsandbox -- ...)\n", program);
    std::exit(2);
  }
  pinCpu(cpuEnv);
}

void Fail(const std::string& what) {
  std::fprintf(stderr, "%s: %s\n", s_program, what.c_str());
  std::exit(1);
}

std::string BuildPath(const char* env, const char* relative) {
  const char* given = std::getenv(env);
  if (given != nullptr) {
    return given;
  }
  const char* build = std::getenv("QV_BUILD_DIR");
  return std::string(build != nullptr ? build : ".") + "/" + relative;
}

pid_t Spawn(const std::string& exe, const std::vector<std::string>& args,
            const std::function<void()>& inChild, bool keepErrors) {
  pid_t pid = fork();
  if (pid == 0) {
    // Runs before the redirection, so anything inChild prints still reaches the parent's output.
    if (inChild) {
      inChild();
    }
    int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    if (!keepErrors) {
      dup2(null, STDERR_FILENO);
    }
    // The pointers borrow from exe and args, which stay alive until execv replaces the process
    // image.
    std::vector<char*> argv = {const_cast<char*>(exe.c_str())};
    for (const std::string& a : args) {
      argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    execv(exe.c_str(), argv.data());
    // Reached only when execv fails. _exit skips the exit handlers and the stdio buffers copied
    // from the parent, which would otherwise be flushed twice.
    _exit(127);
  }
  return pid;
}

void WaitForMailbox(const char* name, int tries) {
  for (int i = 0; i < tries; ++i) {
    if (mailboxExists(name)) {
      return;
    }
    // 10 ms per try, so the default 1000 tries give up after about ten seconds.
    usleep(10000);
  }
  Fail(std::string(name) + " did not appear");
}

pid_t FindDaemon(const std::string& exe) {
  char real[4096];
  // The exe links in /proc hold resolved paths, so symbolic links and relative parts must be
  // resolved before comparing.
  if (realpath(exe.c_str(), real) == nullptr) {
    return -1;
  }
  DIR* proc = opendir("/proc");
  pid_t found = -1;
  while (struct dirent* e = proc != nullptr ? readdir(proc) : nullptr) {
    pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
    char link[64];
    char target[4096];
    std::snprintf(link, sizeof link, "/proc/%d/exe", static_cast<int>(pid));
    // Names such as "self" give 0 from atoi and are skipped. One byte stays free because readlink
    // adds no terminator.
    ssize_t n = pid > 0 ? readlink(link, target, sizeof target - 1) : -1;
    if (n > 0) {
      target[n] = '\0';
      if (std::strcmp(real, target) == 0) {
        found = pid;
      }
    }
  }
  if (proc != nullptr) {
    closedir(proc);
  }
  return found;
}

pid_t StartQvNet(int mailboxTries) {
  const char* source = std::getenv("QV_SOURCE_DIR");
  // Waited for, so that the identity step has ended before qvNet starts.
  waitpid(Spawn(std::string(source != nullptr ? source : ".") + "/testbed/sandbox/provision-identity"),
          nullptr, 0);
  const std::string qvnet = BuildPath("QVNET_PATH", "qvNet/qvNet");
  waitpid(Spawn(qvnet), nullptr, 0);
  WaitForMailbox(QVMBOXtoQVNET, mailboxTries);
  return FindDaemon(qvnet);
}

Percentiles TakePercentiles(std::vector<double>* latencies) {
  Percentiles p;
  if (latencies->empty()) {
    return p;
  }
  std::sort(latencies->begin(), latencies->end());
  // Integer indexes into the sorted values, without interpolation: 200 latencies give indexes 100
  // and 198, a single one gives 0 for both.
  p.p50 = (*latencies)[latencies->size() / 2];
  p.p99 = (*latencies)[latencies->size() * 99 / 100];
  return p;
}

void EnterPhone() {
  // setns moves only the calling thread, so the flag is kept per thread too.
  thread_local bool entered = false;
  if (entered) {
    return;
  }
  const int fd = open("/var/run/netns/phone", O_RDONLY | O_CLOEXEC);
  if (fd < 0 || setns(fd, CLONE_NEWNET) != 0) {
    std::perror("setns phone");
    std::exit(2);
  }
  close(fd);
  entered = true;
}

int64_t Fetch(const char* address, int port, const std::string& path, std::vector<char>& buffer,
              int* status) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, address, &to.sin_addr);
  const std::string request = "GET " + path + " HTTP/1.1\r\nHost: camera\r\nConnection: close\r\n\r\n";
  int64_t total = -1;
  if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
      send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    // From here a server that closes without answering yields 0, while -1 means the connection or
    // the send failed.
    total = 0;
    for (;;) {
      const ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
      if (n <= 0) {
        break;
      }
      // In "HTTP/1.1 200 OK" the status starts at offset 9. Requiring more than 12 bytes ensures
      // its three digits and the space that stops atoi are in this read.
      if (total == 0 && status != nullptr && n > 12) {
        *status = std::atoi(buffer.data() + 9);
      }
      total += n;
    }
  }
  close(fd);
  return total;
}

}  // namespace benchutil
