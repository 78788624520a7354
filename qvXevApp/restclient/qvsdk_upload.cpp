#include <string.h>
#include <strings.h>

#include "qvsdk_ops_internal.h"
#include "qvsdk_settings_internal.h"
#include "restclient/qvsdk_upload.h"

namespace {

const char kUploadsAccept[] = "Accept: application/vnd.zelko.ov.user-uploads+json; version=2.0.0";

QvsdkCall makeCall(const char* name, qvsdk_orvanta_settings* s, qvsdk_orvanta_response_header* header,
                   QvsdkMethod method) {
  QvsdkCall call = {};
  call.name = name;
  call.module = QVSDK_LOG_MEDIA;
  call.settings = s;
  call.header = header;
  call.method = method;
  call.lines[0] = kUploadsAccept;
  call.bearer = 1;
  call.retry = 1;
  return call;
}

}  // namespace

int qvsdk_orvanta_media2_upload_create_v2(qvsdk_orvanta_settings* s,
                                          const qvsdk_orvanta_media2_upload_create_request* r,
                                          qvsdk_orvanta_media2_upload_create_response** response) {
  static const char kName[] = "qvsdk_orvanta_media2_upload_create_v2";
  int result = qvsdk_response_create(response, kName, QVSDK_LOG_MEDIA);
  if (result != 0) {
    return result;
  }
  if (!r || !s || r->item_number < 1) {
    qvsdk_log(QVSDK_LOG_MEDIA, QVSDK_LEVEL_ERROR,
              "%s: request: %p NULL or settings: %p NULL or request->item_number < 1 !\n", kName,
              static_cast<const void*>(r), static_cast<void*>(s));
    return -3;
  }
  cJSON* body = cJSON_CreateObject();
  result = cjson_add_string(body, "derivative_id", r->derivative_id, 1) |
           cjson_add_int(body, "item_number", r->item_number) |
           cjson_add_string(body, "camera_position", r->camera_position, 0) |
           cjson_add_string(body, "transcode_source", r->transcode_source, 0);
  if (result != 0) {
    qvsdk_log_body_failed(kName, QVSDK_LOG_MEDIA, result);
    cJSON_Delete(body);
    return result;
  }
  QvsdkCall call = makeCall(kName, s, &(*response)->header, QvsdkMethod::kPost);
  call.body = body;
  result = qvsdk_create_baseurl(&call.url, "%s/user-uploads", qvsdk_settings_base_url(s));
  if (result != 0) {
    qvsdk_log_url_failed(kName, QVSDK_LOG_MEDIA, result);
    cJSON_Delete(body);
    return result;
  }
  int exchange = qvsdk_call_run(&call);
  qvsdk_orvanta_media2_upload_create_response* out = *response;
  cJSON* root = out->header.text ? qvsdk_call_answer(&call) : nullptr;
  if (root) {
    int status = out->header.status;
    if (status == 200 || status == 201 || status == 202 || status == 204) {
      result = json_get_string(root, "id", &out->id, 1);
    } else if (status == 422) {
      result = json_parse_error_array(root, &out->errors, &out->num_errors);
    } else {
      result = json_parse_http_error(root, &out->http_error);
    }
  }
  if (exchange != 0) {
    qvsdk_log(QVSDK_LOG_MEDIA, QVSDK_LEVEL_ERROR, "%s: qvsdk_http_x failed with %d!\n", kName, exchange);
    return exchange;
  }
  if (!out->header.text) {
    qvsdk_call_answer(&call);
    return -3;
  }
  // An upload without its id cannot be continued: no JSON is a failure.
  if (!root) {
    return -34;
  }
  if (result == 0 && !out->id) {
    result = -34;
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
  qvsdk_orvanta_free(response);
  return 0;
}

int qvsdk_orvanta_media2_upload_show_v2(qvsdk_orvanta_settings* s,
                                        const qvsdk_orvanta_media2_upload_show_request* r,
                                        qvsdk_orvanta_media2_upload_show_response** response) {
  static const char kName[] = "qvsdk_orvanta_media2_upload_show_v2";
  int result = qvsdk_response_create(response, kName, QVSDK_LOG_MEDIA);
  if (result != 0) {
    return result;
  }
  if (!r || !s || !r->id || !r->derivative_id || !r->camera_position || !r->file_size || !r->part_size ||
      r->item_number < 1) {
    qvsdk_log(
        QVSDK_LOG_MEDIA, QVSDK_LEVEL_ERROR,
        "%s: request: %p NULL or settings: %p NULL or request->derivative_id == NULL || "
        "request->camera_position == NULL ||             request->file_size == NULL || request->part_size == "
        "NULL || request->item_number < 1!\n",
        kName, static_cast<const void*>(r), static_cast<void*>(s));
    return -3;
  }
  QvsdkCall call = makeCall(kName, s, &(*response)->header, QvsdkMethod::kGet);
  result =
      qvsdk_create_url_with_id(&call.url, "%s/user-uploads/%s", qvsdk_settings_base_url(s), r->derivative_id);
  if (result != 0) {
    qvsdk_log_url_failed(kName, QVSDK_LOG_MEDIA, result);
    return result;
  }
  result = qvsdk_baseurl_add_param(&call.url, "camera_position", r->camera_position);
  result = result ? result : qvsdk_baseurl_add_param(&call.url, "file_size", r->file_size);
  result = result ? result : qvsdk_baseurl_add_param(&call.url, "id", r->id);
  result = result ? result : qvsdk_baseurl_add_int_param(&call.url, "item_number", r->item_number);
  result = result ? result : qvsdk_baseurl_add_param(&call.url, "part_size", r->part_size);
  if (result == 0 && r->per_page > 0) {
    result = qvsdk_baseurl_add_int_param(&call.url, "per_page", r->per_page);
  }
  if (result == 0 && r->page > 0) {
    result = qvsdk_baseurl_add_int_param(&call.url, "page", r->page);
  }
  if (result != 0) {
    qvsdk_log(QVSDK_LOG_MEDIA, QVSDK_LEVEL_ERROR, "%s: qvsdk_baseurl_add_param failed %d\n", kName, result);
    qvsdk_orvanta_free(call.url);
    return result;
  }
  result = qvsdk_call_run(&call);
  if (result != 0) {
    return result;
  }
  if (!(*response)->header.text) {
    qvsdk_call_answer(&call);
    return -3;
  }
  cJSON* root = qvsdk_call_answer(&call);
  if (!root) {
    // No authorisations means nothing can be sent.
    return -34;
  }
  const cJSON* embedded = cJSON_GetObjectItem(root, "_embedded");
  if (!cJSON_IsObject(embedded)) {
    qvsdk_log(QVSDK_LOG_MEDIA, QVSDK_LEVEL_ERROR,
              "%s: cJSON_Parse embedded returned NULL or type not cJSON_Object!\n", kName);
    return -34;
  }
  const cJSON* list = cJSON_GetObjectItem(embedded, "authorizations");
  if (!cJSON_IsArray(list)) {
    qvsdk_log(QVSDK_LOG_MEDIA, QVSDK_LEVEL_ERROR,
              "%s: cJSON_Parse authorizations returned NULL or type not cJSON_Object!\n", kName);
    return -34;
  }
  qvsdk_orvanta_media2_upload_show_response* out = *response;
  int count = cJSON_GetArraySize(list);
  if (count > 0) {
    out->authorizations = static_cast<qvsdk_orvanta_upload_authorization*>(
        qvsdk_orvanta_calloc(count, sizeof(qvsdk_orvanta_upload_authorization)));
    if (!out->authorizations) {
      qvsdk_log(QVSDK_LOG_MEDIA, QVSDK_LEVEL_ERROR, "%s: malloc failed for authorizations num_parts %d\n",
                kName, count);
      return -2;
    }
    out->num_parts = count;
  }
  for (int i = 0; i < count; ++i) {
    const cJSON* e = cJSON_GetArrayItem(list, i);
    qvsdk_orvanta_upload_authorization* a = &out->authorizations[i];
    result |= e ? json_get_string(e, "Content-Length", &a->content_length, 1) |
                      json_get_string(e, "url", &a->url, 1) | json_get_int(e, "part", &a->part, 1) |
                      json_get_string(e, "method", &a->method, 1)
                : -34;
  }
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
    return -3;
  }
  const qvsdk_orvanta_upload_authorization* a = r->authorization;
  int method;
  if (a->method && strcmp(a->method, "PUT") == 0) {
    method = QVSDK_HTTP_PUT;
  } else if (a->method && strcmp(a->method, "POST") == 0) {
    method = QVSDK_HTTP_FORM_POST;
  } else {
    qvsdk_log(QVSDK_LOG_MEDIA, QVSDK_LEVEL_ERROR, "%s: authorization->method not PUT or POST.\n", kName);
    return -3;
  }
  // Part bytes only travel encrypted, unless this is a test configuration.
  if (strncasecmp(a->url, "https://", 8) != 0 &&
      !(s->allow_plain_http && strncasecmp(a->url, "http://", 7) == 0)) {
    qvsdk_log(QVSDK_LOG_MEDIA, QVSDK_LEVEL_ERROR, "%s: storage address is not https, part not sent\n", kName);
    return -3;
  }
  qvsdk_http_response_buffer answer = {};
  int result = qvsdk_http_upload_file_multipart_direct(
      s, a->url, method, nullptr, nullptr, nullptr, r->bytes_to_send, nullptr, r->read_callback, r->read_data,
      nullptr, status, nullptr, &answer, r->progress_callback, r->progress_data, r->low_speed_limit,
      r->low_speed_time);
  if (*status == 400 && answer.data && strstr(answer.data, "RequestTimeout")) {
    qvsdk_log(QVSDK_LOG_MEDIA, QVSDK_LEVEL_ERROR, "%s: Network timeout.\n", kName);
    result = -21;
  }
  qvsdk_orvanta_free(answer.data);
  return result;
}

