// The implementation of one share destination (for the cloud, the cloud
// plug-in). The share plug-in adapter owns it, forwards the share service's
// account, collection and completion calls to it and runs its uploadFile on
// the destination's upload thread.
//
// Stopping a running upload: cancelUpload and pauseUploads raise requests
// that the running uploadFile honours (returning kUploadError_Canceled, or
// 0 without having finished for a pause). The adapter clears those requests
// with clearStopRequests, under its own lock, right before each uploadFile
// call, and raises new ones under the same lock; uploadFile itself must not
// clear them, or a request that lands between the adapter's check and the
// start of the upload would be lost.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "share/ShareTypes.h"
#include "share/UploadError.h"

class FileIOFactory;
class MediaFile;
class MediaUploadCollection;
class UploadItem;

// Where a destination's cloud is and how the camera presents itself to it.
struct ShareClientInfo {
  std::string baseUrl;  // the cloud API's base URL
  std::string clientId;
  std::string clientSecret;
  std::string deviceId;  // the camera's serial
  // The client description the cloud keeps as each medium's content source.
  std::string contentSource;
};

// What the upload of one file that is not in a collection tells the cloud.
struct UploadDetails {
  std::string title;
  std::string description;
  std::string location;
  std::string activities;
  // Empty, except when a cloud item's file is uploaded again: the collection
  // id the file has.
  std::string collectionId;
  SharingLevel level = 0;
};

class SharePluginImpl {
 public:
  virtual ~SharePluginImpl() = default;
  virtual void setCredentials(std::string accessToken, std::string secondToken, bool isDeviceToken) = 0;
  virtual void setClientInfo(const ShareClientInfo& info) {
    baseUrl = info.baseUrl;
    if (clientId.empty() || clientSecret.empty()) {
      clientId = info.clientId;
      clientSecret = info.clientSecret;
    }
    deviceId = info.deviceId;
    contentSource = info.contentSource;
  }
  virtual void setClientOpaqueSettings(void* /*settings*/) {}
  virtual UploadError createCollection(std::string title, std::string description, std::string activities,
                                       SharingLevel level, ShareCollection** out) = 0;
  virtual UploadError createCollectionWithMedia(std::string /*name*/, MediaUploadCollection* /*collection*/,
                                                ShareCollection** /*inOut*/) {
    return kUploadError_CollectionCreateError;
  }
  virtual UploadError uploadFile(MediaFile* file, std::string title, std::string description,
                                 std::string location, std::string activities, std::string collectionId,
                                 SharingLevel level) = 0;
  virtual UploadError uploadFileToCollection(ShareCollection* collection, MediaFile* file) = 0;
  // Nonzero when a running upload will stop.
  virtual bool cancelUpload() = 0;
  virtual UploadError setUploadComplete(std::string /*zumi*/, uint32_t /*sourceFileCount*/) {
    return kUploadError_None;
  }
  virtual UploadError setUploadComplete(UploadItem* /*item*/) { return kUploadError_None; }
  virtual void pauseUploads() = 0;
  virtual UploadError getAndFillDerivativeList(UploadItem* /*item*/, std::vector<MediaFile*>& list) {
    list.clear();
    return kUploadError_None;
  }
  virtual void setFileIOFactory(FileIOFactory* /*factory*/) {}
  virtual std::string getClientId() { return clientId; }
  virtual std::string getClientSecret() { return clientSecret; }
  // Forgets earlier cancel and pause requests before a new upload starts.
  virtual void clearStopRequests() {}

 protected:
  std::string baseUrl;
  std::string clientId;
  std::string clientSecret;
  std::string deviceId;
  std::string contentSource;
};
