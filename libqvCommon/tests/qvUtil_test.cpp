// URL escapes, trimming, whole reads and writes, model names, the card
// identifier (in a private directory) and the daemon start through a forked
// child.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "qvLog.h"
#include "qvUtil.h"
#include "qvUtilInternal.h"

namespace {

TEST(UtilTest, UnescapeUrl) {
  struct Case {
    const char* in;
    const char* out;
    int len;
  };
  // len counts decoded bytes: "a%20b%2fc" has 9 characters, and each of its two escapes shrinks
  // from three to one, leaving 5. A plus sign stays a plus sign and is not turned into a space.
  const Case cases[] = {
      {"a%20b%2fc", "a b/c", 5}, {"%41%61", "Aa", 2}, {"", "", 0},
      {"a+b", "a+b", 3},         {"100%", "100%", 4},  // too short: kept as it is
      {"x%4", "x%4", 3},                               // one digit before the end
      {"%zz", "S", 1},  // digits are not validated: 35 * 16 + 35 = 595, kept to 8 bits
      {"%7e%7E", "~~", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    char text[32];
    // Decoding rewrites the text in place, so each case needs a writable copy; a string literal
    // must not be passed.
    std::strcpy(text, c.in);
    int len = -1;
    unescapeUrl(text, &len);
    EXPECT_EQ(c.len, len);
    EXPECT_EQ(std::string(c.out, static_cast<size_t>(c.len)), std::string(text, static_cast<size_t>(len)));
    EXPECT_EQ('\0', text[len]);
  }
  // Without a length pointer nothing is decoded: "%41" stays as it is instead of becoming "A".
  char text[] = "%41";
  unescapeUrl(text, nullptr);
  EXPECT_STREQ("%41", text);
  int len = 7;
  unescapeUrl(nullptr, &len);
  EXPECT_EQ(7, len);
}

TEST(UtilTest, UnescapeStopsAtTheTerminator) {
  // "%4" then NUL then bytes that must not be read as a digit.
  char text[8] = {'%', '4', '\0', '1', '%', '4', '1', '\0'};
  int len = -1;
  unescapeUrl(text, &len);
  EXPECT_EQ(2, len);
  EXPECT_STREQ("%4", text);
  // The digit behind the terminator is neither used to complete "%4" nor moved.
  EXPECT_EQ('1', text[3]);
}

TEST(UtilTest, TextLengthDropsTrailingNulsAndRefusesInnerOnes) {
  // Values holding NULs are built with an explicit count, because a plain literal would end at the
  // first NUL. In the last case the trailing NUL is dropped first, and the two NULs before the x
  // then give -1.
  const struct {
    std::string value;
    int length;
  } cases[] = {
      {"videophoto", 10},
      {std::string("videophoto\0", 11), 10},
      {std::string("Ann\0\0\0", 6), 3},
      {std::string("\0", 1), 0},
      {"", 0},
      {std::string("a\0b", 3), -1},
      {std::string("\0\0x\0", 4), -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.size());
    EXPECT_EQ(qvTextLength(c.value.data(), static_cast<int>(c.value.size())), c.length);
  }
  EXPECT_EQ(qvTextLength(nullptr, 3), 0);
}

TEST(UtilTest, MarkupEscapeReplacesTheFiveSpecialCharacters) {
  EXPECT_EQ("", qvMarkupEscape(""));
  EXPECT_EQ("plain name.MP4", qvMarkupEscape("plain name.MP4"));
  EXPECT_EQ("&lt;a href=&quot;x&quot;&gt;&amp;&#39;&lt;/a&gt;", qvMarkupEscape("<a href=\"x\">&'</a>"));
  EXPECT_EQ("&amp;amp;", qvMarkupEscape("&amp;"));  // escaped once more, never taken as an entity
  // A NUL passes through like an ordinary character: the text is handled by its size, not by a
  // terminator.
  EXPECT_EQ(std::string("a\0b", 3), qvMarkupEscape(std::string("a\0b", 3)));
}

TEST(UtilTest, Trim) {
  char a[] = "  \tx y ";
  // The result points into the caller's buffer, here past two spaces and a tab; nothing is copied.
  EXPECT_EQ(a + 3, trim(a));
  char b[] = "   ";
  // Text made only of blanks gives a null pointer, not an empty string, so callers must test the
  // result before using it.
  EXPECT_EQ(nullptr, trim(b));
  char c[] = "x";
  EXPECT_EQ(c, trim(c));
  EXPECT_EQ(nullptr, trim(static_cast<char*>(nullptr)));
  // Only leading blanks are skipped; the trailing space is still there.
  EXPECT_STREQ("x y ", trim(a));
}

TEST(UtilTest, WholeReadsAndWrites) {
  int fds[2];
  ASSERT_EQ(0, pipe(fds));
  EXPECT_TRUE(qvWriteAll(fds[1], "01234", 5));
  EXPECT_TRUE(qvWriteAll(fds[1], "56789", 5));
  EXPECT_TRUE(qvWriteAll(fds[1], "", 0));
  // The reader sees the end of the data only once the write end is closed. With it open, the
  // second read, which asks for 12 bytes and finds 6, would wait forever.
  close(fds[1]);
  char buf[16] = {};
  EXPECT_EQ(4u, qvReadFull(fds[0], buf, 4));
  EXPECT_EQ(6u, qvReadFull(fds[0], buf + 4, sizeof buf - 4));  // short at the end of the data
  EXPECT_STREQ("0123456789", buf);
  EXPECT_EQ(0u, qvReadFull(fds[0], buf, sizeof buf));
  close(fds[0]);
  EXPECT_FALSE(qvWriteAll(-1, "x", 1));
  // A bad descriptor reads as 0 bytes, the same result as the end of the data, so the count alone
  // does not tell the two apart.
  EXPECT_EQ(0u, qvReadFull(-1, buf, sizeof buf));
}

TEST(UtilTest, WholeFiles) {
  char tmpl[] = "/tmp/qvwholeXXXXXX";
  ASSERT_NE(nullptr, mkdtemp(tmpl));
  const std::string dir = tmpl;
  const std::string path = dir + "/file";
  std::string text;
  EXPECT_FALSE(qvReadFileWhole(path, 100, &text)) << "missing";

  ASSERT_TRUE(qvWriteFileWhole(path, "first", 5, 0600));
  struct stat st;
  ASSERT_EQ(0, stat(path.c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);
  ASSERT_TRUE(qvWriteFileWhole(path, "second", 6, 0644));
  ASSERT_EQ(0, stat(path.c_str(), &st));
  // The mode of the latest write applies even though the file already existed with 0600.
  EXPECT_EQ(0644u, st.st_mode & 0777);
  EXPECT_NE(0, access((path + ".tmp").c_str(), F_OK)) << "no temporary file left";
  // The limit is inclusive: 6 bytes pass with a limit of 6 and fail with 5.
  EXPECT_TRUE(qvReadFileWhole(path, 6, &text));
  EXPECT_EQ("second", text);
  EXPECT_FALSE(qvReadFileWhole(path, 5, &text)) << "larger than the limit";
  EXPECT_FALSE(qvReadFileWhole(dir, 100, &text)) << "a directory";
  ASSERT_TRUE(qvWriteFileWhole(path, "", 0, 0644));
  EXPECT_FALSE(qvReadFileWhole(path, 100, &text)) << "empty";

  // A temporary name that is a link is not written through; the old
  // content stays.
  ASSERT_TRUE(qvWriteFileWhole(path, "kept", 4, 0644));
  const std::string victim = dir + "/victim";
  // The link points to a name that does not exist. Following it would create the victim file,
  // which the access check below would then find.
  ASSERT_EQ(0, symlink(victim.c_str(), (path + ".tmp").c_str()));
  // Cleared first, so a nonzero value afterwards comes from the refused write.
  errno = 0;
  EXPECT_FALSE(qvWriteFileWhole(path, "new", 3, 0644));
  EXPECT_NE(0, errno);
  EXPECT_NE(0, access(victim.c_str(), F_OK));
  EXPECT_TRUE(qvReadFileWhole(path, 100, &text));
  EXPECT_EQ("kept", text);
  EXPECT_FALSE(qvWriteFileWhole(dir + "/no/such/dir/file", "x", 1, 0644));

  std::string cmd = "rm -rf '" + dir + "'";
  EXPECT_EQ(0, std::system(cmd.c_str()));
}

TEST(UtilTest, ModelNames) {
  for (int id : {0, 1, 2, 3, 4, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 21, 22}) {
    EXPECT_NE(nullptr, get_model_name(id)) << id;
  }
  for (int id : {5, 9, 20, 23, -1, 100}) {
    EXPECT_EQ(nullptr, get_model_name(id)) << id;
  }
  EXPECT_STREQ("QV13", get_model_name(13));
  // The row after the last model carries id -1 as an end mark. Looking up -1 above still gives a
  // null pointer, so the mark itself is never returned as a model.
  EXPECT_EQ(-1, qvModelTable[QV_MODELS].id);
}

// Gives each test its own root. The MISC folder is only named here, not created, so a test can
// check that the code creates it. dir_ ends in a slash because "card" is appended directly.
class CardIdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qvcardXXXXXX";
    ASSERT_NE(nullptr, mkdtemp(tmpl));
    root_ = tmpl;
    dir_ = root_ + "/MISC/";
  }
  void TearDown() override {
    std::string cmd = "rm -rf '" + root_ + "'";
    EXPECT_EQ(0, std::system(cmd.c_str()));
  }
  // Returns the whole file, newlines included, or an empty string when it cannot be opened.
  std::string readFile() {
    std::ifstream f(dir_ + "card");
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  std::string root_, dir_;
};

TEST_F(CardIdTest, CreatesOnceAndKeepsIt) {
  char first[QV_CARD_ID_LEN];
  char second[QV_CARD_ID_LEN];
  const mode_t saved = umask(QV_DAEMON_UMASK);  // as a daemon runs
  ASSERT_EQ(0, qvCardIdAt(dir_.c_str(), first));
  // The umask belongs to the whole process, so it is put back before anything else creates files.
  umask(saved);
  struct stat st;
  ASSERT_EQ(0, stat(dir_.c_str(), &st));
  EXPECT_EQ(0u, st.st_mode & 0022) << std::oct << st.st_mode;  // not writable by others
  EXPECT_EQ(first, readFile());
  ASSERT_EQ(0, qvCardIdAt(dir_.c_str(), second));
  EXPECT_STREQ(first, second);
  // r * r - 1 of a 31-bit r: a decimal number without newline.
  long long id = std::strtoll(first, nullptr, 10);
  EXPECT_GE(id, 0);
  // Digits only also rules out a minus sign and a newline.
  EXPECT_EQ(std::string::npos, std::string(first).find_first_not_of("0123456789"));

  ASSERT_EQ(0, unlink((dir_ + "card").c_str()));
  ASSERT_EQ(0, qvCardIdAt(dir_.c_str(), second));
  EXPECT_EQ(second, readFile());
}

TEST_F(CardIdTest, ReadsTheFirstLine) {
  ASSERT_EQ(0, mkdir(dir_.c_str(), 0755));
  {
    // The inner block closes the stream, which flushes the text to disk before the identifier is
    // read back.
    std::ofstream f(dir_ + "card");
    f << "12345\nsecond line";
  }
  char out[QV_CARD_ID_LEN];
  ASSERT_EQ(0, qvCardIdAt(dir_.c_str(), out));
  // The first line as fgets leaves it: its newline stays.
  EXPECT_STREQ("12345\n", out);
  {
    std::ofstream f(dir_ + "card");
    f << "67890";
  }
  ASSERT_EQ(0, qvCardIdAt(dir_.c_str(), out));
  EXPECT_STREQ("67890", out);
  {
    std::ofstream f(dir_ + "card");
    f << std::string(40, '7');
  }
  ASSERT_EQ(0, qvCardIdAt(dir_.c_str(), out));
  // Forty digits come back as 31: the line is cut so that the terminator still fits in the buffer.
  EXPECT_EQ(std::string(31, '7'), out);
  {
    std::ofstream f(dir_ + "card");  // empty: a new identifier
  }
  ASSERT_EQ(0, qvCardIdAt(dir_.c_str(), out));
  EXPECT_NE("", readFile());
  EXPECT_EQ(out, readFile());
}

TEST_F(CardIdTest, Failures) {
  EXPECT_EQ(-1, qvCardIdAt(dir_.c_str(), nullptr));
  {
    std::ofstream f(root_ + "/MISC");  // a file where the folder should be
  }
  char out[QV_CARD_ID_LEN] = "junk";
  EXPECT_EQ(-1, qvCardIdAt(dir_.c_str(), out));
  // A failure replaces the old content with "0", so callers find a valid string even if they
  // ignore the result.
  EXPECT_STREQ("0", out);
  std::strcpy(out, "junk");
  // Only the last folder is created on demand; a missing parent is a failure.
  EXPECT_EQ(-1, qvCardIdAt((root_ + "/missing/MISC/").c_str(), out));
  EXPECT_STREQ("0", out);
}

// Runs daemon_init in a child; the detached grandchild reports through a pipe.
TEST(DaemonTest, ForksDetachesAndResets) {
  int fds[2];
  ASSERT_EQ(0, pipe(fds));
  // The fork keeps the test runner itself from being detached or ended by daemon_init.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(fds[0]);
    // Directory and umask are first set to values other than the expected ones, so the report
    // proves that daemon_init changed them.
    if (chdir("/tmp") != 0) {
      _exit(3);
    }
    umask(0);
    pid_t before = getpid();
    int rc = daemon_init();
    char cwd[256] = "";
    if (getcwd(cwd, sizeof cwd) == nullptr) {
      cwd[0] = '\0';
    }
    // umask can only be read by setting it; the call returns the previous value.
    mode_t mask = umask(0);
    char report[512];
    int n = std::snprintf(report, sizeof report, "rc=%d moved=%d leader=%d cwd=%s umask=%o", rc,
                          getpid() != before, getsid(0) == getpid(), cwd, static_cast<unsigned>(mask));
    if (write(fds[1], report, static_cast<size_t>(n)) != n) {
      _exit(4);
    }
    // _exit skips the exit handlers and buffered output inherited from the test runner, which must
    // not run a second time.
    _exit(0);
  }
  // The parent has to drop its own write end, or the read loop below would never reach the end of
  // the data.
  close(fds[1]);
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status));  // the parent side exits 0
  std::string report;
  char buf[256];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) {
    report.append(buf, static_cast<size_t>(n));
  }
  close(fds[0]);
  // moved=1 means the process id changed, and leader=1 that the process leads its own session. The
  // umask 022 prints as 22 because %o adds no leading zero.
  EXPECT_EQ("rc=0 moved=1 leader=1 cwd=/ umask=22", report);
}

}  // namespace
