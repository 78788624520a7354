// The supervisor's two child programs: the new-media checker and the
// upload program. Started through one argument-vector runner (fork and
// exec, never a shell); signals go only to the pids started here.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "yvoStatus.h"

namespace YVO {

// Relative to the daemon's working directory "/".
extern const char* const kXEVPath;
extern const char* const kXEVExecutable;
extern const char* const kMCExecutable;
// The upload program's lock: an upload program that runs holds it, with
// whatever it started, until its end; the file holds its process id.
extern const char* const kXEVLockPath;

enum Child { kUploader, kChecker };

// What a non-blocking look at a child found.
enum ChildPoll { kChildNone, kChildRunning, kChildEnded, kChildWaitFailed };

// The operations the state machine runs on its children; each returns 0 on
// success and 1 on failure.
class ChildControl {
 public:
  virtual ~ChildControl() = default;
  virtual int start(Child child) = 0;
  virtual int stop(Child child) = 0;
  virtual int pause() = 0;
  virtual int resume() = 0;
  // SIGKILL and a blocking wait, checker first (suspend).
  virtual void killAll() = 0;
  // Reaps a child that ended by itself; the pid is forgotten then.
  virtual ChildPoll poll(Child child) = 0;
  virtual bool running(Child child) const = 0;
};

// Runs argv[0] with argv in a forked child, which inherits the
// environment; the descriptor `keep` (when not -1) stays open in the
// program even when it is closed on exec. The child is killed when the
// calling thread ends (the supervisor calls from its only thread, whose end
// is the process's), and does not start when the caller has already ended.
// The child's pid, or -1 when fork failed. When exec fails the child logs
// and ends with status -1.
pid_t spawnProgram(const std::vector<std::string>& argv, const char* name, int keep = -1);

class Children : public ChildControl {
 public:
  // `dir` is the programs' directory (kXEVPath), `lockPath` the upload
  // program's lock (kXEVLockPath). Failures are reported through `status`
  // (borrowed), the supervisor's own.
  Children(Status* status, const std::string& dir, const std::string& lockPath);
  void setStatus(Status* status) { status_ = status; }

  int start(Child child) override;
  int stop(Child child) override;
  int pause() override;
  int resume() override;
  void killAll() override;
  ChildPoll poll(Child child) override;
  bool running(Child child) const override { return pid_[child] > 0; }

  pid_t pid(Child child) const { return pid_[child]; }
  const std::string& path(Child child) const { return path_[child]; }
  // Pause between the hang-up's polls (200 ms) and their number (32).
  void setStopPolling(int pauseMs, int polls) {
    pollPauseMs_ = pauseMs;
    polls_ = polls;
  }
  // How long a start waits for the upload program of an earlier supervisor
  // to end and free the lock (10 s).
  void setLockWait(int ms) { lockWaitMs_ = ms; }

 private:
  int signalUploader(int signal, const char* op, const char* text, uint16_t code, const char* sig);

  int takeLock(int lock, long* holder);
  pid_t spawnUploader();

  Status* status_;
  std::string path_[2];
  std::string lockPath_;
  pid_t pid_[2] = {0, 0};
  int pollPauseMs_ = 200;
  int polls_ = 32;
  int lockWaitMs_ = 10000;
};

}  // namespace YVO
