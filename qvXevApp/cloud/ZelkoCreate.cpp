// Creation of the cloud records an upload needs: the medium (with its
// capture date, duration and Keymark moments), a derivative per media file
// and the user upload its parts are sent against.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "TranscodeRules.h"
#include "ZelkoSharePluginImpl.h"
#include "mediareader/FileIOFactory.h"
#include "mediareader/QVMediaFileReaderJPEG.h"
#include "mediareader/QVMediaFileReaderMOV.h"
#include "quicktime64/FileIO.h"
#include "qvLog.h"
#include "restclient/qvsdk_orvanta.h"
#include "share/MediaFile.h"
#include "share/UploadItem.h"

namespace {

// How one media type is described to the cloud, and which reader and keymark form it needs.
struct MediaKind {
  const char* type;
  const char* extension;
  bool movie;     // capture date from the movie header
  bool duration;  // source_duration sent, video moments
};

// Indexed directly by media type, so the order must follow the kMediaType values, with an entry
// for each one up to kMediaType_PhotoInVideoPhoto. Both lookups compare with that constant first;
// a new type needs a row here and a new bound there.
const MediaKind kKinds[] = {
    {"Photo", "jpg", false, false},        {"Video", "mp4", true, true},
    {"Burst", "jpg", false, false},        {"TimeLapse", "jpg", false, false},
    {"TimeLapseVideo", "mp4", true, true}, {"LoopedVideo", "mp4", true, true},
    {"Session", "ses", true, false},       {"Burst", "jpg", false, false},
    {"Photo", "jpg", false, false},        {"TimeLapse", "jpg", false, false},
    {"Photo", "jpg", false, false},
};

// gmtime_r fills a local struct, so calls on different threads do not share a buffer.
std::string utcNow() {
  char text[32] = "";
  const time_t now = time(nullptr);
  struct tm tmv;
  gmtime_r(&now, &tmv);
  strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tmv);
  return text;
}

// "a/b.jpg" with '/' gives "b.jpg"; a text without the separator comes back whole.
std::string afterLast(const std::string& text, char separator) {
  const size_t at = text.rfind(separator);
  return at == std::string::npos ? text : text.substr(at + 1);
}

// 2024 and 2000 are leap years, 1900 is not.
bool isLeapYear(long year) {
  return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

// Three numbers of "a<sep>b<sep>c", each read like strtol (0 without digits);
// the third from at most `lastWidth` characters.
void splitNumbers(const std::string& text, char separator, size_t lastWidth, long out[3]) {
  // Parts that are missing stay 0: "2021-05" split at '-' gives 2021, 5 and 0.
  out[0] = out[1] = out[2] = 0;
  out[0] = strtol(text.c_str(), nullptr, 10);
  const size_t first = text.find(separator);
  if (first == std::string::npos)
    return;
  out[1] = strtol(text.c_str() + first + 1, nullptr, 10);
  const size_t second = text.find(separator, first + 1);
  if (second == std::string::npos)
    return;
  out[2] = strtol(text.substr(second + 1, lastWidth).c_str(), nullptr, 10);
}

// The error code of a 422 answer's first error entry, 0 when there is none.
int firstErrorCode(const qvsdk_orvanta_response_header& header, const qvsdk_orvanta_error_item* errors,
                   int32_t count) {
  // The count is tested as well as the pointer, so errors[0] is read only when an entry exists.
  if (header.status != 422 || !errors || count <= 0)
    return 0;
  return errors[0].code;
}

}  // namespace

