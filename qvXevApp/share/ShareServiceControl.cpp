// Steering the share service (cancel, retry, pause, resume, stop, the
// destinations' settings and states), the item log, and the progress
// callbacks of the media files.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "ShareLog.h"
#include "qvLog.h"
#include "share/ShareService.h"

using sharelog::kModule;
using sharelog::log;

namespace {

// The trace scope of the cancel of one job, which the cancel of every job
// of a destination opens for each of them too.
constexpr const char* kCancelUploadScope = "virtual bool ShareServiceImpl::cancelUpload(std::string)";

const char* destinationName(ShareServiceType type) {
  static const char* const kNames[] = {"ZELKO", "YOUTUBE", "FACEBOOK"};
  return type < 3 ? kNames[type] : "UNKNOWN";
}

std::string sourceFileName(UploadItem* item, uint32_t index) {
  auto* simple = dynamic_cast<SimpleUploadItem*>(item);
  return simple ? simple->getSourceFileName(index) : std::string();
}

}  // namespace

namespace ShareServiceCallbacks {

void ItemProgressCallback::Call() {
  const double sent = first;
  const double total = second;
  const double percent = total > 0 ? std::round(sent / total * 100.0) : 0.0;
  const bool last = sent == total && sent != mLastSent;
  if (!last) {
    if (percent == mLastPercent) {
      return;
    }
    if (static_cast<int64_t>(percent) % 2 != 0 && mLastPercent - percent <= 1.0) {
      return;
    }
  }
  const std::shared_ptr<UploadItem> item = mFile->getSourceMedia();
  if (item) {
    zcore_timer_t* timer = mService->speedTimer(item->getShareServiceType());
    bool windowEnded = false;
    if (!mStarted && sent != 0) {
      if (timer) {
        zcore_timer(timer, ZCORE_TIMER_RESET | ZCORE_TIMER_START);
      }
      mMarkSent = sent;
      mStarted = true;
    } else if (timer && (sent - mMarkSent > 2097152.0 || sent == total)) {
      const double elapsed = zcore_timer(timer, ZCORE_TIMER_STOP);
      std::string name = sourceFileName(item.get(), 0);
      const size_t slash = name.rfind('/');
      if (slash != std::string::npos) {
        name = name.substr(slash + 1);
      }
      const double mbps = elapsed > 0 ? (sent - mMarkSent) / elapsed * 8 / 1048576 : 0.0;
      log(8, "   [INFO]: %s Upload speed = %0.2lf Mbps, file = [%s] label = [%s]\n",
          destinationName(item->getShareServiceType()), mbps, qvLogEscape(name).c_str(),
          qvLogEscape(mFile->getLabel()).c_str());
      mMarkSent = sent;
      windowEnded = true;
    }
    std::shared_ptr<UploadItem> target = item;
    if (auto* single = dynamic_cast<SingleUploadItem*>(item.get())) {
      if (std::shared_ptr<MediaUploadCollection> collection = single->getCollection()) {
        target = collection;
      }
    }
    uint64_t uploaded = 0;
    uint64_t size = 0;
    target->getByteCounts(&uploaded, &size);
    if (uploaded != mLastItemBytes) {
      target->reportUploadProgress(static_cast<double>(uploaded), static_cast<double>(size));
      mLastItemBytes = uploaded;
    }
    if (windowEnded && timer && sent + 1 < total) {
      zcore_timer(timer, ZCORE_TIMER_RESET | ZCORE_TIMER_START);
    }
  }
  mLastSent = sent;
  mLastPercent = percent;
}

void ItemTranscodeProgressCallback::Call() {
  const std::shared_ptr<UploadItem> item = mFile->getSourceMedia();
  if (!item) {
    return;
  }
  std::shared_ptr<UploadItem> target = item;
  if (auto* single = dynamic_cast<SingleUploadItem*>(item.get())) {
    if (std::shared_ptr<MediaUploadCollection> collection = single->getCollection()) {
      target = collection;
    }
  }
  target->reportTranscodeProgress(target->getTranscodeProgress());
}

}  // namespace ShareServiceCallbacks

bool ShareServiceImpl::withItem(const std::string& jobId, const std::function<void(UploadItem*)>& visit) {
  // The queue's lock finds the item, which is held while it is read; the
  // global lock is not taken, so a status query never waits for a thread
  // that works under it (and may itself be waiting for a report).
  const std::shared_ptr<UploadItem> item = mQueue.findByJobId(jobId);
  if (!item) {
    return false;
  }
  visit(item.get());
  return true;
}

