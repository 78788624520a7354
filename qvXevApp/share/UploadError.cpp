/*
 * Turns an upload error code into the name of its constant through a table whose positions are the
 * numeric codes, so entries must stay in code order and a gap needs a null placeholder.
 */
#include "share/UploadError.h"

#include <cstddef>

namespace {

// Indexed by code; the unassigned code 26 has no name of its own.
const char* const kNames[] = {
    "kUploadError_None",
    "kUploadError_Unknown",
    "kUploadError_InvalidParam",
    "kUploadError_InvalidServerParam",
    "kUploadError_AccessTokenUnset",
    "kUploadError_FileNotFound",
    "kUploadError_FileIO",
    "kUploadError_FileDriveDisconnected",
    "kUploadError_Authentication",
    "kUploadError_Registration",
    "kUploadError_Create",
    "kUploadError_Upload",
    "kUploadError_Complete",
    "kUploadError_Timeout",
    "kUploadError_ZUMI",
    "kUploadError_Canceled",
    "kUploadError_DuplicateRequest",
    "kUploadError_InternalServerError",
    "kUploadError_MissingFilename",
    "kUploadError_OutOfMem",
    "kUploadError_Network",
    "kUploadError_TranscodeError",
    "kUploadError_CollectionCreateError",
    "kUploadError_CollectionCreateErrorAuthentication",
    "kUploadError_ProcessUploadError",
    "kUploadError_CloudQuotaExceeded",
    nullptr,
    "kUploadError_TryItemLater",
    "kUploadError_APIBusy",
    "kUploadError_MissingBrainRules",
    "kUploadError_BrainRulesError",
    "kUploadError_OutOfStorageSpace",
    "kUploadError_UnsupportedMediaType",
    "kUploadError_BadMediaMetadata",
};

}  // namespace

const char* uploadErrorToString(UploadError error) {
  const auto code = static_cast<int64_t>(error);
  // The signed 64-bit value lets one range check refuse negative and too large codes before the
  // table is read. With 34 entries, code 33 gives kUploadError_BadMediaMetadata, while 34 and the
  // null slot 26 give kUploadError_Unknown.
  if (code < 0 || code >= static_cast<int64_t>(sizeof kNames / sizeof kNames[0]) || !kNames[code]) {
    return "kUploadError_Unknown";
  }
  return kNames[code];
}
