/*
 * Runs transcodes one after another on its own thread, each by way of a pluggable transcoder. A
 * file is wrapped in a shell, queued by rank, taken by getNextEvent as the current file, and
 * worked through in processEvent, which builds the parameters, calls the transcoder, then stores
 * and reports the outcome. Other threads may cancel, pause or terminate meanwhile: mMutex guards
 * the current file and the flags of the cancel handshake, while mCountLock guards the number of
 * finished outputs. Where both are held, mMutex is taken first. Calls into the transcoder that
 * stop, pause or resume it are made without mMutex, because its progress reports take that mutex.
 */
#include "share/ShareTranscoderController.h"

#include <tuple>

#include "qvLog.h"
#include "share/UploadItem.h"
#include "zcore/Logger.h"

namespace {

constexpr uint32_t kModule = 3;

// Gives 0 when the shell, its file or the source media is missing, which Rank treats the same as
// having no destination.
ShareServiceType destinationOf(MediaFileShell* shell) {
  std::shared_ptr<UploadItem> item = shell && shell->file ? shell->file->getSourceMedia() : nullptr;
  return item ? item->getShareServiceType() : 0;
}

// A file without source media counts as priority 50, so it still compares with the others.
int32_t priorityOf(MediaFileShell* shell) {
  std::shared_ptr<UploadItem> item = shell && shell->file ? shell->file->getSourceMedia() : nullptr;
  return item ? item->getPriority() : 50;
}

// Decides in processEvent whether all source files go into one transcode or just the one at the
// file's item number.
bool isSequence(uint32_t mediaType) {
  return mediaType == kMediaType_Burst || mediaType == kMediaType_ContinuousPhoto ||
         mediaType == kMediaType_TimeLapse || mediaType == kMediaType_NightLapsePhoto;
}

}  // namespace

// True means the queued file stays ahead. A queued file with a destination is never overtaken,
// whatever the priorities; failing that, an incoming one with a destination wins. Only when
// neither has one do priorities count, and a tie favours the queued file: 50 against 50 gives
// true, 50 against 60 gives false.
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
  // The queue needs shared ownership, so that the file outlives its wait there. The lock gives
  // null if no shared_ptr owns the file, and such a file is refused.
  std::shared_ptr<MediaFile> held = file->weak_from_this().lock();
  if (!held) {
    zcore::Logger::debug(kModule, 1, "  [ERROR]: enqueueTranscode: file [%s] belongs to no item\n",
                         qvLogEscape(file->getFilePath()).c_str());
    return;
  }
  // The state is set before the shell is queued: once queued, the thread may take it at once and
  // set Transcoding, which a later write here would overwrite.
  file->setState(kMediaFileState_QueuedForTranscode, kUploadError_None);
  auto* shell = new MediaFileShell;
  shell->file = std::move(held);
  addEvent(shell);
}

void* ShareTranscoderController::run(void* arg) {
  sharethread::setName("the transcode thread");
  return EventThreadBase::run(arg);
}

// Taking the shell and marking its file as current happen under one lock, so a cancel finds the
// file either in the queue or as the current one, even before processEvent has begun. Clearing
// mFinished here readies the handshake for the new file.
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
  // This reference keeps the file alive to the end of the method, after the shell is deleted and
  // mCurrentFile is reset.
  const std::shared_ptr<MediaFile> file = shell->file;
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

  const std::shared_ptr<UploadItem> owner = file->getSourceMedia();
  // The cast gives null for a missing owner as well as for another kind of item; the parameters
  // below then fall back to empty or zero values.
  auto* item = dynamic_cast<SimpleUploadItem*>(owner.get());
  std::string extension = ".mp4";
  // A source-format file keeps the extension of the first source file, so "clip.MOV" gives ".MOV";
  // a name without a dot keeps ".mp4". An image derivative overrides both with ".jpg".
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
  // With a zumi of "abc" and a size of 1920 by 1080, the path becomes "/tmp/abc1920x1080.mp4".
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
  params.Derivative = file.get();
  // A burst of three source files puts indexes 0 to 2 into Sources, in order; any other item adds
  // a single file.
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
  // This value stands if there is no transcoder to call, so the file then ends in the default case
  // below as a transcode error.
  result.ErrorCode = 2;
  if (transcoder) {
    transcoder->setCallback(this);
    // At most two attempts are made. Codes 0, 1, 2 and 5 end the loop at once; another code, such
    // as 3, gets one more try, and if that fails too its code is the final result.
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
        // Stored under the mutex, where the transcoder's progress is
        // checked and stored too, and reported without it.
        zcore::AutoLock lock(&mMutex);
        file->storeTranscodeProgress(0.0);
      }
      file->reportTranscodeProgress();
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
    // The path the transcoder reports replaces the target path. It must be set before
    // deleteTranscode below, which reads the path from the file.
    if (!result.OutputPath.empty()) {
      file->setFilePath(result.OutputPath);
    }
    switch (result.ErrorCode) {
      case 0: {
        zcore::AutoLock count(&mCountLock);
        ++mTranscodedCount;
        // The flag and the count change together under mCountLock; deleteTranscode relies on this
        // pairing to lower the count once per output.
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
      // The canceller sets the file Cancelled once it has heard that the
      // transcode is over, and by then nothing is current: once the cancel
      // has returned, no one asking which medium is being transcoded hears
      // of this one. The thread takes the next file only after the
      // canceller's answer, so the handshake stays this file's.
      report = false;
      mCurrentFile.reset();
      mFinished = true;
      mCancelAcked = false;
      mTranscodeDone.broadcast();
      while (!mCancelAcked) {
        mCancelAck.wait(&mMutex);
      }
    } else {
      if (state == kMediaFileState_Transcoded) {
        file->storeTranscodeProgress(100.0);
      }
      // The report below sends the pair that storeState gives back, not the one passed in.
      std::tie(state, error) = file->storeState(state, error);
    }
    // Let go (already done for a cancelled transcode): a cancel from now on
    // finds nothing running; the report below may wait for the share
    // service's lock.
    mCurrentFile.reset();
    mTranscodeDone.broadcast();
  }
  // Runs after the mutex is released, as deleteTranscode takes it itself to read the transcoder,
  // and before the error is reported.
  if (deleteOutput) {
    deleteTranscode(file.get());
  }
  if (report) {
    if (state == kMediaFileState_Transcoded) {
      file->reportTranscodeProgress();
    }
    file->reportState(state, error);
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
    // The mutex is free during the sleep, so pause, terminate and cancel can get in between two
    // polls.
    zcore::Thread::sleep(mHoldBackPollMs);
  }
}

