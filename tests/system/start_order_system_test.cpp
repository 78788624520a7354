// The whole system as testbed/sandbox/system-up starts it loses no message
// of its start:
// - none to a mailbox that is not there yet: each program starts after the
//   peers its start sends to, and the Bluetooth daemon, which the Bluetooth
//   manager needs at its own start, keeps its start's messages until the
//   manager's inbox is there. A failed send shows in the system log as the
//   common library's failed open of the peer's mailbox.
// - none to a full mailbox: a sender that finds its peer's inbox full drops
//   the message with a "Mailbox Full" line in the system log. The largest
//   burst of the start is the network manager's answer to the Bluetooth
//   daemon's CSI registration: one notice per key and the reply, back to
//   back, to the Bluetooth manager's inbox, whose reader passes each on to
//   the daemon. The test makes the manager as slow as a loaded machine may:
//   it holds the manager (SIGSTOP) while the network manager answers, so the
//   whole answer and the notices of the keys set meanwhile wait unread in
//   "/to_ble". To hold it just then, it holds the daemon while it waits for
//   the manager's inbox, and the network manager while the manager passes
//   the daemon's start on. Then the start goes on as usual, and the log is
//   read once every mailbox is empty and the log stays as it is.
//
// The network manager starts first, as every other program's start talks
// to it: what its own start sends before any other inbox can exist is left
// out of the first check.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "qvMailboxes.h"
#include "qvtest/sandbox.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kOutput = "/tmp/system-up.out";

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// The processes of a program that run (a detached daemon included, the
// parent it left behind not).
std::vector<pid_t> processesOf(const std::string& name) {
  std::vector<pid_t> pids;
  DIR* proc = opendir("/proc");
  while (dirent* entry = proc != nullptr ? readdir(proc) : nullptr) {
    const pid_t pid = std::atoi(entry->d_name);
    if (pid <= 0) {
      continue;
    }
    // "<pid> (<name>) <state> ..."; the name is cut to 15 characters.
    const std::string stat = qvtest::ReadFile("/proc/" + std::string(entry->d_name) + "/stat");
    const size_t open = stat.find('(');
    const size_t close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 2 >= stat.size()) {
      continue;
    }
    if (stat.compare(open + 1, close - open - 1, name.substr(0, 15)) == 0 && stat[close + 2] != 'Z') {
      pids.push_back(pid);
    }
  }
  if (proc != nullptr) {
    closedir(proc);
  }
  return pids;
}

// Every mailbox there is, "/to_qvnet" and the like.
std::vector<std::string> mailboxes() {
  std::vector<std::string> names;
  DIR* dir = opendir("/dev/mqueue");
  while (dirent* entry = dir != nullptr ? readdir(dir) : nullptr) {
    if (entry->d_name[0] != '.') {
      names.push_back(std::string("/") + entry->d_name);
    }
  }
  if (dir != nullptr) {
    closedir(dir);
  }
  return names;
}

// Every process of the program has its main thread blocked in one of the
// system calls.
bool blockedIn(const std::string& program, std::initializer_list<long> calls) {
  const std::vector<pid_t> pids = processesOf(program);
  if (pids.empty()) {
    return false;
  }
  for (pid_t pid : pids) {
    // The number of the call it is blocked in, or "running".
    std::istringstream in(qvtest::ReadFile("/proc/" + std::to_string(pid) + "/syscall"));
    long call = -1;
    if (!(in >> call) || std::find(calls.begin(), calls.end(), call) == calls.end()) {
      return false;
    }
  }
  return true;
}

// The program waits in the select of its loop, and nothing is waiting in its
// inbox: it has done all it had to do for now. Each of these daemons waits
// for input in one select only, that of its loop.
bool waitsForInput(const std::string& program, const char* inbox) {
  return blockedIn(program, {SYS_select, SYS_pselect6}) && qvtest::MessagesWaiting(inbox) == 0;
}

// Each condition holds at two looks a little apart: a message on its way
// from one program to the next may be in neither inbox for a moment.
bool settled(const std::function<bool()>& idle, std::chrono::milliseconds timeout) {
  return qvtest::WaitFor(
      [&] {
        if (!idle()) {
          return false;
        }
        std::this_thread::sleep_for(50ms);
        return idle();
      },
      timeout);
}

// Processes held with SIGSTOP; whatever ends the test lets them go on.
class Holds {
 public:
  ~Holds() {
    for (pid_t pid : held_) {
      kill(pid, SIGCONT);
    }
  }
  void Hold(const std::string& program) {
    for (pid_t pid : processesOf(program)) {
      kill(pid, SIGSTOP);
      held_.push_back(pid);
    }
  }
  void Release(const std::string& program) {
    for (pid_t pid : processesOf(program)) {
      kill(pid, SIGCONT);
    }
  }

 private:
  std::vector<pid_t> held_;
};

