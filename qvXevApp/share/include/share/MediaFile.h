// One file that the share service uploads for an upload item: the captured
// source, or a derivative the camera transcodes first. It carries what the
// file is, where it lies, how far its transcode and upload have come, its
// identity on the cloud, its state and error, and three callback objects
// (owned) through which state and progress leave it. File access goes
// through a FileIOFactory, so the plug-in never opens paths itself.
//
// Ownership: a file is held by std::shared_ptr, by its item and by every
// thread that works on it or reads it (an upload request, a transcode, a
// walk of its item's files); it goes when the last of them lets go. Its
// link to its item is weak: getSourceMedia gives the item to hold while it
// is used, or nothing once the file has left it.
//
// Locking: the file's own mutex guards its state, error and item link, its
// path (the transcode thread points it at the output while the client may
// log it) and its ZUMIs (a label's first file gives its derivative ZUMI to
// the others while they upload), and is never held while calling out.
// Every other field is written by the stage that holds the file at the
// time (building, transcoding, uploading). Reports run outside the lock, each through a copy of the
// callback, so threads that report the same file never share one.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "share/ShareTypes.h"
#include "share/UploadError.h"
#include "zcore/Mutex.h"

class FileIO;
class FileIOFactory;
class UploadItem;

enum MediaFileState : uint32_t {
  kMediaFileState_Queued = 0,
  kMediaFileState_QueuedForTranscode = 1,
  kMediaFileState_Transcoding = 2,
  kMediaFileState_Transcoded = 3,
  kMediaFileState_QueuedForUpload = 4,
  kMediaFileState_Uploading = 5,
  kMediaFileState_Uploaded = 6,
  kMediaFileState_Cancelled = 7,
  kMediaFileState_Error = 8,
};
const char* mediaFileStateToString(uint32_t state);

enum DerivativeType : uint32_t {
  kDerivativeType_Image = 0,
  kDerivativeType_Video = 1,
};
const char* derivativeTypeToString(uint32_t type);

class MediaFile : public std::enable_shared_from_this<MediaFile> {
 public:
  static const char* const MediumFormat_Source;
  static const char* const MediumFormat_HighResProxyMp4;

  MediaFile(DerivativeType type, uint32_t width, uint32_t height, uint32_t bitrate, const std::string& label);
  virtual ~MediaFile();
  MediaFile(const MediaFile&) = delete;
  MediaFile& operator=(const MediaFile&) = delete;

  virtual void setDerivativeId(const std::string& id, bool alsoMatchingFiles);
  virtual std::string getDerivativeId() const { return mDerivativeId; }
  virtual void setCollectionId(const std::string& id) { mCollectionId = id; }
  virtual std::string getCollectionId() const { return mCollectionId; }
  virtual void setUploadId(const std::string& id) { mUploadId = id; }
  virtual std::string getUploadId() const { return mUploadId; }
  // The array is neither copied nor freed.
  virtual void setPartAuthorizations(void* parts, uint32_t count) {
    mPartAuthorizations = parts;
    mPartCount = count;
  }
  virtual void* getPartAuthorizations() const { return mPartAuthorizations; }
  virtual uint32_t getPartCount() const { return mPartCount; }