bool ShareServiceImpl::cancelUpload(const std::string& jobId) {
  zcore::Tracer trace(kModule, 32, kCancelUploadScope);
  if (refused("cancelUpload")) {
    return false;
  }
  log(8, "   [INFO]: Cancelling upload [%s]\n", jobId.c_str());
  {
    zcore::AutoLock guard(&mGlobalLock);
    if (const std::shared_ptr<UploadItem> item = mQueue.findByJobId(jobId)) {
      cancelItem(item);
      return true;
    }
  }
  // Still a pending request?
  ShareServiceWork* found = nullptr;
  {
    zcore::AutoLock lock(&mMutex);
    for (auto* node = pendingRequests().head(); node; node = node->next) {
      if (node->item->request && node->item->request->jobId == jobId) {
        found = node->item;
        break;
      }
    }
    if (found) {
      pendingRequests().remove(found);
    }
  }
  if (!found) {
    return false;
  }
  delete found;
  return true;
}

void ShareServiceImpl::cancelItem(const std::shared_ptr<UploadItem>& item) {
  zcore::AutoLock guard(&mGlobalLock);
  // The lock is held throughout: no completion, failure, retry or
  // transcode's end acts on the item between these steps, and its files'
  // late reports, which wait for the lock, find it gone. Its files are
  // stopped first; the client then hears that it is cancelled while the
  // service still answers for it (a status query from that report finds it
  // Cancelled), and only then does it leave the queue. The caller holds it
  // until the cancel is done.
  abortItem(item.get(), false);
  for (const std::shared_ptr<MediaFile>& file : item->getMediaFiles()) {
    if (file->isTranscodeRequired()) {
      deleteTranscode(file.get());
    }
  }
  item->setState(kUploadStatus_Cancelled, kUploadError_None);
  deleteAndRemoveItem(item.get());
}

bool ShareServiceImpl::cancelAllUploads(ShareServiceType type) {
  zcore::Tracer trace(kModule, 32, "virtual bool ShareServiceImpl::cancelAllUploads(ShareServiceType)");
  if (refused("cancelAllUploads")) {
    return false;
  }
  // The service thread takes no request meanwhile. A pause held, not
  // toggled: letting go of it never resumes a thread the client paused.
  const bool alive = isAlive();
  if (alive) {
    holdPause(false);
  }
  std::vector<ShareServiceWork*> dropped;
  {
    zcore::AutoLock lock(&mMutex);
    for (auto* node = pendingRequests().head(); node; node = node->next) {
      ShareServiceItem* request = node->item->request;
      if (request && (type == 4 || request->type == type)) {
        dropped.push_back(node->item);
      }
    }
    for (ShareServiceWork* work : dropped) {
      pendingRequests().remove(work);
    }
  }
  for (ShareServiceWork* work : dropped) {
    delete work;
  }
  // A destination without a plug-in (3, 5 and above) has no items: its
  // waiting requests, dropped above, were all it had.
  std::vector<ShareServiceType> types;
  if (type == 4) {
    types = {0, 1, 2};
  } else {
    types = {type};
  }
  // Paused before the global lock is taken: pausing waits for an upload's
  // report, which may need that lock.
  std::vector<SharePluginInterface*> held;
  for (ShareServiceType t : types) {
    if (SharePluginInterface* plugin = getPlugin(t)) {
      plugin->holdUploads();
      held.push_back(plugin);
    }
  }
  {
    zcore::AutoLock guard(&mGlobalLock);
    // From the newest item to the oldest, each one's predecessor taken
    // before it is cancelled (and leaves the queue). The item walked on is
    // cancelled as it is: looking it up again by its job id would cost a
    // scan of the queue per item.
    std::shared_ptr<UploadItem> item = mQueue.getLast();
    while (item) {
      std::shared_ptr<UploadItem> previous = mQueue.getPrev(item.get());
      if (type == 4 || item->getShareServiceType() == type) {
        // The cancel of one job, as cancelUpload does it, trace scope
        // and all, without its look-up.
        zcore::Tracer cancelTrace(kModule, 32, kCancelUploadScope);
        log(8, "   [INFO]: Cancelling upload [%s]\n", item->getJobId().c_str());
        cancelItem(item);
      }
      item = std::move(previous);
    }
  }
  for (SharePluginInterface* plugin : held) {
    plugin->releaseUploads();
  }
  if (alive) {
    releasePause();
  }
  return true;
}

