/*
 * Sets up the timer and the Torvel manager, then turns each wake-up of select into one handled
 * event. Message and timer paths both end in state_machines_run, so the machine sees every event
 * at once. init_modules must run before btm_loop_pass, which waits on the descriptor it creates.
 */
#include "btmMain.h"

#include <sys/select.h>
#include <unistd.h>

#include <cerrno>

#include "btmHandlers.h"
#include "btmLog.h"
#include "btmRouter.h"
#include "camMgrCarriage.h"
#include "qvMbox.h"
#include "sm_helper.h"
#include "torvel.h"

int btm_init_devices() {
  return btm_devices_init();
}

int init_modules() {
  pBtMan->sm_timer_fd = -1;
  pBtMan->h_torvel = nullptr;
  for (uint8_t& b : pBtMan->identity_hash) {
    b = 0;
  }
  pBtMan->sm_timer_fd = sm_timer_create();
  if (pBtMan->sm_timer_fd < 0) {
    BTM_LOG(BTM_ERR, "sm_timer_create fails.");
    return -1;
  }
  pBtMan->h_torvel = init_torvel();
  if (pBtMan->h_torvel == nullptr) {
    BTM_LOG(BTM_ERR, "init_torvel failed");
  }
  get_bt_capabilities();
  BTM_LOG(BTM_INFO, "called.");
  return 0;
}

void state_machines_run() {
  BTM_ASSERT(pBtMan->h_torvel != NULL);
  torvel_sm_run(pBtMan->h_torvel);
}

void btm_handle_message(uint8_t* buf, int len, int size) {
  btm_route_message(buf, len, size);
  state_machines_run();
}

void btm_handle_timer() {
  BTM_LOG(BTM_INFO, "SM Timer triggered");
  sm_timer_timeout(pBtMan->sm_timer_fd);
  state_machines_run();
}

void btm_loop_pass(qvMboxAttr* inbox, uint8_t* buf, int size) {
  const int mq = static_cast<int>(inbox->mqd);
  const int timer = pBtMan->sm_timer_fd;
  fd_set rd;
  FD_ZERO(&rd);
  FD_SET(mq, &rd);
  FD_SET(timer, &rd);
  // select wants the highest descriptor plus one.
  if (select((mq > timer ? mq : timer) + 1, &rd, nullptr, nullptr, nullptr) == -1) {
    return;
  }
  if (FD_ISSET(mq, &rd)) {
    const int len = snqvMbox_receive(buf, size, inbox);
    btm_handle_message(buf, len, size);
  } else if (FD_ISSET(timer, &rd)) {
    uint64_t expirations = 0;
    // Reading the count makes the descriptor unreadable again; left unread, it would wake select
    // on every pass. EAGAIN only means no count was waiting, so it is not logged.
    if (read(timer, &expirations, sizeof expirations) < 0 && errno != EAGAIN) {
      BTM_LOG(BTM_ERR, "Error: timer read failed");
    }
    btm_handle_timer();
  }
}
