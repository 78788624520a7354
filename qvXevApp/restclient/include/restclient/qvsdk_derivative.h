// Derivative operations of the REST client: create and update derivatives
// (the files of a medium as the cloud stores them), list a medium's
// derivatives and search derivatives by ZUMI. Every operation sends the
// bearer token and allows the 401/403 recovery; record texts borrow from
// the response's tree.
#pragma once

#include "restclient/qvsdk_http.h"
#include "restclient/qvsdk_json.h"

#ifdef __cplusplus
extern "C" {
#endif

// One derivative as an answer describes it, filled by json_parse_media2_derivative_info. The
// create and update responses hold it by value, the list and search responses as a counted array.
// Copying the struct copies pointers only, so a text needed after the response is destroyed must
// be duplicated first.
typedef struct qvsdk_orvanta_derivative {
  int32_t available;
  int32_t bitrate;
  const char* camera_positions;
  const char* client_updated_at;
  const char* created_at;
  const char* file_extension;
  const char* file_size;  // kept as the cloud's text
  double fps;
  const char* zelko_user_id;
  const char* zumi;
  int32_t height;
  const char* id;
  int32_t item_count;
  const char* label;
  const char* medium_id;
  const char* profile;
  int32_t revision_number;
  const char* transcode_source;
  const char* type;
  const char* updated_at;
  int32_t width;
} qvsdk_orvanta_derivative;

// Laid out like qvsdk_orvanta_error_item, but the third member is a ZUMI instead of an id, so the
// two types are not interchangeable.
typedef struct qvsdk_orvanta_zumi_search_error {
  int32_t code;
  const char* description;
  const char* zumi;
  const char* reason;
} qvsdk_orvanta_zumi_search_error;

// Unset: integers -1, doubles -1.0, texts null.
typedef struct qvsdk_orvanta_media2_derivative_create_request {
  // Since -1 marks an unset integer, 0 counts as a real value. A request cleared with memset is
  // therefore not empty: its available, bitrate, width and height would all read as set to 0.
  int32_t available;
  int32_t bitrate;
  const char* camera_positions;  // required
  const char* client_updated_at;
  const char* file_extension;  // required
  double fps;
  const char* zumi;
  int32_t height;
  // Neither the unset mark -1 nor the 0 of a cleared record meets this minimum, so the caller has
  // to fill it in, with 1 for a single item.
  int32_t item_count;     // at least 1
  const char* label;      // required
  const char* medium_id;  // required
  const char* profile;
  int32_t revision_number;
  const char* transcode_source;
  const char* type;  // required
  int32_t width;
} qvsdk_orvanta_media2_derivative_create_request;

// There is no medium_id here, unlike in the create request: an update addresses the derivative by
// its own id and has no member for moving it to another medium.
typedef struct qvsdk_orvanta_media2_derivative_update_request {
  int32_t available;
  int32_t bitrate;
  const char* camera_positions;
  const char* client_updated_at;
  const char* file_extension;
  double fps;
  const char* zumi;
  int32_t height;
  const char* id;  // required: the path
  int32_t item_count;
  const char* label;
  const char* profile;
  int32_t revision_number;
  const char* transcode_source;
  const char* type;
  int32_t width;
} qvsdk_orvanta_media2_derivative_update_request;

typedef struct qvsdk_orvanta_media2_derivative_media_get_request {
  const char* medium_id;
  const char* fields;
} qvsdk_orvanta_media2_derivative_media_get_request;

typedef struct qvsdk_orvanta_media2_derivative_search_zumi_request {
  // One text, not an array with a count, so several ZUMIs have to be joined by the caller
  // beforehand.
  const char* zumis;
  const char* fields;
  // The response's pages member reports current_page and total_pages, from which a caller can tell
  // whether another page is left to request.
  int32_t page;
  int32_t per_page;
} qvsdk_orvanta_media2_derivative_search_zumi_request;

// The header stays the first member, as in every response record, so that a pointer to the
// response is also a valid pointer to its header.
typedef struct qvsdk_orvanta_media2_derivative_create_response {
  qvsdk_orvanta_response_header header;
  qvsdk_orvanta_derivative derivative;
  // The item array is a block of its own, while the texts inside it point into header.json. The
  // array and the tree must therefore be released together.
  qvsdk_orvanta_error_item* errors;
  int32_t num_errors;
  qvsdk_orvanta_http_error http_error;
} qvsdk_orvanta_media2_derivative_create_response;

// No error list here: a rejected update shows only in the result code and in the header's status,
// text and tree.
typedef struct qvsdk_orvanta_media2_derivative_update_response {
  qvsdk_orvanta_response_header header;
  qvsdk_orvanta_derivative derivative;
} qvsdk_orvanta_media2_derivative_update_response;

typedef struct qvsdk_orvanta_media2_derivative_media_get_response {
  qvsdk_orvanta_response_header header;
  qvsdk_orvanta_derivative* derivatives;
  int32_t num_derivatives;
} qvsdk_orvanta_media2_derivative_media_get_response;

// Matches and errors have separate counts, so one answer can carry both. Look at num_errors even
// when num_derivatives is above 0.
typedef struct qvsdk_orvanta_media2_derivative_search_zumi_response {
  qvsdk_orvanta_response_header header;
  qvsdk_orvanta_derivative* derivatives;
  int32_t num_derivatives;
  qvsdk_orvanta_zumi_search_error* errors;
  int32_t num_errors;
  qvsdk_orvanta_page_info pages;
} qvsdk_orvanta_media2_derivative_search_zumi_response;

// The settings are not const because the recovery from a rejected token works on them through
// http_retry.
int qvsdk_orvanta_media2_derivative_create_v2(qvsdk_orvanta_settings* settings,
                                              const qvsdk_orvanta_media2_derivative_create_request* request,
                                              qvsdk_orvanta_media2_derivative_create_response** response);
int qvsdk_orvanta_media2_derivative_create_response_destroy(
    qvsdk_orvanta_media2_derivative_create_response* response);
int qvsdk_orvanta_media2_derivative_update_v2(qvsdk_orvanta_settings* settings,
                                              const qvsdk_orvanta_media2_derivative_update_request* request,
                                              qvsdk_orvanta_media2_derivative_update_response** response);
int qvsdk_orvanta_media2_derivative_update_response_destroy(
    qvsdk_orvanta_media2_derivative_update_response* response);
int qvsdk_orvanta_media2_derivative_media_get_v2(
    qvsdk_orvanta_settings* settings, const qvsdk_orvanta_media2_derivative_media_get_request* request,
    qvsdk_orvanta_media2_derivative_media_get_response** response);
int qvsdk_orvanta_media2_derivative_media_get_response_destroy(
    qvsdk_orvanta_media2_derivative_media_get_response* response);
int qvsdk_orvanta_media2_derivative_search_zumi_v2(
    qvsdk_orvanta_settings* settings, const qvsdk_orvanta_media2_derivative_search_zumi_request* request,
    qvsdk_orvanta_media2_derivative_search_zumi_response** response);
int qvsdk_orvanta_media2_derivative_search_zumi_response_destroy(
    qvsdk_orvanta_media2_derivative_search_zumi_response* response);

// The texts in `out` point into `object`, which must outlive them. Test the result against 0, not
// against single codes: results are ORed, so a missing member (-34) together with a wrong type
// (-35) gives -33, which is neither, and the members read successfully are still filled in.
int json_parse_media2_derivative_info(const cJSON* object, qvsdk_orvanta_derivative* out);

#ifdef __cplusplus
}
#endif
