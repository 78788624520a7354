/*
 * Keeps the controller's state and passes its changes on to the offload supervisor. StateChange
 * holds one lock while it writes the record, settles the stored state and sends the event, so the
 * reports of several threads follow one another whole. SendEvent may therefore sleep with that
 * lock held; StopWaiting takes no lock and wakes it through an eventfd.
 */
#include "XevState.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>

#include "XevLog.h"
#include "XevRecords.h"
#include "YvoEvent.h"
#include "qvCsiKeys.h"

void CloseYvoQueue(mqd_t queue) {
  if (queue != static_cast<mqd_t>(-1)) {
    mq_close(queue);
  }
}

XevStateReporter::XevStateReporter(mqd_t yvoQueue)
    : yvoQueue_(yvoQueue), stopFd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

XevStateReporter::~XevStateReporter() {
  CloseYvoQueue(yvoQueue_);
  if (stopFd_ >= 0) {
    close(stopFd_);
  }
}

void XevStateReporter::StopWaiting() {
  if (stopFd_ >= 0) {
    // Nothing reads the eventfd back, so one write leaves it readable for good and ends later
    // waits as well as the present one.
    const uint64_t one = 1;
    ssize_t n;
    do {
      n = write(stopFd_, &one, sizeof one);
    } while (n < 0 && errno == EINTR);
  }
}

bool XevStateReporter::SendEvent(uint32_t event) {
  qvmsg_iobuf io;
  if (BuildYvoEvent(&io, event) <= 0) {
    return false;
  }
  // A deadline already past: a full mailbox answers at once, whether or
  // not the descriptor blocks, and the wait below sleeps on both causes.
  const struct timespec past = {0, 0};
  for (;;) {
    if (mq_timedsend(yvoQueue_, reinterpret_cast<const char*>(io.buf), io.len, 0, &past) == 0) {
      return true;
    }
    if (errno == EINTR) {
      continue;
    }
    if (errno != ETIMEDOUT && errno != EAGAIN) {
      return false;
    }
    struct pollfd fds[2] = {{yvoQueue_, POLLOUT, 0}, {stopFd_, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0 && errno != EINTR) {
      return false;
    }
    if (fds[1].revents != 0) {
      return false;
    }
  }
}

void XevStateReporter::StateChange(uint32_t sub, uint32_t state, uint32_t cat, uint32_t err, uint32_t event) {
  zcore::AutoLock hold(&lock_);
  XEVStateErrorNotifier notifier;
  notifier.Notify(CSI_XEV_XEVA_STAER, static_cast<uint8_t>(sub), static_cast<uint8_t>(state),
                  static_cast<uint8_t>(cat), static_cast<uint8_t>(err));
  // A failure stores the error state whatever state was passed in, while the record above still
  // carries the passed one. A retry note, or a transition with event 0, ends here with its record
  // written and nothing sent.
  if (cat == kXevCat_Failure || cat == kXevCat_InternalFailure) {
    state_.store(kXevState_Error);
  } else if (cat == kXevCat_Transition && event != 0) {
    state_.store(state);
  } else {
    return;
  }
  if (event == kYvoEvent_NOP) {
    return;
  }
  if (yvoQueue_ == static_cast<mqd_t>(-1)) {
    ReportXevError(1, 10);
    XEV_LOG_ERROR("[XEVC]::%s() IPC Yvo Q not created and event: %d occurred\n", "StateChange", event);
    return;
  }
  if (!SendEvent(event)) {
    ReportXevError(1, 9);
    XEV_LOG_ERROR("[XEVC]::%s() Failed to notify YVO with event: %d\n", "StateChange", event);
  }
}
