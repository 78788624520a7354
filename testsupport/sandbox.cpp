/*
 * Gives tests what they need to drive programs in the sandbox: starting and stopping processes,
 * polling for conditions, and reading the syslog and recorder logs. Most waits go through WaitFor,
 * which polls a condition until a deadline. A Process holds either a direct child, which it reaps
 * itself, or a detached daemon found through /proc, whose exit status it cannot learn. Its
 * destructor kills whatever still runs.
 */
#include "qvtest/sandbox.h"

#include <dirent.h>
#include <fcntl.h>
#include <mqueue.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace qvtest {

namespace {

std::string EnvOr(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value ? value : fallback;
}

std::string SyslogPath() {
  return EnvOr("QV_SYSLOG", "/run/qvsandbox/syslog.log");
}
std::string RecorderPath() {
  return EnvOr("QV_RECORDER_LOG", "/run/qvsandbox/recorder.log");
}

// Returns the child's pid, or -1 when fork fails. With a pipe only standard output is redirected;
// with an output file both output and errors are appended to it. A failed exec shows up as exit
// status 127.
pid_t Spawn(const std::vector<std::string>& argv, const std::string& output, int stdout_pipe = -1) {
  pid_t pid = fork();
  if (pid != 0) {
    return pid;
  }
  if (stdout_pipe >= 0) {
    dup2(stdout_pipe, 1);
  } else if (!output.empty()) {
    int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
    }
  }
  std::vector<char*> args;
  for (const auto& a : argv) {
    args.push_back(const_cast<char*>(a.c_str()));
  }
  args.push_back(nullptr);
  execvp(args[0], args.data());
  // Unlike exit, _exit skips the exit handlers and stdio buffers copied from the parent, which
  // would otherwise run and flush twice.
  _exit(127);
}

// The program name stands in parentheses and may itself contain spaces or parentheses, so parsing
// starts after the last one: "42 (a) b) S 1" leaves "S 1" and the parent is 1. Returns -1 for a
// process that is gone.
pid_t ParentOf(pid_t pid) {
  std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  size_t close = stat.rfind(')');
  if (close == std::string::npos) {
    return -1;
  }
  std::istringstream rest(stat.substr(close + 2));
  char state = 0;
  pid_t ppid = -1;
  rest >> state >> ppid;
  return ppid;
}

std::string LinkOf(const std::string& link) {
  char buf[4096];
  ssize_t n = readlink(link.c_str(), buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// The program a process runs. Once its main thread has ended (a program may
// end it and go on in other threads), the process's own link can no longer
// be read, but each live thread's still can.
std::string ExeOf(pid_t pid) {
  const std::string dir = "/proc/" + std::to_string(pid);
  std::string exe = LinkOf(dir + "/exe");
  if (!exe.empty()) {
    return exe;
  }
  DIR* tasks = opendir((dir + "/task").c_str());
  if (!tasks) {
    return exe;
  }
  while (dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] != '.') {
      exe = LinkOf(dir + "/task/" + entry->d_name + "/exe");
      if (!exe.empty()) {
        break;
      }
    }
  }
  closedir(tasks);
  return exe;
}

}  // namespace

// The condition is tested before the clock, so it is tried at least once even with a zero timeout,
// and once more after the last sleep.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (done()) {
      return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// A file that cannot be read gives an empty string. ParentOf and Running rely on that for
// processes that vanish.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::string BuildPath(const std::string& relative) {
  return EnvOr("QV_BUILD_DIR", ".") + "/" + relative;
}

bool MailboxExists(const std::string& name) {
  struct stat st {};
  // Queue names begin with a slash, but their entries in the mqueue file system do not.
  std::string path = "/dev/mqueue/" + (name[0] == '/' ? name.substr(1) : name);
  return stat(path.c_str(), &st) == 0;
}

