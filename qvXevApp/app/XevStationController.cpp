/*
 * Carries an upload run from login to its end as a chain of commands on the controller thread.
 * onMessageInit logs in and posts Start; onMessageStart fetches the rules, counts and sizes the
 * media and queues the first one. Each finished, skipped or postponed medium then asks for the
 * next, until ProcessBatchComplete closes the batch. The share service's callbacks call in from
 * its own threads, so counterMutex_ guards the upload list and the bytes of the current file, and
 * itemMutex_ guards the item's name and timers.
 */
#include "XevStationController.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "XEVMediaList.h"
#include "XevErrorAction.h"
#include "XevLog.h"
#include "XevRunDuration.h"
#include "XevUploadRules.h"
#include "qvCsiKeys.h"
#include "qvLog.h"
#include "share/FileHandle.h"
#include "ztl/ztl.h"

const char* const kXevMediaRoot = "/tmp/fuse_d/DCIM/";

namespace {

// Status-rule kinds of the three search phases: new media, media to try
// later, failed media (11 plus the upload status they select).
constexpr int32_t kSearchPhaseStatusKind[3] = {11, 14, 15};
// The value of searchPhase_ after the last phase. It has no entry in kSearchPhaseStatusKind and
// means that nothing is left to visit.
constexpr int kSearchPhaseDone = 3;

constexpr uint8_t kEventMeasure = 't';
constexpr uint8_t kEventValue = 'u';
constexpr uint8_t kEventMedia = 'p';
constexpr uint8_t kEventRun = 'r';
constexpr uint8_t kEventUploadError = 's';

constexpr uint32_t kUploadErrorComplete = 12;
constexpr uint32_t kUploadErrorTranscode = 21;
constexpr uint32_t kUploadErrorCloudQuota = 25;

constexpr int kDeviceStatusAttempts = 3;

struct MediaTypeInfo {
  const char* name;
  uint8_t analyticsCode;
};

// Indexed by the share service's media type, so the order of the rows matters. The second value is
// the code written to the analytics, which is not the index: a video, type 1, is recorded as 0.
constexpr MediaTypeInfo kMediaTypes[] = {
    {"Photo", 3},                // 0
    {"Video", 0},                // 1
    {"Burst", 6},                // 2
    {"TimeLapse", 7},            // 3
    {"TimeLapse Video", 1},      // 4
    {"Looped Video", 2},         // 5
    {"Session File", 10},        // 6
    {"Continuous Photo", 4},     // 7
    {"Night Photo", 5},          // 8
    {"NightLapse Photo", 8},     // 9
    {"Photo-In-Video Photo", 9}  // 10
};
constexpr uint32_t kMediaTypeCount = sizeof kMediaTypes / sizeof kMediaTypes[0];

// The first 8 characters of a ZUMI: the key of its upload list entry
// (empty for a shorter ZUMI).
void KeyOf(const std::string& zumi, char key[9]) {
  // Clearing all nine bytes leaves a NUL behind the eight copied characters, which the strcmp in
  // SameKey relies on.
  std::memset(key, 0, 9);
  if (zumi.size() >= 8) {
    std::memcpy(key, zumi.data(), 8);
  }
}

// ZUMIs with the same first eight characters count as equal: ABCDEFGH1 matches the entry made for
// ABCDEFGH2. ZUMIs shorter than eight characters all share the empty key.
bool SameKey(const UploadListEntry& entry, const std::string& zumi) {
  char key[9];
  KeyOf(zumi, key);
  return std::strcmp(entry.key, key) == 0;
}

}  // namespace

std::string GetMediaTypeName(uint32_t mediaType) {
  return mediaType < kMediaTypeCount ? kMediaTypes[mediaType].name : "BAD MEDIA TYPE";
}

// For these types ProcessNextUploadItem starts the upload timer and the upload progress text at
// once. The others, type 9 among them, begin with the transcode progress text instead.
bool XevIsPhotoLike(uint32_t mediaType) {
  return mediaType == 0 || mediaType == 2 || mediaType == 7 || mediaType == 8;
}

XevStationController::XevStationController(std::unique_ptr<XevShareLink> share,
                                           std::unique_ptr<XevMediaSource> media,
                                           std::unique_ptr<XevCloudLink> cloud, mqd_t yvoQueue,
                                           int32_t tickMs)
    : XevControllerLoop(yvoQueue, tickMs),
      shareService_(std::move(share)),
      mediaList_(std::move(media)),
      cloud_(std::move(cloud)),
      completeQueue_(ztl_fifo_new()) {}

XevStationController::~XevStationController() {
  // The queue holds bare pointers, so the records have to be deleted before the queue that lists
  // them is destroyed.
  FreeCompleteQueue();
  if (completeQueue_ != nullptr) {
    ztl_fifo_destroy(completeQueue_);
  }
}

void XevStationController::FreeCompleteQueue() {
  if (completeQueue_ == nullptr) {
    return;
  }
  void* record = nullptr;
  while (ztl_fifo_pop_voidptr(completeQueue_, &record) == 0) {
    delete static_cast<XevItemRecord*>(record);
  }
}

uint64_t XevStationController::TotalBytesToUpload() {
  XEV_LOG_INFO("[XEVC]::%s() in\n", "TotalBytesToUpload");
  uint64_t total = 0;
  {
    zcore::AutoLock hold(&counterMutex_);
    for (const UploadListEntry& entry : uploadList_) {
      total += entry.bytesToUpload;
    }
  }
  XEV_LOG_INFO("[XEVC]::%s() out bytes: %" PRIu64 "\n", "TotalBytesToUpload", total);
  return total;
}

