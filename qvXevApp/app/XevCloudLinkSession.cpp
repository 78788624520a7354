/*
 * Adapts the cloud session of a run to the interface the upload controller calls. The probe, login
 * and rules calls pass straight through, while a status report is rebuilt here as the REST
 * client's C request and sent with the session's settings. The login creates those settings, so a
 * report belongs after the login and before ReleaseSettings.
 */
#include "XevCloudLinkSession.h"

#include "XevCloudSession.h"
#include "XevShareLink.h"
#include "restclient/qvsdk_device.h"

namespace {

class CloudSessionLink : public XevCloudLink {
 public:
  explicit CloudSessionLink(std::unique_ptr<XevCloudSession> session) : session_(std::move(session)) {}

  int ConnectedToInternet() override { return session_->ConnectedToInternet(); }
  int GetCloudAuthorizationTokens(uint32_t* error, uint32_t* event, XevShareLink* share) override {
    return session_->GetCloudAuthorizationTokens(error, event, share != nullptr ? share->service() : nullptr);
  }
  int GetUserUploadRules(std::vector<UploadRule>* rules, std::string* sortRulesJson) override {
    return session_->GetUserUploadRules(rules, sortRulesJson);
  }
  int SendUploadStatus(const XevDeviceStatus& status, std::string* answer) override {
    // The pointer arrays borrow the strings held by `status`, so they are valid only for this
    // call, which is as long as the request needs them.
    std::vector<const char*> success;
    for (const std::string& zumi : status.success) {
      success.push_back(zumi.c_str());
    }
    std::vector<const char*> error;
    for (const std::string& zumi : status.error) {
      error.push_back(zumi.c_str());
    }
    qvsdk_orvanta_device_manager_send_upload_status_request request = {};
    request.status = status.status.c_str();
    // Null means no current item, which keeps it apart from an item with an empty name.
    request.current_item_in_progress = status.hasCurrentItem ? status.currentItem.c_str() : nullptr;
    request.total_items_processed = status.itemsProcessed;
    request.total_items_in_batch = status.itemsInBatch;
    // The unset value, all bits set, turns into -1 in the signed field, the same unset mark the
    // 32-bit counters carry.
    request.total_bytes_in_batch = static_cast<int64_t>(status.bytesInBatch);
    request.total_bytes_uploaded = static_cast<int64_t>(status.bytesUploaded);
    request.new_batch = status.newBatch;
    request.success = success.empty() ? nullptr : success.data();
    request.num_success = static_cast<int32_t>(success.size());
    request.error = error.empty() ? nullptr : error.data();
    request.num_error = static_cast<int32_t>(error.size());
    qvsdk_orvanta_device_manager_send_upload_status_response* response = nullptr;
    const int r =
        qvsdk_orvanta_device_manager_send_upload_status_v2(session_->settings(), &request, &response);
    // The text belongs to the response, so it is copied before the destroy below. On success
    // *answer keeps what the caller put there.
    if (r != 0 && response != nullptr && response->header.text != nullptr) {
      *answer = response->header.text;
    }
    qvsdk_orvanta_device_manager_send_upload_status_response_destroy(response);
    return r;
  }
  void ReleaseSettings() override { session_->DestroySettings(); }

 private:
  std::unique_ptr<XevCloudSession> session_;
};

}  // namespace

std::unique_ptr<XevCloudLink> MakeXevCloudLink(std::unique_ptr<XevCloudSession> session) {
  return std::make_unique<CloudSessionLink>(std::move(session));
}
