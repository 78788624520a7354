#include <string.h>

#include "qvsdk_ops_internal.h"
#include "restclient/qvsdk_media.h"

namespace {

const char kMediaAccept[] = "Accept: application/vnd.zelko.ov.media+json; version=2.0.0";
const char kCollectionsAccept[] = "Accept: application/vnd.zelko.ov.collections+json; version=2.0.0";
const char kMomentsAccept[] = "Accept: application/vnd.zelko.ov.moments+json; version=2.0.0";
const char kPlayAccept[] = "Accept: application/vnd.zelko.ov.playurl+json; version=1.0.0";

struct TextMember {
  const char* name;
  const char* value;
};

int addTexts(cJSON* body, const TextMember* members, size_t count) {
  int result = 0;
  for (size_t i = 0; i < count; ++i) {
    result |= cjson_add_string(body, members[i].name, members[i].value, 0);
  }
  return result;
}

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

// After a successful exchange a record without its required id is a
// failure: an answer that is no JSON object carries no id.
int requireAnswer(QvsdkCall* call, cJSON** root) {
  if (!call->header->text) {
    qvsdk_call_answer(call);
    return -3;
  }
  *root = qvsdk_call_answer(call);
  return *root ? 0 : -34;
}

int parseCollection(const cJSON* o, qvsdk_orvanta_collection* c) {
  return json_get_string(o, "created_at", &c->created_at, 0) |
         json_get_string(o, "zelko_user_id", &c->zelko_user_id, 0) | json_get_string(o, "id", &c->id, 1) |
         json_get_int(o, "media_count", &c->media_count, 0) | json_get_string(o, "token", &c->token, 0) |
         json_get_string(o, "title", &c->title, 0) | json_get_string(o, "type", &c->type, 0) |
         json_get_string(o, "updated_at", &c->updated_at, 0);
}

void freeMedium(qvsdk_orvanta_medium* m) {
  cJSON_free(m->camera_metadata);
  m->camera_metadata = nullptr;
}

void freeHttpError(qvsdk_orvanta_http_error* e) {
  qvsdk_orvanta_free(e->request);
  e->request = nullptr;
}

// The body of an update, in the order the cloud documents its members.
cJSON* updateBody(const qvsdk_orvanta_media2_update_request* r, int* result) {
  cJSON* body = cJSON_CreateObject();
  const TextMember texts[] = {{"camera_metadata", r->camera_metadata},
                              {"camera_model", r->camera_model},
                              {"captured_at", r->captured_at},
                              {"client_updated_at", r->client_updated_at},
                              {"composition", r->composition},
                              {"content_description", r->content_description},
                              {"content_source", r->content_source},
                              {"content_title", r->content_title},
                              {"content_type", r->content_type},
                              {"external_url", r->external_url},
                              {"file_extension", r->file_extension},
                              {"filename", r->filename},
                              {"location", r->location},
                              {"location_name", r->location_name},
                              {"music_track_artist", r->music_track_artist},
                              {"music_track_name", r->music_track_name}};
  *result = addTexts(body, texts, sizeof texts / sizeof texts[0]);
  if (r->on_public_profile != -1) {
    *result |= cjson_add_bool(body, "on_public_profile", r->on_public_profile);
  }
  *result |= cjson_add_string(body, "parent_id", r->parent_id, 0) |
             cjson_add_string(body, "products", r->products, 0);
  if (r->revision_number != -1) {
    *result |= cjson_add_int(body, "revision_number", r->revision_number);
  }
  *result |= cjson_add_string(body, "source_duration", r->source_duration, 0) |
             cjson_add_string(body, "tags", r->tags, 0);
  if (r->upload_complete != -1) {
    *result |= cjson_add_bool(body, "upload_complete", r->upload_complete);
  }
  if (r->orientation > 0) {
    *result |= cjson_add_int(body, "orientation", r->orientation);
  }
  *result |= cjson_add_string(body, "upload_completed_at", r->upload_completed_at, 0) |
             cjson_add_string(body, "verticals", r->verticals, 0);
  return body;
}

// PUT of a medium body (owned and freed here) and the medium record of the answer.
int runHttp(const char* name, qvsdk_orvanta_settings* s, cJSON* body, const char* mediumId,
            qvsdk_orvanta_media2_update_response** response) {
  int result = qvsdk_response_create(response, name, QVSDK_LOG_MEDIA);
  if (result != 0) {
    cJSON_Delete(body);
    return result;
  }
  if (!body || !s || !mediumId) {
    qvsdk_log(QVSDK_LOG_MEDIA, QVSDK_LEVEL_ERROR,
              "%s: request_json: %p NULL or settings: %p NULL or medium_id %p!\n", name,
              static_cast<void*>(body), static_cast<void*>(s), static_cast<const void*>(mediumId));
    cJSON_Delete(body);
    return -3;
  }
  QvsdkCall call = makeCall(name, s, &(*response)->header, QvsdkMethod::kPut, kMediaAccept);
  call.body = body;
  result = qvsdk_create_url_with_id(&call.url, "%s/media/%s", qvsdk_settings_base_url(s), mediumId);
  if (result != 0) {
    qvsdk_log_url_failed(name, QVSDK_LOG_MEDIA, result);
    cJSON_Delete(body);
    return result;
  }
  result = qvsdk_call_run(&call);
  if (result != 0) {
    qvsdk_log(QVSDK_LOG_MEDIA, QVSDK_LEVEL_ERROR, "%s: qvsdk_http_put failed with %d!\n", name, result);
    return result;
  }
  cJSON* root = nullptr;
  result = requireAnswer(&call, &root);
  if (root) {
    result = json_parse_media2_info(root, &(*response)->medium);
  }
  return result;
}

// The answer of a create: the record on success, the error items of a 422
// (from "_embedded" or the root), the HTTP error otherwise.
template <class Parse>
int readCreated(QvsdkCall* call, int exchange, qvsdk_orvanta_error_item** errors, int32_t* numErrors,
                qvsdk_orvanta_http_error* httpError, Parse parse) {
  cJSON* root = call->header->text ? qvsdk_call_answer(call) : nullptr;
  int result = 0;
  if (root) {
    int status = call->header->status;
    if (status == 200 || status == 201 || status == 202 || status == 204) {
      result = parse(root);
    } else if (status == 422) {
      const cJSON* embedded = cJSON_GetObjectItem(root, "_embedded");
      result = json_parse_error_array(embedded ? embedded : root, errors, numErrors);
    } else {
      result = json_parse_http_error(root, httpError);
    }
  }
  if (exchange != 0) {
    qvsdk_log(call->module, QVSDK_LEVEL_ERROR, "%s: qvsdk_http_x failed with %d!\n", call->name, exchange);
    return exchange;
  }
  if (!call->header->text) {
    return -3;
  }
  return root ? result : -34;
}

}  // namespace

