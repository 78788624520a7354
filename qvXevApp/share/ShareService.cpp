#include "share/ShareService.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "ShareLog.h"
#include "cloud/ZUMICalculator.h"
#include "share/FileHandle.h"

namespace {

constexpr uint32_t kModule = sharelog::kModule;
#define shareLog sharelog::log

}  // namespace

namespace ShareServiceCallbacks {

namespace {

// The item a client follows: a member's collection, or the item itself.
UploadItem* jobOf(SingleUploadItem* item) {
  MediaUploadCollection* collection = item->getCollection();
  return collection ? static_cast<UploadItem*>(collection) : item;
}

}  // namespace

GlobalCallerCallType* ItemStatusCallback::clone() const {
  auto* copy = new ItemStatusCallback(mFile, mService);
  copy->first = first;
  copy->second = second;
  copy->text = text;
  return copy;
}

std::string ItemStatusCallback::sourceName() {
  auto* item = dynamic_cast<SimpleUploadItem*>(mFile->getSourceMedia());
  return item ? item->getSourceFileName(mFile->getItemNumber()) : std::string();
}

void ItemStatusCallback::logStatus(const char* word) {
  if (mFile->getSourceMedia()) {
    shareLog(8, "   [INFO]: %s file [%s] label = [%s]\n", word, sourceName().c_str(),
             mFile->getLabel().c_str());
  }
}

void ItemStatusCallback::reportComing() {
  // The file has not stored its new state yet: a thread that sees the state
  // settled and takes the file out of its item finds it in use.
  mService->beginFileUse();
  ++mComing;
}

void ItemStatusCallback::reportStatus() {
  // First in, last out: the file and this callback may be freed once it
  // ends, and nothing of them is touched after.
  ShareServiceImpl::FileUse use(mService);
  int coming = mComing.load();
  while (coming > 0 && !mComing.compare_exchange_weak(coming, coming - 1)) {
  }
  if (coming > 0) {
    // The use begun before the state was stored hands over to this one.
    mService->endFileUse();
  }
  const uint32_t state = first;
  const auto error = static_cast<UploadError>(second);
  if (state == kMediaFileState_Error) {
    shareLog(1, "  [ERROR]: Status Callback for item [%s] (error = %s)\n", mFile->getFilePath().c_str(),
             uploadErrorToString(error));
  } else if (state == kMediaFileState_Uploaded) {
    shareLog(4, " [NOTICE]: UPLOAD Complete for item [%s] label = [%s]\n", mFile->getFilePath().c_str(),
             mFile->getLabel().c_str());
  }
  switch (state) {
    case kMediaFileState_Queued:
      logStatus("Queued");
      break;
    case kMediaFileState_QueuedForTranscode:
      logStatus("Queued for Transcode");
      break;
    case kMediaFileState_Transcoding:
      logStatus("Transcoding");
      break;
    case kMediaFileState_Transcoded:
      handleTranscodedState();
      break;
    case kMediaFileState_QueuedForUpload:
      logStatus("Queued for Upload");
      break;
    case kMediaFileState_Uploading:
      handleUploadingState();
      break;
    case kMediaFileState_Uploaded:
      handleUploadedState();
      break;
    case kMediaFileState_Cancelled:
      logStatus("Cancelled");
      if (mFile->isTranscodeRequired()) {
        mService->deleteTranscode(mFile);
      }
      break;
    case kMediaFileState_Error:
      handleErrorState();
      break;
    default:
      break;
  }
}

void ItemStatusCallback::handleTranscodedState() {
  zcore::Tracer trace(kModule, 32, "void ShareServiceCallbacks::ItemStatusCallback::handleTranscodedState()");
  // An item that failed meanwhile takes no new uploads: the output goes.
  // The check and the queueing hold the share service's lock, under which a
  // failing file marks its item: either the item is seen failed here, or
  // its abort finds this file queued and cancels it. Under the lock, too,
  // an item is claimed for removal: one on its way out takes no upload.
  zcore::AutoLock guard(mService->globalLock());
  auto* item = dynamic_cast<SingleUploadItem*>(mFile->getSourceMedia());
  if (!item) {
    return;
  }
  const ItemState state = item->getState();
  if (state == kUploadStatus_Error || state == kUploadStatus_Cancelled || mService->isAborting(item) ||
      mService->isBeingRemoved(jobOf(item))) {
    logStatus("Not queued for upload, the item was aborted:");
    mFile->setState(kMediaFileState_Cancelled, kUploadError_None);
    return;
  }
  shareLog(8, "   [INFO]: Done Transcoding and queuing for upload [%s] label = [%s]\n", sourceName().c_str(),
           mFile->getLabel().c_str());
  if (item->isInCollection()) {
    mService->enqueueUpload(item->getShareServiceType(), item->getCollection()->getShareCollection(), *mFile);
  } else {
    mService->enqueueUpload(item->getShareServiceType(), *mFile, uploadDetailsOf(*item, ""));
  }
}

void ItemStatusCallback::handleUploadingState() {
  zcore::Tracer trace(kModule, 32, "void ShareServiceCallbacks::ItemStatusCallback::handleUploadingState()");
  UploadItem* item = mFile->getSourceMedia();
  if (!item) {
    return;
  }
  shareLog(8, "   [INFO]: Uploading file [%s] label = [%s]\n", sourceName().c_str(),
           mFile->getLabel().c_str());
  item->setState(kUploadStatus_Uploading, kUploadError_None);
}

void ItemStatusCallback::handleUploadedState() {
  zcore::Tracer trace(kModule, 32, "void ShareServiceCallbacks::ItemStatusCallback::handleUploadedState()");
  if (mFile->isTranscodeRequired()) {
    mService->deleteTranscode(mFile);
  }
  // The item may be removed below: nothing of this file or callback is used
  // after the removal has been posted.
  ShareServiceImpl* service = mService;
  // Decided under the share service's lock, under which a retry processes
  // an item again: it drops the files of the earlier round and, while it
  // asks for the new ones, a member may have no file at all and a
  // collection would count as complete. The retry is either over (the item
  // counts its new files) or not begun (it finds the item claimed).
  zcore::AutoLock guard(service->globalLock());
  auto* item = dynamic_cast<SingleUploadItem*>(mFile->getSourceMedia());
  if (!item) {
    return;
  }
  shareLog(8, "   [INFO]: Done Uploading [%s] label = [%s]\n", sourceName().c_str(),
           mFile->getLabel().c_str());
  // An item already on its way out (a retry found it complete, or it was
  // cancelled) is not completed again: the client has heard its end.
  if (service->isBeingRemoved(jobOf(item))) {
    return;
  }
  auto* simple = dynamic_cast<SimpleUploadItem*>(item);
  const std::string first = simple ? simple->getSourceFileName(0) : std::string();
  if (item->isUploadComplete()) {
    shareLog(8, "   [INFO]: Setting Upload Complete for Item [%s]\n", first.c_str());
    const UploadError err = service->setUploadComplete(item);
    if (err != kUploadError_None) {
      shareLog(1, "  [ERROR]: Failed to set Upload Complete for Item [%s], err = [%s]\n", first.c_str(),
               uploadErrorToString(err));
      item->setState(kUploadStatus_Error, err);
      return;
    }
    item->setState(kUploadStatus_Uploaded, kUploadError_None);
    if (!item->isInCollection()) {
      service->deleteAndRemoveItem(item);
      return;
    }
  }
  MediaUploadCollection* collection = item->getCollection();
  if (collection && ShareServiceImpl::isCollectionDone(collection)) {
    service->deleteAndRemoveItem(collection);
  }
}

void ItemStatusCallback::handleErrorState() {
  zcore::Tracer trace(kModule, 32, "void ShareServiceCallbacks::ItemStatusCallback::handleErrorState()");
  const auto error = static_cast<UploadError>(second);
  // A transcoded output goes also when its upload failed: the transcode
  // thread holds back the next transcode until it is gone.
  if (mFile->isTranscodeRequired()) {
    mService->deleteTranscode(mFile);
  }
  UploadItem* item = mFile->getSourceMedia();
  if (error == kUploadError_Canceled || !item) {
    return;
  }
  shareLog(1, "  [ERROR]: Error on file [%s], error = [%s] \n", sourceName().c_str(),
           uploadErrorToString(error));
  // The item's other files are stopped first, and only then is the item
  // marked failed and the client told: a retry the client sends as soon as
  // it hears of the error finds nothing left that would stop the files it
  // queues again. Meanwhile the item counts as aborting, so a file whose
  // transcode ends during the abort is not queued for upload.
  ShareServiceImpl* service = mService;
  service->beginAbort(item);
  service->abortItem(item, true);
  zcore::AutoLock guard(service->globalLock());
  service->endAbort(item);
  // A job cancelled meanwhile has ended as such: its client heard so last.
  auto* single = dynamic_cast<SingleUploadItem*>(item);
  if (!service->isBeingRemoved(single ? jobOf(single) : item)) {
    item->setState(kUploadStatus_Error, error);
  }
}

}  // namespace ShareServiceCallbacks

