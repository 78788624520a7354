// The share service: the facade the upload controller drives (job ids,
// share requests, steering), and its core, an event thread that turns
// share requests (ranked by priority) into upload items. The core owns the
// upload queue, one plug-in handle (with its upload thread) per
// destination 0, 1 and 2, and the transcode controller. Every media file
// gets three callbacks: its state moves it along the pipeline (a
// transcoded file is queued for upload, an uploaded one completes its
// item, an error aborts the rest of the item); its upload and transcode
// progress reach the client as the progress of the whole item.
//
// Ownership: items and files are held by std::shared_ptr, by the queue and
// by every thread that works on one, so none leaves memory while a thread
// still uses it. An item in the queue is live: the service answers for it.
//
// Threads and locks: the global lock serialises intake, processing, retry,
// cancel and abort, and every decision on an item: each of its state
// changes is made (and reported) under it, by a thread that found the item
// live, but for the start of an upload, which turns only a queued item
// Uploading; an item leaves the queue under it. Waits under it are only for
// a running transfer or transcode to end, which never takes it. A file's
// report acts only while the file still holds the state it reports and
// belongs to a live item. Status queries take only the queue's and the
// items' locks. See DESIGN.md for the whole lock order.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "share/ShareMessages.h"
#include "share/SharePluginInterface.h"
#include "share/ShareTranscoderController.h"
#include "share/UploadItem.h"
#include "share/UploadQueue.h"
#include "zcore/EventThreadBase.h"
#include "zcore/zcore_os.h"

class ShareServiceImpl;

class ShareServiceItem {
 public:
  ShareServiceItem(ShareServiceType type, const std::string& title, const std::string& description,
                   const std::string& activities, const std::string& jobId, int priority)
      : type(type),
        title(title),
        description(description),
        activities(activities),
        jobId(jobId),
        priority(priority) {}
  virtual ~ShareServiceItem() = default;
  // 0 a single medium, 1 a collection.
  virtual uint32_t getRequestKind() const = 0;
  uint32_t getKind() const { return getRequestKind(); }
  ShareServiceType type;
  std::string title;
  std::string description;
  std::string activities;
  std::string jobId;
  int priority;
};

// A share request keeps clones of the client's callbacks, which the item it
// becomes takes over.
class SingleItemShareRequest : public ShareServiceItem {
 public:
  SingleItemShareRequest(ShareServiceType type, const MediaShareInfo& info, const std::string& title,
                         const std::string& description, const std::string& activities,
                         const std::string& location, const std::string& equipment, SharingLevel level,
                         int priority, const std::string& jobId, const UploadCallbacks& callbacks)
      : ShareServiceItem(type, title, description, activities, jobId, priority),
        info(info),
        location(location),
        equipment(equipment),
        level(level),
        callbacks(callbacks) {}
  uint32_t getRequestKind() const override { return 0; }

  MediaShareInfo info;
  std::string location;
  std::string equipment;
  SharingLevel level;
  OwnedUploadCallbacks callbacks;
};

class CollectionShareRequest : public ShareServiceItem {
 public:
  CollectionShareRequest(ShareServiceType type, const ShareMediaList& media, const std::string& title,
                         SharingLevel level, const std::string& jobId, const UploadCallbacks& callbacks,
                         const std::string& description, const std::string& activities)
      : ShareServiceItem(type, title, description, activities, jobId, 50),
        media(media),
        level(level),
        callbacks(callbacks) {}
  uint32_t getRequestKind() const override { return 1; }

  ShareMediaList media;
  SharingLevel level;
  OwnedUploadCallbacks callbacks;
};

class ShareServiceImplPriorityList : public TCList::RankedList<ShareServiceItem> {
 public:
  bool Rank(ShareServiceItem* queued, ShareServiceItem* incoming) override {
    return queued->priority >= incoming->priority;
  }
};

namespace ShareServiceCallbacks {

// Attached to every media file; every state change of the file calls (a
// copy of) it on the thread that made the change, which holds the file
// meanwhile. A report that acts takes the share service's lock and acts
// only while the file still holds the state it reports (a later state may
// have been stored meanwhile, a retry queued the file again, say) and
// still belongs to a live item.
class ItemStatusCallback : public GlobalCallerCallType_uint32_uint32_string {
 public:
  ItemStatusCallback(MediaFile* file, ShareServiceImpl* service) : mFile(file), mService(service) {}
  void Call() override { reportStatus(); }
  virtual void reportStatus();
  GlobalCallerCallType* clone() const override;
  void logStatus(const char* word);

