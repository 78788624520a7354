// The share service's request intake, item processing, media metadata and
// size estimates: a share request becomes an upload item, the item's files
// get their callbacks and sizes and go to the transcoder or the upload
// thread of their destination.
#include <chrono>
#include <climits>
#include <cstdlib>
#include <memory>
#include <thread>

#include "ShareLog.h"
#include "cloud/ZUMICalculator.h"
#include "mediareader/QVMediaFileReaderJPEG.h"
#include "mediareader/QVMediaVideoSource.h"
#include "qvLog.h"
#include "share/FileHandle.h"
#include "share/ShareService.h"

using sharelog::kModule;
using sharelog::log;

namespace {

// Highest bitrate, in bits per second, at which a ready-made file may replace a transcode. The
// limit itself passes: 31457280 is accepted, 31457281 is not.
constexpr uint32_t kPreTranscodedBitrateLimit = 31457280;

bool isVideoType(uint32_t type) {
  return type == kMediaType_Video || type == kMediaType_TimeLapseVideo || type == kMediaType_LoopedVideo;
}

// A range test, so it depends on the order of the enum: a type numbered up to
// kMediaType_PhotoInVideoPhoto counts as a photo unless it is excluded here.
bool isPhotoType(uint32_t type) {
  return type <= kMediaType_PhotoInVideoPhoto && !isVideoType(type) && type != kMediaType_SessionFile;
}

// Types made of several source files. estimateFileSize sizes them by the number of files, since
// there is no movie whose duration could be read.
bool isSequenceType(uint32_t type) {
  return type == kMediaType_Burst || type == kMediaType_TimeLapse || type == kMediaType_ContinuousPhoto ||
         type == kMediaType_NightLapsePhoto;
}

// The result 0 is ambiguous, so ok tells an empty file (true) from one that could not be opened or
// measured (false). The handle is closed in both cases once it was opened.
uint64_t fileSizeOf(const std::string& path, bool* ok) {
  zcore_file_t* handle = nullptr;
  uint64_t size = 0;
  *ok = false;
  if (FileHandleOpen(&handle, path.c_str(), 1) == 0 && handle) {
    *ok = zcore_file_size(handle, &size) == 0;
    FileHandleClose(handle);
  }
  return *ok ? size : 0;
}

// Duration in seconds of a movie, 0 when it does not open.
bool videoDuration(const std::string& path, double* seconds) {
  // On failure the function returns false and leaves *seconds as the caller set it.
  std::vector<std::string> chapters{path};
  std::unique_ptr<QVMediaVideoSource> source(QVMediaVideoSource::create(&chapters));
  if (!source) {
    return false;
  }
  *seconds = source->getDuration();
  return true;
}

// Whether a component of `path` is "..", the only name that climbs out of a
// folder ("a..MP4" does not).
bool hasParentComponent(const std::string& path) {
  size_t start = 0;
  // Walks the path component by component. In "DCIM/../x" the second one runs from 5 to 7, has
  // length 2 and equals "..", so the answer is true. The condition includes start == size, which
  // covers an empty path or a trailing slash; after the last component start is size + 1 and the
  // loop ends.
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) {
      end = path.size();
    }
    if (end - start == 2 && path.compare(start, 2, "..") == 0) {
      return true;
    }
    start = end + 1;
  }
  return false;
}

// A collection has no source files of its own, so it yields an empty name here and a count of 0 in
// fileCountOf.
std::string fileNameOf(UploadItem* item, uint32_t index) {
  auto* simple = dynamic_cast<SimpleUploadItem*>(item);
  return simple ? simple->getSourceFileName(index) : std::string();
}

uint32_t fileCountOf(UploadItem* item) {
  auto* simple = dynamic_cast<SimpleUploadItem*>(item);
  return simple ? simple->getSourceFileCount() : 0;
}

}  // namespace

