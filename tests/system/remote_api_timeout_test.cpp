// The slow end of the remote-API road, in a program of its own so that it
// runs beside the other system tests. World: see remote_api_world.h.
#include <mqueue.h>

#include <chrono>
#include <string>
#include <vector>

#include "qvErrno.h"
#include "qvMailboxes.h"
#include "qvc_commands.h"
#include "qvc_setup.h"
#include "remote_api_world.h"

namespace e2e {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

long waiting(qvc_msg_q_context_t* context) {
  struct mq_attr attr = {};
  return mq_getattr(context->rx_q, &attr) == 0 ? attr.mq_curmsgs : -1;
}

using RemoteApiTimeout = RemoteApiTest;

// The camera answers only after the five receives of two seconds have run
// out: the request gives up with -1 after about ten seconds, the late answer
// the relay still delivers waits in the reply mailbox, and the next request
// throws it away and takes its own.
TEST_F(RemoteApiTimeout, NoAnswerInTenSecondsGivesUpAndTheLateOneIsDrained) {
  ASSERT_TRUE(world().Script("mode 1 0; fault 1,4 delay 11500 count 1"));
  size_t mark = world().Mark();
  uint8_t mode = 0xff;
  uint8_t sub = 0xff;
  auto begin = Clock::now();
  EXPECT_EQ(qvc_app_get_mode_sub_mode(context(), &mode, &sub), QV_ERR);
  auto took = Clock::now() - begin;
  EXPECT_GE(took, 9900ms);
  EXPECT_LT(took, 11400ms);
  EXPECT_EQ(world().Received(QVMBOXtoCAMERA, mark).size(), 1u);

  ASSERT_TRUE(qvtest::WaitFor([&] { return waiting(context()) == 1; }, 3000ms));
  ASSERT_TRUE(world().Script("mode 2 1"));
  ASSERT_EQ(qvc_app_get_mode_sub_mode(context(), &mode, &sub), QV_OK);
  EXPECT_EQ(mode, 2);
  EXPECT_EQ(sub, 1);
  EXPECT_EQ(waiting(context()), 0);
}

using RemoteApiSuspend = RemoteApiTest;

// While the camera's suspend request is pending, the relay answers {2}
// itself and the library gives -103; nothing reaches the camera. It stays
// the last test of this program, as the daemon is then going to sleep.
TEST_F(RemoteApiSuspend, RequestsAreRefusedWhileASuspendIsRequested) {
  ASSERT_TRUE(world().Script("notice SU"));
  ASSERT_TRUE(qvtest::WaitFor([&] {
    size_t mark = world().Mark();
    int rc = qvc_app_set_mode(context(), 1);
    return rc == QV_ERR_NAK_OFF && world().Received(QVMBOXtoCAMERA, mark).empty();
  }));
  const uint8_t* reply = nullptr;
  int len = 0;
  EXPECT_EQ(qvc_send_remote_api_for_response(context(), REMOTE_GROUP_SYSTEM, REMOTE_SYSTEM_STATUS_GET, &reply,
                                             &len),
            QV_ERR_NAK_OFF);
  ASSERT_EQ(len, 1);
  EXPECT_EQ(reply[0], QVN_NACK_OFF);
}

}  // namespace
}  // namespace e2e
