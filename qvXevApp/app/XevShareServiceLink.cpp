/*
 * Carries the controller's calls over to the real share service, turning XevMedium and
 * XevJobStatus into the service's own types and back. MakeXevShareServiceLink first settles which
 * cloud plug-in is used, then makes the link, whose constructor makes the service. The transcoder
 * comes later, through AttachTranscoder. A medium queued with EnqueueFileForShare reports back
 * through callbacks, two of which ask this same link for the job's status.
 */
#include "XevShareServiceLink.h"

#include "XevShareCallbacks.h"
#include "cloud/ZUMICalculator.h"
#include "cloud/ZelkoSharePlugin.h"
#include "share/ShareService.h"
#include "share/TranscodeManager.h"

namespace {

constexpr ShareServiceType kCloud = 0;
constexpr SharingLevel kSharingLevel = 2;
constexpr int kItemPriority = 50;

MediaShareInfo ToShareInfo(const XevMedium& medium) {
  MediaShareInfo info;
  info.fileNames = medium.fileName;
  info.preTranscodedFileNames = medium.preTranscodedFileName;
  info.mediaType = medium.mediaType;
  info.zumi = medium.zumi;
  info.parentZumi = medium.parentZumi;
  return info;
}

class ShareServiceLink : public XevShareLink {
 public:
  ShareServiceLink() : service_(new ShareService) {}
  ~ShareServiceLink() override {
    // The service goes first: it was handed a plain pointer to the transcoder, and its threads may
    // use it until they have ended. Without AttachTranscoder the second delete gets null and does
    // nothing.
    delete service_;
    delete transcoder_;
  }

  void AttachTranscoder() override {
    // A second call keeps the transcoder the service already holds.
    if (transcoder_ == nullptr) {
      transcoder_ = new TranscodeManager;
      service_->setTranscoder(transcoder_);
    }
  }
  int LastTranscodeError() override { return transcoder_ != nullptr ? transcoder_->getLastError() : 0; }
  ShareService* service() override { return service_; }
  uint64_t GetBytesToUpload(const XevMedium& medium) override {
    MediaShareInfo info = ToShareInfo(medium);
    // Stays 0 when the service does not fill it in, which is the link's answer for "cannot tell".
    uint64_t bytes = 0;
    bool allUploaded = false;
    service_->getBytesToUpload(kCloud, info, bytes, allUploaded);
    return bytes;
  }
  std::string ZumiOf(const XevMedium& medium) override {
    if (!medium.zumi.empty() || medium.fileName.empty()) {
      return medium.zumi;
    }
    // As the share service names an item the database gave no ZUMI.
    ZUMICalculator calculator;
    std::string zumi;
    calculator.calculate(medium.fileName[0], &zumi, false);
    return zumi;
  }
  void EnqueueFileForShare(const XevMedium& medium, XevStationController* controller) override {
    // Living on the stack is enough, since the service calls clones. Fresh objects for each medium
    // also start with fresh last-status and last-percent values, so the reports of one medium do
    // not suppress those of the next.
    UploadStatusCallback status(controller, this);
    UploadProgressCallback progress(controller, this);
    TranscoderProgressCallback transcode(controller, this);
    UploadCallbacks callbacks;
    callbacks.status = &status;
    callbacks.progress = &progress;
    callbacks.transcodeProgress = &transcode;
    // The share service keeps clones of the callbacks and its own copy of
    // the info.
    service_->enqueueFileForShare(kCloud, ToShareInfo(medium), "", "", "", "", "", kSharingLevel, callbacks,
                                  kItemPriority);
  }
  bool GetUploadStatus(const std::string& jobId, XevJobStatus* out) override {
    QVMessageBus::ShareService::QVMsgUploadStatus status;
    if (!service_->getUploadStatus(jobId, status)) {
      return false;
    }
    out->numerator = status.progress.getNumerator();
    out->denominator = status.progress.getDenominator();
    // Emptied first, so that a status object used twice does not gather the items of two jobs.
    out->items.clear();
    for (const QVMessageBus::ShareItemStatus& item : status.shareItemList.getVal()) {
      out->items.push_back({item.getZumi(), item.getFilename(), item.getMediaType()});
    }
    return true;
  }
  void CancelUpload(const std::string& jobId) override { service_->cancelUpload(jobId); }
  void RetryUpload(const std::string& jobId) override { service_->retryUpload(jobId); }
  void PauseUploads() override { service_->pauseUploads(); }
  void ResumeUploads() override { service_->resumeUploads(false); }

 private:
  ShareService* service_;
  TranscodeManager* transcoder_ = nullptr;
};

}  // namespace

std::unique_ptr<XevShareLink> MakeXevShareServiceLink(SharePluginImpl* (*cloudPlugin)()) {
  // The choice comes before the service is made, because the service's threads start with it.
  if (cloudPlugin != nullptr) {
    SharePluginInterface::sCloudPluginFactory = cloudPlugin;
  } else {
    installZelkoSharePlugin();
  }
  return std::make_unique<ShareServiceLink>();
}
