// The cloud plug-in object, its credentials, the shared helpers of the
// plug-in, the cloud look-ups and completion calls, and the collections.
#include "ZelkoSharePluginImpl.h"

#include <cinttypes>
#include <cstdio>
#include <ctime>

#include "TranscodeRules.h"
#include "mediareader/FileIOFactory.h"
#include "mediareader/QVMediaFileReaderMOV.h"
#include "quicktime64/FileIO.h"
#include "qvLog.h"
#include "restclient/qvsdk_orvanta.h"
#include "share/MediaFile.h"
#include "share/UploadItem.h"

namespace {

// The plug-in's own factory, used until the share service hands over its own.
FileIOFactory gPluginFileIOFactory;

// Gives the current time in UTC, which the trailing Z states, for the client_updated_at fields.
// The text is 20 characters long and fits the buffer with its end mark.
std::string utcNow() {
  char text[32] = "";
  const time_t now = time(nullptr);
  struct tm tmv;
  gmtime_r(&now, &tmv);
  strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tmv);
  return text;
}

// Turns a null from a cloud response into an empty text, because building a std::string from null
// is undefined. The result still points into the response, so it has to be used or copied before
// the response is destroyed.
const char* textOr(const char* text) {
  return text ? text : "";
}

// Divides the two parts of the rate as floating point, so 30000/1001 gives about 29.97 where
// integer division would give 29. A zero denominator gives 0.0 instead of a division by zero.
double frameRateOf(MediaFile* file) {
  const auto rate = file->getFrameRate();
  return rate.second == 0 ? 0.0 : static_cast<double>(rate.first) / static_cast<double>(rate.second);
}

}  // namespace

// Maps the client library's result codes to the plug-in's errors. Several codes can share one
// error, such as -37 and -19 for the network, so the original code cannot be recovered from the
// result; callers log it first. A code not listed becomes kUploadError_Unknown.
UploadError toUploadError(int result) {
  switch (result) {
    case 0:
      return kUploadError_None;
    case -37:
    case -19:
      return kUploadError_Network;
    case -35:
    case -34:
      return kUploadError_InternalServerError;
    case -21:
      return kUploadError_Timeout;
    case -17:
      return kUploadError_Authentication;
    case -3:
      return kUploadError_InvalidServerParam;
    case -2:
      return kUploadError_OutOfMem;
    default:
      return kUploadError_Unknown;
  }
}

// Returns 0 when a file was opened and 3 otherwise. With a null factory or a null out pointer
// nothing is written, so a caller should set its own pointer to null beforehand; when the open
// itself fails, that pointer is set to null here.
uint32_t openFileViaFactory(FileIOFactory* factory, const std::string& path, FileIO** out) {
  if (!factory || !out) {
    return 3;
  }
  *out = factory->open(path, "r");
  return *out ? 0 : 3;
}

// Depends on the order of the media type values: kMediaType_PhotoInVideoPhoto is the upper bound,
// so a type added after it is refused until the bound is moved. Session files lie within the range
// and are refused by name.
bool isSupportedMediaType(uint32_t type) {
  return type <= kMediaType_PhotoInVideoPhoto && type != kMediaType_SessionFile;
}

// Tells how many items make up the derivative this file belongs to. checkForDerivativeOnCloud
// compares the count with the cloud's record and markDerivativeComplete sends it, so both must go
// on using this one function; if they counted differently, a finished derivative would not be
// found again.
uint32_t getDerivativeItemCount(MediaFile* file) {
  // The item and its files are held while they are read: a retry may drop
  // a sibling meanwhile.
  const std::shared_ptr<UploadItem> owner = file->getSourceMedia();
  auto* item = dynamic_cast<SimpleUploadItem*>(owner.get());
  // A source counts the item's source files directly, without looking at the item's media files.
  // If the item is gone or of another type, the count falls back to 1.
  if (file->getLabel() == MediaFile::MediumFormat_Source) {
    return item ? item->getSourceFileCount() : 1;
  }
  if (!item) {
    return 1;
  }
  const std::vector<std::shared_ptr<MediaFile>> files = item->getMediaFiles();
  if (files.empty()) {
    return 1;
  }
  // The count comes from the highest item number under the same label, not from the number of
  // files found. Item numbers start at 0, so files 0, 1 and 2 give 3, and the result is still 3 if
  // file 1 has been dropped meanwhile.
  uint32_t highest = 0;
  const std::string label = file->getLabel();
  for (const std::shared_ptr<MediaFile>& other : files) {
    if (other->getLabel() == label && other->getItemNumber() > highest) {
      highest = other->getItemNumber();
    }
  }
  return highest + 1;
}

