// The upload controller of qvXevApp: one object per process that owns
// everything an upload run needs, and the thread of XevControllerLoop that
// carries the run out. After the connectivity probe it logs in to the
// cloud, fetches the user's upload rules, sizes and orders the media and
// hands them to the share service one at a time; the share service's
// callbacks (XevShareCallbacks.h) post the item's end back as commands,
// and the handlers here decide what follows: the next item, a server-busy
// wait, or the end of the run.
//
// Ownership: the controller owns its share link (the share service and its
// transcoder), its media list and its cloud link (the client settings of
// the run). The stop handler releases the share link and the cloud
// settings; the destructor the rest. The destructor neither stops nor
// joins the thread.
//
// Threads: every handler runs on the controller thread. The share
// service's threads run the callbacks, which only post commands, update
// the per-item timing and the current item name (under itemMutex) and the
// upload list and current file bytes (under counterMutex).
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "XevCloudLink.h"
#include "XevControllerLoop.h"
#include "XevMediaSource.h"
#include "XevShareLink.h"
#include "qvCsiKeys.h"
#include "zcore/Mutex.h"

struct UploadRule;
struct ztl_object;

// One medium of the run in the upload list: the first 8 characters of its
// ZUMI, the bytes it uploads and where it stands.
struct UploadListEntry {
  enum State : uint32_t { kWaiting = 0, kUploading = 1, kUploaded = 2 };
  char key[9] = "";
  uint64_t bytesToUpload = 0;
  uint32_t state = kWaiting;
};

// Upload status of a file in the media database.
enum XevUploadStatus : uint32_t {
  kXevUpload_NotYet = 0,
  kXevUpload_Uploaded = 1,
  kXevUpload_BatchComplete = 2,
  kXevUpload_TryLater = 3,
  kXevUpload_Failed = 4,
};

// CSI keys of the progress texts.
// The progress text "%06d:%06d:%03d" and its terminating zero.
constexpr size_t kXevProgressTextSize = 18;
// The media root and its length.
extern const char* const kXevMediaRoot;
constexpr size_t kXevMediaRootLength = 17;

// The display name of a media type ("BAD MEDIA TYPE" outside 0 to 10).
std::string GetMediaTypeName(uint32_t mediaType);
// Photo, burst, continuous photo and night photo: uploaded without a
// transcode.
bool XevIsPhotoLike(uint32_t mediaType);

class XevStationController : public XevControllerLoop {
 public:
  // Limits of a batch: completed records kept, ZUMIs listed as failed.
  static constexpr int kBatchLimit = 2000;

  XevStationController(std::unique_ptr<XevShareLink> share, std::unique_ptr<XevMediaSource> media,
                       std::unique_ptr<XevCloudLink> cloud, mqd_t yvoQueue, int32_t tickMs = 5000);
  ~XevStationController() override;

  // The byte totals of the run, under counterMutex: all media, and the
  // media uploaded plus the current file's bytes while one is uploading.
  uint64_t TotalBytesToUpload();
  uint64_t BytesUploaded();

  // The progress text of the current item: itemNumber and totalFiles
  // (each at most 999999) and the percentage (at most 100).
  void FormatProgress(uint32_t percent, char text[kXevProgressTextSize]);
  // The run's byte accounting on an upload progress report of the medium
  // whose ZUMI is given.
  void UploadProgress(const std::string& zumi, uint64_t bytesSent, uint64_t bytesToSend);

  // Steps of the run; each runs on the controller thread (or, before the
  // thread starts, on the test's).
  int GetTotalBytesToUpload();
  int ProcessNextUploadItem();
  void ProcessBatchComplete(bool reportComplete);
  bool UpdateDeviceManagement(const char* status, const std::vector<std::string>* successZumis,
                              const std::vector<std::string>* failedZumis, int failedCount);

  // Per-item state the share callbacks keep.
  std::string CurrentItemName();
  void SetCurrentItemName(const std::string& name);
  // An upload report: opens an upload phase, closes a transcode phase.
  void NoteUploadActivity();
  // A transcode report: closes an upload phase, opens a transcode phase.
  void NoteTranscodeActivity();
  // Seconds of the item so far: uploading (the open phase included) and
  // transcoding (closed phases).
  void ItemSeconds(double* uploadSeconds, double* transcodeSeconds);
  XEVAnalytics& Analytics() { return analytics; }

  // For tests and the log.
  int searchPhase() const { return searchPhase_; }
  int completedCount() const { return completedCount_; }
  int failureCount() const { return failureCount_; }
  int totalFiles() const { return totalFiles_.load(); }
  int itemNumber() const { return itemNumber_.load(); }
  std::vector<UploadListEntry> uploadList();
  std::set<std::string> failureSet() const { return failureSet_; }

 protected:
  void onMessageInit() override;
  void onMessageStart() override;
  void onMessageGetNext() override;
  void onMessageStop() override;
  void onMessageUploadItemComplete(std::unique_ptr<XevItemRecord> item) override;
  void onMessagePause() override;
  void onMessageResume() override;
  void onMessageItemEnqueued() override;
  void onMessageProcessError(std::unique_ptr<XevErrorPayload> error) override;
  int ConnectedToInternet() override;
  void PingDeviceManager() override;
  void RetryBusyUpload(const std::string& jobId) override;

  // Items handed to the share service and files of the run; the progress
  // texts read them on the share service's threads.
  std::atomic<int> itemNumber_{0};
  std::atomic<int> totalFiles_{0};

 private:
  // The rules of one media-list query: the user's rules and the status
  // rule of the current search phase.
  std::vector<UploadRule> PhaseRules() const;
  // Puts the media an earlier run uploaded without closing its batch into
  // this run's batch.
  void CollectEarlierUploads();
  // Sets a file's database status; reports a failure with `code`.
  void SetFileStatus(const std::string& path, uint32_t status, uint16_t code);
  void FreeCompleteQueue();

  std::unique_ptr<XevShareLink> shareService_;
  std::unique_ptr<XevMediaSource> mediaList_;
  std::unique_ptr<XevCloudLink> cloud_;

  struct timespec startTime_ = {0, 0};
  std::vector<UploadRule> uploadRules_;
  ztl_object* completeQueue_;
  std::set<std::string> failureSet_;
  int failureCount_ = 0;
  int completedCount_ = 0;
  // Records of the batch queue that an earlier run uploaded (ahead of this
  // run's own).
  int earlierCount_ = 0;
  int searchPhase_ = 0;
  bool completeRetried_ = false;
  int enqueuedCount_ = 0;

  // The current item and its timing; written by the share callbacks too.
  zcore::Mutex itemMutex_;
  std::string currentItemName_;
  time_t itemStartTime_ = 0;
  time_t transcodeStartTime_ = 0;
  double uploadSeconds_ = 0.0;
  double transcodeSeconds_ = 0.0;
  bool uploadTimerRunning_ = false;
  bool transcodeTimerRunning_ = false;

  zcore::Mutex counterMutex_;
  std::vector<UploadListEntry> uploadList_;
  uint64_t currentFileBytes_ = 0;
};
