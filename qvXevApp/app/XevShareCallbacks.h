// The three callbacks the upload controller gives the share service with
// each medium: the item's status, its upload progress and its transcode
// progress. The share service clones them and calls the clones from its own
// threads; they turn the reports into controller commands (item queued,
// item complete, item error), the progress texts of CSI keys 94 and 95,
// the item's timing and analytics, and the run's byte accounting. The
// controller and the share link are borrowed: both outlive the share
// service's threads.
#pragma once

#include <cstdint>

#include "XevShareLink.h"
#include "XevStationController.h"
#include "share/ShareTypes.h"

// Upload status values of the status callback.
enum XevShareUploadStatus : uint32_t {
  kXevShare_Queued = 0,
  kXevShare_Uploading = 1,
  kXevShare_Uploaded = 2,
  kXevShare_Cancelled = 3,
  kXevShare_Error = 4,
};

class UploadStatusCallback : public GlobalCallerCallType_uint32_uint32_string {
 public:
  UploadStatusCallback(XevStationController* controller, XevShareLink* share)
      : controller_(controller), share_(share) {}
  void Call() override;
  GlobalCallerCallType* clone() const override { return new UploadStatusCallback(*this); }

 private:
  void SendItemAnalytics(const XevJobStatus& status);

  XevStationController* controller_;
  XevShareLink* share_;
  int lastStatus_ = -1;
};

class UploadProgressCallback : public GlobalCallerCallType_double_double_string {
 public:
  UploadProgressCallback(XevStationController* controller, XevShareLink* share)
      : controller_(controller), share_(share) {}
  void Call() override;
  GlobalCallerCallType* clone() const override { return new UploadProgressCallback(*this); }

 private:
  XevStationController* controller_;
  XevShareLink* share_;
  uint8_t lastPercent_ = 0xFF;
};

class TranscoderProgressCallback : public GlobalCallerCallType_double_string {
 public:
  // The transcode report carries its own percentage: the share service is
  // not asked.
  TranscoderProgressCallback(XevStationController* controller, XevShareLink* /*share*/)
      : controller_(controller) {}
  void Call() override;
  GlobalCallerCallType* clone() const override { return new TranscoderProgressCallback(*this); }

 private:
  XevStationController* controller_;
  uint8_t lastPercent_ = 0;
};