bool ShareServiceImpl::retryUpload(const std::string& jobId) {
  zcore::Tracer trace(kModule, 32, "virtual bool ShareServiceImpl::retryUpload(std::string)");
  if (refused("retryUpload")) {
    return false;
  }
  log(8, "   [INFO]: Retrying jobId [%s]\n", jobId.c_str());
  // Held from the look-up on: every decision on an item is made under this
  // lock, so the item stays live, and unchanged by others, until the retry
  // is done.
  zcore::AutoLock guard(&mGlobalLock);
  const std::shared_ptr<UploadItem> held = mQueue.findByJobId(jobId);
  UploadItem* item = held.get();
  if (!item) {
    log(1, "  [ERROR]: Could not find JOBID [%s] for retry\n", jobId.c_str());
    return false;
  }
  if (item->isFileNameMissing()) {
    log(2, "[WARNING]: Rejecting Share request, one or more filenames are missing\n");
    item->setState(kUploadStatus_Error, kUploadError_MissingFilename);
    deleteAndRemoveItem(item);
    return false;
  }
  // An item that failed before it had files (metadata, derivative list,
  // collection creation) goes through processing again.
  if (item->getMediaFiles().empty()) {
    if (item->getKind() == 2) {
      auto* collection = dynamic_cast<MediaUploadCollection*>(item);
      if (collection && !collection->getShareCollection()) {
        const UploadError err = createCollection(item);
        if (err != kUploadError_None) {
          item->setState(kUploadStatus_Error, err);
          return false;
        }
      }
    }
    processUploadItem(item, {});
    return item->getState() != kUploadStatus_Error;
  }
  if (auto* collection = dynamic_cast<MediaUploadCollection*>(item)) {
    bool completed = false;
    bool all = true;
    for (uint32_t i = 0; i < collection->getItemCount() && all; ++i) {
      if (SingleUploadItem* member = collection->getItem(i)) {
        all = checkAndSetUploadComplete(member, completed);
      }
    }
    if (all) {
      if (isCollectionDone(collection)) {
        deleteAndRemoveItem(collection);
      }
      return true;
    }
  } else if (dynamic_cast<SingleUploadItem*>(item)) {
    bool completed = false;
    if (checkAndSetUploadComplete(item, completed)) {
      if (completed) {
        deleteAndRemoveItem(item);
      }
      return true;
    }
  }
  // The owner of a file that goes back to the transcoder or the upload
  // thread takes it again: a failed item would drop its transcoded output.
  auto reopenOwner = [item](UploadItem* owner) {
    for (UploadItem* which : {owner, item}) {
      const ItemState state = which ? which->getState() : kUploadStatus_Queued;
      if (state == kUploadStatus_Error || state == kUploadStatus_Cancelled) {
        which->setState(kUploadStatus_Queued, kUploadError_None);
      }
    }
  };
  const std::vector<std::shared_ptr<MediaFile>> files = item->getMediaFiles();
  auto failed = [](MediaFile* file) {
    const MediaFileState state = file->getState();
    return state == kMediaFileState_Error || state == kMediaFileState_Cancelled;
  };
  // A file that failed with the cloud collection (before any without file
  // name) makes one new cloud collection, and the item is processed again:
  // its new files replace every earlier one, none is queued one by one.
  for (const std::shared_ptr<MediaFile>& file : files) {
    const UploadError error = failed(file.get()) ? file->getError() : kUploadError_None;
    if (error == kUploadError_MissingFilename) {
      break;
    }
    if (error == kUploadError_CollectionCreateError ||
        error == kUploadError_CollectionCreateErrorAuthentication) {
      if (createCollection(item) != kUploadError_None) {
        item->setState(kUploadStatus_Error, kUploadError_CollectionCreateError);
        return false;
      }
      processUploadItem(item, {});
      return item->getState() != kUploadStatus_Error;
    }
  }
  for (const std::shared_ptr<MediaFile>& file : files) {
    if (!failed(file.get())) {
      continue;
    }
    const UploadError error = file->getError();
    if (error == kUploadError_MissingFilename) {
      return false;
    }
    const std::shared_ptr<UploadItem> owned = file->getSourceMedia();
    if (error == kUploadError_TranscodeError) {
      reopenOwner(owned.get());
      mController.enqueueTranscode(file.get());
      continue;
    }
    auto* owner = dynamic_cast<SimpleUploadItem*>(owned.get());
    if (!owner) {
      continue;
    }
    reopenOwner(owner);
    if (!file->isTranscodeRequired() || file->isTranscodedFilePresent()) {
      std::string collectionId;
      if (dynamic_cast<ZelkoUploadItem*>(item) && dynamic_cast<ZelkoUploadItem*>(owner)) {
        collectionId = owner->getCollectionId();
      }
      enqueueUpload(owner->getShareServiceType(), *file, uploadDetailsOf(*owner, collectionId));
    } else {
      mController.enqueueTranscode(file.get());
    }
  }
  return true;
}

