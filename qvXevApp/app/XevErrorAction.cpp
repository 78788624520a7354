#include "XevErrorAction.h"

#include "share/UploadError.h"

namespace {

constexpr XevErrorAction kActions[kXevLastUploadError + 1] = {
    kXevAction_Ignore,      // 0 None
    kXevAction_MarkFailed,  // 1 Unknown
    kXevAction_MarkFailed,  // 2 InvalidParam
    kXevAction_MarkFailed,  // 3 InvalidServerParam
    kXevAction_StopRun,     // 4 AccessTokenUnset
    kXevAction_Skip,        // 5 FileNotFound
    kXevAction_MarkFailed,  // 6 FileIO
    kXevAction_Ignore,      // 7 FileDriveDisconnected
    kXevAction_StopRun,     // 8 Authentication
    kXevAction_MarkFailed,  // 9 Registration
    kXevAction_MarkFailed,  // 10 Create
    kXevAction_MarkFailed,  // 11 Upload
    kXevAction_TryLater,    // 12 Complete (retried once per item first)
    kXevAction_StopRun,     // 13 Timeout
    kXevAction_Skip,        // 14 ZUMI
    kXevAction_StopRun,     // 15 Canceled
    kXevAction_Ignore,      // 16 DuplicateRequest
    kXevAction_MarkFailed,  // 17 InternalServerError
    kXevAction_Skip,        // 18 MissingFilename
    kXevAction_StopRun,     // 19 OutOfMem
    kXevAction_MarkFailed,  // 20 Network
    kXevAction_MarkFailed,  // 21 TranscodeError
    kXevAction_Ignore,      // 22 CollectionCreateError
    kXevAction_Ignore,      // 23 CollectionCreateErrorAuthentication
    kXevAction_MarkFailed,  // 24 ProcessUploadError
    kXevAction_StopRun,     // 25 CloudQuotaExceeded
    kXevAction_MarkFailed,  // 26 unassigned
    kXevAction_TryLater,    // 27 TryItemLater
    kXevAction_ServerBusy,  // 28 APIBusy
    kXevAction_StopRun,     // 29 MissingBrainRules
    kXevAction_StopRun,     // 30 BrainRulesError
    kXevAction_MarkFailed,  // 31 OutOfStorageSpace
    kXevAction_Skip,        // 32 UnsupportedMediaType
    kXevAction_Skip,        // 33 BadMediaMetadata
};

static_assert(kUploadError_BadMediaMetadata == kXevLastUploadError,
              "the table ends at the last upload error");

}  // namespace

bool XevUploadErrorValid(int code) {
  return code >= 0 && code <= kXevLastUploadError;
}

XevErrorAction XevActionForError(int code) {
  return XevUploadErrorValid(code) ? kActions[code] : kXevAction_StopRun;
}