int json_parse_media2_info(const cJSON* o, qvsdk_orvanta_medium* m) {
  if (!o || !m) {
    return -3;
  }
  int result = 0;
  const cJSON* metadata = cJSON_GetObjectItem(o, "camera_metadata");
  if (metadata) {
    if (!cJSON_IsObject(metadata) && !cJSON_IsNull(metadata)) {
      qvsdk_log(QVSDK_LOG_MEDIA, QVSDK_LEVEL_ERROR,
                "%s: json_parse_media2_info: camera_metadata->type not cJSON_Object!\n",
                "json_parse_media2_info");
    }
    m->camera_metadata = cJSON_PrintUnformatted(metadata);
  }
  const struct {
    const char* name;
    const char** out;
  } texts1[] = {{"camera_model", &m->camera_model},
                {"captured_at", &m->captured_at},
                {"client_updated_at", &m->client_updated_at},
                {"composition", &m->composition},
                {"content_description", &m->content_description},
                {"content_source", &m->content_source},
                {"content_title", &m->content_title},
                {"content_type", &m->content_type},
                {"created_at", &m->created_at},
                {"external_url", &m->external_url},
                {"file_extension", &m->file_extension},
                {"filename", &m->filename}};
  for (const auto& t : texts1) {
    result |= json_get_string(o, t.name, t.out, 0);
  }
  result |= json_get_int64(o, "file_size", &m->file_size, 0);
  result |= json_get_int(o, "item_count", &m->item_count, 0);
  result |= json_get_string(o, "fov", &m->fov, 0) |
            json_get_string(o, "zelko_user_id", &m->zelko_user_id, 0) |
            json_get_string(o, "zumi", &m->zumi, 0) | json_get_string(o, "id", &m->id, 1) |
            json_get_string(o, "location", &m->location, 0) |
            json_get_string(o, "location_name", &m->location_name, 0);
  result |= json_get_int(o, "moments_count", &m->moments_count, 0);
  result |= json_get_string(o, "music_track_artist", &m->music_track_artist, 0) |
            json_get_string(o, "music_track_name", &m->music_track_name, 0);
  result |= json_get_bool(o, "on_public_profile", &m->on_public_profile, 0);
  result |= json_get_int(o, "orientation", &m->orientation, 0);
  result |=
      json_get_string(o, "parent_id", &m->parent_id, 0) | json_get_string(o, "play_as", &m->play_as, 0) |
      json_get_string(o, "resolution", &m->resolution, 0) | json_get_string(o, "products", &m->products, 0) |
      json_get_string(o, "ready_to_view", &m->ready_to_view, 0);
  result |= json_get_int(o, "revision_number", &m->revision_number, 0);
  result |= json_get_double(o, "source_duration", &m->source_duration, 0);
  const struct {
    const char* name;
    const char** out;
  } texts2[] = {{"source_zumi", &m->source_zumi},
                {"submitted_at", &m->submitted_at},
                {"tags", &m->tags},
                {"token", &m->token},
                {"type", &m->type},
                {"updated_at", &m->updated_at},
                {"upload_completed_at", &m->upload_completed_at},
                {"verticals", &m->verticals},
                {"vimeo_id", &m->vimeo_id},
                {"youtube_id", &m->youtube_id}};
  for (const auto& t : texts2) {
    result |= json_get_string(o, t.name, t.out, 0);
  }
  return result;
}

