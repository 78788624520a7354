// States and events of the offload supervisor, with their names as the log
// lines show them.
#pragma once

#include <cstdint>

namespace YVO {

enum YvoState : uint32_t {
  kYvoState_Init = 0,
  kYvoState_Error = 1,
  kYvoState_Exit = 2,
  kYvoState_CSISubscribe = 3,
  kYvoState_CSIUnsubscribe = 4,
  kYvoState_NotTriggered = 5,
  kYvoState_Eval = 6,
  kYvoState_Entered = 7,
  kYvoState_NotEntered = 8,
  kYvoState_NraAcked = 9,
  kYvoState_CancelOkStayOn = 10,
  kYvoState_ConnectingToSink = 11,
  kYvoState_FailedStayOn = 12,
  kYvoState_OffloadingXEV = 13,
  kYvoState_OffloadingCG = 14,
  kYvoState_CompleteStayOn = 15,
  kYvoState_CompleteTurnOff = 16,
  kYvoState_Paused = 17,
  kYvoState_ConnectingToCloud = 18,
  kYvoState_EnumeratingMedia = 19,
  kYvoState_Invalid = 20,
};

// The number an EV message carries; numbers without a name (15, 34 and up)
// are invalid events.
enum YvoEvent : uint32_t {
  kYvoEvent_CSIRegisterAck = 0,
  kYvoEvent_CSIRegisterNack = 1,
  kYvoEvent_WMSRequestTrigger = 2,
  kYvoEvent_WMSRequestExit = 3,
  kYvoEvent_WMSRequestUXCancel = 4,
  kYvoEvent_WMSRequestPOff = 5,
  kYvoEvent_NraAck = 6,
  kYvoEvent_NraNack = 7,
  kYvoEvent_NetworkSearchingProvisioning = 8,
  kYvoEvent_NetworkConnected = 9,
  kYvoEvent_NetworkTimeout = 10,
  kYvoEvent_NetworkOwnerNotMe = 11,
  kYvoEvent_XEVConnected = 12,
  kYvoEvent_XEVComplete = 13,
  kYvoEvent_XEVConnectFailed = 14,
  kYvoEvent_XEVDelinked = 16,
  kYvoEvent_XEVFailed = 17,
  kYvoEvent_XEVCloudFull = 18,
  kYvoEvent_XEVNetworkFail = 19,
  kYvoEvent_SDNotOk = 20,
  kYvoEvent_Tick = 21,
  kYvoEvent_MsgReceiveFailed = 22,
  kYvoEvent_NoNewMedia = 23,
  kYvoEvent_NewMedia = 24,
  kYvoEvent_NewMediaCheckFailed = 25,
  kYvoEvent_NOP = 26,
  kYvoEvent_Terminate = 27,
  kYvoEvent_RequestPause = 28,
  kYvoEvent_Pause = 29,
  kYvoEvent_RequestResume = 30,
  kYvoEvent_Resume = 31,
  kYvoEvent_XEVOffloading = 32,
  kYvoEvent_Suspend = 33,
  kYvoEvent_Invalid = 34,
};

// A name for a log line; long enough for the longest event name.
struct YvoName {
  char text[48];
};

// "kYvoState_Eval", or "Invalid State: %d" above 19.
YvoName stateName(uint32_t state);
// "kYvoEvent_Tick", or "Invalid Event: %d" above 33 and for 15.
YvoName eventName(uint32_t event);
// True for the numbers that name an event (0 to 33 without 15).
bool eventIsValid(uint32_t event);

}  // namespace YVO
