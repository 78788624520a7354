/*
 * Creates, updates, lists and searches derivative records through the cloud's REST interface. Each
 * operation validates its arguments, prepares a call with an Accept header, a URL and a JSON body
 * or query, sends it, and parses the answer into the response the caller receives. Create and
 * update share one body builder, and the operations that return records share one record parser.
 * Setup must succeed before anything else runs, because the later steps write straight into
 * *response. Failures after that point do not free the response here, so partial results stay with
 * the caller until the matching destroy function is called.
 */
#include "restclient/qvsdk_derivative.h"
#include "qvsdk_ops_internal.h"

namespace {

// The Accept header follows the path's first part: /derivatives requests send this one, while the
// list under /media/<id>/derivatives sends the media type even though it returns derivative
// records.
const char kDerivativesAccept[] = "Accept: application/vnd.zelko.ov.derivatives+json; version=2.0.0";
const char kMediaAccept[] = "Accept: application/vnd.zelko.ov.media+json; version=2.0.0";

// The members both bodies share, in their documented order; `mediumId` is
// only in a create, `required` marks the texts a create needs.
struct Fields {
  // For the optional numbers -1 means "not given" and keeps the member out of the body. The struct
  // is filled by position in both create and update, so a new field must go into the same place in
  // both lists; swapping neighbours of one type, such as height and itemCount, would still
  // compile.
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

// Adds the members to a body the caller owns and returns 0 only when every addition did. The codes
// are OR-ed rather than returned at once, so one failure does not stop the later members from
// being added; treat the result as zero or non-zero. With create false, height 1080 and width -1,
// the body gets "height" but no "width".
int buildBody(cJSON* body, const Fields& f, bool create) {
  int result = 0;
  // Only -1 means absent: 0 is a real value and is written as false, so an update can switch the
  // flag off.
  if (f.available != -1) {
    result |= cjson_add_bool(body, "available", f.available);
  }
  if (f.bitrate != -1) {
    result |= cjson_add_int(body, "bitrate", f.bitrate);
  }
  // Passing create as the last argument makes this text required for a create and optional for an
  // update. Texts passed with 0 are optional in both.
  result |= cjson_add_string(body, "camera_positions", f.cameraPositions, create);
  result |= cjson_add_string(body, "client_updated_at", f.clientUpdatedAt, 0);
  result |= cjson_add_string(body, "file_extension", f.fileExtension, create);
  // The exact comparison works because -1.0 is a marker the caller assigns, not the result of
  // arithmetic.
  if (f.fps != -1.0) {
    result |= cjson_add_double(body, "fps", f.fps);
  }
  result |= cjson_add_string(body, "zumi", f.zumi, 0);
  if (f.height != -1) {
    result |= cjson_add_int(body, "height", f.height);
  }
  // A create writes the count without the -1 test, since its argument check has already refused
  // values below 1.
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
  // The derivative array sits one level down, inside "_embedded". If that object is missing,
  // *embeddedOut is left untouched, so callers must start it at null.
  const cJSON* embedded = qvsdk_embedded(name, root, kQvsdkEmbeddedRootNotObject);
  if (!embedded) {
    return QVSDK_ERR_JSON_MISSING;
  }
  *embeddedOut = embedded;
  // The helper reports its failure through result, which is why its return value can be ignored
  // here. *embeddedOut is already set by then, so a caller can go on to read sibling members even
  // when the array fails.
  int result = QVSDK_OK;
  qvsdk_read_items(name, cJSON_GetObjectItem(embedded, "derivatives"),
                   "%s: cJSON_Parse derivatives returned NULL or root->type not cJSON_Array!\n", allocText,
                   out, count, &result, json_parse_media2_derivative_info);
  return result;
}

}  // namespace

// Fills one record from a JSON object; it serves both single-record answers and, as the
// per-element callback, arrays.
int json_parse_media2_derivative_info(const cJSON* o, qvsdk_orvanta_derivative* d) {
  if (!o || !d) {
    return QVSDK_ERR_INVALID;
  }
  // The non-short-circuiting | makes every member get read even after one fails, so a record can
  // be largely filled when the result is non-zero. Only "id" is read as required.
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
  // The lambda logs a refused call, so it may print r and s but must not read through them: either
  // can be null.
  int result = qvsdk_operation_start(response, kName, QVSDK_LOG_MEDIA, r && s && r->item_count >= 1, [&] {
    qvsdk_log(QVSDK_LOG_MEDIA, QVSDK_LEVEL_ERROR,
              "%s: request: %p NULL or settings: %p NULL or request->item_count < 1\n", kName,
              static_cast<const void*>(r), static_cast<void*>(s));
  });
  if (result != QVSDK_OK) {
    return result;
  }
  cJSON* body = cJSON_CreateObject();
  Fields f = {r->available, r->bitrate, r->camera_positions, r->client_updated_at, r->file_extension,
              r->fps,       r->zumi,    r->height,           r->item_count,        r->label,
              r->medium_id, r->profile, r->revision_number,  r->transcode_source,  r->type,
              r->width};
  result = buildBody(body, f, true);
  if (result != QVSDK_OK) {
    // The body has not been attached to a call yet, so this path has to delete it itself.
    qvsdk_log_body_failed(kName, QVSDK_LOG_MEDIA, result);
    cJSON_Delete(body);
    return result;
  }
  QvsdkCall call = qvsdk_call_make(kName, QVSDK_LOG_MEDIA, s, &(*response)->header, QvsdkMethod::kPost,
                                   kDerivativesAccept);
  call.body = body;
  // The format has one more %s than the arguments passed: the helper supplies the leading one, and
  // arguments given here start at the second.
  result = qvsdk_call_url(&call, "%s/derivatives");
  if (result != QVSDK_OK) {
    return result;
  }
  // The parser lambda captures this plain pointer by value, so it writes into the same response
  // whose error fields are handed over beside it.
  qvsdk_orvanta_media2_derivative_create_response* out = *response;
  return qvsdk_call_created(
      &call, {true, true, &out->errors, &out->num_errors, &out->http_error},
      [out](const cJSON* root) { return json_parse_media2_derivative_info(root, &out->derivative); });
}

// The derivative is embedded in the response and needs no free of its own, but the error array and
// the failed request's text are separate blocks and must go before the struct that points to them.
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
  // The id becomes part of the URL path, so an update without one is refused before any request is
  // built.
  int result = qvsdk_operation_start(response, kName, QVSDK_LOG_MEDIA, r && s && r->id, [&] {
    qvsdk_log(QVSDK_LOG_MEDIA, QVSDK_LEVEL_ERROR,
              "%s: request: %p NULL or settings: %p NULL or request->id %p!\n", kName,
              static_cast<const void*>(r), static_cast<void*>(s),
              r ? static_cast<const void*>(r->id) : nullptr);
  });
  if (result != QVSDK_OK) {
    return result;
  }
  // The null stands for mediumId, which the builder does not read for an update; it must stay to
  // keep the later values in their positions.
  Fields f = {r->available, r->bitrate, r->camera_positions, r->client_updated_at, r->file_extension,
              r->fps,       r->zumi,    r->height,           r->item_count,        r->label,
              nullptr,      r->profile, r->revision_number,  r->transcode_source,  r->type,
              r->width};
  QvsdkCall call =
      qvsdk_call_make(kName, QVSDK_LOG_MEDIA, s, &(*response)->header, QvsdkMethod::kPut, kDerivativesAccept);
  call.body = cJSON_CreateObject();
  // Every member of an update is optional: there is nothing to refuse.
  buildBody(call.body, f, false);
  cJSON* root = nullptr;
  result = qvsdk_call_url(&call, "%s/derivatives/%s", r->id);
  // Each step runs only while result is 0, so the first failure is kept and a bad URL prevents the
  // request from being sent.
  result = result ? result : qvsdk_call_fetch(&call, QvsdkAnswer::kEmptyRecord, &root);
  // With a parsed answer the parser's code decides the outcome; without one the code from the
  // steps above is returned and the record is not filled here.
  return root ? json_parse_media2_derivative_info(root, &(*response)->derivative) : result;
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
  int result =
      qvsdk_operation_start(response, kName, QVSDK_LOG_MEDIA, r && s && r->medium_id && r->fields, [&] {
        // This line also appears when medium_id or fields is null, so two non-null pointers in the
        // log point to one of those.
        qvsdk_log(QVSDK_LOG_MEDIA, QVSDK_LEVEL_ERROR, "%s: request: %p NULL or settings: %p NULL!\n", kName,
                  static_cast<const void*>(r), static_cast<void*>(s));
      });
  if (result != QVSDK_OK) {
    return result;
  }
  QvsdkCall call =
      qvsdk_call_make(kName, QVSDK_LOG_MEDIA, s, &(*response)->header, QvsdkMethod::kGet, kMediaAccept);
  cJSON* root = nullptr;
  result = qvsdk_call_url(&call, "%s/media/%s/derivatives", r->medium_id);
  result = result ? result : qvsdk_call_query(&call, {{"fields", r->fields, 0}});
  result = result ? result : qvsdk_call_fetch(&call, QvsdkAnswer::kOptional, &root);
  // No root means there is no list to read: the result so far is returned and the array and count
  // are not touched here.
  if (!root) {
    return result;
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
  // Frees the array as one block; the texts inside its records are not freed one by one.
  qvsdk_orvanta_free(response->derivatives);
  qvsdk_response_header_free(&response->header);
  qvsdk_orvanta_free(response);
  return 0;
}

int qvsdk_orvanta_media2_derivative_search_zumi_v2(
    qvsdk_orvanta_settings* s, const qvsdk_orvanta_media2_derivative_search_zumi_request* r,
    qvsdk_orvanta_media2_derivative_search_zumi_response** response) {
  static const char kName[] = "qvsdk_orvanta_media2_derivative_search_zumi_v2";
  int result = qvsdk_operation_start(response, kName, QVSDK_LOG_MEDIA, r && s && r->zumis && r->fields, [&] {
    qvsdk_log(QVSDK_LOG_MEDIA, QVSDK_LEVEL_ERROR,
              "%s: request: %p NULL or settings: %p or fields %p or zumis %p NULL!\n", kName,
              static_cast<const void*>(r), static_cast<void*>(s),
              r ? static_cast<const void*>(r->fields) : nullptr,
              r ? static_cast<const void*>(r->zumis) : nullptr);
  });
  if (result != QVSDK_OK) {
    return result;
  }
  QvsdkCall call =
      qvsdk_call_make(kName, QVSDK_LOG_MEDIA, s, &(*response)->header, QvsdkMethod::kGet, kDerivativesAccept);
  cJSON* root = nullptr;
  result = qvsdk_call_url(&call, "%s/derivatives/search");
  // Each query entry carries either a text or a number: text entries put 0 in the number's place,
  // and number entries pass a null text.
  result = result ? result
                  : qvsdk_call_query(&call, {{"fields", r->fields, 0},
                                             {"zumis", r->zumis, 0},
                                             {"per_page", nullptr, r->per_page},
                                             {"page", nullptr, r->page}});
  // Without an answer the plug-in cannot tell a new file from a known one.
  result = result ? result : qvsdk_call_fetch(&call, QvsdkAnswer::kRequired, &root);
  if (!root) {
    return result;
  }
  qvsdk_orvanta_media2_derivative_search_zumi_response* out = *response;
  const cJSON* embedded = nullptr;
  // A failure here is kept but does not end the function, so the errors and page details can still
  // be read from the same answer.
  result = readDerivatives(kName, root, &embedded, &out->derivatives, &out->num_derivatives,
                           "%s: malloc failed for derivative items %d\n");
  // embedded stays null when "_embedded" was missing, and the errors are then skipped. An absent
  // "errors" member is normal and adds no failure.
  const cJSON* errors = embedded ? cJSON_GetObjectItem(embedded, "errors") : nullptr;
  if (errors) {
    // A separate code is needed because OR-ing hides the value tested below: -35 from the
    // derivatives combined with -2 gives -1, which would no longer match the out-of-memory code.
    int found = QVSDK_OK;
    bool read = qvsdk_read_items(kName, errors, "%s: cJSON_Parse errors type not cJSON_Array!\n",
                                 "%s: malloc failed for errors # items %d\n", &out->errors, &out->num_errors,
                                 &found, [](const cJSON* e, qvsdk_orvanta_zumi_search_error* z) {
                                   // Unlike a derivative, an error entry needs all four members,
                                   // so one without a description makes the result non-zero.
                                   return json_get_string(e, "reason", &z->reason, 1) |
                                          json_get_int(e, "code", &z->code, 1) |
                                          json_get_string(e, "description", &z->description, 1) |
                                          json_get_string(e, "zumi", &z->zumi, 1);
                                 });
    // Errors that are no array still leave the pages to read; no memory ends it.
    if (!read && found == QVSDK_ERR_NO_MEMORY) {
      return found;
    }
    result |= found;
  }
  // Page details are read from the root rather than from "_embedded", so they can be filled even
  // when that object is missing.
  result |= json_parse_page_info(root, &out->pages);
  return result;
}

int qvsdk_orvanta_media2_derivative_search_zumi_response_destroy(
    qvsdk_orvanta_media2_derivative_search_zumi_response* response) {
  if (!response) {
    return qvsdk_response_null("qvsdk_orvanta_media2_derivative_search_zumi_response_destroy");
  }
  // Derivatives and errors are two independent arrays, and either may be unfilled after a failed
  // or partial search.
  qvsdk_orvanta_free(response->derivatives);
  qvsdk_orvanta_free(response->errors);
  qvsdk_response_header_free(&response->header);
  qvsdk_orvanta_free(response);
  return 0;
}
