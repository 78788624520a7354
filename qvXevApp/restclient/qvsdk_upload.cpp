/*
 * Carries a media upload through its steps: it creates the upload record, asks for one
 * authorization per part, sends the bytes of a part and updates the record at the end. The id from
 * the create goes into the show and update requests, and an authorization from the show is what
 * the part call sends with. The three JSON operations check their arguments, build a body or a
 * query, run a QvsdkCall and leave the answer in a response record that the caller gives to the
 * matching destroy function. The part call has no such record: it goes straight to the
 * authorization's own address and reports through `status`.
 */
#include <string.h>
#include <strings.h>

#include "qvsdk_ops_internal.h"
#include "qvsdk_settings_internal.h"
#include "restclient/qvsdk_upload.h"

namespace {

const char kUploadsAccept[] = "Accept: application/vnd.zelko.ov.user-uploads+json; version=2.0.0";

// Binds the log module and the Accept header that the JSON operations here have in common.
// `header` points into the response record, so qvsdk_operation_start has to succeed before a call
// is built.
QvsdkCall makeCall(const char* name, qvsdk_orvanta_settings* s, qvsdk_orvanta_response_header* header,
                   QvsdkMethod method) {
  return qvsdk_call_make(name, QVSDK_LOG_MEDIA, s, header, method, kUploadsAccept);
}

}  // namespace

int qvsdk_orvanta_media2_upload_create_v2(qvsdk_orvanta_settings* s,
                                          const qvsdk_orvanta_media2_upload_create_request* r,
                                          qvsdk_orvanta_media2_upload_create_response** response) {
  static const char kName[] = "qvsdk_orvanta_media2_upload_create_v2";
  // The condition is read from left to right, so a null `r` or `s` ends it before `r->item_number`
  // is touched. Item numbers count from 1, and 0 is refused.
  int result = qvsdk_operation_start(response, kName, QVSDK_LOG_MEDIA, r && s && r->item_number >= 1, [&] {
    qvsdk_log(QVSDK_LOG_MEDIA, QVSDK_LEVEL_ERROR,
              "%s: request: %p NULL or settings: %p NULL or request->item_number < 1 !\n", kName,
              static_cast<const void*>(r), static_cast<void*>(s));
  });
  if (result != QVSDK_OK) {
    return result;
  }
  cJSON* body = cJSON_CreateObject();
  // The steps are joined with | and not ||, so all of them run and the result is 0 only if none
  // failed. A last argument of 0 marks a string that may be null: a null transcode_source is left
  // out of the body and is no error.
  result = cjson_add_string(body, "derivative_id", r->derivative_id, 1) |
           cjson_add_int(body, "item_number", r->item_number) |
           cjson_add_string(body, "camera_position", r->camera_position, 0) |
           cjson_add_string(body, "transcode_source", r->transcode_source, 0);
  if (result != QVSDK_OK) {
    qvsdk_log_body_failed(kName, QVSDK_LOG_MEDIA, result);
    // No call holds the tree yet at this point, so it is deleted here.
    cJSON_Delete(body);
    return result;
  }
  QvsdkCall call = makeCall(kName, s, &(*response)->header, QvsdkMethod::kPost);
  call.body = body;
  result = qvsdk_call_url(&call, "%s/user-uploads");
  if (result != QVSDK_OK) {
    return result;
  }
  qvsdk_orvanta_media2_upload_create_response* out = *response;
  // The error list and http_error go into the response record, so a caller can read the cloud's
  // own codes after a failure, and has to destroy the record in that case too.
  result = qvsdk_call_created(&call, {false, true, &out->errors, &out->num_errors, &out->http_error},
                              [out](const cJSON* root) { return json_get_string(root, "id", &out->id, 1); });
  // An upload without its id cannot be continued.
  if (result == QVSDK_OK && !out->id) {
    result = QVSDK_ERR_JSON_MISSING;
  }
  return result;
}

int qvsdk_orvanta_media2_upload_create_response_destroy(
    qvsdk_orvanta_media2_upload_create_response* response) {
  if (!response) {
    return qvsdk_response_null("qvsdk_orvanta_media2_upload_create_response_destroy");
  }
  qvsdk_orvanta_free(response->errors);
  qvsdk_orvanta_free(response->http_error.request);
  qvsdk_response_header_free(&response->header);
  // Freed last, since the lines above read their pointers out of this record.
  qvsdk_orvanta_free(response);
  return 0;
}

