#include "share/ShareService.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "ShareLog.h"
#include "cloud/ZUMICalculator.h"
#include "qvLog.h"
#include "share/FileHandle.h"

namespace {

constexpr uint32_t kModule = sharelog::kModule;
#define shareLog sharelog::log

}  // namespace

namespace ShareServiceCallbacks {

namespace {

// The item a client follows: a member's collection, or the item itself.
std::shared_ptr<UploadItem> jobOf(const std::shared_ptr<SingleUploadItem>& item) {
  std::shared_ptr<MediaUploadCollection> collection = item->getCollection();
  return collection ? std::static_pointer_cast<UploadItem>(collection) : item;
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
  std::shared_ptr<UploadItem> owner = mFile->getSourceMedia();
  auto* item = dynamic_cast<SimpleUploadItem*>(owner.get());
  return item ? item->getSourceFileName(mFile->getItemNumber()) : std::string();
}

void ItemStatusCallback::logStatus(const char* word) {
  if (mFile->getSourceMedia()) {
    shareLog(8, "   [INFO]: %s file [%s] label = [%s]\n", word, qvLogEscape(sourceName()).c_str(),
             qvLogEscape(mFile->getLabel()).c_str());
  }
}

void ItemStatusCallback::reportStatus() {
  const uint32_t state = first;
  const auto error = static_cast<UploadError>(second);
  if (state == kMediaFileState_Error) {
    shareLog(1, "  [ERROR]: Status Callback for item [%s] (error = %s)\n",
             qvLogEscape(mFile->getFilePath()).c_str(), uploadErrorToString(error));
  } else if (state == kMediaFileState_Uploaded) {
    shareLog(4, " [NOTICE]: UPLOAD Complete for item [%s] label = [%s]\n",
             qvLogEscape(mFile->getFilePath()).c_str(), qvLogEscape(mFile->getLabel()).c_str());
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
      handleCancelledState();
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
  zcore::AutoLock guard(mService->globalLock());
  if (mFile->getState() != kMediaFileState_Transcoded) {
    return;
  }
  auto item = std::dynamic_pointer_cast<SingleUploadItem>(mFile->getSourceMedia());
  if (!item) {
    return;
  }
  // An item that failed, was cancelled or has gone takes no new uploads:
  // the output goes with the file's cancellation.
  const ItemState state = item->getState();
  if (state == kUploadStatus_Error || state == kUploadStatus_Cancelled ||
      !mService->isLive(jobOf(item).get())) {
    logStatus("Not queued for upload, the item was aborted:");
    mFile->setState(kMediaFileState_Cancelled, kUploadError_None);
    return;
  }
  shareLog(8, "   [INFO]: Done Transcoding and queuing for upload [%s] label = [%s]\n",
           qvLogEscape(sourceName()).c_str(), qvLogEscape(mFile->getLabel()).c_str());
  if (item->isInCollection()) {
    std::shared_ptr<MediaUploadCollection> collection = item->getCollection();
    mService->enqueueUpload(item->getShareServiceType(),
                            collection ? collection->getShareCollection() : nullptr, *mFile);
  } else {
    mService->enqueueUpload(item->getShareServiceType(), *mFile, uploadDetailsOf(*item, ""));
  }
}

void ItemStatusCallback::handleUploadingState() {
  zcore::Tracer trace(kModule, 32, "void ShareServiceCallbacks::ItemStatusCallback::handleUploadingState()");
  // Without the service's lock: a cancel that holds it may wait for this
  // very upload to start and end. The item turns Uploading only from Queued
  // (or Uploading), so a late report changes no item that has ended.
  auto item = std::dynamic_pointer_cast<SingleUploadItem>(mFile->getSourceMedia());
  if (!item || mFile->getState() != kMediaFileState_Uploading) {
    return;
  }
  shareLog(8, "   [INFO]: Uploading file [%s] label = [%s]\n", qvLogEscape(sourceName()).c_str(),
           qvLogEscape(mFile->getLabel()).c_str());
  item->startUploading();
}

void ItemStatusCallback::handleUploadedState() {
  zcore::Tracer trace(kModule, 32, "void ShareServiceCallbacks::ItemStatusCallback::handleUploadedState()");
  ShareServiceImpl* service = mService;
  // Decided under the share service's lock, under which a retry processes
  // an item again: it drops the files of the earlier round and, while it
  // asks for the new ones, a member may have no file at all and a
  // collection would count as complete. The retry is either over (the item
  // counts its new files) or not begun.
  zcore::AutoLock guard(service->globalLock());
  if (mFile->getState() != kMediaFileState_Uploaded) {
    return;
  }
  if (mFile->isTranscodeRequired()) {
    service->deleteTranscode(mFile);
  }
  auto item = std::dynamic_pointer_cast<SingleUploadItem>(mFile->getSourceMedia());
  if (!item) {
    return;
  }
  shareLog(8, "   [INFO]: Done Uploading [%s] label = [%s]\n", qvLogEscape(sourceName()).c_str(),
           qvLogEscape(mFile->getLabel()).c_str());
  // An item that has gone (a retry found it complete, or it was cancelled)
  // is not completed again: the client has heard its end.
  const std::shared_ptr<UploadItem> job = jobOf(item);
  if (!service->isLive(job.get())) {
    return;
  }
  auto* simple = dynamic_cast<SimpleUploadItem*>(item.get());
  const std::string first = simple ? simple->getSourceFileName(0) : std::string();
  if (item->isUploadComplete()) {
    shareLog(8, "   [INFO]: Setting Upload Complete for Item [%s]\n", qvLogEscape(first).c_str());
    const UploadError err = service->setUploadComplete(item.get());
    if (err != kUploadError_None) {
      shareLog(1, "  [ERROR]: Failed to set Upload Complete for Item [%s], err = [%s]\n",
               qvLogEscape(first).c_str(), uploadErrorToString(err));
      item->setState(kUploadStatus_Error, err);
      return;
    }
    item->setState(kUploadStatus_Uploaded, kUploadError_None);
    if (!item->isInCollection()) {
      service->deleteAndRemoveItem(item.get());
      return;
    }
  }
  auto* collection = dynamic_cast<MediaUploadCollection*>(job.get());
  if (collection && ShareServiceImpl::isCollectionDone(collection)) {
    service->deleteAndRemoveItem(collection);
  }
}

void ItemStatusCallback::handleCancelledState() {
  zcore::AutoLock guard(mService->globalLock());
  if (mFile->getState() != kMediaFileState_Cancelled) {
    return;
  }
  logStatus("Cancelled");
  if (mFile->isTranscodeRequired()) {
    mService->deleteTranscode(mFile);
  }
}

void ItemStatusCallback::handleErrorState() {
  zcore::Tracer trace(kModule, 32, "void ShareServiceCallbacks::ItemStatusCallback::handleErrorState()");
  const auto error = static_cast<UploadError>(second);
  ShareServiceImpl* service = mService;
  // Under the share service's lock, read again from the file: a report
  // that comes after the file moved on (a retry queued it again) or left
  // its item (a retry dropped it) does nothing, and no retry or cancel comes
  // between the abort of the item's other files and its failure.
  zcore::AutoLock guard(service->globalLock());
  if (mFile->getState() != kMediaFileState_Error) {
    return;
  }
  // A transcoded output whose upload failed stays: a retry uploads it again
  // without a new transcode, a cancel of the job deletes it.
  auto item = std::dynamic_pointer_cast<SingleUploadItem>(mFile->getSourceMedia());
  if (error == kUploadError_Canceled || !item || !service->isLive(jobOf(item).get())) {
    return;
  }
  shareLog(1, "  [ERROR]: Error on file [%s], error = [%s] \n", qvLogEscape(sourceName()).c_str(),
           uploadErrorToString(error));
  // The item's other files are stopped first (the abort waits only for a
  // running transfer or transcode to end), and only then is the item marked
  // failed and the client told: a retry the client sends as soon as it
  // hears of the error finds every file settled.
  service->abortItem(item.get(), true);
  item->setState(kUploadStatus_Error, error);
}

}  // namespace ShareServiceCallbacks

ShareServiceImpl::ShareServiceImpl() {
  for (ShareServiceType type : {0u, 1u, 2u}) {
    zcore_timer_t* timer = zcore_timer_create();
    zcore_timer(timer, ZCORE_TIMER_CALIBRATE);
    mSpeedTimers[type] = timer;
    auto plugin = std::make_unique<QVSharePluginInterface>(type);
    plugin->startUploadThread();
    mPlugins[type] = std::move(plugin);
  }
  // The service's own thread is started by its owner (the facade).
  mController.start(nullptr);
}

ShareServiceImpl::~ShareServiceImpl() {
  zcore::Tracer trace(kModule, 32, "virtual ShareServiceImpl::~ShareServiceImpl()");
  // The upload threads stop first, each once its running upload and its
  // file's report are over: the reports reach the plug-ins and the
  // controller, which go below.
  for (auto& entry : mPlugins) {
    entry.second->pauseUploads();
  }
  mController.terminate();
  terminate();
  mPlugins.clear();
  mQueue.clear();
  for (auto& entry : mSpeedTimers) {
    zcore_timer_destroy(entry.second);
  }
  delete mShareStateCallback;
}

void* ShareServiceImpl::run(void* arg) {
  sharethread::setName("the share service's thread");
  return EventThreadBase::run(arg);
}

bool ShareServiceImpl::refused(const char* call) {
  if (!sharethread::inClientReport(this)) {
    return false;
  }
  shareLog(1,
           "  [ERROR]: %s refused: called from a report of the share service on %s, which it may wait for\n",
           call, sharethread::name());
  return true;
}

zcore_timer_t* ShareServiceImpl::speedTimer(ShareServiceType type) {
  auto found = mSpeedTimers.find(type);
  return found == mSpeedTimers.end() ? nullptr : found->second;
}

void ShareServiceImpl::setTranscoder(ShareTranscoderInterface* transcoder) {
  if (refused("setTranscoder")) {
    return;
  }
  mController.setTranscoder(transcoder);
}

SharePluginInterface* ShareServiceImpl::getPlugin(ShareServiceType type) {
  auto found = mPlugins.find(type);
  return found == mPlugins.end() ? nullptr : found->second.get();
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
  // Behind every request queued so far.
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
  zcore::Tracer trace(
      kModule, 32,
      "virtual void ShareServiceImpl::enqueueUpload(ShareServiceType, MediaFile&, std::string, "
      "std::string, std::string, std::string, std::string, SharingLevel)");
  calculateZumi(&file);
  if (SharePluginInterface* plugin = getPlugin(type)) {
    plugin->enqueueUpload(file, details);
  }
}

void ShareServiceImpl::enqueueUpload(ShareServiceType type, std::shared_ptr<ShareCollection> collection,
                                     MediaFile& file) {
  zcore::Tracer trace(
      kModule, 32,
      "virtual void ShareServiceImpl::enqueueUpload(ShareServiceType, ShareCollection*, MediaFile&)");
  calculateZumi(&file);
  if (SharePluginInterface* plugin = getPlugin(type)) {
    plugin->enqueueUpload(std::move(collection), file);
  }
}

UploadError ShareServiceImpl::setUploadComplete(SingleUploadItem* item) {
  zcore::Tracer trace(kModule, 32,
                      "virtual UploadError ShareServiceImpl::setUploadComplete(SingleUploadItem*)");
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
  zcore::Tracer trace(kModule, 32, "virtual void ShareServiceImpl::deleteTranscode(MediaFile*)");
  if (file && file->isTranscodeRequired() && file->isTranscodedFilePresent() &&
      !file->isSourceUsedAsDerivative()) {
    mController.deleteTranscode(file);
  }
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

bool ShareServiceImpl::isLive(UploadItem* item) {
  return mQueue.contains(item);
}

void ShareServiceImpl::deleteAndRemoveItem(UploadItem* item) {
  zcore::Tracer trace(kModule, 32, "virtual void ShareServiceImpl::deleteAndRemoveItem(UploadItem*)");
  zcore::AutoLock guard(&mGlobalLock);
  if (!item || !isLive(item)) {
    return;
  }
  shareLog(8, "   [INFO]: DeleteAndRemoveItem [%s]\n", item->getJobId().c_str());
  // Whoever still works on the item (a report of one of its files, say)
  // holds it: it leaves memory when the last of them lets go.
  mQueue.removeItem(item);
}

void ShareServiceImpl::abortItem(UploadItem* item, bool fromCallback) {
  zcore::Tracer trace(kModule, 32, "virtual void ShareServiceImpl::abortItem(UploadItem*, bool)");
  if (!item) {
    return;
  }
  // Under the global lock (a callback already holds it): no retry, cancel
  // or completion comes between. The cancels wait only for a running
  // transfer or transcode to end, which never takes this lock; a file whose
  // end is stored and not yet reported is left to its report, which finds
  // the item failed or gone.
  zcore::AutoLock guard(&mGlobalLock);
  const std::vector<std::shared_ptr<MediaFile>> files = item->getMediaFiles();
  SharePluginInterface* plugin = getPlugin(item->getShareServiceType());
  for (auto it = files.rbegin(); it != files.rend(); ++it) {
    MediaFile* file = it->get();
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
        if (plugin) {
          plugin->cancelUpload(file, fromCallback);
        }
        break;
      default:
        break;
    }
  }
}
