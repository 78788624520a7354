// What the upload controller uses of the share service, in the controller's
// own terms: one medium to share, the status of a share job, and the calls
// of an upload run. The program's link drives the real share service and
// its transcoder (XevShareServiceLink.h); tests put a scripted double in
// its place.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class ShareService;
class XevStationController;

// One medium of the run: the full paths of its files as the media list
// gave them, the already transcoded companion files found for them, its
// media type (the share service's numbering, 0 photo to 10 photo-in-video)
// and its identifiers.
struct XevMedium {
  std::vector<std::string> fileName;
  std::vector<std::string> preTranscodedFileName;
  uint32_t mediaType = 1;  // video
  std::string zumi;
  std::string parentZumi;
};

// One media file of a share job.
struct XevShareItemStatus {
  std::string zumi;
  std::string filename;  // full path
  int mediaType = 0;
};

// A share job as the share service reports it: bytes sent and bytes to
// send, and one entry per media file.
struct XevJobStatus {
  double numerator = 0.0;
  double denominator = 0.0;
  std::vector<XevShareItemStatus> items;
};

class XevShareLink {
 public:
  virtual ~XevShareLink() = default;

  // Creates the transcoder and hands it to the share service.
  virtual void AttachTranscoder() = 0;
  // The transcoder's last error (0 without a transcoder).
  virtual int LastTranscodeError() = 0;
  // The share service itself, for the cloud login, which hands it the
  // client settings and information (null in a double without one).
  virtual ShareService* service() = 0;
  // Bytes the medium would upload, as the share service estimates them
  // without queuing anything; 0 when it cannot tell.
  virtual uint64_t GetBytesToUpload(const XevMedium& medium) = 0;
  // The ZUMI the share service names the medium by: the media database's,
  // else the one computed from its first file ("" when none can be).
  virtual std::string ZumiOf(const XevMedium& medium) = 0;
  // Queues the medium as one share request, with the status, upload
  // progress and transcode progress callbacks of `controller` for it.
  virtual void EnqueueFileForShare(const XevMedium& medium, XevStationController* controller) = 0;
  // False when the share service holds no such job.
  virtual bool GetUploadStatus(const std::string& jobId, XevJobStatus* status) = 0;
  virtual void CancelUpload(const std::string& jobId) = 0;
  virtual void RetryUpload(const std::string& jobId) = 0;
  virtual void PauseUploads() = 0;
  virtual void ResumeUploads() = 0;
};