// Turns an EXIF date into the form sent to the cloud and pulls impossible values back into range.
// "2021:02:30 10:05:07" first becomes "2021-02-30T10:05:07"; as 2021 is no leap year, the day then
// drops to 28 and the result is "2021-02-28T10:05:07".
std::string normaliseCaptureDate(const std::string& exifDateTime) {
  std::string text = exifDateTime;
  // EXIF text may carry its terminating zero bytes inside the string. They are stripped first, so
  // that a field of nothing but zeros counts as empty.
  while (!text.empty() && text.back() == '\0')
    text.pop_back();
  if (text.empty())
    return text;
  // Stops after two colons, the ones inside an EXIF date, so those of the time survive for the
  // split below.
  for (int replaced = 0, at = 0; replaced < 2; ++replaced) {
    const size_t colon = text.find(':', at);
    if (colon == std::string::npos)
      break;
    text[colon] = '-';
    at = static_cast<int>(colon) + 1;
  }
  const size_t blank = text.find(' ');
  if (blank != std::string::npos)
    text[blank] = 'T';

  const size_t t = text.find('T');
  const std::string datePart = t == std::string::npos ? text : text.substr(0, t);
  const std::string timePart = t == std::string::npos ? text.substr(0, 8) : text.substr(t + 1, 8);
  long date[3];
  long clock[3];
  splitNumbers(datePart, '-', 3, date);
  splitNumbers(timePart, ':', 3, clock);
  long year = date[0], month = date[1], day = date[2];
  // A zero year or month, as in "0000:00:00 00:00:00", means no usable date. The text goes back
  // with its separators changed but its numbers unclamped.
  if (month == 0 || year == 0)
    return text;
  if (month > 12)
    month = 12;
  if (day <= 0)
    day = 1;
  // Pulls a day past the end of its month back to the last one: April 31 becomes April 30.
  switch (month) {
    case 2:
      // February 29 only exists in leap years.
      if (day > 29 || (day == 29 && !isLeapYear(year)))
        day = 28;
      break;
    case 4:
    case 6:
    case 9:
    case 11:
      if (day >= 30)
        day = 30;
      break;
    default:
      if (day > 31)
        day = 31;
      break;
  }
  // Hours are capped at 23, minutes and seconds at 59, so a leap second of 60 is written as 59.
  char out[128];
  snprintf(out, sizeof out, "%ld-%02ld-%02ldT%02ld:%02ld:%02ld", year, month, day,
           clock[0] < 23 ? clock[0] : 23, clock[1] < 59 ? clock[1] : 59, clock[2] < 59 ? clock[2] : 59);
  return out;
}

// The input counts seconds from 1904, of which 2082844800 lie before 1970. 2082844801 therefore
// gives "1970-01-01T00:00:01", and values up to the offset give the start of 1970 rather than a
// negative time. The result has no zone suffix, unlike that of utcNow.
std::string movieTimeToCaptureDate(uint32_t creationTime) {
  int64_t since1970 = creationTime > 2082844800u ? static_cast<int64_t>(creationTime) - 2082844800 : 0;
  // The 1904 seconds run to 2040, past a 32-bit time_t: a later date is
  // converted 28 years earlier, where the calendar repeats (1901 to 2099).
  int years = 0;
  if (since1970 > INT32_MAX) {
    // These are 28 years, or 10227 days of 86400 seconds. The largest input, 4294967295, leaves
    // 2212122495 and after this step 1328509695, which fits 32 bits; the years are put back once
    // the calendar fields are known.
    since1970 -= 883612800;
    years = 28;
  }
  const time_t seconds = static_cast<time_t>(since1970);
  struct tm tmv;
  gmtime_r(&seconds, &tmv);
  tmv.tm_year += years;
  char text[32] = "";
  strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &tmv);
  return text;
}

// The first source file dates the whole item. Types marked as movie in kKinds are read from the
// movie header, others from the JPEG date. A failed read gives an empty string, and createMedia
// goes on with a blank date.
std::string ZelkoSharePluginImpl::getCaptureDate(SimpleUploadItem* item) {
  const char* fn = "getCaptureDate";
  const uint32_t type = item->getMediaType();
  const std::string first = item->getSourceFileName(0);
  // The range test has to come first, as it guards the table index.
  if (type <= kMediaType_PhotoInVideoPhoto && kKinds[type].movie) {
    QVMediaFileReaderMOV* reader = createNewVideoReader(fileIOFactory, first);
    uint32_t created = 0;
    std::string date;
    // Zero is taken as "no date set"; converted, it would show up as 1970-01-01T00:00:00.
    if (reader->getCreationTime(&created) != 0 || created == 0) {
      cloudLog(1, "  [ERROR]: %s: VideoReader error, creation date will be blank\n", fn);
    } else {
      date = movieTimeToCaptureDate(created);
    }
    delete reader;
    return date;
  }
  if (!fileIOFactory) {
    cloudLog(1, "  [ERROR]: %s: JPEG reader error, creation date will be blank\n", fn);
    return "";
  }
  FileIO* file = fileIOFactory->open(first, "r");
  std::string dateTime;
  if (file) {
    auto* reader = new QVMediaFileReaderJPEG;
    // A file object can exist without being open, so the flag is tested before parsing. The date
    // is copied out before the reader is deleted, and the reader goes before the file it has
    // parsed.
    if (file->isOpenFlag() && reader->parse(file) == 0) {
      dateTime = reader->dateTime;
    }
    reader->close();
    delete reader;
    file->close();
    delete file;
  }
  return normaliseCaptureDate(dateTime);
}