// Adds the full size of each finished entry and, while some entry is uploading, the bytes sent so
// far of the current file. With one entry of 100 bytes uploaded and one of 300 uploading, of which
// 120 are sent, the answer is 220.
uint64_t XevStationController::BytesUploaded() {
  XEV_LOG_INFO("[XEVC]::%s() in\n", "BytesUploaded");
  uint64_t bytes = 0;
  {
    zcore::AutoLock hold(&counterMutex_);
    bool uploading = false;
    for (const UploadListEntry& entry : uploadList_) {
      if (entry.state == UploadListEntry::kUploaded) {
        bytes += entry.bytesToUpload;
      } else if (entry.state == UploadListEntry::kUploading) {
        uploading = true;
      }
    }
    if (uploading) {
      bytes += currentFileBytes_;
    }
  }
  XEV_LOG_INFO("[XEVC]::%s() out, bytes: %" PRIu64 "\n", "BytesUploaded", bytes);
  return bytes;
}

std::vector<UploadListEntry> XevStationController::uploadList() {
  zcore::AutoLock hold(&counterMutex_);
  // Returns a copy made under the lock, so the caller can walk it while the callbacks go on
  // changing the list.
  return uploadList_;
}

// Builds "item:total:percent" in fixed-width fields: item 3 of 12 at 45 percent gives
// "000003:000012:045". The caps at 999999 and 100 keep the text at 17 characters plus the NUL. The
// two counters are read without a mutex, as share service threads call this too.
void XevStationController::FormatProgress(uint32_t percent, char text[kXevProgressTextSize]) {
  const uint32_t item = std::min(static_cast<uint32_t>(itemNumber_.load()), 999999u);
  const uint32_t total = std::min(static_cast<uint32_t>(totalFiles_.load()), 999999u);
  std::snprintf(text, kXevProgressTextSize, "%06u:%06u:%03u", item, total, std::min(percent, 100u));
}

// Brings the byte accounting up to date from a progress report. Say A (100 bytes) is uploaded, B
// was estimated at 300 and C at 200. A report for B of 50 sent out of 250 makes the total 550 and
// the uploaded bytes 150, which is 27 percent.
void XevStationController::UploadProgress(const std::string& zumi, uint64_t bytesSent, uint64_t bytesToSend) {
  XEV_LOG_INFO("[XEVC]::%s() in\n", "UploadProgress");
  uint64_t total = 0;
  uint64_t uploaded = 0;
  {
    zcore::AutoLock hold(&counterMutex_);
    currentFileBytes_ = bytesSent;
    for (UploadListEntry& entry : uploadList_) {
      // A finished entry is left as it is, so a late progress report cannot set it back to
      // uploading.
      if (SameKey(entry, zumi) && entry.state != UploadListEntry::kUploaded) {
        XEV_LOG_INFO("[XEVC]::%s() Found zumi, old bytesToUpload: %" PRIu64 ", new bytesToUpload: %" PRIu64
                     "\n",
                     "UploadProgress", entry.bytesToUpload, bytesToSend);
        // The figure of the running job replaces the estimate made before the run, so the total
        // follows what is really sent.
        entry.bytesToUpload = bytesToSend;
        entry.state = UploadListEntry::kUploading;
      }
      total += entry.bytesToUpload;
      if (entry.state == UploadListEntry::kUploaded) {
        uploaded += entry.bytesToUpload;
      }
    }
    uploaded += currentFileBytes_;
  }
  // A run with nothing to send yet counts as not started.
  const uint32_t percent =
      total == 0 ? 0
                 : static_cast<uint8_t>(static_cast<uint32_t>(static_cast<double>(uploaded) / total * 100.0));
  // This percentage of the whole run goes to the log; the progress text of the CSI key is written
  // by the callback, with the percentage of the single item.
  char text[kXevProgressTextSize];
  FormatProgress(percent, text);
  XEV_LOG_INFO("[XEVC]::%s() %" PRIu64 "/%" PRIu64 " progress\n", "UploadProgress", uploaded, total);
  XEV_LOG_INFO("[XEVC]::%s() string: %s, percent complete %u\n", "UploadProgress", text, percent);
  XEV_LOG_INFO("[XEVC]::%s() out\n", "UploadProgress");
}

std::string XevStationController::CurrentItemName() {
  zcore::AutoLock hold(&itemMutex_);
  return currentItemName_;
}

void XevStationController::SetCurrentItemName(const std::string& name) {
  zcore::AutoLock hold(&itemMutex_);
  currentItemName_ = name;
}

// Switches the item's clock to uploading: it starts the upload timer unless it already runs, and
// adds a running transcode stretch to transcodeSeconds_. NoteTranscodeActivity does the reverse,
// so the two timers do not run at once, however often the reports alternate.
void XevStationController::NoteUploadActivity() {
  zcore::AutoLock hold(&itemMutex_);
  const time_t now = std::time(nullptr);
  if (!uploadTimerRunning_) {
    itemStartTime_ = now;
    uploadTimerRunning_ = true;
  }
  if (transcodeTimerRunning_) {
    transcodeSeconds_ += std::difftime(now, transcodeStartTime_);
    transcodeTimerRunning_ = false;
  }
}

void XevStationController::NoteTranscodeActivity() {
  zcore::AutoLock hold(&itemMutex_);
  const time_t now = std::time(nullptr);
  if (uploadTimerRunning_) {
    uploadSeconds_ += std::difftime(now, itemStartTime_);
    uploadTimerRunning_ = false;
  }
  if (!transcodeTimerRunning_) {
    transcodeStartTime_ = now;
    transcodeTimerRunning_ = true;
  }
}

// Gives the item's times when its upload is done, in whole seconds of the wall clock. If
// transcoding was first noted at second 0, uploading at 40 and the end comes at 65, the transcode
// time is 40, closed by NoteUploadActivity, and the upload time 65 - 40 = 25.
void XevStationController::ItemSeconds(double* uploadSeconds, double* transcodeSeconds) {
  zcore::AutoLock hold(&itemMutex_);
  *uploadSeconds = std::difftime(std::time(nullptr), itemStartTime_) + uploadSeconds_;
  *transcodeSeconds = transcodeSeconds_;
}

int XevStationController::ConnectedToInternet() {
  return cloud_->ConnectedToInternet();
}

void XevStationController::PingDeviceManager() {
  UpdateDeviceManagement("uploading", nullptr, nullptr, 0);
}

