// The files an item of the cloud destination uploads, as the cloud's
// derivative rules decide, and the marking of those the cloud already holds.
#include "TranscodeRules.h"
#include "ZelkoSharePluginImpl.h"
#include "qvLog.h"
#include "restclient/qvsdk_orvanta.h"
#include "share/MediaFile.h"
#include "share/UploadItem.h"

namespace {

// One plan for the files a matching rule entry adds: the switch in getAndFillDerivativeList
// chooses or adjusts it, and the loop after the switch builds the MediaFile objects from it.
struct FileShape {
  DerivativeType type;
  uint32_t width;
  uint32_t height;
  uint32_t bitrate;
  bool setRate;
  // True makes one numbered file per source file, so a burst of 30 photos gives items 0 to 29;
  // false makes a single file and sets no item number on it.
  bool perFile;
};

// A rule value of -1 stands for the item's own value: for an item 3840 wide, -1 gives 3840 and
// 1920 gives 1920. A 0 in the rule is passed on as 0.
uint32_t orOwn(int32_t ruleValue, uint32_t own) {
  return ruleValue == -1 ? own : static_cast<uint32_t>(ruleValue);
}

}  // namespace

// Works in three steps: get the rules, add files for each rule entry that applies, then let
// pruneMediaFiles mark what the cloud holds. Each new file goes to the item and, as a plain
// pointer, to the list; clearing the list deletes nothing.
UploadError ZelkoSharePluginImpl::getAndFillDerivativeList(UploadItem* uploadItem,
                                                           std::vector<MediaFile*>& list) {
  const char* fn = "getAndFillDerivativeList";
  list.clear();
  auto* item = dynamic_cast<ZelkoUploadItem*>(uploadItem);
  if (!item) {
    cloudLog(1, "  [ERROR]: %s: source media wrong object type(should be ZelkoUploadItem) \n", fn);
    return kUploadError_InvalidParam;
  }
  const uint32_t count = item->getSourceFileCount();
  if (count == 0) {
    cloudLog(1, "  [ERROR]: %s: File list empty. number of files (%d)\n", fn, 0);
    return kUploadError_MissingFilename;
  }
  // A session file bypasses the rules: it is one source file without transcoding, and no frame
  // rate, medium format or rule is set on it.
  if (item->getMediaType() == kMediaType_SessionFile) {
    auto* file = new MediaFile(kDerivativeType_Video, 0, 0, 0, MediaFile::MediumFormat_Source);
    file->setTranscodeRequired(false);
    file->setItemNumber(0);
    file->setSourceMedia(item);
    item->addMediaFile(file);
    list.push_back(file);
    pruneMediaFiles(list);
    return kUploadError_None;
  }
  // The rules are kept in the member, so later calls reuse them for as long as it is not empty.
  if (transcodeRules.empty()) {
    qvsdk_orvanta_rules_get_request request = {deviceId.c_str()};
    qvsdk_orvanta_rules_get_response* response = nullptr;
    const int rc = qvsdk_orvanta_rules_get_v2(settings, &request, &response);
    if (rc != 0) {
      cloudLog(1, "  [ERROR]: %s: !!! Get Transcode Rules error %d\n", fn, rc);
      qvsdk_orvanta_rules_get_response_destroy(response);
      return kUploadError_MissingBrainRules;
    }
    const std::string text = response && response->rules ? response->rules : "";
    if (parseRuleset(text, &transcodeRules) != 0) {
      cloudLog(1, "  [ERROR]: %s: Failure parseRuleset() \n", fn);
      // Emptying the member makes the next call fetch the rules again rather than use whatever the
      // failed parse put there.
      transcodeRules.clear();
      qvsdk_orvanta_rules_get_response_destroy(response);
      return kUploadError_BrainRulesError;
    }
    qvsdk_orvanta_rules_get_response_destroy(response);
  }
  cloudLog(8, "   [INFO]: %s: Filling Zelko mediaFile list for %s\n", fn,
           qvLogEscape(item->getSourceFileName(0)).c_str());
  const uint32_t width = item->getWidth();
  const uint32_t height = item->getHeight();
  const uint32_t bitrate = item->getBitrate();
  const auto itemRate = item->getFrameRate();
  const std::string format = item->getMediumFormat();
  bool applied = false;
  for (const TranscodeRule& rule : transcodeRules) {
    const bool source = rule.mDerivativeType == MediaFile::MediumFormat_Source;
    const bool intoImage = rule.mTranscodeInto == kDerivativeType_Image;
    // One rule can list several media types, and each entry that applies adds its own files.
    for (RuleMediaType entry : rule.mMediaTypes) {
      if (!ruleEntryApplies(rule, entry, item))
        continue;
      applied = true;
      const FileShape image{kDerivativeType_Image,
                            orOwn(rule.mImageWidth, width),
                            orOwn(rule.mImageHeight, height),
                            0,
                            false,
                            false};
      const FileShape video{kDerivativeType_Video,
                            orOwn(rule.mVideoWidth, width),
                            orOwn(rule.mVideoHeight, height),
                            orOwn(rule.mVideoBitrate, bitrate),
                            true,
                            true};
      const FileShape ownImage{kDerivativeType_Image, width, height, 0, false, false};
      FileShape shape = ownImage;
      bool ruleRate = false;
      switch (entry) {
        case kRuleMediaType_Video:
          if (source) {
            shape = {kDerivativeType_Video, width, height, bitrate, true, true};
          } else if (intoImage) {
            shape = image;
          } else {
            shape = video;
            ruleRate = true;
          }
          break;
        case kRuleMediaType_Photo:
          shape = source ? ownImage : image;
          break;
        case kRuleMediaType_Burst:
          shape = source ? ownImage : image;
          shape.perFile = true;
          break;
        case kRuleMediaType_TimeLapse:
          if (source) {
            shape = ownImage;
            shape.perFile = true;
          } else if (intoImage) {
            shape = image;
            shape.perFile = true;
          } else {
            // A video made from a time lapse is one file for the whole series: 200 photos give one
            // video, while the image branches above give 200 files.
            shape = video;
            shape.perFile = false;
            ruleRate = true;
          }
          break;
      }
      uint32_t rateNum = itemRate.first;
      uint32_t rateDen = itemRate.second;
      // A rule rate of 0/1 keeps the item's rate. For an item at 60/1, a rule of 30/1 gives 30/1
      // and a rule of 0/1 leaves 60/1.
      if (ruleRate && !(rule.mFrameRateNumerator == 0 && rule.mFrameRateDenominator == 1)) {
        rateNum = static_cast<uint32_t>(rule.mFrameRateNumerator);
        rateDen = static_cast<uint32_t>(rule.mFrameRateDenominator);
      }
      const uint32_t files = shape.perFile ? count : 1;
      for (uint32_t i = 0; i < files; ++i) {
        // Source files carry the fixed source label instead of the rule's, because pruneMediaFiles
        // and getDerivativeItemCount recognise them by it.
        auto* file = new MediaFile(shape.type, shape.width, shape.height, shape.bitrate,
                                   source ? std::string(MediaFile::MediumFormat_Source) : rule.mLabel);
        file->setTranscodeRequired(!source);
        if (shape.setRate)
          file->setFrameRate(rateNum, rateDen);
        if (shape.perFile)
          file->setItemNumber(i);
        file->setSourceMedia(item);
        file->setMediumFormat(format);
        file->setTranscodeRule(rule);
        // The item must have all its files before pruneMediaFiles runs, since
        // getDerivativeItemCount works out the count from them.
        item->addMediaFile(file);
        list.push_back(file);
      }
    }
  }
  // Rules that match nothing are reported as an error, so the caller does not take an empty list
  // for success.
  if (!applied)
    return kUploadError_BrainRulesError;
  pruneMediaFiles(list);
  return kUploadError_None;
}