int qvsdk_orvanta_media2_create_v2(qvsdk_orvanta_settings* s, const qvsdk_orvanta_media2_create_request* r,
                                   qvsdk_orvanta_media2_create_response** response) {
  static const char kName[] = "qvsdk_orvanta_media2_create_v2";
  int result = qvsdk_response_create(response, kName, QVSDK_LOG_MEDIA);
  if (result != 0) {
    return result;
  }
  if (!r || !s) {
    qvsdk_log(QVSDK_LOG_MEDIA, QVSDK_LEVEL_ERROR, "%s: request: %p NULL or settings: %p NULL!\n", kName,
              static_cast<const void*>(r), static_cast<void*>(s));
    return -3;
  }
  cJSON* body = cJSON_CreateObject();
  const TextMember texts[] = {{"camera_metadata", r->camera_metadata},
                              {"camera_model", r->camera_model},
                              {"captured_at", r->captured_at},
                              {"client_updated_at", r->client_updated_at},
                              {"composition", r->composition},
                              {"content_description", r->content_description},
                              {"content_source", r->content_source},
                              {"content_title", r->content_title},
                              {"content_type", r->content_type},
                              {"external_url", r->external_url},
                              {"file_extension", r->file_extension},
                              {"filename", r->filename},
                              {"location", r->location},
                              {"location_name", r->location_name},
                              {"music_track_artist", r->music_track_artist},
                              {"music_track_name", r->music_track_name}};
  result = addTexts(body, texts, sizeof texts / sizeof texts[0]);
  if (r->on_public_profile != -1) {
    result |= cjson_add_bool(body, "on_public_profile", r->on_public_profile);
  }
  result |= cjson_add_string(body, "parent_id", r->parent_id, 0) |
            cjson_add_string(body, "products", r->products, 0);
  if (r->revision_number != -1) {
    result |= cjson_add_int(body, "revision_number", r->revision_number);
  }
  result |= cjson_add_string(body, "source_duration", r->source_duration, 0) |
            cjson_add_string(body, "tags", r->tags, 0) | cjson_add_string(body, "type", r->type, 1) |
            cjson_add_string(body, "verticals", r->verticals, 0);
  if (result != 0) {
    qvsdk_log_body_failed(kName, QVSDK_LOG_MEDIA, result);
    cJSON_Delete(body);
    return result;
  }
  QvsdkCall call = makeCall(kName, s, &(*response)->header, QvsdkMethod::kPost, kMediaAccept);
  call.body = body;
  result = qvsdk_create_baseurl(&call.url, "%s/media", qvsdk_settings_base_url(s));
  if (result != 0) {
    qvsdk_log_url_failed(kName, QVSDK_LOG_MEDIA, result);
    cJSON_Delete(body);
    return result;
  }
  int exchange = qvsdk_call_run(&call);
  qvsdk_orvanta_media2_create_response* out = *response;
  return readCreated(&call, exchange, &out->errors, &out->num_errors, &out->http_error,
                     [out](const cJSON* root) { return json_parse_media2_info(root, &out->medium); });
}

int qvsdk_orvanta_media2_create_response_destroy(qvsdk_orvanta_media2_create_response* response) {
  if (!response) {
    return qvsdk_response_null("qvsdk_orvanta_media2_create_response_destroy");
  }
  freeMedium(&response->medium);
  qvsdk_orvanta_free(response->errors);
  freeHttpError(&response->http_error);
  qvsdk_response_header_free(&response->header);
  qvsdk_orvanta_free(response);
  return 0;
}