void XevStationController::RetryBusyUpload(const std::string& jobId) {
  if (shareService_) {
    shareService_->RetryUpload(jobId);
  }
  // Locked after the call into the service, not around it: the service's threads take itemMutex_
  // in the callbacks, and holding it across the call could make both sides wait for each other.
  // The new start time keeps the busy wait out of the item's upload time.
  zcore::AutoLock hold(&itemMutex_);
  itemStartTime_ = std::time(nullptr);
}

void XevStationController::onMessageInit() {
  StateChange(1, kXevState_LoggingIn, kXevCat_Transition, 0, kYvoEvent_NOP);
  // The answers used when the login fails without setting more exact ones.
  uint32_t error = 11;
  uint32_t event = kYvoEvent_XEVFailed;
  if (cloud_->GetCloudAuthorizationTokens(&error, &event, shareService_.get()) == 0) {
    ReportXevError(1, 18);
    XEV_LOG_ERROR("[XEVC]::%s() Credential Failure\n", "onMessageInit");
    // The run's record follows the event. The supervisor's answer to the
    // event (the stop) is a command this thread takes only after this
    // handler, so the record is written all the same.
    StateChange(1, kXevState_LoggingIn, kXevCat_Failure, error, event);
    analytics.SendEvent(kEventRun, 1, 0, 0, 1);
    return;
  }
  StateChange(1, kXevState_LoggedIn, kXevCat_Transition, 0, kYvoEvent_XEVConnected);
  UpdateDeviceManagement("idle", nullptr, nullptr, 0);
  // The transcoder has to be with the share service before Start, which queues the first medium.
  shareService_->AttachTranscoder();
  SendMessage(kXevCmd_Start, nullptr);
}

void XevStationController::onMessageStart() {
  XEV_LOG_INFO("[XEVC]::%s() called\n", "onMessageStart");
  if (clock_gettime(CLOCK_REALTIME, &startTime_) != 0) {
    // A zero start time makes XevReportRunDuration write nothing and return -1 at the stop, rather
    // than report a duration counted from 1970.
    startTime_ = {0, 0};
    XEV_LOG_ERROR("[XEVC]::%s() Failed to get START timestamp\n", "onMessageStart");
  }
  mediaList_->rewind();
  completedCount_ = 0;
  failureCount_ = 0;
  itemNumber_ = 0;
  enqueuedCount_ = 0;
  std::string sortRules;
  const int received = cloud_->GetUserUploadRules(&uploadRules_, &sortRules);
  XEV_LOG_INFO("[XEVC]::%s() sort rules: %s\n", "onMessageStart", qvLogEscape(sortRules).c_str());
  if (received == 0) {
    XEV_LOG_ERROR("[XEVC]::%s() Failed to get upload rules.\n", "onMessageStart");
    // The record takes state(), the state the run was in when it failed; StateChange then sets the
    // controller's own state to error. The other failure reports that pass state() work the same
    // way.
    StateChange(1, state(), kXevCat_Failure, 18, kYvoEvent_XEVFailed);
    return;
  }
  XEV_LOG_INFO("[XEVC]::%s() Received upload rules, begining upload\n", "onMessageStart");
  // The media the three search phases will visit: the list admits a medium
  // only when a status rule admits it too, so the user's rules alone would
  // count none.
  std::vector<UploadRule> rules = uploadRules_;
  for (int32_t kind : kSearchPhaseStatusKind) {
    UploadRule status;
    status.isStatusRule = 1;
    status.kind = kind;
    rules.push_back(status);
  }
  const int count = mediaList_->getMediaCount(rules);
  if (mediaList_->sort(sortRules.c_str()) < 0) {
    XEV_LOG_ERROR("[XEVC]::%s() JSON Sort Failed.\n", "onMessageStart");
    StateChange(6, state(), kXevCat_Failure, 4, kYvoEvent_XEVFailed);
    return;
  }
  // The earlier run's media enter the queue before this run completes any of its own, so they are
  // also the first to leave it. The sizing walk ends with searchPhase_ at 3, so the phase goes
  // back to 0 before the first medium is fetched.
  CollectEarlierUploads();
  GetTotalBytesToUpload();
  searchPhase_ = 0;
  XEV_LOG_INFO("[XEVC]::%s() Total files to upload=%d.\n", "onMessageStart", count);
  // With no new media the run still has to end with a report and the complete event.
  // ProcessBatchComplete sends both when earlier uploads wait in the queue; otherwise they are
  // sent here with empty lists.
  if (count == 0) {
    if (earlierCount_ > 0) {
      ProcessBatchComplete(true);  // the earlier run's media alone
      return;
    }
    UpdateDeviceManagement("upload_complete", nullptr, nullptr, 0);
    StateChange(1, kXevState_UploadComplete, kXevCat_Transition, 0, kYvoEvent_XEVComplete);
    return;
  }
  if (count < 0) {
    ReportXevError(1, 20);
    XEV_LOG_ERROR("[XEVC]::%s() Failed enqueue media list on Start command: Error=%d\n", "onMessageStart",
                  count);
    StateChange(6, state(), kXevCat_Failure, 3, kYvoEvent_XEVFailed);
    return;
  }
  // Set before the first medium is queued, since its progress text and the device report both show
  // this total.
  totalFiles_ = count;
  StateChange(1, kXevState_Uploading, kXevCat_Transition, 0, kYvoEvent_XEVOffloading);
  // The result is 0 for a queued medium, 1 for an error and 2 when no phase has media left. The
  // latter closes the batch here, because no completion will arrive to do it.
  const int r = ProcessNextUploadItem();
  if (r == 1) {
    ReportXevError(1, 20);
    XEV_LOG_ERROR("[XEVC]::%s() Failed enqueue media list on Start command\n", "onMessageStart");
    StateChange(6, state(), kXevCat_Failure, 3, kYvoEvent_XEVFailed);
  } else if (r == 2) {
    XEV_LOG_INFO("[XEVC]::%s() Media List Complete in Start\n", "onMessageStart");
    ProcessBatchComplete(true);
  }
}

