// The share service's handle on one share destination: it owns the
// destination's plug-in implementation (none for destinations 1 and 2) and
// an upload thread that takes upload requests one at a time, ranked by the
// priority of the file's item, runs the implementation's upload with
// retries 500 ms apart and turns each result into a media-file state. It
// cancels one file, pauses and resumes all uploads.
//
// A request holds its file (and its cloud collection) until it is done. A
// pause is held: by the client (pauseUploads until resumeUploads), by the
// share service while it cancels everything (holdUploads), by a cancel of
// one file for its run; the thread runs again once the last holder lets go.
//
// Locking: the thread's recursive mutex guards the queues, the thread state
// and flags, the current file and the holds. It is never held while a
// media file's state is reported, nor while the implementation uploads.
// The thread stores a file's final state before it lets go of the file and
// reports it after: a cancel waits for the store (for the running transfer
// to end), never for the report, which may need the share service's lock
// that the canceller holds.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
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
  std::shared_ptr<MediaFile> file;
  UploadDetails details;  // empty for a collection upload
  std::shared_ptr<ShareCollection> collection;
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
  // The file must be held by a shared_ptr (its item holds it); the request
  // holds it too until it is done.
  virtual void enqueueUpload(MediaFile& file, const UploadDetails& details);
  virtual void enqueueUpload(std::shared_ptr<ShareCollection> collection, MediaFile& file);
  // Removes the file's waiting request, or stops its running upload and
  // waits until its end is stored (not reported); false when it was neither
  // waiting nor running. Unless noPause, the thread takes no other request
  // meanwhile.
  virtual bool cancelUpload(MediaFile* file, bool noPause);
  virtual UploadError setUploadComplete(std::string zumi, uint32_t sourceFileCount);
  virtual UploadError setUploadComplete(UploadItem* item);
  virtual void setFileIOFactory(FileIOFactory* factory);
  virtual int startUploadThread();
  // The client's pause: the running upload stops early and its request
  // waits at the head of the queue; returns once the thread has paused.
  // Held until resumeUploads, however often it is asked for. Each of the
  // two is taken in one step under the thread's lock, so a pause and a
  // resume on two threads never interleave.
  virtual void pauseUploads();
  virtual void resumeUploads();
  // The same pause held by the share service for a while (it cancels every
  // job meanwhile), apart from the client's: its release never resumes a
  // thread the client paused.
  void holdUploads();
  void releaseUploads();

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
  // the queue nor the upload.
  SharePluginItemUploadRequest* getNextEvent() override;
  // Ends the current file: stores its final state (unless report is
  // false), lets go of it, wakes the cancels waiting for that, and then
  // reports the state.
  void finishCurrentFile(const std::shared_ptr<MediaFile>& file, bool report, MediaFileState state,
                         UploadError error);
  // Stops a running upload early and ends the thread. The most derived
  // destructor calls it first, so that the thread never runs a subclass
  // that is already being destroyed.
  void shutdown();
  void* run(void* arg) override;
  // Milliseconds between two attempts of a retryable result.
  uint32_t mRetryDelayMs = 500;

 private:
  // Asks the running upload to stop early for a pause (the client's or the
  // service's), until the pause is let go.
  void stopRunningUpload();

  SharePluginImpl* mImpl = nullptr;
  // The file of the request taken, until its end is stored; compared only.
  MediaFile* mCurrentFile = nullptr;
  // The implementation is uploading the current file.
  bool mTransferring = false;
  zcore::Condition mCancelDone;
  // Read by the running upload without the lock to give up early.
  std::atomic<bool> mTerminating{false};
  // Pauses that stop the running upload (the client's and the service's): a
  // result 0 then means stopped, not finished.
  int mStopHolds = 0;
  bool mClientPaused = false;
  // The current file is to be cancelled: also honoured when the request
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