 private:
  void handleTranscodedState();
  void handleUploadingState();
  void handleUploadedState();
  void handleCancelledState();
  void handleErrorState();
  std::string sourceName();

  MediaFile* mFile;
  ShareServiceImpl* mService;
};

// Upload progress of one file, turned into the progress of its item (or
// collection): only whole even percentages pass, plus the end of the file
// and a fall of more than one point; the destination's upload speed is
// logged once per window of more than 2 MiB and at the end of each file.
class ItemProgressCallback : public GlobalCallerCallType_double_double_string {
 public:
  ItemProgressCallback(MediaFile* file, ShareServiceImpl* service) : mFile(file), mService(service) {}
  void Call() override;
  GlobalCallerCallType* clone() const override { return new ItemProgressCallback(*this); }

 private:
  MediaFile* mFile;
  ShareServiceImpl* mService;
  double mLastPercent = 0;
  double mLastSent = 0;
  double mMarkSent = 0;
  uint64_t mLastItemBytes = 0;
  bool mStarted = false;
};

// Transcode progress of one file, reported to the client as the mean over
// the whole item (or collection).
class ItemTranscodeProgressCallback : public GlobalCallerCallType_double_string {
 public:
  ItemTranscodeProgressCallback(MediaFile* file, ShareServiceImpl* service)
      : mFile(file), mService(service) {}
  void Call() override;
  GlobalCallerCallType* clone() const override { return new ItemTranscodeProgressCallback(*this); }

 private:
  MediaFile* mFile;
  // Kept for the shape all item callbacks share; the mean needs only the file.
  [[maybe_unused]] ShareServiceImpl* mService;
};

}  // namespace ShareServiceCallbacks

// An event of the share service's thread: a share request (owned, ranked
// by its priority), or work run on the thread (runOnServiceThread).
struct ShareServiceWork {
  ShareServiceWork() = default;
  ShareServiceWork(const ShareServiceWork&) = delete;
  ShareServiceWork& operator=(const ShareServiceWork&) = delete;
  ~ShareServiceWork() { delete request; }
  std::function<void()> run;
  ShareServiceItem* request = nullptr;
  int priority = 0;
};

class ShareServiceWorkList : public TCList::RankedList<ShareServiceWork> {
 public:
  bool Rank(ShareServiceWork* queued, ShareServiceWork* incoming) override {
    return queued->priority >= incoming->priority;
  }
};

class GlobalCallerCallType_uint32_uint32 : public GlobalCallerCallType {
 public:
  uint32_t first = 0;
  uint32_t second = 0;
};

class ShareServiceImpl : public zcore::EventThreadBase<ShareServiceWork, ShareServiceWorkList> {
 public:
  ShareServiceImpl();
  ~ShareServiceImpl() override;

  // Gives the transcoder to the controller and starts the controller.
  void setTranscoder(ShareTranscoderInterface* transcoder);
  SharePluginInterface* getPlugin(ShareServiceType type);
  ShareTranscoderController& getController() { return mController; }
  UploadQueue& getQueue() { return mQueue; }

  void enqueueUpload(ShareServiceType type, MediaFile& file, const UploadDetails& details);
  void enqueueUpload(ShareServiceType type, std::shared_ptr<ShareCollection> collection, MediaFile& file);
  UploadError setUploadComplete(SingleUploadItem* item);
  void deleteTranscode(MediaFile* file);
  // Takes the item out of the queue (it is no longer live); it leaves
  // memory once whoever still holds it lets go.
  void deleteAndRemoveItem(UploadItem* item);
  // In the queue: the service answers for it, and only a thread that finds
  // it so (under the global lock) may change it.
  bool isLive(UploadItem* item);
  // Every file of the collection is uploaded and no member failed (one
  // whose completion the destination refused keeps the collection, so that
  // a retry completes it).
  static bool isCollectionDone(MediaUploadCollection* collection);
  // Stops the item's files, under the global lock; waits only for a
  // running transfer or transcode to end.
  void abortItem(UploadItem* item, bool fromCallback);
  // Runs the work on the service thread and waits for it (tests).
  void runOnServiceThread(const std::function<void()>& work);

  void processEvent(ShareServiceWork* work) override;
  zcore::Mutex* globalLock() { return &mGlobalLock; }