void XevStationController::onMessageGetNext() {
  const int r = ProcessNextUploadItem();
  if (r == 1) {
    ReportXevError(1, 23);
    XEV_LOG_ERROR("[XEVC]::%s() Failed enqueue media list on GetNext Command\n", "onMessageGetNext");
    StateChange(6, state(), kXevCat_Failure, 3, kYvoEvent_XEVFailed);
  } else if (r == 2) {
    XEV_LOG_INFO("[XEVC]::%s() Media List Complete in GetNext\n", "onMessageGetNext");
    ProcessBatchComplete(true);
  }
}

void XevStationController::onMessageStop() {
  XEV_LOG_INFO("[XEVC]::%s() delete ShareService.\n", "onMessageStop");
  XEV_LOG_INFO("[XEVC]::%s() delete Transcoder.\n", "onMessageStop");
  // The link ends the share service's threads first, then the transcoder.
  shareService_.reset();
  XEV_LOG_INFO("[XEVC]::%s() delete Orvanta Settings.\n", "onMessageStop");
  // Released after the share service is gone, because the login handed the service these client
  // settings.
  cloud_->ReleaseSettings();
  uint32_t n = 0;
  ztl_fifo_size(completeQueue_, &n);
  XEV_LOG_INFO("[XEVC]::%s() removing %u complete queue entries\n", "onMessageStop", n);
  // Their database status stays "uploaded": the next run's batch takes
  // them in (CollectEarlierUploads).
  FreeCompleteQueue();
  StateChange(1, kXevState_Stopped, kXevCat_Transition, 0, kYvoEvent_NOP);
  struct timespec now;
  if (clock_gettime(CLOCK_REALTIME, &now) != 0) {
    ReportXevError(1, 22);
    XEV_LOG_ERROR("[XEVC]::%s() Failed to get STOP timestamp\n", "onMessageStop");
  } else {
    const long seconds = XevReportRunDuration(&analytics, startTime_, now);
    if (seconds >= 0) {
      XEV_LOG_INFO("[XEVC]::%s() XEV Session took %ld seconds.\n", "onMessageStop", seconds);
    }
  }
  XEV_LOG_INFO("[XEVC]::%s() Controller Task Stopped\n", "onMessageStop");
}

void XevStationController::onMessagePause() {
  XEV_LOG_INFO("[XEVC]::%s() XEV Paused Requested.....\n", "onMessagePause");
  // A pause may arrive when the share service no longer exists; the state change and its event are
  // still reported then. Resume behaves alike.
  if (shareService_) {
    shareService_->PauseUploads();
  }
  XEV_LOG_INFO("[XEVC]::%s() XEV Paused complete.....\n", "onMessagePause");
  StateChange(1, kXevState_PausedOrResumed, kXevCat_Transition, 0, kYvoEvent_Pause);
}

void XevStationController::onMessageResume() {
  XEV_LOG_INFO("[XEVC]::%s() XEV Resumed Requested....\n", "onMessageResume");
  if (shareService_) {
    shareService_->ResumeUploads();
  }
  XEV_LOG_INFO("[XEVC]::%s() XEV Resume complete.....\n", "onMessageResume");
  StateChange(1, kXevState_PausedOrResumed, kXevCat_Transition, 0, kYvoEvent_Resume);
}

void XevStationController::onMessageItemEnqueued() {
  UpdateDeviceManagement("uploading", nullptr, nullptr, 0);
}

// Sets a medium's database status; `code` is the number under which a failed write is reported.
// Such a failure sends the failed event but does not interrupt the caller, which goes on to cancel
// the job and ask for the next medium.
void XevStationController::SetFileStatus(const std::string& path, uint32_t status, uint16_t code) {
  if (mediaList_->SetUploadStatus(path, status) != 0) {
    ReportXevError(1, code);
    XEV_LOG_ERROR("[XEVC]::%s() Failed to set upload state on file: %s\n", "SetFileStatus",
                  qvLogEscape(path).c_str());
    StateChange(6, state(), kXevCat_Failure, 2, kYvoEvent_XEVFailed);
  }
}

