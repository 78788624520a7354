// The loop's timer: first expiry after 10 s, then every second.
#include <gtest/gtest.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include "netLoop.h"

namespace {

TEST(LoopTimer, FirstTickAfterTenSecondsThenEverySecond) {
  int fd = net_timer_open();
  ASSERT_GE(fd, 0);
  struct itimerspec t = {};
  ASSERT_EQ(timerfd_gettime(fd, &t), 0);
  EXPECT_EQ(t.it_interval.tv_sec, 1);
  EXPECT_EQ(t.it_interval.tv_nsec, 0);
  EXPECT_GE(t.it_value.tv_sec, 9);
  EXPECT_LE(t.it_value.tv_sec, 10);
  close(fd);
}

}  // namespace
