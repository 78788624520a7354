/*
 * Tracks uploads, alone or grouped in a collection, and tells the client's callbacks about state
 * and progress. A state change has two steps: storeState records it and raises mStateVersion under
 * mLock, then reportState calls the status callback with the lock released. An item inside a
 * collection has the collection derive a joint state from its members and report that instead.
 * Methods holding mLock call others that take it again, so it must be recursive. The collection's
 * lock is taken before a member's, so a member lets go of its own before calling up.
 */
#include "share/UploadItem.h"

// The state's number is its position in the table, so the two must stay in step. State 5 and above
// get the fallback text.
const char* itemStateToString(uint32_t state) {
  static const char* const kNames[] = {"kUploadStatus_Queued", "kUploadStatus_Uploading",
                                       "kUploadStatus_Uploaded", "kUploadStatus_Cancelled",
                                       "kUploadStatus_Error"};
  return state < sizeof kNames / sizeof kNames[0] ? kNames[state] : "unknown_ItemState_update_table";
}

namespace {

// Media types 1 to 6 serve as their own subtype; 0, 7 and anything above become 0.
uint32_t subtypeOf(uint32_t mediaType) {
  return mediaType >= 1 && mediaType <= 6 ? mediaType : 0;
}

}  // namespace

UploadItem::UploadItem(ShareServiceType type, const std::string& title, SharingLevel level,
                       const std::string& description, const std::string& activities)
    : mType(type), mTitle(title), mDescription(description), mActivities(activities), mSharingLevel(level) {}

UploadItem::~UploadItem() = default;

// Raises the version even when the state is unchanged, so each call counts as a change to report.
void UploadItem::storeState(ItemState state, UploadError error) {
  zcore::AutoLock lock(&mLock);
  mState = state;
  mError = error;
  ++mStateVersion;
}

// One thread at a time runs the loop, so status calls for an item don't overlap. With keepCopy the
// called clone replaces the stored callback, along with whatever the call changed in it; without
// it the clone is dropped.
void UploadItem::reportState(bool keepCopy) {
  {
    zcore::AutoLock lock(&mLock);
    // The thread already in the loop sees the newer version on its next pass. A status callback
    // that changes this item's state also returns here instead of recursing.
    if (mReporting) {
      return;
    }
    mReporting = true;
  }
  for (;;) {
    OwnedUploadCallbacks clones;
    std::unique_ptr<GlobalCallerCallType_uint32_uint32_string> copy;
    uint64_t callbacksVersion = 0;
    const ShareServiceImpl* service = nullptr;
    {
      zcore::AutoLock lock(&mLock);
      // The check and the clearing of mReporting share one lock hold; a change stored between them
      // would otherwise go unreported. With no status callback, changes count as reported, so a
      // callback installed later doesn't hear of them.
      if (mReportedVersion == mStateVersion || !mCallbacks.status) {
        mReportedVersion = mStateVersion;
        mReporting = false;
        return;
      }
      // Changes made during a call are merged. If version 3 is being reported and two changes
      // raise it to 5, the next pass sends the latest state once and version 4 is skipped.
      mReportedVersion = mStateVersion;
      if (keepCopy) {
        copy.reset(static_cast<GlobalCallerCallType_uint32_uint32_string*>(mCallbacks.status->clone()));
      } else {
        clones = OwnedUploadCallbacks(mCallbacks.lent());
        copy = std::move(clones.status);
      }
      copy->first = mState;
      copy->second = mError;
      copy->text = mJobId;
      callbacksVersion = mCallbacksVersion;
      service = mService;
    }
    {
      sharethread::ClientReport report(service);
      copy->Call();
    }
    if (!keepCopy) {
      continue;
    }
    zcore::AutoLock lock(&mLock);
    // setCallbacks may have run during the call; putting the clone back then would overwrite the
    // new callback with the old one.
    if (callbacksVersion == mCallbacksVersion) {
      mCallbacks.status = std::move(copy);
    }
  }
}

