// A daemon whose start sends to the network manager, started before the
// network manager made "/to_qvnet": the message of its start (sent once)
// cannot be sent, and the daemon ends after the ASSERT line of the failed
// open, instead of living on without it (the offload supervisor deaf in its
// subscribe state, the platform daemon without its CSI notices). World: no
// other program; each daemon alone, as the platform starts it.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <sstream>
#include <string>
#include <vector>

#include "qvMailboxes.h"
#include "qvtest/sandbox.h"

namespace {

using namespace std::chrono_literals;

struct Daemon {
  const char* name;
  std::vector<std::string> argv;
  bool detaches;
  const char* assertion;  // the condition of its ASSERT line
};

// The log from `mark` on has a line with the ASSERT mark and `condition`.
bool assertedSince(size_t mark, const std::string& condition) {
  return qvtest::WaitFor(
      [&] {
        std::istringstream log(qvtest::Syslog().substr(mark));
        for (std::string line; std::getline(log, line);) {
          if (line.find("ASSERT:") != std::string::npos && line.find(condition) != std::string::npos) {
            return true;
          }
        }
        return false;
      },
      15000ms);
}

TEST(PeerInbox, ADaemonStartedBeforeTheRouterEnds) {
  const std::vector<Daemon> daemons = {
      {"qvAth", {QVATH_PATH, "-n"}, false, "qvMbox_txopen(QVMBOXtoQVNET, &txqToQVnet) == 0"},
      {"qvPlatform", {QVPLATFORM_PATH}, true, "qvMbox_txopen(QVMBOXtoQVNET, &txqToQVnet) == 0"},
      {"yvoDaemon", {YVO_PATH}, true, "qvMbox_txopen(via, &txq) == 0"},
  };
  ASSERT_FALSE(qvtest::MailboxExists(QVMBOXtoQVNET));
  for (const Daemon& d : daemons) {
    SCOPED_TRACE(d.name);
    const size_t mark = qvtest::SyslogMark();
    const std::string out = std::string("/tmp/") + d.name + ".out";
    qvtest::Process p =
        d.detaches ? qvtest::Process::StartDaemon(d.argv, out) : qvtest::Process::Start(d.argv, out);
    EXPECT_TRUE(assertedSince(mark, d.assertion)) << qvtest::ReadFile(out);
    if (d.detaches) {
      EXPECT_TRUE(qvtest::WaitFor([&] { return !p.Running(); }, 15000ms)) << d.name << " still runs";
    } else {
      const int status = p.Wait(15000ms);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 255) << "wait status " << status;
    }
    p.Stop(SIGKILL);
  }
}

}  // namespace
