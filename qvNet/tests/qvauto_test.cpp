// The automation hook with a recording runner: which lines run, and that each
// runs as one argument of the qvsend script.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "netConf.h"
#include "netTest.h"
#include "qvauto.h"

namespace {

// The runner is a plain function and can't carry state, so its calls are collected here and
// cleared before each test.
std::vector<std::vector<std::string>> g_runs;

// Copies the words, since the argument strings need not outlive the call, and reports success
// without starting anything.
int recordRun(const char* const argv[]) {
  std::vector<std::string> words;
  for (int i = 0; argv[i] != nullptr; ++i) {
    words.emplace_back(argv[i]);
  }
  g_runs.push_back(words);
  return 0;
}

class QvautoTest : public nettest::NetTest {
 protected:
  void SetUp() override {
    NetTest::SetUp();
    g_runs.clear();
    // An array and not a literal: mkdtemp() writes the chosen name over the X characters.
    char dir[] = "/tmp/qvauto_test.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    path_ = dir_ + "/qvauto";
    conf_set(CONF_USER, "passphrase", "secret99");
  }
  void TearDown() override {
    // The file goes first, because rmdir() removes only an empty directory.
    std::remove(path_.c_str());
    rmdir(dir_.c_str());
    NetTest::TearDown();
  }
  void write(const std::string& content) {
    FILE* f = std::fopen(path_.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(content.c_str(), f);
    std::fclose(f);
  }
  // The buffer is exactly cap bytes long, so a small cap tests the limit on the line length.
  int run(int force, int cap = 1500) {
    std::vector<char> buf(static_cast<size_t>(cap));
    return qvauto_file(path_.c_str(), buf.data(), cap, force, recordRun);
  }
  std::string dir_;
  std::string path_;
};

TEST_F(QvautoTest, EachLineIsOneArgumentOfTheScript) {
  write("secret99 and anything\nSH 1\nx; reboot\n$(touch /tmp/owned) `id` | cat > f\n\nlast without newline");
  // The passphrase line is not run or counted, but the empty line is. Text after the passphrase on
  // the first line does no harm.
  EXPECT_EQ(run(0), 5);
  const std::vector<std::vector<std::string>> expected = {
      {QVSEND_SCRIPT, "SH 1"},
      {QVSEND_SCRIPT, "x; reboot"},
      {QVSEND_SCRIPT, "$(touch /tmp/owned) `id` | cat > f"},
      {QVSEND_SCRIPT, ""},
      {QVSEND_SCRIPT, "last without newline"},
  };
  EXPECT_EQ(g_runs, expected);
  EXPECT_TRUE(logged("qvauto > /usr/local/zelko/scripts/qvsend x; reboot"));
}

TEST_F(QvautoTest, FirstLineMustBeginWithThePassphrase) {
  for (const char* first : {"secret9\n", "Secret99\n", "\n", " secret99\n"}) {
    SCOPED_TRACE(first);
    write(std::string(first) + "SH 1\n");
    EXPECT_EQ(run(0), 0);
  }
  EXPECT_TRUE(g_runs.empty());
  // Without force a refused file leaves no log line; with force it does, as the next test shows.
  EXPECT_EQ(log(), "");
}

// The run after a rebuilt or reset configuration keeps the gate.
TEST_F(QvautoTest, ForceKeepsThePassphraseGate) {
  write("anything\nSH 1\r\n");
  EXPECT_EQ(run(1), 0);
  EXPECT_TRUE(g_runs.empty());
  EXPECT_TRUE(logged("first line is not the passphrase: nothing runs"));
  write("secret99\nSH 1\r\n");
  // The carriage return before the newline is not part of the argument.
  EXPECT_EQ(run(1), 1);
  ASSERT_EQ(g_runs.size(), 1u);
  EXPECT_EQ(g_runs[0][1], "SH 1");
}

TEST_F(QvautoTest, NoPassphraseRunsNothing) {
  // An empty passphrase would be a prefix of any first line, this empty one included, so it has to
  // count as none.
  write("\nSH 1\n");
  for (int force : {0, 1}) {
    conf_set(CONF_USER, "passphrase", nullptr);
    EXPECT_EQ(run(force), 0);
    conf_set(CONF_USER, "passphrase", "");
    EXPECT_EQ(run(force), 0);
  }
  EXPECT_TRUE(g_runs.empty());
}

TEST_F(QvautoTest, MissingFileRunsNothing) {
  EXPECT_EQ(run(1), 0);
}

TEST_F(QvautoTest, OverlongLineIsSkippedWhole) {
  write("secret99\n" + std::string(40, 'a') + "\nSH 1\n");
  // A buffer of 32 holds 31 characters and the closing zero. The 40 letters are dropped as a
  // whole, so their tail does not run as a line of its own.
  EXPECT_EQ(run(0, 32), 1);
  ASSERT_EQ(g_runs.size(), 1u);
  EXPECT_EQ(g_runs[0][1], "SH 1");
  EXPECT_TRUE(logged("line longer than 31 bytes skipped"));
}

}  // namespace
