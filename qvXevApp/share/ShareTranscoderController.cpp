#include "share/ShareTranscoderController.h"

#include "share/UploadItem.h"
#include "zcore/Logger.h"

namespace {

constexpr uint32_t kModule = 3;

ShareServiceType destinationOf(MediaFileShell* shell) {
  UploadItem* item = shell && shell->file ? shell->file->getSourceMedia() : nullptr;
  return item ? item->getShareServiceType() : 0;
}

int32_t priorityOf(MediaFileShell* shell) {
  UploadItem* item = shell && shell->file ? shell->file->getSourceMedia() : nullptr;
  return item ? item->getPriority() : 50;
}

bool isSequence(uint32_t mediaType) {
  return mediaType == kMediaType_Burst || mediaType == kMediaType_ContinuousPhoto ||
         mediaType == kMediaType_TimeLapse || mediaType == kMediaType_NightLapsePhoto;
}

}  // namespace

bool TranscodePriorityList::Rank(MediaFileShell* queued, MediaFileShell* incoming) {
  if (destinationOf(queued) != 0) {
    return true;
  }
  if (destinationOf(incoming) != 0) {
    return false;
  }
  return priorityOf(queued) >= priorityOf(incoming);
}

void ShareTranscoderController::setTranscoder(ShareTranscoderInterface* transcoder) {
  zcore::AutoLock lock(&mMutex);
  mTranscoder = transcoder;
}

ShareTranscoderInterface* ShareTranscoderController::getTranscoder() {
  zcore::AutoLock lock(&mMutex);
  return mTranscoder;
}

void ShareTranscoderController::enqueueTranscode(MediaFile* file) {
  zcore::Tracer trace(kModule, 32, "void ShareTranscoderController::enqueueTranscode(MediaFile*)");
  if (!file) {
    return;
  }
  file->setState(kMediaFileState_QueuedForTranscode, kUploadError_None);
  auto* shell = new MediaFileShell;
  shell->file = file;
  addEvent(shell);
}

MediaFileShell* ShareTranscoderController::getNextEvent() {
  zcore::AutoLock lock(&mMutex);
  MediaFileShell* shell = EventThreadBase::getNextEvent();
  if (shell && shell->file) {
    mCurrentFile = shell->file;
    mTranscoding = true;
    mFinished = false;
  }
  return shell;
}