// Adds up the lengths of all source files in milliseconds and returns the sum as decimal text, the
// form the create request takes.
std::string ZelkoSharePluginImpl::getVideoDuration(SimpleUploadItem* item) {
  const char* fn = "getVideoDuration";
  uint32_t total = 0;
  const uint32_t count = item->getSourceFileCount();
  for (uint32_t i = 0; i < count; ++i) {
    QVMediaFileReaderMOV* reader = createNewVideoReader(fileIOFactory, item->getSourceFileName(i));
    // Starts at zero because the result of getDuration is not tested: a reader that sets nothing
    // adds nothing to the total.
    double duration = 0.0;
    reader->getDuration(&duration);
    cloudLog(8, "   [INFO]: %s: video %d duration = %f\n", fn, static_cast<int>(i), duration * 1000);
    // Each file is cut to whole milliseconds before adding: two files of 1.0007 s count 1000 each
    // and give 2000, not 2001.
    total += static_cast<uint32_t>(duration * 1000);
    delete reader;
  }
  const std::string text = std::to_string(total);
  cloudLog(8, "   [INFO]: %s: total duration computed as %s\n", fn, text.c_str());
  return text;
}

// Registers the item as a medium in the cloud and stores the returned id and token on it.
// createDerivative, addMediumToCollection and uploadKeymarks read that id later, so this must
// succeed before any of them is of use.
UploadError ZelkoSharePluginImpl::createMedia(UploadItem* uploadItem, std::string title,
                                              std::string description, std::string location, std::string tags,
                                              std::string /*unused*/, uint32_t flag) {
  const char* fn = "createMedia";
  const std::string now = utcNow();
  auto* item = dynamic_cast<ZelkoUploadItem*>(uploadItem);
  if (!item) {
    cloudLog(1, "  [ERROR]: %s: source media wrong object type(should be ZelkoUploadItem)\n", fn);
    return kUploadError_InvalidParam;
  }
  const uint32_t type = item->getMediaType();
  // Guards the kKinds index below.
  if (type > kMediaType_PhotoInVideoPhoto) {
    cloudLog(1, "  [ERROR]: %s: %d invalid MediaType\n", fn, static_cast<int>(type));
    return kUploadError_UnsupportedMediaType;
  }
  const MediaKind& kind = kKinds[type];
  // These strings are held in named locals because the request stores bare pointers into them;
  // they must live until the create call has returned.
  const std::string captured = getCaptureDate(item);
  const std::string duration = kind.duration ? getVideoDuration(item) : std::string();
  const std::string filename = afterLast(item->getSourceFileName(0), '/');

  qvsdk_orvanta_media2_create_request request = {};
  request.captured_at = captured.c_str();
  request.client_updated_at = now.c_str();
  request.content_title = title.c_str();
  request.content_description = description.c_str();
  request.location_name = location.c_str();
  request.tags = tags.c_str();
  request.content_source = contentSource.empty() ? nullptr : contentSource.c_str();
  request.file_extension = kind.extension;
  request.filename = filename.c_str();
  request.type = kind.type;
  // Null for types without a duration, where an empty string would still be a value.
  request.source_duration = kind.duration ? duration.c_str() : nullptr;
  // The request's flag is its sharing level: 0 shows the medium on the
  // user's public profile (the upload controller shares with 2).
  request.on_public_profile = flag == 0 ? 1 : 0;
  request.revision_number = -1;
  qvsdk_orvanta_media2_create_response* response = nullptr;
  const int rc = qvsdk_orvanta_media2_create_v2(settings, &request, &response);
  if (rc != 0) {
    UploadError result = kUploadError_Create;
    // A failed call may still bring an answer. Its first error code refines the result, but only
    // for status 422; with other statuses or unlisted codes it stays kUploadError_Create.
    if (response) {
      switch (firstErrorCode(response->header, response->errors, response->num_errors)) {
        case 1003:
          result = kUploadError_BadMediaMetadata;
          break;
        case 5009:
          result = kUploadError_DuplicateRequest;
          break;
        case 5011:
          result = kUploadError_UnsupportedMediaType;
          break;
        case 6104:
          result = kUploadError_CloudQuotaExceeded;
          break;
        default:
          break;
      }
    }
    cloudLog(1, "  [ERROR]: %s: media create err %d\n", fn, rc);
    qvsdk_orvanta_media2_create_response_destroy(response);
    return result;
  }
  // A medium without an id cannot carry derivatives: a failure, never an
  // empty id stored on the item.
  if (!response || !response->medium.id || !response->medium.id[0]) {
    cloudLog(1, "  [ERROR]: %s: media create answer holds no medium id\n", fn);
    qvsdk_orvanta_media2_create_response_destroy(response);
    return kUploadError_Create;
  }
  cloudLog(8, "   [INFO]: %s: Created Media with medium id = [%s]\n", fn,
           qvLogEscape(response->medium.id).c_str());
  // Id and token are handed over before the response that holds their characters is destroyed.
  item->setMediumId(response->medium.id);
  item->setMediumToken(response->medium.token ? response->medium.token : "");
  qvsdk_orvanta_media2_create_response_destroy(response);
  // Needs the medium id set above. Its failures are logged there and do not change the result, so
  // a medium without its moments still counts as created. Session files are not searched for
  // keymarks.
  if (type != kMediaType_SessionFile) {
    uploadKeymarks(item, kind.duration);
  }
  return kUploadError_None;
}

