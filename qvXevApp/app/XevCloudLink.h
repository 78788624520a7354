// What the upload controller asks of the cloud: the connectivity probe, the
// cloud login, the user's upload rules and the device status reports. The
// program's link talks to the cloud through the REST client and keeps the
// client's settings for the run (XevCloudSession.h); tests script it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class XevShareLink;
struct UploadRule;

// One device status report ("device_status"): a member left at its unset
// value (-1, all bits set, no current item) is left out of the report.
struct XevDeviceStatus {
  std::string status;  // "idle", "uploading" or "upload_complete"
  bool hasCurrentItem = false;
  std::string currentItem;
  int32_t itemsProcessed = -1;
  int32_t itemsInBatch = -1;
  uint64_t bytesInBatch = ~0ull;
  uint64_t bytesUploaded = ~0ull;
  int32_t newBatch = -1;
  std::vector<std::string> success;  // ZUMIs uploaded in the batch
  std::vector<std::string> error;    // ZUMIs that failed
};

class XevCloudLink {
 public:
  virtual ~XevCloudLink() = default;
  // 0 connected; 9 the transfer failed; 13 a wrong answer.
  virtual int ConnectedToInternet() = 0;
  // Logs in and gives the share link the credentials: nonzero on success.
  // On failure *error and *event may have been changed from the caller's
  // defaults.
  virtual int GetCloudAuthorizationTokens(uint32_t* error, uint32_t* event, XevShareLink* share) = 0;
  // Appends the user's upload rules and sets the sort rules JSON: 1 when
  // the cloud answered, 0 when it did not.
  virtual int GetUserUploadRules(std::vector<UploadRule>* rules, std::string* sortRulesJson) = 0;
  // One attempt: 0 when the cloud accepted the report, else a negative
  // error with the cloud's answer text (when any) in *answer.
  virtual int SendUploadStatus(const XevDeviceStatus& status, std::string* answer) = 0;
  // Drops the tokens and the client settings of the run.
  virtual void ReleaseSettings() = 0;
};