void ShareTranscoderController::processEvent(MediaFileShell* shell) {
  zcore::Tracer trace(kModule, 32, "virtual void ShareTranscoderController::processEvent(MediaFileShell*)");
  MediaFile* file = shell->file;
  delete shell;
  if (!file) {
    return;
  }
  ShareTranscoderInterface* transcoder;
  {
    zcore::AutoLock lock(&mMutex);
    transcoder = mTranscoder;
  }
  file->setState(kMediaFileState_Transcoding, kUploadError_None);

  auto* item = dynamic_cast<SimpleUploadItem*>(file->getSourceMedia());
  std::string extension = ".mp4";
  if (file->getLabel() == MediaFile::MediumFormat_Source && item) {
    const std::string name = item->getSourceFileName(0);
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos) {
      extension = name.substr(dot);
    }
  }
  if (file->getDerivativeType() == kDerivativeType_Image) {
    extension = ".jpg";
  }
  TranscodeParams params;
  params.TargetPath = "/tmp/" + (item ? item->getZumi() : std::string()) + std::to_string(file->getWidth()) +
                      "x" + std::to_string(file->getHeight()) + extension;
  file->setFilePath(params.TargetPath);
  params.Height = static_cast<int>(file->getHeight());
  params.Width = static_cast<int>(file->getWidth());
  params.Bitrate = static_cast<int>(file->getBitrate());
  params.MediumFormat = item ? item->getMediumFormat() : std::string();
  params.TranscodeOption = file->getTranscodeOption();
  params.FramerateNumerator = static_cast<int>(file->getFrameRate().first);
  params.FramerateDenominator = static_cast<int>(file->getFrameRate().second);
  params.SourceMediaType = item ? static_cast<int>(item->getMediaType()) : 0;
  params.Derivative = file;
  if (item && isSequence(item->getMediaType())) {
    const uint32_t count = item->getSourceFileCount();
    for (uint32_t i = 0; i < count; ++i) {
      params.Sources.push_back(item->getSourceFileName(i));
    }
    params.IsSequence = true;
  } else if (item) {
    params.Sources.push_back(item->getSourceFileName(file->getItemNumber()));
  }

  TranscodeResult result;
  result.ErrorCode = 2;
  if (transcoder) {
    transcoder->setCallback(this);
    for (int call = 0; call < 2; ++call) {
      {
        // A cancel that came before the transcoder was called, or between
        // two attempts, stopped nothing: it is honoured here.
        zcore::AutoLock lock(&mMutex);
        if (mCancelWaiting) {
          result.ErrorCode = 1;
          break;
        }
      }
      result = transcoder->Transcode(params);
      if (result.ErrorCode == 0) {
        break;
      }
      {
        // The transcoder's thread reports progress under the mutex too.
        zcore::AutoLock lock(&mMutex);
        file->setTranscodeProgress(0.0);
      }
      if (result.ErrorCode == 1 || result.ErrorCode == 2 || result.ErrorCode == 5) {
        break;
      }
    }
  }

  bool report = true;
  bool deleteOutput = false;
  MediaFileState state = kMediaFileState_Transcoded;
  UploadError error = kUploadError_None;
  {
    zcore::AutoLock lock(&mMutex);
    mTranscoding = false;
    if (transcoder) {
      transcoder->clearCallback();
    }
    if (!result.OutputPath.empty()) {
      file->setFilePath(result.OutputPath);
    }
    switch (result.ErrorCode) {
      case 0: {
        zcore::AutoLock count(&mCountLock);
        ++mTranscodedCount;
        file->setTranscodedFilePresent(true);
        break;
      }
      case 1:
        state = kMediaFileState_Cancelled;
        break;
      case 5:
        state = kMediaFileState_Error;
        error = kUploadError_OutOfStorageSpace;
        deleteOutput = true;
        break;
      default:
        zcore::Logger::debug(kModule, 1, "  [ERROR]: %s: Error transcoding! (%d)\n", "processEvent",
                             result.ErrorCode);
        state = kMediaFileState_Error;
        error = kUploadError_TranscodeError;
        deleteOutput = true;
        break;
    }
    if (mCancelWaiting) {
      // The canceller reports the file Cancelled once it has heard that the
      // transcode is over.
      report = false;
      mFinished = true;
      mCancelAcked = false;
      mTranscodeDone.broadcast();
      while (!mCancelAcked) {
        mCancelAck.wait(&mMutex);
      }
    }
  }
  if (deleteOutput) {
    deleteTranscode(file);
  }
  if (report) {
    if (state == kMediaFileState_Transcoded) {
      file->setTranscodeProgress(100.0);
    }
    file->setState(state, error);
  }
  {
    zcore::AutoLock lock(&mMutex);
    mCurrentFile = nullptr;
    // Cancellers return once this thread is done with the file.
    mTranscodeDone.broadcast();
  }

  // At most one transcoded output waits on the card: the next transcode
  // starts once it has been uploaded and deleted, or on pause or terminate.
  while (getTranscodedCount() != 0) {
    {
      zcore::AutoLock lock(&mMutex);
      if (mTerminateRequested || mPauseRequested) {
        break;
      }
    }
    zcore::Thread::sleep(mHoldBackPollMs);
  }
}

void ShareTranscoderController::transcodeProgress(double done, double total) {
  zcore::AutoLock lock(&mMutex);
  if (mCurrentFile && mTranscoding && total != 0.0) {
    mCurrentFile->setTranscodeProgress(done / total * 100.0);
  }
}