// Only a movie that does not open is an error. For other types the function returns
// kUploadError_None even if nothing could be read, and the outputs keep the values the caller gave
// them, so callers must initialise them.
UploadError getMediaMetadata(uint32_t mediaType, const std::string& path, uint32_t& width, uint32_t& height,
                             uint32_t& bitrate, std::pair<uint32_t, uint32_t>& frameRate) {
  if (isVideoType(mediaType)) {
    std::vector<std::string> chapters{path};
    std::unique_ptr<QVMediaVideoSource> source(QVMediaVideoSource::create(&chapters));
    if (!source) {
      log(1, "  [ERROR]: %s: Error opening QVMediaVideoSource on %s\n", "getMediaMetadata",
          qvLogEscape(path).c_str());
      return kUploadError_ProcessUploadError;
    }
    source->getDimensions(&width, &height);
    uint32_t ticks = 0;
    uint32_t scale = 0;
    source->getFrameDuration(&ticks, &scale);
    // Frames per second is scale divided by ticks: a frame lasting 1001 ticks at a scale of 30000
    // gives 30000/1001, about 29.97.
    std::pair<uint32_t, uint32_t> rate(scale, ticks);
    // A frame duration of 0 would put a zero in the denominator; 0/1 keeps the fraction valid and
    // means an unknown rate.
    if (ticks == 0) {
      log(2, "[WARNING]: %s: Reported video rate == 0, scale/rate (%d/%d) invalid, defaulting FPS to 0\n",
          "getMediaMetadata", static_cast<int>(scale), static_cast<int>(ticks));
      rate = {0, 1};
    }
    const double duration = source->getDuration();
    source.reset();
    bool ok = false;
    const uint64_t size = fileSizeOf(path, &ok);
    if (!ok) {
      log(2, "[WARNING]: %s: Error getting filesize, using 0 \n", "getMediaMetadata");
    }
    // Without a positive duration bitrate keeps the caller's value. Otherwise the size is cut to
    // whole thousands of bytes first: 12345678 bytes over 10 seconds give 12345 * 8 = 98760,
    // divided by 10 and times 1000, so 9876000 bits per second.
    if (duration > 0) {
      // A duration too short for the file's size would give more than 32
      // bits: the largest bitrate stands for it, which no limit accepts.
      const double rate = static_cast<double>(size / 1000 * 8) / duration * 1000.0;
      bitrate = rate < 4294967295.0 ? static_cast<uint32_t>(rate) : UINT32_MAX;
    }
    log(8, "   [INFO]: %s: Metadat for video (%d/%d) fps(%d/%d) bitrate %d\n", "getMediaMetadata",
        static_cast<int>(width), static_cast<int>(height), static_cast<int>(rate.first),
        static_cast<int>(rate.second), static_cast<int>(bitrate));
    frameRate = rate;
    return kUploadError_None;
  }
  if (isPhotoType(mediaType)) {
    QVMediaFileReaderJPEG reader;
    // A photo that cannot be opened or measured is tolerated; width and height then stay as they
    // were.
    if (reader.open(path) == 0) {
      int32_t w = 0;
      int32_t h = 0;
      if (reader.getDimensions(&w, &h) == 0) {
        width = static_cast<uint32_t>(w);
        height = static_cast<uint32_t>(h);
      }
      reader.close();
    }
  }
  return kUploadError_None;
}

// Reads the first source file only, and only while the width or the height is still 0, so calling
// it again for an item that is already measured costs nothing.
UploadError setMediaMetadata(SingleUploadItem* item) {
  zcore::Tracer trace(kModule, 32, "UploadError setMediaMetadata(SingleUploadItem*)");
  if (item->getWidth() != 0 && item->getHeight() != 0) {
    return kUploadError_None;
  }
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t bitrate = 0;
  std::pair<uint32_t, uint32_t> rate(30000, 1001);
  const uint32_t type = item->getMediaType();
  const UploadError err = getMediaMetadata(type, fileNameOf(item, 0), width, height, bitrate, rate);
  if (err != kUploadError_None) {
    return err;
  }
  // Types that are neither video nor photo, such as a session file, keep their dimensions
  // untouched. Bitrate and frame rate are set for movies alone.
  if (isVideoType(type) || isPhotoType(type)) {
    item->setWidth(width);
    item->setHeight(height);
  }
  if (isVideoType(type)) {
    item->setBitrate(bitrate);
    item->setFrameRate(rate.first, rate.second);
  }
  return kUploadError_None;
}

// Lets movies that are already transcoded stand in for the derivatives of a single video item. The
// list is accepted or dropped as a whole: one missing path, one path outside the media root, or a
// count that differs from the item's source files leaves all derivatives to the transcoder. An
// empty list, as a retry passes it, changes nothing.
void usePreTranscodedFiles(ShareServiceImpl* service, UploadItem* item, std::vector<MediaFile*> files,
                           std::vector<std::string> preTranscoded) {
  if (preTranscoded.empty() || item->isCollection()) {
    return;
  }
  for (const std::string& path : preTranscoded) {
    // Only the card's own media, never a file elsewhere.
    if (!FileExists(path.c_str()) || !service->isMediaPath(path)) {
      return;
    }
  }
  auto* single = dynamic_cast<SingleUploadItem*>(item);
  if (!single || fileCountOf(item) != preTranscoded.size() || !isVideoType(single->getMediaType()) ||
      files.empty()) {
    return;
  }
  // From here on the choice is made per file: one that is skipped is still transcoded while its
  // siblings use their ready-made movies. The item number picks the path, so the list must be in
  // the order of the source files.
  for (MediaFile* file : files) {
    if (file->getDerivativeType() != kDerivativeType_Video || file->getItemNumber() >= preTranscoded.size()) {
      continue;
    }
    const std::string& path = preTranscoded[file->getItemNumber()];
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t bitrate = 0;
    std::pair<uint32_t, uint32_t> rate(30000, 1001);
    if (getMediaMetadata(single->getMediaType(), path, width, height, bitrate, rate) != kUploadError_None) {
      continue;
    }
    if (bitrate > kPreTranscodedBitrateLimit) {
      continue;
    }
    // This flag makes processUploadItem bypass the transcoder and keep the path set below, and
    // makes estimateFileSize measure that file instead of calculating from a bitrate.
    file->setSourceUsedAsDerivative(true);
    file->setWidth(width);
    file->setHeight(height);
    file->setBitrate(bitrate);
    file->setFrameRate(rate.first, rate.second);
    file->setFilePath(path);
  }
}