// Returns a new reader in every case, which the caller has to delete. If the file cannot be
// opened, the reader comes back without having been given a file, so a non-null result does not
// prove that the video was read.
QVMediaFileReaderMOV* createNewVideoReader(FileIOFactory* factory, const std::string& path) {
  auto* reader = new QVMediaFileReaderMOV;
  FileIO* file = factory ? factory->open(path, "r") : nullptr;
  if (!file) {
    cloudLog(2, "[WARNING]: %s: Error opening video file %s, using default vals\n", "createNewVideoReader",
             qvLogEscape(path).c_str());
    return reader;
  }
  if (file->isOpenFlag()) {
    reader->open(file);
  }
  // The file is closed and deleted here whether or not the reader was given it, so the reader must
  // not need it after this point.
  file->close();
  delete file;
  return reader;
}

// Removing a video whose upload stopped part-way is not done on the camera,
// and nothing calls this. Within a run, a paused file resumes with the same
// upload, from the part after the last one sent; the next run finds the
// medium and its derivative on the cloud by the ZUMI but creates a new
// upload and sends the file from its first byte: the parts of the stopped
// upload stay unused on the cloud.
int removePartiallyUploadedVideo() {
  std::printf("removePartiallyUploadedVideo not implemented yet\n");
  cloudLog(1, "  [ERROR]: %s: not implemented yet\n", "removePartiallyUploadedVideo");
  return 0;
}

// Reports the file's total progress by adding the bytes of the running transfer to those already
// counted for the file. With 10,000,000 counted and 250,000 reported, the total is 10,250,000. The
// file's own count is only read here, so repeated calls do not add up the same bytes twice.
int uploadProgressCallback(void* context, double, double, double, double uploaded) {
  auto* transfer = static_cast<ZelkoTransferContext*>(context);
  if (!transfer) {
    return 0;
  }
  MediaFile* file = transfer->file;
  file->reportUploadProgress(file->getBytesUploaded() +
                             static_cast<uint64_t>(static_cast<int32_t>(uploaded)));
  // Never stops the transfer: a cancel or a stop ends the part at its next
  // read, and once its whole body is in the socket's buffers it waits for
  // the cloud to take the part in flight (the supervisor's stop allows
  // 6.2 s for it).
  return 0;
}

// Starts with the plug-in's own factory, so files can be opened before setFileIOFactory is called.
// The factory is held as a plain pointer and the destructor does not delete it, so one that is
// handed over must outlive its use here.
ZelkoSharePluginImpl::ZelkoSharePluginImpl() : fileIOFactory(&gPluginFileIOFactory) {}

ZelkoSharePluginImpl::~ZelkoSharePluginImpl() {
  // Settings taken through setClientOpaqueSettings belong to whoever gave them; destroying them
  // here would leave the giver with a dead pointer.
  if (settings && !settingsBorrowed) {
    const int rc = qvsdk_orvanta_settings_destroy(settings);
    if (rc != 0) {
      cloudLog(1, "  [ERROR]: %s: settings destroy error %d\n", "~ZelkoSharePluginImpl", rc);
    }
  }
}

// The second token is either a device token or a refresh token, and storing one clears the other.
// This matters later: setClientInfo pushes whichever tokens are not empty, and an old one left
// behind would be pushed beside the new one. Without settings the tokens are just stored and wait
// for setClientInfo. A failed push is logged, but the stored tokens stay.
void ZelkoSharePluginImpl::setCredentials(std::string access, std::string secondToken, bool isDeviceToken) {
  const char* fn = "setCredentials";
  accessToken = access;
  if (isDeviceToken) {
    refreshToken.clear();
    deviceToken = secondToken;
    if (settings) {
      int rc = qvsdk_orvanta_settings_set_oauth2_tokens(settings, access.c_str(), nullptr, 0);
      if (rc != 0) {
        cloudLog(1, "  [ERROR]: %s: setCredentials qvsdk_orvanta_settings_set_oauth2_tokens error %d\n", fn,
                 rc);
      }
      // The device token is sent together with the device id, which setClientInfo fills in. If
      // credentials arrive before the client info, the id is sent later by setClientInfo.
      rc = qvsdk_orvanta_settings_set_device_token(settings, secondToken.c_str(), deviceId.c_str());
      if (rc != 0) {
        cloudLog(1, "  [ERROR]: %s: setCredentials qvsdk_orvanta_settings_set_device_token error %d\n", fn,
                 rc);
      }
    }
  } else {
    refreshToken = secondToken;
    deviceToken.clear();
    if (settings) {
      const int rc =
          qvsdk_orvanta_settings_set_oauth2_tokens(settings, access.c_str(), secondToken.c_str(), 0);
      if (rc != 0) {
        cloudLog(1, "  [ERROR]: %s: setCredentials qvsdk_orvanta_settings_set_oauth2_tokens error %d\n", fn,
                 rc);
      }
    }
  }
}

