/*
 * Runs the camera side and the detached daemon for one test and takes them down again. StartCamera
 * goes first, then StartDaemon, which finds the detached process by scanning /proc and keeps its
 * pid in daemon_. The exit wait, the running check and the destructor all work on that pid; -1
 * means there is no process to wait for or kill.
 */
#include "daemon_world.h"
#include "qvMailboxes.h"

#include <dirent.h>
#include <fcntl.h>
#include <mqueue.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

namespace ctldtest {

namespace {

constexpr const char* kDaemonOut = "/tmp/qvControlD.out";

// The program name in the stat line may itself hold a ')', so the last one counts. In "7 (sh) S
// 42" the parent's number starts 4 characters after it.
pid_t parentOf(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  if (close == std::string::npos || close + 4 >= text.size()) {
    return -1;
  }
  return static_cast<pid_t>(std::atoi(text.c_str() + close + 4));
}

// readlink writes no NUL, so the returned length bounds the text. A process that has gone gives an
// empty string, which matches no program path.
std::string exeOf(pid_t pid) {
  char target[4096];
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
  return n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
}

}  // namespace

DaemonWorld::~DaemonWorld() {
  // The guard matters: kill with pid -1 would signal every process this one may signal.
  if (daemon_ > 0) {
    kill(daemon_, SIGKILL);
    waitpid(daemon_, nullptr, 0);
  }
  camera_.Stop(SIGKILL);
  // The next world starts from empty mailboxes.
  for (const char* name : {QVMBOXtoQVNET, QVMBOXtoCAMERA, QVMBOXtoWIF, QVMBOXtoUDP, QVMBOX_CAMSIM_CONTROL,
                           QVMBOXtoQVCTLD, QVMBOXtoQVCTLD2}) {
    mq_unlink(name);
  }
}

bool DaemonWorld::StartCamera(std::string* why, std::chrono::seconds camsimDelay) {
  if (camsimDelay.count() == 0) {
    return camera_.Start({PROVISION_IDENTITY_PATH, QVNET_PATH, CAMSIM_PATH}, {}, why);
  }
  // A shell that pauses, then becomes camsim (same process).
  const std::string late = "sleep " + std::to_string(camsimDelay.count()) + " && exec \"$0\"";
  // The shell receives CAMSIM_PATH as "$0", and exec keeps the pid that camera_ started.
  return camera_.Start({PROVISION_IDENTITY_PATH, QVNET_PATH, "/bin/sh"}, {"-c", late, CAMSIM_PATH}, why);
}

bool DaemonWorld::StartDaemon(std::string* why) {
  // The daemon detaches; as a subreaper this process becomes its parent.
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  const pid_t launcher = fork();
  if (launcher == 0) {
    const int out = open(kDaemonOut, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, STDOUT_FILENO);
    dup2(out, STDERR_FILENO);
    execl(QVCONTROLD_PATH, QVCONTROLD_PATH, static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(launcher, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    *why = "qvControlD did not detach";
    return false;
  }
  char real[4096];
  const std::string exe = realpath(QVCONTROLD_PATH, real) != nullptr ? real : QVCONTROLD_PATH;
  qvtest::WaitFor([&] {
    DIR* proc = opendir("/proc");
    while (dirent* e = proc != nullptr ? readdir(proc) : nullptr) {
      const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
      // The detached process is forked after the launcher, so its pid is expected to be higher.
      // Entries of /proc that are not numbers become 0 and drop out here.
      if (pid > launcher && parentOf(pid) == getpid() && exeOf(pid) == exe) {
        daemon_ = pid;
      }
    }
    if (proc != nullptr) {
      closedir(proc);
    }
    return daemon_ > 0;
  });
  // Programs started later detach to process 1 again.
  prctl(PR_SET_CHILD_SUBREAPER, 0);
  if (daemon_ <= 0) {
    *why = "the detached qvControlD was not found";
    return false;
  }
  if (!qvtest::WaitForMailbox(QVMBOXtoQVCTLD) || !qvtest::WaitForMailbox(QVMBOXtoQVCTLD2)) {
    *why = "qvControlD's mailboxes did not appear (see " + std::string(kDaemonOut) + ")";
    return false;
  }
  return true;
}

bool DaemonWorld::WaitDaemonExit(int* code, std::chrono::milliseconds timeout) {
  int status = 0;
  const bool ended = qvtest::WaitFor([&] { return waitpid(daemon_, &status, WNOHANG) == daemon_; }, timeout);
  if (!ended) {
    return false;
  }
  // The process is reaped and its pid may be reused, so the destructor must not kill it. Exit
  // status 255 is reported as -1, death by signal 9 as 1009.
  daemon_ = -1;
  *code = WIFEXITED(status) ? static_cast<int8_t>(WEXITSTATUS(status)) : 1000 + WTERMSIG(status);
  return true;
}

bool DaemonWorld::DaemonRunning() const {
  if (daemon_ <= 0) {
    return false;
  }
  // Looks without reaping, so the exit status stays for WaitDaemonExit.
  siginfo_t info;
  // waitid with WNOHANG also returns 0 when nothing has ended; an si_pid still zero tells that
  // case apart.
  std::memset(&info, 0, sizeof info);
  return waitid(P_PID, static_cast<id_t>(daemon_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == 0;
}

bool DaemonWorld::Script(const std::string& text, std::string* output) {
  return camera_.Script(text, output);
}

}  // namespace ctldtest