void XevStationController::onMessageUploadItemComplete(std::unique_ptr<XevItemRecord> item) {
  XEV_LOG_INFO("[XEVC]::%s called\n", "onMessageUploadItemComplete");
  // The status callback sends an empty path when the file name does not lie under the media root.
  // The database cannot be updated without it, so the item is not counted, no next medium is
  // requested and the failure goes to the supervisor.
  if (item->path.empty()) {
    ReportXevError(1, 12);
    XEV_LOG_ERROR("[XEVC]::%s complete returned with no filename\n", "onMessageUploadItemComplete");
    StateChange(1, kXevState_Error, kXevCat_InternalFailure, 15, kYvoEvent_XEVFailed);
    return;
  }
  {
    zcore::AutoLock hold(&counterMutex_);
    // The finished item now counts with its full size through its state. Bytes left here would be
    // added again once the next entry is uploading.
    currentFileBytes_ = 0;
    for (UploadListEntry& entry : uploadList_) {
      if (SameKey(entry, item->zumi)) {
        entry.state = UploadListEntry::kUploaded;
        break;
      }
    }
  }
  ++completedCount_;
  // Keeps the queue at kBatchLimit records at most. With 2 earlier media, the sum passes the limit
  // when this run completes its medium number kBatchLimit - 1; the oldest record, an earlier one,
  // then leaves. It is marked batch complete at once, as it will no longer be there when the batch
  // closes.
  if (completedCount_ + earlierCount_ > kBatchLimit) {
    void* popped = nullptr;
    const int e = ztl_fifo_pop_voidptr(completeQueue_, &popped);
    if (e != 0) {
      ReportXevError(1, 13);
      XEV_LOG_ERROR("[XEVC]::%s() QUEUE FULL Fifo pop error: %d\n", "onMessageUploadItemComplete", e);
      StateChange(1, kXevState_Error, kXevCat_InternalFailure, 4, kYvoEvent_XEVFailed);
    } else {
      std::unique_ptr<XevItemRecord> oldest(static_cast<XevItemRecord*>(popped));
      XEV_LOG_INFO("[XEVC]::%s() - QUEUE FULL: Popping off batch %s\n", "onMessageUploadItemComplete",
                   qvLogEscape(oldest->path).c_str());
      if (mediaList_->SetUploadStatus(oldest->path, kXevUpload_BatchComplete) != 0) {
        ReportXevError(1, 14);
        XEV_LOG_ERROR("[XEVC]::%s() Failed to set upload state to 'Batch Complete' on file: %s\n",
                      "onMessageUploadItemComplete", qvLogEscape(oldest->path).c_str());
        StateChange(6, state(), kXevCat_Failure, 2, kYvoEvent_XEVFailed);
      }
    }
  }
  // Copied before the push, because the record belongs to the queue afterwards while its names are
  // still needed below.
  const std::string zumi = item->zumi;
  const std::string path = item->path;
  // The record waits in the batch queue until the batch closes.
  const int e = ztl_fifo_push_voidptr(completeQueue_, item.get());
  if (e != 0) {
    ReportXevError(1, 15);
    XEV_LOG_ERROR("[XEVC]::%s() Fifo push error: %d on file %s\n", "onMessageUploadItemComplete", e,
                  qvLogEscape(path).c_str());
    StateChange(1, kXevState_Error, kXevCat_InternalFailure, 5, kYvoEvent_XEVFailed);
  } else {
    item.release();  // the queue holds it now
  }
  // Until the batch closes the medium stays in this status, the one CollectEarlierUploads looks
  // for, so a run that ends in between leaves it for the next.
  if (mediaList_->SetUploadStatus(path, kXevUpload_Uploaded) != 0) {
    ReportXevError(1, 16);
    XEV_LOG_ERROR("[XEVC]::%s() Failed to set upload state on file: %s\n", "onMessageUploadItemComplete",
                  qvLogEscape(path).c_str());
    StateChange(6, state(), kXevCat_Failure, 2, kYvoEvent_XEVFailed);
  }
  // A medium that failed in an earlier phase can succeed when a later phase visits it again; it
  // must then not be named as failed in the batch report.
  if (failureSet_.erase(zumi) != 0) {
    XEV_LOG_INFO("[XEVC]::%s() removing file %s from failure queue\n", "onMessageUploadItemComplete",
                 qvLogEscape(path).c_str());
    --failureCount_;
  }
  // Failed media do not raise completedCount_. With 5 media and 1 failure the count stops at 4, so
  // GetNext is posted once more; the search then finds nothing, returns 2, and onMessageGetNext
  // closes the batch.
  if (completedCount_ < totalFiles_.load()) {
    SendMessage(kXevCmd_GetNext, nullptr);
  } else {
    ProcessBatchComplete(true);
  }
}

// Looks up the action for an upload error and carries it out: go on with the next medium, put this
// one off, wait for the server or end the run. In the cases that go on, GetNext is posted after
// the job is cancelled, so the old job is given up before a new one is queued.
void XevStationController::onMessageProcessError(std::unique_ptr<XevErrorPayload> error) {
  uint32_t code = static_cast<uint32_t>(error->code);
  uint32_t sub = 4;
  XEV_LOG_INFO("[XEVC]::%s() Called error=%d\n", "onMessageProcessError", error->code);
  XevErrorAction action;
  if (!XevUploadErrorValid(error->code)) {
    ReportXevError(1, 5);
    XEV_LOG_ERROR("[XEVC]::(%s) - Error number not valid: error=%d\n", "onMessageProcessError", error->code);
    action = kXevAction_StopRun;
  } else {
    action = XevActionForError(error->code);
  }
  // The record counts from 0, so error 12 is written as 11. A negative error turns into a very
  // large unsigned value here and fails the upper bound.
  if (code >= 1 && code <= static_cast<uint32_t>(kXevLastUploadError)) {
    analytics.SendEvent(kEventUploadError, 0, static_cast<uint8_t>(code - 1), 0, 2);
  }
  // The transcoder's own error number says more than the general one, so the state record gets
  // that number and sub 5 instead of 4. This comes after the analytics record, which keeps the
  // upload error: 21 is written there as 20.
  if (code == kUploadErrorTranscode) {
    code = static_cast<uint32_t>(std::abs(shareService_ ? shareService_->LastTranscodeError() : 0));
    sub = 5;
  }
  // One retry for each medium: ProcessNextUploadItem clears the flag when it takes a new one. The
  // job stays alive, so this path returns without cancelling it or asking for the next medium.
  if (code == kUploadErrorComplete && !completeRetried_) {
    XEV_LOG_WARNING("[XEVC]::%s() Complete error retrying job: %s\n", "onMessageProcessError",
                    error->jobId.c_str());
    completeRetried_ = true;
    shareService_->RetryUpload(error->jobId);
    return;
  }
  if (code == kUploadErrorCloudQuota) {
    analytics.SendEvent(kEventRun, 4, 0, 0, 1);
  }
  // The set is capped at kBatchLimit and holds a ZUMI once, while failureCount_ counts each
  // failure, so the count can exceed the size of the set. ProcessBatchComplete logs the
  // difference.
  auto noteFailure = [this, &error] {
    if (failureSet_.size() < static_cast<size_t>(kBatchLimit)) {
      failureSet_.insert(error->zumi);
    }
    ++failureCount_;
  };
  switch (action) {
    case kXevAction_Ignore:
      XEV_LOG_WARNING("[XEVC]::%s() NOOP - error received\n", "onMessageProcessError");
      break;
    case kXevAction_StopRun:
      XEV_LOG_INFO("[XEVC]::%s() Error stopping upload\n", "onMessageProcessError");
      // The batch is closed before the failure event goes out, so media already uploaded are
      // marked and reported even though the run ends. False keeps the complete event back, as the
      // supervisor gets a failure or cloud-full event instead.
      ProcessBatchComplete(false);
      shareService_->CancelUpload(error->jobId);
      StateChange(sub, state(), kXevCat_Failure, code,
                  code == kUploadErrorCloudQuota ? kYvoEvent_XEVCloudFull : kYvoEvent_XEVFailed);
      break;
    case kXevAction_Skip:
      noteFailure();
      shareService_->CancelUpload(error->jobId);
      // ProcessNextUploadItem will add 1 again, so the next medium takes this one's place: after
      // item 4 is skipped, the number drops to 3 and the next medium is shown as item 4.
      --itemNumber_;
      SendMessage(kXevCmd_GetNext, nullptr);
      break;
    case kXevAction_TryLater:
      // Phase 1 visits media that were already put off once. A medium put off in phase 0 gets the
      // try-later status and is found again here; if it has to be put off a second time, the run
      // ends instead of going round again.
      if (searchPhase_ == 1) {
        XEV_LOG_WARNING("[XEVC]::%s() Retry on a Retry failed aborting upload\n", "onMessageProcessError");
        noteFailure();
        shareService_->CancelUpload(error->jobId);
        ProcessBatchComplete(false);
        StateChange(sub, state(), kXevCat_Failure, code, kYvoEvent_XEVFailed);
      } else {
        if (!error->path.empty()) {
          SetFileStatus(error->path, kXevUpload_TryLater, 7);
        }
        shareService_->CancelUpload(error->jobId);
        --itemNumber_;
        SendMessage(kXevCmd_GetNext, nullptr);
      }
      break;
    case kXevAction_ServerBusy: {
      std::srand(static_cast<unsigned>(std::time(nullptr)));
      // Gives 12 to 59 ticks, which the log line, at 5 seconds a tick, shows as 60 to 295 seconds.
      // The job is not cancelled, since RetryBusyUpload needs its id to resume it.
      const int ticks = std::rand() % 48 + 12;
      BeginBusyWait(ticks, error->jobId);
      XEV_LOG_INFO("[XEVC]::%s() Server Busy Wait = (%d seconds)\n", "onMessageProcessError", ticks * 5);
      break;
    }
    case kXevAction_MarkFailed:
      // Phase 2 visits media already marked failed, so another such failure ends the run. In the
      // earlier phases the medium is marked instead and gets its second chance in phase 2.
      if (searchPhase_ == 2) {
        XEV_LOG_WARNING("[XEVC]::%s() Error Retry failed aborting upload\n", "onMessageProcessError");
        shareService_->CancelUpload(error->jobId);
        ProcessBatchComplete(false);
        StateChange(sub, state(), kXevCat_Failure, code, kYvoEvent_XEVFailed);
      } else {
        noteFailure();
        if (!error->path.empty()) {
          SetFileStatus(error->path, kXevUpload_Failed, 6);
        }
        shareService_->CancelUpload(error->jobId);
        --itemNumber_;
        SendMessage(kXevCmd_GetNext, nullptr);
      }
      break;
  }
  // Also after the event of a run the error ended (the supervisor's stop
  // waits in the command queue behind this handler).
  if (!error->jobId.empty()) {
    analytics.SendEvent(kEventRun, 6, 0, 0, 1);
  }
}

