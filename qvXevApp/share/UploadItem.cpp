#include "share/UploadItem.h"

const char* itemStateToString(uint32_t state) {
  static const char* const kNames[] = {"kUploadStatus_Queued", "kUploadStatus_Uploading",
                                       "kUploadStatus_Uploaded", "kUploadStatus_Cancelled",
                                       "kUploadStatus_Error"};
  return state < sizeof kNames / sizeof kNames[0] ? kNames[state] : "unknown_ItemState_update_table";
}

namespace {

uint32_t subtypeOf(uint32_t mediaType) {
  return mediaType >= 1 && mediaType <= 6 ? mediaType : 0;
}

}  // namespace

UploadItem::UploadItem(ShareServiceType type, const std::string& title, SharingLevel level,
                       const std::string& description, const std::string& activities)
    : mType(type), mTitle(title), mDescription(description), mActivities(activities), mSharingLevel(level) {}

UploadItem::~UploadItem() {
  zcore::AutoLock lock(&mLock);
  delete mCallbacks.status;
  delete mCallbacks.progress;
  delete mCallbacks.transcodeProgress;
}

void UploadItem::storeState(ItemState state, UploadError error) {
  zcore::AutoLock lock(&mLock);
  mState = state;
  mError = error;
  ++mStateVersion;
}

void UploadItem::reportState(bool keepCopy) {
  {
    zcore::AutoLock lock(&mLock);
    if (mReporting) {
      return;
    }
    mReporting = true;
  }
  for (;;) {
    UploadCallbacks clones;
    GlobalCallerCallType_uint32_uint32_string* copy = nullptr;
    uint64_t callbacksVersion = 0;
    {
      zcore::AutoLock lock(&mLock);
      if (mReportedVersion == mStateVersion || !mCallbacks.status) {
        mReportedVersion = mStateVersion;
        mReporting = false;
        return;
      }
      mReportedVersion = mStateVersion;
      if (keepCopy) {
        copy = static_cast<GlobalCallerCallType_uint32_uint32_string*>(mCallbacks.status->clone());
      } else {
        clones.copyFrom(mCallbacks);
        copy = clones.status;
      }
      copy->first = mState;
      copy->second = mError;
      copy->text = mJobId;
      callbacksVersion = mCallbacksVersion;
    }
    copy->Call();
    if (!keepCopy) {
      delete clones.status;
      delete clones.progress;
      delete clones.transcodeProgress;
      continue;
    }
    zcore::AutoLock lock(&mLock);
    if (callbacksVersion != mCallbacksVersion) {
      delete copy;
      continue;
    }
    delete mCallbacks.status;
    mCallbacks.status = copy;
  }
}

template <class Callback, class Fill>
void UploadItem::callClient(Callback* UploadCallbacks::*slot, Fill fill) {
  Callback* copy = nullptr;
  uint64_t version = 0;
  {
    zcore::AutoLock lock(&mLock);
    Callback* stored = mCallbacks.*slot;
    if (!stored) {
      return;
    }
    copy = static_cast<Callback*>(stored->clone());
    version = mCallbacksVersion;
    fill(copy);
  }
  copy->Call();
  zcore::AutoLock lock(&mLock);
  if (version != mCallbacksVersion) {
    delete copy;
    return;
  }
  delete (mCallbacks.*slot);
  mCallbacks.*slot = copy;
}

void UploadItem::setState(ItemState state, UploadError error) {
  storeState(state, error);
  reportState(true);
}

std::string UploadItem::getUserId() {
  zcore::AutoLock lock(&mLock);
  return mUserId;
}

void UploadItem::setUserId(const std::string& id) {
  zcore::AutoLock lock(&mLock);
  mUserId = id;
}

ItemState UploadItem::getState() {
  zcore::AutoLock lock(&mLock);
  return static_cast<ItemState>(mState);
}

UploadError UploadItem::getError() {
  zcore::AutoLock lock(&mLock);
  return static_cast<UploadError>(mError);
}

int32_t UploadItem::getPriority() {
  zcore::AutoLock lock(&mLock);
  return mPriority;
}

void UploadItem::setPriority(int32_t priority) {
  zcore::AutoLock lock(&mLock);
  mPriority = priority;
}

void UploadItem::setCallbacks(const UploadCallbacks& callbacks) {
  zcore::AutoLock lock(&mLock);
  delete mCallbacks.status;
  delete mCallbacks.progress;
  delete mCallbacks.transcodeProgress;
  mCallbacks.status = callbacks.status;
  mCallbacks.progress = callbacks.progress;
  mCallbacks.transcodeProgress = callbacks.transcodeProgress;
  ++mCallbacksVersion;
}

