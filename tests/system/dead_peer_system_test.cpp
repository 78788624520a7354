// The phone's requests when a program behind them is gone. World:
// remote_api_world.h with the Wi-Fi manager qvAth beside it; the test
// holds the offload supervisor's pid-file lock while it stands for a
// running supervisor. Nothing restarts a program that died: each request
// whose peer is dead ends in a 500 error within the wait of the road it
// takes, and the system log names what did not answer once per outage, not
// once per request.
#include <fcntl.h>
#include <sys/file.h>
#include <syslog.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "csi.h"
#include "phone_road.h"
#include "qvInstance.h"
#include "qvMailboxes.h"
#include "qvtest/sandbox.h"
#include "remote_api_world.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

constexpr const char* kOffloadState = "/qv/qvControl/command/mobile_offload/get_state";
constexpr const char* kStatus = "/qv/qvControl/status";
constexpr const char* kWifiList = "/qv/qvControl/command/wireless/ssid/list";

using Reply = PhoneReply;

// One GET from the phone; status 0 when curl got no answer in 40 s.
Reply phoneGet(const std::string& path) {
  return PhoneGet(path, 40);
}

// The system log from `mark` on, holding every line that was sent before
// this call: the catcher takes the lines from one socket in the order they
// were sent, so once a line of the test's own, sent now, is in the log, so
// is every line the programs sent before their answers. Under load the log
// lags its writers by seconds.
std::string SyslogUntilNow(size_t mark) {
  static int marks = 0;
  const std::string line = "dead peer test: log up to here " + std::to_string(++marks);
  syslog(LOG_USER | LOG_INFO, "%s", line.c_str());
  EXPECT_TRUE(qvtest::WaitForSyslog(line, mark, 30000ms)) << qvtest::Syslog().substr(mark);
  std::string log = qvtest::Syslog().substr(mark);
  return log.substr(0, log.find(line));
}

std::string errorMessage(const std::string& text) {
  return "\"error_msg\": \"" + text + "\"";
}

// The offload supervisor's lock, held by the test while it stands for a
// running supervisor.
class SupervisorLock {
 public:
  bool Take() {
    fd_ = open(QV_PIDFILE_YVO, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    return fd_ >= 0 && flock(fd_, LOCK_EX | LOCK_NB) == 0;
  }
  void Release() {
    if (fd_ >= 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~SupervisorLock() { Release(); }

 private:
  int fd_ = -1;
};

class DeadPeer : public PhoneRoad {
 protected:
  void SetUp() override {
    PhoneRoad::SetUp();
    if (HasFatalFailure()) {
      return;
    }
    ASSERT_TRUE(supervisor_.Take());
  }

  SupervisorLock supervisor_;
};

// The offload state is what CSI holds: the supervisor's pid-file lock does
// not change the answer.
TEST_F(DeadPeer, OffloadStateIsAnsweredWithOrWithoutTheSupervisor) {
  Reply up = phoneGet(kOffloadState);
  EXPECT_EQ(up.status, 200) << up.body;
  EXPECT_NE(up.body.find("\"mobile_offload_state\":"), std::string::npos) << up.body;

  supervisor_.Release();
  Reply down = phoneGet(kOffloadState);
  EXPECT_EQ(down.status, 200) << down.body;
  EXPECT_NE(down.body.find("\"camera_busy\":"), std::string::npos) << down.body;
  ASSERT_TRUE(supervisor_.Take());
}

// Each program killed in turn (the table's order: what a later row needs
// stays up until its turn). Every request of a row fails with a 500; the
// system log names the peer once.
TEST_F(DeadPeer, RequestsNameWhatDidNotAnswer) {
  struct Case {
    const char* peer;
    std::function<void()> kill;
    std::vector<const char*> paths;
    const char* named;                 // the mailbox that did not answer
    std::chrono::milliseconds within;  // the wait of the road, and a margin
  };
  const std::vector<Case> cases = {
      // The control daemon waits 10 s for the Wi-Fi manager; the list is
      // not asked again once it stayed silent.
      {"qvAth", [] { ath_->Stop(SIGKILL); }, {kWifiList}, QVMBOXtoATH, 13000ms},
      // The control daemon waits 10 s for the camera. The offload state
      // needs the camera's busy flag from the status.
      {"camsim", [] { world_->StopCamsim(SIGKILL); }, {kOffloadState, kStatus}, QVMBOXtoCAMERA, 13000ms},
      // The control library waits 15 s for the control daemon.
      {"qvControlD", [] { world_->StopControlDaemon(SIGKILL); }, {kStatus}, QVMBOXtoQVCTLD, 18000ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.peer);
    const size_t mark = qvtest::SyslogMark();
    c.kill();
    for (const char* path : c.paths) {
      SCOPED_TRACE(path);
      Reply r = phoneGet(path);
      EXPECT_EQ(r.status, 500) << r.body;
      EXPECT_NE(r.body.find(errorMessage("500 Internal Server Error\\r\\n")), std::string::npos) << r.body;
      EXPECT_LT(r.answered, c.within) << r.answered.count() << " ms of " << r.took.count() << " ms";
    }
    const std::string log = SyslogUntilNow(mark);
    EXPECT_EQ(qvtest::Count(log, std::string("no answer from ") + c.named + ";"), 1u) << log;
  }
}

}  // namespace
}  // namespace e2e