// Stores the client's details, creates the settings if there are none, and then pushes the tokens
// and the device id that are known. The pushes come last because setCredentials may have run
// before any settings existed. Errors are logged and not returned, so the caller does not learn of
// them.
void ZelkoSharePluginImpl::setClientInfo(const ShareClientInfo& info) {
  const char* fn = "setClientInfo";
  clientId = info.clientId;
  clientSecret = info.clientSecret;
  deviceId = info.deviceId;
  baseUrl = info.baseUrl;
  contentSource = info.contentSource;
  // The copies keep the texts alive while their c_str() pointers are passed to the create call.
  const std::string id = getClientId();
  const std::string secret = getClientSecret();
  // The address, id and secret reach the settings only when they are created here. Settings that
  // exist already, borrowed ones included, are kept and just get the tokens and device id below.
  if (!settings) {
    const int rc = qvsdk_orvanta_settings_create(&settings, baseUrl.c_str(), id.c_str(), secret.c_str(),
                                                 "qv-shareservice-plugin");
    if (rc != 0) {
      cloudLog(1, "  [ERROR]: %s: settings create error %d\n", fn, rc);
    }
    // Settings created here are the plug-in's own, so the destructor has to destroy them.
    settingsBorrowed = false;
  }
  // Token values are never logged: only which push failed.
  if (!accessToken.empty()) {
    const int rc = qvsdk_orvanta_settings_set_oauth2_tokens(settings, accessToken.c_str(), nullptr, 0);
    if (rc != 0) {
      cloudLog(1, "  [ERROR]: %s: qvsdk_orvanta_settings_set_oauth2_tokens(%s, NULL) error %d\n", fn,
               "<access>", rc);
    }
  }
  if (!refreshToken.empty()) {
    const int rc = qvsdk_orvanta_settings_set_oauth2_tokens(settings, nullptr, refreshToken.c_str(), 0);
    if (rc != 0) {
      cloudLog(1, "  [ERROR]: %s: qvsdk_orvanta_settings_set_oauth2_tokens(NULL, %s) error %d\n", fn,
               "<refresh>", rc);
    }
  }
  if (!deviceId.empty()) {
    const int rc = qvsdk_orvanta_settings_set_device_token(settings, nullptr, deviceId.c_str());
    if (rc != 0) {
      cloudLog(1, "  [ERROR]: %s: qvsdk_orvanta_settings_set_device_token(NULL, %s) error %d\n", fn,
               deviceId.c_str(), rc);
    }
  }
  if (!deviceToken.empty()) {
    const int rc = qvsdk_orvanta_settings_set_device_token(settings, deviceToken.c_str(), nullptr);
    if (rc != 0) {
      cloudLog(1, "  [ERROR]: %s: qvsdk_orvanta_settings_set_device_token(%s, NULL) error %d\n", fn,
               "<device>", rc);
    }
  }
}

// Replaces the plug-in's settings with those of the caller, who keeps ownership. A null is logged
// but still stored, which leaves the plug-in without settings until setClientInfo creates its own
// or another call hands some over.
void ZelkoSharePluginImpl::setClientOpaqueSettings(void* given) {
  const char* fn = "setClientOpaqueSettings";
  if (!given) {
    cloudLog(1, "  [ERROR]: %s: NULL settings passed in!!!!!!\n", fn);
  }
  // Only settings the plug-in created are destroyed before the pointer is overwritten; otherwise
  // they would leak. Borrowed ones are simply let go.
  if (settings && !settingsBorrowed) {
    const int rc = qvsdk_orvanta_settings_destroy(settings);
    if (rc != 0) {
      cloudLog(1, "  [ERROR]: %s: settings destroy error %d, setting new opaque settings\n", fn, rc);
    }
  }
  settings = static_cast<qvsdk_orvanta_settings*>(given);
  settingsBorrowed = true;
}

