#include "restclient/qvsdk_derivative.h"
#include "qvsdk_ops_internal.h"

namespace {

const char kDerivativesAccept[] = "Accept: application/vnd.zelko.ov.derivatives+json; version=2.0.0";
const char kMediaAccept[] = "Accept: application/vnd.zelko.ov.media+json; version=2.0.0";

QvsdkCall makeCall(const char* name, qvsdk_orvanta_settings* s, qvsdk_orvanta_response_header* header,
                   QvsdkMethod method, const char* accept) {
  QvsdkCall call = {};
  call.name = name;
  call.module = QVSDK_LOG_MEDIA;
  call.settings = s;
  call.header = header;
  call.method = method;
  call.lines[0] = accept;
  call.bearer = 1;
  call.retry = 1;
  return call;
}

// The members both bodies share, in their documented order; `mediumId` is
// only in a create, `required` marks the texts a create needs.
struct Fields {
  int32_t available, bitrate;
  const char *cameraPositions, *clientUpdatedAt, *fileExtension;
  double fps;
  const char* zumi;
  int32_t height, itemCount;
  const char *label, *mediumId, *profile;
  int32_t revisionNumber;
  const char *transcodeSource, *type;
  int32_t width;
};

int buildBody(cJSON* body, const Fields& f, bool create) {
  int result = 0;
  if (f.available != -1) {
    result |= cjson_add_bool(body, "available", f.available);
  }
  if (f.bitrate != -1) {
    result |= cjson_add_int(body, "bitrate", f.bitrate);
  }
  result |= cjson_add_string(body, "camera_positions", f.cameraPositions, create);
  result |= cjson_add_string(body, "client_updated_at", f.clientUpdatedAt, 0);
  result |= cjson_add_string(body, "file_extension", f.fileExtension, create);
  if (f.fps != -1.0) {
    result |= cjson_add_double(body, "fps", f.fps);
  }
  result |= cjson_add_string(body, "zumi", f.zumi, 0);
  if (f.height != -1) {
    result |= cjson_add_int(body, "height", f.height);
  }
  if (create || f.itemCount != -1) {
    result |= cjson_add_int(body, "item_count", f.itemCount);
  }
  result |= cjson_add_string(body, "label", f.label, create);
  if (create) {
    result |= cjson_add_string(body, "medium_id", f.mediumId, 1);
  }
  result |= cjson_add_string(body, "profile", f.profile, 0);
  if (f.revisionNumber != -1) {
    result |= cjson_add_int(body, "revision_number", f.revisionNumber);
  }
  result |= cjson_add_string(body, "transcode_source", f.transcodeSource, 0);
  result |= cjson_add_string(body, "type", f.type, create);
  if (f.width != -1) {
    result |= cjson_add_int(body, "width", f.width);
  }
  return result;
}

// "_embedded" → "derivatives", one record per element.
int readDerivatives(const char* name, const cJSON* root, const cJSON** embeddedOut,
                    qvsdk_orvanta_derivative** out, int32_t* count, const char* allocText) {
  const cJSON* embedded = cJSON_GetObjectItem(root, "_embedded");
  if (!cJSON_IsObject(embedded)) {
    qvsdk_log(QVSDK_LOG_MEDIA, QVSDK_LEVEL_ERROR,
              "%s: cJSON_Parse embedded returned NULL or root->type not cJSON_Object!\n", name);
    return -34;
  }
  *embeddedOut = embedded;
  const cJSON* list = cJSON_GetObjectItem(embedded, "derivatives");
  if (!cJSON_IsArray(list)) {
    qvsdk_log(QVSDK_LOG_MEDIA, QVSDK_LEVEL_ERROR,
              "%s: cJSON_Parse derivatives returned NULL or root->type not cJSON_Array!\n", name);
    return -34;
  }
  int size = cJSON_GetArraySize(list);
  if (size == 0) {
    return 0;
  }
  *out = static_cast<qvsdk_orvanta_derivative*>(qvsdk_orvanta_calloc(size, sizeof(qvsdk_orvanta_derivative)));
  if (!*out) {
    qvsdk_log(QVSDK_LOG_MEDIA, QVSDK_LEVEL_ERROR, allocText, name, size);
    return -2;
  }
  *count = size;
  int result = 0;
  for (int i = 0; i < size; ++i) {
    const cJSON* e = cJSON_GetArrayItem(list, i);
    result |= e ? json_parse_media2_derivative_info(e, &(*out)[i]) : -34;
  }
  return result;
}

}  // namespace

