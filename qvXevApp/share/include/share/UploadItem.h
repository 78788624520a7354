// Upload items: one share job as the share service handles it. A single
// item is one captured medium with the media files uploaded for it (owned);
// a collection holds single items (owned) that the cloud keeps together.
// An item carries the request's share metadata, the job id the caller
// follows, the user id, its state and error, its priority and the caller's
// three callbacks (owned), and sums the byte counts and transcode progress
// of its files; a collection derives its state from its members.
//
// Ownership: items are held by std::shared_ptr (the upload queue, a
// collection its members, and whoever works on one meanwhile); a file's
// link to its item and a member's to its collection are weak.
//
// Locking: every item has a recursive mutex. Order: the share service's
// lock before an item's, an item before its media files, a collection
// before its members. A member releases its lock before it calls into its
// collection. No item's lock is held while calling out: the client's
// callbacks run without it, as they may ask for the job's status, which
// reads items under their locks. An item's state reports never overlap,
// and the client's last one is the item's state (see reportState).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "share/MediaFile.h"
#include "share/ShareTypes.h"
#include "share/UploadError.h"
#include "zcore/Mutex.h"

enum ItemState : uint32_t {
  kUploadStatus_Queued = 0,
  kUploadStatus_Uploading = 1,
  kUploadStatus_Uploaded = 2,
  kUploadStatus_Cancelled = 3,
  kUploadStatus_Error = 4,
};
const char* itemStateToString(uint32_t state);

class MediaUploadCollection;

class UploadItem : public std::enable_shared_from_this<UploadItem> {
 public:
  UploadItem(ShareServiceType type, const std::string& title, SharingLevel level,
             const std::string& description, const std::string& activities);
  virtual ~UploadItem();
  UploadItem(const UploadItem&) = delete;
  UploadItem& operator=(const UploadItem&) = delete;

  // 0 simple, 1 cloud item, 2 collection.
  virtual uint32_t getKind() const = 0;
  virtual void setState(ItemState state, UploadError error);
  virtual void getByteCounts(uint64_t* uploaded, uint64_t* total) = 0;
  virtual double getTranscodeProgress() = 0;
  virtual std::shared_ptr<MediaFile> findMediaFile(const std::string& path) = 0;
  // The item's files (a collection's: its members'), held for the caller.
  virtual std::vector<std::shared_ptr<MediaFile>> getMediaFiles() = 0;
  virtual bool isFileNameMissing() = 0;
  virtual bool isCollection() const { return false; }
  virtual bool isUploadComplete() = 0;

  ShareServiceType getShareServiceType() const { return mType; }
  std::string getTitle() const { return mTitle; }
  std::string getDescription() const { return mDescription; }
  std::string getActivities() const { return mActivities; }
  SharingLevel getSharingLevel() const { return mSharingLevel; }
  void setJobId(const std::string& id) { mJobId = id; }
  std::string getJobId() const { return mJobId; }

  std::string getUserId();
  void setUserId(const std::string& id);
  ItemState getState();
  UploadError getError();
  int32_t getPriority();
  void setPriority(int32_t priority);

  // Takes the callbacks over.
  void setCallbacks(OwnedUploadCallbacks callbacks);
  // The service whose reports to the client the item's are (null when not
  // known): calls into that service from inside them may be refused.
  void setService(const ShareServiceImpl* service);
  void reportUploadProgress(double uploaded, double total);
  void reportTranscodeProgress(double percent);

 protected:
  // Stores state and error under the lock (no report); each store is a
  // state the client is still to hear.
  void storeState(ItemState state, UploadError error);
  // Tells the client's status callback the stored state, outside the lock.
  // One thread reports at a time: a thread whose change comes while another
  // thread's report runs leaves its report to that thread, which reports
  // again until the client has heard the latest state. So two threads that
  // change the state never report in the reverse order of their changes,
  // and a callback that changes the state itself hears of it once it has
  // returned. With keepCopy the called copy takes the stored callback's
  // place (what it remembers between reports survives); without, clones of
  // the three callbacks are taken and the status clone is called.
  void reportState(bool keepCopy);
  OwnedUploadCallbacks mCallbacks;
  zcore::Mutex mLock;

 private:
  // Calls a copy of the client's callback in the slot, filled under the
  // lock, without the lock. The copy then takes the stored one's place, so
  // what the callback remembers from one report to the next is kept, unless
  // the callbacks were replaced meanwhile.
  template <class Callback, class Fill>
  void callClient(std::unique_ptr<Callback> OwnedUploadCallbacks::*slot, Fill fill);
  // Counts setCallbacks.
  uint64_t mCallbacksVersion = 0;
  // Counts stored states, and the count the client has heard.
  uint64_t mStateVersion = 0;
  uint64_t mReportedVersion = 0;
  // A thread is reporting the state.
  bool mReporting = false;
  const ShareServiceImpl* mService = nullptr;
  ShareServiceType mType;
  std::string mTitle;
  std::string mDescription;
  std::string mActivities;
  SharingLevel mSharingLevel;
  std::string mJobId;
  std::string mUserId;
  uint32_t mState = kUploadStatus_Queued;
  uint32_t mError = kUploadError_None;
  int32_t mPriority = 50;
};

class SingleUploadItem : public UploadItem {
 public:
  SingleUploadItem(ShareServiceType type, const std::string& title, const std::string& description,
                   const std::string& activities, const std::string& location, uint32_t mediaType,
                   SharingLevel level);
  ~SingleUploadItem() override;

