// The share service's shared vocabulary: destinations and sharing levels,
// media types, the record of one medium to share, the cloud collection
// record, the caller's callback objects and their holder, and the derivative
// rule a media file keeps a copy of.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The destination of a share request: 0 the cloud; 1 and 2 have no plug-in.
typedef uint32_t ShareServiceType;
// Passed through to the destination unchanged (2: a library collection).
typedef uint32_t SharingLevel;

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
const char* mediaTypeToString(uint32_t type);

// The share service's record of one medium to share.
struct MediaShareInfo {
  std::vector<std::string> fileNames;
  std::vector<std::string> preTranscodedFileNames;
  uint32_t mediaType = kMediaType_Photo;
  uint32_t mediaSubtype = 0;
  std::string zumi;
  std::string parentZumi;
  std::string mediumFormat;
  bool hasTelemetry = false;
  std::string telemetry;
};
typedef std::vector<MediaShareInfo> ShareMediaList;

// A collection on the destination; its owner deletes it.
class ShareCollection {
 public:
  virtual ~ShareCollection() = default;
  std::string title;
  std::string description;
  std::string activities;
  std::string viewUrl;
  std::string collectionId;
  SharingLevel sharingLevel = 0;
};

// One derivative rule of the cloud, a plain copyable value: every media file
// that a rule produced keeps a copy of it.
struct TranscodeRule {
  std::string mLabel;
  std::string mDerivativeType;
  std::string mTranscodeInto;
  std::vector<int32_t> mMediaTypes;
  int32_t mImageWidth = 0;
  int32_t mImageHeight = 0;
  int32_t mVideoWidth = 0;
  int32_t mVideoHeight = 0;
  int32_t mVideoBitrate = 0;
  uint32_t mFramerateNumerator = 0;
  uint32_t mFramerateDenominator = 1;
};

// A callback object: the caller writes the arguments of the next call into
// its members, then invokes Call, which reads them.
class GlobalCallerCallType {
 public:
  virtual ~GlobalCallerCallType() = default;
  virtual void Call() = 0;
  virtual GlobalCallerCallType* clone() const = 0;
};

// State reports: (state, error, job id).
class GlobalCallerCallType_uint32_uint32_string : public GlobalCallerCallType {
 public:
  uint32_t first = 0;
  uint32_t second = 0;
  std::string text;
};

// Upload progress: (bytes done, bytes in total, job id).
class GlobalCallerCallType_double_double_string : public GlobalCallerCallType {
 public:
  double first = 0.0;
  double second = 0.0;
  std::string text;
};

// Transcode progress: (percent, job id).
class GlobalCallerCallType_double_string : public GlobalCallerCallType {
 public:
  double value = 0.0;
  std::string text;
};

// One callback of each kind, any of them empty. The holder deletes nothing:
// whoever fills it decides who deletes the objects.
class UploadCallbacks {
 public:
  virtual ~UploadCallbacks() = default;
  // Stores a clone of each non-empty callback of the other holder, without
  // deleting what was held before.
  virtual void copyFrom(const UploadCallbacks& other);

  GlobalCallerCallType_uint32_uint32_string* status = nullptr;
  GlobalCallerCallType_double_double_string* progress = nullptr;
  GlobalCallerCallType_double_string* transcodeProgress = nullptr;
};