int json_parse_media2_derivative_info(const cJSON* o, qvsdk_orvanta_derivative* d) {
  if (!o || !d) {
    return -3;
  }
  return json_get_bool(o, "available", &d->available, 0) | json_get_int(o, "bitrate", &d->bitrate, 0) |
         json_get_string(o, "camera_positions", &d->camera_positions, 0) |
         json_get_string(o, "client_updated_at", &d->client_updated_at, 0) |
         json_get_string(o, "created_at", &d->created_at, 0) |
         json_get_string(o, "file_extension", &d->file_extension, 0) |
         json_get_string(o, "file_size", &d->file_size, 0) | json_get_double(o, "fps", &d->fps, 0) |
         json_get_string(o, "zelko_user_id", &d->zelko_user_id, 0) | json_get_string(o, "zumi", &d->zumi, 0) |
         json_get_int(o, "height", &d->height, 0) | json_get_string(o, "id", &d->id, 1) |
         json_get_int(o, "item_count", &d->item_count, 0) | json_get_string(o, "label", &d->label, 0) |
         json_get_string(o, "medium_id", &d->medium_id, 0) | json_get_string(o, "profile", &d->profile, 0) |
         json_get_int(o, "revision_number", &d->revision_number, 0) |
         json_get_string(o, "transcode_source", &d->transcode_source, 0) |
         json_get_string(o, "type", &d->type, 0) | json_get_string(o, "updated_at", &d->updated_at, 0) |
         json_get_int(o, "width", &d->width, 0);
}