  DerivativeType getDerivativeType() const { return mDerivativeType; }
  std::string getZumi() const;
  void setZumi(const std::string& zumi);
  uint32_t getWidth() const { return mWidth; }
  void setWidth(uint32_t v) { mWidth = v; }
  uint32_t getHeight() const { return mHeight; }
  void setHeight(uint32_t v) { mHeight = v; }
  uint32_t getBitrate() const { return mBitrate; }
  void setBitrate(uint32_t v) { mBitrate = v; }
  std::string getLabel() const { return mLabel; }
  std::string getMediumFormat() const { return mMediumFormat; }
  void setMediumFormat(const std::string& v) { mMediumFormat = v; }
  std::pair<uint32_t, uint32_t> getFrameRate() const { return {mFrameRateNum, mFrameRateDen}; }
  void setFrameRate(uint32_t num, uint32_t den) {
    mFrameRateNum = num;
    mFrameRateDen = den;
  }
  std::string getFilePath() const;
  void setFilePath(const std::string& path);
  uint64_t getFileSize() const { return mFileSize.load(); }
  void setFileSize(uint64_t size) { mFileSize = size; }
  uint64_t getBytesUploaded() const { return mBytesUploaded.load(); }
  void setBytesUploaded(uint64_t n) { mBytesUploaded = n; }
  void addBytesUploaded(uint64_t n) { mBytesUploaded += n; }
  double getTranscodeProgress() const { return mTranscodeProgress.load(); }
  // Stores the percentage and reports it; or the two steps apart, for the
  // transcode thread, which stores under its lock and reports without.
  void setTranscodeProgress(double percent);
  void storeTranscodeProgress(double percent) { mTranscodeProgress = percent; }
  void reportTranscodeProgress();
  // The item the file belongs to, held for the caller; null once the file
  // has left it (or the item has gone).
  std::shared_ptr<UploadItem> getSourceMedia() const;
  // Links the file to the item (which must be held by a shared_ptr), or
  // unlinks it with null; the item does this as it takes or drops the file.
  void setSourceMedia(UploadItem* item);
  UploadError getError();
  bool isTranscodeRequired() const { return mTranscodeRequired; }
  void setTranscodeRequired(bool v) { mTranscodeRequired = v; }
  bool isSourceUsedAsDerivative() const { return mSourceUsedAsDerivative; }
  void setSourceUsedAsDerivative(bool v);
  bool isTranscodedFilePresent() const { return mTranscodedFilePresent; }
  void setTranscodedFilePresent(bool v) { mTranscodedFilePresent = v; }
  bool isAlreadyUploaded() const { return mAlreadyUploaded; }
  void setAlreadyUploaded(bool alsoMatchingFiles);
  std::string getDerivativeZumi() const;
  void setDerivativeZumi(const std::string& v);
  std::string getTranscodeOption() const { return mTranscodeOption; }
  uint32_t getItemNumber() const { return mItemNumber; }
  void setItemNumber(uint32_t n) { mItemNumber = n; }
  std::string getCameraPosition() const { return mCameraPosition; }
  TranscodeRule getTranscodeRule() const { return mTranscodeRule; }
  void setTranscodeRule(const TranscodeRule& rule) { mTranscodeRule = rule; }

  // Replaces the file's callbacks by clones of the holder's; the holder
  // keeps its own objects.
  void setCallbacks(const UploadCallbacks& callbacks) { mCallbacks = OwnedUploadCallbacks(callbacks); }
  // 0, or 3 (no path, the size cannot be read); an open file stays open.
  uint32_t open();
  uint32_t read(void* buffer, uint64_t length, uint64_t* got);
  uint32_t seek(uint64_t offset);
  uint32_t close();
  // Removes the file at the path (closing it first); 0 or 3.
  uint32_t deleteFile();
  void reportUploadProgress(uint64_t bytesSent);
  // Stores and reports; Error with DuplicateRequest counts as Uploaded.
  void setState(MediaFileState state, UploadError error);
  // setState in its two steps, for a thread that lets others see the new
  // state before it reports it (a canceller waits for the store, never for
  // the report): storeState gives what reportState is to tell.
  std::pair<MediaFileState, UploadError> storeState(MediaFileState state, UploadError error);
  virtual void reportState(MediaFileState state, UploadError error);
  MediaFileState getState();
  void setViewUrl(const std::string& url);
  std::string getViewUrl() const;

 private:
  DerivativeType mDerivativeType;
  std::string mZumi;
  uint32_t mWidth;
  uint32_t mHeight;
  uint32_t mBitrate;
  std::string mLabel;
  std::string mMediumFormat = "none";
  uint32_t mFrameRateNum = 30000;
  uint32_t mFrameRateDen = 1001;
  std::string mFilePath;
  // Set on the upload thread, read by status queries on any thread.
  std::atomic<uint64_t> mFileSize{0};
  std::atomic<uint64_t> mBytesUploaded{0};
  // Set on the transcode thread, read by status queries on any thread.
  std::atomic<double> mTranscodeProgress{0.0};
  std::weak_ptr<UploadItem> mSourceMedia;
  FileIO* mOpenFile = nullptr;
  uint32_t mState = kMediaFileState_Queued;
  uint32_t mError = kUploadError_None;
  OwnedUploadCallbacks mCallbacks;
  std::string mDerivativeId;
  std::string mCollectionId;
  std::string mTranscodeOption;
  bool mTranscodeRequired = true;
  bool mSourceUsedAsDerivative = false;
  bool mTranscodedFilePresent = false;
  bool mAlreadyUploaded = false;
  std::string mDerivativeZumi;
  uint32_t mItemNumber = 0;
  std::string mCameraPosition = "default";
  std::string mUploadId;
  void* mPartAuthorizations = nullptr;
  uint32_t mPartCount = 0;
  TranscodeRule mTranscodeRule;
  FileIOFactory* mFactory;
  mutable zcore::Mutex mLock;
};