// Cancel and pause both raise abortFlag; stopFlag tells them apart, being false for a cancel and
// true for a pause. It is set first, so the kind of stop is decided before the abort is raised. A
// cancel after a pause turns the pause into a cancel.
bool ZelkoSharePluginImpl::cancelUpload() {
  stopFlag = false;
  abortFlag = true;
  return true;
}

void ZelkoSharePluginImpl::pauseUploads() {
  stopFlag = true;
  abortFlag = true;
}

// Both flags stay up until this is called, since neither cancelUpload nor pauseUploads lowers
// abortFlag again.
void ZelkoSharePluginImpl::clearStopRequests() {
  stopFlag = false;
  abortFlag = false;
}

void ZelkoSharePluginImpl::setFileIOFactory(FileIOFactory* factory) {
  fileIOFactory = factory;
}

// Looks for the source's own record among all derivatives with this ZUMI and gives back the id of
// its medium. kUploadError_None means that the search worked, not that a record was found, so
// callers must check found as well. The available flag is only ever raised here, so it has to be
// false on entry, as both callers in these files make sure.
UploadError ZelkoSharePluginImpl::checkForSourceZumiOnCloud(const std::string& zumi, uint32_t sourceFileCount,
                                                            bool* found, bool* available,
                                                            std::string* mediumId) {
  const char* fn = "checkForSourceZumiOnCloud";
  *found = false;
  cloudLog(8, "   [INFO]: %s: !! zumi search zumi: %s\n", fn, zumi.c_str());
  qvsdk_orvanta_media2_derivative_search_zumi_request request = {
      zumi.c_str(), "medium_id,available,label,transcode_source,item_count", 0, 0};
  qvsdk_orvanta_media2_derivative_search_zumi_response* response = nullptr;
  const int rc = qvsdk_orvanta_media2_derivative_search_zumi_v2(settings, &request, &response);
  if (rc != 0) {
    cloudLog(1, "  [ERROR]: %s: zumi search err %d (zumi %s)\n", fn, rc, zumi.c_str());
    qvsdk_orvanta_media2_derivative_search_zumi_response_destroy(response);
    return toUploadError(rc);
  }
  // A missing response is treated like an empty one: the loop does not run and found stays false.
  // The item count has to match too, so a source of 3 files is not taken for a record that holds
  // 2. The first match ends the search.
  for (int32_t i = 0; response && i < response->num_derivatives; ++i) {
    const qvsdk_orvanta_derivative& d = response->derivatives[i];
    // Only the record of the source itself tells whether the source is on
    // the cloud; a proxy's record of the same medium does not.
    if (!d.label || std::string(d.label) != MediaFile::MediumFormat_Source ||
        d.item_count != static_cast<int32_t>(sourceFileCount)) {
      continue;
    }
    *found = true;
    *mediumId = textOr(d.medium_id);
    if (d.available > 0) {
      *available = true;
    }
    break;
  }
  qvsdk_orvanta_media2_derivative_search_zumi_response_destroy(response);
  return kUploadError_None;
}

