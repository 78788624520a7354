// A camera that does not answer: the request gives up after five receives of
// two seconds, and the answer that comes later is not taken as the next
// request's.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "qvErrno.h"
#include "qvLog.h"
#include "qvMailboxes.h"
#include "qvc_commands.h"
#include "qvtest/fake_camera.h"
#include "qvtest/sandbox.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

constexpr const char* kReplyMailbox = "/to_qvtest";

TEST(RemoteApiTimeoutTest, NoAnswerGivesUpAfterTenSecondsAndTheLateAnswerIsDropped) {
  g_logLevel = UTIL_LOG_INFO;
  fakecam::FakeCameraRelay relay;
  ASSERT_TRUE(relay.ok());
  qvc_msg_q_context_t context;
  ASSERT_EQ(qvc_init_context(&context, kReplyMailbox), 0);

  relay.Script(fakecam::Silent());
  const size_t mark = qvtest::SyslogMark();
  const uint8_t* reply = nullptr;
  int length = 0;
  const auto start = Clock::now();
  EXPECT_EQ(qvc_send_remote_api_for_response(&context, 8, 11, &reply, &length), QV_ERR);
  const auto elapsed = Clock::now() - start;
  EXPECT_GE(elapsed, std::chrono::milliseconds(9500));
  EXPECT_LT(elapsed, std::chrono::seconds(13));
  EXPECT_EQ(length, 0);
  EXPECT_TRUE(qvtest::WaitForSyslog("qvmsg_send timeout waiting for response from /to_camera", mark));

  // The camera's answer to the first request arrives now, as the relay
  // delivers it.
  std::vector<fakecam::Request> requests = relay.Requests();
  ASSERT_EQ(requests.size(), 1u);
  ASSERT_TRUE(fakecam::SendTo(
      kReplyMailbox, fakecam::RequestBytes(5, "YY", {0, 8, 11, 0, 0}, QVMBOXtoCAMERA, kReplyMailbox)));
  relay.Script(fakecam::Talvik({0x11, 0x22}));
  ASSERT_EQ(qvc_send_remote_api_for_response(&context, 9, 2, &reply, &length), 0);
  EXPECT_EQ(Bytes(reply, reply + length), (Bytes{0x11, 0x22}));
  EXPECT_TRUE(qvtest::WaitForSyslog("clearing out queue 1 messages", mark));
  qvc_close_context(&context);
}

}  // namespace
