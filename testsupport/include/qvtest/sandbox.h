#pragma once
// Helpers for tests that run inside the sandbox: start and stop programs,
// wait for mailboxes and log lines, read what the recorders saw.
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace qvtest {

using namespace std::chrono_literals;

// Polls `done` every 10 ms until it returns true or `timeout` passes.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout = 5000ms);

std::string ReadFile(const std::string& path);
// Replaces the file's content by `text`.
void WriteFile(const std::string& path, const std::string& text);

// A path inside the build tree (QV_BUILD_DIR), for the programs under test.
std::string BuildPath(const std::string& relative);

// True once the mailbox (a name such as "/to_qvnet") exists.
bool MailboxExists(const std::string& name);
bool WaitForMailbox(const std::string& name, std::chrono::milliseconds timeout = 5000ms);
// Messages waiting in a mailbox; -1 when it is not there.
long MessagesWaiting(const std::string& name);

// The system log as the sandbox's catcher wrote it. A mark is a position in
// it, so a test can look only at what came after an action.
std::string Syslog();
size_t SyslogMark();
bool WaitForSyslog(const std::string& text, size_t from = 0, std::chrono::milliseconds timeout = 5000ms);
// How often `what` stands in `text` (a log line repeated, for instance).
size_t Count(const std::string& text, const std::string& what);

// Command lines the recorders of outside programs saw, one per call.
std::vector<std::string> RecorderLines();
bool WaitForRecorder(const std::string& text, std::chrono::milliseconds timeout = 5000ms);

// A running program. A program that detaches (forks and lets its parent
// exit) is followed to its detached child by StartDaemon. The destructor
// kills what is still running.
class Process {
 public:
  Process() = default;
  Process(Process&& other) noexcept;
  Process& operator=(Process&& other) noexcept;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process();

  // Runs argv[0] (a path) with its arguments; standard output and error go
  // to the test's own unless `output` names a file to write them to.
  static Process Start(const std::vector<std::string>& argv, const std::string& output = "");
  // Runs a program that detaches itself and returns its detached child.
  static Process StartDaemon(const std::vector<std::string>& argv, const std::string& output = "");
  // A process started otherwise (a daemon the code under test started,
  // found through its pid file), followed as a detached one.
  static Process Attach(pid_t pid);

  pid_t pid() const { return pid_; }
  bool Running() const;
  // Sends a signal and waits for the end; returns the wait status, or -1.
  int Stop(int signal = 15, std::chrono::milliseconds timeout = 5000ms);
  // Waits for the end without a signal; returns the wait status, or -1 on time-out.
  int Wait(std::chrono::milliseconds timeout = 5000ms);

 private:
  explicit Process(pid_t pid, bool child) : pid_(pid), child_(child) {}
  pid_t pid_ = -1;
  bool child_ = false;  // our own child (waitpid) or a detached one (polled)
};

// Runs a command and returns its standard output; the exit status goes to
// *status when given.
std::string Run(const std::vector<std::string>& argv, int* status = nullptr);

// Runs a command in the phone's network namespace (sandbox tests with PHONE).
std::string RunOnPhone(const std::vector<std::string>& argv, int* status = nullptr);

// camsim (at `path`) alone as the real-time side's media database: no CSI
// keys, answers straight to each requester, `script` (written to
// "/tmp/media.script") run at its start, its output into `output`. Waits
// for its "camsim READY" line; false when it did not come.
bool StartMediaCamsim(Process* camsim, const std::string& path, const std::string& script,
                      const std::string& output);

}  // namespace qvtest