// Shared path for the progress callbacks: slot picks the callback and fill writes its arguments
// under the lock. An unset callback ends the call quietly. Unlike reportState, it doesn't merge or
// queue, so two threads may be in the client's callback at once, and the last to finish leaves its
// clone in the slot.
template <class Callback, class Fill>
void UploadItem::callClient(std::unique_ptr<Callback> OwnedUploadCallbacks::*slot, Fill fill) {
  std::unique_ptr<Callback> copy;
  uint64_t version = 0;
  const ShareServiceImpl* service = nullptr;
  {
    zcore::AutoLock lock(&mLock);
    const std::unique_ptr<Callback>& stored = mCallbacks.*slot;
    if (!stored) {
      return;
    }
    copy.reset(static_cast<Callback*>(stored->clone()));
    version = mCallbacksVersion;
    service = mService;
    fill(copy.get());
  }
  {
    sharethread::ClientReport report(service);
    copy->Call();
  }
  zcore::AutoLock lock(&mLock);
  if (version == mCallbacksVersion) {
    mCallbacks.*slot = std::move(copy);
  }
}

void UploadItem::setState(ItemState state, UploadError error) {
  storeState(state, error);
  reportState(true);
}

void UploadItem::setService(const ShareServiceImpl* service) {
  zcore::AutoLock lock(&mLock);
  mService = service;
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

// The raised version tells a report in flight that its clone belongs to the old set and must not
// be put back.
void UploadItem::setCallbacks(OwnedUploadCallbacks callbacks) {
  zcore::AutoLock lock(&mLock);
  mCallbacks = std::move(callbacks);
  ++mCallbacksVersion;
}

void UploadItem::reportUploadProgress(double uploaded, double total) {
  callClient(&OwnedUploadCallbacks::progress, [&](GlobalCallerCallType_double_double_string* cb) {
    cb->first = uploaded;
    cb->second = total;
    cb->text = mJobId;
  });
}

void UploadItem::reportTranscodeProgress(double percent) {
  callClient(&OwnedUploadCallbacks::transcodeProgress, [&](GlobalCallerCallType_double_string* cb) {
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

// The lock is released before reportChange because updateState takes the collection's lock and
// then the member's; holding ours here could deadlock with another thread in updateState.
void SingleUploadItem::setState(ItemState state, UploadError error) {
  {
    zcore::AutoLock lock(&mLock);
    storeState(state, error);
  }
  reportChange();
}

// Test and store share one lock hold, so a cancel or error set by another thread can't be
// overwritten with Uploading. Finished items are left alone and not reported.
void SingleUploadItem::startUploading() {
  {
    zcore::AutoLock lock(&mLock);
    const ItemState state = getState();
    if (state != kUploadStatus_Queued && state != kUploadStatus_Uploading) {
      return;
    }
    storeState(kUploadStatus_Uploading, kUploadError_None);
  }
  reportChange();
}

// An item reports for itself only while it isn't marked as a member. If it is marked but the
// collection is gone, the change stays stored and no callback runs.
void SingleUploadItem::reportChange() {
  std::shared_ptr<MediaUploadCollection> collection;
  bool inCollection;
  {
    zcore::AutoLock lock(&mLock);
    collection = std::static_pointer_cast<MediaUploadCollection>(mCollection.lock());
    inCollection = mInCollection;
  }
  if (collection) {
    collection->updateState();
  } else if (!inCollection) {
    reportState(false);
  }
}

void SingleUploadItem::getByteCounts(uint64_t* uploaded, uint64_t* total) {
  *uploaded = 0;
  *total = 0;
  zcore::AutoLock lock(&mLock);
  for (const std::shared_ptr<MediaFile>& file : mFiles) {
    *uploaded += file->getBytesUploaded();
    *total += file->getFileSize();
  }
}

// Each file has an equal share whatever its size, and one that needs no transcoding counts as
// done. With two files, one at 40 percent and one needing none, the result is 40/2 + 100/2 = 70.
double SingleUploadItem::getTranscodeProgress() {
  zcore::AutoLock lock(&mLock);
  const size_t n = mFiles.size();
  if (n == 0) {
    return 0.0;
  }
  double sum = 0.0;
  for (const std::shared_ptr<MediaFile>& file : mFiles) {
    sum += file->isTranscodeRequired() ? file->getTranscodeProgress() / n : 100.0 / n;
  }
  return sum;
}

std::shared_ptr<MediaFile> SingleUploadItem::findMediaFile(const std::string& path) {
  zcore::AutoLock lock(&mLock);
  for (const std::shared_ptr<MediaFile>& file : mFiles) {
    if (file->getFilePath() == path) {
      return file;
    }
  }
  return nullptr;
}

// Returns a copy of the list, so the caller can walk it without the lock; the shared pointers keep
// the files alive.
std::vector<std::shared_ptr<MediaFile>> SingleUploadItem::getMediaFiles() {
  zcore::AutoLock lock(&mLock);
  return mFiles;
}

// Looks at the files' states, not the item's own. An item with no files counts as complete.
bool SingleUploadItem::isUploadComplete() {
  zcore::AutoLock lock(&mLock);
  for (const std::shared_ptr<MediaFile>& file : mFiles) {
    if (file->getState() != kMediaFileState_Uploaded) {
      return false;
    }
  }
  return true;
}

// If a shared_ptr already owns the file, that ownership is joined; if not, the item takes it over,
// so it must have come from new. Duplicates aren't filtered, and a file added twice counts twice
// in the byte totals.
void SingleUploadItem::addMediaFile(MediaFile* file) {
  if (!file) {
    return;
  }
  std::shared_ptr<MediaFile> held = file->weak_from_this().lock();
  if (!held) {
    held.reset(file);
  }
  zcore::AutoLock lock(&mLock);
  file->setSourceMedia(this);
  mFiles.push_back(std::move(held));
}

// Matches by address and removes the first entry only. The list's reference passes to the caller,
// and dropping the result may delete the file.
std::shared_ptr<MediaFile> SingleUploadItem::removeMediaFile(MediaFile* file) {
  zcore::AutoLock lock(&mLock);
  for (auto it = mFiles.begin(); it != mFiles.end(); ++it) {
    if (it->get() == file) {
      std::shared_ptr<MediaFile> removed = std::move(*it);
      mFiles.erase(it);
      removed->setSourceMedia(nullptr);
      return removed;
    }
  }
  return nullptr;
}

// Each generated accessor locks for one field only, so a reader may see a new width with an old
// height.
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

// Both numbers change in one lock hold, so getFrameRate can't pair a new numerator with an old
// denominator.
void SingleUploadItem::setFrameRate(uint32_t num, uint32_t den) {
  zcore::AutoLock lock(&mLock);
  mFrameRateNum = num;
  mFrameRateDen = den;
}

uint32_t SingleUploadItem::getMediaType() {
  zcore::AutoLock lock(&mLock);
  return mMediaType;
}

// Null means either no collection or one already destroyed; isInCollection tells the two apart.
std::shared_ptr<MediaUploadCollection> SingleUploadItem::getCollection() {
  zcore::AutoLock lock(&mLock);
  return std::static_pointer_cast<MediaUploadCollection>(mCollection.lock());
}

bool SingleUploadItem::isInCollection() {
  zcore::AutoLock lock(&mLock);
  return mInCollection;
}

// The link is weak because the collection holds its members strongly, and a strong link back would
// keep both alive for good. The collection must already be owned by a shared_ptr; otherwise the
// link is empty while mInCollection is true, and the item's changes reach no one. Null makes the
// item report for itself again.
void SingleUploadItem::setCollection(MediaUploadCollection* collection) {
  std::weak_ptr<UploadItem> link = collection ? collection->weak_from_this() : std::weak_ptr<UploadItem>();
  zcore::AutoLock lock(&mLock);
  mCollection = std::move(link);
  mInCollection = collection != nullptr;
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

// Judges by the first name only: an empty name later in the list doesn't count as missing.
bool SimpleUploadItem::isFileNameMissing() {
  zcore::AutoLock lock(&mLock);
  return mSourceFiles.empty() || mSourceFiles[0].empty();
}

// An index past the end gives an empty string, just as an empty name does; getSourceFileCount
// tells them apart.
std::string SimpleUploadItem::getSourceFileName(uint32_t index) {
  zcore::AutoLock lock(&mLock);
  return index < mSourceFiles.size() ? mSourceFiles[index] : std::string();
}

uint32_t SimpleUploadItem::getSourceFileCount() {
  zcore::AutoLock lock(&mLock);
  return static_cast<uint32_t>(mSourceFiles.size());
}

// The medium id and token aren't taken from info; they are filled through their setters.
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

// Members still held elsewhere keep mInCollection set, so their later state changes are stored
// without a report.
MediaUploadCollection::~MediaUploadCollection() {
  zcore::AutoLock lock(&mLock);
  mMembers.clear();
  mShareCollection.reset();
}

void MediaUploadCollection::getByteCounts(uint64_t* uploaded, uint64_t* total) {
  *uploaded = 0;
  *total = 0;
  zcore::AutoLock lock(&mLock);
  for (const std::shared_ptr<SingleUploadItem>& member : mMembers) {
    // Each member zeroes its outputs before adding up, so passing uploaded and total straight
    // through would wipe the running sums.
    uint64_t u = 0;
    uint64_t t = 0;
    member->getByteCounts(&u, &t);
    *uploaded += u;
    *total += t;
  }
}

// Averages over members, not files: a one-file member at 70 and a ten-file member at 100 give 70/2
// + 100/2 = 85.
double MediaUploadCollection::getTranscodeProgress() {
  zcore::AutoLock lock(&mLock);
  if (mMembers.empty()) {
    return 0.0;
  }
  double sum = 0.0;
  for (const std::shared_ptr<SingleUploadItem>& member : mMembers) {
    sum += member->getTranscodeProgress() / static_cast<double>(mMembers.size());
  }
  return sum;
}

std::shared_ptr<MediaFile> MediaUploadCollection::findMediaFile(const std::string& path) {
  zcore::AutoLock lock(&mLock);
  for (const std::shared_ptr<SingleUploadItem>& member : mMembers) {
    if (std::shared_ptr<MediaFile> file = member->findMediaFile(path)) {
      return file;
    }
  }
  return nullptr;
}

std::vector<std::shared_ptr<MediaFile>> MediaUploadCollection::getMediaFiles() {
  zcore::AutoLock lock(&mLock);
  std::vector<std::shared_ptr<MediaFile>> files;
  for (const std::shared_ptr<SingleUploadItem>& member : mMembers) {
    std::vector<std::shared_ptr<MediaFile>> own = member->getMediaFiles();
    files.insert(files.end(), own.begin(), own.end());
  }
  return files;
}

bool MediaUploadCollection::isFileNameMissing() {
  zcore::AutoLock lock(&mLock);
  for (const std::shared_ptr<SingleUploadItem>& member : mMembers) {
    if (member->isFileNameMissing()) {
      return true;
    }
  }
  return false;
}

bool MediaUploadCollection::isUploadComplete() {
  zcore::AutoLock lock(&mLock);
  for (const std::shared_ptr<SingleUploadItem>& member : mMembers) {
    if (!member->isUploadComplete()) {
      return false;
    }
  }
  return true;
}

// Ownership works as in addMediaFile. The collection itself must be owned by a shared_ptr before
// this call, because setCollection links back through weak_from_this. The joint state isn't
// recomputed here.
void MediaUploadCollection::addItem(SingleUploadItem* item) {
  if (!item) {
    return;
  }
  std::shared_ptr<SingleUploadItem> held =
      std::static_pointer_cast<SingleUploadItem>(item->weak_from_this().lock());
  if (!held) {
    held.reset(item);
  }
  zcore::AutoLock lock(&mLock);
  mMembers.push_back(std::move(held));
  item->setCollection(this);
}

// The raw pointer carries no ownership and is good only while the collection or another owner
// holds the item.
SingleUploadItem* MediaUploadCollection::getItem(uint32_t index) {
  zcore::AutoLock lock(&mLock);
  return index < mMembers.size() ? mMembers[index].get() : nullptr;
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
      // A member still uploading makes the result Uploading wherever it stands in the list, since
      // a queued one only clears allFinished. Uploaded with Queued gives Queued; Queued with
      // Uploading gives Uploading.
      for (const std::shared_ptr<SingleUploadItem>& member : mMembers) {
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
            // With several failed members, the last one in list order supplies the error.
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

std::shared_ptr<ShareCollection> MediaUploadCollection::getShareCollection() {
  zcore::AutoLock lock(&mLock);
  return mShareCollection;
}

// Takes over the raw pointer. Without the identity check, passing the pointer already held would
// create a second owner and delete the object while it is still referenced. Null drops the
// collection's share.
void MediaUploadCollection::setShareCollection(ShareCollection* collection) {
  zcore::AutoLock lock(&mLock);
  if (collection != mShareCollection.get()) {
    mShareCollection.reset(collection);
  }
}