void ShareServiceImpl::pauseUploads() {
  zcore::Tracer trace(kModule, 32, "virtual void ShareServiceImpl::pauseUploads()");
  if (refused("pauseUploads")) {
    return;
  }
  mController.pauseTranscodes();
  for (auto& entry : mPlugins) {
    entry.second->pauseUploads();
  }
  if (isAlive()) {
    pause(false);
  }
  reportShareState();
}

void ShareServiceImpl::resumeUploads() {
  zcore::Tracer trace(kModule, 32, "virtual void ShareServiceImpl::resumeUploads()");
  if (refused("resumeUploads")) {
    return;
  }
  mController.resumeTranscodes();
  for (auto& entry : mPlugins) {
    entry.second->resumeUploads();
  }
  resume();
  reportShareState();
}

void ShareServiceImpl::stop() {
  zcore::Tracer trace(kModule, 32, "virtual void ShareServiceImpl::stop()");
  if (refused("stop")) {
    return;
  }
  for (auto& entry : mPlugins) {
    entry.second->pauseUploads();
  }
  cancelAllUploads(4);
  terminate();
}

void ShareServiceImpl::setCredentials(ShareServiceType type, const std::string& userId,
                                      const std::string& accessToken, const std::string& refreshToken,
                                      bool deviceToken) {
  zcore::Tracer trace(
      kModule, 32,
      "void ShareServiceImpl::setCredentials(ShareServiceType, std::string, std::string, std::string, bool)");
  if (refused("setCredentials")) {
    return;
  }
  {
    zcore::AutoLock guard(&mGlobalLock);
    mUserIds[type] = userId;
  }
  if (SharePluginInterface* plugin = getPlugin(type)) {
    plugin->setCredentials(accessToken, refreshToken, deviceToken);
  }
}

void ShareServiceImpl::setClientInfo(ShareServiceType type, std::string baseUrl, std::string clientId,
                                     std::string clientSecret, std::string deviceId,
                                     std::string contentSource) {
  zcore::Tracer trace(
      kModule, 32,
      "virtual void ShareServiceImpl::setClientInfo(ShareServiceType, std::string, std::string, "
      "std::string, std::string, std::string)");
  if (refused("setClientInfo")) {
    return;
  }
  if (SharePluginInterface* plugin = getPlugin(type)) {
    plugin->setClientInfo({std::move(baseUrl), std::move(clientId), std::move(clientSecret),
                           std::move(deviceId), std::move(contentSource)});
  }
}

void ShareServiceImpl::setClientOpaqueSettings(ShareServiceType type, void* settings) {
  zcore::Tracer trace(kModule, 32, "void ShareServiceImpl::setClientOpaqueSettings(ShareServiceType, void*)");
  if (refused("setClientOpaqueSettings")) {
    return;
  }
  if (SharePluginInterface* plugin = getPlugin(type)) {
    plugin->setClientOpaqueSettings(settings);
  }
}

std::string ShareServiceImpl::getUserId(ShareServiceType type) {
  zcore::AutoLock guard(&mGlobalLock);
  auto found = mUserIds.find(type);
  return found == mUserIds.end() ? std::string() : found->second;
}

void ShareServiceImpl::setShareStateCallback(GlobalCallerCallType_uint32_uint32* callback) {
  zcore::Tracer trace(
      kModule, 32,
      "virtual void ShareServiceImpl::setShareStateCallback(GlobalCallerCallType_uint32_uint32*)");
  if (!callback || refused("setShareStateCallback")) {
    return;
  }
  GlobalCallerCallType* copy = callback->clone();
  auto* typed = dynamic_cast<GlobalCallerCallType_uint32_uint32*>(copy);
  if (!typed) {
    delete copy;
  }
  {
    zcore::AutoLock guard(&mGlobalLock);
    delete mShareStateCallback;
    mShareStateCallback = typed;
  }
  reportShareState();
}

