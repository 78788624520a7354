// What the share service's tests share: media files that count the live
// ones, the derivative lists a cloud stand-in hands out, and a client that
// asks for the job's status on every report, as the upload program does.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "share/ShareService.h"

namespace sharetest {

// A media file that counts the ones alive and has a serial of its own.
class CountedFile : public MediaFile {
 public:
  CountedFile(DerivativeType type, uint32_t width, uint32_t height, uint32_t bitrate,
              const std::string& label)
      : MediaFile(type, width, height, bitrate, label), serial(++made) {
    ++live;
  }
  ~CountedFile() override { --live; }
  const int serial;
  inline static std::atomic<int> live{0};
  inline static std::atomic<int> made{0};
};

// The item itself, or each member of a collection.
inline std::vector<SingleUploadItem*> singlesOf(UploadItem* item) {
  std::vector<SingleUploadItem*> singles;
  if (auto* collection = dynamic_cast<MediaUploadCollection*>(item)) {
    for (uint32_t i = 0; i < collection->getItemCount(); ++i) {
      singles.push_back(collection->getItem(i));
    }
  } else {
    singles.push_back(dynamic_cast<SingleUploadItem*>(item));
  }
  return singles;
}

// The derivative list of a video: its source and a proxy the transcoder
// makes from it; for a collection, those of each member.
inline UploadError sourceAndProxy(UploadItem* item, std::vector<MediaFile*>& list) {
  for (SingleUploadItem* video : singlesOf(item)) {
    auto* source = new CountedFile(kDerivativeType_Video, 1920, 1080, 0, "source");
    source->setTranscodeRequired(false);
    auto* proxy = new CountedFile(kDerivativeType_Video, 1280, 720, 4000000, "high_res_proxy_mp4");
    proxy->setTranscodeRequired(true);
    for (MediaFile* f : {static_cast<MediaFile*>(source), static_cast<MediaFile*>(proxy)}) {
      video->addMediaFile(f);
      list.push_back(f);
    }
  }
  return kUploadError_None;
}

// The derivative list of photos: each one's source (each member's, for a
// collection).
inline UploadError memberPhotos(UploadItem* item, std::vector<MediaFile*>& list) {
  for (SingleUploadItem* photo : singlesOf(item)) {
    auto* file = new CountedFile(kDerivativeType_Image, 10, 10, 0, "source");
    file->setTranscodeRequired(false);
    photo->addMediaFile(file);
    list.push_back(file);
  }
  return kUploadError_None;
}

// The client as the upload program has it: each status report asks the
// service for the job's status, and what it hears is what that answer
// says. A report may dwell in the client before it asks (`dwell`, set
// before the share, runs on the reporting thread).
struct Listener {
  struct Report {
    uint32_t state;
    uint32_t error;
    bool answered;
    int answeredState;
  };
  ShareService* service = nullptr;
  std::mutex m;
  // The job and whether (how often) an error was reported, known from a
  // report's start.
  std::string job;
  bool heardError = false;
  int errors = 0;
  // Each report once it has asked for the job's status.
  std::vector<Report> reports;
  std::function<void(uint32_t state)> dwell;

  void heard(uint32_t state, uint32_t error, const std::string& jobId) {
    {
      std::lock_guard<std::mutex> lock(m);
      if (job.empty()) {
        job = jobId;
      }
      const bool failed = error != 0 || state == kUploadStatus_Error;
      heardError = heardError || failed;
      errors += failed ? 1 : 0;
    }
    if (dwell) {
      dwell(state);
    }
    QVMessageBus::ShareService::QVMsgUploadStatus status;
    const bool answered = service->getUploadStatus(jobId, status);
    std::lock_guard<std::mutex> lock(m);
    reports.push_back({state, error, answered, answered ? status.uploadStatus.getVal() : -1});
  }
};

class ListeningStatus : public GlobalCallerCallType_uint32_uint32_string {
 public:
  explicit ListeningStatus(Listener* listener) : listener(listener) {}
  void Call() override { listener->heard(first, second, text); }
  GlobalCallerCallType* clone() const override { return new ListeningStatus(listener); }
  Listener* listener;
};

}  // namespace sharetest