// Returns bytes. A file that exists already is measured; one that is yet to be transcoded is
// calculated from its dimensions or bitrate. 0 stands for an unknown size as well, for instance
// when the source movie does not open.
uint64_t estimateFileSize(MediaFile* file) {
  const std::shared_ptr<UploadItem> held = file->getSourceMedia();
  UploadItem* owner = held.get();
  std::string path;
  bool havePath = false;
  if (file->getLabel() == MediaFile::MediumFormat_Source && owner) {
    path = fileNameOf(owner, file->getItemNumber());
    havePath = true;
  } else if (file->isSourceUsedAsDerivative()) {
    path = file->getFilePath();
    havePath = true;
  }
  if (havePath) {
    bool ok = false;
    // A failed measurement is not told apart from an empty file; both give 0.
    return fileSizeOf(path, &ok);
  }
  // Widened to 64 bits before multiplying, because bitrate times duration, and for large images
  // width times height times 3, can exceed 32 bits.
  const uint64_t w = file->getWidth();
  const uint64_t h = file->getHeight();
  const uint64_t b = file->getBitrate();
  // Three tenths of a byte per pixel: 4000 x 3000 gives 36000000 / 10 = 3600000 bytes.
  if (file->getDerivativeType() == kDerivativeType_Image) {
    return (3 * w * h) / 10;
  }
  auto* single = dynamic_cast<SingleUploadItem*>(owner);
  if (file->getDerivativeType() != kDerivativeType_Video || !single) {
    return 0;
  }
  if (isSequenceType(single->getMediaType())) {
    // Proportional to the number of source files, plus a tenth: a bitrate of 15000000 and 120
    // files give 1800000000 / 240 = 7500000, and with the tenth 8250000 bytes.
    const uint64_t t = (b * fileCountOf(owner)) / 240;
    return t + t / 10;
  }
  double duration = 0;
  if (!videoDuration(fileNameOf(owner, 0), &duration)) {
    return 0;
  }
  // The duration is cut to whole seconds and a tenth is added at the end: 20000000 bits per second
  // over 12.7 seconds count as 12 seconds, so 240000000 / 8 = 30000000, and 33000000 bytes are
  // returned.
  const uint64_t t = (b * static_cast<uint64_t>(duration)) / 8;
  return t + t / 10;
}

// Tells whether a path names something below the media root. Both sides are resolved with
// realpath, so a symbolic link counts by its target. realpath also fails for a path that does not
// exist, so a missing file gives false; callers that need to tell the two apart check for
// existence first.
bool ShareServiceImpl::isMediaPath(const std::string& path) {
  if (path.empty() || hasParentComponent(path)) {
    return false;
  }
  char* root = realpath(mMediaRoot.c_str(), nullptr);
  char* real = realpath(path.c_str(), nullptr);
  bool inside = false;
  if (root && real) {
    const std::string r(root);
    const std::string p(real);
    // The slash test keeps a sibling with the same prefix out. With the root "/sd", "/sd2/a.MP4"
    // matches the first three characters but has '2' at index 3, while "/sd/a.MP4" has '/' there
    // and passes. The length test rejects the root itself.
    inside = p.size() > r.size() + 1 && p.compare(0, r.size(), r) == 0 && p[r.size()] == '/';
  }
  // realpath allocates its results with malloc when given no buffer, so both must be freed here;
  // free accepts the null of a failed call.
  free(root);
  free(real);
  return inside;
}

// Waits between two attempts and says whether another one may follow. The stop flags are read
// before and after the sleep, but the sleep itself is not cut short, so a stop can take up to
// mRetrySleepMs to be noticed. With pauseStops false a pause does not end the retries.
bool ShareServiceImpl::sleepUnlessStopped(bool pauseStops) {
  auto stopped = [&] { return mTerminateRequested || (pauseStops && mPauseRequested); };
  if (stopped()) {
    return false;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(mRetrySleepMs));
  return !stopped();
}