void XevStationController::ProcessBatchComplete(bool reportComplete) {
  // As many records as the queue should hold: earlier and own media together, but no more than the
  // limit that onMessageUploadItemComplete keeps. With a sum above kBatchLimit the surplus has
  // already been popped and marked there.
  const int n = std::min(completedCount_ + earlierCount_, kBatchLimit);
  earlierCount_ = 0;
  std::vector<std::string> success;
  for (int i = 0; i < n; ++i) {
    void* popped = nullptr;
    const int e = ztl_fifo_pop_voidptr(completeQueue_, &popped);
    if (e != 0) {
      ReportXevError(1, 42);
      XEV_LOG_ERROR("[XEVC]::%s() Fifo pop error: %d\n", "ProcessBatchComplete", e);
      StateChange(1, state(), kXevCat_InternalFailure, 4, kYvoEvent_XEVFailed);
      // A failed pop is reported and the loop goes on, so the records that can still be taken are
      // marked and named.
      continue;
    }
    std::unique_ptr<XevItemRecord> record(static_cast<XevItemRecord*>(popped));
    XEV_LOG_INFO("[XEVC]::%s() - Popping off batch %s\n", "ProcessBatchComplete",
                 qvLogEscape(record->path).c_str());
    if (mediaList_->SetUploadStatus(record->path, kXevUpload_BatchComplete) != 0) {
      ReportXevError(1, 43);
      XEV_LOG_ERROR("[XEVC]::%s() Failed to set upload state to 'Batch Complete' on file: %s\n",
                    "ProcessBatchComplete", qvLogEscape(record->path).c_str());
      StateChange(6, state(), kXevCat_Failure, 2, kYvoEvent_XEVFailed);
    }
    success.push_back(record->zumi);
  }
  std::vector<std::string> failures(failureSet_.begin(), failureSet_.end());
  for (const std::string& zumi : failures) {
    XEV_LOG_INFO("[XEVC]::%s() - Popping off failure ZUMI= %s\n", "ProcessBatchComplete", zumi.c_str());
  }
  if (static_cast<size_t>(failureCount_) > failureSet_.size()) {
    XEV_LOG_WARNING("[XEVC]::%s() - Total Failures: %d Failures on Queue: %zu\n", "ProcessBatchComplete",
                    failureCount_, failureSet_.size());
  }
  UpdateDeviceManagement("upload_complete", &success, &failures, static_cast<int>(failureSet_.size()));
  if (reportComplete) {
    StateChange(1, kXevState_UploadComplete, kXevCat_Transition, 0, kYvoEvent_XEVComplete);
  }
}