int qvsdk_orvanta_media2_derivative_create_v2(qvsdk_orvanta_settings* s,
                                              const qvsdk_orvanta_media2_derivative_create_request* r,
                                              qvsdk_orvanta_media2_derivative_create_response** response) {
  static const char kName[] = "qvsdk_orvanta_media2_derivative_create_v2";
  int result = qvsdk_response_create(response, kName, QVSDK_LOG_MEDIA);
  if (result != 0) {
    return result;
  }
  if (!r || !s || r->item_count < 1) {
    qvsdk_log(QVSDK_LOG_MEDIA, QVSDK_LEVEL_ERROR,
              "%s: request: %p NULL or settings: %p NULL or request->item_count < 1\n", kName,
              static_cast<const void*>(r), static_cast<void*>(s));
    return -3;
  }
  cJSON* body = cJSON_CreateObject();
  Fields f = {r->available, r->bitrate, r->camera_positions, r->client_updated_at, r->file_extension,
              r->fps,       r->zumi,    r->height,           r->item_count,        r->label,
              r->medium_id, r->profile, r->revision_number,  r->transcode_source,  r->type,
              r->width};
  result = buildBody(body, f, true);
  if (result != 0) {
    qvsdk_log_body_failed(kName, QVSDK_LOG_MEDIA, result);
    cJSON_Delete(body);
    return result;
  }
  QvsdkCall call = makeCall(kName, s, &(*response)->header, QvsdkMethod::kPost, kDerivativesAccept);
  call.body = body;
  result = qvsdk_create_baseurl(&call.url, "%s/derivatives", qvsdk_settings_base_url(s));
  if (result != 0) {
    qvsdk_log_url_failed(kName, QVSDK_LOG_MEDIA, result);
    cJSON_Delete(body);
    return result;
  }
  int exchange = qvsdk_call_run(&call);
  qvsdk_orvanta_media2_derivative_create_response* out = *response;
  cJSON* root = out->header.text ? qvsdk_call_answer(&call) : nullptr;
  if (root) {
    int status = out->header.status;
    if (status == 200 || status == 201 || status == 202 || status == 204) {
      result = json_parse_media2_derivative_info(root, &out->derivative);
    } else if (status == 422) {
      const cJSON* embedded = cJSON_GetObjectItem(root, "_embedded");
      result = json_parse_error_array(embedded ? embedded : root, &out->errors, &out->num_errors);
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
  return root ? result : -34;
}

int qvsdk_orvanta_media2_derivative_create_response_destroy(
    qvsdk_orvanta_media2_derivative_create_response* response) {
  if (!response) {
    return qvsdk_response_null("qvsdk_orvanta_media2_derivative_create_response_destroy");
  }
  qvsdk_orvanta_free(response->errors);
  qvsdk_orvanta_free(response->http_error.request);
  qvsdk_response_header_free(&response->header);
  qvsdk_orvanta_free(response);
  return 0;
}

int qvsdk_orvanta_media2_derivative_update_v2(qvsdk_orvanta_settings* s,
                                              const qvsdk_orvanta_media2_derivative_update_request* r,
                                              qvsdk_orvanta_media2_derivative_update_response** response) {
  static const char kName[] = "qvsdk_orvanta_media2_derivative_update_v2";
  int result = qvsdk_response_create(response, kName, QVSDK_LOG_MEDIA);
  if (result != 0) {
    return result;
  }
  if (!r || !s || !r->id) {
    qvsdk_log(QVSDK_LOG_MEDIA, QVSDK_LEVEL_ERROR,
              "%s: request: %p NULL or settings: %p NULL or request->id %p!\n", kName,
              static_cast<const void*>(r), static_cast<void*>(s),
              r ? static_cast<const void*>(r->id) : nullptr);
    return -3;
  }
  cJSON* body = cJSON_CreateObject();
  Fields f = {r->available, r->bitrate, r->camera_positions, r->client_updated_at, r->file_extension,
              r->fps,       r->zumi,    r->height,           r->item_count,        r->label,
              nullptr,      r->profile, r->revision_number,  r->transcode_source,  r->type,
              r->width};
  result = buildBody(body, f, false);
  QvsdkCall call = makeCall(kName, s, &(*response)->header, QvsdkMethod::kPut, kDerivativesAccept);
  call.body = body;
  result = qvsdk_create_url_with_id(&call.url, "%s/derivatives/%s", qvsdk_settings_base_url(s), r->id);
  if (result != 0) {
    qvsdk_log_url_failed(kName, QVSDK_LOG_MEDIA, result);
    cJSON_Delete(body);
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
  return root ? json_parse_media2_derivative_info(root, &(*response)->derivative) : -34;
}

int qvsdk_orvanta_media2_derivative_update_response_destroy(
    qvsdk_orvanta_media2_derivative_update_response* response) {
  if (!response) {
    return qvsdk_response_null("qvsdk_orvanta_media2_derivative_update_response_destroy");
  }
  qvsdk_response_header_free(&response->header);
  qvsdk_orvanta_free(response);
  return 0;
}

int qvsdk_orvanta_media2_derivative_media_get_v2(
    qvsdk_orvanta_settings* s, const qvsdk_orvanta_media2_derivative_media_get_request* r,
    qvsdk_orvanta_media2_derivative_media_get_response** response) {
  static const char kName[] = "qvsdk_orvanta_media2_derivative_media_get_v2";
  int result = qvsdk_response_create(response, kName, QVSDK_LOG_MEDIA);
  if (result != 0) {
    return result;
  }
  if (!r || !s || !r->medium_id || !r->fields) {
    qvsdk_log(QVSDK_LOG_MEDIA, QVSDK_LEVEL_ERROR, "%s: request: %p NULL or settings: %p NULL!\n", kName,
              static_cast<const void*>(r), static_cast<void*>(s));
    return -3;
  }
  QvsdkCall call = makeCall(kName, s, &(*response)->header, QvsdkMethod::kGet, kMediaAccept);
  result = qvsdk_create_url_with_id(&call.url, "%s/media/%s/derivatives", qvsdk_settings_base_url(s),
                                    r->medium_id);
  if (result != 0) {
    qvsdk_log_url_failed(kName, QVSDK_LOG_MEDIA, result);
    return result;
  }
  result = qvsdk_baseurl_add_param(&call.url, "fields", r->fields);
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
    return 0;
  }
  const cJSON* embedded = nullptr;
  return readDerivatives(kName, root, &embedded, &(*response)->derivatives, &(*response)->num_derivatives,
                         "%s: malloc failed for derivatives items %d\n");
}

int qvsdk_orvanta_media2_derivative_media_get_response_destroy(
    qvsdk_orvanta_media2_derivative_media_get_response* response) {
  if (!response) {
    return qvsdk_response_null("qvsdk_orvanta_media2_derivative_media_get_response_destroy");
  }
  qvsdk_orvanta_free(response->derivatives);
  qvsdk_response_header_free(&response->header);
  qvsdk_orvanta_free(response);
  return 0;
}

int qvsdk_orvanta_media2_derivative_search_zumi_v2(
    qvsdk_orvanta_settings* s, const qvsdk_orvanta_media2_derivative_search_zumi_request* r,
    qvsdk_orvanta_media2_derivative_search_zumi_response** response) {
  static const char kName[] = "qvsdk_orvanta_media2_derivative_search_zumi_v2";
  int result = qvsdk_response_create(response, kName, QVSDK_LOG_MEDIA);
  if (result != 0) {
    return result;
  }
  if (!r || !s || !r->zumis || !r->fields) {
    qvsdk_log(QVSDK_LOG_MEDIA, QVSDK_LEVEL_ERROR,
              "%s: request: %p NULL or settings: %p or fields %p or zumis %p NULL!\n", kName,
              static_cast<const void*>(r), static_cast<void*>(s),
              r ? static_cast<const void*>(r->fields) : nullptr,
              r ? static_cast<const void*>(r->zumis) : nullptr);
    return -3;
  }
  QvsdkCall call = makeCall(kName, s, &(*response)->header, QvsdkMethod::kGet, kDerivativesAccept);
  result = qvsdk_create_baseurl(&call.url, "%s/derivatives/search", qvsdk_settings_base_url(s));
  if (result != 0) {
    qvsdk_log_url_failed(kName, QVSDK_LOG_MEDIA, result);
    return result;
  }
  result = qvsdk_baseurl_add_param(&call.url, "fields", r->fields);
  result = result ? result : qvsdk_baseurl_add_param(&call.url, "zumis", r->zumis);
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
    // Without an answer the plug-in cannot tell a new file from a known one.
    return -34;
  }
  qvsdk_orvanta_media2_derivative_search_zumi_response* out = *response;
  const cJSON* embedded = nullptr;
  result = readDerivatives(kName, root, &embedded, &out->derivatives, &out->num_derivatives,
                           "%s: malloc failed for derivative items %d\n");
  const cJSON* errors = embedded ? cJSON_GetObjectItem(embedded, "errors") : nullptr;
  if (errors) {
    if (!cJSON_IsArray(errors)) {
      qvsdk_log(QVSDK_LOG_MEDIA, QVSDK_LEVEL_ERROR, "%s: cJSON_Parse errors type not cJSON_Array!\n", kName);
      result |= -34;
    } else {
      int size = cJSON_GetArraySize(errors);
      if (size > 0) {
        out->errors = static_cast<qvsdk_orvanta_zumi_search_error*>(
            qvsdk_orvanta_calloc(size, sizeof(qvsdk_orvanta_zumi_search_error)));
        if (!out->errors) {
          qvsdk_log(QVSDK_LOG_MEDIA, QVSDK_LEVEL_ERROR, "%s: malloc failed for errors # items %d\n", kName,
                    size);
          return -2;
        }
        out->num_errors = size;
      }
      for (int i = 0; i < size; ++i) {
        const cJSON* e = cJSON_GetArrayItem(errors, i);
        qvsdk_orvanta_zumi_search_error* z = &out->errors[i];
        result |= e ? json_get_string(e, "reason", &z->reason, 1) | json_get_int(e, "code", &z->code, 1) |
                          json_get_string(e, "description", &z->description, 1) |
                          json_get_string(e, "zumi", &z->zumi, 1)
                    : -34;
      }
    }
  }
  result |= json_parse_page_info(root, &out->pages);
  return result;
}

int qvsdk_orvanta_media2_derivative_search_zumi_response_destroy(
    qvsdk_orvanta_media2_derivative_search_zumi_response* response) {
  if (!response) {
    return qvsdk_response_null("qvsdk_orvanta_media2_derivative_search_zumi_response_destroy");
  }
  qvsdk_orvanta_free(response->derivatives);
  qvsdk_orvanta_free(response->errors);
  qvsdk_response_header_free(&response->header);
  qvsdk_orvanta_free(response);
  return 0;
}
