// Programs killed and started again, over and over, leave no reply mailbox
// of an ended owner behind, and the camera's control API keeps answering.
//
// World: the whole system as testbed/sandbox/system-up starts it, the phone
// on its own network. Then:
// - the upload program, started as the offload supervisor starts it (its
//   program file in /usr/local/zelko/bin, working directory "/", no
//   arguments), is killed (SIGKILL) once it has made its control reply
//   mailbox, and started again, 5 times; each start removes what the one
//   killed before it left;
// - the offload supervisor, started with the command line system-up gives
//   it, is killed (SIGKILL) once it waits for messages, and started again,
//   25 times.
// Every reply mailbox left then belongs to a process that runs, and the
// phone's status and a setting answer 200.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "qvInstance.h"
#include "qvMailboxes.h"
#include "qvMboxSweep.h"
#include "qvtest/sandbox.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kOutput = "/tmp/system-up.out";
constexpr const char* kUploadProgram = "/usr/local/zelko/bin/qvXevApp";
constexpr int kUploadKills = 5;
constexpr int kSupervisorKills = 25;

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// The process exists and has not ended (a zombie has, and one being reaped
// shows X for a moment before it is gone).
bool runs(pid_t pid) {
  const std::string stat = qvtest::ReadFile("/proc/" + std::to_string(pid) + "/stat");
  const size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z' &&
         stat[close + 2] != 'X';
}

// The reply mailboxes whose owner does not run.
std::vector<std::string> endedOwners() {
  std::vector<std::string> names;
  DIR* dir = opendir(QVMBOX_DIR);
  while (dirent* entry = dir != nullptr ? readdir(dir) : nullptr) {
    const std::string name = std::string("/") + entry->d_name;
    const pid_t owner = qvMbox_reply_owner(name.c_str(), QVMBOX_REPLY_PREFIXES,
                                           sizeof QVMBOX_REPLY_PREFIXES / sizeof QVMBOX_REPLY_PREFIXES[0]);
    if (owner > 0 && !runs(owner)) {
      names.push_back(name);
    }
  }
  if (dir != nullptr) {
    closedir(dir);
  }
  return names;
}

std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) {
    text += " " + name;
  }
  return text;
}

std::string controlMailbox(pid_t pid) {
  return QVMBOX_QVCU_PREFIX + std::to_string(pid);
}

// The supervisor that holds its pid file, or -1.
pid_t supervisor() {
  const pid_t pid = static_cast<pid_t>(std::atoi(qvtest::ReadFile(QV_PIDFILE_YVO).c_str()));
  return pid > 0 && runs(pid) ? pid : -1;
}

// Its main thread is blocked in the receive of its loop.
bool waitsForMessages(pid_t pid) {
  std::istringstream in(qvtest::ReadFile("/proc/" + std::to_string(pid) + "/syscall"));
  long call = -1;
  return (in >> call) && call == SYS_mq_timedreceive;
}

// The HTTP status of a GET from the phone; 0 when curl got no answer.
int phoneGet(const std::string& path) {
  const std::string out = qvtest::RunOnPhone({"curl", "-s", "-o", "/dev/null", "--max-time", "20", "-w",
                                              "%{http_code}", "http://" + env("QV_CAMERA_ADDR") + path});
  return std::atoi(out.c_str());
}

TEST(ReplyMailboxes, KilledProgramsLeaveNoneOfAnEndedOwner) {
  qvtest::Process system =
      qvtest::Process::Start({env("QV_SOURCE_DIR") + "/testbed/sandbox/system-up"}, kOutput);
  ASSERT_TRUE(qvtest::WaitFor(
      [] { return qvtest::ReadFile(kOutput).find("camera is up") != std::string::npos; }, 240s))
      << qvtest::ReadFile(kOutput);
  ASSERT_EQ(200, phoneGet("/qv/qvControl/status"));
  EXPECT_EQ("", joined(endedOwners())) << "after the start";

  // The upload program runs from "/", as the supervisor starts it.
  ASSERT_EQ(0, chdir("/"));
  std::string killed;
  qvtest::Process upload;
  for (int start = 0; start <= kUploadKills; ++start) {
    SCOPED_TRACE("upload program start " + std::to_string(start + 1));
    upload = qvtest::Process::Start({kUploadProgram}, "/tmp/qvXevApp.out");
    ASSERT_GT(upload.pid(), 0);
    ASSERT_TRUE(qvtest::WaitFor([&] { return qvtest::MailboxExists(controlMailbox(upload.pid())); }, 60s))
        << qvtest::ReadFile("/tmp/qvXevApp.out");
    // Its start removed what the one killed before it left.
    if (!killed.empty()) {
      EXPECT_FALSE(qvtest::MailboxExists(killed));
    }
    if (start < kUploadKills) {
      const pid_t pid = upload.pid();
      ASSERT_NE(-1, upload.Stop(SIGKILL, 30000ms));
      killed = controlMailbox(pid);
    }
  }

  // The supervisor system-up started, then each one started here.
  ASSERT_TRUE(qvtest::WaitFor([] { return supervisor() > 0; }, 60s));
  qvtest::Process yvo = qvtest::Process::Attach(supervisor());
  for (int cycle = 0; cycle < kSupervisorKills; ++cycle) {
    SCOPED_TRACE("supervisor cycle " + std::to_string(cycle + 1));
    ASSERT_TRUE(
        qvtest::WaitFor([&] { return supervisor() == yvo.pid() && waitsForMessages(yvo.pid()); }, 60s))
        << qvtest::ReadFile("/run/qvsandbox/yvoDaemon.log");
    const pid_t pid = yvo.pid();
    yvo.Stop(SIGKILL, 30000ms);
    ASSERT_FALSE(runs(pid));
    yvo = qvtest::Process::StartDaemon({env("QV_BUILD_DIR") + "/yvoDaemon/yvoDaemon"});
    ASSERT_GT(yvo.pid(), 0) << "the supervisor did not start again";
  }
  ASSERT_TRUE(qvtest::WaitFor([&] { return supervisor() == yvo.pid() && waitsForMessages(yvo.pid()); }, 60s));

  EXPECT_EQ("", joined(endedOwners()));
  EXPECT_EQ(200, phoneGet("/qv/qvControl/status"));
  EXPECT_EQ(200, phoneGet("/qv/qvControl/setting/2/9"));
  EXPECT_TRUE(upload.Running());
  system.Stop();
}

}  // namespace