int qvsdk_orvanta_media2_upload_show_v2(qvsdk_orvanta_settings* s,
                                        const qvsdk_orvanta_media2_upload_show_request* r,
                                        qvsdk_orvanta_media2_upload_show_response** response) {
  static const char kName[] = "qvsdk_orvanta_media2_upload_show_v2";
  // The two sizes are strings and are checked for null only, not for holding a number.
  bool valid = r && s && r->id && r->derivative_id && r->camera_position && r->file_size && r->part_size &&
               r->item_number >= 1;
  int result = qvsdk_operation_start(response, kName, QVSDK_LOG_MEDIA, valid, [&] {
    qvsdk_log(
        QVSDK_LOG_MEDIA, QVSDK_LEVEL_ERROR,
        "%s: request: %p NULL or settings: %p NULL or request->derivative_id == NULL || "
        "request->camera_position == NULL ||             request->file_size == NULL || request->part_size == "
        "NULL || request->item_number < 1!\n",
        kName, static_cast<const void*>(r), static_cast<void*>(s));
  });
  if (result != QVSDK_OK) {
    return result;
  }
  QvsdkCall call = makeCall(kName, s, &(*response)->header, QvsdkMethod::kGet);
  cJSON* root = nullptr;
  result = qvsdk_call_url(&call, "%s/user-uploads/%s", r->derivative_id);
  // The `result ? result :` chain keeps the first failure and skips the steps after it. A number
  // of 0 is left out of the query: with page and per_page at 0, the address ends in
  // &item_number=1&part_size=4.
  result = result ? result
                  : qvsdk_call_query(&call, {{"camera_position", r->camera_position, 0},
                                             {"file_size", r->file_size, 0},
                                             {"id", r->id, 0},
                                             {"item_number", nullptr, r->item_number},
                                             {"part_size", r->part_size, 0},
                                             {"per_page", nullptr, r->per_page},
                                             {"page", nullptr, r->page}});
  // No authorisations means nothing can be sent.
  result = result ? result : qvsdk_call_fetch(&call, QvsdkAnswer::kOptional, &root);
  const cJSON* embedded = root ? qvsdk_embedded(kName, root, kQvsdkEmbeddedNotObject) : nullptr;
  // An answer that has a root but no usable embedded object is reported as missing JSON. Without a
  // root, the code of the steps above is passed on.
  if (!embedded) {
    return root ? QVSDK_ERR_JSON_MISSING : result;
  }
  qvsdk_orvanta_media2_upload_show_response* out = *response;
  // Makes one entry per authorization: 10 bytes in parts of 4 give three, with the lengths "4",
  // "4" and "2".
  if (!qvsdk_read_items(kName, cJSON_GetObjectItem(embedded, "authorizations"),
                        "%s: cJSON_Parse authorizations returned NULL or type not cJSON_Object!\n",
                        "%s: malloc failed for authorizations num_parts %d\n", &out->authorizations,
                        &out->num_parts, &result, [](const cJSON* e, qvsdk_orvanta_upload_authorization* a) {
                          return json_get_string(e, "Content-Length", &a->content_length, 1) |
                                 json_get_string(e, "url", &a->url, 1) |
                                 json_get_int(e, "part", &a->part, 1) |
                                 json_get_string(e, "method", &a->method, 1);
                        })) {
    return result;
  }
  // Or-ed in, so that good page info does not hide a failure from the entries. The authorizations
  // stay in the record even when the page info is missing.
  result |= json_parse_page_info(root, &out->pages);
  return result;
}

int qvsdk_orvanta_media2_upload_show_response_destroy(qvsdk_orvanta_media2_upload_show_response* response) {
  if (!response) {
    return qvsdk_response_null("qvsdk_orvanta_media2_upload_show_response_destroy");
  }
  qvsdk_orvanta_free(response->authorizations);
  qvsdk_response_header_free(&response->header);
  qvsdk_orvanta_free(response);
  return 0;
}