void ShareTranscoderController::transcodeProgress(double done, double total) {
  std::shared_ptr<MediaFile> file;
  {
    // Checked and stored under the mutex, so that no late report of the
    // transcoder overwrites the end the thread stored; reported without it,
    // as the client may ask for the job's status from its callback.
    zcore::AutoLock lock(&mMutex);
    // Drops reports that arrive when nothing is being transcoded, and a zero total, which would
    // divide by zero. Otherwise 30 of 120 is stored as 25 percent.
    if (!mCurrentFile || !mTranscoding || total == 0.0) {
      return;
    }
    file = mCurrentFile;
    file->storeTranscodeProgress(done / total * 100.0);
  }
  // Only an unnamed thread is named, so a report made on the transcode thread itself leaves that
  // thread's name alone.
  if (!sharethread::named()) {
    sharethread::setName("the transcoder's thread");
  }
  file->reportTranscodeProgress();
}

// Returns true on every path, also for a null file or one that is neither current nor queued, so
// the result does not tell whether anything was cancelled. For a running file it blocks until the
// transcode has ended.
bool ShareTranscoderController::cancelTranscode(MediaFile* file) {
  zcore::Tracer trace(kModule, 32, "virtual bool ShareTranscoderController::cancelTranscode(MediaFile*)");
  if (!file) {
    return true;
  }
  mMutex.lock();
  if (mCurrentFile.get() == file) {
    if (mTranscoder && mTranscoding && !mCancelWaiting) {
      ShareTranscoderInterface* transcoder = mTranscoder;
      // The thread resets mCurrentFile before it wakes this caller, so the file is held here for
      // the setState below.
      const std::shared_ptr<MediaFile> held = mCurrentFile;
      mCancelWaiting = true;
      // The transcoder's thread stores its progress under this mutex: stop
      // it without holding the mutex.
      mMutex.unlock();
      transcoder->stop();
      mMutex.lock();
      // The loop guards against wake-ups that come without mFinished being set.
      while (!mFinished) {
        mTranscodeDone.wait(&mMutex);
      }
      // Cleared before the acknowledgement lets the thread go on; otherwise the next file would be
      // taken for a cancelled one.
      mCancelWaiting = false;
      mMutex.unlock();
      held->setState(kMediaFileState_Cancelled, kUploadError_None);
      mMutex.lock();
      mCancelAcked = true;
      mCancelAck.broadcast();
    }
    // Another canceller's handshake runs (it sets the file Cancelled), or
    // no transcoder runs the file: nothing to stop.
    mMutex.unlock();
    return true;
  }
  std::unique_ptr<MediaFileShell> removed;
  for (auto* node = mQueue.head(); node; node = node->next) {
    if (node->item->file.get() == file) {
      // The shell now belongs to this method, which deletes it on return. The search stops here
      // because the node is no longer part of the list.
      removed.reset(node->item);
      mQueue.unlink(node);
      break;
    }
  }
  mMutex.unlock();
  if (removed) {
    removed->file->setState(kMediaFileState_Cancelled, kUploadError_None);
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
  // Pausing the transcoder holds the running file, if there is one; this call pauses the thread
  // that takes the next.
  pause(true);
}

void ShareTranscoderController::resumeTranscodes() {
  zcore::Tracer trace(kModule, 32, "virtual void ShareTranscoderController::resumeTranscodes()");
  // Unlike the pause, this resumes the transcoder whether or not a file is being transcoded.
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
  // The flag makes a repeated delete harmless to the count, and a failed transcode, which was
  // never counted, does not lower it. The output is deleted before the count drops, since a count
  // of zero lets the waiting thread start the next file.
  if (mTranscodedCount != 0 && file->isTranscodedFilePresent()) {
    file->setTranscodedFilePresent(false);
    --mTranscodedCount;
  }
}

// Empty when no file is current or its owner is not a SingleUploadItem. The file is copied under
// the mutex and queried after it is released.
std::string ShareTranscoderController::getCurrentZumi() {
  std::shared_ptr<MediaFile> file;
  {
    zcore::AutoLock lock(&mMutex);
    file = mCurrentFile;
  }
  std::shared_ptr<UploadItem> owner = file ? file->getSourceMedia() : nullptr;
  auto* item = dynamic_cast<SingleUploadItem*>(owner.get());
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
    // No cancel handshake is started here, so the thread itself stores and reports the state that
    // follows from the stopped transcode.
    transcoder->stop();
  }
  zcore::EventThreadBase<MediaFileShell, TranscodePriorityList>::terminate();
}