// Turns a request into an item that is not yet in the queue. The callbacks are moved out of the
// request, so a request can be converted only once. Returns null for a null request, an unknown
// kind, or a kind that does not match the request's class.
std::shared_ptr<UploadItem> ShareServiceImpl::createUploadItemFromRequest(ShareServiceItem* request) {
  zcore::Tracer trace(kModule, 32,
                      "UploadItem* ShareServiceImpl::createUploadItemFromRequest(ShareServiceItem*)");
  if (!request) {
    return nullptr;
  }
  // Builds one media item, used for a single share and for each member of a collection. It returns
  // a bare pointer that the caller must give an owner at once: a shared_ptr or the collection.
  auto makeMember = [&](const MediaShareInfo& info, const std::string& title, const std::string& description,
                        const std::string& activities, const std::string& location,
                        const std::string& equipment, SharingLevel level) -> SimpleUploadItem* {
    SimpleUploadItem* item;
    // Only items of destination 0 carry the equipment; for the others that argument is dropped.
    if (request->type == 0) {
      item = new ZelkoUploadItem(request->type, title, description, activities, location, equipment, level,
                                 info);
    } else {
      item = new SimpleUploadItem(request->type, title, description, activities, location, level, info);
    }
    // A ZUMI supplied by the client saves reading the file. Without one, and without a first file
    // below the media root, the ZUMI stays empty, and checkAndExtractMetaData later refuses the
    // item.
    if (!info.zumi.empty()) {
      item->setZumi(info.zumi);
    } else if (!info.fileNames.empty() && isMediaPath(info.fileNames[0])) {
      // Only files of the card are read; the others are refused later.
      ZUMICalculator calculator;
      std::string zumi;
      calculator.calculate(info.fileNames[0], &zumi, false);
      item->setZumi(zumi);
    }
    item->setUserId(getUserId(request->type));
    item->setService(this);
    item->setMediaSubtype(info.mediaSubtype);
    item->setHasTelemetry(info.hasTelemetry);
    return item;
  };
  // Request kinds are numbered differently from item kinds: here 1 is a collection, while an item
  // that is a collection answers 2.
  if (request->getKind() == 0) {
    auto* single = dynamic_cast<SingleItemShareRequest*>(request);
    if (!single) {
      return nullptr;
    }
    std::shared_ptr<SimpleUploadItem> item(makeMember(single->info, single->title, single->description,
                                                      single->activities, single->location, single->equipment,
                                                      single->level));
    item->setCallbacks(std::move(single->callbacks));
    item->setJobId(single->jobId);
    item->setPriority(single->priority);
    return item;
  }
  if (request->getKind() == 1) {
    auto* collectionRequest = dynamic_cast<CollectionShareRequest*>(request);
    if (!collectionRequest) {
      return nullptr;
    }
    auto collection = std::make_shared<MediaUploadCollection>(
        request->type, request->title, collectionRequest->level, request->description, request->activities);
    collection->setCallbacks(std::move(collectionRequest->callbacks));
    collection->setJobId(request->jobId);
    collection->setUserId(getUserId(request->type));
    collection->setService(this);
    for (const MediaShareInfo& info : collectionRequest->media) {
      // Members share the collection's title and level but get no callbacks and no job id; the
      // client follows the collection as one job.
      collection->addItem(makeMember(info, request->title, "", "", "", "", collectionRequest->level));
    }
    return collection;
  }
  return nullptr;
}

// Takes ownership of the request and frees it on each path. Its steps are: build the item, check
// the destination, cancel a weaker duplicate, queue the item, create the cloud collection if it is
// one, then process it.
void ShareServiceImpl::processRequest(ShareServiceItem* request) {
  zcore::Tracer trace(kModule, 32, "virtual void ShareServiceImpl::processEvent(ShareServiceItem*)");
  std::unique_ptr<ShareServiceItem> owned(request);
  // The whole intake holds the global lock, the cancel of a weaker item
  // included: a cancel waits only for a running transfer or transcode.
  zcore::AutoLock guard(&mGlobalLock);
  const std::shared_ptr<UploadItem> item = createUploadItemFromRequest(request);
  if (!item) {
    log(1, "  [ERROR]: NULL UploadItem created from ShareServiceItem\n");
    return;
  }
  if (!getPlugin(item->getShareServiceType())) {
    // No such destination: refused, reported, freed.
    log(1, "  [ERROR]: Share request [%s] for unknown destination [%u] refused\n", item->getJobId().c_str(),
        item->getShareServiceType());
    item->setState(kUploadStatus_Error, kUploadError_InvalidParam);
    return;
  }
  std::vector<std::string> preTranscoded;
  if (auto* single = dynamic_cast<SingleItemShareRequest*>(request)) {
    // Copied because the request is freed before processUploadItem needs the list.
    preTranscoded = single->info.preTranscodedFileNames;
    auto* newItem = dynamic_cast<SingleUploadItem*>(item.get());
    const std::string zumi = newItem ? newItem->getZumi() : std::string();
    // Without a ZUMI any other ZUMI-less item would match: no check. A
    // request that is refused below for its missing file names must not
    // cost an older item its upload either.
    if (request->type == 0 && !zumi.empty() && !item->isFileNameMissing()) {
      // A collection member found here is cancelled by its own job id,
      // which names no job: the collection goes on.
      UploadItem* existing = mQueue.findItem(zumi, 0, item->getUserId());
      // A queued item of the same user with the same ZUMI gives way only to a strictly higher
      // priority: 10 yields to 50, but 50 beside 50 stays. It is also left alone while its ZUMI is
      // the one the controller is working on or is queued for upload, so that work under way is
      // not thrown away.
      if (existing && existing->getPriority() < item->getPriority() && mController.getCurrentZumi() != zumi &&
          !getPlugin(0)->isUploadQueued(zumi)) {
        // cancelUpload takes the global lock that this function already holds, so the lock has to
        // be recursive. processUploadItem and cancelItem rely on the same property.
        cancelUpload(existing->getJobId());
      }
    }
  }
  // The request, and with it the pointers cast from it above, is gone from here on; what follows
  // may use only the item and the copied list.
  owned.reset();
  // Queued before the checks below, so a status query made on their error reports can still find
  // the job.
  mQueue.addItem(item);
  if (item->isFileNameMissing()) {
    log(2, "[WARNING]: Rejecting Share request, one or more filenames are missing\n");
    item->setState(kUploadStatus_Error, kUploadError_MissingFilename);
    deleteAndRemoveItem(item.get());
    return;
  }
  if (item->getKind() == 2) {
    const UploadError err = createCollection(item.get());
    if (err != kUploadError_None) {
      // The item stays in the queue in its error state. It has no media files yet, so retryUpload
      // creates the cloud collection anew and processes the item again.
      item->setState(kUploadStatus_Error, err);
      return;
    }
  }
  processUploadItem(item.get(), preTranscoded);
}