bool WaitForMailbox(const std::string& name, std::chrono::milliseconds timeout) {
  return WaitFor([&] { return MailboxExists(name); }, timeout);
}

// Returns -1 when the queue cannot be opened or queried, which keeps a missing queue distinct from
// an empty one.
long MessagesWaiting(const std::string& name) {
  const mqd_t q = mq_open(name.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (q == static_cast<mqd_t>(-1)) {
    return -1;
  }
  struct mq_attr attr {};
  const int rc = mq_getattr(q, &attr);
  mq_close(q);
  return rc == 0 ? attr.mq_curmsgs : -1;
}

std::string Syslog() {
  return ReadFile(SyslogPath());
}

// Take the mark before the action under test and pass it to WaitForSyslog as from, so that older
// lines do not match.
size_t SyslogMark() {
  return Syslog().size();
}

bool WaitForSyslog(const std::string& text, size_t from, std::chrono::milliseconds timeout) {
  return WaitFor(
      [&] {
        std::string log = Syslog();
        return log.size() > from && log.find(text, from) != std::string::npos;
      },
      timeout);
}

// Overlapping matches count, since the search resumes one character on: "aa" occurs twice in
// "aaa".
size_t Count(const std::string& text, const std::string& what) {
  size_t count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
    ++count;
  }
  return count;
}

std::vector<std::string> RecorderLines() {
  std::vector<std::string> lines;
  std::istringstream in(ReadFile(RecorderPath()));
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  return lines;
}

bool WaitForRecorder(const std::string& text, std::chrono::milliseconds timeout) {
  return WaitFor([&] { return ReadFile(RecorderPath()).find(text) != std::string::npos; }, timeout);
}

// The source gives up its pid, so its destructor does not kill the process that has moved.
Process::Process(Process&& other) noexcept : pid_(other.pid_), child_(other.child_) {
  other.pid_ = -1;
}

Process& Process::operator=(Process&& other) noexcept {
  if (this != &other) {
    if (Running()) {
      Stop(SIGKILL);
    }
    pid_ = other.pid_;
    child_ = other.child_;
    other.pid_ = -1;
  }
  return *this;
}

Process::~Process() {
  if (Running()) {
    Stop(SIGKILL);
  }
}

Process Process::Start(const std::vector<std::string>& argv, const std::string& output) {
  return Process(Spawn(argv, output), true);
}

// Expects the launcher to detach its daemon and exit with 0; any other ending gives an empty
// Process. The same holds if no matching process turns up within two seconds. argv[0] should be a
// path, as realpath does not search PATH.
Process Process::StartDaemon(const std::vector<std::string>& argv, const std::string& output) {
  std::string exe = argv.empty() ? "" : argv[0];
  char resolved[4096];
  // The /proc exe links name the resolved file, so a symbolic link in argv[0] would never compare
  // equal.
  if (realpath(exe.c_str(), resolved)) {
    exe = resolved;
  }
  pid_t launcher = Spawn(argv, output);
  int status = 0;
  waitpid(launcher, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return Process();
  }
  // The detached child has been handed to process 1; the oldest such
  // process running our program since the launcher is the one we started.
  // Newer ones are its own orphans: a program it starts in the background
  // (forked twice) runs our program until its exec.
  pid_t found = -1;
  WaitFor(
      [&] {
        DIR* dir = opendir("/proc");
        if (!dir) {
          return false;
        }
        while (dirent* entry = readdir(dir)) {
          pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
          // Entries that are not numbers become 0 and fail the first test. The comparisons of
          // numbers come first, which spares most entries the reads from /proc.
          if (pid > launcher && (found < 0 || pid < found) && ParentOf(pid) == 1 && ExeOf(pid) == exe) {
            found = pid;
          }
        }
        closedir(dir);
        return found > 0;
      },
      std::chrono::milliseconds(2000));
  return Process(found, false);
}

Process Process::Attach(pid_t pid) {
  return Process(pid > 0 ? pid : -1, false);
}

