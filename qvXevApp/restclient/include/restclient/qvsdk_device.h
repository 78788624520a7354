// Device, rules and log operations of the REST client: the upload-status
// report (device token, no bearer), the cloud user id, the derivative and
// upload rule documents (returned as text, not interpreted), and the upload
// of a log file to the log-collection endpoint named in the settings.
#pragma once

#include "restclient/qvsdk_http.h"
#include "restclient/qvsdk_json.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct qvsdk_orvanta_device_manager_send_upload_status_request {
  const char* status;  // required
  const char* current_item_in_progress;
  int32_t total_items_processed;  // -1 = unset
  int32_t total_items_in_batch;   // -1 = unset
  int64_t total_bytes_in_batch;   // -1 = unset
  int64_t total_bytes_uploaded;   // -1 = unset
  int32_t new_batch;              // -1 = unset
  const char* const* success;
  int32_t num_success;
  const char* const* error;
  int32_t num_error;
} qvsdk_orvanta_device_manager_send_upload_status_request;

typedef struct qvsdk_orvanta_device_manager_send_upload_status_response {
  qvsdk_orvanta_response_header header;
} qvsdk_orvanta_device_manager_send_upload_status_response;

typedef struct qvsdk_orvanta_get_zelko_user_id_response {
  qvsdk_orvanta_response_header header;
  const char* zelko_user_id;
  const char* email;
} qvsdk_orvanta_get_zelko_user_id_response;

typedef struct qvsdk_orvanta_rules_get_request {
  const char* client_device_type;
} qvsdk_orvanta_rules_get_request;

typedef struct qvsdk_orvanta_upload_rules_get_request {
  const char* device_id;
} qvsdk_orvanta_upload_rules_get_request;

typedef struct qvsdk_orvanta_rules_get_response {
  qvsdk_orvanta_response_header header;
  char* rules;  // owned: the answer printed again, or null
} qvsdk_orvanta_rules_get_response;

typedef qvsdk_orvanta_rules_get_response qvsdk_orvanta_upload_rules_get_response;

// Device id, file type and format are written back when defaulted ("none",
// the type), as callers expect.
typedef struct qvsdk_orvanta_logger_upload_request {
  const char* device_id;
  const char* file_type;  // required
  const char* file_format;
  const char* file_name;  // required: a path
  const qvsdk_orvanta_fileio_ifc* fileio;
} qvsdk_orvanta_logger_upload_request;

typedef struct qvsdk_orvanta_logger_upload_response {
  qvsdk_orvanta_response_header header;
} qvsdk_orvanta_logger_upload_response;

int qvsdk_orvanta_device_manager_send_upload_status_v2(
    qvsdk_orvanta_settings* settings, const qvsdk_orvanta_device_manager_send_upload_status_request* request,
    qvsdk_orvanta_device_manager_send_upload_status_response** response);
int qvsdk_orvanta_device_manager_send_upload_status_response_destroy(
    qvsdk_orvanta_device_manager_send_upload_status_response* response);
int qvsdk_orvanta_oauth2_get_zelko_user_id_v2(qvsdk_orvanta_settings* settings,
                                              qvsdk_orvanta_get_zelko_user_id_response** response);
int qvsdk_orvanta_oauth2_get_zelko_user_id(const qvsdk_orvanta_legacy_settings* legacy,
                                           qvsdk_orvanta_get_zelko_user_id_response** response);
int qvsdk_orvanta_oauth2_get_zelko_user_id_response_destroy(
    qvsdk_orvanta_get_zelko_user_id_response* response);
int qvsdk_orvanta_rules_get_v2(qvsdk_orvanta_settings* settings,
                               const qvsdk_orvanta_rules_get_request* request,
                               qvsdk_orvanta_rules_get_response** response);
int qvsdk_orvanta_rules_get_response_destroy(qvsdk_orvanta_rules_get_response* response);
int qvsdk_orvanta_upload_rules_get_v2(qvsdk_orvanta_settings* settings,
                                      const qvsdk_orvanta_upload_rules_get_request* request,
                                      qvsdk_orvanta_upload_rules_get_response** response);
int qvsdk_orvanta_upload_rules_get_response_destroy(qvsdk_orvanta_upload_rules_get_response* response);
int qvsdk_orvanta_logger_upload_v2(qvsdk_orvanta_settings* settings,
                                   qvsdk_orvanta_logger_upload_request* request,
                                   qvsdk_orvanta_logger_upload_response** response);
int qvsdk_orvanta_logger_upload_response_destroy(qvsdk_orvanta_logger_upload_response* response);

#ifdef __cplusplus
}
#endif
