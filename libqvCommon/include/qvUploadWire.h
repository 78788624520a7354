// The numbers the upload chain's programs exchange: the events of the
// offload supervisor, which the new-media checker and the upload program
// send it as "EV" messages on "/to_yvo", and the media types that the media
// list hands the upload program and that the share service uploads. Every
// program names them through these enums.
#pragma once

#include <cstdint>

// The number an EV message carries (4 bytes, little-endian); numbers
// without a name (15, 34 and up) are invalid events.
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
  kYvoEvent_NOP = 26,  // the upload program sends none for it
  kYvoEvent_Terminate = 27,
  kYvoEvent_RequestPause = 28,
  kYvoEvent_Pause = 29,
  kYvoEvent_RequestResume = 30,
  kYvoEvent_Resume = 31,
  kYvoEvent_XEVOffloading = 32,
  kYvoEvent_Suspend = 33,
  kYvoEvent_Invalid = 34,
};

// Media kinds of the upload chain: the media list's items, the share
// service's records and the cloud's media. The media list produces 0 to 9;
// 10 is the share service's own.
enum MediaType : uint32_t {
  kMediaType_Photo = 0,
  kMediaType_Video = 1,
  kMediaType_Burst = 2,
  kMediaType_TimeLapse = 3,
  kMediaType_TimeLapseVideo = 4,
  kMediaType_LoopedVideo = 5,
  kMediaType_SessionFile = 6,
  kMediaType_ContinuousPhoto = 7,
  kMediaType_NightPhoto = 8,
  kMediaType_NightLapsePhoto = 9,
  kMediaType_PhotoInVideoPhoto = 10,
};
// The media list's name for the same codes.
using kMediaType = MediaType;
