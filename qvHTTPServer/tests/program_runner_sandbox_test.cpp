// The program runner: argument vectors reach the program word for word, the
// environment is exactly the one given, a background program is not waited
// for, and a program that cannot be started is reported. The programs are
// small scripts of the test's own.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "program_runner.h"
#include "qvtest/sandbox.h"

namespace {

using namespace std::chrono_literals;

// A script that writes its arguments, one per line, and REMOTE_ADDR to
// `out`. Given a `release` file, it first waits for that file to appear, for
// 20 s at most, before it finishes.
std::string script(const std::string& name, const std::string& out, const std::string& release = "") {
  const std::string path = "/tmp/" + name;
  std::ofstream(path) << "#!/bin/sh\n"
                      << "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > " << out << ".part\n"
                      << "printf 'REMOTE_ADDR=%s\\n' \"${REMOTE_ADDR-unset}\" >> " << out << ".part\n"
                      << "release='" << release << "' polls=0\n"
                      << "while [ -n \"$release\" ] && [ ! -e \"$release\" ] && [ $polls -lt 400 ]; do\n"
                      << "  sleep 0.05; polls=$((polls + 1))\n"
                      << "done\n"
                      << "mv " << out << ".part " << out << "\n";
  chmod(path.c_str(), 0755);
  return path;
}

TEST(ProgramRunner, BackgroundWithItsOwnEnvironment) {
  const std::string program = script("bg.sh", "/tmp/bg.out", "/tmp/bg.release");
  unlink("/tmp/bg.release");
  setenv("REMOTE_ADDR", "192.0.2.1", 1);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(qvhttp_run_background({program, "a b", "$(touch /tmp/owned)", ";id", "'\""},
                                  {"PATH=/usr/bin:/bin", "REMOTE_ADDR=10.5.5.100"}),
            0);
  // Not waited for: the script holds on until it is released, which only
  // comes after the call, or for 20 s when a call waited for it.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  std::ofstream("/tmp/bg.release").close();
  ASSERT_TRUE(qvtest::WaitFor([] { return access("/tmp/bg.out", F_OK) == 0; }, 5000ms));
  EXPECT_EQ(qvtest::ReadFile("/tmp/bg.out"), "a b\n$(touch /tmp/owned)\n;id\n'\"\nREMOTE_ADDR=10.5.5.100\n");
  EXPECT_NE(access("/tmp/owned", F_OK), 0);
  unsetenv("REMOTE_ADDR");
}

TEST(ProgramRunner, WaitAndFailures) {
  const std::string program = script("fg.sh", "/tmp/fg.out");
  EXPECT_EQ(qvhttp_run_wait({program, "x"}), 0);
  EXPECT_EQ(qvtest::ReadFile("/tmp/fg.out"), "x\nREMOTE_ADDR=unset\n");
  EXPECT_EQ(qvhttp_run_wait({"/bin/sh", "-c", "exit 3"}), 3);

  EXPECT_EQ(qvhttp_run_background({"/tmp/no-such-program"}, {}), -1);
  EXPECT_EQ(qvhttp_run_background({"relative/path"}, {}), -1);
  EXPECT_EQ(qvhttp_run_background({}, {}), -1);
  EXPECT_EQ(qvhttp_run_wait({"sh", "-c", "true"}), -1);
  // A program that cannot run in the waited form ends with 127.
  EXPECT_EQ(qvhttp_run_wait({"/tmp/no-such-program"}), 127);
}

}  // namespace
