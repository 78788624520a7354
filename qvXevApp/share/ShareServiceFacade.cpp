// The share service's facade: job ids, share requests queued for the
// service thread, and the steering calls forwarded to it.
#include <sys/time.h>

#include "ShareLog.h"
#include "share/ShareService.h"

using sharelog::kModule;
using sharelog::log;

// Seeds the job counter with the current time in whole seconds, so a service created at 1700000000
// numbers its first job 1700000000 and the next 1700000001. The implementation must exist before
// start() is called on it, and every later call relies on mImpl being set here.
ShareService::ShareService() {
  struct timeval now {};
  gettimeofday(&now, nullptr);
  mJobCounter = now.tv_sec;
  mImpl = new ShareServiceImpl();
  mImpl->start(nullptr);
}

// The order matters: stop() pauses the uploads, cancels the jobs of all destinations and calls
// terminate() while the implementation still exists, and only then is it deleted.
ShareService::~ShareService() {
  zcore::Tracer trace(kModule, 32, "virtual ShareService::~ShareService()");
  mImpl->stop();
  delete mImpl;
}

// Joins this object's address and the counter. fetch_add hands out the old value and advances it
// in one step, so two threads enqueuing at once get different ids. The longest result, with a
// 64-bit address and counter, stays well below the 96 bytes.
std::string ShareService::makeJobId() {
  char id[96];
  snprintf(id, sizeof id, "ShareRequest_%p_%llu", static_cast<void*>(this),
           static_cast<unsigned long long>(mJobCounter.fetch_add(1)));
  return id;
}

// The user id is stored per destination under the global lock, the tokens go to that destination's
// plug-in. An upload item copies the user id when it is created from its request, so a change here
// does not reach items that exist already.
void ShareService::setCredentials(ShareServiceType type, std::string userId, std::string accessToken,
                                  std::string refreshToken, bool deviceToken) {
  zcore::Tracer trace(kModule, 32,
                      "virtual void ShareService::setCredentials(ShareServiceType, std::string, std::string, "
                      "std::string, bool)");
  mImpl->setCredentials(type, userId, accessToken, refreshToken, deviceToken);
}

// Has no effect for a destination without a plug-in.
void ShareService::setClientInfo(ShareServiceType type, std::string baseUrl, std::string clientId,
                                 std::string clientSecret, std::string deviceId, std::string contentSource) {
  zcore::Tracer trace(kModule, 32,
                      "virtual void ShareService::setClientInfo(ShareServiceType, std::string, std::string, "
                      "std::string, std::string, std::string)");
  mImpl->setClientInfo(type, baseUrl, clientId, clientSecret, deviceId, contentSource);
}

// Only queues the request: the upload item is made later, when processRequest takes it, so the
// outcome arrives through the callbacks and not from this call. The request is allocated here and
// freed by processRequest, or by a cancel that finds it still waiting.
void ShareService::enqueueFileForShare(ShareServiceType type, MediaShareInfo info, std::string title,
                                       std::string description, std::string activities, std::string location,
                                       std::string equipment, SharingLevel level, UploadCallbacks callbacks,
                                       int priority) {
  zcore::Tracer trace(
      kModule, 32,
      "virtual void ShareService::enqueueFileForShare(ShareServiceType, MediaShareInfo, std::string, "
      "std::string, std::string, std::string, std::string, SharingLevel, UploadCallbacks, int)");
  const std::string jobId = makeJobId();
  log(8, "   [INFO]: Enqueued Share Request, jobId = [%s]\n", jobId.c_str());
  const uint32_t t = info.mediaType;
  // A burst or lapse of a single file is shared as a plain photo: a Burst with one file name
  // becomes kMediaType_Photo, one with two names stays a Burst. Destination 1 keeps the original
  // type even for one file.
  if (type != 1 && info.fileNames.size() == 1 &&
      (t == kMediaType_Burst || t == kMediaType_TimeLapse || t == kMediaType_ContinuousPhoto ||
       t == kMediaType_NightLapsePhoto)) {
    info.mediaType = kMediaType_Photo;
  }
  mImpl->queueRequest(new SingleItemShareRequest(type, info, title, description, activities, location,
                                                 equipment, level, priority, jobId, callbacks));
}

// One job id covers the whole collection; its members get none of their own. Unlike
// enqueueFileForShare, the media types are passed on unchanged.
void ShareService::enqueueCollectionForShare(ShareServiceType type, ShareMediaList media, std::string title,
                                             std::string description, std::string activities,
                                             SharingLevel level, UploadCallbacks callbacks) {
  zcore::Tracer trace(
      kModule, 32,
      "virtual void ShareService::enqueueCollectionForShare(ShareServiceType, ShareMediaList, "
      "std::string, std::string, std::string, SharingLevel, UploadCallbacks)");
  const std::string jobId = makeJobId();
  mImpl->queueRequest(
      new CollectionShareRequest(type, media, title, level, jobId, callbacks, description, activities));
}

// Runs on the caller's thread and returns after the destination has answered, with up to five
// attempts. Only destination 0 is accepted.
UploadError ShareService::createCollection(ShareServiceType type, ShareMediaList media, std::string title,
                                           std::string& collectionUrl) {
  return mImpl->createCollection(type, media, title, collectionUrl);
}

// Finds a job both as an upload item and as a request still waiting for the service thread; false
// means that neither exists or that the call was refused.
bool ShareService::cancelUpload(std::string jobId) {
  zcore::Tracer trace(kModule, 32, "virtual bool ShareService::cancelUpload(std::string)");
  return mImpl->cancelUpload(jobId);
}

