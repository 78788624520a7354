// Stands in for wpa_supplicant inside the sandbox: started the way the
// camera starts it ("-i<interface> -c<file> -B"), it records its command
// line like the other recorders, serves the control socket
// "/var/run/wpa_supplicant/<interface>" and appends every command it gets
// to "/run/qvsandbox/wpa_<interface>.log". It answers "OK\n" ("PONG\n" to
// PING; the next network id to "ADD_NETWORK" and, as the real one does,
// "UNKNOWN COMMAND\n" to "ADD_NETWORK" with an argument), serves "SCAN_RESULTS" from
// "/run/qvsandbox/wpa_<interface>_scan.txt" (a header line when missing), tells attached monitors
// "<3>CTRL-EVENT-SCAN-RESULTS " after a "SCAN", and passes the text of
// "QVFAKE_EVENT <text>" to every attached monitor as "<3><text>", so tests
// can play the supplicant's events.
// A test holds the scans back with the file
// "/run/qvsandbox/wpa_<interface>_scan_hold": while it is there, a "SCAN" is
// answered at once but its end is told to the monitors only once the file
// is gone, as a real scan ends seconds after it was asked for. The other
// commands are served meanwhile. The file may be made before the supplicant
// starts: what holds the scan is the file, not a process caught running.
// Started with QVFAKE_WPA_EXIT_DELAY_MS=<n> in its environment, it takes n
// milliseconds to act on SIGTERM before it removes its socket and exits, as
// a real one tearing down its interface can.
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

const char* kCtrlDir = "/var/run/wpa_supplicant";
const char* kStateDir = "/run/qvsandbox";
std::string s_socketPath;
struct timespec s_exitDelay = {0, 0};

void onTerm(int) {
  nanosleep(&s_exitDelay, nullptr);
  unlink(s_socketPath.c_str());
  _exit(0);
}

void record(int argc, char** argv) {
  const char* log = std::getenv("QV_RECORDER_LOG");
  std::string path = log != nullptr ? log : std::string(kStateDir) + "/recorder.log";
  FILE* f = std::fopen(path.c_str(), "a");
  if (f == nullptr) {
    return;
  }
  for (int i = 0; i < argc; ++i) {
    std::fprintf(f, i == 0 ? "%s" : " %s", argv[i]);
  }
  std::fprintf(f, "\n");
  std::fclose(f);
}

struct Peer {
  struct sockaddr_un addr;
  socklen_t len;
};

bool samePeer(const Peer& a, const Peer& b) {
  return a.len == b.len && std::memcmp(&a.addr, &b.addr, a.len) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  record(argc, argv);
  std::string iface;
  bool background = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "-i", 2) == 0) {
      iface = argv[i] + 2;
    } else if (std::strcmp(argv[i], "-B") == 0) {
      background = true;
    }
  }
  if (iface.empty() || iface.size() > 32 || iface.find('/') != std::string::npos) {
    std::fprintf(stderr, "fakewpa: -i<interface> needed\n");
    return 1;
  }
  mkdir(kCtrlDir, 0755);
  // The camera sees the control directory through "/tmp" as well.
  struct stat st;
  if (lstat("/tmp/wpa_supplicant", &st) != 0) {
    symlink(kCtrlDir, "/tmp/wpa_supplicant");
  }
  s_socketPath = std::string(kCtrlDir) + "/" + iface;
  std::string cmdLog = std::string(kStateDir) + "/wpa_" + iface + ".log";
  std::string scanFile = std::string(kStateDir) + "/wpa_" + iface + "_scan.txt";
  std::string holdFile = std::string(kStateDir) + "/wpa_" + iface + "_scan_hold";

  int s = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  struct sockaddr_un addr;
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", s_socketPath.c_str());
  unlink(s_socketPath.c_str());
  if (s < 0 || bind(s, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) != 0) {
    std::perror("fakewpa: bind");
    return 1;
  }
  // The hold file's removal ends a held scan.
  int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (watch < 0 || inotify_add_watch(watch, kStateDir, IN_DELETE | IN_MOVED_FROM) < 0) {
    std::perror("fakewpa: inotify");
    unlink(s_socketPath.c_str());
    return 1;
  }
  if (const char* delay = std::getenv("QVFAKE_WPA_EXIT_DELAY_MS")) {
    long ms = std::strtol(delay, nullptr, 10);
    s_exitDelay.tv_sec = ms / 1000;
    s_exitDelay.tv_nsec = ms % 1000 * 1000000;
  }
  signal(SIGTERM, onTerm);
  signal(SIGINT, onTerm);
  if (background) {
    pid_t pid = fork();
    if (pid < 0) {
      return 1;
    }
    if (pid > 0) {
      return 0;
    }
    setsid();
  }

  std::vector<Peer> monitors;
  auto tellMonitors = [&](const std::string& text) {
    std::string line = "<3>" + text;
    for (const Peer& m : monitors) {
      sendto(s, line.data(), line.size(), MSG_DONTWAIT, reinterpret_cast<const struct sockaddr*>(&m.addr),
             m.len);
    }
  };
  auto held = [&] { return access(holdFile.c_str(), F_OK) == 0; };
  int networks = 0;
  bool scanHeld = false;
  for (;;) {
    struct pollfd fds[2] = {{s, POLLIN, 0}, {watch, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      return 1;
    }
    if ((fds[1].revents & POLLIN) != 0) {
      char events[4096];
      while (read(watch, events, sizeof events) > 0) {
      }
      if (scanHeld && !held()) {
        scanHeld = false;
        tellMonitors("CTRL-EVENT-SCAN-RESULTS ");
      }
    }
    if ((fds[0].revents & POLLIN) == 0) {
      continue;
    }
    char buf[4096];
    Peer from;
    from.len = sizeof from.addr;
    ssize_t n =
        recvfrom(s, buf, sizeof buf - 1, 0, reinterpret_cast<struct sockaddr*>(&from.addr), &from.len);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return 1;
    }
    buf[n] = '\0';
    std::string cmd(buf, strnlen(buf, static_cast<size_t>(n)));
    {
      std::ofstream log(cmdLog, std::ios::app);
      log << cmd << "\n";
    }
    std::string reply = "OK\n";
    bool scanDone = false;
    if (cmd == "PING") {
      reply = "PONG\n";
    } else if (cmd == "ATTACH") {
      monitors.push_back(from);
    } else if (cmd == "DETACH") {
      for (size_t i = 0; i < monitors.size(); ++i) {
        if (samePeer(monitors[i], from)) {
          monitors.erase(monitors.begin() + static_cast<long>(i));
          break;
        }
      }
    } else if (cmd == "SCAN_RESULTS") {
      std::ifstream in(scanFile);
      std::stringstream text;
      text << in.rdbuf();
      reply = in ? text.str() : "bssid / frequency / signal level / flags / ssid\n";
    } else if (cmd == "SCAN") {
      scanDone = true;
    } else if (cmd == "ADD_NETWORK") {
      reply = std::to_string(networks++) + "\n";
    } else if (cmd.rfind("ADD_NETWORK ", 0) == 0) {
      // The real supplicant takes no argument here.
      reply = "UNKNOWN COMMAND\n";
    } else if (cmd.rfind("QVFAKE_EVENT ", 0) == 0) {
      tellMonitors(cmd.substr(13));
    }
    sendto(s, reply.data(), reply.size(), MSG_DONTWAIT, reinterpret_cast<struct sockaddr*>(&from.addr),
           from.len);
    if (scanDone && held()) {
      scanHeld = true;
    } else if (scanDone) {
      tellMonitors("CTRL-EVENT-SCAN-RESULTS ");
    }
  }
}
