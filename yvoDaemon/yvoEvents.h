// States of the offload supervisor, and the names of its states and events
// (qvUploadWire.h) as the log lines show them.
#pragma once

#include <cstdint>

#include "qvUploadWire.h"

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
