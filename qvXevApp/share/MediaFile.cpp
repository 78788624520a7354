/*
 * Tracks one media file through transcoding and upload: its paths and identifiers, the open file,
 * progress, and the last state with its error. Reading and seeking need a successful open() first,
 * which also records the size used in progress reports. State changes are stored under mLock and
 * reported through callbacks once it is released. The link to the upload item is weak; through it
 * the file passes derivative ids and upload marks to matching siblings, and the view URL to the
 * item.
 */
#include "share/MediaFile.h"

#include "mediareader/FileIOFactory.h"
#include "quicktime64/FileIO.h"
#include "share/UploadItem.h"

const char* const MediaFile::MediumFormat_Source = "source";
const char* const MediaFile::MediumFormat_HighResProxyMp4 = "high_res_proxy_mp4";

const char* mediaFileStateToString(uint32_t state) {
  // Indexed by the numeric state, so the nine names must stay in the enum's order; 9 and above
  // give the fallback text.
  static const char* const kNames[] = {
      "kMediaFileState_Queued",     "kMediaFileState_QueuedForTranscode", "kMediaFileState_Transcoding",
      "kMediaFileState_Transcoded", "kMediaFileState_QueuedForUpload",    "kMediaFileState_Uploading",
      "kMediaFileState_Uploaded",   "kMediaFileState_Cancelled",          "kMediaFileState_Error"};
  return state < sizeof kNames / sizeof kNames[0] ? kNames[state] : "unknown_MediaFileState_update_table";
}

const char* derivativeTypeToString(uint32_t type) {
  switch (type) {
    case kDerivativeType_Image:
      return "kDerivativeType_Image";
    case kDerivativeType_Video:
      return "kDerivativeType_Video";
    default:
      return "unknown_DerivativeType_update_table";
  }
}

MediaFile::MediaFile(DerivativeType type, uint32_t width, uint32_t height, uint32_t bitrate,
                     const std::string& label)
    : mDerivativeType(type),
      mWidth(width),
      mHeight(height),
      mBitrate(bitrate),
      mLabel(label),
      mFactory(&defaultFileIOFactory) {}

MediaFile::~MediaFile() {
  close();
}

std::string MediaFile::getZumi() const {
  zcore::AutoLock lock(&mLock);
  return mZumi;
}

void MediaFile::setZumi(const std::string& zumi) {
  zcore::AutoLock lock(&mLock);
  mZumi = zumi;
}

std::string MediaFile::getDerivativeZumi() const {
  zcore::AutoLock lock(&mLock);
  return mDerivativeZumi;
}

void MediaFile::setDerivativeZumi(const std::string& v) {
  zcore::AutoLock lock(&mLock);
  mDerivativeZumi = v;
}

std::string MediaFile::getFilePath() const {
  zcore::AutoLock lock(&mLock);
  return mFilePath;
}

void MediaFile::setFilePath(const std::string& path) {
  zcore::AutoLock lock(&mLock);
  mFilePath = path;
}

uint32_t MediaFile::open() {
  // A second open keeps the current handle and returns 0, even if the path has been changed since.
  if (mOpenFile) {
    return 0;
  }
  const std::string path = getFilePath();
  if (path.empty()) {
    return 3;
  }
  FileIO* file = mFactory->open(path, "r");
  if (!file) {
    return 3;
  }
  // The size is fetched before the handle is stored, so a failure here frees the handle and leaves
  // mOpenFile null and mFileSize unchanged.
  uint64_t size = 0;
  const uint32_t rc = file->getFileSize(&size);
  if (rc != 0) {
    file->close();
    delete file;
    return rc;
  }
  mFileSize = size;
  mOpenFile = file;
  return 0;
}

uint32_t MediaFile::read(void* buffer, uint64_t length, uint64_t* got) {
  if (!mOpenFile) {
    return 3;
  }
  return mOpenFile->read(buffer, length, got);
}

uint32_t MediaFile::seek(uint64_t offset) {
  // Offsets from 2^63 up would turn negative in the signed call, so they are refused.
  if (!mOpenFile || (offset >> 63) != 0) {
    return 3;
  }
  return mOpenFile->setFilePointerOffset(static_cast<int64_t>(offset), 0) == 0 ? 0 : 3;
}

// Takes no lock itself, because storeState calls it with mLock held. The handle is deleted even
// when closing it reports an error, and a repeated call returns 0.
uint32_t MediaFile::close() {
  if (!mOpenFile) {
    return 0;
  }
  const uint32_t rc = mOpenFile->close();
  delete mOpenFile;
  mOpenFile = nullptr;
  return rc;
}

uint32_t MediaFile::deleteFile() {
  const std::string path = getFilePath();
  if (path.empty()) {
    return 3;
  }
  // The handle goes before the file is removed. Its close result is ignored, so removal alone
  // decides the return value.
  close();
  return mFactory->remove(path.c_str()) == 0 ? 0 : 3;
}

void MediaFile::reportUploadProgress(uint64_t bytesSent) {
  if (GlobalCallerCallType_double_double_string* cb = mCallbacks.progress.get()) {
    cb->first = static_cast<double>(bytesSent);
    cb->second = static_cast<double>(mFileSize);
    cb->Call();
  }
}