int qvsdk_orvanta_media2_upload_part_v2(qvsdk_orvanta_settings* s,
                                        const qvsdk_orvanta_media2_upload_part_request* r, int* status) {
  static const char kName[] = "qvsdk_orvanta_media2_upload_part_v2";
  if (!s || !r || !status || !r->authorization || !r->authorization->url) {
    qvsdk_log(QVSDK_LOG_MEDIA, QVSDK_LEVEL_ERROR, "%s: invalid params\n", kName);
    return QVSDK_ERR_INVALID;
  }
  const qvsdk_orvanta_upload_authorization* a = r->authorization;
  int method;
  // The comparison minds case, so "put" is refused and not sent as PUT.
  if (a->method && strcmp(a->method, "PUT") == 0) {
    method = QVSDK_HTTP_PUT;
  } else if (a->method && strcmp(a->method, "POST") == 0) {
    method = QVSDK_HTTP_FORM_POST;
  } else {
    qvsdk_log(QVSDK_LOG_MEDIA, QVSDK_LEVEL_ERROR, "%s: authorization->method not PUT or POST.\n", kName);
    return QVSDK_ERR_INVALID;
  }
  // Part bytes only travel encrypted.
  if (strncasecmp(a->url, "https://", 8) != 0) {
    qvsdk_log(QVSDK_LOG_MEDIA, QVSDK_LEVEL_ERROR, "%s: storage address is not https, part not sent\n", kName);
    return QVSDK_ERR_INVALID;
  }
  qvsdk_http_response_buffer answer = {};
  // The size sent is bytes_to_send and the bytes come from the read callback. The authorization's
  // content_length is not consulted.
  int result = qvsdk_http_upload_file_multipart_direct(
      s, a->url, method, nullptr, nullptr, nullptr, r->bytes_to_send, nullptr, r->read_callback, r->read_data,
      nullptr, status, nullptr, &answer, r->progress_callback, r->progress_data, r->low_speed_limit,
      r->low_speed_time);
  // This 400 means that the storage waited too long for bytes. It gets the timeout code, so a
  // caller can tell it from other 400 answers, such as a bad digest, which keep the code of the
  // transfer.
  if (*status == 400 && answer.data && strstr(answer.data, "RequestTimeout")) {
    qvsdk_log(QVSDK_LOG_MEDIA, QVSDK_LEVEL_ERROR, "%s: Network timeout.\n", kName);
    result = QVSDK_ERR_TIMEOUT;
  }
  qvsdk_orvanta_free(answer.data);
  return result;
}

int qvsdk_orvanta_media2_upload_update_v2(qvsdk_orvanta_settings* s,
                                          const qvsdk_orvanta_media2_upload_update_request* r,
                                          qvsdk_orvanta_media2_upload_update_response** response) {
  static const char kName[] = "qvsdk_orvanta_media2_upload_update_v2";
  int result = qvsdk_operation_start(response, kName, QVSDK_LOG_MEDIA, r && s && r->derivative_id, [&] {
    qvsdk_log(QVSDK_LOG_MEDIA, QVSDK_LEVEL_ERROR,
              "%s: request: %p NULL or settings: %p NULL! or request->derivative_id %p\n", kName,
              static_cast<const void*>(r), static_cast<void*>(s),
              r ? static_cast<const void*>(r->derivative_id) : nullptr);
  });
  if (result != QVSDK_OK) {
    return result;
  }
  cJSON* body = cJSON_CreateObject();
  // cJSON prints members in the order they were added, so the order of these lines is the order in
  // the request. A `complete` of 1 is written as true.
  result = cjson_add_string(body, "camera_position", r->camera_position, 1) |
           cjson_add_bool(body, "complete", r->complete) |
           cjson_add_string(body, "derivative_id", r->derivative_id, 1) |
           cjson_add_string(body, "file_size", r->file_size, 1) | cjson_add_string(body, "id", r->id, 1) |
           cjson_add_int(body, "item_number", r->item_number) |
           cjson_add_string(body, "part_size", r->part_size, 1);
  if (result != QVSDK_OK) {
    qvsdk_log_body_failed(kName, QVSDK_LOG_MEDIA, result);
    cJSON_Delete(body);
    return result;
  }
  QvsdkCall call = makeCall(kName, s, &(*response)->header, QvsdkMethod::kPut);
  call.body = body;
  result = qvsdk_call_url(&call, "%s/user-uploads/%s", r->derivative_id);
  return result ? result : qvsdk_call_run(&call);
}

int qvsdk_orvanta_media2_upload_update_response_destroy(
    qvsdk_orvanta_media2_upload_update_response* response) {
  if (!response) {
    return qvsdk_response_null("qvsdk_orvanta_media2_upload_update_response_destroy");
  }
  qvsdk_response_header_free(&response->header);
  qvsdk_orvanta_free(response);
  return 0;
}