void ShareServiceImpl::reportShareState() {
  zcore::AutoLock guard(&mGlobalLock);
  if (!mShareStateCallback) {
    return;
  }
  sharethread::ClientReport report(this);
  for (auto& entry : mPlugins) {
    mShareStateCallback->first = entry.first;
    mShareStateCallback->second = static_cast<uint32_t>(entry.second->getState());
    mShareStateCallback->Call();
  }
}

void ShareServiceImpl::logItems() {
  if (refused("logItems")) {
    return;
  }
  zcore::AutoLock guard(&mGlobalLock);
  log(8, "   [INFO]: =================== ShareService Log of All UploadItems =================\n");
  for (std::shared_ptr<UploadItem> item = mQueue.getFirst(); item; item = mQueue.getNext(item.get())) {
    logItem(item.get());
  }
  log(8, "   [INFO]: ================ End of ShareService Log of All UploadItems ==============\n");
}

void ShareServiceImpl::logItem(UploadItem* item) {
  const uint32_t kind = item->getKind();
  if (kind == 0 || kind == 1) {
    auto* single = dynamic_cast<SingleUploadItem*>(item);
    if (!single) {
      log(1, "  [ERROR]: Dynmic Cast to SingleUploadItem* failed!\n");
      return;
    }
    logSingleItem(single);
    return;
  }
  if (kind != 2) {
    return;
  }
  auto* collection = dynamic_cast<MediaUploadCollection*>(item);
  if (!collection) {
    log(1, "  [ERROR]: Dynmic Cast to MediaUploadCollection* failed!\n");
    return;
  }
  log(8, "   [INFO]: Collection with title [%s] with %u items in the collection\n",
      qvLogEscape(item->getTitle()).c_str(), collection->getItemCount());
  for (uint32_t i = 0; i < collection->getItemCount(); ++i) {
    if (SingleUploadItem* member = collection->getItem(i)) {
      logItem(member);
    }
  }
}

void ShareServiceImpl::logSingleItem(SingleUploadItem* item) {
  auto* simple = dynamic_cast<SimpleUploadItem*>(item);
  const uint32_t count = simple ? simple->getSourceFileCount() : 0;
  log(8, "   [INFO]: Upload item of MediaType [%s] with %u files in state [%s]\n",
      mediaTypeToString(item->getMediaType()), count, itemStateToString(item->getState()));
  if (item->getState() == kUploadStatus_Error) {
    log(8, "   [INFO]:     LastError = [%s]\n", uploadErrorToString(item->getError()));
  }
  log(8, "   [INFO]:   Files in Media:\n");
  for (uint32_t i = 0; i < count; ++i) {
    log(8, "   [INFO]:     [%s]\n", qvLogEscape(sourceFileName(item, i)).c_str());
  }
  log(8, "   [INFO]:   Derivatives in Media:\n");
  for (const std::shared_ptr<MediaFile>& file : item->getMediaFiles()) {
    log(8, "   [INFO]:     file = [%s], medium_format = [%s]\n", qvLogEscape(file->getFilePath()).c_str(),
        qvLogEscape(file->getLabel()).c_str());
    log(8, "   [INFO]:          type = [%s], width = %u, height = %u, state = [%s]\n",
        derivativeTypeToString(file->getDerivativeType()), file->getWidth(), file->getHeight(),
        mediaFileStateToString(file->getState()));
  }
  log(8, "   [INFO]: \n");
}

QVMessageBus::ShareItemStatus ShareServiceImpl::makeShareItemStatus(SingleUploadItem* item) {
  QVMessageBus::ShareItemStatus status;
  uint64_t uploaded = 0;
  uint64_t total = 0;
  item->getByteCounts(&uploaded, &total);
  status.progress.setNumerator(static_cast<double>(uploaded));
  status.progress.setDenominator(static_cast<double>(total));
  status.transcodeProgress.setNumerator(item->getTranscodeProgress());
  status.transcodeProgress.setDenominator(100.0);
  status.setUploadStatus(static_cast<int>(item->getState()));
  status.setErrorState(static_cast<int>(item->getError()));
  status.setFilename(sourceFileName(item, 0));
  status.setZumi(item->getZumi());
  status.setMediaType(static_cast<int>(item->getMediaType()));
  status.setMediaSubtype(static_cast<int>(item->getMediaSubtype()));
  status.setHasTelemetry(item->hasTelemetry());
  status.setUrl(item->getViewUrl());
  return status;
}