void releaseCallbacks(UploadCallbacks& callbacks) {
  delete callbacks.status;
  delete callbacks.progress;
  delete callbacks.transcodeProgress;
  callbacks = UploadCallbacks();
}

ShareServiceImpl::ShareServiceImpl() {
  for (ShareServiceType type : {0u, 1u, 2u}) {
    zcore_timer_t* timer = zcore_timer_create();
    zcore_timer(timer, ZCORE_TIMER_CALIBRATE);
    mSpeedTimers[type] = timer;
    auto plugin = std::make_unique<QVSharePluginInterface>(type);
    plugin->startUploadThread();
    mPlugins[type] = std::move(plugin);
  }
  start(nullptr);
}

ShareServiceImpl::~ShareServiceImpl() {
  // The upload threads stop first, each once its running upload and its
  // file's status callback are over: the callbacks reach the plug-ins and
  // the controller, which go below.
  for (auto& entry : mPlugins) {
    entry.second->pauseUploads();
  }
  mController.terminate();
  terminate();
  mPlugins.clear();
  mQueue.clear();
  // Every thread has stopped: what waits to be freed goes now.
  release(std::move(mRetiredFiles), std::move(mRetiredItems));
  freeReleased();
  for (auto& entry : mSpeedTimers) {
    zcore_timer_destroy(entry.second);
  }
  delete mShareStateCallback;
}

