// The share service's shared vocabulary: destinations and sharing levels,
// the media types' names (the codes are the upload chain's, qvUploadWire.h),
// the record of one medium to share, the cloud collection record, the
// caller's callback objects and their holder, and the derivative rule a
// media file keeps a copy of.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qvUploadWire.h"

// The destination of a share request: 0 the cloud; 1 and 2 have no plug-in.
typedef uint32_t ShareServiceType;
// Passed through to the destination unchanged (2: a library collection).
typedef uint32_t SharingLevel;

const char* mediaTypeToString(uint32_t type);

// The share service's record of one medium to share. A medium without a
// format of its own is "none": a photo then goes as it is, untranscoded.
struct MediaShareInfo {
  std::vector<std::string> fileNames;
  std::vector<std::string> preTranscodedFileNames;
  uint32_t mediaType = kMediaType_Photo;
  uint32_t mediaSubtype = 0;
  std::string zumi;
  std::string parentZumi;
  std::string mediumFormat = "none";
  std::string rotation;
  bool hasTelemetry = false;
  std::string telemetryJSON;
};
typedef std::vector<MediaShareInfo> ShareMediaList;

// A collection on the destination, held by its collection item and by every
// upload request queued with it (a retry may replace it while an upload
// into it runs): it goes with the last of them.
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
// that a rule produced keeps a copy of it. The cloud plug-in reads rules from
// the cloud's rule document and tests them against media
// (TranscodeRules.h of the cloud plug-in, which also defines RuleMatch's operations).
enum MatchOperator : uint32_t {
  kMatchOperator_LessThan = 0,
  kMatchOperator_LessOrEqual = 1,
  kMatchOperator_Equal = 2,
  kMatchOperator_GreaterThan = 3,
  kMatchOperator_GreaterOrEqual = 4,
  kMatchOperator_None = 5,
};

// One criterion of a rule: "any", "OP value" or "low OP name OP high".
struct RuleMatch {
  MatchOperator mOp = kMatchOperator_None;
  MatchOperator mOp2 = kMatchOperator_None;
  int32_t mIntValue = 0;
  int32_t mIntValue2 = 0;
  float mFloatValue = 0.0f;
  float mFloatValue2 = 0.0f;
  bool mIsRange = false;
  bool mIsAny = false;
  bool mIsSet = false;
  bool mIsFloat = false;

  // 0 when accepted (or "any"), -1 when rejected (then it stays unset).
  int set(const std::string& text);
  bool isSet() const { return mIsSet; }
  bool matches(int32_t value) const;
  bool matches(float value) const;
};

enum RuleMediaType : int32_t {
  kRuleMediaType_Video = 0,
  kRuleMediaType_Photo = 1,
  kRuleMediaType_Burst = 2,
  kRuleMediaType_TimeLapse = 3,
};
enum RuleAction : uint32_t {
  kRuleAction_Transcode = 0,
  kRuleAction_Passthru = 1,
  kRuleAction_Remove = 2,
  kRuleAction_ExtractImage = 3,
  kRuleAction_Unset = 4,
};
enum RuleContainer : uint32_t { kRuleContainer_Mp4 = 0, kRuleContainer_Jpg = 1, kRuleContainer_Unknown = 2 };
enum RuleVideoCodec : uint32_t { kRuleVideoCodec_H264 = 0, kRuleVideoCodec_Unknown = 1 };
enum RuleAudioCodec : uint32_t {
  kRuleAudioCodec_AAC = 0,
  kRuleAudioCodec_MP3 = 1,
  kRuleAudioCodec_Unknown = 2
};
enum RuleSizingPolicy : uint32_t {
  kRuleSizingPolicy_ShrinkToFit = 0,
  kRuleSizingPolicy_ResizeToLimit = 1,
  kRuleSizingPolicy_Unset = 2,
};

struct TranscodeRule {
  std::string mRuleName;
  std::string mLabel;
  std::vector<RuleMediaType> mMediaTypes;
  RuleMatch mVRes;
  RuleMatch mAspectRatio;
  RuleMatch mBitrate;
  RuleMatch mFps;
  RuleMatch mNumberOfItems;
  std::string mTaskType;
  uint32_t mTranscodeInto = 1;  // a DerivativeType: 0 image, 1 video
  std::string mDerivativeType;  // "proxy" or "source"
  RuleContainer mContainer = kRuleContainer_Unknown;
  RuleAction mVideoAction = kRuleAction_Unset;
  int32_t mVideoWidth = 0;  // -1 everywhere below: the medium's own value
  int32_t mVideoHeight = 0;
  int32_t mVideoBitrate = 0;  // bits per second
  RuleVideoCodec mVideoCodec = kRuleVideoCodec_Unknown;
  std::string mVideoCodecOptions;
  int32_t mFrameRateNumerator = 0;
  int32_t mFrameRateDenominator = 1;
  RuleSizingPolicy mVideoSizingPolicy = kRuleSizingPolicy_Unset;
  RuleAction mAudioAction = kRuleAction_Unset;
  RuleAudioCodec mAudioCodec = kRuleAudioCodec_Unknown;
  std::string mAudioCodecOptions;
  int32_t mAudioSampleRate = 0;
  int32_t mAudioBitrate = 0;
  int32_t mAudioChannels = 0;
  RuleAction mImageAction = kRuleAction_Unset;
  int32_t mImageWidth = 0;
  int32_t mImageHeight = 0;
  std::string mImageCodecOptions;
  RuleSizingPolicy mImageSizingPolicy = kRuleSizingPolicy_Unset;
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
// the caller lends its objects, and whoever keeps them keeps clones.
class UploadCallbacks {
 public:
  virtual ~UploadCallbacks() = default;

  GlobalCallerCallType_uint32_uint32_string* status = nullptr;
  GlobalCallerCallType_double_double_string* progress = nullptr;
  GlobalCallerCallType_double_string* transcodeProgress = nullptr;
};

class ShareServiceImpl;
// Clones of a holder's callbacks, owned and freed with this; a clone of
// another kind than its place expects is dropped.
class OwnedUploadCallbacks {
 public:
  OwnedUploadCallbacks() = default;
  explicit OwnedUploadCallbacks(const UploadCallbacks& from);
  // The objects, lent.
  UploadCallbacks lent() const;

  std::unique_ptr<GlobalCallerCallType_uint32_uint32_string> status;
  std::unique_ptr<GlobalCallerCallType_double_double_string> progress;
  std::unique_ptr<GlobalCallerCallType_double_string> transcodeProgress;
};

// Which of the share service's threads runs the caller, for log lines, and
// whether it runs inside a report a service makes to its client (a status,
// progress or share-state callback), and of which service. Calls that wait
// for a service's own threads, or for its lock, are refused from inside such
// a report of that same service: the thread making it may be the one they
// would wait for. A report of one service does not hold up another's.
namespace sharethread {

// "the caller's thread" unless one of the service's threads named itself.
const char* name();
// Names the calling thread; the text must outlive the thread.
void setName(const char* name);
bool named();

// Marks the calling thread as inside a client report of the service while
// it lives; a report whose service is not known (null) counts as one of
// every service.
class ClientReport {
 public:
  explicit ClientReport(const ShareServiceImpl* service);
  ~ClientReport();
  ClientReport(const ClientReport&) = delete;
  ClientReport& operator=(const ClientReport&) = delete;
};
// Inside a report of this service (or of one not known).
bool inClientReport(const ShareServiceImpl* service);

}  // namespace sharethread