void UploadItem::reportUploadProgress(double uploaded, double total) {
  callClient(&UploadCallbacks::progress, [&](GlobalCallerCallType_double_double_string* cb) {
    cb->first = uploaded;
    cb->second = total;
    cb->text = mJobId;
  });
}

void UploadItem::reportTranscodeProgress(double percent) {
  callClient(&UploadCallbacks::transcodeProgress, [&](GlobalCallerCallType_double_string* cb) {
    cb->value = percent;
    cb->text = mJobId;
  });
}

SingleUploadItem::SingleUploadItem(ShareServiceType type, const std::string& title,
                                   const std::string& description, const std::string& activities,
                                   const std::string& location, uint32_t mediaType, SharingLevel level)
    : UploadItem(type, title, level, description, activities),
      mLocation(location),
      mMediaType(mediaType),
      mMediaSubtype(subtypeOf(mediaType)) {}

SingleUploadItem::~SingleUploadItem() {
  zcore::AutoLock lock(&mLock);
  mFiles.clear();
}

void SingleUploadItem::setState(ItemState state, UploadError error) {
  MediaUploadCollection* collection;
  {
    zcore::AutoLock lock(&mLock);
    storeState(state, error);
    collection = mCollection;
  }
  if (collection) {
    collection->updateState();
    return;
  }
  reportState(false);
}

void SingleUploadItem::getByteCounts(uint64_t* uploaded, uint64_t* total) {
  *uploaded = 0;
  *total = 0;
  zcore::AutoLock lock(&mLock);
  for (auto* node = mFiles.head(); node; node = node->next) {
    *uploaded += node->item->getBytesUploaded();
    *total += node->item->getFileSize();
  }
}

double SingleUploadItem::getTranscodeProgress() {
  zcore::AutoLock lock(&mLock);
  const int32_t n = mFiles.count();
  if (n == 0) {
    return 0.0;
  }
  double sum = 0.0;
  for (auto* node = mFiles.head(); node; node = node->next) {
    sum += node->item->isTranscodeRequired() ? node->item->getTranscodeProgress() / n : 100.0 / n;
  }
  return sum;
}

MediaFile* SingleUploadItem::findMediaFile(const std::string& path) {
  zcore::AutoLock lock(&mLock);
  for (auto* node = mFiles.head(); node; node = node->next) {
    if (node->item->getFilePath() == path) {
      return node->item;
    }
  }
  return nullptr;
}

std::vector<MediaFile*> SingleUploadItem::getMediaFiles() {
  zcore::AutoLock lock(&mLock);
  std::vector<MediaFile*> files;
  for (auto* node = mFiles.head(); node; node = node->next) {
    files.push_back(node->item);
  }
  return files;
}

bool SingleUploadItem::isUploadComplete() {
  zcore::AutoLock lock(&mLock);
  for (auto* node = mFiles.head(); node; node = node->next) {
    if (node->item->getState() != kMediaFileState_Uploaded) {
      return false;
    }
  }
  return true;
}

void SingleUploadItem::addMediaFile(MediaFile* file) {
  if (!file) {
    return;
  }
  zcore::AutoLock lock(&mLock);
  file->setSourceMedia(this);
  mFiles.append(file);
}

bool SingleUploadItem::removeMediaFile(MediaFile* file) {
  zcore::AutoLock lock(&mLock);
  if (!mFiles.remove(file)) {
    return false;
  }
  file->setSourceMedia(nullptr);
  return true;
}

#define LOCKED_ACCESSORS(Type, Get, Set, field) \
  Type SingleUploadItem::Get() {                \
    zcore::AutoLock lock(&mLock);               \
    return field;                               \
  }                                             \
  void SingleUploadItem::Set(Type v) {          \
    zcore::AutoLock lock(&mLock);               \
    field = v;                                  \
  }

#define LOCKED_STRING(Get, Set, field)               \
  std::string SingleUploadItem::Get() {              \
    zcore::AutoLock lock(&mLock);                    \
    return field;                                    \
  }                                                  \
  void SingleUploadItem::Set(const std::string& v) { \
    zcore::AutoLock lock(&mLock);                    \
    field = v;                                       \
  }