zcore_timer_t* ShareServiceImpl::speedTimer(ShareServiceType type) {
  auto found = mSpeedTimers.find(type);
  return found == mSpeedTimers.end() ? nullptr : found->second;
}

void ShareServiceImpl::setTranscoder(ShareTranscoderInterface* transcoder) {
  mController.setTranscoder(transcoder);
  mController.start(nullptr);
}

SharePluginInterface* ShareServiceImpl::getPlugin(ShareServiceType type) {
  auto found = mPlugins.find(type);
  return found == mPlugins.end() ? nullptr : found->second.get();
}

void ShareServiceImpl::post(std::function<void()> work) {
  auto* event = new ShareServiceWork;
  event->run = std::move(work);
  addPriorityEvent(event);
}

bool ShareServiceImpl::queueRequest(ShareServiceItem* request) {
  if (!request) {
    return false;
  }
  auto* event = new ShareServiceWork;
  event->request = request;
  event->priority = request->priority;
  if (!isAlive()) {
    // Nobody would take it: freed here, callback clones included.
    shareLog(1, "  [ERROR]: Share request [%s] refused: the share service has stopped\n",
             request->jobId.c_str());
    delete event;
    return false;
  }
  addEvent(event);
  return true;
}

void ShareServiceImpl::processEvent(ShareServiceWork* work) {
  if (work->request) {
    ShareServiceItem* request = work->request;
    work->request = nullptr;
    processRequest(request);
  } else if (work->run) {
    work->run();
  }
  delete work;
}

void ShareServiceImpl::runOnServiceThread(const std::function<void()>& work) {
  zcore::Mutex doneLock;
  zcore::Condition doneCondition;
  bool done = false;
  if (!isAlive()) {
    if (work) {
      work();
    }
    return;
  }
  // Behind every request queued so far (and the work they post first).
  auto* event = new ShareServiceWork;
  event->priority = INT_MIN;
  event->run = [&] {
    if (work) {
      work();
    }
    zcore::AutoLock lock(&doneLock);
    done = true;
    doneCondition.broadcast();
  };
  addEvent(event);
  zcore::AutoLock lock(&doneLock);
  while (!done) {
    doneCondition.wait(&doneLock);
  }
}

