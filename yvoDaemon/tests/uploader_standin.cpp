// Stand-in for the upload program as the supervisor runs it: sends the EV
// events of a script to "/to_yvo", answers the pause and resume signals and
// ends on SIGHUP, writing each signal it receives to a log.
//
// Script (QV_UPLOADER_SCRIPT, default "/tmp/uploader.script"), one command
// a line:
//   ev N          send event N
//   sleep MS      wait, answering signals meanwhile
//   on-usr1 N...  events sent when SIGUSR1 arrives (on-usr2 likewise)
//   ignore-hup    SIGHUP no longer ends the program
//   hup-as-started  SIGHUP is left as the program was started with it,
//                 as a program that does not handle it (the default ends it)
//   exit N        end with status N
// After the script it waits for signals. Log (QV_UPLOADER_LOG, default
// "/tmp/uploader.log"): "start", then "SIGUSR1", "SIGUSR2", "SIGHUP".
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "YvoEvent.h"

namespace {

std::string logPath;
mqd_t queue = static_cast<mqd_t>(-1);
std::vector<long> onUsr1;
std::vector<long> onUsr2;
bool ignoreHup = false;

void note(const std::string& line) {
  const int fd = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (fd >= 0) {
    const std::string text = line + "\n";
    const ssize_t ignored = write(fd, text.data(), text.size());
    (void)ignored;
    close(fd);
  }
}

void sendEvent(long event) {
  if (queue == static_cast<mqd_t>(-1)) {
    queue = OpenYvoQueue();
  }
  if (queue != static_cast<mqd_t>(-1)) {
    SendYvoEvent(queue, static_cast<uint32_t>(event));
  }
}

void handle(int sig) {
  if (sig == SIGUSR1) {
    note("SIGUSR1");
    for (long e : onUsr1) {
      sendEvent(e);
    }
  } else if (sig == SIGUSR2) {
    note("SIGUSR2");
    for (long e : onUsr2) {
      sendEvent(e);
    }
  } else if (sig == SIGHUP) {
    note("SIGHUP");
    if (!ignoreHup) {
      std::exit(0);
    }
  }
}

// Waits up to ms (for ever when negative), answering signals.
void waitSignals(const sigset_t& set, long ms) {
  for (;;) {
    int sig;
    if (ms < 0) {
      sig = sigwaitinfo(&set, nullptr);
    } else {
      struct timespec t = {ms / 1000, (ms % 1000) * 1000000};
      sig = sigtimedwait(&set, nullptr, &t);
      if (sig < 0) {
        return;  // the time is up (or interrupted: good enough for a script)
      }
    }
    if (sig > 0) {
      handle(sig);
    }
  }
}

std::string env(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v != nullptr ? v : fallback;
}

}  // namespace

int main() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGHUP);
  sigaddset(&set, SIGUSR1);
  sigaddset(&set, SIGUSR2);
  sigset_t startMask;
  sigprocmask(SIG_BLOCK, &set, &startMask);
  logPath = env("QV_UPLOADER_LOG", "/tmp/uploader.log");
  note("start");
  std::ifstream script(env("QV_UPLOADER_SCRIPT", "/tmp/uploader.script"));
  std::string line;
  while (std::getline(script, line)) {
    std::istringstream words(line);
    std::string cmd;
    long n = 0;
    words >> cmd >> n;
    if (cmd == "ev") {
      sendEvent(n);
    } else if (cmd == "sleep") {
      waitSignals(set, n);
    } else if (cmd == "on-usr1" || cmd == "on-usr2") {
      std::vector<long>& events = cmd == "on-usr1" ? onUsr1 : onUsr2;
      events.push_back(n);
      while (words >> n) {
        events.push_back(n);
      }
    } else if (cmd == "ignore-hup") {
      ignoreHup = true;
    } else if (cmd == "hup-as-started") {
      sigset_t hup;
      sigemptyset(&hup);
      sigaddset(&hup, SIGHUP);
      sigdelset(&set, SIGHUP);
      if (!sigismember(&startMask, SIGHUP)) {
        sigprocmask(SIG_UNBLOCK, &hup, nullptr);
      }
    } else if (cmd == "exit") {
      return static_cast<int>(n);
    }
  }
  waitSignals(set, -1);
}