  void setState(ItemState state, UploadError error) override;
  // A file's upload starts: a queued (or uploading) item turns Uploading;
  // one that has already ended, failed or been cancelled keeps its state.
  void startUploading();
  void getByteCounts(uint64_t* uploaded, uint64_t* total) override;
  double getTranscodeProgress() override;
  std::shared_ptr<MediaFile> findMediaFile(const std::string& path) override;
  std::vector<std::shared_ptr<MediaFile>> getMediaFiles() override;
  bool isUploadComplete() override;

  // Takes ownership of a new file (or shares one already held); a null
  // file is ignored. The item must itself be held by a shared_ptr.
  void addMediaFile(MediaFile* file);
  // Takes the file out of the item; what the item held of it, or null when
  // absent. The file lives on while anyone else holds it.
  std::shared_ptr<MediaFile> removeMediaFile(MediaFile* file);

  std::string getLocation();
  std::string getZumi();
  void setZumi(const std::string& v);
  uint32_t getWidth();
  void setWidth(uint32_t v);
  uint32_t getHeight();
  void setHeight(uint32_t v);
  uint32_t getBitrate();
  void setBitrate(uint32_t v);
  std::pair<uint32_t, uint32_t> getFrameRate();
  void setFrameRate(uint32_t num, uint32_t den);
  std::string getViewUrl();
  void setViewUrl(const std::string& v);
  std::string getMediumFormat();
  void setMediumFormat(const std::string& v);
  bool hasTelemetry();
  void setHasTelemetry(bool v);
  std::string getTelemetry();
  void setTelemetry(const std::string& v);
  uint32_t getMediaType();
  uint32_t getMediaSubtype();
  void setMediaSubtype(uint32_t v);
  // The collection, held for the caller; null when none (or gone).
  std::shared_ptr<MediaUploadCollection> getCollection();
  bool isInCollection();
  // The collection must itself be held by a shared_ptr.
  void setCollection(MediaUploadCollection* collection);

 private:
  // Tells the client of a stored state: through the collection, or
  // directly for an item in none (a member whose collection has gone tells
  // nobody).
  void reportChange();

  std::string mLocation;
  std::string mZumi;
  uint32_t mWidth = 0;
  uint32_t mHeight = 0;
  uint32_t mBitrate = 0;
  uint32_t mFrameRateNum = 0;
  uint32_t mFrameRateDen = 0;
  std::string mViewUrl;
  std::string mMediumFormat = "none";
  bool mHasTelemetry = false;
  std::string mTelemetry;
  uint32_t mMediaType;
  uint32_t mMediaSubtype;
  std::vector<std::shared_ptr<MediaFile>> mFiles;
  std::weak_ptr<UploadItem> mCollection;
  bool mInCollection = false;
};

class SimpleUploadItem : public SingleUploadItem {
 public:
  SimpleUploadItem(ShareServiceType type, const std::string& title, const std::string& description,
                   const std::string& activities, const std::string& location, SharingLevel level,
                   const MediaShareInfo& info);

  uint32_t getKind() const override { return 0; }
  bool isFileNameMissing() override;
  virtual std::string getSourceFileName(uint32_t index);
  virtual uint32_t getSourceFileCount();
  // The cloud collection id the request gave the medium: no share request
  // carries one, so it stays empty.
  std::string getCollectionId() const { return mCollectionId; }

 private:
  std::vector<std::string> mSourceFiles;
  const std::string mCollectionId;
};

class ZelkoUploadItem : public SimpleUploadItem {
 public:
  ZelkoUploadItem(ShareServiceType type, const std::string& title, const std::string& description,
                  const std::string& activities, const std::string& location, const std::string& equipment,
                  SharingLevel level, const MediaShareInfo& info);

  uint32_t getKind() const override { return 1; }
  std::string getEquipment();
  void setEquipment(const std::string& v);
  std::string getParentZumi();
  void setParentZumi(const std::string& v);
  std::string getMediumId();
  void setMediumId(const std::string& v);
  std::string getMediumToken();
  void setMediumToken(const std::string& v);

 private:
  std::string mEquipment;
  std::string mParentZumi;
  std::string mMediumId;
  std::string mMediumToken;
};

class MediaUploadCollection : public UploadItem {
 public:
  MediaUploadCollection(ShareServiceType type, const std::string& title, SharingLevel level,
                        const std::string& description, const std::string& activities);
  ~MediaUploadCollection() override;

  uint32_t getKind() const override { return 2; }
  void getByteCounts(uint64_t* uploaded, uint64_t* total) override;
  double getTranscodeProgress() override;
  std::shared_ptr<MediaFile> findMediaFile(const std::string& path) override;
  std::vector<std::shared_ptr<MediaFile>> getMediaFiles() override;
  bool isFileNameMissing() override;
  bool isCollection() const override { return true; }
  bool isUploadComplete() override;

  // Takes ownership of a new member (or shares one already held). The
  // collection must itself be held by a shared_ptr.
  void addItem(SingleUploadItem* item);
  // A member, alive as long as the collection is.
  SingleUploadItem* getItem(uint32_t index);
  uint32_t getItemCount();
  // Derives the collection's state from its members and reports it.
  void updateState();
  // The cloud collection, held for the caller (an upload request holds it
  // as long as it runs, also after a retry replaced it here).
  std::shared_ptr<ShareCollection> getShareCollection();
  // Takes ownership.
  void setShareCollection(ShareCollection* collection);

 private:
  std::vector<std::shared_ptr<SingleUploadItem>> mMembers;
  std::shared_ptr<ShareCollection> mShareCollection;
};