void ShareServiceImpl::dropUnmakeableDerivatives(std::vector<MediaFile*>& files) {
  ShareTranscoderInterface* transcoder = mController.getTranscoder();
  std::vector<MediaFile*> kept;
  for (MediaFile* file : files) {
    auto* owner = dynamic_cast<SimpleUploadItem*>(file->getSourceMedia());
    const bool needsTranscode = file->isTranscodeRequired() && !file->isSourceUsedAsDerivative();
    if (needsTranscode && owner &&
        (!transcoder || !transcoder->canProduce(*file, static_cast<int>(owner->getMediaType())))) {
      // A derivative the camera cannot make must not cost the item its
      // source upload: it is left out.
      shareLog(2, "[WARNING]: %s: skipping derivative [%s] %ux%u of [%s]: the transcoder cannot make it\n",
               "processUploadItem", file->getLabel().c_str(), file->getWidth(), file->getHeight(),
               owner->getSourceFileName(0).c_str());
      owner->removeMediaFile(file);
      delete file;
      continue;
    }
    kept.push_back(file);
  }
  files.swap(kept);
}

UploadDetails uploadDetailsOf(SingleUploadItem& item, const std::string& collectionId) {
  UploadDetails details;
  details.title = item.getTitle();
  details.description = item.getDescription();
  details.location = item.getLocation();
  details.activities = item.getActivities();
  details.collectionId = collectionId;
  details.level = item.getSharingLevel();
  return details;
}

void ShareServiceImpl::enqueueUpload(ShareServiceType type, MediaFile& file, const UploadDetails& details) {
  calculateZumi(&file);
  if (SharePluginInterface* plugin = getPlugin(type)) {
    plugin->enqueueUpload(file, details);
  }
}

void ShareServiceImpl::enqueueUpload(ShareServiceType type, ShareCollection* collection, MediaFile& file) {
  calculateZumi(&file);
  if (SharePluginInterface* plugin = getPlugin(type)) {
    plugin->enqueueUpload(collection, file);
  }
}

UploadError ShareServiceImpl::setUploadComplete(SingleUploadItem* item) {
  SharePluginInterface* plugin = item ? getPlugin(item->getShareServiceType()) : nullptr;
  if (!plugin) {
    return kUploadError_InvalidParam;
  }
  UploadError err = kUploadError_None;
  for (int attempt = 1; attempt <= 5; ++attempt) {
    err = plugin->setUploadComplete(item);
    if (err == kUploadError_None || attempt == 5) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(mRetrySleepMs));
  }
  return err;
}

void ShareServiceImpl::deleteTranscode(MediaFile* file) {
  if (file && file->isTranscodeRequired() && file->isTranscodedFilePresent() &&
      !file->isSourceUsedAsDerivative()) {
    mController.deleteTranscode(file);
  }
}

bool ShareServiceImpl::claimRemoval(UploadItem* item) {
  zcore::AutoLock guard(&mRemovalLock);
  if (std::find(mRemoving.begin(), mRemoving.end(), item) != mRemoving.end()) {
    return false;
  }
  mRemoving.push_back(item);
  return true;
}

bool ShareServiceImpl::isCollectionDone(MediaUploadCollection* collection) {
  if (!collection->isUploadComplete()) {
    return false;
  }
  for (uint32_t i = 0; i < collection->getItemCount(); ++i) {
    SingleUploadItem* member = collection->getItem(i);
    if (member && member->getState() == kUploadStatus_Error) {
      return false;
    }
  }
  return true;
}

bool ShareServiceImpl::isBeingRemoved(UploadItem* item) {
  zcore::AutoLock guard(&mRemovalLock);
  return std::find(mRemoving.begin(), mRemoving.end(), item) != mRemoving.end();
}

void ShareServiceImpl::postRemoval(UploadItem* item) {
  post([this, item] {
    zcore::AutoLock guard(&mGlobalLock);
    shareLog(8, "   [INFO]: DeleteAndRemoveItem [%s]\n", item->getJobId().c_str());
    mQueue.removeItem(item);
    // A status callback of one of its files may still run (waiting for
    // this lock, say): the item is freed once none does, and stays claimed
    // until then.
    retire({}, {item});
  });
}

void ShareServiceImpl::deleteAndRemoveItem(UploadItem* item) {
  // Completion, cancellation and retry may each decide to remove the same
  // item: only the first one does, the item stays alive until then.
  if (item && claimRemoval(item)) {
    postRemoval(item);
  }
}

void ShareServiceImpl::beginAbort(UploadItem* item) {
  zcore::AutoLock guard(&mGlobalLock);
  mAborting.insert(item);
}

void ShareServiceImpl::endAbort(UploadItem* item) {
  zcore::AutoLock guard(&mGlobalLock);
  auto found = mAborting.find(item);
  if (found != mAborting.end()) {
    mAborting.erase(found);
  }
}