  // Share requests. queueRequest takes the request (false when the service
  // has stopped: the request is freed).
  bool queueRequest(ShareServiceItem* request);
  std::shared_ptr<UploadItem> createUploadItemFromRequest(ShareServiceItem* request);
  void processRequest(ShareServiceItem* request);
  void processUploadItem(UploadItem* item, std::vector<std::string> preTranscoded);
  UploadError checkAndExtractMetaData(UploadItem* item);
  UploadError checkFilesExist(UploadItem* item);
  UploadError createCollection(UploadItem* item);
  UploadError createCollection(ShareServiceType type, ShareMediaList media, std::string title,
                               std::string& collectionUrl);
  bool checkAndSetUploadComplete(UploadItem* item, bool& completed);
  UploadError getBytesToUpload(ShareServiceType type, MediaShareInfo& info, uint64_t& bytes,
                               bool& allUploaded);
  void calculateZumi(MediaFile* file);

  // Control and reporting. Made from inside one of this service's reports
  // to its client, the steering calls, the configuration calls, the item
  // log and the estimates and collections made for the client are refused
  // (false or kUploadError_InvalidParam where the call answers, and a log
  // line naming the call and the thread): they may wait for the very
  // thread that makes the report, or for the service's lock, which a
  // thread that waits for that one may hold (see ShareServiceInterface).
  bool cancelUpload(const std::string& jobId);
  bool cancelAllUploads(ShareServiceType type);
  bool retryUpload(const std::string& jobId);
  void pauseUploads();
  void resumeUploads();
  void stop();
  void setCredentials(ShareServiceType type, const std::string& userId, const std::string& accessToken,
                      const std::string& refreshToken, bool deviceToken);
  void setClientInfo(ShareServiceType type, std::string baseUrl, std::string clientId,
                     std::string clientSecret, std::string deviceId, std::string contentSource);
  void setClientOpaqueSettings(ShareServiceType type, void* settings);
  std::string getUserId(ShareServiceType type);
  void setShareStateCallback(GlobalCallerCallType_uint32_uint32* callback);
  void reportShareState();
  // Runs the visitor on the live item of the job, held meanwhile (without
  // the global lock: its fields are read under its own); false when no
  // live item has the job id.
  bool withItem(const std::string& jobId, const std::function<void(UploadItem*)>& visit);
  void logItems();
  void logItem(UploadItem* item);
  void logSingleItem(SingleUploadItem* item);
  QVMessageBus::ShareItemStatus makeShareItemStatus(SingleUploadItem* item);
  zcore_timer_t* speedTimer(ShareServiceType type);
  // Files of requests must lie under this directory (the card's media).
  void setMediaRoot(const std::string& root) { mMediaRoot = root; }
  bool isMediaPath(const std::string& path);

  // Sleeps between retries; tests shorten them.
  uint32_t mRetrySleepMs = 500;

 protected:
  void* run(void* arg) override;

 private:
  // True (and logged) when the call comes from inside a report of this
  // service.
  bool refused(const char* call);
  // Cancels the live item, which the caller holds, under the global lock
  // (the cancel of one job, or of all of them).
  void cancelItem(const std::shared_ptr<UploadItem>& item);
  bool sleepUnlessStopped(bool pauseStops);
  // Before an item is processed again: the files of the earlier round that
  // are not on their way leave their items, and failed members are queued
  // again.
  void dropEarlierFiles(UploadItem* item);
  // The event thread's queue of pending share requests (its mutex guards it).
  ShareServiceWorkList& pendingRequests() {
    return zcore::EventThreadBase<ShareServiceWork, ShareServiceWorkList>::mQueue;
  }

  std::map<ShareServiceType, zcore_timer_t*> mSpeedTimers;
  std::map<ShareServiceType, std::string> mUserIds;
  GlobalCallerCallType_uint32_uint32* mShareStateCallback = nullptr;
  std::string mMediaRoot = "/tmp/fuse_d";
  UploadQueue mQueue;
  std::map<ShareServiceType, std::unique_ptr<QVSharePluginInterface>> mPlugins;
  ShareTranscoderController mController;
  zcore::Mutex mGlobalLock;
};

// What the upload controller drives: it makes job ids, queues share
// requests for the service thread and steers the service.
// Media metadata and the size estimates of files to upload.
UploadError getMediaMetadata(uint32_t mediaType, const std::string& path, uint32_t& width, uint32_t& height,
                             uint32_t& bitrate, std::pair<uint32_t, uint32_t>& frameRate);
UploadError setMediaMetadata(SingleUploadItem* item);
// Switches video derivatives to the request's pre-transcoded files (one per
// file of the item, all on the card, with a duration and a bitrate of at
// most 30 Mibit/s).
void usePreTranscodedFiles(ShareServiceImpl* service, UploadItem* item, std::vector<MediaFile*> files,
                           std::vector<std::string> preTranscoded);
uint64_t estimateFileSize(MediaFile* file);
// What an upload of one of the item's files tells the cloud: the item's
// title, description, location, activities and sharing level, with the
// given collection id.
UploadDetails uploadDetailsOf(SingleUploadItem& item, const std::string& collectionId);