// Registers one media file as a derivative of its item's medium and stores the new id on the file,
// where createUpload picks it up. The item must already have its medium id. Returns 0 on success,
// -3 for an unusable item or file type, -34 for an answer without an id, and otherwise the
// client's own code.
int ZelkoSharePluginImpl::createDerivative(MediaFile* file) {
  const char* fn = "createDerivative";
  const std::string now = utcNow();
  // Held until the end so that the raw item pointer stays valid.
  const std::shared_ptr<UploadItem> owner = file->getSourceMedia();
  auto* item = dynamic_cast<ZelkoUploadItem*>(owner.get());
  if (!item) {
    cloudLog(1, "  [ERROR]: %s: source media wrong object type(should be ZelkoUploadItem) file %s\n", fn,
             qvLogEscape(file->getFilePath()).c_str());
    return -3;
  }
  std::string type;
  std::string extension;
  // Tested before the derivative type: a file that needs no transcode is the source itself, be it
  // image or video. "clip.MP4" gives the extension "mp4", and a name without one falls back to
  // "mp4".
  if (!file->isTranscodeRequired()) {
    type = "Source";
    const std::string name = item->getSourceFileName(0);
    const size_t dot = name.rfind('.');
    extension = dot == std::string::npos ? std::string() : name.substr(dot + 1);
    for (char& c : extension)
      c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    if (extension.empty())
      extension = "mp4";
  } else if (file->getDerivativeType() == kDerivativeType_Image) {
    type = "ProxyPhoto";
    extension = "jpg";
  } else if (file->getDerivativeType() == kDerivativeType_Video) {
    type = "ProxyVideo";
    extension = "mp4";
  } else {
    cloudLog(1, "  [ERROR]: %s: %d invalid mediaFile type\n", fn,
             static_cast<int>(file->getDerivativeType()));
    return -3;
  }
  const auto rate = file->getFrameRate();
  const std::string zumi = file->getDerivativeZumi();
  const std::string label = file->getLabel();
  const std::string medium = item->getMediumId();
  const std::string source = getTranscodeSource();
  qvsdk_orvanta_media2_derivative_create_request request = {};
  request.available = 0;
  request.bitrate = static_cast<int32_t>(file->getBitrate());
  request.camera_positions = "default";
  request.client_updated_at = now.c_str();
  request.file_extension = extension.c_str();
  // The rate is a numerator and a denominator: 30000 and 1001 give about 29.97. A zero denominator
  // is sent as 0.0 instead of being divided by.
  request.fps = rate.second == 0 ? 0.0 : static_cast<double>(rate.first) / static_cast<double>(rate.second);
  request.zumi = zumi.c_str();
  request.height = static_cast<int32_t>(file->getHeight());
  request.width = static_cast<int32_t>(file->getWidth());
  request.item_count = static_cast<int32_t>(getDerivativeItemCount(file));
  request.label = label.c_str();
  request.medium_id = medium.c_str();
  request.revision_number = -1;
  request.transcode_source = source.c_str();
  request.type = type.c_str();
  qvsdk_orvanta_media2_derivative_create_response* response = nullptr;
  int rc = qvsdk_orvanta_media2_derivative_create_v2(settings, &request, &response);
  // Success without an id is turned into an error, so that the shared branch below frees the
  // answer and no empty id reaches the file.
  if (rc == 0 && (!response || !response->derivative.id || !response->derivative.id[0])) {
    cloudLog(1, "  [ERROR]: %s: derivative answer holds no id\n", fn);
    rc = -34;
  }
  if (rc != 0) {
    cloudLog(1, "  [ERROR]: %s: mediaFile create err %d\n", fn, rc);
    qvsdk_orvanta_media2_derivative_create_response_destroy(response);
    return rc;
  }
  file->setDerivativeId(response->derivative.id, true);
  qvsdk_orvanta_media2_derivative_create_response_destroy(response);
  return 0;
}

