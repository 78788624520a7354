// A command the daemon does not answer (as before it has chosen its camera
// adapter): the client gives up after five waits of 3 s, and the reply that
// comes later is not taken as the next command's.
#include <mqueue.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "qvcontrol_if.h"
#include "qvtest/fake_ctld.h"
#include "qvtest/sandbox.h"

namespace {

using Clock = std::chrono::steady_clock;

using qvtest::Count;

TEST(LateReplyTest, TimeOutThenTheLateReplyIsDropped) {
  fakectld::FakeControlDaemon daemon;
  ASSERT_TRUE(daemon.ok());
  ASSERT_EQ(qvcontrol_interface_open(), 0);
  const std::string replyMailbox = "/to_QVCU" + std::to_string(getpid());

  const size_t mark = qvtest::SyslogMark();
  daemon.Script(fakectld::Silent());
  unsigned char reply[4] = {};
  const auto start = Clock::now();
  EXPECT_EQ(qvcontrol_send_command_param_response(QVCONTROL_GET_ALL_STATUS, nullptr, 0, reply, sizeof reply),
            -1);
  const auto elapsed = Clock::now() - start;
  EXPECT_GE(elapsed, std::chrono::milliseconds(14500));
  EXPECT_LT(elapsed, std::chrono::seconds(18));
  ASSERT_TRUE(qvtest::WaitForSyslog("qvcontrol_wait_response failed!", mark));
  EXPECT_EQ(Count(qvtest::Syslog().substr(mark), "Timed out on receive on message queue " + replyMailbox),
            5u);

  // The daemon's answer to the first command arrives now.
  ASSERT_TRUE(
      fakectld::SendTo(replyMailbox, fakectld::BuildReply(fakectld::AnswerWithData(-5, {0xDE, 0xAD}))));
  daemon.Script(fakectld::AnswerWithData(0, {0x0C, 0x0D}));
  EXPECT_EQ(
      qvcontrol_send_command_param_response(QVCONTROL_TRANSCODE_HISTORY, nullptr, 0, reply, sizeof reply), 0);
  EXPECT_EQ(reply[0], 0x0C);
  EXPECT_EQ(reply[1], 0x0D);
  EXPECT_EQ(daemon.Commands().size(), 2u);
  EXPECT_EQ(qvcontrol_interface_close(), 0);
}

}  // namespace