// The client calls in from threads of its own. From inside one of the
// service's callbacks (a status, progress or share-state report) it may
// only ask for a job's status (getUploadStatus), count the jobs
// (getUploadItemCount) and queue new share requests (enqueueFileForShare,
// enqueueCollectionForShare): none of them waits for a thread of the
// service or for its lock. Every other call made there into the same
// service is refused, with false (kUploadError_InvalidParam) where the call
// answers and a log line naming the call and the thread: the steering calls
// (cancelUpload, cancelAllUploads, retryUpload, pauseUploads, resumeUploads,
// stop) may wait for the very thread that makes the report, and the others
// (setCredentials, setClientInfo, setClientOpaqueSettings,
// setShareStateCallback, setTranscoder, createCollection, getBytesToUpload,
// logItems) take the service's lock, which a cancel that waits for that
// thread holds, or change what a running upload or transcode reads. A
// report of one service may make any call into another.
class ShareServiceInterface {
 public:
  virtual void setCredentials(ShareServiceType type, std::string userId, std::string accessToken,
                              std::string refreshToken, bool deviceToken) = 0;
  // The five strings are the destination plug-in's: base URL, client id,
  // client secret, device id and content source for the cloud.
  virtual void setClientInfo(ShareServiceType, std::string, std::string, std::string, std::string,
                             std::string) {}
  virtual void enqueueFileForShare(ShareServiceType type, MediaShareInfo info, std::string title,
                                   std::string description, std::string activities, std::string location,
                                   std::string equipment, SharingLevel level, UploadCallbacks callbacks,
                                   int priority) = 0;
  virtual void enqueueCollectionForShare(ShareServiceType type, ShareMediaList media, std::string title,
                                         std::string description, std::string activities, SharingLevel level,
                                         UploadCallbacks callbacks) = 0;
  virtual UploadError createCollection(ShareServiceType type, ShareMediaList media, std::string title,
                                       std::string& collectionUrl) = 0;
  virtual bool cancelUpload(std::string jobId) = 0;
  virtual void cancelAllUploads(ShareServiceType type) = 0;
  virtual bool retryUpload(std::string jobId) = 0;
  virtual void pauseUploads() = 0;
  virtual void resumeUploads(bool) = 0;
  virtual void stop() = 0;

 protected:
  ~ShareServiceInterface() = default;
};

class ShareService : public ShareServiceInterface {
 public:
  ShareService();
  void setCredentials(ShareServiceType type, std::string userId, std::string accessToken,
                      std::string refreshToken, bool deviceToken) override;
  void setClientInfo(ShareServiceType type, std::string baseUrl, std::string clientId,
                     std::string clientSecret, std::string deviceId, std::string contentSource) override;
  void enqueueFileForShare(ShareServiceType type, MediaShareInfo info, std::string title,
                           std::string description, std::string activities, std::string location,
                           std::string equipment, SharingLevel level, UploadCallbacks callbacks,
                           int priority) override;
  void enqueueCollectionForShare(ShareServiceType type, ShareMediaList media, std::string title,
                                 std::string description, std::string activities, SharingLevel level,
                                 UploadCallbacks callbacks) override;
  UploadError createCollection(ShareServiceType type, ShareMediaList media, std::string title,
                               std::string& collectionUrl) override;
  bool cancelUpload(std::string jobId) override;
  void cancelAllUploads(ShareServiceType type) override;
  bool retryUpload(std::string jobId) override;
  void pauseUploads() override;
  void resumeUploads(bool) override;
  void stop() override;
  virtual ~ShareService();
  virtual void setShareStateCallback(GlobalCallerCallType_uint32_uint32* callback);
  virtual void setClientOpaqueSettings(ShareServiceType type, void* settings);
  virtual void setTranscoder(ShareTranscoderInterface* transcoder);
  virtual bool getUploadStatus(std::string jobId, QVMessageBus::ShareService::QVMsgUploadStatus& status);
  virtual void logItems();
  virtual int getUploadItemCount();
  UploadError getBytesToUpload(ShareServiceType type, MediaShareInfo& info, uint64_t& bytes,
                               bool& allUploaded);
  static void ResumeUploadsTimeout(void* context);

  ShareServiceImpl* getImpl() { return mImpl; }

 private:
  std::string makeJobId();

  // The counter of job ids, from the creation time in seconds: it only
  // grows, so ids are unique within a run. Client threads take ids at the
  // same time.
  std::atomic<long long> mJobCounter;
  ShareServiceImpl* mImpl;
};