// Existence is tested first because isMediaPath is false for a missing file too; the order is what
// separates kUploadError_FileNotFound from kUploadError_InvalidParam. An item without source files
// passes.
UploadError ShareServiceImpl::checkFilesExist(UploadItem* item) {
  const uint32_t count = fileCountOf(item);
  for (uint32_t i = 0; i < count; ++i) {
    const std::string name = fileNameOf(item, i);
    if (!FileExists(name.c_str())) {
      return kUploadError_FileNotFound;
    }
    // Requests may only upload the card's media (no key store, no
    // configuration): a path out of it is refused.
    if (!isMediaPath(name)) {
      log(1, "  [ERROR]: %s: [%s] is not a file of the media card\n", "checkFilesExist",
          qvLogEscape(name).c_str());
      return kUploadError_InvalidParam;
    }
  }
  return kUploadError_None;
}

// Checks an item, or each member of a collection, before a derivative list is requested. The first
// member that fails decides the result for the whole collection, and the members after it are not
// looked at.
UploadError ShareServiceImpl::checkAndExtractMetaData(UploadItem* item) {
  zcore::Tracer trace(kModule, 32, "UploadError ShareServiceImpl::checkAndExtractMetaData(UploadItem*)");
  auto checkOne = [&](SingleUploadItem* single) {
    UploadError err = checkFilesExist(single);
    if (err != kUploadError_None) {
      return err;
    }
    // Comes after the file check, because an item whose file is missing or outside the media root
    // usually has no ZUMI either, and the client would otherwise hear the less precise error.
    if (single->getZumi().empty()) {
      return kUploadError_ZUMI;
    }
    // Reading the metadata gets one second attempt, and a second failure does not stop the item:
    // its dimensions simply remain unset.
    if (setMediaMetadata(single) != kUploadError_None) {
      setMediaMetadata(single);
    }
    return kUploadError_None;
  };
  if (item->getKind() == 2) {
    auto* collection = dynamic_cast<MediaUploadCollection*>(item);
    if (!collection) {
      log(1, "  [ERROR]: %s: upItem wrong object type(should be MediaUploadCollection) \n",
          "checkAndExtractMetaData");
      return kUploadError_InvalidParam;
    }
    for (uint32_t i = 0; i < collection->getItemCount(); ++i) {
      if (SingleUploadItem* member = collection->getItem(i)) {
        const UploadError err = checkOne(member);
        if (err != kUploadError_None) {
          return err;
        }
      }
    }
    return kUploadError_None;
  }
  auto* single = dynamic_cast<SingleUploadItem*>(item);
  if (!single) {
    log(1, "  [ERROR]: %s: upItem wrong object type(should be SingleUploadItem) \n",
        "checkAndExtractMetaData");
    return kUploadError_InvalidParam;
  }
  return checkOne(single);
}

namespace {

// The derivative list of the item, retried while the cloud's rules are
// missing or failing.
UploadError fetchDerivatives(ShareServiceImpl* service, UploadItem* item, std::vector<MediaFile*>& files,
                             const std::function<bool()>& mayRetry) {
  // Destinations whose plug-in is not a QVSharePluginInterface cannot supply a derivative list and
  // are refused.
  auto* plugin = dynamic_cast<QVSharePluginInterface*>(service->getPlugin(item->getShareServiceType()));
  if (!plugin) {
    return kUploadError_InvalidParam;
  }
  UploadError err = kUploadError_None;
  for (int attempt = 1; attempt <= 5; ++attempt) {
    err = plugin->getAndFillDerivativeList(item, files);
    if (err == kUploadError_None) {
      break;
    }
    // Only the two rules errors are worth another attempt; others are returned at once. There are
    // at most five attempts and so at most four calls of mayRetry, which does the waiting. When it
    // returns false, the last error goes back to the caller.
    if (attempt == 5 || (err != kUploadError_MissingBrainRules && err != kUploadError_BrainRulesError) ||
        !mayRetry()) {
      return err;
    }
  }
  return kUploadError_None;
}

// The files of a derivative list, held. A file the plug-in gave to no item
// would belong to nobody: it is left out of the list (and freed).
std::vector<std::shared_ptr<MediaFile>> holdListed(std::vector<MediaFile*>& files) {
  std::vector<std::shared_ptr<MediaFile>> held;
  std::vector<MediaFile*> kept;
  for (MediaFile* file : files) {
    // lock() yields null when no shared_ptr owns the file. That is also why the delete below is
    // allowed: nobody else would free it.
    std::shared_ptr<MediaFile> owned = file ? file->weak_from_this().lock() : nullptr;
    if (!owned) {
      if (file) {
        log(1, "  [ERROR]: %s: derivative [%s] belongs to no item, left out\n", "processUploadItem",
            qvLogEscape(file->getLabel()).c_str());
        delete file;
      }
      continue;
    }
    held.push_back(std::move(owned));
    kept.push_back(file);
  }
  // The caller's list is replaced by the kept files, so it holds neither null entries nor pointers
  // to files just deleted, and it matches the returned owners in order.
  files.swap(kept);
  return held;
}

// A failed or cancelled single item takes uploads again: a transcoded file
// of an item in either state is not queued (its item was aborted).
void reopen(SingleUploadItem* owner) {
  const ItemState state = owner->getState();
  if (state == kUploadStatus_Error || state == kUploadStatus_Cancelled) {
    owner->setState(kUploadStatus_Queued, kUploadError_None);
  }
}

bool isSettled(MediaFileState state) {
  return state == kMediaFileState_Queued || state == kMediaFileState_Uploaded ||
         state == kMediaFileState_Cancelled || state == kMediaFileState_Error;
}

}  // namespace