bool Process::Running() const {
  if (pid_ <= 0) {
    return false;
  }
  if (child_) {
    // This also reaps a child that has ended and drops its status, after which Wait can only
    // return -1. Call Wait first when the status matters.
    return waitpid(pid_, nullptr, WNOHANG) == 0;
  }
  // A detached process is reaped by process 1; a zombie counts as ended once
  // it is the last of its threads. The main thread turns zombie as soon as
  // it ends, while the others may still be ending with the process's
  // descriptors (a listening socket, say) open.
  std::istringstream status(ReadFile("/proc/" + std::to_string(pid_) + "/status"));
  std::string line;
  bool zombie = false;
  int threads = 0;
  while (std::getline(status, line)) {
    if (line.rfind("State:", 0) == 0) {
      size_t state = line.find_first_not_of(" \t", 6);
      zombie = state != std::string::npos && line[state] == 'Z';
    } else if (line.rfind("Threads:", 0) == 0) {
      threads = std::atoi(line.c_str() + 8);
    }
  }
  // No thread count means the process is gone. A zombie with two threads still runs; with one it
  // has ended.
  return threads > 0 && (!zombie || threads > 1);
}

// Returns the raw wait status of a child, to be read with WEXITSTATUS and the like. The result is
// -1 on a timeout and also for a detached process that ended. Only the timeout keeps pid_, so the
// caller can still stop the process.
int Process::Wait(std::chrono::milliseconds timeout) {
  if (pid_ <= 0) {
    return -1;
  }
  int status = -1;
  bool ended = WaitFor(
      [&] {
        if (child_) {
          pid_t r = waitpid(pid_, &status, WNOHANG);
          return r == pid_ || r < 0;
        }
        return !Running();
      },
      timeout);
  if (!ended) {
    return -1;
  }
  pid_ = -1;
  return status;
}

int Process::Stop(int signal, std::chrono::milliseconds timeout) {
  if (pid_ <= 0) {
    return -1;
  }
  kill(pid_, signal);
  int status = Wait(timeout);
  // A status of -1 alone could be a detached process that ended; pid_ still being set shows that
  // the wait timed out.
  if (status == -1 && pid_ > 0) {
    kill(pid_, SIGKILL);
    status = Wait(timeout);
  }
  return status;
}

// Captures standard output only; errors go where the test's own go. The status is the raw one from
// waitpid.
std::string Run(const std::vector<std::string>& argv, int* status) {
  int fds[2];
  if (pipe(fds) != 0) {
    return "";
  }
  pid_t pid = Spawn(argv, "", fds[1]);
  // While the parent holds this end open, the read loop below would never see the end of the
  // output.
  close(fds[1]);
  std::string out;
  char buf[4096];
  // Reading comes before waitpid because a child that fills the pipe blocks until someone drains
  // it.
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) {
    out.append(buf, static_cast<size_t>(n));
  }
  close(fds[0]);
  int st = 0;
  waitpid(pid, &st, 0);
  if (status) {
    *status = st;
  }
  return out;
}

std::string RunOnPhone(const std::vector<std::string>& argv, int* status) {
  std::vector<std::string> full = {"ip", "netns", "exec", EnvOr("QV_PHONE_NETNS", "phone")};
  full.insert(full.end(), argv.begin(), argv.end());
  return Run(full, status);
}

bool StartMediaCamsim(Process* camsim, const std::string& path, const std::string& script,
                      const std::string& output) {
  WriteFile("/tmp/media.script", script);
  // Spawn appends to the output file, so a READY line from an earlier start would end the wait
  // below too soon.
  unlink(output.c_str());
  *camsim = Process::Start({path, "--no-csi", "--direct", "--script", "/tmp/media.script"}, output);
  return WaitFor([&output] { return ReadFile(output).find("camsim READY") != std::string::npos; });
}

}  // namespace qvtest
