/*
 * Runs the uploads of one destination on a thread of its own. Requests wait in a priority queue,
 * getNextEvent marks the taken file as current, processEvent sends it through mImpl with retries,
 * and finishCurrentFile stores and then reports the outcome. Cancel, pause and shutdown come from
 * other threads and meet the upload thread through flags guarded by mMutex: mCurrentFile,
 * mCancelRequested, mTransferring and mStopHolds. A file has to be found either in the queue or as
 * the current one whenever that lock is free, since cancelUpload looks in just these two places.
 */
#include "share/SharePluginInterface.h"

#include <tuple>

#include "mediareader/FileIOFactory.h"
#include "qvLog.h"
#include "share/UploadItem.h"
#include "zcore/Logger.h"

// Read once by the constructor, so it must be set before the plug-ins are created; a later change
// does not reach existing ones.
SharePluginInterface::ImplFactory SharePluginInterface::sCloudPluginFactory = nullptr;

namespace {

int32_t priorityOf(SharePluginItemUploadRequest* request) {
  std::shared_ptr<UploadItem> item = request && request->file ? request->file->getSourceMedia() : nullptr;
  return item ? item->getPriority() : 50;
}

const char* threadName(ShareServiceType type) {
  static const char* const kNames[] = {"the upload thread of destination 0",
                                       "the upload thread of destination 1",
                                       "the upload thread of destination 2"};
  return type < 3 ? kNames[type] : "an upload thread";
}

}  // namespace

// Ties go to the queued request: 50 against an incoming 50 gives true, against an incoming 60
// false. The priority is read from the upload item at each comparison, with 50 when there is no
// item.
bool SharePluginPriorityList::Rank(SharePluginItemUploadRequest* queued,
                                   SharePluginItemUploadRequest* incoming) {
  return priorityOf(queued) >= priorityOf(incoming);
}

// Types 1 and 2 get no implementation, nor does another type while no factory is set; the methods
// below therefore test mImpl before they use it.
SharePluginInterface::SharePluginInterface(ShareServiceType type)
    : mType(type), mFactory(&defaultFileIOFactory) {
  if (type != 1 && type != 2 && sCloudPluginFactory) {
    mImpl = sCloudPluginFactory();
  }
}

SharePluginInterface::~SharePluginInterface() {
  // The thread has to end before mImpl is deleted, because processEvent calls the implementation
  // without holding the lock.
  shutdown();
  delete mImpl;
  mImpl = nullptr;
}

void SharePluginInterface::shutdown() {
  {
    zcore::AutoLock lock(&mMutex);
    // Set under the lock in one step with the stop request: processEvent either sees the flag
    // before it starts a transfer, or has a transfer running that the stop reaches. The lock is
    // let go before terminate, as the thread needs it to finish.
    mTerminating = true;
    if (mImpl) {
      mImpl->pauseUploads();
    }
  }
  terminate();
}

void SharePluginInterface::setCredentials(std::string a, std::string b, bool isDeviceToken) {
  if (mImpl) {
    mImpl->setCredentials(a, b, isDeviceToken);
  }
}

void SharePluginInterface::setClientInfo(const ShareClientInfo& info) {
  if (mImpl) {
    mImpl->setClientInfo(info);
  }
}

void SharePluginInterface::setClientOpaqueSettings(void* settings) {
  if (mImpl) {
    mImpl->setClientOpaqueSettings(settings);
  }
}

UploadError SharePluginInterface::createCollection(std::string title, std::string description,
                                                   std::string activities, SharingLevel level,
                                                   ShareCollection** out) {
  return mImpl ? mImpl->createCollection(title, description, activities, level, out)
               : kUploadError_InvalidParam;
}

UploadError SharePluginInterface::createCollectionWithMedia(std::string name,
                                                            MediaUploadCollection* collection,
                                                            ShareCollection** inOut) {
  return mImpl ? mImpl->createCollectionWithMedia(name, collection, inOut) : kUploadError_InvalidParam;
}

// ShareServiceImpl::setUploadComplete repeats this call on any error, up to five attempts, without
// asking getRetryCount.
UploadError SharePluginInterface::setUploadComplete(std::string zumi, uint32_t sourceFileCount) {
  return mImpl ? mImpl->setUploadComplete(zumi, sourceFileCount) : kUploadError_Unknown;
}

