// Cloud collections: creating one, uploading a member's file into it, and
// making sure every member of an upload collection has a medium in it.
#include "TranscodeRules.h"
#include "ZelkoSharePluginImpl.h"
#include "qvLog.h"
#include "restclient/qvsdk_orvanta.h"
#include "share/MediaFile.h"
#include "share/UploadItem.h"

// Creates the collection in the cloud and describes it in a new ShareCollection. Only the title
// and the type derived from the level are sent; description and activities are kept just in the
// local object. On failure *out is left as it was.
UploadError ZelkoSharePluginImpl::createCollection(std::string title, std::string description,
                                                   std::string activities, SharingLevel level,
                                                   ShareCollection** out) {
  // The stop request of a running upload on the upload thread is left alone:
  // this runs on another thread.
  const char* fn = "createCollection";
  if (!out) {
    cloudLog(1, "  [ERROR]: %s: invalid param\n", fn);
    return kUploadError_InvalidParam;
  }
  // The request borrows the title's characters, so title must stay unchanged until the call
  // returns. Level 2 gives a library collection, other levels a hidden share.
  qvsdk_orvanta_media2_collection_create_request request = {
      title.c_str(), level == 2 ? "LibraryCollection" : "HiddenShareCollection"};
  qvsdk_orvanta_media2_collection_create_response* response = nullptr;
  const int rc = qvsdk_orvanta_media2_collection_create_v2(settings, &request, &response);
  // Success without an id counts as a failure, because adding media and the view address both need
  // it. Testing this first also means the code after both checks can read the response without a
  // null test.
  if (rc == 0 && (!response || !response->collection.id || !response->collection.id[0])) {
    cloudLog(1, "  [ERROR]: %s: collection answer holds no id\n", fn);
    qvsdk_orvanta_media2_collection_create_response_destroy(response);
    return kUploadError_CollectionCreateError;
  }
  if (rc != 0) {
    cloudLog(1, "  [ERROR]: %s: collection create error %d\n", fn, rc);
    qvsdk_orvanta_media2_collection_create_response_destroy(response);
    return toUploadError(rc);
  }
  // No pointer to it is kept here, so the caller owns it.
  auto* collection = new ShareCollection;
  collection->title = title;
  collection->description = description;
  collection->activities = activities;
  collection->collectionId = response->collection.id;
  collection->sharingLevel = level;
  // Works on a copy, leaving baseUrl intact. The first "api." is cut out: a base of "api.host"
  // with the id "c7" gives "host/v/c7".
  std::string base = baseUrl;
  const size_t api = base.find("api.");
  if (api != std::string::npos)
    base.erase(api, 4);
  collection->viewUrl = base + "/v/" + collection->collectionId;
  *out = collection;
  qvsdk_orvanta_media2_collection_create_response_destroy(response);
  return kUploadError_None;
}

// Sends a list of one medium id. The id must already be known to the cloud, so callers run this
// after the medium was created or found there.
UploadError ZelkoSharePluginImpl::addMediumToCollection(const std::string& mediumId,
                                                        ShareCollection* collection) {
  const char* ids[] = {mediumId.c_str()};
  qvsdk_orvanta_media2_collection_update_request request = {collection->collectionId.c_str(), ids, 1,
                                                            nullptr};
  qvsdk_orvanta_media2_collection_update_response* response = nullptr;
  const int rc = qvsdk_orvanta_media2_collection_update_v2(settings, &request, &response);
  // Nothing but rc is needed from here on, so one call frees the answer for both outcomes.
  qvsdk_orvanta_media2_collection_update_response_destroy(response);
  if (rc != 0) {
    cloudLog(1, "  [ERROR]: %s: collection update err %d\n", "addMediumToCollection", rc);
    return toUploadError(rc);
  }
  return kUploadError_None;
}

