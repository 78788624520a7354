/*
 * Waits on the message queue and the timer with one select and turns whatever is ready into calls
 * to the daemon's modules. Before the first net_pass, net_inbox_open must have succeeded and
 * loop.timer_fd must hold the descriptor from net_timer_open, because each pass selects on both
 * and receives into the buffer sized here.
 */
#include "netLoop.h"

#include <sys/select.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <ctime>

#include "netIo.h"
#include "netSteps.h"
#include "netTables.h"
#include "qvLog.h"
#include "tftpService.h"

int net_timer_open() {
  int fd = timerfd_create(CLOCK_MONOTONIC, 0);
  if (fd == -1) {
    qvAssertLog(__FILE__, __func__, __LINE__, "(g_timer_fd = timerfd_create(CLOCK_MONOTONIC, 0)) != -1");
    return -1;
  }
  struct itimerspec first = {};
  first.it_value.tv_sec = NET_TIMER_FIRST_S;
  first.it_interval.tv_sec = NET_TIMER_INTERVAL_S;
  if (timerfd_settime(fd, 0, &first, nullptr) == -1) {
    qvAssertLog(__FILE__, __func__, __LINE__, "timerfd_settime(g_timer_fd, 0, &g_timerspec, NULL) != -1");
    // The caller gets only -1 on this path, so the descriptor would leak if it stayed open.
    close(fd);
    return -1;
  }
  return fd;
}

int net_inbox_open(NetLoop& loop) {
  if (qvMbox_rxopen(QVMBOXtoQVNET, QVMSG_MAX_COUNT_LG, &loop.inbox) != 0) {
    return -1;
  }
  // An inbox left by an earlier run keeps its message size; receive whole
  // messages of any size so that none can break the receive.
  long size = loop.inbox.attr.mq_msgsize > QVMSG_MAX ? loop.inbox.attr.mq_msgsize : QVMSG_MAX;
  loop.buf.assign(static_cast<size_t>(size), 0);
  return 0;
}

int net_pass(NetLoop& loop) {
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(loop.inbox.mqd, &readable);
  FD_SET(loop.timer_fd, &readable);
  int top = loop.inbox.mqd > loop.timer_fd ? loop.inbox.mqd : loop.timer_fd;
  // select wants the highest descriptor plus one: for 5 and 7 it gets 8.
  if (select(top + 1, &readable, nullptr, nullptr, nullptr) < 0) {
    return NET_PASS_FAILED;
  }
  int done = 0;
  if (FD_ISSET(loop.inbox.mqd, &readable)) {
    int len = snqvMbox_receive(loop.buf.data(), static_cast<int>(loop.buf.size()), &loop.inbox);
    // The buffer can be larger than QVMSG_MAX, but the capacity passed on stays QVMSG_MAX.
    process_arriving_message(loop.buf.data(), len, QVMSG_MAX);
    done |= NET_PASS_MESSAGE;
  }
  if (FD_ISSET(loop.timer_fd, &readable)) {
    // Ticks missed while busy are not made up.
    uint64_t expiries;
    // The read fetches the count of expiries and resets it; without it the descriptor would stay
    // readable and select would return at once. After three expiries it yields 3, yet the tick
    // steps run once.
    if (read(loop.timer_fd, &expiries, sizeof expiries) == static_cast<ssize_t>(sizeof expiries)) {
      traffic_tick();
      yysy_wait_tick();
      nra_countdown_tick();
      done |= NET_PASS_TICK;
    }
  }
  xev_sm_run();
  wireless_menu_run();
  nra_sm_run();
  bv_sm_run();
  json_save_pending();
  return done;
}