UploadError SharePluginInterface::setUploadComplete(UploadItem* item) {
  return mImpl ? mImpl->setUploadComplete(item) : kUploadError_Unknown;
}

void SharePluginInterface::setFileIOFactory(FileIOFactory* factory) {
  mFactory = factory;
  if (mImpl) {
    mImpl->setFileIOFactory(factory);
  }
}

int SharePluginInterface::startUploadThread() {
  return start(nullptr);
}

void SharePluginInterface::enqueueUpload(MediaFile& file, const UploadDetails& details) {
  // The request shares ownership of the file, so a file dropped by its item stays in memory while
  // it is queued. A file that no shared_ptr owns cannot be queued.
  std::shared_ptr<MediaFile> held = file.weak_from_this().lock();
  if (!held) {
    zcore::Logger::debug(3, 1, "  [ERROR]: enqueueUpload: file [%s] belongs to no item\n",
                         qvLogEscape(file.getFilePath()).c_str());
    return;
  }
  // Set before addEvent: the thread may take the request at once, and a later call here could
  // overwrite its Uploading state.
  file.setState(kMediaFileState_QueuedForUpload, kUploadError_None);
  auto* request = new SharePluginItemUploadRequest;
  request->type = kUploadRequestType_File;
  request->file = std::move(held);
  request->details = details;
  addEvent(request);
}

void SharePluginInterface::enqueueUpload(std::shared_ptr<ShareCollection> collection, MediaFile& file) {
  std::shared_ptr<MediaFile> held = file.weak_from_this().lock();
  if (!held) {
    zcore::Logger::debug(3, 1, "  [ERROR]: enqueueUpload: file [%s] belongs to no item\n",
                         qvLogEscape(file.getFilePath()).c_str());
    return;
  }
  file.setState(kMediaFileState_QueuedForUpload, kUploadError_None);
  auto* request = new SharePluginItemUploadRequest;
  request->type = kUploadRequestType_Collection;
  request->file = std::move(held);
  request->collection = std::move(collection);
  addEvent(request);
}

// Counts the repeats after the first attempt, so type 0 makes at most six attempts and other types
// three. Errors not listed are final at once.
uint32_t SharePluginInterface::getRetryCount(UploadError result) const {
  switch (result) {
    case kUploadError_Unknown:
    case kUploadError_FileIO:
    case kUploadError_Registration:
    case kUploadError_Create:
    case kUploadError_Complete:
    case kUploadError_InternalServerError:
    case kUploadError_Network:
    case kUploadError_ProcessUploadError:
      return mType == 0 ? 5 : 2;
    default:
      return 0;
  }
}

int SharePluginInterface::getState() {
  zcore::AutoLock lock(&mMutex);
  return mState == kRunning ? 1 : mState == kPaused ? 2 : 0;
}

// Both tests share one lock with getNextEvent, so a request on its way from the queue to
// mCurrentFile cannot be missed.
bool SharePluginInterface::isIdle() {
  zcore::AutoLock lock(&mMutex);
  return mCurrentFile == nullptr && mQueue.count() == 0;
}

// Looks at waiting requests only: a file being uploaded has left the queue and gives false. Types
// other than 0 answer false without a search.
bool SharePluginInterface::isUploadQueued(const std::string& zumi) {
  zcore::AutoLock lock(&mMutex);
  if (mType != 0) {
    return false;
  }
  for (auto* node = mQueue.head(); node; node = node->next) {
    std::shared_ptr<UploadItem> owner = node->item->file ? node->item->file->getSourceMedia() : nullptr;
    auto* item = dynamic_cast<SingleUploadItem*>(owner.get());
    if (item && item->getZumi() == zumi) {
      return true;
    }
  }
  return false;
}

void* SharePluginInterface::run(void* arg) {
  sharethread::setName(threadName(mType));
  return EventThreadBase::run(arg);
}

// Taking the request and noting its file happen under one lock, so cancelUpload cannot look in
// between and find the file in neither place.
SharePluginItemUploadRequest* SharePluginInterface::getNextEvent() {
  zcore::AutoLock lock(&mMutex);
  SharePluginItemUploadRequest* request = EventThreadBase::getNextEvent();
  if (request) {
    mCurrentFile = request->file.get();
    mCancelRequested = false;
  }
  return request;
}

