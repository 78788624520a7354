// The share service's core: its upload queue, one plug-in handle (with its
// upload thread) per destination, the transcode controller, and its own
// event thread, which runs the work the other threads post to it (removing
// finished items). The share requests that callers queue, and the status
// callback attached to every media file, which moves a file along the
// pipeline: a transcoded file is queued for upload, an uploaded one has its
// transcoded output deleted and completes its item, an error aborts the
// rest of the item.
//
// Threads and locks: status callbacks run on the thread that changed the
// file's state, holding none of the event threads' locks; they never delete
// the item they report on: the removal is posted to the service thread.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "share/ShareTranscoderController.h"
#include "share/SharePluginInterface.h"
#include "share/UploadItem.h"
#include "share/UploadQueue.h"
#include "zcore/EventThreadBase.h"

class ShareServiceImpl;

class ShareServiceItem {
 public:
  ShareServiceItem(ShareServiceType type, const std::string& title, const std::string& description,
                   const std::string& activities, const std::string& jobId, int priority)
      : type(type), title(title), description(description), activities(activities), jobId(jobId),
        priority(priority) {}
  virtual ~ShareServiceItem() = default;
  // 0 a single medium, 1 a collection.
  virtual uint32_t getRequestKind() const = 0;

  ShareServiceType type;
  std::string title;
  std::string description;
  std::string activities;
  std::string jobId;
  int priority;
};

class SingleItemShareRequest : public ShareServiceItem {
 public:
  SingleItemShareRequest(ShareServiceType type, const MediaShareInfo& info, const std::string& title,
                         const std::string& description, const std::string& activities, const std::string& location,
                         const std::string& equipment, SharingLevel level, int priority, const std::string& jobId,
                         const UploadCallbacks& callbacks)
      : ShareServiceItem(type, title, description, activities, jobId, priority), info(info), location(location),
        equipment(equipment), level(level), callbacks(callbacks) {}
  uint32_t getRequestKind() const override { return 0; }

  MediaShareInfo info;
  std::string location;
  std::string equipment;
  SharingLevel level;
  UploadCallbacks callbacks;
};

class CollectionShareRequest : public ShareServiceItem {
 public:
  CollectionShareRequest(ShareServiceType type, const ShareMediaList& media, const std::string& title,
                         SharingLevel level, const std::string& jobId, const UploadCallbacks& callbacks,
                         const std::string& description, const std::string& activities)
      : ShareServiceItem(type, title, description, activities, jobId, 50), media(media), level(level),
        callbacks(callbacks) {}
  uint32_t getRequestKind() const override { return 1; }

  ShareMediaList media;
  SharingLevel level;
  UploadCallbacks callbacks;
};

class ShareServiceImplPriorityList : public TCList::RankedList<ShareServiceItem> {
 public:
  bool Rank(ShareServiceItem* queued, ShareServiceItem* incoming) override {
    return queued->priority >= incoming->priority;
  }
};

namespace ShareServiceCallbacks {

// Attached to every media file; every state change of the file calls it on
// the thread that made the change.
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
  void handleErrorState();
  std::string sourceName();

  MediaFile* mFile;
  ShareServiceImpl* mService;
};

}  // namespace ShareServiceCallbacks

// Work posted to the share service's thread.
struct ShareServiceWork {
  std::function<void()> run;
};

class ShareServiceWorkList : public TCList::RankedList<ShareServiceWork> {
 public:
  bool Rank(ShareServiceWork*, ShareServiceWork*) override { return true; }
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

  // Accepts a single item (owned from now on): asks its destination for its
  // media files, drops derivatives the transcoder cannot make, attaches the
  // status callback and sends each file to the transcoder or the upload
  // thread. kUploadError_DuplicateRequest when an equal item is queued.
  UploadError shareItem(SingleUploadItem* item);

  void enqueueUpload(ShareServiceType type, MediaFile& file, const std::string& title,
                     const std::string& description, const std::string& location, const std::string& activities,
                     const std::string& fifth, SharingLevel level);
  void enqueueUpload(ShareServiceType type, ShareCollection* collection, MediaFile& file);
  UploadError setUploadComplete(SingleUploadItem* item);
  void deleteTranscode(MediaFile* file);
  // Posted to the service thread: the caller may be a callback of one of
  // the item's own files.
  void deleteAndRemoveItem(UploadItem* item);
  void abortItem(UploadItem* item, bool fromCallback);
  // Runs the work on the service thread and waits for it (tests, shutdown).
  void runOnServiceThread(const std::function<void()>& work);

  void processEvent(ShareServiceWork* work) override;
  // Taken around item removals and the decisions that must not race them.
  zcore::Mutex* globalLock() { return &mGlobalLock; }

 private:
  void post(std::function<void()> work);

  UploadQueue mQueue;
  std::map<ShareServiceType, std::unique_ptr<QVSharePluginInterface>> mPlugins;
  ShareTranscoderController mController;
  zcore::Mutex mGlobalLock;
};