bool ShareTranscoderController::cancelTranscode(MediaFile* file) {
  zcore::Tracer trace(kModule, 32, "virtual bool ShareTranscoderController::cancelTranscode(MediaFile*)");
  if (!file) {
    return true;
  }
  mMutex.lock();
  if (mCurrentFile == file) {
    if (mTranscoder && mTranscoding && !mCancelWaiting) {
      ShareTranscoderInterface* transcoder = mTranscoder;
      mCancelWaiting = true;
      // The transcoder's thread reports progress under this mutex: stop it
      // without holding the mutex.
      mMutex.unlock();
      transcoder->stop();
      mMutex.lock();
      while (!mFinished) {
        mTranscodeDone.wait(&mMutex);
      }
      mCancelWaiting = false;
      mMutex.unlock();
      file->setState(kMediaFileState_Cancelled, kUploadError_None);
      mMutex.lock();
      mCancelAcked = true;
      mCancelAck.broadcast();
    }
    // Every canceller, also one that came second or after the transcode
    // ended, waits until the thread has let go of the file.
    while (mCurrentFile == file) {
      mTranscodeDone.wait(&mMutex);
    }
    mMutex.unlock();
    return true;
  }
  bool removed = false;
  for (auto* node = mQueue.head(); node; node = node->next) {
    if (node->item->file == file) {
      MediaFileShell* shell = node->item;
      mQueue.unlink(node);
      delete shell;
      removed = true;
      break;
    }
  }
  mMutex.unlock();
  if (removed) {
    file->setState(kMediaFileState_Cancelled, kUploadError_None);
  }
  return true;
}

void ShareTranscoderController::pauseTranscodes() {
  zcore::Tracer trace(kModule, 32, "virtual void ShareTranscoderController::pauseTranscodes()");
  ShareTranscoderInterface* transcoder = nullptr;
  {
    zcore::AutoLock lock(&mMutex);
    if (mTranscoder && mTranscoding) {
      transcoder = mTranscoder;
    }
  }
  if (transcoder) {
    transcoder->pause();
  }
  pause(true);
}

void ShareTranscoderController::resumeTranscodes() {
  zcore::Tracer trace(kModule, 32, "virtual void ShareTranscoderController::resumeTranscodes()");
  if (ShareTranscoderInterface* transcoder = getTranscoder()) {
    transcoder->resume();
  }
  resume();
}

void ShareTranscoderController::deleteTranscode(MediaFile* file) {
  zcore::Tracer trace(kModule, 32, "void ShareTranscoderController::deleteTranscode(MediaFile*)");
  ShareTranscoderInterface* transcoder = getTranscoder();
  if (!file || !transcoder) {
    return;
  }
  if (transcoder->shouldUseNativeTranscodeDelete()) {
    transcoder->deleteTranscode(file->getFilePath());
  } else {
    file->deleteFile();
  }
  zcore::AutoLock count(&mCountLock);
  if (mTranscodedCount != 0 && file->isTranscodedFilePresent()) {
    file->setTranscodedFilePresent(false);
    --mTranscodedCount;
  }
}

std::string ShareTranscoderController::getCurrentZumi() {
  zcore::AutoLock lock(&mMutex);
  auto* item = mCurrentFile ? dynamic_cast<SingleUploadItem*>(mCurrentFile->getSourceMedia()) : nullptr;
  return item ? item->getZumi() : std::string();
}

int ShareTranscoderController::getTranscodedCount() {
  zcore::AutoLock count(&mCountLock);
  return mTranscodedCount;
}

void ShareTranscoderController::terminate() {
  zcore::Tracer trace(kModule, 32, "virtual void ShareTranscoderController::terminate()");
  ShareTranscoderInterface* transcoder = nullptr;
  {
    zcore::AutoLock lock(&mMutex);
    if (mTranscoding && mTranscoder) {
      transcoder = mTranscoder;
    }
  }
  if (transcoder) {
    transcoder->stop();
  }
  zcore::EventThreadBase<MediaFileShell, TranscodePriorityList>::terminate();
}