// Opens the upload that the file's parts are sent against and stores its id on the file.
// createDerivative must have run first, because the request names the derivative by the id kept
// there.
UploadError ZelkoSharePluginImpl::createUpload(MediaFile* file) {
  const char* fn = "createUpload";
  if (!dynamic_cast<ZelkoUploadItem*>(file->getSourceMedia().get())) {
    cloudLog(1, "  [ERROR]: %s: source media wrong object type(should be ZelkoUploadItem) file %s\n", fn,
             qvLogEscape(file->getFilePath()).c_str());
    return kUploadError_InvalidParam;
  }
  const std::string derivative = file->getDerivativeId();
  const std::string position = file->getCameraPosition();
  const std::string source = getTranscodeSource();
  // The item number is sent plus one, so item 0 goes out as 1. The three strings are named locals,
  // as the request only points into them.
  qvsdk_orvanta_media2_upload_create_request request = {
      derivative.c_str(), static_cast<int32_t>(file->getItemNumber() + 1), position.c_str(), source.c_str()};
  qvsdk_orvanta_media2_upload_create_response* response = nullptr;
  const int rc = qvsdk_orvanta_media2_upload_create_v2(settings, &request, &response);
  // Both a zero rc and a non-empty id are needed. An answer that lacks the id falls through to the
  // failure path and returns kUploadError_Create.
  if (rc == 0 && response && response->id && response->id[0]) {
    file->setUploadId(response->id);
    qvsdk_orvanta_media2_upload_create_response_destroy(response);
    return kUploadError_None;
  }
  UploadError result = kUploadError_Create;
  if (rc != 0 && response) {
    // Gives the caller a reason it can act on: 6103, for example, becomes kUploadError_APIBusy,
    // while an unlisted code keeps the general error.
    switch (firstErrorCode(response->header, response->errors, response->num_errors)) {
      case 6101:
        result = kUploadError_TryItemLater;
        break;
      case 6102:
        result = kUploadError_DuplicateRequest;
        break;
      case 6103:
        result = kUploadError_APIBusy;
        break;
      case 6104:
        result = kUploadError_CloudQuotaExceeded;
        break;
      default:
        break;
    }
  }
  // Freed only now, since the switch above still reads its error entries.
  qvsdk_orvanta_media2_upload_create_response_destroy(response);
  if (rc == 0) {
    cloudLog(1, "  [ERROR]: %s: upload create answer holds no id\n", fn);
  } else {
    cloudLog(1, "  [ERROR]: %s: upload create err %d\n", fn, rc);
  }
  return result;
}