void SharePluginInterface::finishCurrentFile(const std::shared_ptr<MediaFile>& file, bool report,
                                             MediaFileState state, UploadError error) {
  {
    zcore::AutoLock lock(&mMutex);
    if (report && file) {
      // Stored before the broadcast, so a waiting cancelUpload wakes to a file whose end is
      // settled. storeState answers the pair that is then reported.
      std::tie(state, error) = file->storeState(state, error);
    }
    mCurrentFile = nullptr;
    mCancelRequested = false;
    mCancelDone.broadcast();
  }
  // Without this thread's lock: the callback may cancel the item's other
  // files here and take the share service's lock.
  if (report && file) {
    file->reportState(state, error);
  }
}

void SharePluginInterface::processEvent(SharePluginItemUploadRequest* request) {
  std::unique_ptr<SharePluginItemUploadRequest> owned(request);
  // A reference of its own: once a paused request is back in the queue, a cancel on another thread
  // may free it while this method still uses the file.
  const std::shared_ptr<MediaFile> file = request->file;
  if (!mImpl || !file) {
    finishCurrentFile(nullptr, false, kMediaFileState_Queued, kUploadError_None);
    return;
  }
  file->setState(kMediaFileState_Uploading, kUploadError_None);

  UploadError result = kUploadError_None;
  bool stopped = false;  // terminating: the file keeps its state
  bool paused = false;
  // A file that is already uploaded skips the transfer and ends as Uploaded, since result is still
  // None.
  if (!file->isAlreadyUploaded()) {
    uint32_t attempts = 0;
    for (;;) {
      {
        // A pause or cancel that came before the implementation was called
        // is honoured here; from now on new ones reach the running upload.
        zcore::AutoLock lock(&mMutex);
        if (mTerminating) {
          stopped = true;
          break;
        }
        if (mCancelRequested) {
          result = kUploadError_Canceled;
          break;
        }
        if (mStopHolds > 0) {
          paused = true;
          break;
        }
        // Must follow the three checks under the same lock; otherwise it could wipe out a stop
        // request that nobody had seen yet.
        mImpl->clearStopRequests();
        mTransferring = true;
      }
      const UploadDetails& details = request->details;
      if (request->type == kUploadRequestType_File) {
        result = mImpl->uploadFile(file.get(), details.title, details.description, details.location,
                                   details.activities, details.collectionId, details.level);
      } else if (request->type == kUploadRequestType_Collection) {
        result = mImpl->uploadFileToCollection(request->collection.get(), file.get());
      } else {
        zcore::Logger::debug(3, 1, "  [ERROR]: Invalid Request type = [%u]\n",
                             static_cast<unsigned>(request->type));
        result = kUploadError_InvalidParam;
      }
      ++attempts;
      bool pausing;
      {
        zcore::AutoLock lock(&mMutex);
        mTransferring = false;
        pausing = mStopHolds > 0;
        // A transfer that succeeded before the cancel took effect keeps its success and ends as
        // Uploaded.
        if (mCancelRequested && result != kUploadError_None) {
          // Stopped by the cancel: whatever it answered, the file is
          // cancelled.
          result = kUploadError_Canceled;
        }
      }
      if (mTerminating) {
        stopped = true;
        break;
      }
      // With a network error on type 0, attempts 1 to 5 fall through to the delay and the sixth
      // ends the loop, as 6 > 5.
      if (result == kUploadError_None || result == kUploadError_Canceled || pausing ||
          attempts > getRetryCount(result)) {
        paused = pausing && result != kUploadError_Canceled;
        break;
      }
      // Sleeps without the lock, so a cancel or pause can arrive meanwhile; the checks at the top
      // of the loop pick it up.
      zcore::Thread::sleep(mRetryDelayMs);
    }
  }

  if (stopped) {
    finishCurrentFile(file, false, kMediaFileState_Uploading, kUploadError_None);
    return;
  }
  if (paused) {
    {
      // The paused upload is taken again first after the resume; the file
      // stays Uploading meanwhile. A cancel that came meanwhile finds the
      // request back in the queue.
      zcore::AutoLock lock(&mMutex);
      mQueue.prepend(owned.release());
    }
    // Comes after the request is back in the queue. In the reverse order a cancel could find the
    // file neither queued nor current and return false.
    finishCurrentFile(file, false, kMediaFileState_Uploading, kUploadError_None);
    return;
  }
  MediaFileState state = kMediaFileState_Uploaded;
  UploadError error = kUploadError_None;
  if (result == kUploadError_Canceled) {
    state = kMediaFileState_Cancelled;
  } else if (result != kUploadError_None) {
    state = kMediaFileState_Error;
    error = result;
  }
  finishCurrentFile(file, true, state, error);
}