int qvsdk_orvanta_media2_upload_update_v2(qvsdk_orvanta_settings* s,
                                          const qvsdk_orvanta_media2_upload_update_request* r,
                                          qvsdk_orvanta_media2_upload_update_response** response) {
  static const char kName[] = "qvsdk_orvanta_media2_upload_update_v2";
  int result = qvsdk_response_create(response, kName, QVSDK_LOG_MEDIA);
  if (result != 0) {
    return result;
  }
  if (!r || !s || !r->derivative_id) {
    qvsdk_log(QVSDK_LOG_MEDIA, QVSDK_LEVEL_ERROR,
              "%s: request: %p NULL or settings: %p NULL! or request->derivative_id %p\n", kName,
              static_cast<const void*>(r), static_cast<void*>(s),
              r ? static_cast<const void*>(r->derivative_id) : nullptr);
    return -3;
  }
  cJSON* body = cJSON_CreateObject();
  result = cjson_add_string(body, "camera_position", r->camera_position, 1) |
           cjson_add_bool(body, "complete", r->complete) |
           cjson_add_string(body, "derivative_id", r->derivative_id, 1) |
           cjson_add_string(body, "file_size", r->file_size, 1) | cjson_add_string(body, "id", r->id, 1) |
           cjson_add_int(body, "item_number", r->item_number) |
           cjson_add_string(body, "part_size", r->part_size, 1);
  if (result != 0) {
    qvsdk_log_body_failed(kName, QVSDK_LOG_MEDIA, result);
    cJSON_Delete(body);
    return result;
  }
  QvsdkCall call = makeCall(kName, s, &(*response)->header, QvsdkMethod::kPut);
  call.body = body;
  result =
      qvsdk_create_url_with_id(&call.url, "%s/user-uploads/%s", qvsdk_settings_base_url(s), r->derivative_id);
  if (result != 0) {
    qvsdk_log_url_failed(kName, QVSDK_LOG_MEDIA, result);
    cJSON_Delete(body);
    return result;
  }
  return qvsdk_call_run(&call);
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