void MediaFile::setTranscodeProgress(double percent) {
  storeTranscodeProgress(percent);
  reportTranscodeProgress();
}

void MediaFile::reportTranscodeProgress() {
  if (GlobalCallerCallType_double_string* cb = mCallbacks.transcodeProgress.get()) {
    // The value travels in a clone, so overlapping reports do not overwrite each other's fields in
    // the registered callback.
    std::unique_ptr<GlobalCallerCallType_double_string> copy(
        static_cast<GlobalCallerCallType_double_string*>(cb->clone()));
    copy->value = mTranscodeProgress.load();
    copy->Call();
  }
}

std::shared_ptr<UploadItem> MediaFile::getSourceMedia() const {
  zcore::AutoLock lock(&mLock);
  // Gives null once the item is gone; otherwise the returned pointer keeps the item alive while
  // the caller uses it.
  return mSourceMedia.lock();
}

void MediaFile::setSourceMedia(UploadItem* item) {
  // A null item clears the link. weak_from_this also yields an empty link when no shared_ptr owns
  // the item.
  std::weak_ptr<UploadItem> link = item ? item->weak_from_this() : std::weak_ptr<UploadItem>();
  zcore::AutoLock lock(&mLock);
  mSourceMedia = std::move(link);
}

std::pair<MediaFileState, UploadError> MediaFile::storeState(MediaFileState state, UploadError error) {
  // A duplicate request counts as success: it is stored as Uploaded without error, with the whole
  // file size as bytes uploaded. The adjusted pair is returned so that setState reports what was
  // stored, not what was asked for.
  if (state == kMediaFileState_Error && error == kUploadError_DuplicateRequest) {
    mBytesUploaded = mFileSize.load();
    state = kMediaFileState_Uploaded;
    error = kUploadError_None;
  }
  zcore::AutoLock lock(&mLock);
  mState = state;
  mError = error;
  // These three states end the file's work, so its handle is released with them.
  if (state == kMediaFileState_Uploaded || state == kMediaFileState_Cancelled ||
      state == kMediaFileState_Error) {
    close();
  }
  return {state, error};
}

void MediaFile::reportState(MediaFileState state, UploadError error) {
  if (GlobalCallerCallType_uint32_uint32_string* cb = mCallbacks.status.get()) {
    std::unique_ptr<GlobalCallerCallType_uint32_uint32_string> copy(
        static_cast<GlobalCallerCallType_uint32_uint32_string*>(cb->clone()));
    copy->first = state;
    copy->second = static_cast<uint32_t>(error);
    copy->Call();
  }
}

void MediaFile::setState(MediaFileState state, UploadError error) {
  const auto stored = storeState(state, error);
  // storeState has released mLock by now, so a callback may call getState() or getError() and sees
  // the new values.
  reportState(stored.first, stored.second);
}

MediaFileState MediaFile::getState() {
  zcore::AutoLock lock(&mLock);
  return static_cast<MediaFileState>(mState);
}

UploadError MediaFile::getError() {
  zcore::AutoLock lock(&mLock);
  return static_cast<UploadError>(mError);
}

void MediaFile::setDerivativeId(const std::string& id, bool alsoMatchingFiles) {
  mDerivativeId = id;
  if (!alsoMatchingFiles) {
    return;
  }
  // The item and its files are held while they are walked: a retry may
  // drop a sibling from the item meanwhile.
  if (std::shared_ptr<UploadItem> item = getSourceMedia()) {
    for (const std::shared_ptr<MediaFile>& other : item->getMediaFiles()) {
      if (other.get() != this && other->mWidth == mWidth && other->mHeight == mHeight &&
          other->mLabel == mLabel) {
        // Passing false stops the spread at one level; with true, each sibling would call back
        // into this file without end.
        other->setDerivativeId(id, false);
      }
    }
  }
}

void MediaFile::setAlreadyUploaded(bool alsoMatchingFiles) {
  mAlreadyUploaded = true;
  if (!alsoMatchingFiles) {
    return;
  }
  if (std::shared_ptr<UploadItem> item = getSourceMedia()) {
    for (const std::shared_ptr<MediaFile>& other : item->getMediaFiles()) {
      if (other.get() != this && other->mWidth == mWidth && other->mHeight == mHeight &&
          other->mLabel == mLabel) {
        // As in setDerivativeId, false keeps the siblings from passing the mark on again.
        other->setAlreadyUploaded(false);
      }
    }
  }
}

void MediaFile::setSourceUsedAsDerivative(bool v) {
  mSourceUsedAsDerivative = v;
  // Only true touches the present flag; a later call with false does not take it back.
  if (v) {
    mTranscodedFilePresent = true;
  }
}

void MediaFile::setViewUrl(const std::string& url) {
  std::shared_ptr<UploadItem> item = getSourceMedia();
  // The URL is kept by the item, not here. The cast gives null for an expired link as well as for
  // another kind of item, and the URL is then dropped.
  if (auto* single = dynamic_cast<SingleUploadItem*>(item.get())) {
    single->setViewUrl(url);
  }
}

std::string MediaFile::getViewUrl() const {
  std::shared_ptr<UploadItem> item = getSourceMedia();
  if (auto* single = dynamic_cast<SingleUploadItem*>(item.get())) {
    return single->getViewUrl();
  }
  return "";
}
