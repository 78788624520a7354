// The execute command with the runner played by the test: what would run,
// with which argument vector and environment, and that a refused entry
// stops the whole request before anything runs. In the sandbox, where
// "/usr/local/zelko/bin" holds the recorders of the outside programs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "command_execute.h"

namespace {

using Argv = std::vector<std::string>;

struct Call {
  std::string kind;  // "start", "run" or "pause"
  Argv argv;
  std::vector<std::string> env;
};

std::vector<Call> s_calls;
int s_startResult = 0;

int fakeStart(const Argv& argv, const std::vector<std::string>& env) {
  s_calls.push_back({"start", argv, env});
  return s_startResult;
}
int fakeRun(const Argv& argv) {
  s_calls.push_back({"run", argv, {}});
  return 0;
}
void fakePause(unsigned ms) {
  s_calls.push_back({"pause", {std::to_string(ms)}, {}});
}

const ExecuteRunner kFake = {fakeStart, fakeRun, fakePause};
const std::string kProgram = "/usr/local/zelko/bin/deDaveru";

class Execute : public ::testing::Test {
 protected:
  void SetUp() override {
    s_calls.clear();
    s_startResult = 0;
    execute_set_runner(&kFake);
  }
  void TearDown() override { execute_set_runner(nullptr); }
  std::vector<std::pair<std::string, Argv>> Calls() {
    std::vector<std::pair<std::string, Argv>> calls;
    for (const Call& c : s_calls) {
      calls.emplace_back(c.kind, c.argv);
    }
    return calls;
  }
};

TEST_F(Execute, ArgumentVectors) {
  const struct {
    const char* params;
    int rc;
    std::vector<std::pair<std::string, Argv>> calls;
  } cases[] = {
      {"p1=deDaveru&c1=start", -102, {{"start", {kProgram}}}},
      {"p1=deDaveru&a1=-i%2010.5.5.100%20-p%20%208554&c1=start",
       -102,
       {{"start", {kProgram, "-i", "10.5.5.100", "-p", "8554"}}}},
      {"p1=deDaveru&a1=\"name=cam_1\"&c1=start", -102, {{"start", {kProgram, "name=cam_1"}}}},
      // Literal quotes go before decoding, encoded ones come back after and
      // stay in the word: no shell takes them away. Other characters a
      // shell would read are plain bytes of their words.
      {"p1=deDaveru&a1=%22x%22&c1=start", -102, {{"start", {kProgram, "\"x\""}}}},
      {"p1=deDaveru&a1=$(id)%20it%27s%20*%20a\\b%20%60id%60&c1=start",
       -102,
       {{"start", {kProgram, "$(id)", "it's", "*", "a\\b", "`id`"}}}},
      {"p1=deDaveru&a1=a%0Ab&c1=start", -102, {{"start", {kProgram, "a", "b"}}}},
      {"p1=deDaveru&c1=stop",
       -102,
       {{"run", {"/usr/bin/killall", "-s", "SIGINT", "deDaveru"}},
        {"pause", {"50"}},
        {"run", {"/usr/bin/killall", "-9", "deDaveru"}}}},
      {"p1=deDaveru&a1=-x&c1=restart",
       -102,
       {{"run", {"/usr/bin/killall", "-s", "SIGINT", "deDaveru"}},
        {"pause", {"50"}},
        {"run", {"/usr/bin/killall", "-9", "deDaveru"}},
        {"start", {kProgram, "-x"}}}},
      // Entry 3 without entry 2 is not read.
      {"p1=deDaveru&c1=start&p3=deDaveru&c3=stop", -102, {{"start", {kProgram}}}},
      {"p1=deDaveru&c1=start&p2=deDaveru&a2=-v&c2=start",
       -102,
       {{"start", {kProgram}}, {"start", {kProgram, "-v"}}}},
      // A decoded NUL at the end of the arguments cuts nothing: it goes
      // ("%0" without a second digit and "%"00" once the quote is removed
      // are NULs too). A stop entry's arguments are never used.
      {"p1=deDaveru&a1=-x%00&c1=start", -102, {{"start", {kProgram, "-x"}}}},
      {"p1=deDaveru&a1=-x%0&c1=start", -102, {{"start", {kProgram, "-x"}}}},
      {"p1=deDaveru&a1=-x%\"00%00&c1=start", -102, {{"start", {kProgram, "-x"}}}},
      {"p1=deDaveru&c1=start&p2=deDaveru&a2=%00&c2=stop",
       -102,
       {{"start", {kProgram}},
        {"run", {"/usr/bin/killall", "-s", "SIGINT", "deDaveru"}},
        {"pause", {"50"}},
        {"run", {"/usr/bin/killall", "-9", "deDaveru"}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.params);
    s_calls.clear();
    EXPECT_EQ(handle_execute(c.params, nullptr, 0), c.rc);
    EXPECT_EQ(Calls(), c.calls);
  }
}

TEST_F(Execute, RefusedBeforeAnythingRuns) {
  const char* cases[] = {
      // The shell's operators.
      "p1=deDaveru&a1=x;touch%20/tmp/owned&c1=start",
      "p1=deDaveru&a1=x%3Btouch%20/tmp/owned&c1=start",
      "p1=deDaveru&a1=x|id&c1=start",
      "p1=deDaveru&a1=x%26%26id&c1=start",
      "p1=deDaveru&a1=%3C/etc/passwd&c1=start",
      "p1=deDaveru&a1=%3E/tmp/x&c1=start",
      // Names, command words, missing parts.
      "p1=..%2Fdata&c1=start",
      "p1=deDaveru..&c1=start",
      "p1=&c1=start",
      "c1=start",
      "p1=deDaveru",
      "p1=deDaveru&c1=",
      "p1=deDaveru&c1=launch",
      // A bad later entry refuses the earlier good ones too.
      "p1=deDaveru&c1=start&p2=deDaveru&a2=%7Cid&c2=start",
  };
  for (const char* params : cases) {
    SCOPED_TRACE(params);
    s_calls.clear();
    EXPECT_EQ(handle_execute(params, nullptr, 0), -3);
    EXPECT_TRUE(s_calls.empty());
  }
  const std::string longArgs = "p1=deDaveru&a1=" + std::string(1024, 'a') + "&c1=start";
  EXPECT_EQ(handle_execute(longArgs.c_str(), nullptr, 0), -3);
  EXPECT_TRUE(s_calls.empty());
  // Arguments with a decoded NUL that more of them follow, which would end
  // the program's argument there: "%00", "%0" without a second digit (the
  // character after it is taken with it), and "%"00" once the quote is
  // removed. Refused as malformed (-4, answered 400).
  for (const char* params :
       {"p1=deDaveru&a1=x%00y&c1=start", "p1=deDaveru&a1=x%\"00y&c1=start", "p1=deDaveru&a1=x%0zy&c1=start",
        "p1=deDaveru&a1=%00%00+&c1=start", "p1=deDaveru&c1=start&p2=deDaveru&a2=%00x&c2=stop"}) {
    SCOPED_TRACE(params);
    s_calls.clear();
    EXPECT_EQ(handle_execute(params, nullptr, 0), -4);
    EXPECT_TRUE(s_calls.empty());
  }
}

TEST_F(Execute, ProgramChecksAtRunTime) {
  // Not in the program folder; in it but not "deDaveru"; a path too long.
  EXPECT_EQ(handle_execute("p1=noSuchProgram&c1=start", nullptr, 0), -1);
  EXPECT_EQ(handle_execute("p1=qvDeviceManager&c1=start", nullptr, 0), -3);
  EXPECT_EQ(handle_execute("p1=qvDeviceManager&c1=stop", nullptr, 0), -3);
  EXPECT_EQ(handle_execute(("p1=" + std::string(40, 'd') + "&c1=start").c_str(), nullptr, 0), -1);
  EXPECT_TRUE(s_calls.empty());
  // A failing entry stops the later ones; earlier ones have run.
  EXPECT_EQ(
      handle_execute("p1=deDaveru&c1=start&p2=qvDeviceManager&c2=start&p3=deDaveru&c3=stop", nullptr, 0), -3);
  EXPECT_EQ(Calls(), (std::vector<std::pair<std::string, Argv>>{{"start", {kProgram}}}));
  s_calls.clear();
  s_startResult = -1;
  EXPECT_EQ(handle_execute("p1=deDaveru&c1=start", nullptr, 0), -1);
}

TEST_F(Execute, ClientAddressOnlyInTheChildsEnvironment) {
  setenv("REMOTE_ADDR", "192.0.2.1", 1);
  setenv("QV_EXECUTE_TEST", "kept", 1);
  const std::vector<std::string> env = execute_environment("10.5.5.100");
  size_t remote = 0;
  bool kept = false;
  for (const std::string& e : env) {
    remote += e.compare(0, 12, "REMOTE_ADDR=") == 0 ? 1 : 0;
    kept = kept || e == "QV_EXECUTE_TEST=kept";
  }
  EXPECT_EQ(remote, 1u);
  EXPECT_EQ(env.back(), "REMOTE_ADDR=10.5.5.100");
  EXPECT_TRUE(kept);
  unsetenv("REMOTE_ADDR");

  ASSERT_EQ(handle_execute("p1=deDaveru&c1=start", nullptr, 0), -102);
  ASSERT_EQ(s_calls.size(), 1u);
  EXPECT_EQ(s_calls[0].env, execute_environment(""));
  EXPECT_EQ(getenv("REMOTE_ADDR"), nullptr);
}

TEST(ExecuteArgs, Split) {
  std::vector<std::string> words;
  EXPECT_TRUE(execute_split_args("  -a  b\tc=1,2:3/x@y+z_w.v \"q\"\n$x ", &words));
  EXPECT_EQ(words, (std::vector<std::string>{"-a", "b", "c=1,2:3/x@y+z_w.v", "\"q\"", "$x"}));
  EXPECT_TRUE(execute_split_args("", &words));
  EXPECT_TRUE(words.empty());
  for (const char* bad : {"a;b", "a|b", "a&b", "<", ">"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(execute_split_args(bad, &words));
  }
  // A NUL would end its word, though strchr() finds the set's end.
  EXPECT_FALSE(execute_split_args(std::string("x\0y", 3), &words));
}

}  // namespace