void ShareServiceImpl::dropEarlierFiles(UploadItem* item) {
  // A collection's files belong to its members, so the members are gathered first and then treated
  // like a single item. On the first round the items have no files and nothing is dropped.
  std::vector<SingleUploadItem*> owners;
  if (auto* collection = dynamic_cast<MediaUploadCollection*>(item)) {
    for (uint32_t i = 0; i < collection->getItemCount(); ++i) {
      if (SingleUploadItem* member = collection->getItem(i)) {
        owners.push_back(member);
      }
    }
  } else if (auto* single = dynamic_cast<SingleUploadItem*>(item)) {
    owners.push_back(single);
  }
  unsigned dropped = 0;
  for (SingleUploadItem* owner : owners) {
    for (const std::shared_ptr<MediaFile>& file : owner->getMediaFiles()) {
      // A file still queued or being worked on finishes on its own. One that
      // has settled leaves the item; whoever still uses it (a report of it,
      // the plug-in walking the item's files) holds it until done.
      if (isSettled(file->getState()) && owner->removeMediaFile(file.get())) {
        ++dropped;
      }
    }
    // Only members are reopened here. processUploadItem later sets the state of the item it was
    // given, which for a collection does not touch its members' own states.
    if (owner->isInCollection()) {
      reopen(owner);
    }
  }
  if (dropped != 0) {
    log(8, "   [INFO]: %s: %u files of an earlier round of job [%s] dropped\n", "processUploadItem", dropped,
        item->getJobId().c_str());
  }
}

// Prepares an item and sends each of its files on its way: the checks, the derivative list,
// callbacks, sizes, and then the transcoder or the upload thread. Used for new requests and for
// retries. The result is left in the item's state, which retryUpload reads afterwards. The global
// lock is held throughout, including the waits between attempts to fetch the list.
void ShareServiceImpl::processUploadItem(UploadItem* item, std::vector<std::string> preTranscoded) {
  zcore::Tracer trace(kModule, 32,
                      "void ShareServiceImpl::processUploadItem(UploadItem*, std::vector<std::string>)");
  zcore::AutoLock guard(&mGlobalLock);
  UploadError err = checkAndExtractMetaData(item);
  if (err != kUploadError_None) {
    item->setState(kUploadStatus_Error, err);
    return;
  }
  // Processed again (a retry): the new derivative list replaces the files
  // of the earlier round, none is kept beside its successor.
  dropEarlierFiles(item);
  std::vector<MediaFile*> files;
  err = fetchDerivatives(this, item, files, [this] { return sleepUnlessStopped(true); });
  // The list borrows the files from their items; they are held here while
  // they are given their callbacks and sent on.
  const std::vector<std::shared_ptr<MediaFile>> held = holdListed(files);
  // Checked only after holdListed has run, so ownerless files that a failed attempt left in the
  // list are freed as well.
  if (err != kUploadError_None) {
    item->setState(kUploadStatus_Error, err);
    return;
  }
  // An item with nothing to upload would stay Queued for good, and a
  // completion check would find every one of its (no) files uploaded: it
  // fails instead.
  if (files.empty()) {
    log(1, "  [ERROR]: %s: no file to upload for job [%s]\n", "processUploadItem", item->getJobId().c_str());
    item->setState(kUploadStatus_Error, kUploadError_ProcessUploadError);
    return;
  }
  for (MediaFile* file : files) {
    ShareServiceCallbacks::ItemStatusCallback status(file, this);
    ShareServiceCallbacks::ItemProgressCallback progress(file, this);
    ShareServiceCallbacks::ItemTranscodeProgressCallback transcode(file, this);
    UploadCallbacks holder;
    // The callbacks are locals of this loop pass and the holder only points at them, so
    // setCallbacks must not keep these pointers beyond the call.
    holder.status = &status;
    holder.progress = &progress;
    holder.transcodeProgress = &transcode;
    file->setCallbacks(holder);
  }
  // Has to come before the sizes are estimated and the files sent on, since both depend on whether
  // a file uses a ready-made movie.
  usePreTranscodedFiles(this, item, files, preTranscoded);
  for (MediaFile* file : files) {
    if (file->getSourceMedia()) {
      file->setFileSize(estimateFileSize(file));
    }
  }
  // Set before any file is sent on: an item still in an error state from an earlier round would
  // have its transcoded files refused, and setting it after the loop could overwrite a state that
  // the files' results have brought about.
  item->setState(kUploadStatus_Queued, kUploadError_None);
  auto* collection = dynamic_cast<MediaUploadCollection*>(item);
  for (MediaFile* file : files) {
    if (file->getState() == kMediaFileState_Cancelled) {
      continue;
    }
    // Nothing is transferred for a file the destination already has; it is marked as uploaded so
    // that it counts towards the item's completion.
    if (file->isAlreadyUploaded()) {
      file->setState(kMediaFileState_Uploaded, kUploadError_None);
      continue;
    }
    // The upload of such a file has to wait for its transcoded output, so it is not queued here. A
    // ready-made movie skips this step and goes straight to the upload below.
    if (file->isTranscodeRequired() && !file->isSourceUsedAsDerivative()) {
      mController.enqueueTranscode(file);
      continue;
    }
    const std::shared_ptr<UploadItem> owned = file->getSourceMedia();
    auto* owner = dynamic_cast<SingleUploadItem*>(owned.get());
    if (!owner) {
      continue;
    }
    // An untranscoded file is uploaded from the source file with its item number. A ready-made one
    // already has its path from usePreTranscodedFiles, which must not be overwritten.
    if (!file->isSourceUsedAsDerivative()) {
      file->setFilePath(fileNameOf(owner, file->getItemNumber()));
    }
    // A file of a standalone item is sent with the item's details and no collection id; a member's
    // file is sent with the cloud collection that createCollection stored earlier.
    if (!owner->isInCollection()) {
      enqueueUpload(owner->getShareServiceType(), *file, uploadDetailsOf(*owner, ""));
    } else if (collection) {
      enqueueUpload(owner->getShareServiceType(), collection->getShareCollection(), *file);
    }
  }
}