// Returns true when the file was queued or current here, even if a running transfer completed
// before the stop reached it. The upload thread must not call this for its own current file, as it
// would wait for itself; finishCurrentFile clears mCurrentFile before it reports for that reason.
bool SharePluginInterface::cancelUpload(MediaFile* file, bool noPause) {
  if (!mImpl || !file) {
    return false;
  }
  bool result = false;
  std::unique_ptr<SharePluginItemUploadRequest> removed;
  {
    zcore::AutoLock lock(&mMutex);
    // The thread takes no other request while the cancel runs.
    const bool held = !noPause && mState == kRunning;
    if (held) {
      holdPause(true);
    }
    for (;;) {
      for (auto* node = mQueue.head(); node; node = node->next) {
        if (node->item->file.get() == file) {
          removed.reset(node->item);
          mQueue.unlink(node);
          break;
        }
      }
      if (removed || mCurrentFile != file) {
        break;
      }
      // Running (or about to run): stopped, and waited for until its end is
      // stored. A paused upload that went back to the queue meanwhile is
      // found there on the next look.
      mCancelRequested = true;
      // Before a transfer begins the flag alone is enough: processEvent checks it, and a stop sent
      // to the implementation then would be cleared by clearStopRequests.
      if (mTransferring) {
        mImpl->cancelUpload();
      }
      // The wait gives up mMutex, which the upload thread needs to store the end of the file. The
      // loop tests again because a wakeup can come for another reason.
      while (mCurrentFile == file) {
        mCancelDone.wait(&mMutex);
      }
      result = true;
    }
    if (held) {
      releasePause();
    }
  }
  if (removed) {
    removed->file->setState(kMediaFileState_Cancelled, kUploadError_None);
    result = true;
  }
  return result;
}

// A count, since the client's pause and holdUploads can overlap: with both in force it is 2, and
// releaseUploads leaves 1, which still stops uploads. pauseUploads calls this with mMutex already
// held, so the mutex must allow the same thread to lock it again.
void SharePluginInterface::stopRunningUpload() {
  zcore::AutoLock lock(&mMutex);
  ++mStopHolds;
  if (mImpl) {
    mImpl->pauseUploads();
  }
}

void SharePluginInterface::pauseUploads() {
  {
    // The client's pause is noted, the running upload asked to stop and
    // the thread's pause taken in one step under the thread's lock, which
    // resumeUploads takes too: a resume from another thread comes before
    // or after all of it, never between (it would find nothing to resume,
    // and the pause taken after it would have no owner).
    zcore::AutoLock lock(&mMutex);
    // Repeated pauses count once, so a single resumeUploads undoes them.
    if (!mClientPaused) {
      mClientPaused = true;
      stopRunningUpload();
      pause(true);
    }
  }
  // Outside the lock, because the upload thread needs it to put its request back and come to rest.
  waitUntilPaused();
}

void SharePluginInterface::resumeUploads() {
  // In one step under the thread's lock, as the pause.
  zcore::AutoLock lock(&mMutex);
  if (!mClientPaused) {
    return;
  }
  mClientPaused = false;
  --mStopHolds;
  resume();
}

// Leaves mClientPaused alone, so a client's resume does not end this hold; each call needs its own
// releaseUploads.
void SharePluginInterface::holdUploads() {
  stopRunningUpload();
  holdPause(false);
}

void SharePluginInterface::releaseUploads() {
  {
    zcore::AutoLock lock(&mMutex);
    // Lowered before the thread may go on: otherwise it could take the paused request, still see a
    // hold and put it back.
    --mStopHolds;
  }
  releasePause();
}