bool ShareServiceImpl::isAborting(UploadItem* item) {
  zcore::AutoLock guard(&mGlobalLock);
  return mAborting.count(item) != 0;
}

void ShareServiceImpl::retire(std::vector<MediaFile*> files, std::vector<UploadItem*> items) {
  {
    zcore::AutoLock guard(&mFileUseLock);
    if (mFileUsers != 0) {
      mRetiredFiles.insert(mRetiredFiles.end(), files.begin(), files.end());
      mRetiredItems.insert(mRetiredItems.end(), items.begin(), items.end());
      return;
    }
  }
  release(std::move(files), std::move(items));
}

void ShareServiceImpl::release(std::vector<MediaFile*> files, std::vector<UploadItem*> items) {
  {
    zcore::AutoLock guard(&mFileUseLock);
    mReleasedFiles.insert(mReleasedFiles.end(), files.begin(), files.end());
    mReleasedItems.insert(mReleasedItems.end(), items.begin(), items.end());
  }
  // A post the thread no longer takes (it stops, or has stopped) leaves
  // them to the destructor.
  if (isAlive()) {
    post([this] { freeReleased(); });
  }
}

void ShareServiceImpl::freeReleased() {
  std::vector<MediaFile*> files;
  std::vector<UploadItem*> items;
  {
    zcore::AutoLock guard(&mFileUseLock);
    files.swap(mReleasedFiles);
    items.swap(mReleasedItems);
  }
  for (MediaFile* file : files) {
    delete file;
  }
  for (UploadItem* item : items) {
    delete item;
    zcore::AutoLock removal(&mRemovalLock);
    mRemoving.erase(std::remove(mRemoving.begin(), mRemoving.end(), item), mRemoving.end());
  }
}

ShareServiceImpl::FileUse::FileUse(ShareServiceImpl* service) : mService(service) {
  mService->beginFileUse();
}

ShareServiceImpl::FileUse::~FileUse() {
  mService->endFileUse();
}

void ShareServiceImpl::beginFileUse() {
  zcore::AutoLock guard(&mFileUseLock);
  ++mFileUsers;
}

void ShareServiceImpl::endFileUse() {
  std::vector<MediaFile*> files;
  std::vector<UploadItem*> items;
  {
    zcore::AutoLock guard(&mFileUseLock);
    if (--mFileUsers == 0) {
      files.swap(mRetiredFiles);
      items.swap(mRetiredItems);
    }
  }
  if (!files.empty() || !items.empty()) {
    release(std::move(files), std::move(items));
  }
}

void ShareServiceImpl::abortItem(UploadItem* item, bool fromCallback) {
  if (!item) {
    return;
  }
  // The copy of the file list is walked without the item's lock: its files
  // stay alive meanwhile.
  FileUse use(this);
  std::vector<MediaFile*> files;
  {
    // Not held while cancelling: a cancel waits for the upload and
    // transcode threads, whose status callbacks may take it.
    zcore::AutoLock guard(fromCallback ? nullptr : &mGlobalLock);
    files = item->getMediaFiles();
  }
  SharePluginInterface* plugin = getPlugin(item->getShareServiceType());
  for (auto it = files.rbegin(); it != files.rend(); ++it) {
    MediaFile* file = *it;
    switch (file->getState()) {
      case kMediaFileState_Queued:
        file->setState(kMediaFileState_Cancelled, kUploadError_None);
        break;
      case kMediaFileState_QueuedForTranscode:
      case kMediaFileState_Transcoding:
        mController.cancelTranscode(file);
        break;
      case kMediaFileState_Transcoded:
      case kMediaFileState_QueuedForUpload:
      case kMediaFileState_Uploading:
      case kMediaFileState_Uploaded:
        // An uploaded file's thread may still be in its status callback:
        // the plug-in waits for it to let go of the file.
        if (plugin) {
          plugin->cancelUpload(file, fromCallback);
        }
        break;
      default:
        // A file that has just failed or been cancelled: the thread that
        // changed its state may still be in its status callback. A cancel
        // from outside waits for it to let go of the file, as the item is
        // freed next (a callback's own abort must not wait for itself).
        if (!fromCallback) {
          mController.cancelTranscode(file);
          if (plugin) {
            plugin->cancelUpload(file, true);
          }
        }
        break;
    }
  }
}