// Looks for the record of one derivative within a known medium. As in the source search, a result
// of kUploadError_None does not mean that it was found. All three outputs are reset first, so old
// values in the caller's variables do no harm.
UploadError ZelkoSharePluginImpl::checkForDerivativeOnCloud(const std::string& mediumId, MediaFile* file,
                                                            bool* found, bool* available,
                                                            std::string* derivativeId) {
  const char* fn = "checkForDerivativeOnCloud";
  *found = false;
  *available = false;
  derivativeId->clear();
  qvsdk_orvanta_media2_derivative_media_get_request request = {
      mediumId.c_str(), "id,available,label,transcode_source,item_count,width,height"};
  qvsdk_orvanta_media2_derivative_media_get_response* response = nullptr;
  const int rc = qvsdk_orvanta_media2_derivative_media_get_v2(settings, &request, &response);
  if (rc != 0) {
    cloudLog(1, "  [ERROR]: %s: derivative search err %d (mediumId %s)\n", fn, rc,
             qvLogEscape(mediumId).c_str());
    qvsdk_orvanta_media2_derivative_media_get_response_destroy(response);
    return toUploadError(rc);
  }
  const std::string label = file->getLabel();
  // Worked out once before the loop, because the count walks through all the item's files.
  const int32_t count = static_cast<int32_t>(getDerivativeItemCount(file));
  for (int32_t i = 0; response && i < response->num_derivatives; ++i) {
    const qvsdk_orvanta_derivative& d = response->derivatives[i];
    // The label alone does not identify a derivative; count, width and height must agree as well.
    // A file of 1920x1080 does not match a record of 1280x720 with the same label, and is then
    // treated as not on the cloud. A match that is not available yet still gives its id.
    if (d.label && label == d.label && d.item_count == count &&
        d.width == static_cast<int32_t>(file->getWidth()) &&
        d.height == static_cast<int32_t>(file->getHeight())) {
      *found = true;
      *derivativeId = textOr(d.id);
      *available = d.available > 0;
      break;
    }
  }
  cloudLog(
      8,
      "   [INFO]: Derivative Search result for mediumFormat [%s] on file [%s], mediumId = [%s], found = %d, "
      "avail = %d\n",
      qvLogEscape(label).c_str(), qvLogEscape(file->getFilePath()).c_str(), qvLogEscape(mediumId).c_str(),
      *found, *available);
  qvsdk_orvanta_media2_derivative_media_get_response_destroy(response);
  return kUploadError_None;
}

// Tells the cloud that the upload of one file is finished. The return value is the client
// library's own code, where 0 is success; it has not been through toUploadError, unlike the
// results of the look-ups.
int ZelkoSharePluginImpl::markUploadComplete(MediaFile* file) {
  const char* fn = "markUploadComplete";
  char size[32];
  // The request takes file size and part size as decimal text. The longest 64-bit value has 20
  // digits and fits the buffer.
  snprintf(size, sizeof size, "%" PRIu64, file->getFileSize());
  char part[16];
  snprintf(part, sizeof part, "%d", static_cast<int>(kZelkoPartSize));
  // These copies must live until the call returns, because the request holds only pointers to
  // their characters.
  const std::string position = file->getCameraPosition();
  const std::string derivative = file->getDerivativeId();
  const std::string upload = file->getUploadId();
  // Item numbers start at 0 in the plug-in but at 1 in this request, so the file with item number
  // 0 is sent as 1.
  qvsdk_orvanta_media2_upload_update_request request = {position.c_str(),
                                                        1,
                                                        derivative.c_str(),
                                                        size,
                                                        upload.c_str(),
                                                        static_cast<int32_t>(file->getItemNumber() + 1),
                                                        part};
  qvsdk_orvanta_media2_upload_update_response* response = nullptr;
  const int rc = qvsdk_orvanta_media2_upload_update_v2(settings, &request, &response);
  if (rc == 0) {
    cloudLog(8, "   [INFO]: %s: Upload marked complete\n", fn);
  } else {
    cloudLog(1, "  [ERROR]: %s: mark upload complete err %d httpcode(%d)(%s)\n", fn, rc,
             response ? response->header.status : 0,
             qvLogEscape(response ? textOr(response->header.text) : "").c_str());
  }
  qvsdk_orvanta_media2_upload_update_response_destroy(response);
  return rc;
}

// Marks a whole derivative as available, with the size, rates and item count it ended up with.
// Like markUploadComplete it returns the client library's raw code. The second parameter is
// ignored.
int ZelkoSharePluginImpl::markDerivativeComplete(MediaFile* file, uint32_t /*flag*/) {
  const char* fn = "markDerivativeComplete";
  const std::string now = utcNow();
  const std::string id = file->getDerivativeId();
  const std::string source = getTranscodeSource();
  // The empty braces set all fields to zero or null, so a field not assigned below does not carry
  // a random value.
  qvsdk_orvanta_media2_derivative_update_request request = {};
  request.available = 1;
  request.bitrate = static_cast<int32_t>(file->getBitrate());
  request.client_updated_at = now.c_str();
  request.fps = frameRateOf(file);
  request.height = static_cast<int32_t>(file->getHeight());
  request.width = static_cast<int32_t>(file->getWidth());
  request.id = id.c_str();
  // Must be the count that checkForDerivativeOnCloud compares with, or a later search would miss
  // this derivative.
  request.item_count = static_cast<int32_t>(getDerivativeItemCount(file));
  request.revision_number = 1;
  request.transcode_source = source.c_str();
  qvsdk_orvanta_media2_derivative_update_response* response = nullptr;
  const int rc = qvsdk_orvanta_media2_derivative_update_v2(settings, &request, &response);
  if (rc == 0) {
    cloudLog(8, "   [INFO]: %s: Derivative marked complete\n", fn);
  } else {
    cloudLog(1, "  [ERROR]: %s: mark mediaFile(derv) complete err %d httpcode(%d)(%s)\n", fn, rc,
             response ? response->header.status : 0,
             qvLogEscape(response ? textOr(response->header.text) : "").c_str());
  }
  qvsdk_orvanta_media2_derivative_update_response_destroy(response);
  return rc;
}