// Collects the keymarks of all source files and sends them as one moment request. Videos give
// times in milliseconds from the start of the first file, photos give positions in the list of
// files. Nothing is returned: a failed request is only logged.
void ZelkoSharePluginImpl::uploadKeymarks(UploadItem* uploadItem, bool video) {
  const char* fn = "uploadKeymarks";
  auto* item = dynamic_cast<ZelkoUploadItem*>(uploadItem);
  if (!item)
    return;
  // Upper limit for the whole item, not per file; marks beyond it are dropped.
  const size_t kMaxTags = 500;
  std::vector<int32_t> values;
  const uint32_t count = item->getSourceFileCount();
  if (video) {
    // Length of the files already read, which places each mark on one common time line. A mark at
    // 2000 ms in the second file, after a first file of 60 s, is sent as 62000.
    double offset = 0.0;
    for (uint32_t k = 0; k < count; ++k) {
      const std::string name = item->getSourceFileName(k);
      QVMediaFileReaderMOV* reader = createNewVideoReader(fileIOFactory, name);
      uint32_t tags = 0;
      reader->getKeymarkCount(&tags);
      cloudLog(8, "   [INFO]: %s: %d keymark tags found\n", fn, static_cast<int>(tags));
      for (uint32_t j = 0; j < tags && values.size() < kMaxTags; ++j) {
        uint32_t ms = 0;
        // getKeymark takes an 8-bit index, so 256 would wrap round to 0 and read the first mark
        // again. A bad index or a failed read ends this file only; its duration is still added and
        // the next file is read.
        if (j > 255 || reader->getKeymark(static_cast<uint8_t>(j), &ms) != 0) {
          cloudLog(1, "  [ERROR]: Could not get keymark tag index %d from file %s\n", static_cast<int>(j),
                   qvLogEscape(name).c_str());
          break;
        }
        values.push_back(static_cast<int32_t>(static_cast<uint32_t>(ms + offset)));
      }
      double duration = 0.0;
      reader->getDuration(&duration);
      // Kept as a double, so fractions of a millisecond are not lost from file to file.
      offset += duration * 1000;
      delete reader;
    }
  } else {
    for (uint32_t i = 0; i < count; ++i) {
      QVMediaFileReaderJPEG reader;
      if (reader.open(item->getSourceFileName(i)) != 0) {
        // A photo that cannot be opened is passed over but keeps its place in the count, so the
        // positions of later photos stay right.
        continue;
      }
      uint8_t flag = 0;
      if (reader.getKeymark(&flag) == 0 && flag && values.size() < kMaxTags) {
        // Positions start at 1: a mark on the first photo is sent as 1.
        values.push_back(static_cast<int32_t>(i + 1));
      }
      reader.close();
    }
  }
  // Without any marks no request is made.
  if (values.empty())
    return;
  cloudLog(8, "   [INFO]: %s: %d registering keymark tags with Orvanta\n", fn,
           static_cast<int>(values.size()));
  const std::string medium = item->getMediumId();
  qvsdk_orvanta_media2_moment_create_request request = {};
  request.medium_id = medium.c_str();
  // One of the two arrays is filled; the other keeps the null pointer and zero count from the
  // initialiser. Both point into values, which must not change before the call returns.
  if (video) {
    request.times = values.data();
    request.num_times = static_cast<int32_t>(values.size());
  } else {
    request.frames = values.data();
    request.num_frames = static_cast<int32_t>(values.size());
  }
  qvsdk_orvanta_media2_moment_create_response* response = nullptr;
  if (qvsdk_orvanta_media2_moment_create_v2(settings, &request, &response) != 0) {
    cloudLog(1, "  [ERROR]: Could not create %d Keymark tags for mediumId [%s]\n",
             static_cast<int>(values.size()), qvLogEscape(medium).c_str());
  }
  qvsdk_orvanta_media2_moment_create_response_destroy(response);
}
