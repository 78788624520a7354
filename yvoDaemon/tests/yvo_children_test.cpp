// Starting, signalling and stopping child programs. World: a private
// directory holding the stand-in upload program under the names of both
// children; its scripts never send events, so no mailbox is involved.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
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

bool waitFor(const std::function<bool()>& done, int tries = 500) {
  for (int i = 0; i < tries; ++i) {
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
    lock_ = dir_ + "/qvxevapp.pid";
    children_.reset(new Children(&status_, dir_, lock_));
  }
  void TearDown() override {
    children_->killAll();
    for (const char* name :
         {kXEVExecutable, kMCExecutable, "uploader.log", "uploader.script", "qvxevapp.pid"}) {
      unlink((dir_ + "/" + name).c_str());
    }
    rmdir(dir_.c_str());
  }
  void script(const std::string& text) { std::ofstream(script_) << text; }
  bool started() {
    return waitFor([this] { return readFile(log_).find("start") != std::string::npos; });
  }
  // Whether a process holds the upload program's lock.
  bool lockHeld() {
    const int fd = open(lock_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      return false;
    }
    const bool held = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    close(fd);
    return held;
  }
  // A process that holds the lock with its pid in the file, as the upload
  // program of an earlier supervisor does, until it is killed.
  pid_t lockHolder() {
    int ready[2];
    if (pipe(ready) != 0) {
      return -1;
    }
    const pid_t pid = fork();
    if (pid == 0) {
      close(ready[0]);
      const int fd = open(lock_.c_str(), O_RDWR | O_CREAT, 0644);
      const std::string text = std::to_string(getpid()) + "\n";
      if (fd < 0 || flock(fd, LOCK_EX) != 0 || ftruncate(fd, 0) != 0 ||
          pwrite(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size()) ||
          write(ready[1], "r", 1) != 1) {
        _exit(1);
      }
      for (;;) {
        pause();
      }
    }
    close(ready[1]);
    char r = 0;
    const bool held = pid > 0 && read(ready[0], &r, 1) == 1;
    close(ready[0]);
    if (pid > 0 && !held) {
      waitpid(pid, nullptr, 0);
    }
    return held ? pid : -1;
  }
  static void endHolder(pid_t pid) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }

  std::string dir_;
  std::string lock_;
  std::string log_;
  std::string script_;
  YvoState state_ = kYvoState_OffloadingXEV;
  Status status_{&state_};
  std::unique_ptr<Children> children_;
};

TEST_F(ChildPrograms, ProgramPathsAreRelativeToTheRoot) {
  Children fromRoot(&status_, kXEVPath, kXEVLockPath);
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
  // A pause between the polls far longer than a loaded machine ever holds
  // the stop up: a stop that paused before its first poll takes all of it.
  children_->setStopPolling(20000, 2);
  ASSERT_EQ(0, children_->start(kChecker));
  const pid_t pid = children_->pid(kChecker);
  ASSERT_TRUE(waitFor([pid] {
    const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    return close != std::string::npos && stat.compare(close, 3, ") Z") == 0;
  })) << "the child ended";
  const auto begin = Clock::now();
  EXPECT_EQ(0, children_->stop(kChecker));
  EXPECT_LT(Clock::now() - begin, 10s);  // no pause
}