// Sends the device manager one status report. "uploading" carries the current item and the counts,
// "upload_complete" the lists of uploaded and failed ZUMIs, and other words such as "idle" just
// the word itself. After three failed attempts in a row it returns false; the callers here go on
// regardless, so a lost report does not stop a run.
bool XevStationController::UpdateDeviceManagement(const char* status,
                                                  const std::vector<std::string>* successZumis,
                                                  const std::vector<std::string>* failedZumis,
                                                  int failedCount) {
  XevDeviceStatus report;
  report.status = status;
  const bool uploading = std::strcmp(status, "uploading") == 0;
  if (uploading) {
    report.hasCurrentItem = true;
    report.currentItem = CurrentItemName();
    report.itemsProcessed = completedCount_;
    report.itemsInBatch = totalFiles_.load();
    report.bytesInBatch = TotalBytesToUpload();
    report.bytesUploaded = BytesUploaded();
  }
  if (std::strcmp(status, "upload_complete") == 0) {
    if (successZumis != nullptr) {
      report.success = *successZumis;
    }
    if (failedZumis != nullptr) {
      report.error = *failedZumis;
      // Cuts the list to failedCount entries. The max with 0 matters because a negative count
      // would become a huge size_t and switch the limit off.
      report.error.resize(std::min(report.error.size(), static_cast<size_t>(std::max(failedCount, 0))));
    }
  }
  XEV_LOG_INFO(
      "[XEVC]::%s\n status:%s\n currentItem:%s\n new_batch:%d\n num_err:%zu\n num_success:%zu\n X:%d of "
      "Y:%d\n",
      "UpdateDeviceManagement", status, qvLogEscape(report.currentItem).c_str(), report.newBatch,
      report.error.size(), report.success.size(), report.itemsProcessed, report.itemsInBatch);
  for (int attempt = 1; attempt <= kDeviceStatusAttempts; ++attempt) {
    std::string answer;
    const int e = cloud_->SendUploadStatus(report, &answer);
    if (e == 0) {
      return true;
    }
    XEV_LOG_ERROR("[XEVC]::%s() Failure sending the upload status. Retry %d times Error=%d-%s\n",
                  "UpdateDeviceManagement", kDeviceStatusAttempts - attempt, e, qvLogEscape(answer).c_str());
  }
  ReportXevError(1, 41);
  return false;
}

// A run whose upload program ended before its batch closed (killed with
// its supervisor, say) leaves its uploaded media in status 1, which no
// search phase visits. They join this run's batch ahead of its own media,
// so its end marks them batch complete and names them to the cloud, as
// their own batch end would have. Their number is asked first, so a run
// after runs that all closed their batches walks the list no further.
void XevStationController::CollectEarlierUploads() {
  earlierCount_ = 0;
  if (mediaList_->CountInStatus(kXevUpload_Uploaded) <= 0) {
    return;
  }
  std::vector<UploadRule> rules(2);  // any medium...
  rules[1].isStatusRule = 1;         // ...in status 1
  // Status kinds are 11 plus the upload status, so status 1 gives 12, a kind that is missing from
  // kSearchPhaseStatusKind.
  rules[1].kind = 11 + static_cast<int32_t>(kXevUpload_Uploaded);
  while (earlierCount_ < kBatchLimit) {
    XevMedium medium;
    const int r = mediaList_->fetchItems(&medium, rules);
    if (r != 0) {
      if (r != 2) {
        XEV_LOG_WARNING("[XEVC]::%s() media list error %d; the rest waits for a later run\n",
                        "CollectEarlierUploads", r);
      }
      break;
    }
    const std::string first = medium.fileName.empty() ? std::string() : medium.fileName[0];
    // The status calls take paths relative to the media root, so a name outside the root, or equal
    // to it, is passed over. Each fetch moves on through the list, which lets the loop simply
    // continue.
    if (first.size() <= kXevMediaRootLength || first.compare(0, kXevMediaRootLength, kXevMediaRoot) != 0) {
      continue;
    }
    auto record = std::make_unique<XevItemRecord>();
    record->zumi = shareService_->ZumiOf(medium);
    record->path = first.substr(kXevMediaRootLength);
    // When the push fails, the unique_ptr still owns the record and frees it; the medium keeps its
    // status and can join a later batch.
    if (ztl_fifo_push_voidptr(completeQueue_, record.get()) != 0) {
      break;
    }
    XEV_LOG_INFO("[XEVC]::%s() - uploaded by an earlier run: %s\n", "CollectEarlierUploads",
                 qvLogEscape(record->path).c_str());
    record.release();  // the queue holds it now
    ++earlierCount_;
  }
  // The walk has moved the list's position, and the sizing that follows has to begin at the first
  // medium.
  mediaList_->rewind();
}

// Joins the user's rules with the status rule of the current phase; in phase 1, for example, that
// is kind 14. searchPhase_ must be 0 to 2 here, as it indexes the table directly.
std::vector<UploadRule> XevStationController::PhaseRules() const {
  std::vector<UploadRule> rules = uploadRules_;
  UploadRule status;
  status.isStatusRule = 1;
  status.kind = kSearchPhaseStatusKind[searchPhase_];
  rules.push_back(status);
  return rules;
}

// Walks the three phases as the run itself will, but queues nothing: each medium becomes an entry
// of uploadList_ with its estimated size. Returns 1 after the last phase and 0 after a list error,
// which it has reported itself. The companion files are looked up first, since the estimate
// depends on which files would be sent.
int XevStationController::GetTotalBytesToUpload() {
  searchPhase_ = 0;
  for (;;) {
    XevMedium medium;
    const int r = mediaList_->fetchItems(&medium, PhaseRules());
    if (r == 0) {
      const std::vector<std::string> companions = FindCompanionFiles(medium.fileName);
      if (!companions.empty()) {
        medium.preTranscodedFileName = companions;
      }
      const uint64_t bytes = shareService_->GetBytesToUpload(medium);
      UploadListEntry entry;
      KeyOf(medium.zumi, entry.key);
      entry.bytesToUpload = bytes;
      // No callback of the run can run yet: nothing has been queued.
      uploadList_.push_back(entry);
      XEV_LOG_INFO("[XEVC]::%s() - Current file: %s\n", "GetTotalBytesToUpload",
                   qvLogEscape(medium.fileName.empty() ? "" : medium.fileName[0]).c_str());
      XEV_LOG_INFO("[XEVC]::%s() - Current zumi: %s\n", "GetTotalBytesToUpload", medium.zumi.c_str());
      XEV_LOG_INFO("[XEVC]::%s() - Bytes to upload %" PRIu64 "\n", "GetTotalBytesToUpload", bytes);
      continue;
    }
    if (r == 2) {
      mediaList_->rewind();
      ++searchPhase_;
      XEV_LOG_INFO("[XEVC]::%s()Search phase = %d\n", "GetTotalBytesToUpload", searchPhase_);
      if (searchPhase_ == kSearchPhaseDone) {
        return 1;
      }
      continue;
    }
    XEV_LOG_INFO("[XEVC]::%s() Error returned from xevmedialist\n", "GetTotalBytesToUpload");
    StateChange(6, state(), kXevCat_InternalFailure, 1, kYvoEvent_XEVFailed);
    return 0;
  }
}