std::string SingleUploadItem::getLocation() {
  zcore::AutoLock lock(&mLock);
  return mLocation;
}
LOCKED_STRING(getZumi, setZumi, mZumi)
LOCKED_ACCESSORS(uint32_t, getWidth, setWidth, mWidth)
LOCKED_ACCESSORS(uint32_t, getHeight, setHeight, mHeight)
LOCKED_ACCESSORS(uint32_t, getBitrate, setBitrate, mBitrate)
LOCKED_STRING(getMediumFormat, setMediumFormat, mMediumFormat)
LOCKED_ACCESSORS(bool, hasTelemetry, setHasTelemetry, mHasTelemetry)
LOCKED_STRING(getTelemetry, setTelemetry, mTelemetry)
LOCKED_ACCESSORS(uint32_t, getMediaSubtype, setMediaSubtype, mMediaSubtype)
LOCKED_ACCESSORS(MediaUploadCollection*, getCollection, setCollection, mCollection)
#undef LOCKED_ACCESSORS
#undef LOCKED_STRING

std::string SingleUploadItem::getViewUrl() {
  zcore::AutoLock lock(&mLock);
  return mViewUrl;
}

void SingleUploadItem::setViewUrl(const std::string& v) {
  zcore::AutoLock lock(&mLock);
  mViewUrl = v;
}

std::pair<uint32_t, uint32_t> SingleUploadItem::getFrameRate() {
  zcore::AutoLock lock(&mLock);
  return {mFrameRateNum, mFrameRateDen};
}

void SingleUploadItem::setFrameRate(uint32_t num, uint32_t den) {
  zcore::AutoLock lock(&mLock);
  mFrameRateNum = num;
  mFrameRateDen = den;
}

uint32_t SingleUploadItem::getMediaType() {
  zcore::AutoLock lock(&mLock);
  return mMediaType;
}

bool SingleUploadItem::isInCollection() {
  zcore::AutoLock lock(&mLock);
  return mCollection != nullptr;
}

SimpleUploadItem::SimpleUploadItem(ShareServiceType type, const std::string& title,
                                   const std::string& description, const std::string& activities,
                                   const std::string& location, SharingLevel level,
                                   const MediaShareInfo& info)
    : SingleUploadItem(type, title, description, activities, location, info.mediaType, level),
      mSourceFiles(info.fileNames) {
  setZumi(info.zumi);
  setMediumFormat(info.mediumFormat);
  setTelemetry(info.telemetryJSON);
}

bool SimpleUploadItem::isFileNameMissing() {
  zcore::AutoLock lock(&mLock);
  return mSourceFiles.empty() || mSourceFiles[0].empty();
}

std::string SimpleUploadItem::getSourceFileName(uint32_t index) {
  zcore::AutoLock lock(&mLock);
  return index < mSourceFiles.size() ? mSourceFiles[index] : std::string();
}

uint32_t SimpleUploadItem::getSourceFileCount() {
  zcore::AutoLock lock(&mLock);
  return static_cast<uint32_t>(mSourceFiles.size());
}

ZelkoUploadItem::ZelkoUploadItem(ShareServiceType type, const std::string& title,
                                 const std::string& description, const std::string& activities,
                                 const std::string& location, const std::string& equipment,
                                 SharingLevel level, const MediaShareInfo& info)
    : SimpleUploadItem(type, title, description, activities, location, level, info),
      mEquipment(equipment),
      mParentZumi(info.parentZumi) {}

#define ZELKO_ACCESSORS(Get, Set, field)            \
  std::string ZelkoUploadItem::Get() {              \
    zcore::AutoLock lock(&mLock);                   \
    return field;                                   \
  }                                                 \
  void ZelkoUploadItem::Set(const std::string& v) { \
    zcore::AutoLock lock(&mLock);                   \
    field = v;                                      \
  }
ZELKO_ACCESSORS(getEquipment, setEquipment, mEquipment)
ZELKO_ACCESSORS(getParentZumi, setParentZumi, mParentZumi)
ZELKO_ACCESSORS(getMediumId, setMediumId, mMediumId)
ZELKO_ACCESSORS(getMediumToken, setMediumToken, mMediumToken)
#undef ZELKO_ACCESSORS

MediaUploadCollection::MediaUploadCollection(ShareServiceType type, const std::string& title,
                                             SharingLevel level, const std::string& description,
                                             const std::string& activities)
    : UploadItem(type, title, level, description, activities) {}