int qvsdk_orvanta_media2_update_v2(qvsdk_orvanta_settings* s, const qvsdk_orvanta_media2_update_request* r,
                                   qvsdk_orvanta_media2_update_response** response) {
  static const char kName[] = "qvsdk_orvanta_media2_update_v2";
  if (!r || !s || !r->medium_id) {
    int result = qvsdk_response_create(response, kName, QVSDK_LOG_MEDIA);
    if (result != 0) {
      return result;
    }
    qvsdk_log(QVSDK_LOG_MEDIA, QVSDK_LEVEL_ERROR,
              "%s: request: %p NULL or settings: %p NULL or request->medium_id %p!\n", kName,
              static_cast<const void*>(r), static_cast<void*>(s),
              r ? static_cast<const void*>(r->medium_id) : nullptr);
    return -3;
  }
  int result = 0;
  cJSON* body = updateBody(r, &result);
  if (result != 0) {
    qvsdk_log_body_failed(kName, QVSDK_LOG_MEDIA, result);
  }
  return runHttp(kName, s, body, r->medium_id, response);
}

int qvsdk_orvanta_media2_set_medium_complete(qvsdk_orvanta_settings* s, const char* medium_id,
                                             qvsdk_orvanta_media2_update_response** response) {
  static const char kName[] = "qvsdk_orvanta_media2_set_medium_complete";
  cJSON* body = cJSON_CreateObject();
  if (!body) {
    qvsdk_log(QVSDK_LOG_MEDIA, QVSDK_LEVEL_ERROR, "%s: cJSON_CreateObject returned NULL!\n", kName);
    return -2;
  }
  cjson_add_bool(body, "upload_complete", 1);
  return runHttp(kName, s, body, medium_id, response);
}

int qvsdk_orvanta_media2_update_response_destroy(qvsdk_orvanta_media2_update_response* response) {
  if (!response) {
    return qvsdk_response_null("qvsdk_orvanta_media2_update_response_destroy");
  }
  freeMedium(&response->medium);
  qvsdk_response_header_free(&response->header);
  qvsdk_orvanta_free(response);
  return 0;
}

int qvsdk_orvanta_media2_index_v2(qvsdk_orvanta_settings* s, const qvsdk_orvanta_media2_index_request* r,
                                  qvsdk_orvanta_media2_index_response** response) {
  static const char kName[] = "qvsdk_orvanta_media2_index_v2";
  int result = qvsdk_response_create(response, kName, QVSDK_LOG_MEDIA);
  if (result != 0) {
    return result;
  }
  if (!r || !s || !r->ids || !r->fields) {
    qvsdk_log(QVSDK_LOG_MEDIA, QVSDK_LEVEL_ERROR,
              "%s: request: %p NULL or settings: %p request->ids %p request->fields %p NULL!\n", kName,
              static_cast<const void*>(r), static_cast<void*>(s),
              r ? static_cast<const void*>(r->ids) : nullptr,
              r ? static_cast<const void*>(r->fields) : nullptr);
    return -3;
  }
  QvsdkCall call = makeCall(kName, s, &(*response)->header, QvsdkMethod::kGet, kMediaAccept);
  result = qvsdk_create_baseurl(&call.url, "%s/media", qvsdk_settings_base_url(s));
  if (result == 0) {
    result = qvsdk_baseurl_add_param(&call.url, "ids", r->ids);
    if (result == 0) {
      result = qvsdk_baseurl_add_param(&call.url, "fields", r->fields);
    }
    if (result != 0) {
      qvsdk_log(QVSDK_LOG_MEDIA, QVSDK_LEVEL_ERROR, "%s: qvsdk_baseurl_add_param failed %d\n", kName, result);
      qvsdk_orvanta_free(call.url);
      return result;
    }
  } else {
    qvsdk_log_url_failed(kName, QVSDK_LOG_MEDIA, result);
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
    qvsdk_log(QVSDK_LOG_MEDIA, QVSDK_LEVEL_ERROR,
              "%s: cJSON_Parse root returned NULL or root->type not cJSON_Object!\n", kName);
    return -34;
  }
  const cJSON* embedded = cJSON_GetObjectItem(root, "_embedded");
  if (!cJSON_IsObject(embedded)) {
    qvsdk_log(QVSDK_LOG_MEDIA, QVSDK_LEVEL_ERROR,
              "%s: cJSON_Parse embedded returned NULL or root->type not cJSON_Object!\n", kName);
    return -34;
  }
  const cJSON* media = cJSON_GetObjectItem(embedded, "media");
  if (!cJSON_IsArray(media)) {
    qvsdk_log(QVSDK_LOG_MEDIA, QVSDK_LEVEL_ERROR,
              "%s: cJSON_Parse media returned NULL or root->type not cJSON_Array!\n", kName);
    return -34;
  }
  int count = cJSON_GetArraySize(media);
  qvsdk_orvanta_media2_index_response* out = *response;
  if (count > 0) {
    out->media =
        static_cast<qvsdk_orvanta_medium*>(qvsdk_orvanta_calloc(count, sizeof(qvsdk_orvanta_medium)));
    if (!out->media) {
      qvsdk_log(QVSDK_LOG_MEDIA, QVSDK_LEVEL_ERROR, "%s: malloc failed for media items %d\n", kName, count);
      return -2;
    }
    out->num_media = count;
  }
  for (int i = 0; i < count; ++i) {
    const cJSON* element = cJSON_GetArrayItem(media, i);
    result |= element ? json_parse_media2_info(element, &out->media[i]) : -34;
  }
  result |= json_parse_error_array(embedded, &out->errors, &out->num_errors);
  return result;
}

