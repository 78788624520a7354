/*
 * Turns state and event numbers into text for log lines through two tables indexed directly by the
 * number. A number that arrived in a message can be anything, so each lookup checks it before
 * indexing and falls back to text that shows the number. The event table also decides which
 * numbers count as events, because a null row marks a gap. Names come back by value, so one log
 * call can hold several without sharing a buffer.
 */
#include "yvoEvents.h"

#include <cstdio>

namespace YVO {

namespace {

// The position is the state's number, so the order must follow YvoState. The assert below compares
// only the count and would not notice two swapped names.
constexpr const char* kStateNames[] = {"kYvoState_Init",
                                       "kYvoState_Error",
                                       "kYvoState_Exit",
                                       "kYvoState_CSISubscribe",
                                       "kYvoState_CSIUnsubscribe",
                                       "kYvoState_NotTriggered",
                                       "kYvoState_Eval",
                                       "kYvoState_Entered",
                                       "kYvoState_NotEntered",
                                       "kYvoState_NraAcked",
                                       "kYvoState_CancelOkStayOn",
                                       "kYvoState_ConnectingToSink",
                                       "kYvoState_FailedStayOn",
                                       "kYvoState_OffloadingXEV",
                                       "kYvoState_OffloadingCG",
                                       "kYvoState_CompleteStayOn",
                                       "kYvoState_CompleteTurnOff",
                                       "kYvoState_Paused",
                                       "kYvoState_ConnectingToCloud",
                                       "kYvoState_EnumeratingMedia"};
static_assert(sizeof kStateNames / sizeof kStateNames[0] == kYvoState_Invalid, "one name per state");

// The null row keeps number 15 occupied. Without it kYvoEvent_XEVDelinked would move from 16 to 15
// and each later name would be logged for the wrong event.
constexpr const char* kEventNames[] = {"kYvoEvent_CSIRegisterAck",
                                       "kYvoEvent_CSIRegisterNack",
                                       "kYvoEvent_WMSRequestTrigger",
                                       "kYvoEvent_WMSRequestExit",
                                       "kYvoEvent_WMSRequestUXCancel",
                                       "kYvoEvent_WMSRequestPOff",
                                       "kYvoEvent_NraAck",
                                       "kYvoEvent_NraNack",
                                       "kYvoEvent_NetworkSearchingProvisioning",
                                       "kYvoEvent_NetworkConnected",
                                       "kYvoEvent_NetworkTimeout",
                                       "kYvoEvent_NetworkOwnerNotMe",
                                       "kYvoEvent_XEVConnected",
                                       "kYvoEvent_XEVComplete",
                                       "kYvoEvent_XEVConnectFailed",
                                       nullptr,
                                       "kYvoEvent_XEVDelinked",
                                       "kYvoEvent_XEVFailed",
                                       "kYvoEvent_XEVCloudFull",
                                       "kYvoEvent_XEVNetworkFail",
                                       "kYvoEvent_SDNotOk",
                                       "kYvoEvent_Tick",
                                       "kYvoEvent_MsgReceiveFailed",
                                       "kYvoEvent_NoNewMedia",
                                       "kYvoEvent_NewMedia",
                                       "kYvoEvent_NewMediaCheckFailed",
                                       "kYvoEvent_NOP",
                                       "kYvoEvent_Terminate",
                                       "kYvoEvent_RequestPause",
                                       "kYvoEvent_Pause",
                                       "kYvoEvent_RequestResume",
                                       "kYvoEvent_Resume",
                                       "kYvoEvent_XEVOffloading",
                                       "kYvoEvent_Suspend"};
// The null row counts too: 34 rows for the numbers 0 to 33. A new event placed before
// kYvoEvent_Invalid needs its row here or the build stops.
static_assert(sizeof kEventNames / sizeof kEventNames[0] == kYvoEvent_Invalid, "one row per event number");

}  // namespace

YvoName stateName(uint32_t state) {
  YvoName n;
  if (state < kYvoState_Invalid) {
    std::snprintf(n.text, sizeof n.text, "%s", kStateNames[state]);
  } else {
    // The cast prints numbers above the int range as negative: 0xFFFFFFFF gives "Invalid State:
    // -1". Even the longest such number fits the 48 bytes.
    std::snprintf(n.text, sizeof n.text, "Invalid State: %d", static_cast<int>(state));
  }
  return n;
}

// The range test must stay first, as it keeps the table read in bounds. 15 passes it and is turned
// down by its null row, while 34 never reaches the table.
bool eventIsValid(uint32_t event) {
  return event < kYvoEvent_Invalid && kEventNames[event] != nullptr;
}

// Asking eventIsValid rather than comparing the range alone keeps the null row from reaching "%s".
YvoName eventName(uint32_t event) {
  YvoName n;
  if (eventIsValid(event)) {
    std::snprintf(n.text, sizeof n.text, "%s", kEventNames[event]);
  } else {
    std::snprintf(n.text, sizeof n.text, "Invalid Event: %d", static_cast<int>(event));
  }
  return n;
}

}  // namespace YVO
