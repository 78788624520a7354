// The client's open when the control daemon is missing: 12 attempts one
// second apart (about 12 s for the give-up case).
#include <fcntl.h>
#include <mqueue.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "qvcontrol_if.h"
#include "qvtest/fake_ctld.h"
#include "qvtest/sandbox.h"

namespace {

using Clock = std::chrono::steady_clock;

using qvtest::Count;

// Runs without any daemon, so each attempt fails. The time limits show that the client pauses
// between attempts, and the count of log lines shows how many it made.
TEST(OpenRetryTest, GivesUpAfterTwelveAttempts) {
  const std::string replyMailbox = "/to_QVCU" + std::to_string(getpid());
  const size_t mark = qvtest::SyslogMark();
  const auto start = Clock::now();
  EXPECT_EQ(qvcontrol_interface_open(), -1);
  const auto elapsed = Clock::now() - start;
  EXPECT_GE(elapsed, std::chrono::milliseconds(11500));
  EXPECT_LT(elapsed, std::chrono::seconds(15));

  ASSERT_TRUE(qvtest::WaitForSyslog("Interface open failed after multiple attempts", mark));
  EXPECT_EQ(Count(qvtest::Syslog().substr(mark), "mq_open() failed for '/to_qvCtlD'"), 12u);
  // Nothing is left open or created.
  mqd_t leftover = mq_open(replyMailbox.c_str(), O_RDONLY | O_NONBLOCK);
  // Opening without O_CREAT fails if the mailbox does not exist, so this shows that the failed
  // open left no reply mailbox behind.
  EXPECT_EQ(leftover, static_cast<mqd_t>(-1));
  EXPECT_EQ(qvcontrol_send_command_param_response(QVCONTROL_LOCATE, "\x01", 1, nullptr, 0), -1);
}

TEST(OpenRetryTest, FindsADaemonThatStartsDuringTheAttempts) {
  std::unique_ptr<fakectld::FakeControlDaemon> daemon;
  std::thread late([&] {
    // With attempts a second apart, those at about 0 and 1 s find nothing and a later one
    // succeeds.
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));  // the daemon's late start
    daemon.reset(new fakectld::FakeControlDaemon());
  });
  const auto start = Clock::now();
  const int rc = qvcontrol_interface_open();
  const auto elapsed = Clock::now() - start;
  // Joined before the first assertion, because leaving the test with a running thread would end
  // the program. The join also makes the daemon pointer safe to read here.
  late.join();
  ASSERT_EQ(rc, 0);
  EXPECT_GE(elapsed, std::chrono::milliseconds(1000));
  EXPECT_LT(elapsed, std::chrono::seconds(5));
  ASSERT_TRUE(daemon->ok());
  daemon->Script(fakectld::Answer(0));
  EXPECT_EQ(qvcontrol_send_command_param_response(QVCONTROL_LOCATE, "\x01", 1, nullptr, 0), 0);
  EXPECT_EQ(qvcontrol_interface_close(), 0);
}

}  // namespace