int qvsdk_orvanta_media2_index_response_destroy(qvsdk_orvanta_media2_index_response* response) {
  if (!response) {
    return qvsdk_response_null("qvsdk_orvanta_media2_index_response_destroy");
  }
  for (int32_t i = 0; i < response->num_media; ++i) {
    freeMedium(&response->media[i]);
  }
  qvsdk_orvanta_free(response->media);
  qvsdk_orvanta_free(response->errors);
  qvsdk_response_header_free(&response->header);
  qvsdk_orvanta_free(response);
  return 0;
}

int qvsdk_orvanta_media2_collection_create_v2(qvsdk_orvanta_settings* s,
                                              const qvsdk_orvanta_media2_collection_create_request* r,
                                              qvsdk_orvanta_media2_collection_create_response** response) {
  static const char kName[] = "qvsdk_orvanta_media2_collection_create_v2";
  int result = qvsdk_response_create(response, kName, QVSDK_LOG_MEDIA);
  if (result != 0) {
    return result;
  }
  if (!r || !s) {
    qvsdk_log(QVSDK_LOG_MEDIA, QVSDK_LEVEL_ERROR, "%s: request: %p NULL or settings: %p NULL!\n", kName,
              static_cast<const void*>(r), static_cast<void*>(s));
    return -3;
  }
  QvsdkCall call = makeCall(kName, s, &(*response)->header, QvsdkMethod::kPost, kCollectionsAccept);
  call.body = cJSON_CreateObject();
  cjson_add_string(call.body, "title", r->title, 0);
  cjson_add_string(call.body, "type", r->type, 0);
  result = qvsdk_create_baseurl(&call.url, "%s/collections", qvsdk_settings_base_url(s));
  if (result != 0) {
    qvsdk_log_url_failed(kName, QVSDK_LOG_MEDIA, result);
    cJSON_Delete(call.body);
    return result;
  }
  result = qvsdk_call_run(&call);
  if (result != 0) {
    return result;
  }
  cJSON* root = nullptr;
  result = requireAnswer(&call, &root);
  if (root) {
    result = parseCollection(root, &(*response)->collection);
  }
  return result;
}

int qvsdk_orvanta_media2_collection_create_response_destroy(
    qvsdk_orvanta_media2_collection_create_response* response) {
  if (!response) {
    return qvsdk_response_null("qvsdk_orvanta_media2_collection_create_response_destroy");
  }
  qvsdk_response_header_free(&response->header);
  qvsdk_orvanta_free(response);
  return 0;
}

