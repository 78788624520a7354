// The runner of outside programs: exactly the environment given, standard
// input at its end, output kept up to the buffer while the rest is drained,
// programs that cannot run, background starts; and finding programs by name.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "plaProc.h"
#include "plaRun.h"

namespace {

class RunTest : public testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/plarunXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
  }
  void TearDown() override {
    for (const std::string& f : files_) {
      std::remove(f.c_str());
    }
    rmdir(dir_.c_str());
  }
  std::string script(const std::string& name, const std::string& body) {
    std::string path = dir_ + "/" + name;
    std::ofstream(path) << "#!/bin/sh\n" << body;
    chmod(path.c_str(), 0755);
    files_.push_back(path);
    return path;
  }
  std::string dir_;
  std::vector<std::string> files_;
};

TEST_F(RunTest, ProgramSeesExactlyTheEnvironmentGiven) {
  char out[256];
  int status = -1;
  ASSERT_EQ(pla_run_capture({"/usr/bin/env"}, {"REQUEST_METHOD=GET", "PATH_INFO=a/b", "QUERY_STRING=p=1"},
                            out, sizeof out, &status),
            0);
  EXPECT_STREQ(out, "REQUEST_METHOD=GET\nPATH_INFO=a/b\nQUERY_STRING=p=1\n");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(RunTest, StandardInputEndsAtOnce) {
  char out[64];
  ASSERT_EQ(pla_run_capture({"/bin/cat"}, {}, out, sizeof out, nullptr), 0);
  EXPECT_STREQ(out, "");
}

TEST_F(RunTest, LargeOutputIsCutAndDrained) {
  // More than a pipe holds on both streams: the program must still end.
  const std::string p =
      script("big",
             "i=0\nwhile [ $i -lt 3000 ]; do echo 0123456789012345678901234567890123456789; "
             "echo eeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee >&2; i=$((i+1)); done\n");
  std::vector<char> out(2051, 'x');
  ASSERT_EQ(pla_run_capture({p}, {}, out.data(), out.size(), nullptr), 0);
  EXPECT_EQ(std::string(out.data()).size(), 2050u);
  EXPECT_EQ(std::string(out.data()).substr(0, 41), "0123456789012345678901234567890123456789\n");
}

// A program that leaves a child of its own holding its output: the runner
// returns once the program has ended, with what it wrote, and does not wait
// for the child's end of file.
TEST_F(RunTest, AChildLeftHoldingTheOutputIsNotWaitedFor) {
  const std::string pidFile = dir_ + "/child.pid";
  files_.push_back(pidFile);
  const std::string p = script("leaves", "echo before\nsleep 600 &\necho $! > " + pidFile + "\necho after\n");
  char out[64];
  int status = -1;
  ASSERT_EQ(pla_run_capture({p}, {}, out, sizeof out, &status), 0);
  EXPECT_STREQ(out, "before\nafter\n");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The child the program left goes now.
  std::ifstream file(pidFile);
  pid_t child = 0;
  ASSERT_TRUE(static_cast<bool>(file >> child));
  EXPECT_EQ(kill(child, SIGKILL), 0);
}

TEST_F(RunTest, ProgramThatCannotRunGivesEmptyOutput) {
  char out[16] = "x";
  const std::string notExecutable = dir_ + "/plain";
  std::ofstream(notExecutable) << "text";
  files_.push_back(notExecutable);
  for (const std::string& p : {dir_ + "/missing", notExecutable, dir_}) {
    SCOPED_TRACE(p);
    EXPECT_EQ(pla_run_capture({p}, {}, out, sizeof out, nullptr), 0);
    EXPECT_STREQ(out, "");
  }
  EXPECT_EQ(pla_run_capture({"relative"}, {}, out, sizeof out, nullptr), -1);
  EXPECT_EQ(pla_run_capture({}, {}, out, sizeof out, nullptr), -1);
}

TEST_F(RunTest, BackgroundProgramRunsOnItsOwn) {
  const std::string mark = dir_ + "/ran";
  const std::string go = dir_ + "/go";
  files_.push_back(mark);
  files_.push_back(go);
  // The program writes its mark only once the test says go (or after a
  // minute), so a start that waited for the program returns with the mark
  // already there, however slowly the machine runs.
  const std::string p = script("bg", "i=0\nwhile [ ! -e " + go +
                                         " ] && [ $i -lt 6000 ]; do sleep 0.01; i=$((i + 1)); done\n"
                                         "echo \"$1\" > " +
                                         mark + "\n");
  ASSERT_EQ(pla_run_background({p, "word with 'quotes'; rm -rf /"}), 0);
  EXPECT_NE(access(mark.c_str(), F_OK), 0) << "the start waited for the program";
  std::ofstream(go).close();
  std::string got;
  for (int i = 0; i < 3000 && got.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(mark);
    std::getline(in, got);
  }
  EXPECT_EQ(got, "word with 'quotes'; rm -rf /");
  // Nothing of ours is left to reap.
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(pla_run_background({"relative"}), -1);
}

TEST_F(RunTest, ProgramsFoundAndSignalledByName) {
  const std::string name = "plaprobe" + std::to_string(getpid() % 100000);
  const std::string copy = dir_ + "/" + name;
  files_.push_back(copy);
  {
    std::ifstream src("/bin/sleep", std::ios::binary);
    std::ofstream dst(copy, std::ios::binary);
    dst << src.rdbuf();
  }
  chmod(copy.c_str(), 0755);
  EXPECT_TRUE(pla_proc_find(name.c_str()).empty());
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    execl(copy.c_str(), copy.c_str(), "30", static_cast<char*>(nullptr));
    _exit(1);
  }
  bool ok = false;
  std::vector<pid_t> found;
  for (int i = 0; i < 300 && found.empty(); ++i) {
    found = pla_proc_find(name.c_str(), &ok);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(ok);
  ASSERT_EQ(found, std::vector<pid_t>{pid});
  EXPECT_EQ(pla_proc_signal(name.c_str(), SIGTERM), 1);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
  EXPECT_EQ(pla_proc_signal(name.c_str(), SIGTERM), 0);
}

}  // namespace
