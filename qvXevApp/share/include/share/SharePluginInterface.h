// The share service's handle on one share destination: it owns the
// destination's plug-in implementation (none for destinations 1 and 2) and
// an upload thread that takes upload requests one at a time, ranked by the
// priority of the file's item, runs the implementation's upload with
// retries 500 ms apart and turns each result into a media-file state. It
// cancels one file, pauses and resumes all uploads.
//
// Locking: the thread's recursive mutex guards the queues, the thread state
// and flags, the current file and the own flags. It is never held while a
// media file's state is reported: the status callbacks reach the transcode
// controller and the share service, whose locks must not be taken under
// this one.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "share/MediaFile.h"
#include "share/SharePluginImpl.h"
#include "share/ShareTypes.h"
#include "share/UploadError.h"
#include "zcore/EventThreadBase.h"

class FileIOFactory;
class SingleUploadItem;
class UploadItem;

// Which upload of the implementation a request runs; any other value is
// invalid.
enum UploadRequestType : uint32_t {
  kUploadRequestType_File = 0,        // uploadFile with the request's details
  kUploadRequestType_Collection = 1,  // uploadFileToCollection
};

class SharePluginItemUploadRequest {
 public:
  virtual ~SharePluginItemUploadRequest() = default;
  UploadRequestType type = kUploadRequestType_File;
  MediaFile* file = nullptr;
  UploadDetails details;  // empty for a collection upload
  ShareCollection* collection = nullptr;
};

// Higher item priority first, arrival order among equals.
class SharePluginPriorityList : public TCList::RankedList<SharePluginItemUploadRequest> {
 public:
  bool Rank(SharePluginItemUploadRequest* queued, SharePluginItemUploadRequest* incoming) override;
};

class SharePluginInterface
    : public zcore::EventThreadBase<SharePluginItemUploadRequest, SharePluginPriorityList> {
 public:
  // Makes the implementation of the cloud destination (type 0). Set by the
  // cloud plug-in's module (tests set their own); without one the cloud
  // destination has no implementation.
  typedef SharePluginImpl* (*ImplFactory)();
  static ImplFactory sCloudPluginFactory;

  explicit SharePluginInterface(ShareServiceType type);
  ~SharePluginInterface() override;

  virtual void setCredentials(std::string a, std::string b, bool isDeviceToken);
  virtual void setClientInfo(const ShareClientInfo& info);
  virtual void setClientOpaqueSettings(void* settings);
  virtual UploadError createCollection(std::string title, std::string description, std::string activities,
                                       SharingLevel level, ShareCollection** out);
  virtual UploadError createCollectionWithMedia(std::string name, MediaUploadCollection* collection,
                                                ShareCollection** inOut);
  virtual void enqueueUpload(MediaFile& file, const UploadDetails& details);
  virtual void enqueueUpload(ShareCollection* collection, MediaFile& file);
  // Removes the file's waiting request or stops its running upload; false
  // when it was neither waiting nor running.
  virtual bool cancelUpload(MediaFile* file, bool noPause);
  virtual UploadError setUploadComplete(std::string zumi, uint32_t sourceFileCount);
  virtual UploadError setUploadComplete(UploadItem* item);
  virtual void setFileIOFactory(FileIOFactory* factory);
  virtual int startUploadThread();
  virtual void pauseUploads();
  virtual void resumeUploads();

  // 1 running, 2 paused, 0 otherwise.
  int getState();
  bool isUploadQueued(const std::string& zumi);
  // No upload running and none waiting.
  bool isIdle();
  uint32_t getRetryCount(UploadError result) const;
  SharePluginImpl* getImpl() const { return mImpl; }

  void processEvent(SharePluginItemUploadRequest* request) override;

 protected:
  // Takes the next request and, in the same step under the lock, makes its
  // file the current one: a cancel never finds a taken request in neither
  // the queue nor the upload, so it always waits for the file to be let go.
  SharePluginItemUploadRequest* getNextEvent() override;
  // Lets go of the current file (every way out of processEvent ends here)
  // and wakes a cancel waiting for it.
  void releaseCurrentFile();
  // Stops a running upload early and ends the thread. The most derived
  // destructor calls it first, so that the thread never runs a subclass
  // that is already being destroyed.
  void shutdown();
  // Milliseconds between two attempts of a retryable result.
  uint32_t mRetryDelayMs = 500;

 private:
  SharePluginImpl* mImpl = nullptr;
  MediaFile* mCurrentFile = nullptr;
  zcore::Condition mCancelDone;
  // Read by the running upload without the lock to give up early.
  std::atomic<bool> mTerminating{false};
  std::atomic<bool> mPausing{false};
  bool mCancelWaiting = false;
  // The running upload was asked to stop: also honoured when the request
  // came before the implementation was called.
  bool mCancelRequested = false;
  ShareServiceType mType;
  FileIOFactory* mFactory;
};

// The concrete handle the share service creates per destination: adds the
// derivative list of an item and checks before each upload that the file
// exists.
class QVSharePluginInterface : public SharePluginInterface {
 public:
  explicit QVSharePluginInterface(ShareServiceType type);
  ~QVSharePluginInterface() override { shutdown(); }

  virtual UploadError getAndFillDerivativeList(UploadItem* item, std::vector<MediaFile*>& list);
  void processEvent(SharePluginItemUploadRequest* request) override;

 private:
  UploadError createMediaFiles(uint32_t row, UploadItem* item, std::vector<MediaFile*>& list);
  MediaFile* createMediaFile(uint32_t row, SingleUploadItem* item);
};
