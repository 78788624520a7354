#include "XevState.h"

#include "XevLog.h"
#include "XevRecords.h"
#include "YvoEvent.h"
#include "qvCsiKeys.h"

void CloseYvoQueue(mqd_t queue) {
  if (queue != static_cast<mqd_t>(-1)) {
    mq_close(queue);
  }
}

XevStateReporter::XevStateReporter(mqd_t yvoQueue) : yvoQueue_(yvoQueue) {}

XevStateReporter::~XevStateReporter() {
  CloseYvoQueue(yvoQueue_);
}

void XevStateReporter::StateChange(uint32_t sub, uint32_t state, uint32_t cat, uint32_t err, uint32_t event) {
  zcore::AutoLock hold(&lock_);
  XEVStateErrorNotifier notifier;
  notifier.Notify(CSI_XEV_XEVA_STAER, static_cast<uint8_t>(sub), static_cast<uint8_t>(state),
                  static_cast<uint8_t>(cat), static_cast<uint8_t>(err));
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
  if (SendYvoEvent(yvoQueue_, event) == 0) {
    ReportXevError(1, 9);
    XEV_LOG_ERROR("[XEVC]::%s() Failed to notify YVO with event: %d\n", "StateChange", event);
  }
}
