// One pass of the main loop over a real inbox and the real timer
// descriptor: a message and an expired timer ready together are taken one
// per pass, the message first. The timer module reads the test's clock.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/timerfd.h>

#include <cstring>

#include "btmHandlers.h"
#include "btmMain.h"
#include "btmTest.h"
#include "qvMailboxes.h"
#include "qvMbox.h"
#include "sm_helper.h"

namespace {

using namespace btmtest;

int g_fired = 0;
void onTimer(sm_timer*, int32_t, void*) {
  ++g_fired;
}

class Loop : public BtmWorld {};

TEST_F(Loop, MessageFirstThenTheTimerOnTheNextPass) {
  qvMboxAttr inbox;
  qvMbox_unlink(QVMBOXtoBLE);
  ASSERT_EQ(qvMbox_rxopen(QVMBOXtoBLE, QVMSG_MAX_COUNT_MD, &inbox), 0);
  Take();

  sm_timer* slot = sm_timer_register(onTimer, nullptr);
  ASSERT_NE(slot, nullptr);
  ASSERT_EQ(sm_timer_start(slot, 1, 1), 0);
  Tick(1);
  // Make the descriptor readable at once, whatever the system's clock says.
  struct itimerspec its;
  std::memset(&its, 0, sizeof its);
  its.it_value.tv_nsec = 1;
  ASSERT_EQ(timerfd_settime(pBtMan->sm_timer_fd, 0, &its, nullptr), 0);
  struct pollfd p = {pBtMan->sm_timer_fd, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 2000), 1);

  const Bytes msg = Msg(14, "BP", {}, QVMBOXtoQVNET, QVMBOXtoBLE);
  qvMboxAttr tx;
  ASSERT_EQ(qvMbox_txopen(QVMBOXtoBLE, &tx), 0);
  ASSERT_EQ(qvMbox_send(msg.data(), static_cast<int>(msg.size()), &tx), 0);
  qvMbox_close(&tx);

  uint8_t buf[QVMSG_MAX];
  btm_loop_pass(&inbox, buf, sizeof buf);
  std::vector<Sent> sent = Take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].bytes, msg);
  EXPECT_EQ(g_fired, 0);

  btm_loop_pass(&inbox, buf, sizeof buf);
  EXPECT_EQ(g_fired, 1);
  EXPECT_TRUE(Take().empty());

  sm_timer_unregister(slot, onTimer, nullptr);
  qvMbox_close(&inbox);
  qvMbox_unlink(QVMBOXtoBLE);
}

}  // namespace
