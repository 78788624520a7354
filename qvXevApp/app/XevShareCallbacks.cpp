#include "XevShareCallbacks.h"

#include <cmath>
#include <cstring>
#include <string>

#include "XevLog.h"
#include "XevRecords.h"
#include "qvCsiKeys.h"
#include "qvLog.h"

namespace {

constexpr uint8_t kEventMeasure = 't';
constexpr uint8_t kEventValue = 'u';

constexpr uint8_t kMeasureTranscodedSize = 2;
constexpr uint8_t kMeasureTranscodeTime = 3;
constexpr uint8_t kMeasureTranscodedUpload = 4;
constexpr uint8_t kMeasurePhotoUpload = 5;

// A measured value: 't' [measure, byte count], then 'u' with the value's
// low bytes, most significant first.
void SendMeasure(XEVAnalytics& analytics, uint8_t measure, uint32_t value, int bytes) {
  const uint8_t le[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                         static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
  // The announcement and its value go out together: a report of another
  // thread never lands between them.
  zcore::AutoLock hold(&CsiLock());
  analytics.SendEvent(kEventMeasure, measure, static_cast<uint8_t>(bytes), 0, 2);
  analytics.SendEventBytes(kEventValue, le, bytes);
}

// The path relative to the media root, or "" when it does not lie under it.
std::string RelativeName(const std::string& path) {
  if (path.size() > kXevMediaRootLength && path.compare(0, kXevMediaRootLength, kXevMediaRoot) == 0) {
    return path.substr(kXevMediaRootLength);
  }
  return "";
}

// The low byte of the integer part of a percentage.
uint8_t PercentByte(double value) {
  if (!(value > 0.0)) {
    return 0;
  }
  return static_cast<uint8_t>(static_cast<uint32_t>(value));
}

void WriteProgress(XevStationController* controller, uint32_t key, uint32_t percent) {
  char text[kXevProgressTextSize];
  controller->FormatProgress(percent, text);
  CsiSetLocked(key, text, kXevProgressTextSize);
}

}  // namespace

void UploadStatusCallback::Call() {
  if (static_cast<int>(first) == lastStatus_) {
    return;
  }
  XevJobStatus status;
  if (!share_->GetUploadStatus(text, &status)) {
    // A late report for a job the share service has already dropped (one
    // just cancelled, for example): the controller has moved on, and the
    // run it is carrying out must not end for it.
    ReportXevError(1, 45);
    XEV_LOG_ERROR("[XEVSCB]::%s() jobid: %s is not valid\n", "Call", text.c_str());
    return;
  }
  std::string zumi;
  std::string fileName;
  if (!status.items.empty()) {
    zumi = status.items[0].zumi;
    fileName = status.items[0].filename;
  }
  const std::string relative = RelativeName(fileName);
  switch (first) {
    case kXevShare_Queued:
      if (zumi.empty()) {
        // A file outside the media root is named by its whole path.
        controller_->SetCurrentItemName("BAD-ZUMI:" + (relative.empty() ? fileName : relative));
      } else {
        controller_->SetCurrentItemName(zumi);
      }
      controller_->ItemEnqueuedInShareService();
      break;
    case kXevShare_Uploaded:
      SendItemAnalytics(status);
      if (!relative.empty()) {
        controller_->UploadItemComplete(relative, zumi);
      } else {
        ReportXevError(1, 48);
        XEV_LOG_ERROR("[XEVSCB]::%s filename was corrupt: %s\n", "Call", qvLogEscape(fileName).c_str());
        controller_->UploadItemComplete("", zumi);
      }
      WriteProgress(controller_, CSI_XEV_UPLOAD_PROGRESS, 100);
      break;
    case kXevShare_Error: {
      std::string name = fileName;
      if (!relative.empty()) {
        name = relative;
        if (zumi.empty()) {
          zumi = "BAD-ZUMI:" + relative;
          ReportXevError(1, 46);
          XEV_LOG_ERROR("[XEVSCB]::%s() No ZUMI defined: Changed to %s\n", "Call", qvLogEscape(zumi).c_str());
        }
      } else {
        ReportXevError(1, 47);
        XEV_LOG_ERROR("[XEVSCB]::%s() Error bad file name %s.\n", "Call", qvLogEscape(fileName).c_str());
      }
      controller_->ProcessError(static_cast<int>(second), text, {zumi, name});
      break;
    }
    default:
      break;
  }
  lastStatus_ = static_cast<int>(first);
}

void UploadStatusCallback::SendItemAnalytics(const XevJobStatus& status) {
  double uploadSeconds = 0.0;
  double transcodeSeconds = 0.0;
  controller_->ItemSeconds(&uploadSeconds, &transcodeSeconds);
  const uint32_t uploadTime = static_cast<uint32_t>(std::lround(uploadSeconds));
  const uint32_t transcodeTime = static_cast<uint32_t>(std::lround(transcodeSeconds));
  const uint32_t megabytes =
      status.denominator > 0.0 ? static_cast<uint32_t>(static_cast<uint64_t>(status.denominator) >> 20) : 0;
  const int type = status.items.empty() ? 0 : status.items[0].mediaType;
  XEVAnalytics& analytics = controller_->Analytics();
  const std::string typeName = GetMediaTypeName(static_cast<uint32_t>(type));
  switch (type) {
    case 0:  // photo
    case 2:  // burst
      XEV_LOG_INFO("[XEVSCB]::%s() Upload for %s took %u seconds.\n", "Call", typeName.c_str(), uploadTime);
      SendMeasure(analytics, kMeasurePhotoUpload, uploadTime, 2);
      break;
    case 1:  // video
    case 3:  // time-lapse
    case 4:  // time-lapse video
    case 5:  // looped video
      XEV_LOG_INFO("[XEVSCB]::%s() Transcode took %u seconds.\n", "Call", transcodeTime);
      SendMeasure(analytics, kMeasureTranscodeTime, transcodeTime, 2);
      XEV_LOG_INFO("[XEVSCB]::%s() Size of file AFTER transcode %u(MB).\n", "Call", megabytes);
      SendMeasure(analytics, kMeasureTranscodedSize, megabytes, 3);
      XEV_LOG_INFO("[XEVSCB]::%s() Upload for %s took %u seconds.\n", "Call", typeName.c_str(), uploadTime);
      SendMeasure(analytics, kMeasureTranscodedUpload, uploadTime, 2);
      break;
    default:
      break;
  }
}

void UploadProgressCallback::Call() {
  XevJobStatus status;
  if (!share_->GetUploadStatus(text, &status)) {
    ReportXevError(1, 49);
    XEV_LOG_ERROR("[XEVPCB]::%s() jobid: %s is not valid\n", "Call", text.c_str());
    return;
  }
  // A job that reports no bytes to send yet counts as 0 percent.
  const uint8_t percent =
      status.denominator > 0.0 ? PercentByte(status.numerator / status.denominator * 100.0) : 0;
  controller_->NoteUploadActivity();
  if (percent == lastPercent_) {
    return;
  }
  WriteProgress(controller_, CSI_XEV_UPLOAD_PROGRESS, percent);
  lastPercent_ = percent;
  const std::string zumi = status.items.empty() ? "" : status.items[0].zumi;
  const uint64_t sent = status.numerator > 0.0 ? static_cast<uint64_t>(status.numerator) : 0;
  const uint64_t total = status.denominator > 0.0 ? static_cast<uint64_t>(status.denominator) : 0;
  controller_->UploadProgress(zumi, sent, total);
}

void TranscoderProgressCallback::Call() {
  const uint8_t percent = PercentByte(value);
  controller_->NoteTranscodeActivity();
  if (percent > lastPercent_) {
    WriteProgress(controller_, CSI_XEV_TRANSCODE_PROGRESS, percent);
    lastPercent_ = percent;
  }
}