// Finds the next medium, records its size and type, and queues it with the share service. Returns
// 0 when one is queued, 2 when all phases are done, and 1 or 3 after a list error, which is
// reported here before returning.
int XevStationController::ProcessNextUploadItem() {
  XEV_LOG_INFO("[XEVC]::%s() Called\n", "ProcessNextUploadItem");
  // Removes the previous item's name; the status callback sets the new one when the service
  // reports the medium as queued.
  SetCurrentItemName("");
  XevMedium medium;
  for (;;) {
    // Every phase already walked: nothing is left, and there is no status
    // rule for a fourth one.
    if (searchPhase_ >= kSearchPhaseDone) {
      return 2;
    }
    // A fresh object for each fetch, so nothing of an earlier attempt remains in its lists.
    medium = XevMedium();
    const int r = mediaList_->fetchItems(&medium, PhaseRules());
    if (r == 0) {
      break;
    }
    // The end of the list ends just this phase. Media whose status changed during it, to try later
    // or failed, are picked up when the rewound list is walked with the next phase's rule.
    if (r == 2) {
      mediaList_->rewind();
      ++searchPhase_;
      XEV_LOG_INFO("[XEVC]::%s()Search phase = %d\n", "ProcessNextUploadItem", searchPhase_);
      continue;
    }
    StateChange(6, state(), kXevCat_InternalFailure, 1, kYvoEvent_XEVFailed);
    return r == 3 ? 3 : 1;
  }
  XEV_LOG_INFO("[XEVC]::%s() Got media OK \n", "ProcessNextUploadItem");
  const std::vector<std::string> companions = FindCompanionFiles(medium.fileName);
  if (!companions.empty()) {
    medium.preTranscodedFileName = companions;
  }
  uint64_t totalBytes = 0;
  for (const std::string& path : medium.fileName) {
    zcore_file_t* handle = nullptr;
    // A file that cannot be opened or measured adds nothing. The sum serves the log and the
    // analytics alone, so the upload goes ahead all the same.
    if (FileHandleOpen(&handle, path.c_str(), kFileHandle_Read) == 0) {
      uint64_t size = 0;
      if (zcore_file_size(handle, &size) == 0) {
        totalBytes += size;
      }
      FileHandleClose(handle);
    }
  }
  // Whole units of 1048576 bytes, rounded down: 5000000 bytes count as 4.
  const uint32_t megabytes = static_cast<uint32_t>(totalBytes >> 20);
  XEV_LOG_INFO("[XEVC]::%s() %zu total files in the media upload.\n", "ProcessNextUploadItem",
               medium.fileName.size());
  XEV_LOG_INFO("[XEVC]::%s() %u(MB) to upload before transcode.\n", "ProcessNextUploadItem", megabytes);
  const uint8_t mb[4] = {static_cast<uint8_t>(megabytes), static_cast<uint8_t>(megabytes >> 8),
                         static_cast<uint8_t>(megabytes >> 16), static_cast<uint8_t>(megabytes >> 24)};
  {
    // The same lock SendMeasure takes in the callbacks, so a measurement from a share service
    // thread cannot land between this announcement and its value.
    zcore::AutoLock hold(&CsiLock());
    analytics.SendEvent(kEventMeasure, 1, 3, 0, 2);
    analytics.SendEventBytes(kEventValue, mb, 3);
  }
  XEV_LOG_INFO("[XEVC]::%s() Media Type =%s\n", "ProcessNextUploadItem",
               GetMediaTypeName(medium.mediaType).c_str());
  if (medium.mediaType < kMediaTypeCount) {
    analytics.SendEvent(kEventMedia, 1, kMediaTypes[medium.mediaType].analyticsCode, 0, 2);
  }
  if ((medium.mediaType == 3 || medium.mediaType == 9) && medium.fileName.size() > 100) {
    analytics.SendEvent(kEventMedia, 3, 0, 0, 1);
  }
  completeRetried_ = false;
  const bool photoLike = XevIsPhotoLike(medium.mediaType);
  {
    // The timers add up over one item, so the stretches of the previous medium must be cleared
    // before this one reports activity.
    zcore::AutoLock hold(&itemMutex_);
    uploadSeconds_ = 0.0;
    transcodeSeconds_ = 0.0;
    uploadTimerRunning_ = false;
    transcodeTimerRunning_ = false;
  }
  // Raised before FormatProgress, which puts this number into the text, so the first medium is
  // shown as item 1.
  ++itemNumber_;
  ++enqueuedCount_;
  char text[kXevProgressTextSize];
  FormatProgress(0, text);
  if (photoLike) {
    {
      zcore::AutoLock hold(&itemMutex_);
      // A photo's upload time counts from here, without waiting for its first progress report. For
      // the other types NoteUploadActivity starts the timer when sending begins.
      itemStartTime_ = std::time(nullptr);
      uploadTimerRunning_ = true;
    }
    CsiSetLocked(CSI_XEV_UPLOAD_PROGRESS, text, kXevProgressTextSize);
  } else {
    CsiSetLocked(CSI_XEV_TRANSCODE_PROGRESS, text, kXevProgressTextSize);
  }
  // Comes last, because the callbacks may run on the service's threads as soon as the medium is
  // queued. They read the item number and the timers set above, and a reset after this point could
  // wipe out what they have noted.
  shareService_->EnqueueFileForShare(medium, this);
  return 0;
}