// Type 4 stands for all destinations; another value cancels that destination's items and waiting
// requests only.
void ShareService::cancelAllUploads(ShareServiceType type) {
  zcore::Tracer trace(kModule, 32, "virtual void ShareService::cancelAllUploads(ShareServiceType)");
  mImpl->cancelAllUploads(type);
}

// True can also mean that nothing was left to send, as when all files were already uploaded and
// only the completion was outstanding.
bool ShareService::retryUpload(std::string jobId) {
  zcore::Tracer trace(kModule, 32, "virtual bool ShareService::retryUpload(std::string)");
  return mImpl->retryUpload(jobId);
}

// Pauses the transcodes first, then each plug-in's uploads, then the service thread if it is
// alive, and reports the new states.
void ShareService::pauseUploads() {
  zcore::Tracer trace(kModule, 32, "virtual void ShareService::pauseUploads()");
  mImpl->pauseUploads();
}

// The argument is ignored: a resume by the client and one by ResumeUploadsTimeout do the same.
void ShareService::resumeUploads(bool) {
  zcore::Tracer trace(kModule, 32, "virtual void ShareService::resumeUploads(bool)");
  mImpl->resumeUploads();
}

void ShareService::stop() {
  zcore::Tracer trace(kModule, 32, "virtual void ShareService::stop()");
  mImpl->stop();
}

// A null callback is ignored. Otherwise the implementation keeps a clone, so the caller's object
// stays the caller's, and the current state of each plug-in is reported at once.
void ShareService::setShareStateCallback(GlobalCallerCallType_uint32_uint32* callback) {
  zcore::Tracer trace(
      kModule, 32, "virtual void ShareService::setShareStateCallback(GlobalCallerCallType_uint32_uint32*)");
  mImpl->setShareStateCallback(callback);
}

void ShareService::setClientOpaqueSettings(ShareServiceType type, void* settings) {
  zcore::Tracer trace(kModule, 32,
                      "virtual void ShareService::setClientOpaqueSettings(ShareServiceType, void*)");
  mImpl->setClientOpaqueSettings(type, settings);
}

void ShareService::setTranscoder(ShareTranscoderInterface* transcoder) {
  mImpl->setTranscoder(transcoder);
}

// Answers for items in the queue only: a request that still waits for the service thread gives
// false and leaves status untouched. The visitor runs before withItem returns, which is why it may
// capture the locals by reference.
bool ShareService::getUploadStatus(std::string jobId, QVMessageBus::ShareService::QVMsgUploadStatus& status) {
  bool result = false;
  // The item is held while it is read.
  mImpl->withItem(jobId, [&](UploadItem* item) {
    status.setJobId(item->getJobId());
    status.setShareServiceType(static_cast<int>(item->getShareServiceType()));
    status.setUploadStatus(static_cast<int>(item->getState()));
    status.setErrorState(static_cast<int>(item->getError()));
    result = true;
    const uint32_t kind = item->getKind();
    // An item of another kind still counts as found: the caller gets true with the four fields
    // above and no progress.
    if (kind > 2) {
      return;
    }
    uint64_t uploaded = 0;
    uint64_t total = 0;
    item->getByteCounts(&uploaded, &total);
    status.progress.setNumerator(static_cast<double>(uploaded));
    status.progress.setDenominator(static_cast<double>(total));
    // Transcode progress is a percentage, so its denominator is fixed at 100, while the upload
    // progress above is in bytes.
    status.transcodeProgress.setNumerator(item->getTranscodeProgress());
    status.transcodeProgress.setDenominator(100.0);
    if (kind == 2) {
      auto* collection = dynamic_cast<MediaUploadCollection*>(item);
      if (!collection) {
        // After a failed cast the result is false although some fields of status are already
        // filled in.
        log(1, "  [ERROR]: Dynmic Cast to MediaUploadCollection* failed!\n");
        result = false;
        return;
      }
      status.setIsACollection(true);
      if (const std::shared_ptr<ShareCollection> cloud = collection->getShareCollection()) {
        status.setCollectionURL(cloud->viewUrl);
      }
      for (uint32_t i = 0; i < collection->getItemCount(); ++i) {
        if (SingleUploadItem* member = collection->getItem(i)) {
          status.shareItemList.addVal(mImpl->makeShareItemStatus(member));
        }
      }
      return;
    }
    auto* single = dynamic_cast<SingleUploadItem*>(item);
    if (!single) {
      log(1, "  [ERROR]: Dynmic Cast to SingleUploadItem* failed!\n");
      result = false;
      return;
    }
    status.shareItemList.addVal(mImpl->makeShareItemStatus(single));
    status.setUploadPriority(item->getPriority());
  });
  return result;
}

void ShareService::logItems() {
  mImpl->logItems();
}

// Counts queued upload items; requests not yet turned into items are not included.
int ShareService::getUploadItemCount() {
  return static_cast<int>(mImpl->getQueue().getCount());
}

UploadError ShareService::getBytesToUpload(ShareServiceType type, MediaShareInfo& info, uint64_t& bytes,
                                           bool& allUploaded) {
  return mImpl->getBytesToUpload(type, info, bytes, allUploaded);
}

// Static, so that a timer taking a plain function and a context pointer can call it. The context
// must be a ShareService pointer, as the cast back from void* is unchecked, and the object must
// still exist when the call comes.
void ShareService::ResumeUploadsTimeout(void* context) {
  zcore::Tracer trace(kModule, 32, "static void ShareService::ResumeUploadsTimeout(void*)");
  if (context) {
    static_cast<ShareService*>(context)->resumeUploads(true);
  }
}
