/*
 * Works out which media files an upload item needs, creates them and attaches them to the item.
 * getAndFillDerivativeList leaves service type 0 to the plug-in implementation and uses other
 * types as a row of the derivative table. createMediaFiles then goes by item kind: a simple item
 * gets one file, a collection one per usable child, and kind 1 is passed to the implementation.
 * createMediaFile chooses size, bitrate and label by media type. processEvent ends an upload
 * request early when its file no longer exists.
 */
#include <cmath>

#include "mediareader/QVMediaFileReaderJPEG.h"
#include "mediareader/QVMediaVideoSource.h"
#include "qvLog.h"
#include "share/FileHandle.h"
#include "share/SharePluginInterface.h"
#include "share/UploadItem.h"
#include "zcore/Logger.h"

namespace {

struct DerivativeTableRow {
  int width;
  int height;
  int bitrate;
  std::string label;
};

// Indexed by destination; row 0 (the cloud) is never read: the cloud's
// plug-in decides its files.
const DerivativeTableRow sDerivativeTable[3] = {
    {1920, 1080, 15000000, MediaFile::MediumFormat_HighResProxyMp4},
    {1920, 1080, 20000000, MediaFile::MediumFormat_Source},
    {1920, 1080, 20000000, MediaFile::MediumFormat_Source},
};

void logError(const char* format, ...) __attribute__((format(printf, 1, 2)));
void logError(const char* format, ...) {
  va_list args;
  va_start(args, format);
  zcore::Logger::vdebug(3, ZCORE_LOG_ERROR, format, args);
  va_end(args);
}

// The photo's size, or the default when it cannot be read.
void jpegDimensions(const std::string& path, uint32_t* width, uint32_t* height) {
  // Neither output is touched on failure, so the caller must set the fallback first;
  // createMediaFile starts from 1920x1080.
  QVMediaFileReaderJPEG reader;
  if (reader.open(path) != 0) {
    return;
  }
  int32_t w = 0;
  int32_t h = 0;
  if (reader.getDimensions(&w, &h) == 0 && w > 0 && h > 0) {
    *width = static_cast<uint32_t>(w);
    *height = static_cast<uint32_t>(h);
  }
}

}  // namespace

QVSharePluginInterface::QVSharePluginInterface(ShareServiceType type) : SharePluginInterface(type) {}

UploadError QVSharePluginInterface::getAndFillDerivativeList(UploadItem* item,
                                                             std::vector<MediaFile*>& list) {
  // Cleared before any check, so an early error leaves an empty list and not the files of a
  // previous call.
  list.clear();
  if (!item) {
    return kUploadError_InvalidParam;
  }
  if (item->getShareServiceType() == 0) {
    return getImpl() ? getImpl()->getAndFillDerivativeList(item, list) : kUploadError_None;
  }
  return createMediaFiles(item->getShareServiceType(), item, list);
}

UploadError QVSharePluginInterface::createMediaFiles(uint32_t row, UploadItem* item,
                                                     std::vector<MediaFile*>& list) {
  switch (item->getKind()) {
    case 1:
      return getImpl() ? getImpl()->getAndFillDerivativeList(item, list) : kUploadError_None;
    case 0: {
      auto* simple = dynamic_cast<SimpleUploadItem*>(item);
      if (!simple) {
        logError("  [ERROR]: Dynmic Cast to SimpleUploadItem* failed!\n");
        return kUploadError_None;
      }
      MediaFile* file = createMediaFile(row, simple);
      if (!file) {
        logError("  [ERROR]: Could not create mediaFile for item [%s]\n",
                 qvLogEscape(simple->getSourceFileName(0)).c_str());
        return kUploadError_UnsupportedMediaType;
      }
      simple->addMediaFile(file);
      list.push_back(file);
      return kUploadError_None;
    }
    case 2: {
      auto* collection = dynamic_cast<MediaUploadCollection*>(item);
      if (!collection) {
        logError("  [ERROR]: Dynmic Cast to MediaUploadCollection* failed!\n");
        return kUploadError_None;
      }
      // One bad child does not stop the rest: the list still receives the files that could be
      // made, while the result reports that some child failed. A null child is only logged and
      // does not change the result.
      UploadError result = kUploadError_None;
      for (uint32_t i = 0; i < collection->getItemCount(); ++i) {
        SingleUploadItem* child = collection->getItem(i);
        if (!child) {
          logError("  [ERROR]: Collection says it has %u items, but failed to get item #%u\n",
                   collection->getItemCount(), i);
          continue;
        }
        MediaFile* file = createMediaFile(row, child);
        if (!file) {
          auto* simple = dynamic_cast<SimpleUploadItem*>(child);
          logError("  [ERROR]: Could not create mediaFile for item [%s]\n",
                   qvLogEscape(simple ? simple->getSourceFileName(0).c_str() : "").c_str());
          result = kUploadError_UnsupportedMediaType;
          continue;
        }
        child->addMediaFile(file);
        list.push_back(file);
      }
      return result;
    }
    default:
      logError("  [ERROR]: Share Destination does not support this upload type [%d]\n",
               static_cast<int>(item->getKind()));
      return kUploadError_None;
  }
}