TEST(StartOrder, NoMessageOfTheStartIsLost) {
  qvtest::Process system =
      qvtest::Process::Start({env("QV_SOURCE_DIR") + "/testbed/sandbox/system-up"}, kOutput);
  Holds holds;

  // The Bluetooth daemon is held while it waits for the manager's inbox and
  // the manager from the moment that inbox is there. Then the daemon goes on
  // to the end of its start, where its registration waits in the manager's
  // inbox with the rest of its start's messages.
  ASSERT_TRUE(qvtest::WaitFor([] { return qvtest::MailboxExists(QVMBOXtoFWK); }, 120s))
      << qvtest::ReadFile(kOutput);
  ASSERT_TRUE(qvtest::WaitFor(
      [] {
        return qvtest::MailboxExists(QVMBOXtoBLE) ||
               blockedIn("fernwick", {SYS_nanosleep, SYS_clock_nanosleep});
      },
      60s))
      << "the Bluetooth daemon neither waits for " << QVMBOXtoBLE << " nor has it";
  if (!qvtest::MailboxExists(QVMBOXtoBLE)) {
    holds.Hold("fernwick");
  }
  ASSERT_TRUE(qvtest::WaitFor([] { return qvtest::MailboxExists(QVMBOXtoBLE); }, 120s))
      << qvtest::ReadFile(kOutput);
  holds.Hold("qvBtMan");
  holds.Release("fernwick");
  ASSERT_TRUE(settled([] { return waitsForInput("fernwick", QVMBOXtoFWK); }, 60s))
      << "the Bluetooth daemon did not finish its start";

  // With the network manager held, the Bluetooth manager passes on what
  // waits in its inbox; the two Bluetooth programs settle.
  holds.Hold("qvNet");
  holds.Release("qvBtMan");
  ASSERT_TRUE(settled(
      [] { return waitsForInput("qvBtMan", QVMBOXtoBLE) && waitsForInput("fernwick", QVMBOXtoFWK); }, 60s))
      << "the Bluetooth manager did not pass on the start of the Bluetooth daemon";

  // The network manager answers the registration to a manager that does not
  // read; the manager goes on once the answer is in its inbox.
  holds.Hold("qvBtMan");
  holds.Release("qvNet");
  ASSERT_TRUE(settled([] { return waitsForInput("qvNet", QVMBOXtoQVNET); }, 60s))
      << "the network manager did not answer what waited in its inbox";
  std::printf("%ld messages waited in %s for the Bluetooth manager\n", qvtest::MessagesWaiting(QVMBOXtoBLE),
              QVMBOXtoBLE);
  holds.Release("qvBtMan");

  // The start is over once the phone reaches the HTTP server and every
  // program has done with what its start sent: every mailbox is empty and
  // the system log stays as it is for a while (a log that never comes to
  // rest is read as it stands after a minute).
  ASSERT_TRUE(qvtest::WaitFor(
      [] { return qvtest::ReadFile(kOutput).find("camera is up") != std::string::npos; }, 180s))
      << qvtest::ReadFile(kOutput);
  size_t logSize = 0;
  auto quietSince = std::chrono::steady_clock::now();
  qvtest::WaitFor(
      [&] {
        const size_t size = qvtest::SyslogMark();
        bool empty = true;
        for (const std::string& name : mailboxes()) {
          empty = empty && qvtest::MessagesWaiting(name) <= 0;
        }
        if (size != logSize || !empty) {
          logSize = size;
          quietSince = std::chrono::steady_clock::now();
        }
        return std::chrono::steady_clock::now() - quietSince >= 2s;
      },
      60s);

  // "<15>Dec 14 16:12:57 fernwick: [   qvMbox_txopen:  70] target
  // Mbox="/to_ble" errno="No such file or directory"".
  const std::regex failedOpen(
      R"re(^<[0-9]+>\S+ +[0-9]+ [0-9:]+ ([^:\[ ]+)(\[[0-9]+\])?: .*target Mbox="([^"]+)" errno="No such file or directory")re");
  // "<15>Dec 15 08:09:21 qvNet: [     qvMbox_send: 125] Mailbox Full:
  // mbox="/to_ble" >= 10 messages".
  const std::regex full(R"re(^<[0-9]+>\S+ +[0-9]+ [0-9:]+ ([^:\[ ]+)(\[[0-9]+\])?: .*Mailbox Full)re");
  std::istringstream log(qvtest::Syslog());
  for (std::string line; std::getline(log, line);) {
    std::smatch m;
    if (std::regex_search(line, m, full)) {
      ADD_FAILURE() << m[1] << " lost a message to a full mailbox: " << line;
      continue;
    }
    if (!std::regex_search(line, m, failedOpen)) {
      continue;
    }
    const std::string sender = m[1];
    const std::string mailbox = m[3];
    if (sender != "qvNet") {
      EXPECT_FALSE(qvtest::MailboxExists(mailbox))
          << sender << " sent to " << mailbox << " before it existed: " << line;
    }
  }
  system.Stop();
}

}  // namespace