// Reads the medium's record first and then sends the update, because the update needs the current
// revision number and may not be needed at all. A failed or empty look-up gives
// kUploadError_Complete, while a failed update gives the mapped error of its code.
UploadError ZelkoSharePluginImpl::updateMediumComplete(const std::string& mediumId) {
  const char* fn = "updateMediumComplete";
  qvsdk_orvanta_media2_index_request index = {mediumId.c_str(), "id,upload_completed_at,revision_number"};
  qvsdk_orvanta_media2_index_response* found = nullptr;
  const int rc = qvsdk_orvanta_media2_index_v2(settings, &index, &found);
  if (rc != 0 || !found || found->num_media <= 0) {
    cloudLog(1, "  [ERROR]: %s, Error getting medium info for medium id [%s]\n", fn,
             qvLogEscape(mediumId).c_str());
    qvsdk_orvanta_media2_index_response_destroy(found);
    return kUploadError_Complete;
  }
  const qvsdk_orvanta_medium* medium = nullptr;
  // The record is picked by its id and not by its position, and records without an id are passed
  // over.
  for (int32_t i = 0; i < found->num_media; ++i) {
    if (found->media[i].id && mediumId == found->media[i].id) {
      medium = &found->media[i];
      break;
    }
  }
  if (!medium) {
    cloudLog(1, "  [ERROR]: %s, Error finding medium info for medium id [%s]\n", fn,
             qvLogEscape(mediumId).c_str());
    qvsdk_orvanta_media2_index_response_destroy(found);
    return kUploadError_Complete;
  }
  // A medium that already has a completion time counts as success, so calling this again sends no
  // second update.
  if (medium->upload_completed_at && medium->upload_completed_at[0]) {
    qvsdk_orvanta_media2_index_response_destroy(found);
    return kUploadError_None;
  }
  // Copied before the response is destroyed, since medium points into it. A revision of 0 is sent
  // as 1; others, such as 4, are sent unchanged.
  const int32_t revision = medium->revision_number == 0 ? 1 : medium->revision_number;
  qvsdk_orvanta_media2_index_response_destroy(found);

  const std::string now = utcNow();
  qvsdk_orvanta_media2_update_request update = {};
  update.client_updated_at = now.c_str();
  update.medium_id = mediumId.c_str();
  update.on_public_profile = -1;
  update.orientation = -1;
  update.revision_number = revision;
  update.upload_complete = 1;
  qvsdk_orvanta_media2_update_response* response = nullptr;
  const int urc = qvsdk_orvanta_media2_update_v2(settings, &update, &response);
  if (urc == 0) {
    cloudLog(8, "   [INFO]: %s: Medium marked complete (%s)\n", fn, qvLogEscape(mediumId).c_str());
    qvsdk_orvanta_media2_update_response_destroy(response);
    return kUploadError_None;
  }
  cloudLog(1, "  [ERROR]: %s: medium complete err %d httpcode(%d)(%s)\n", fn, urc,
           response ? response->header.status : 0,
           qvLogEscape(response ? textOr(response->header.text) : "").c_str());
  qvsdk_orvanta_media2_update_response_destroy(response);
  return toUploadError(urc);
}