// Marks files as already uploaded and takes none off the list. The item comes from the first file,
// so the whole list must belong to one item. When a look-up fails, the files it would have marked
// stay unmarked.
void ZelkoSharePluginImpl::pruneMediaFiles(std::vector<MediaFile*>& list) {
  const char* fn = "pruneMediaFiles";
  if (list.empty())
    return;
  const std::shared_ptr<UploadItem> held = list.front()->getSourceMedia();
  UploadItem* owner = held.get();
  if (!owner) {
    cloudLog(1, "  [ERROR]: NULL source media on MediaFile");
    return;
  }
  auto* item = dynamic_cast<ZelkoUploadItem*>(owner);
  if (!item) {
    cloudLog(1, "  [ERROR]: %s: source media wrong object type(should be ZelkoUploadItem) \n", fn);
    return;
  }
  const std::string zumi = item->getZumi();
  if (zumi.empty()) {
    cloudLog(1, "  [ERROR]: Unable to prune mediaFileList for item [%s], ZUMI is empty\n",
             qvLogEscape(item->getSourceFileName(0)).c_str());
    return;
  }
  bool found = false;
  bool available = false;
  std::string mediumId;
  if (checkForSourceZumiOnCloud(zumi, item->getSourceFileCount(), &found, &available, &mediumId) !=
          kUploadError_None ||
      !found) {
    return;
  }
  // The id is stored even when the source is not available yet, because setUploadComplete needs it
  // to name the medium.
  item->setMediumId(mediumId);
  if (available) {
    for (MediaFile* file : list) {
      if (file->getLabel() == MediaFile::MediumFormat_Source && !file->isAlreadyUploaded()) {
        file->setAlreadyUploaded(true);
      }
    }
  }
  // Files not marked above are looked up one at a time under the medium, source files included
  // when the source is not available yet. A record that exists but is not available does not count
  // as uploaded.
  for (MediaFile* file : list) {
    if (file->isAlreadyUploaded())
      continue;
    bool exists = false;
    bool ready = false;
    std::string derivativeId;
    if (checkForDerivativeOnCloud(mediumId, file, &exists, &ready, &derivativeId) == kUploadError_None &&
        exists && ready) {
      file->setAlreadyUploaded(true);
    }
  }
}