// Creates the cloud collection for a collection item in a single attempt and stores it there. It
// must succeed before processUploadItem runs, which passes the stored collection to each upload.
UploadError ShareServiceImpl::createCollection(UploadItem* item) {
  zcore::Tracer trace(kModule, 32, "UploadError ShareServiceImpl::createCollection(UploadItem*)");
  if (!item || item->getKind() != 2) {
    return kUploadError_InvalidParam;
  }
  SharePluginInterface* plugin = getPlugin(item->getShareServiceType());
  if (!plugin) {
    return kUploadError_InvalidParam;
  }
  ShareCollection* created = nullptr;
  const UploadError err = plugin->createCollection(item->getTitle(), item->getDescription(),
                                                   item->getActivities(), item->getSharingLevel(), &created);
  if (err != kUploadError_None) {
    // The plug-in may have set the pointer even though it reports an error; deleting null is
    // harmless.
    delete created;
    return err;
  }
  auto* collection = dynamic_cast<MediaUploadCollection*>(item);
  if (!collection) {
    log(1, "  [ERROR]: Dynmic Cast to MediaUploadCollection* failed!\n");
    delete created;
    return kUploadError_InvalidParam;
  }
  collection->setShareCollection(created);
  return kUploadError_None;
}

// Creates a cloud collection directly, without queuing an upload. The item exists only for the
// checks and as input for the plug-in and is released on return. collectionUrl is cleared first,
// so after an error it is empty rather than stale.
UploadError ShareServiceImpl::createCollection(ShareServiceType type, ShareMediaList media, std::string title,
                                               std::string& collectionUrl) {
  collectionUrl = "";
  if (refused("createCollection")) {
    return kUploadError_InvalidParam;
  }
  if (type != 0) {
    log(1, "  [ERROR]: Trying to create a collection using the wrong API for destination [%d]\n",
        static_cast<int>(type));
    return kUploadError_InvalidParam;
  }
  CollectionShareRequest request(0, media, title, 1, "TEMP-JOB", UploadCallbacks(), "", "");
  const std::shared_ptr<UploadItem> item = createUploadItemFromRequest(&request);
  if (!item) {
    log(1, "  [ERROR]: %s: Error creating an uploadItem object\n", "createCollection");
    return kUploadError_InvalidParam;
  }
  UploadError err = checkAndExtractMetaData(item.get());
  if (err != kUploadError_None) {
    return err;
  }
  auto* collection = dynamic_cast<MediaUploadCollection*>(item.get());
  if (!collection) {
    log(1, "  [ERROR]: %s: Error creating a collection object\n", "createCollection");
    return kUploadError_InvalidParam;
  }
  ShareCollection* created = nullptr;
  // Unlike fetchDerivatives, this repeats after any error, but waits only after errors 1 to 4;
  // others are tried again immediately. Five failures with error 2 therefore mean four sleeps.
  for (int attempt = 1; attempt <= 5; ++attempt) {
    err = getPlugin(0)->createCollectionWithMedia(title, collection, &created);
    if (err == kUploadError_None || attempt == 5) {
      break;
    }
    if (err >= 1 && err <= 4) {
      std::this_thread::sleep_for(std::chrono::milliseconds(mRetrySleepMs));
    }
  }
  // Handed over whatever the result, so that an object created by a failing attempt has an owner
  // too. The item keeps it alive while its URL is read below.
  collection->setShareCollection(created);
  if (err == kUploadError_None && created) {
    collectionUrl = created->viewUrl;
  }
  return err;
}

