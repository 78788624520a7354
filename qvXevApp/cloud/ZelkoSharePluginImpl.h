// The cloud destination's share plug-in: turns one media file of an upload
// item into the cloud's records (medium, derivative, user upload) and parts,
// asks the cloud what it already holds so that an interrupted upload resumes
// where it stopped, builds an item's file list from the cloud's derivative
// rules and manages cloud collections. It keeps no per-item state: what a
// later attempt needs lives in the item (medium id and token) and in the
// media file (derivative id, upload id, bytes uploaded).
//
// Threads: uploadFile and the collection upload run on the destination's
// upload thread; the derivative list and the completion calls on the share
// service's threads; cancelUpload, pauseUploads and the setters come from
// any thread. The two stop flags are atomics; the REST settings guard their
// own tokens.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "share/SharePluginImpl.h"

struct qvsdk_orvanta_settings;
struct qvsdk_orvanta_media2_upload_show_response;
class FileIO;
class QVMediaFileReaderMOV;
class SimpleUploadItem;
class ZelkoUploadItem;

// Size of every part but the last of a file.
constexpr uint32_t kZelkoPartSize = 5345280;

// REST result of the client to the upload error the share service knows.
UploadError toUploadError(int restResult);
// 3 without a factory or when the file cannot be opened; the caller closes
// and deletes *out.
uint32_t openFileViaFactory(FileIOFactory* factory, const std::string& path, FileIO** out);
bool isSupportedMediaType(uint32_t type);
// Number of files that make up the file's derivative on the cloud.
uint32_t getDerivativeItemCount(MediaFile* file);
// A movie reader on the path, never null; it holds no movie when the path
// cannot be read.
QVMediaFileReaderMOV* createNewVideoReader(FileIOFactory* factory, const std::string& path);
// Says that it is not implemented (standard output and the log); returns 0.
int removePartiallyUploadedVideo();
// The context of one part's transfer, shared by its read and progress
// callbacks.
struct ZelkoTransferContext {
  MediaFile* file;
  // The plug-in's abort flag (a cancel or a stop).
  const std::atomic<bool>* abort;
  // Bytes of the part not yet handed to the transfer.
  int32_t bytesLeft;
  // 0; -11 after a failed read.
  int32_t error;
};
// Progress of a part transfer (the context is a ZelkoTransferContext):
// reports the file's bytes sent; nonzero, which aborts the transfer, once
// the abort flag is set.
int uploadProgressCallback(void* context, double downloadTotal, double downloaded, double uploadTotal,
                           double uploaded);
// Normalises an EXIF DateTime text ("YYYY:MM:DD HH:MM:SS") into the capture
// date the cloud takes ("YYYY-MM-DDTHH:MM:SS"), clamping impossible dates.
std::string normaliseCaptureDate(const std::string& exifDateTime);
// Movie creation time (seconds since 1904) as "YYYY-MM-DDTHH:MM:SS" in UTC.
std::string movieTimeToCaptureDate(uint32_t creationTime);

class ZelkoSharePluginImpl : public SharePluginImpl {
 public:
  ZelkoSharePluginImpl();
  ~ZelkoSharePluginImpl() override;
  ZelkoSharePluginImpl(const ZelkoSharePluginImpl&) = delete;
  ZelkoSharePluginImpl& operator=(const ZelkoSharePluginImpl&) = delete;

  void setCredentials(std::string accessToken, std::string secondToken, bool isDeviceToken) override;
  void setClientInfo(const ShareClientInfo& info) override;
  void setClientOpaqueSettings(void* settings) override;
  UploadError createCollection(std::string title, std::string description, std::string activities,
                               SharingLevel level, ShareCollection** out) override;
  UploadError createCollectionWithMedia(std::string name, MediaUploadCollection* members,
                                        ShareCollection** inOut) override;
  UploadError uploadFile(MediaFile* file, std::string title, std::string description, std::string location,
                         std::string tags, std::string unused, SharingLevel level) override;
  UploadError uploadFileToCollection(ShareCollection* collection, MediaFile* file) override;
  bool cancelUpload() override;
  UploadError setUploadComplete(std::string zumi, uint32_t sourceFileCount) override;
  UploadError setUploadComplete(UploadItem* item) override;
  void pauseUploads() override;
  UploadError getAndFillDerivativeList(UploadItem* item, std::vector<MediaFile*>& list) override;
  void setFileIOFactory(FileIOFactory* factory) override;
  void clearStopRequests() override;

  // Look-ups and completion.
  UploadError checkForSourceZumiOnCloud(const std::string& zumi, uint32_t sourceFileCount, bool* found,
                                        bool* available, std::string* mediumId);
  UploadError checkForDerivativeOnCloud(const std::string& mediumId, MediaFile* file, bool* found,
                                        bool* available, std::string* derivativeId);
  int markUploadComplete(MediaFile* file);
  int markDerivativeComplete(MediaFile* file, uint32_t flag);
  UploadError updateMediumComplete(const std::string& mediumId);
  int setViewUrl(MediaFile* file);
  UploadError addMediumToCollection(const std::string& mediumId, ShareCollection* collection);

  // Creation.
  UploadError createMedia(UploadItem* item, std::string title, std::string description, std::string location,
                          std::string tags, std::string unused, uint32_t flag);
  int createDerivative(MediaFile* file);
  UploadError createUpload(MediaFile* file);
  void uploadKeymarks(UploadItem* item, bool video);
  std::string getCaptureDate(SimpleUploadItem* item);
  std::string getVideoDuration(SimpleUploadItem* item);

  // Parts.
  int getUploadPartInfo(MediaFile* file, qvsdk_orvanta_media2_upload_show_response** slot);
  UploadError directUpload(MediaFile* file, qvsdk_orvanta_media2_upload_show_response** slot);

  void pruneMediaFiles(std::vector<MediaFile*>& list);
  std::string getTranscodeSource() const { return contentSource + ":" + deviceId; }
  qvsdk_orvanta_settings* getSettings() const { return settings; }
  bool isStopRequested() const { return stopFlag; }
  bool isAbortRequested() const { return abortFlag; }

 private:
  UploadError uploadFileSteps(MediaFile* file, ZelkoUploadItem* item, const std::string& title,
                              const std::string& description, const std::string& location,
                              const std::string& tags, uint32_t flag,
                              qvsdk_orvanta_media2_upload_show_response** slot);
  UploadError createSourceRecord(MediaFile* file, ZelkoUploadItem* item);

  std::atomic<bool> stopFlag{false};
  std::atomic<bool> abortFlag{false};
  qvsdk_orvanta_settings* settings = nullptr;
  bool settingsBorrowed = false;
  std::string accessToken;
  std::string refreshToken;
  std::string deviceToken;
  std::vector<TranscodeRule> transcodeRules;
  FileIOFactory* fileIOFactory;
};