// Uploads the file first and links its medium afterwards, because the medium id is read from the
// source item once uploadFile has returned. The collection id is set on the file last, so it marks
// a link that succeeded.
UploadError ZelkoSharePluginImpl::uploadFileToCollection(ShareCollection* collection, MediaFile* file) {
  const char* fn = "uploadFileToCollection";
  if (!collection) {
    cloudLog(1, "  [ERROR]: %s: invalid param\n", fn);
    return kUploadError_InvalidParam;
  }
  // The shared pointer is held for the whole method, which keeps the item alive while the raw
  // pointer below is used during the upload.
  const std::shared_ptr<UploadItem> owner = file ? file->getSourceMedia() : nullptr;
  auto* item = dynamic_cast<ZelkoUploadItem*>(owner.get());
  if (!item) {
    cloudLog(1, "  [ERROR]: %s: source media wrong object type(should be ZelkoUploadItem) file %s\n", fn,
             file ? qvLogEscape(file->getFilePath()).c_str() : "");
    return kUploadError_InvalidParam;
  }
  const UploadError rc = uploadFile(file, item->getTitle(), item->getDescription(), item->getLocation(),
                                    item->getActivities(), item->getEquipment(), collection->sharingLevel);
  // Tested before rc, so that a stopped upload is not logged as an error. The medium is then not
  // added and the file gets no collection id, although the result is kUploadError_None.
  if (stopFlag)
    return kUploadError_None;
  if (rc != kUploadError_None) {
    cloudLog(1, "  [ERROR]: %s: upload file error %d\n", fn, rc);
    return rc;
  }
  const UploadError added = addMediumToCollection(item->getMediumId(), collection);
  if (added != kUploadError_None)
    return added;
  file->setCollectionId(collection->collectionId);
  return kUploadError_None;
}

// Walks the members in order and returns at the first failure. Members handled before that stay in
// the collection, and *inOut may already point to a newly created one, so the caller must look at
// it after an error too.
UploadError ZelkoSharePluginImpl::createCollectionWithMedia(std::string name, MediaUploadCollection* members,
                                                            ShareCollection** inOut) {
  const char* fn = "createCollectionWithMedia";
  if (!members || !inOut) {
    cloudLog(1, "  [ERROR]: %s: invalid param\n", fn);
    return kUploadError_InvalidParam;
  }
  // An object without an id has no cloud counterpart yet and is treated like none at all. Level 1
  // makes createCollection ask for a hidden share.
  if (!*inOut || (*inOut)->collectionId.empty()) {
    ShareCollection* created = nullptr;
    const UploadError rc = createCollection(name, "", "", 1, &created);
    if (rc != kUploadError_None)
      return rc;
    // The caller's empty collection object is replaced; it stays the caller's.
    *inOut = created;
  }
  for (uint32_t i = 0; i < members->getItemCount(); ++i) {
    auto* member = dynamic_cast<ZelkoUploadItem*>(members->getItem(i));
    if (!member)
      continue;
    std::string mediumId = member->getMediumId();
    // A member that already has a medium id is passed over without any cloud call. This is why the
    // failure paths below clear the id: otherwise a later call would skip a member that never
    // reached the collection.
    if (!mediumId.empty())
      continue;
    bool found = false;
    bool available = false;
    // Looks for a medium with the same source ZUMI and file count. When one is found, its id goes
    // straight to addMediumToCollection and no new records are made.
    UploadError rc = checkForSourceZumiOnCloud(member->getZumi(), member->getSourceFileCount(), &found,
                                               &available, &mediumId);
    if (rc != kUploadError_None)
      return rc;
    if (!found) {
      // Must come before createDerivative, which reads the medium id that createMedia stores on
      // the member. Level 1 keeps the medium off the public profile.
      rc = createMedia(member, "", "", "", "", "", 1);
      if (rc != kUploadError_None)
        return rc;
      mediumId = member->getMediumId();
      const uint32_t type = member->getMediaType();
      const bool video = type == kMediaType_Video || type == kMediaType_TimeLapseVideo ||
                         type == kMediaType_LoopedVideo || type == kMediaType_SessionFile ||
                         type > kMediaType_PhotoInVideoPhoto;
      MediaFile source(video ? kDerivativeType_Video : kDerivativeType_Image, member->getWidth(),
                       member->getHeight(), 0, MediaFile::MediumFormat_Source);
      source.setSourceMedia(member);
      // Makes createDerivative send the type "Source" and the extension of the member's first
      // source file, whichever derivative type was chosen above.
      source.setTranscodeRequired(false);
      const auto rate = member->getFrameRate();
      source.setFrameRate(rate.first, rate.second);
      const std::string zumi = member->getZumi();
      if (zumi.empty()) {
        cloudLog(1, "  [ERROR]: %s: Error trying to create source mediaFile: Source zumi empty!\n", fn);
        member->setMediumId("");
        return kUploadError_ZUMI;
      }
      source.setZumi(zumi);
      source.setDerivativeZumi(zumi);
      if (createDerivative(&source) != 0) {
        cloudLog(1, "  [ERROR]: %s: Error trying to create source derivative!\n", fn);
        member->setMediumId("");
        return kUploadError_CollectionCreateError;
      }
    }
    rc = addMediumToCollection(mediumId, *inOut);
    if (rc != kUploadError_None) {
      member->setMediumId("");
      return rc;
    }
  }
  return kUploadError_None;
}
