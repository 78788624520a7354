#pragma once

#include <cstdint>

// Result of every share-service, plug-in, transcode and upload-controller
// operation, and the error a media file carries. Code 26 is unassigned.
enum UploadError : int32_t {
  kUploadError_None = 0,
  kUploadError_Unknown = 1,
  kUploadError_InvalidParam = 2,
  kUploadError_InvalidServerParam = 3,
  kUploadError_AccessTokenUnset = 4,
  kUploadError_FileNotFound = 5,
  kUploadError_FileIO = 6,
  kUploadError_FileDriveDisconnected = 7,
  kUploadError_Authentication = 8,
  kUploadError_Registration = 9,
  kUploadError_Create = 10,
  kUploadError_Upload = 11,
  kUploadError_Complete = 12,
  kUploadError_Timeout = 13,
  kUploadError_ZUMI = 14,
  kUploadError_Canceled = 15,
  kUploadError_DuplicateRequest = 16,
  kUploadError_InternalServerError = 17,
  kUploadError_MissingFilename = 18,
  kUploadError_OutOfMem = 19,
  kUploadError_Network = 20,
  kUploadError_TranscodeError = 21,
  kUploadError_CollectionCreateError = 22,
  kUploadError_CollectionCreateErrorAuthentication = 23,
  kUploadError_ProcessUploadError = 24,
  kUploadError_CloudQuotaExceeded = 25,
  kUploadError_TryItemLater = 27,
  kUploadError_APIBusy = 28,
  kUploadError_MissingBrainRules = 29,
  kUploadError_BrainRulesError = 30,
  kUploadError_OutOfStorageSpace = 31,
  kUploadError_UnsupportedMediaType = 32,
  kUploadError_BadMediaMetadata = 33,
};

// The code's name, "kUploadError_Unknown" for codes the table does not list.
const char* uploadErrorToString(UploadError error);
