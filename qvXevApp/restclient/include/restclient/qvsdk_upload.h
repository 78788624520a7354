// Upload operations of the REST client: create a user upload for a
// derivative, show it with one authorisation per part, send each part
// straight to the storage address the authorisation names (no bearer token,
// no recovery), and mark the upload complete.
//
// A storage address must be https unless the settings are a test
// configuration. Part bytes are streamed through the read callback.
#pragma once

#include "restclient/qvsdk_http.h"
#include "restclient/qvsdk_json.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct qvsdk_orvanta_upload_authorization {
  const char* content_length;  // member "Content-Length"
  const char* url;
  int32_t part;
  const char* method;  // "PUT" or "POST"
} qvsdk_orvanta_upload_authorization;

typedef struct qvsdk_orvanta_media2_upload_create_request {
  const char* derivative_id;
  int32_t item_number;
  const char* camera_position;
  const char* transcode_source;
} qvsdk_orvanta_media2_upload_create_request;

typedef struct qvsdk_orvanta_media2_upload_create_response {
  qvsdk_orvanta_response_header header;
  const char* id;
  qvsdk_orvanta_error_item* errors;
  int32_t num_errors;
  qvsdk_orvanta_http_error http_error;
} qvsdk_orvanta_media2_upload_create_response;

typedef struct qvsdk_orvanta_media2_upload_show_request {
  const char* id;
  const char* derivative_id;
  int32_t item_number;
  const char* camera_position;
  const char* file_size;
  const char* part_size;
  int32_t page;
  int32_t per_page;
} qvsdk_orvanta_media2_upload_show_request;

typedef struct qvsdk_orvanta_media2_upload_show_response {
  qvsdk_orvanta_response_header header;
  qvsdk_orvanta_upload_authorization* authorizations;
  int32_t num_parts;
  qvsdk_orvanta_page_info pages;
} qvsdk_orvanta_media2_upload_show_response;

typedef struct qvsdk_orvanta_media2_upload_part_request {
  const char* upload_id;  // not read by the transfer
  const char* file_path;  // not read by the transfer
  void* reserved;
  int32_t bytes_to_send;
  const qvsdk_orvanta_upload_authorization* authorization;
  qvsdk_http_read_callback read_callback;
  void* read_data;
  qvsdk_http_progress_callback progress_callback;
  void* progress_data;
  int32_t low_speed_limit;
  int32_t low_speed_time;
} qvsdk_orvanta_media2_upload_part_request;

typedef struct qvsdk_orvanta_media2_upload_update_request {
  const char* camera_position;
  int32_t complete;
  const char* derivative_id;
  const char* file_size;
  const char* id;
  int32_t item_number;
  const char* part_size;
} qvsdk_orvanta_media2_upload_update_request;

typedef struct qvsdk_orvanta_media2_upload_update_response {
  qvsdk_orvanta_response_header header;
} qvsdk_orvanta_media2_upload_update_response;

int qvsdk_orvanta_media2_upload_create_v2(qvsdk_orvanta_settings* settings,
                                          const qvsdk_orvanta_media2_upload_create_request* request,
                                          qvsdk_orvanta_media2_upload_create_response** response);
int qvsdk_orvanta_media2_upload_create_response_destroy(
    qvsdk_orvanta_media2_upload_create_response* response);
int qvsdk_orvanta_media2_upload_show_v2(qvsdk_orvanta_settings* settings,
                                        const qvsdk_orvanta_media2_upload_show_request* request,
                                        qvsdk_orvanta_media2_upload_show_response** response);
int qvsdk_orvanta_media2_upload_show_response_destroy(qvsdk_orvanta_media2_upload_show_response* response);
// The storage's HTTP status goes to *status.
int qvsdk_orvanta_media2_upload_part_v2(qvsdk_orvanta_settings* settings,
                                        const qvsdk_orvanta_media2_upload_part_request* request, int* status);
int qvsdk_orvanta_media2_upload_update_v2(qvsdk_orvanta_settings* settings,
                                          const qvsdk_orvanta_media2_upload_update_request* request,
                                          qvsdk_orvanta_media2_upload_update_response** response);
int qvsdk_orvanta_media2_upload_update_response_destroy(
    qvsdk_orvanta_media2_upload_update_response* response);

#ifdef __cplusplus
}
#endif