MediaUploadCollection::~MediaUploadCollection() {
  zcore::AutoLock lock(&mLock);
  for (SingleUploadItem* member : mMembers) {
    delete member;
  }
  mMembers.clear();
  delete mShareCollection;
  mShareCollection = nullptr;
  for (ShareCollection* replaced : mReplacedCollections) {
    delete replaced;
  }
  mReplacedCollections.clear();
}

void MediaUploadCollection::getByteCounts(uint64_t* uploaded, uint64_t* total) {
  *uploaded = 0;
  *total = 0;
  zcore::AutoLock lock(&mLock);
  for (SingleUploadItem* member : mMembers) {
    uint64_t u = 0;
    uint64_t t = 0;
    member->getByteCounts(&u, &t);
    *uploaded += u;
    *total += t;
  }
}

double MediaUploadCollection::getTranscodeProgress() {
  zcore::AutoLock lock(&mLock);
  if (mMembers.empty()) {
    return 0.0;
  }
  double sum = 0.0;
  for (SingleUploadItem* member : mMembers) {
    sum += member->getTranscodeProgress() / static_cast<double>(mMembers.size());
  }
  return sum;
}

MediaFile* MediaUploadCollection::findMediaFile(const std::string& path) {
  zcore::AutoLock lock(&mLock);
  for (SingleUploadItem* member : mMembers) {
    if (MediaFile* file = member->findMediaFile(path)) {
      return file;
    }
  }
  return nullptr;
}

std::vector<MediaFile*> MediaUploadCollection::getMediaFiles() {
  zcore::AutoLock lock(&mLock);
  std::vector<MediaFile*> files;
  for (SingleUploadItem* member : mMembers) {
    std::vector<MediaFile*> own = member->getMediaFiles();
    files.insert(files.end(), own.begin(), own.end());
  }
  return files;
}

bool MediaUploadCollection::isFileNameMissing() {
  zcore::AutoLock lock(&mLock);
  for (SingleUploadItem* member : mMembers) {
    if (member->isFileNameMissing()) {
      return true;
    }
  }
  return false;
}

bool MediaUploadCollection::isUploadComplete() {
  zcore::AutoLock lock(&mLock);
  for (SingleUploadItem* member : mMembers) {
    if (!member->isUploadComplete()) {
      return false;
    }
  }
  return true;
}

void MediaUploadCollection::addItem(SingleUploadItem* item) {
  if (!item) {
    return;
  }
  zcore::AutoLock lock(&mLock);
  mMembers.push_back(item);
  item->setCollection(this);
}

SingleUploadItem* MediaUploadCollection::getItem(uint32_t index) {
  zcore::AutoLock lock(&mLock);
  return index < mMembers.size() ? mMembers[index] : nullptr;
}

uint32_t MediaUploadCollection::getItemCount() {
  zcore::AutoLock lock(&mLock);
  return static_cast<uint32_t>(mMembers.size());
}

void MediaUploadCollection::updateState() {
  ItemState result = kUploadStatus_Queued;
  UploadError error = kUploadError_None;
  {
    // Derived and stored in one step: of two members that change at once,
    // the later derivation, which sees both changes, is the one stored.
    zcore::AutoLock lock(&mLock);
    if (mMembers.empty()) {
      result = kUploadStatus_Uploaded;
    } else if (mMembers.size() == 1) {
      result = mMembers[0]->getState();
      error = mMembers[0]->getError();
    } else {
      bool allFinished = true;
      bool anyError = false;
      bool anyCancelled = false;
      for (SingleUploadItem* member : mMembers) {
        switch (member->getState()) {
          case kUploadStatus_Uploading:
            allFinished = false;
            result = kUploadStatus_Uploading;
            break;
          case kUploadStatus_Uploaded:
            break;
          case kUploadStatus_Cancelled:
            anyCancelled = true;
            break;
          case kUploadStatus_Error:
            anyError = true;
            error = member->getError();
            break;
          default:
            allFinished = false;
            break;
        }
      }
      if (allFinished) {
        result = !anyError      ? kUploadStatus_Uploaded
                 : anyCancelled ? kUploadStatus_Cancelled
                                : kUploadStatus_Error;
      }
    }
    storeState(result, error);
  }
  reportState(true);
}

ShareCollection* MediaUploadCollection::getShareCollection() {
  zcore::AutoLock lock(&mLock);
  return mShareCollection;
}

void MediaUploadCollection::setShareCollection(ShareCollection* collection) {
  zcore::AutoLock lock(&mLock);
  if (mShareCollection && mShareCollection != collection) {
    mReplacedCollections.push_back(mShareCollection);
  }
  mShareCollection = collection;
}
