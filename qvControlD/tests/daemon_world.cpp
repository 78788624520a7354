#include "daemon_world.h"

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

#include "qvMsg.h"

namespace ctldtest {

namespace {

using namespace std::chrono_literals;

constexpr const char* kQvnetOut = "/tmp/qvnet.out";
constexpr const char* kCamsimOut = "/tmp/camsim.out";
constexpr const char* kDaemonOut = "/tmp/qvControlD.out";
constexpr const char* kControlMbox = "/to_camsim_ctl";
constexpr const char* kControlReply = "/to_ctld_sc";

pid_t parentOf(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  if (close == std::string::npos || close + 4 >= text.size()) {
    return -1;
  }
  return static_cast<pid_t>(std::atoi(text.c_str() + close + 4));
}

std::string exeOf(pid_t pid) {
  char target[4096];
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
  return n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
}

}  // namespace

DaemonWorld::~DaemonWorld() {
  if (daemon_ > 0) {
    kill(daemon_, SIGKILL);
    waitpid(daemon_, nullptr, 0);
  }
  camsim_.Stop(SIGKILL);
  qvnet_.Stop(SIGKILL);
  // The next world starts from empty mailboxes.
  for (const char* name :
       {"/to_qvnet", "/to_camera", "/to_wif", "/to_udp", "/to_camsim_ctl", "/to_qvCtlD", "/to_qvCtlD2"}) {
    mq_unlink(name);
  }
}

bool DaemonWorld::StartCamera(std::string* why) {
  int status = -1;
  qvtest::Run({PROVISION_IDENTITY_PATH}, &status);
  if (status != 0) {
    *why = "provision-identity failed";
    return false;
  }
  qvnet_ = qvtest::Process::StartDaemon({QVNET_PATH}, kQvnetOut);
  if (!qvtest::WaitForMailbox("/to_qvnet") || !qvnet_.Running()) {
    *why = "qvNet did not start (see " + std::string(kQvnetOut) + ")";
    return false;
  }
  camsim_ = qvtest::Process::Start({CAMSIM_PATH}, kCamsimOut);
  const bool ready = qvtest::WaitFor(
      [] { return qvtest::ReadFile(kCamsimOut).find("camsim READY") != std::string::npos; }, 10000ms);
  if (!ready || !camsim_.Running()) {
    *why = "camsim did not start (see " + std::string(kCamsimOut) + ")";
    return false;
  }
  return true;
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
  if (!qvtest::WaitForMailbox("/to_qvCtlD") || !qvtest::WaitForMailbox("/to_qvCtlD2")) {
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
  std::memset(&info, 0, sizeof info);
  return waitid(P_PID, static_cast<id_t>(daemon_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == 0;
}

bool DaemonWorld::Script(const std::string& text, std::string* output) {
  qvmsg_iobuf io;
  io.size = QVMSG_MAX;
  qvmsg_build(&io, "SC", text.data(), static_cast<int>(text.size()), 0);
  if (qvmsg_send_timedreceive(&io, kControlReply, kControlMbox, nullptr, 0) <= 0) {
    if (output != nullptr) {
      *output = "no answer from " + std::string(kControlMbox);
    }
    return false;
  }
  const uint8_t* rsp = nullptr;
  uint16_t len = 0;
  qvmsg_response(&io, &rsp, &len);
  if (rsp == nullptr || len < 1) {
    return false;
  }
  if (output != nullptr) {
    output->assign(reinterpret_cast<const char*>(rsp + 1), len - 1u);
  }
  return rsp[0] == 0;
}

}  // namespace ctldtest
