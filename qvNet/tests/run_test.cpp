// The runner of outside programs: stopping a child of run_child also ends
// what the child started (a super-server's servers, for instance).
#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "netRun.h"

namespace {

using namespace std::chrono_literals;

// Polls every 10 ms until `done` or `limit` passes.
template <typename F>
bool waitFor(F done, std::chrono::milliseconds limit) {
  for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
    if (done()) {
      return true;
    }
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

TEST(NetRun, StopEndsTheChildAndWhatItStarted) {
  // Orphans come to this process, so the grandchild can be waited for.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  char dir[] = "/tmp/qvnet_run_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string pidFile = std::string(dir) + "/grandchild";
  const char* argv[] = {"sh", "-c", "sleep 60 & echo $! > \"$0.new\" && mv \"$0.new\" \"$0\"; wait",
                        pidFile.c_str(), nullptr};
  int pid = run_child("/bin/sh", argv);
  ASSERT_GT(pid, 0);
  pid_t grandchild = 0;
  ASSERT_TRUE(waitFor(
      [&] {
        std::ifstream(pidFile) >> grandchild;
        return grandchild > 0;
      },
      10000ms));

  run_stop(pid);
  EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1);  // collected already
  int status = 0;
  // Reaped here once the child is gone, or by the child itself when the
  // grandchild died first and the child's wait collected it.
  bool ended = waitFor(
      [&] {
        return waitpid(grandchild, &status, WNOHANG) == grandchild ||
               (kill(grandchild, 0) != 0 && errno == ESRCH);
      },
      10000ms);
  EXPECT_TRUE(ended) << "the child's own child survived the stop";
  if (!ended) {
    kill(grandchild, SIGKILL);
    waitpid(grandchild, &status, 0);
  }
  unlink(pidFile.c_str());
  rmdir(dir);
}

}  // namespace
