// The request layer of the REST client: one function per HTTP method that
// runs one exchange (headers, body, answer, status mapped to a result code),
// the recovery from a rejected access token (application callback, OAuth2
// refresh-token flow, device authentication), and the records every REST
// operation shares.
//
// Every response record begins with qvsdk_orvanta_response_header and must
// be released with its operation's _response_destroy, also after a failure.
// Credentials (bearer and device tokens, client secrets, refresh tokens)
// never reach a log line.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <cjson/cJSON.h>

#include "restclient/qvsdk_result.h"
#include "restclient/qvsdk_runtime.h"
#include "restclient/qvsdk_settings.h"
#include "ztl/ztl_object.h"

#ifdef __cplusplus
extern "C" {
#endif

// The result code of an HTTP status; `get` makes 206 a success.
int qvsdk_http_status_result(long status, int get);

typedef struct qvsdk_orvanta_response_header {
  char* text;   // the answer text, owned
  cJSON* json;  // the parsed answer, owned
  int status;   // HTTP status
  void* reserved;
} qvsdk_orvanta_response_header;

typedef struct qvsdk_http_response_buffer {
  char* data;
  size_t length;
} qvsdk_http_response_buffer;

typedef struct qvsdk_http_body_reader {
  const char* data;
  size_t position;
  size_t length;
} qvsdk_http_body_reader;

typedef struct qvsdk_http_file_reader {
  FILE* file;
  const qvsdk_orvanta_fileio_ifc* ifc;  // null: the stdio table
  long remaining;
} qvsdk_http_file_reader;

// (data, size, count, user data, reset): bytes taken. Reset 1 with no data
// throws away what was collected so far.
typedef size_t (*qvsdk_http_response_callback)(const void* data, size_t size, size_t count, void* user,
                                               int reset);
typedef size_t (*qvsdk_http_read_callback)(char* buffer, size_t size, size_t count, void* data);
typedef int (*qvsdk_http_progress_callback)(void* data, double dl_total, double dl_now, double ul_total,
                                            double ul_now);

size_t default_response_callback(const void* data, size_t size, size_t count, void* buffer, int reset);
size_t default_request_callback(char* buffer, size_t size, size_t count, void* reader);
size_t fileio_request_callback(char* buffer, size_t size, size_t count, void* reader);
// Write callback of the transport: hands each chunk to the forwarding
// record's callback ({user data, callback}).
size_t qvsdk_http_response_callback_helper(char* data, size_t size, size_t count, void* record);

// `headers` is the caller's ztl list of header lines (may be null),
// `header_list` receives the answer's header lines (may be null); `status`
// receives the HTTP status; a null callback collects into `user` as a
// qvsdk_http_response_buffer.
int qvsdk_http_post(qvsdk_orvanta_settings* settings, const char* url, const char* body, long length,
                    ztl_object* headers, int* status, qvsdk_http_response_callback callback, void* user,
                    int retry, ztl_object* header_list, int bearer);
int qvsdk_http_post_file(qvsdk_orvanta_settings* settings, const char* url, qvsdk_http_file_reader* reader,
                         ztl_object* headers, int* status, qvsdk_http_response_callback callback, void* user,
                         int retry, int bearer);
int qvsdk_http_put(qvsdk_orvanta_settings* settings, const char* url, const char* body, ztl_object* headers,
                   int* status, qvsdk_http_response_callback callback, void* user, int retry,
                   ztl_object* header_list, int bearer);
int qvsdk_http_get(qvsdk_orvanta_settings* settings, const char* url, ztl_object* headers, int* status,
                   qvsdk_http_response_callback callback, void* user, int retry, ztl_object* header_list,
                   int bearer);
int qvsdk_http_head(qvsdk_orvanta_settings* settings, const char* url, ztl_object* headers, int* status,
                    int retry, ztl_object* header_list, int bearer);
int qvsdk_http_delete(qvsdk_orvanta_settings* settings, const char* url, void* ignored, ztl_object* headers,
                      int* status, qvsdk_http_response_callback callback, void* user, int retry, int bearer);
int qvsdk_http_put_multipart(qvsdk_orvanta_settings* settings, const char* url, int force_transcoding,
                             ztl_object* headers, int* status, qvsdk_http_response_callback callback,
                             void* user, int retry, int bearer);
// A part sent straight to a storage address: no bearer token, no recovery.
// `method` is QVSDK_HTTP_PUT or QVSDK_HTTP_FORM_POST.
int qvsdk_http_upload_file_multipart_direct(qvsdk_orvanta_settings* settings, const char* url, int method,
                                            const char* storage_authorization, const char* date,
                                            void* ignored1, long bytes_to_send, void* ignored2,
                                            qvsdk_http_read_callback read_callback, void* read_data,
                                            ztl_object* headers, int* status,
                                            qvsdk_http_response_callback callback, void* user,
                                            qvsdk_http_progress_callback progress, void* progress_data,
                                            long low_speed_limit, long low_speed_time);

// Renews the access token after a rejection of `token_sent`.
int http_retry(qvsdk_orvanta_settings* settings, const char* token_sent);

typedef struct qvsdk_orvanta_oauth2_refresh_request {
  const char* client_id;
  const char* client_secret;
  const char* refresh_token;
} qvsdk_orvanta_oauth2_refresh_request;

typedef struct qvsdk_orvanta_oauth2_refresh_response {
  qvsdk_orvanta_response_header header;
  const char* access_token;
  const char* refresh_token;
  const char* token_type;
  int32_t expires_in;
  const char* scope;
} qvsdk_orvanta_oauth2_refresh_response;

int qvsdk_orvanta_oauth2_request_access_token_via_refresh_flow_v2_private(
    qvsdk_orvanta_settings* settings, const qvsdk_orvanta_oauth2_refresh_request* request,
    qvsdk_orvanta_oauth2_refresh_response** response, int retry);
int qvsdk_orvanta_oauth2_request_access_token_via_refresh_flow_v2(
    qvsdk_orvanta_settings* settings, const qvsdk_orvanta_oauth2_refresh_request* request,
    qvsdk_orvanta_oauth2_refresh_response** response);
int qvsdk_orvanta_oauth2_request_access_token_via_refresh_flow(
    const qvsdk_orvanta_legacy_settings* legacy, const qvsdk_orvanta_oauth2_refresh_request* request,
    qvsdk_orvanta_oauth2_refresh_response** response);
int qvsdk_orvanta_oauth2_refresh_response_destroy(qvsdk_orvanta_oauth2_refresh_response* response);

typedef struct qvsdk_orvanta_device_manager_authenticate_request {
  const char* device_id;
  const char* device_token;
} qvsdk_orvanta_device_manager_authenticate_request;

typedef struct qvsdk_orvanta_device_manager_authenticate_response {
  qvsdk_orvanta_response_header header;
  const char* access_token;
} qvsdk_orvanta_device_manager_authenticate_response;

// Store 1 keeps the device credentials in the settings on success and
// allows the 401/403 recovery; store 0 does neither.
int qvsdk_orvanta_device_manager_authenticate_v2_private(
    qvsdk_orvanta_settings* settings, const qvsdk_orvanta_device_manager_authenticate_request* request,
    qvsdk_orvanta_device_manager_authenticate_response** response, int store);
int qvsdk_orvanta_device_manager_authenticate_v2(
    qvsdk_orvanta_settings* settings, const qvsdk_orvanta_device_manager_authenticate_request* request,
    qvsdk_orvanta_device_manager_authenticate_response** response);
int qvsdk_orvanta_device_manager_authenticate_response_destroy(
    qvsdk_orvanta_device_manager_authenticate_response* response);

#ifdef __cplusplus
}
#endif
