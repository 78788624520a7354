// The sandbox gives each test a private camera world; these checks keep it
// honest: own hostname and /tmp, deep mailboxes, syslog caught, recorders.
#include <gtest/gtest.h>
#include <mqueue.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace {

// A file that cannot be opened reads as an empty string, so a missing file and an empty one look
// alike to the tests.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Reads the whole file again up to 200 times, 10 ms apart, so it gives up after about two seconds.
// A log that does not exist yet is simply tried again.
bool WaitForText(const std::string& path, const std::string& text) {
  for (int i = 0; i < 200; ++i) {
    if (ReadFile(path).find(text) != std::string::npos) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(Sandbox, OwnHostnameAndFreshTmp) {
  utsname u{};
  ASSERT_EQ(0, uname(&u));
  EXPECT_STREQ("camera", u.nodename);
  struct stat st {};
  EXPECT_EQ(0, stat("/tmp/fuse_b", &st));
  EXPECT_EQ(0, stat("/tmp/fuse_d", &st));
  EXPECT_EQ(1, getppid()) << "tests run as children of the sandbox's process 1";
}

TEST(Sandbox, MailboxesMayBeDeep) {
  EXPECT_EQ("100\n", ReadFile("/proc/sys/fs/mqueue/msg_max"));
  mq_attr attr{};
  // Linux lets an unprivileged process have only 10 messages by default, so a depth of 40 opens
  // only with the raised limit checked above.
  attr.mq_maxmsg = 40;
  attr.mq_msgsize = 1500;
  mqd_t q = mq_open("/to_sandbox_check", O_RDONLY | O_CREAT, 0664, &attr);
  ASSERT_NE(static_cast<mqd_t>(-1), q);
  // Closing drops only the descriptor; the queue's name lasts until it is unlinked.
  mq_close(q);
  mq_unlink("/to_sandbox_check");
}

TEST(Sandbox, SyslogReachesTheCatcher) {
  const char* log = std::getenv("QV_SYSLOG");
  ASSERT_NE(nullptr, log);
  openlog(nullptr, LOG_CONS, LOG_USER);
  syslog(LOG_DEBUG, "sandbox check %d", 4242);
  closelog();
  EXPECT_TRUE(WaitForText(log, "sandbox check 4242"));
}

TEST(Sandbox, OutsideProgramsOnlyRecord) {
  const char* log = std::getenv("QV_RECORDER_LOG");
  ASSERT_NE(nullptr, log);
  // The "&&" makes a zero status prove that both programs succeeded. The quoted argument arrives
  // as one word, which the record shows by escaping its space.
  ASSERT_EQ(0, std::system("/usr/sbin/reboot -f && /usr/sbin/iptables -A 'in put'"));
  std::string text = ReadFile(log);
  EXPECT_NE(std::string::npos, text.find("/usr/sbin/reboot -f\n"));
  EXPECT_NE(std::string::npos, text.find("/usr/sbin/iptables -A in\\ put\n"));
}

TEST(Sandbox, InstalledFilesLiveUnderTheSystemPrefix) {
  struct stat st {};
  EXPECT_EQ(0, stat("/usr/local/zelko/scripts/qvsend", &st));
  EXPECT_TRUE(st.st_mode & S_IXUSR);
}

}  // namespace