MediaFile* QVSharePluginInterface::createMediaFile(uint32_t row, SingleUploadItem* item) {
  auto* simple = dynamic_cast<SimpleUploadItem*>(item);
  // The table has rows 0 to 2, so a larger service type must be stopped before it is used as an
  // index.
  if (!simple || row > 2) {
    return nullptr;
  }
  const DerivativeTableRow& entry = sDerivativeTable[row];
  const std::string path = simple->getSourceFileName(0);
  if (!FileExists(path.c_str())) {
    // The exact cause is put on the item, because the null return makes createMediaFiles report an
    // unsupported media type.
    item->setState(kUploadStatus_Error, kUploadError_FileNotFound);
    return nullptr;
  }
  MediaFile* file = nullptr;
  uint32_t width = 1920;
  uint32_t height = 1080;
  switch (item->getMediaType()) {
    case kMediaType_Photo:
      // With format "none" the photo is not opened: the file keeps the default 1920x1080 and is
      // marked as needing no transcode.
      if (item->getMediumFormat() != "none") {
        jpegDimensions(path, &width, &height);
      }
      file = new MediaFile(kDerivativeType_Image, width, height, 0, MediaFile::MediumFormat_Source);
      if (item->getMediumFormat() == "none") {
        file->setTranscodeRequired(false);
      }
      break;
    case kMediaType_Burst:
    case kMediaType_TimeLapse: {
      jpegDimensions(path, &width, &height);
      uint32_t targetWidth = width;
      uint32_t targetHeight = height;
      // Frames less than 1080 high keep their size. From there up, 4000x3000 becomes 1440x1080,
      // while 4000x2250 and every other shape take the row's 1920x1080.
      if (height >= static_cast<uint32_t>(entry.height)) {
        const float ratio = static_cast<float>(width) / static_cast<float>(height);
        // Exact comparison works because both sides round the same quotient to the same float. A
        // near miss such as 4000x3001 does not count as 4:3.
        if (ratio == 4.0f / 3.0f) {
          targetWidth = 1440;
          targetHeight = 1080;
        } else {
          targetWidth = static_cast<uint32_t>(entry.width);
          targetHeight = static_cast<uint32_t>(entry.height);
        }
      }
      file = new MediaFile(kDerivativeType_Video, targetWidth, targetHeight,
                           static_cast<uint32_t>(entry.bitrate), entry.label);
      file->setTranscodeRequired(false);
      break;
    }
    case kMediaType_Video:
    case kMediaType_TimeLapseVideo:
    case kMediaType_LoopedVideo: {
      std::vector<std::string> chapters{path};
      // If the source cannot be created or gives no usable size, 1920x1080 stands. The bitrate
      // comes from the item here; the table row supplies only the label.
      if (QVMediaVideoSource* source = QVMediaVideoSource::create(&chapters)) {
        uint32_t w = 0;
        uint32_t h = 0;
        if (source->getVideoDimensions(&w, &h) == 0 && w > 0 && h > 0) {
          width = w;
          height = h;
        }
        delete source;
      }
      file = new MediaFile(kDerivativeType_Video, width, height, item->getBitrate(), entry.label);
      file->setTranscodeRequired(false);
      break;
    }
    default:
      // No file has been allocated at this point, so nothing needs freeing.
      return nullptr;
  }
  file->setMediumFormat(item->getMediumFormat());
  return file;
}

void QVSharePluginInterface::processEvent(SharePluginItemUploadRequest* request) {
  // A null request, or one without a file, skips this check and goes to the base class.
  if (request && request->file && !FileExists(request->file->getFilePath().c_str())) {
    // The shared pointer is copied before the request is deleted, since the request's own
    // reference goes with it and the file is still needed below. On this path the request is
    // consumed here and must not reach the base class.
    const std::shared_ptr<MediaFile> file = request->file;
    delete request;
    finishCurrentFile(file, true, kMediaFileState_Error, kUploadError_FileNotFound);
    return;
  }
  SharePluginInterface::processEvent(request);
}
