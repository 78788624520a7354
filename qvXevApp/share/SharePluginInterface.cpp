#include "share/SharePluginInterface.h"

#include "mediareader/FileIOFactory.h"
#include "share/UploadItem.h"
#include "zcore/Logger.h"

SharePluginInterface::ImplFactory SharePluginInterface::sCloudPluginFactory = nullptr;

namespace {

int32_t priorityOf(SharePluginItemUploadRequest* request) {
  UploadItem* item = request && request->file ? request->file->getSourceMedia() : nullptr;
  return item ? item->getPriority() : 50;
}

}  // namespace

bool SharePluginPriorityList::Rank(SharePluginItemUploadRequest* queued,
                                   SharePluginItemUploadRequest* incoming) {
  return priorityOf(queued) >= priorityOf(incoming);
}

SharePluginInterface::SharePluginInterface(ShareServiceType type)
    : mType(type), mFactory(&defaultFileIOFactory) {
  if (type != 1 && type != 2 && sCloudPluginFactory) {
    mImpl = sCloudPluginFactory();
  }
}

SharePluginInterface::~SharePluginInterface() {
  shutdown();
  delete mImpl;
  mImpl = nullptr;
}

void SharePluginInterface::shutdown() {
  {
    zcore::AutoLock lock(&mMutex);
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
  file.setState(kMediaFileState_QueuedForUpload, kUploadError_None);
  auto* request = new SharePluginItemUploadRequest;
  request->type = kUploadRequestType_File;
  request->file = &file;
  request->details = details;
  addEvent(request);
}

void SharePluginInterface::enqueueUpload(ShareCollection* collection, MediaFile& file) {
  file.setState(kMediaFileState_QueuedForUpload, kUploadError_None);
  auto* request = new SharePluginItemUploadRequest;
  request->type = kUploadRequestType_Collection;
  request->file = &file;
  request->collection = collection;
  addEvent(request);
}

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

bool SharePluginInterface::isIdle() {
  zcore::AutoLock lock(&mMutex);
  return mCurrentFile == nullptr && mQueue.count() == 0;
}

bool SharePluginInterface::isUploadQueued(const std::string& zumi) {
  zcore::AutoLock lock(&mMutex);
  if (mType != 0) {
    return false;
  }
  for (auto* node = mQueue.head(); node; node = node->next) {
    auto* item =
        dynamic_cast<SingleUploadItem*>(node->item->file ? node->item->file->getSourceMedia() : nullptr);
    if (item && item->getZumi() == zumi) {
      return true;
    }
  }
  return false;
}

SharePluginItemUploadRequest* SharePluginInterface::getNextEvent() {
  zcore::AutoLock lock(&mMutex);
  SharePluginItemUploadRequest* request = EventThreadBase::getNextEvent();
  if (request) {
    mCurrentFile = request->file;
    mCancelRequested = false;
  }
  return request;
}

void SharePluginInterface::releaseCurrentFile() {
  zcore::AutoLock lock(&mMutex);
  mCurrentFile = nullptr;
  if (mPausing) {
    mPauseRequested = true;
  }
  if (mCancelWaiting) {
    mCancelDone.broadcast();
  }
}

void SharePluginInterface::processEvent(SharePluginItemUploadRequest* request) {
  MediaFile* file = request->file;
  if (!mImpl || !file) {
    delete request;
    releaseCurrentFile();
    return;
  }
  file->setState(kMediaFileState_Uploading, kUploadError_None);

  UploadError result = kUploadError_None;
  bool stopped = false;  // terminating: the file keeps its state
  bool paused = false;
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
        if (mPausing) {
          paused = true;
          break;
        }
        if (mCancelRequested) {
          result = kUploadError_Canceled;
          break;
        }
        mImpl->clearStopRequests();
      }
      const UploadDetails& details = request->details;
      if (request->type == kUploadRequestType_File) {
        result = mImpl->uploadFile(file, details.title, details.description, details.location,
                                   details.activities, details.collectionId, details.level);
      } else if (request->type == kUploadRequestType_Collection) {
        result = mImpl->uploadFileToCollection(request->collection, file);
      } else {
        zcore::Logger::debug(3, 1, "  [ERROR]: Invalid Request type = [%u]\n",
                             static_cast<unsigned>(request->type));
        result = kUploadError_InvalidParam;
      }
      ++attempts;
      if (mTerminating) {
        stopped = true;
        break;
      }
      if (!mPausing && result != kUploadError_None) {
        if (attempts <= getRetryCount(result)) {
          zcore::Thread::sleep(mRetryDelayMs);
        }
        if (mTerminating) {
          stopped = true;
          break;
        }
      }
      if (result == kUploadError_None || mPausing || attempts > getRetryCount(result)) {
        paused = mPausing;
        break;
      }
    }
  }

  bool requeued = false;
  MediaFileState state = kMediaFileState_Uploaded;
  UploadError error = kUploadError_None;
  {
    zcore::AutoLock lock(&mMutex);
    if (!stopped) {
      if (paused || mPausing) {
        // The paused upload is taken again first after the resume; the file
        // stays Uploading meanwhile.
        mQueue.prepend(request);
        requeued = true;
      } else if (result == kUploadError_None) {
        state = kMediaFileState_Uploaded;
      } else if (result == kUploadError_Canceled) {
        state = kMediaFileState_Cancelled;
      } else {
        state = kMediaFileState_Error;
        error = result;
      }
    }
  }
  if (!stopped && !requeued) {
    // Reported without this thread's lock: the callback may cancel the
    // item's transcodes and post work to the share service.
    file->setState(state, error);
  }
  releaseCurrentFile();
  if (!requeued) {
    delete request;
  }
}

bool SharePluginInterface::cancelUpload(MediaFile* file, bool noPause) {
  if (!mImpl || !file) {
    return false;
  }
  bool result = false;
  bool resumeAfter = false;
  bool removed = false;
  {
    zcore::AutoLock lock(&mMutex);
    if (!noPause && mState == kRunning) {
      mPauseRequested = true;
      mEventCondition.signal();
      resumeAfter = true;
    }
    for (auto* node = mQueue.head(); node; node = node->next) {
      if (node->item->file == file) {
        SharePluginItemUploadRequest* request = node->item;
        mQueue.unlink(node);
        delete request;
        removed = true;
        result = true;
        break;
      }
    }
    if (!removed && mCurrentFile == file) {
      // Also when the transfer cannot be stopped (or has just ended), the
      // thread is waited for: until it lets go of the file, its status
      // callback may still be running and the file must stay alive.
      mCancelRequested = true;
      mImpl->cancelUpload();
      mCancelWaiting = true;
      while (mCurrentFile == file) {
        mCancelDone.wait(&mMutex);
      }
      mCancelWaiting = false;
      result = true;
    }
    if (resumeAfter) {
      mPauseRequested = false;
      if (mState == kPaused) {
        mState = kRunning;
        mResumeCondition.signal();
      }
    }
  }
  if (removed) {
    file->setState(kMediaFileState_Cancelled, kUploadError_None);
  }
  return result;
}

void SharePluginInterface::pauseUploads() {
  {
    zcore::AutoLock lock(&mMutex);
    mPausing = true;
    if (mImpl) {
      mImpl->pauseUploads();
    }
  }
  pause(false);
  zcore::AutoLock lock(&mMutex);
  mPausing = false;
}

void SharePluginInterface::resumeUploads() {
  resume();
}
