// Starting, signalling and stopping child programs. World: a private
// directory holding the stand-in upload program under the names of both
// children; its scripts never send events, so no mailbox is involved.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "fakeCsi.h"
#include "yvoChildren.h"

namespace {

using namespace YVO;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool waitFor(const std::function<bool()>& done) {
  for (int i = 0; i < 500; ++i) {
    if (done()) {
      return true;
    }
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

class ChildPrograms : public ::testing::Test {
 protected:
  void SetUp() override {
    yvotest::Reset();
    char dir[] = "/tmp/yvo_children_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dir));
    dir_ = dir;
    for (const char* name : {kXEVExecutable, kMCExecutable}) {
      ASSERT_EQ(0, symlink(STANDIN_PATH, (dir_ + "/" + name).c_str()));
    }
    log_ = dir_ + "/uploader.log";
    script_ = dir_ + "/uploader.script";
    setenv("QV_UPLOADER_LOG", log_.c_str(), 1);
    setenv("QV_UPLOADER_SCRIPT", script_.c_str(), 1);
    children_.reset(new Children(&status_, dir_));
  }
  void TearDown() override {
    children_->killAll();
    for (const char* name : {kXEVExecutable, kMCExecutable, "uploader.log", "uploader.script"}) {
      unlink((dir_ + "/" + name).c_str());
    }
    rmdir(dir_.c_str());
  }
  void script(const std::string& text) { std::ofstream(script_) << text; }
  bool started() {
    return waitFor([this] { return readFile(log_).find("start") != std::string::npos; });
  }

  std::string dir_;
  std::string log_;
  std::string script_;
  YvoState state_ = kYvoState_OffloadingXEV;
  Status status_{&state_};
  std::unique_ptr<Children> children_;
};

TEST_F(ChildPrograms, ProgramPathsAreRelativeToTheRoot) {
  Children fromRoot(&status_, kXEVPath);
  EXPECT_EQ("usr/local/zelko/bin/qvXevApp", fromRoot.path(kUploader));
  EXPECT_EQ("usr/local/zelko/bin/qvMediaChecker", fromRoot.path(kChecker));
}

TEST_F(ChildPrograms, StartOnceThenStopWithAHangUp) {
  script("");
  ASSERT_EQ(0, children_->start(kUploader));
  const pid_t pid = children_->pid(kUploader);
  EXPECT_GT(pid, 0);
  EXPECT_EQ(1, children_->start(kUploader));  // already started: no second program
  EXPECT_EQ(pid, children_->pid(kUploader));
  ASSERT_TRUE(started());
  EXPECT_EQ(kChildRunning, children_->poll(kUploader));
  EXPECT_EQ(0, children_->stop(kUploader));
  EXPECT_EQ(0, children_->pid(kUploader));
  EXPECT_EQ("start\nSIGHUP\n", readFile(log_));
  EXPECT_EQ(-1, kill(pid, 0)) << "reaped";
  EXPECT_TRUE(yvotest::Actions().empty()) << "nothing to report";
}

TEST_F(ChildPrograms, ChildThatIgnoresTheHangUpIsKilledAfterThePolls) {
  script("ignore-hup\n");
  children_->setStopPolling(10, 32);
  ASSERT_EQ(0, children_->start(kChecker));
  ASSERT_TRUE(started());
  const auto begin = Clock::now();
  EXPECT_EQ(0, children_->stop(kChecker));
  EXPECT_GE(Clock::now() - begin, 310ms);  // 31 pauses
  EXPECT_EQ(0, children_->pid(kChecker));
  EXPECT_EQ(std::vector<std::string>{"87:77020014"}, yvotest::Actions());  // checker needed SIGKILL
}

// A supervisor started with the hang-up ignored or blocked (as under
// nohup) still ends a child that leaves SIGHUP as it found it, the way the
// new-media checker does, with the hang-up and not with SIGKILL.
TEST_F(ChildPrograms, HangUpEndsAChildOfASupervisorThatIgnoresIt) {
  const struct {
    const char* what;
    bool ignore;
    bool block;
  } cases[] = {{"ignored", true, false}, {"blocked", false, true}, {"both", true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    yvotest::Reset();
    unlink(log_.c_str());
    script("hup-as-started\n");
    children_->setStopPolling(10, 32);
    struct sigaction old;
    struct sigaction ignore = {};
    ignore.sa_handler = c.ignore ? SIG_IGN : SIG_DFL;
    sigaction(SIGHUP, &ignore, &old);
    sigset_t hup;
    sigset_t oldMask;
    sigemptyset(&hup);
    sigaddset(&hup, SIGHUP);
    pthread_sigmask(c.block ? SIG_BLOCK : SIG_UNBLOCK, &hup, &oldMask);
    const int rc = children_->start(kChecker);
    pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
    sigaction(SIGHUP, &old, nullptr);
    ASSERT_EQ(0, rc);
    ASSERT_TRUE(started());
    EXPECT_EQ(0, children_->stop(kChecker));
    EXPECT_EQ(0, children_->pid(kChecker));
    EXPECT_TRUE(yvotest::Actions().empty()) << "no SIGKILL was needed";
  }
}

TEST_F(ChildPrograms, ChildThatEndedIsReapedByTheFirstPoll) {
  script("exit 3\n");
  ASSERT_EQ(0, children_->start(kChecker));
  const pid_t pid = children_->pid(kChecker);
  ASSERT_TRUE(waitFor([pid] {
    const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    return close != std::string::npos && stat.compare(close, 3, ") Z") == 0;
  })) << "the child ended";
  const auto begin = Clock::now();
  EXPECT_EQ(0, children_->stop(kChecker));
  EXPECT_LT(Clock::now() - begin, 150ms);  // no 200 ms pause
}

TEST_F(ChildPrograms, EndedChildIsFoundByPolling) {
  children_.reset(new Children(&status_, dir_ + "/missing"));
  ASSERT_EQ(0, children_->start(kUploader));  // the fork works, the exec does not
  EXPECT_TRUE(waitFor([this] { return children_->poll(kUploader) == kChildEnded; }));
  EXPECT_FALSE(children_->running(kUploader));
  EXPECT_EQ(kChildNone, children_->poll(kUploader));
}

TEST_F(ChildPrograms, PauseAndResumeSignalTheUploader) {
  EXPECT_EQ(0, children_->pause());  // none runs: nothing to do
  EXPECT_EQ(0, children_->resume());
  script("");
  ASSERT_EQ(0, children_->start(kUploader));
  ASSERT_TRUE(started());
  EXPECT_EQ(0, children_->pause());
  ASSERT_TRUE(waitFor([this] { return readFile(log_).find("SIGUSR1") != std::string::npos; }));
  EXPECT_EQ(0, children_->resume());
  ASSERT_TRUE(waitFor([this] { return readFile(log_).find("SIGUSR2") != std::string::npos; }));
  EXPECT_TRUE(children_->running(kUploader));
}

TEST_F(ChildPrograms, SuspendKillsBoth) {
  script("ignore-hup\n");
  ASSERT_EQ(0, children_->start(kChecker));
  ASSERT_EQ(0, children_->start(kUploader));
  const pid_t a = children_->pid(kChecker);
  const pid_t b = children_->pid(kUploader);
  children_->killAll();
  EXPECT_FALSE(children_->running(kChecker));
  EXPECT_FALSE(children_->running(kUploader));
  EXPECT_EQ(-1, kill(a, 0));
  EXPECT_EQ(-1, kill(b, 0));
}

}  // namespace