int qvsdk_orvanta_media2_collection_update_v2(qvsdk_orvanta_settings* s,
                                              const qvsdk_orvanta_media2_collection_update_request* r,
                                              qvsdk_orvanta_media2_collection_update_response** response) {
  static const char kName[] = "qvsdk_orvanta_media2_collection_update_v2";
  int result = qvsdk_response_create(response, kName, QVSDK_LOG_MEDIA);
  if (result != 0) {
    return result;
  }
  if (!r || !s || !r->id) {
    qvsdk_log(QVSDK_LOG_MEDIA, QVSDK_LEVEL_ERROR,
              "%s: request: %p NULL or settings: %p request->id %p : NULL!\n", kName,
              static_cast<const void*>(r), static_cast<void*>(s),
              r ? static_cast<const void*>(r->id) : nullptr);
    return -3;
  }
  if (r->num_media_ids < 0) {
    qvsdk_log(QVSDK_LOG_MEDIA, QVSDK_LEVEL_ERROR,
              "%s(request: %p, request_json: %p): request or request_json NULL! or request->num_media_ids < "
              "0 (%d)\n",
              kName, static_cast<const void*>(r), nullptr, r->num_media_ids);
    qvsdk_log_body_failed(kName, QVSDK_LOG_MEDIA, -3);
    return -3;
  }
  if (r->num_media_ids > 0 && !r->media_ids) {
    qvsdk_log(QVSDK_LOG_MEDIA, QVSDK_LEVEL_ERROR,
              "%s request->num_media_ids > 0 (%d) and request->media_ids == NULL\n", kName, r->num_media_ids);
    qvsdk_log_body_failed(kName, QVSDK_LOG_MEDIA, -3);
    return -3;
  }
  QvsdkCall call = makeCall(kName, s, &(*response)->header, QvsdkMethod::kPut, kCollectionsAccept);
  call.body = cJSON_CreateObject();
  cjson_add_string(call.body, "title", r->title, 0);
  if (r->num_media_ids > 0) {
    cJSON* ids = cJSON_AddArrayToObject(call.body, "media_ids");
    for (int32_t i = 0; i < r->num_media_ids; ++i) {
      cJSON_AddItemToArray(ids, cJSON_CreateString(r->media_ids[i] ? r->media_ids[i] : ""));
    }
  }
  result = qvsdk_create_url_with_id(&call.url, "%s/collections/%s", qvsdk_settings_base_url(s), r->id);
  if (result != 0) {
    qvsdk_log_url_failed(kName, QVSDK_LOG_MEDIA, result);
    cJSON_Delete(call.body);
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
  const cJSON* embedded = cJSON_GetObjectItem(root, "_embedded");
  if (!cJSON_IsObject(embedded)) {
    qvsdk_log(QVSDK_LOG_MEDIA, QVSDK_LEVEL_ERROR,
              "%s: cJSON_Parse embedded returned NULL or root->type not cJSON_Object!\n", kName);
    return -34;
  }
  const cJSON* media = cJSON_GetObjectItem(embedded, "media");
  if (!cJSON_IsArray(media)) {
    qvsdk_log(QVSDK_LOG_MEDIA, QVSDK_LEVEL_ERROR,
              "%s: cJSON_Parse media returned NULL or root->type not cJSON_Array!\n", kName);
    return -34;
  }
  qvsdk_orvanta_media2_collection_update_response* out = *response;
  int count = cJSON_GetArraySize(media);
  if (count > 0) {
    out->media_ids = static_cast<const char**>(qvsdk_orvanta_calloc(count, sizeof(char*)));
    if (!out->media_ids) {
      qvsdk_log(QVSDK_LOG_MEDIA, QVSDK_LEVEL_ERROR, "%s: malloc failed for media array %d\n", kName, count);
      return -2;
    }
    out->num_media_ids = count;
  }
  for (int i = 0; i < count; ++i) {
    const cJSON* element = cJSON_GetArrayItem(media, i);
    if (!element) {
      result |= -34;
    } else if (cJSON_IsObject(element)) {
      result |= json_get_string(element, "id", &out->media_ids[i], 0);
    } else {
      result |= -35;
    }
  }
  result |= json_parse_error_array(embedded, &out->errors, &out->num_errors);
  result |= json_parse_page_info(root, &out->pages);
  return result;
}

int qvsdk_orvanta_media2_collection_update_response_destroy(
    qvsdk_orvanta_media2_collection_update_response* response) {
  if (!response) {
    return qvsdk_response_null("qvsdk_orvanta_media2_collection_update_response_destroy");
  }
  qvsdk_orvanta_free(response->media_ids);
  qvsdk_orvanta_free(response->errors);
  qvsdk_response_header_free(&response->header);
  qvsdk_orvanta_free(response);
  return 0;
}

int qvsdk_orvanta_media2_moment_create_v2(qvsdk_orvanta_settings* s,
                                          const qvsdk_orvanta_media2_moment_create_request* r,
                                          qvsdk_orvanta_media2_moment_create_response** response) {
  static const char kName[] = "qvsdk_orvanta_media2_moment_create_v2";
  int result = qvsdk_response_create(response, kName, QVSDK_LOG_MEDIA);
  if (result != 0) {
    return result;
  }
  if (!r || !s || !r->medium_id) {
    qvsdk_log(QVSDK_LOG_MEDIA, QVSDK_LEVEL_ERROR, "%s: request: %p NULL or settings: %p NULL!\n", kName,
              static_cast<const void*>(r), static_cast<void*>(s));
    return -3;
  }
  if (r->num_times > 0 && r->num_frames > 0) {
    qvsdk_log(QVSDK_LOG_MEDIA, QVSDK_LEVEL_ERROR,
              "%s(request->num_times: %d, request->num_frames: %d): Cannot pass in both times and frames!\n",
              kName, r->num_times, r->num_frames);
    return -3;
  }
  const char* member = r->num_times > 0 ? "time" : "frame";
  const int32_t* values = r->num_times > 0 ? r->times : r->frames;
  int32_t count = r->num_times > 0 ? r->num_times : r->num_frames;
  if (count <= 0) {
    qvsdk_log(QVSDK_LOG_MEDIA, QVSDK_LEVEL_ERROR,
              "%s: Error, num_times(%d) or num_frames(%d) is <= 0, we need data to create moments for\n",
              kName, r->num_times, r->num_frames);
    return -34;
  }
  cJSON* array = values ? cJSON_CreateIntArray(reinterpret_cast<const int*>(values), count) : nullptr;
  if (!array) {
    qvsdk_log(QVSDK_LOG_MEDIA, QVSDK_LEVEL_ERROR,
              r->num_times > 0 ? "%s: Error creating time array\n" : "%s: Error creating frame array\n",
              kName);
    return -34;
  }
  QvsdkCall call = makeCall(kName, s, &(*response)->header, QvsdkMethod::kPost, kMomentsAccept);
  call.body = cJSON_CreateObject();
  cjson_add_string(call.body, "medium_id", r->medium_id, 1);
  cJSON_AddItemToObject(call.body, member, array);
  result = qvsdk_create_baseurl(&call.url, "%s/moments", qvsdk_settings_base_url(s));
  if (result != 0) {
    qvsdk_log_url_failed(kName, QVSDK_LOG_MEDIA, result);
    cJSON_Delete(call.body);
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
  const cJSON* embedded = cJSON_GetObjectItem(root, "_embedded");
  if (!cJSON_IsObject(embedded)) {
    qvsdk_log(QVSDK_LOG_MEDIA, QVSDK_LEVEL_ERROR,
              "%s: cJSON_Parse embedded returned NULL or type not cJSON_Object!\n", kName);
    return -34;
  }
  qvsdk_orvanta_media2_moment_create_response* out = *response;
  const cJSON* moments = cJSON_GetObjectItem(embedded, "moments");
  if (moments) {
    if (!cJSON_IsArray(moments)) {
      qvsdk_log(QVSDK_LOG_MEDIA, QVSDK_LEVEL_ERROR, "%s: cJSON_Parse moments type not cJSON_Array!\n", kName);
      return -34;
    }
    int size = cJSON_GetArraySize(moments);
    if (size > 0) {
      out->moments =
          static_cast<qvsdk_orvanta_moment*>(qvsdk_orvanta_calloc(size, sizeof(qvsdk_orvanta_moment)));
      if (!out->moments) {
        qvsdk_log(QVSDK_LOG_MEDIA, QVSDK_LEVEL_ERROR, "%s: malloc failed for moments items %d\n", kName,
                  size);
        return -2;
      }
      out->num_moments = size;
    }
    for (int i = 0; i < size; ++i) {
      const cJSON* e = cJSON_GetArrayItem(moments, i);
      qvsdk_orvanta_moment* m = &out->moments[i];
      result |= e ? json_get_int(e, "id", &m->id, 0) | json_get_string(e, "medium_id", &m->medium_id, 0) |
                        json_get_int(e, "time", &m->time, 0) | json_get_int(e, "frame", &m->frame, 0)
                  : -34;
    }
  }
  result |= json_parse_error_array(root, &out->errors, &out->num_errors);
  return result;
}

int qvsdk_orvanta_media2_moment_create_response_destroy(
    qvsdk_orvanta_media2_moment_create_response* response) {
  if (!response) {
    return qvsdk_response_null("qvsdk_orvanta_media2_moment_create_response_destroy");
  }
  qvsdk_orvanta_free(response->moments);
  qvsdk_orvanta_free(response->errors);
  qvsdk_response_header_free(&response->header);
  qvsdk_orvanta_free(response);
  return 0;
}

int qvsdk_orvanta_media2_playurl_v2(qvsdk_orvanta_settings* s, const qvsdk_orvanta_media2_playurl_request* r,
                                    qvsdk_orvanta_media2_playurl_response** response) {
  static const char kName[] = "qvsdk_orvanta_media2_playurl_v2";
  int result = qvsdk_response_create(response, kName, QVSDK_LOG_MEDIA);
  if (result != 0) {
    return result;
  }
  if (!r || !s || !r->medium_id) {
    qvsdk_log(QVSDK_LOG_MEDIA, QVSDK_LEVEL_ERROR, "%s: request: %p NULL or settings: %p NULL!\n", kName,
              static_cast<const void*>(r), static_cast<void*>(s));
    return -3;
  }
  QvsdkCall call = makeCall(kName, s, &(*response)->header, QvsdkMethod::kGet, kPlayAccept);
  call.lines[1] = r->extra_header;
  result = qvsdk_create_url_with_id(&call.url, "%s/playurl/%s", qvsdk_settings_base_url(s), r->medium_id);
  if (result != 0) {
    qvsdk_log_url_failed(kName, QVSDK_LOG_MEDIA, result);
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
  qvsdk_orvanta_media2_playurl_response* out = *response;
  result = json_get_int(root, "height", &out->height, 1) | json_get_string(root, "type", &out->type, 1) |
           json_get_string(root, "url", &out->url, 1) | json_get_int(root, "width", &out->width, 1);
  const cJSON* variations = cJSON_GetObjectItem(root, "variations");
  if (!variations) {
    return result;
  }
  if (!cJSON_IsArray(variations)) {
    qvsdk_log(QVSDK_LOG_MEDIA, QVSDK_LEVEL_ERROR, "%s: cJSON_Parse variations type not cJSON_Array!\n",
              kName);
    return -34;
  }
  int size = cJSON_GetArraySize(variations);
  if (size > 0) {
    out->variations = static_cast<qvsdk_orvanta_play_variation*>(
        qvsdk_orvanta_calloc(size, sizeof(qvsdk_orvanta_play_variation)));
    if (!out->variations) {
      qvsdk_log(QVSDK_LOG_MEDIA, QVSDK_LEVEL_ERROR, "%s: malloc failed for variations items %d\n", kName,
                size);
      return -2;
    }
    out->num_variations = size;
  }
  for (int i = 0; i < size; ++i) {
    const cJSON* e = cJSON_GetArrayItem(variations, i);
    qvsdk_orvanta_play_variation* v = &out->variations[i];
    result |= e ? json_get_string(e, "url", &v->url, 0) | json_get_string(e, "head", &v->head, 0) |
                      json_get_string(e, "type", &v->type, 0) | json_get_int(e, "width", &v->width, 0) |
                      json_get_int(e, "height", &v->height, 0)
                : -34;
  }
  return result;
}

int qvsdk_orvanta_media2_playurl_response_destroy(qvsdk_orvanta_media2_playurl_response* response) {
  if (!response) {
    return qvsdk_response_null("qvsdk_orvanta_media2_playurl_response_destroy");
  }
  qvsdk_orvanta_free(response->variations);
  qvsdk_response_header_free(&response->header);
  qvsdk_orvanta_free(response);
  return 0;
}

int qvsdk_orvanta_media2_thumburl_v2(qvsdk_orvanta_settings* s,
                                     const qvsdk_orvanta_media2_thumburl_request* r,
                                     qvsdk_orvanta_media2_thumburl_response** response) {
  static const char kName[] = "qvsdk_orvanta_media2_thumburl_v2";
  int result = qvsdk_response_create(response, kName, QVSDK_LOG_MEDIA);
  if (result != 0) {
    return result;
  }
  if (!r || !s || !r->token || r->width < 0 || r->height < 0) {
    qvsdk_log(QVSDK_LOG_MEDIA, QVSDK_LEVEL_ERROR,
              "%s: request: %p NULL or settings: %p NULL or token null or width/height < 0 !\n", kName,
              static_cast<const void*>(r), static_cast<void*>(s));
    return -3;
  }
  char* token = nullptr;
  result = qvsdk_url_encode_string(&token, r->token);
  if (result != 0) {
    qvsdk_log(QVSDK_LOG_MEDIA, QVSDK_LEVEL_ERROR, "%s: qvsdk_url_encode_string failed %d\n", kName, result);
    return result;
  }
  result = qvsdk_create_baseurl(&(*response)->url, "%s/thumbnails/qvtoken/fit-in/%dx%d/%s",
                                qvsdk_settings_base_url(s), r->width, r->height, token);
  qvsdk_orvanta_free(token);
  if (result != 0) {
    qvsdk_log_url_failed(kName, QVSDK_LOG_MEDIA, result);
    return result;
  }
  qvsdk_log(QVSDK_LOG_MEDIA, QVSDK_LEVEL_TRACE, "%s: url: %s\n", kName, (*response)->url);
  (*response)->header.status = 200;
  return 0;
}

int qvsdk_orvanta_media2_thumburl_response_destroy(qvsdk_orvanta_media2_thumburl_response* response) {
  if (!response) {
    return qvsdk_response_null("qvsdk_orvanta_media2_thumburl_response_destroy");
  }
  qvsdk_orvanta_free(response->url);
  qvsdk_response_header_free(&response->header);
  qvsdk_orvanta_free(response);
  return 0;
}