// Completes a single item at its destination once all its files are uploaded. The return value
// says whether the item is settled, completed whether that was a success. False means files are
// still missing; true with completed false means the destination refused the completion; true with
// both means the item is done and, as retryUpload does, may be removed.
bool ShareServiceImpl::checkAndSetUploadComplete(UploadItem* item, bool& completed) {
  completed = false;
  // An item without files has uploaded nothing: it is not complete.
  if (item->getMediaFiles().empty() || !item->isUploadComplete()) {
    return false;
  }
  // Collections are not completed here; callers pass their members one at a time.
  auto* single = dynamic_cast<SingleUploadItem*>(item);
  if (!single) {
    return false;
  }
  const std::string name = fileNameOf(item, 0);
  const UploadError err = setUploadComplete(single);
  if (err != kUploadError_None) {
    log(1, "  [ERROR]: Failed to set Upload Complete for Item [%s], err = [%s]\n", qvLogEscape(name).c_str(),
        uploadErrorToString(err));
    // True is returned although this failed: the files are up, so there is nothing to send again,
    // and the error state is what tells the client.
    item->setState(kUploadStatus_Error, err);
    return true;
  }
  log(8, "   [INFO]: Setting Upload Complete for Item [%s]\n", qvLogEscape(name).c_str());
  item->setState(kUploadStatus_Uploaded, kUploadError_None);
  completed = true;
  return true;
}

void ShareServiceImpl::calculateZumi(MediaFile* file) {
  std::string zumi = file->getZumi();
  if (zumi.empty()) {
    // The ZUMI of the file's own content, stored also when none could be
    // made: the destination then refuses the file, and the item fails.
    ZUMICalculator calculator;
    calculator.calculate(file->getFilePath(), &zumi, false);
    file->setZumi(zumi);
  }
  const std::shared_ptr<UploadItem> owner = file->getSourceMedia();
  // The first file's ZUMI identifies the derivative as a whole. With files 0, 1 and 2 under one
  // label, finishing file 0 gives all three its ZUMI as derivative ZUMI, while finishing file 1
  // changes only file 1. This runs even when the ZUMI was already known, so files added by a retry
  // receive it as well.
  if (file->getItemNumber() == 0 && owner) {
    // The label's files take the first one's ZUMI as their derivative's,
    // also those being uploaded meanwhile (a chapter whose proxy was ready
    // before the first chapter's, or a retried first file's siblings): the
    // plug-in reads it under the file's lock.
    for (const std::shared_ptr<MediaFile>& other : owner->getMediaFiles()) {
      if (other->getLabel() == file->getLabel()) {
        other->setDerivativeZumi(zumi);
      }
    }
  }
}

// Estimates an upload without performing it: a temporary item goes through the same checks and
// derivative list as a real one but never enters the queue. Both outputs are reset first, so an
// error leaves 0 bytes and false.
UploadError ShareServiceImpl::getBytesToUpload(ShareServiceType type, MediaShareInfo& info, uint64_t& bytes,
                                               bool& allUploaded) {
  zcore::Tracer trace(
      kModule, 32,
      "UploadError ShareServiceImpl::getBytesToUpload(ShareServiceType, MediaShareInfo&, uint64_t&, bool&)");
  allUploaded = false;
  bytes = 0;
  if (refused("getBytesToUpload") || !getPlugin(type)) {
    return kUploadError_InvalidParam;
  }
  SingleItemShareRequest request(type, info, "", "", "", "", "", 2, 50, "JOB", UploadCallbacks());
  const std::shared_ptr<UploadItem> item = createUploadItemFromRequest(&request);
  if (!item) {
    log(1, "  [ERROR]: Could not create UploadItem from reuest in %s\n", "getBytesToUpload");
    return kUploadError_Create;
  }
  // Gives the calculated ZUMI back through info, so the caller can pass it in a later request and
  // spare a second calculation. It stays empty if none could be made.
  if (info.zumi.empty()) {
    if (auto* single = dynamic_cast<SingleUploadItem*>(item.get())) {
      info.zumi = single->getZumi();
    }
  }
  UploadError err = checkAndExtractMetaData(item.get());
  if (err != kUploadError_None) {
    log(1, "  [ERROR]: %s failed to extract metadata\n", "getBytesToUpload");
    return err;
  }
  std::vector<MediaFile*> files;
  // Passes false so that a paused service still answers; only a requested termination ends the
  // retries.
  err = fetchDerivatives(this, item.get(), files, [this] { return sleepUnlessStopped(false); });
  // Keeps the files alive while the bare pointers in the list are used below, and runs before the
  // error check so that ownerless files are freed in that case too.
  const std::vector<std::shared_ptr<MediaFile>> held = holdListed(files);
  if (err != kUploadError_None) {
    log(1, "  [ERROR]: %s failed to do derivative lists\n", "getBytesToUpload");
    return err;
  }
  // Applied before adding up, so a ready-made movie counts with its real size on disk.
  usePreTranscodedFiles(this, item.get(), files, info.preTranscodedFileNames);
  allUploaded = true;
  for (MediaFile* file : files) {
    // Of two files of 5 MB and 3 MB with the first already uploaded, only 3 MB are added and
    // allUploaded becomes false. A file whose size is unknown adds 0 but still clears the flag, so
    // 0 bytes alone does not mean that everything is uploaded.
    if (file->getSourceMedia() && !file->isAlreadyUploaded()) {
      bytes += estimateFileSize(file);
      allUploaded = false;
    }
  }
  return kUploadError_None;
}