// Completes the medium whose id is stored on the item, without searching for it. That id must have
// been set before, as pruneMediaFiles does when it finds the source on the cloud.
UploadError ZelkoSharePluginImpl::setUploadComplete(UploadItem* item) {
  auto* zelko = dynamic_cast<ZelkoUploadItem*>(item);
  if (!zelko) {
    cloudLog(1, "  [ERROR]: %s: uploadItem wrong object type(should be ZelkoUploadItem)\n",
             "setUploadComplete");
    return kUploadError_InvalidParam;
  }
  return updateMediumComplete(zelko->getMediumId());
}

// For callers that have no item at hand: the ZUMI and the number of source files lead to the
// medium id. Both must fit the source's record. Whether the source is available is not checked
// here, only that its record exists.
UploadError ZelkoSharePluginImpl::setUploadComplete(std::string zumi, uint32_t sourceFileCount) {
  const char* fn = "setUploadComplete";
  bool found = false;
  bool available = false;
  std::string mediumId;
  const UploadError rc = checkForSourceZumiOnCloud(zumi, sourceFileCount, &found, &available, &mediumId);
  if (rc != kUploadError_None) {
    cloudLog(1, "  [ERROR]: %s: checkForSourceZumiOnCloud failed %d\n", fn, rc);
    return rc;
  }
  if (!found) {
    cloudLog(1, "  [ERROR]: %s: Failed to find medium-id for zumi [%s]\n", fn, zumi.c_str());
    return kUploadError_Unknown;
  }
  return updateMediumComplete(mediumId);
}

// Asks the cloud for a link to the uploaded file and stores it on the file: a thumbnail link for
// an image, a playback link for a video. Both requests name the medium by the item's token, so the
// token must be set beforehand. An item or derivative type that does not fit gives -3, which
// toUploadError turns into kUploadError_InvalidServerParam.
int ZelkoSharePluginImpl::setViewUrl(MediaFile* file) {
  const char* fn = "setViewUrl";
  const std::shared_ptr<UploadItem> owner = file->getSourceMedia();
  auto* item = dynamic_cast<ZelkoUploadItem*>(owner.get());
  if (!item) {
    cloudLog(1, "  [ERROR]: %s: source media wrong object type(should be ZelkoUploadItem) file %s\n", fn,
             qvLogEscape(file->getFilePath()).c_str());
    return -3;
  }
  const std::string token = item->getMediumToken();
  if (file->getDerivativeType() == kDerivativeType_Image) {
    // The thumbnail is requested in the file's own width and height, so an image of 1920x1080 asks
    // for that size.
    qvsdk_orvanta_media2_thumburl_request request = {static_cast<int32_t>(file->getWidth()),
                                                     static_cast<int32_t>(file->getHeight()), token.c_str()};
    qvsdk_orvanta_media2_thumburl_response* response = nullptr;
    const int rc = qvsdk_orvanta_media2_thumburl_v2(settings, &request, &response);
    if (rc != 0 || !response) {
      cloudLog(1, "  [ERROR]: %s: get thumbnail URL err %d\n", fn, rc);
      qvsdk_orvanta_media2_thumburl_response_destroy(response);
      return rc;
    }
    file->setViewUrl(textOr(response->url));
    // The log line still reads the link from the response, so the response is destroyed after it.
    cloudLog(8, "   [INFO]: %s: jpg playback URL %s\n", fn, qvLogEscape(textOr(response->url)).c_str());
    qvsdk_orvanta_media2_thumburl_response_destroy(response);
    return 0;
  }
  if (file->getDerivativeType() == kDerivativeType_Video) {
    // Unlike the thumbnail request, this one carries no size, just the token.
    qvsdk_orvanta_media2_playurl_request request = {token.c_str(), nullptr};
    qvsdk_orvanta_media2_playurl_response* response = nullptr;
    const int rc = qvsdk_orvanta_media2_playurl_v2(settings, &request, &response);
    if (rc != 0 || !response) {
      cloudLog(1, "  [ERROR]: %s: get vid playback URL err %d\n", fn, rc);
      qvsdk_orvanta_media2_playurl_response_destroy(response);
      return rc;
    }
    file->setViewUrl(textOr(response->url));
    cloudLog(8, "   [INFO]: %s: vid playback URL %s\n", fn, qvLogEscape(textOr(response->url)).c_str());
    qvsdk_orvanta_media2_playurl_response_destroy(response);
    return 0;
  }
  cloudLog(1, "  [ERROR]: %s: %d invalid mediaFile type\n", fn, static_cast<int>(file->getDerivativeType()));
  return -3;
}