TEST_F(ChildPrograms, EndedChildIsFoundByPolling) {
  children_.reset(new Children(&status_, dir_ + "/missing", lock_));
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

// The upload program holds its lock from its start to its end; the
// new-media checker takes no part in it.
TEST_F(ChildPrograms, TheUploaderHoldsItsLockForItsLife) {
  script("");
  ASSERT_EQ(0, children_->start(kChecker));
  ASSERT_TRUE(started());
  EXPECT_FALSE(lockHeld());
  ASSERT_EQ(0, children_->stop(kChecker));
  unlink(log_.c_str());
  ASSERT_EQ(0, children_->start(kUploader));
  ASSERT_TRUE(started());
  EXPECT_TRUE(lockHeld());
  EXPECT_EQ(std::to_string(children_->pid(kUploader)) + "\n", readFile(lock_));
  ASSERT_EQ(0, children_->stop(kUploader));
  EXPECT_FALSE(lockHeld());
}

// While an upload program of an earlier supervisor holds the lock, no
// second one starts: the start fails as a failed fork does (state error 7).
TEST_F(ChildPrograms, NoSecondUploaderWhileTheLockIsHeld) {
  const int orphan = open(lock_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(orphan, 0);
  ASSERT_EQ(0, flock(orphan, LOCK_EX));
  ASSERT_EQ(6, write(orphan, "54321\n", 6));
  script("");
  EXPECT_EQ(1, children_->start(kUploader));
  EXPECT_EQ(0, children_->pid(kUploader));
  EXPECT_FALSE(children_->running(kUploader));
  ASSERT_EQ(1u, yvotest::Actions().size());
  EXPECT_EQ("040307", yvotest::Actions()[0].substr(5)) << yvotest::Actions()[0];
  close(orphan);  // the other program ended
  ASSERT_EQ(0, children_->start(kUploader));
  EXPECT_TRUE(started());
}

// A supervisor started again while the upload program of the one before
// is still on its way out: the start sleeps until that program has ended,
// then starts its own. The holder is ended only once the start is seen
// waiting on it (a pidfd open in this process).
TEST_F(ChildPrograms, AStartWaitsForTheUploaderOfAnEarlierSupervisorToEnd) {
  const pid_t holder = lockHolder();
  ASSERT_GT(holder, 0);
  script("");
  children_->setLockWait(60000);
  std::atomic<bool> done{false};
  std::thread ender([&] {
    const auto limit = Clock::now() + 60s;
    while (!done && Clock::now() < limit) {
      bool waiting = false;
      if (DIR* fds = opendir("/proc/self/fd")) {
        while (const dirent* e = readdir(fds)) {
          char link[64] = {};
          const std::string path = std::string("/proc/self/fd/") + e->d_name;
          waiting = waiting || (readlink(path.c_str(), link, sizeof link - 1) > 0 &&
                                std::string(link).find("pidfd") != std::string::npos);
        }
        closedir(fds);
      }
      if (waiting) {
        break;
      }
      std::this_thread::sleep_for(5ms);
    }
    endHolder(holder);
  });
  const int rc = children_->start(kUploader);
  done = true;
  ender.join();
  ASSERT_EQ(0, rc) << "the start gave up while the earlier upload program ended";
  EXPECT_TRUE(started());
  EXPECT_TRUE(yvotest::Actions().empty());
  EXPECT_EQ(std::to_string(children_->pid(kUploader)) + "\n", readFile(lock_));
}

// An upload program that still runs when the wait is over: no second one
// starts (state error 7); once it has ended, the next start starts one.
TEST_F(ChildPrograms, NoSecondUploaderWhileAnUploaderRunsPastTheWait) {
  const pid_t holder = lockHolder();
  ASSERT_GT(holder, 0);
  script("");
  children_->setLockWait(200);
  const auto begin = Clock::now();
  EXPECT_EQ(1, children_->start(kUploader));
  EXPECT_GE(Clock::now() - begin, 200ms);
  EXPECT_FALSE(children_->running(kUploader));
  ASSERT_EQ(1u, yvotest::Actions().size());
  EXPECT_EQ("040307", yvotest::Actions()[0].substr(5)) << yvotest::Actions()[0];
  endHolder(holder);
  ASSERT_EQ(0, children_->start(kUploader));
  EXPECT_TRUE(started());
}

// A supervisor killed while its children run: they end with it, and the
// supervisor started again starts its upload program at once. The test
// process plays the new supervisor and adopts the old one's orphans, so it
// sees how they ended.
TEST_F(ChildPrograms, ChildrenEndWithAKilledSupervisor) {
  ASSERT_EQ(0, prctl(PR_SET_CHILD_SUBREAPER, 1));
  for (Child child : {kUploader, kChecker}) {
    SCOPED_TRACE(child == kUploader ? "upload program" : "new-media checker");
    unlink(log_.c_str());
    script("");
    int pipeFds[2];
    ASSERT_EQ(0, pipe(pipeFds));
    const pid_t supervisor = fork();
    ASSERT_GE(supervisor, 0);
    if (supervisor == 0) {
      close(pipeFds[0]);
      Children old(&status_, dir_, lock_);
      const pid_t pid = old.start(child) == 0 ? old.pid(child) : -1;
      const ssize_t sent = write(pipeFds[1], &pid, sizeof pid);
      (void)sent;
      for (;;) {
        pause();
      }
    }
    close(pipeFds[1]);
    pid_t program = -1;
    const ssize_t got = read(pipeFds[0], &program, sizeof program);
    close(pipeFds[0]);
    ASSERT_EQ(static_cast<ssize_t>(sizeof program), got);
    ASSERT_GT(program, 0);
    ASSERT_TRUE(started());
    ASSERT_EQ(0, kill(supervisor, SIGKILL));
    ASSERT_EQ(supervisor, waitpid(supervisor, nullptr, 0));
    int status = 0;
    const bool ended = waitFor([&] { return waitpid(program, &status, WNOHANG) == program; }, 2000);
    if (!ended) {
      kill(program, SIGKILL);
      waitpid(program, nullptr, 0);
    }
    ASSERT_TRUE(ended) << "the child outlived its supervisor";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    EXPECT_EQ(0, children_->start(child));
    EXPECT_EQ(0, children_->stop(child));
  }
  prctl(PR_SET_CHILD_SUBREAPER, 0);
}

}  // namespace
