/*
 * Carries out the media operations of a REST client: creating, updating and listing media, writing
 * collections, creating moments, and obtaining play and thumbnail URLs. A typical operation checks
 * its arguments, has its response allocated, builds a cJSON body or a query, runs a QvsdkCall and
 * reads the JSON answer into the response's fields. The call is given the response's header by
 * address, so the response has to exist before the call is made. The thumbnail operation differs:
 * it composes a URL locally and exchanges nothing. Callers release a response with the destroy
 * function for its type.
 */
#include <string.h>

#include <string>

#include "qvLog.h"
#include "qvsdk_ops_internal.h"
#include "restclient/qvsdk_media.h"

namespace {

// Complete header lines, name included, so they go to qvsdk_call_make as they stand. The play URL
// line asks for version 1.0.0 while the other three ask for 2.0.0, so swapping one constant for
// another changes the version as well as the media type.
const char kMediaAccept[] = "Accept: application/vnd.zelko.ov.media+json; version=2.0.0";
const char kCollectionsAccept[] = "Accept: application/vnd.zelko.ov.collections+json; version=2.0.0";
const char kMomentsAccept[] = "Accept: application/vnd.zelko.ov.moments+json; version=2.0.0";
const char kPlayAccept[] = "Accept: application/vnd.zelko.ov.playurl+json; version=1.0.0";
// Takes one argument, the operation's name. The media list and the collection update share it,
// because both look for an array called "media".
const char kMediaNotArray[] = "%s: cJSON_Parse media returned NULL or root->type not cJSON_Array!\n";

// One row of a table of JSON text members. Both pointers are borrowed from the request or from
// literals, so a row must not outlive them.
struct TextMember {
  const char* name;
  const char* value;
};

// Keeps going after a failed member and merges the results with OR. Zero therefore means that all
// members went in, while a nonzero value may mix the bits of several codes and should be compared
// with zero only.
int addTexts(cJSON* body, const TextMember* members, size_t count) {
  int result = 0;
  for (size_t i = 0; i < count; ++i) {
    result |= cjson_add_string(body, members[i].name, members[i].value, 0);
  }
  return result;
}

// Joins the reads with | rather than ||, so a failed member does not stop the others from being
// read. "id" is the one member read with a final argument of 1.
int parseCollection(const cJSON* o, qvsdk_orvanta_collection* c) {
  return json_get_string(o, "created_at", &c->created_at, 0) |
         json_get_string(o, "zelko_user_id", &c->zelko_user_id, 0) | json_get_string(o, "id", &c->id, 1) |
         json_get_int(o, "media_count", &c->media_count, 0) | json_get_string(o, "token", &c->token, 0) |
         json_get_string(o, "title", &c->title, 0) | json_get_string(o, "type", &c->type, 0) |
         json_get_string(o, "updated_at", &c->updated_at, 0);
}

// camera_metadata is text printed by cJSON, so it goes back through cJSON_free and not
// qvsdk_orvanta_free. The other text members of a medium are not released here, and clearing the
// pointer makes a second call harmless.
void freeMedium(qvsdk_orvanta_medium* m) {
  cJSON_free(m->camera_metadata);
  m->camera_metadata = nullptr;
}

void freeHttpError(qvsdk_orvanta_http_error* e) {
  qvsdk_orvanta_free(e->request);
  e->request = nullptr;
}

// The members a create and an update share, in the order the cloud
// documents them, up to "tags".
template <class Request>
cJSON* sharedBody(const Request* r, int* result) {
  // A template because the create and update requests are separate types that merely have the same
  // field names; renaming a field in one of them breaks the build here. The caller receives the
  // body and has to delete it or attach it to a call.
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
  // -1 means "not set" and leaves the member out, whereas 0 is sent as a real value. A request
  // filled with zeros would therefore send on_public_profile as false, so callers must put -1 here
  // to leave the setting alone.
  if (r->on_public_profile != -1) {
    *result |= cjson_add_bool(body, "on_public_profile", r->on_public_profile);
  }
  *result |= cjson_add_string(body, "parent_id", r->parent_id, 0) |
             cjson_add_string(body, "products", r->products, 0);
  // Uses the same -1 marker: revision 0 is sent, -1 is not.
  if (r->revision_number != -1) {
    *result |= cjson_add_int(body, "revision_number", r->revision_number);
  }
  *result |= cjson_add_string(body, "source_duration", r->source_duration, 0) |
             cjson_add_string(body, "tags", r->tags, 0);
  return body;
}

// The body of an update: the shared members, then the completion ones.
cJSON* updateBody(const qvsdk_orvanta_media2_update_request* r, int* result) {
  // sharedBody assigns *result instead of merging into it, so it has to run before the members
  // below add their own results.
  cJSON* body = sharedBody(r, result);
  // Three states: -1 omits the member, 0 sends false and 1 sends true.
  if (r->upload_complete != -1) {
    *result |= cjson_add_bool(body, "upload_complete", r->upload_complete);
  }
  // Here the marker is different: 0 and negative values are both left out, so an orientation of 0
  // cannot be sent through this request.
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
  // A null body is treated as a bad argument, which also covers a cJSON_CreateObject failure
  // inside updateBody. The medium id is checked here too, so
  // qvsdk_orvanta_media2_set_medium_complete can pass its arguments on unchecked.
  int result = qvsdk_operation_start(response, name, QVSDK_LOG_MEDIA, body && s && mediumId, [&] {
    qvsdk_log(QVSDK_LOG_MEDIA, QVSDK_LEVEL_ERROR,
              "%s: request_json: %p NULL or settings: %p NULL or medium_id %p!\n", name,
              static_cast<void*>(body), static_cast<void*>(s), static_cast<const void*>(mediumId));
  });
  // The body is not attached to a call yet, so this path has to delete it itself. cJSON_Delete
  // accepts null, which matters because a null body is one of the ways to get here.
  if (result != QVSDK_OK) {
    cJSON_Delete(body);
    return result;
  }
  QvsdkCall call =
      qvsdk_call_make(name, QVSDK_LOG_MEDIA, s, &(*response)->header, QvsdkMethod::kPut, kMediaAccept);
  call.body = body;
  // Only the id is passed for two placeholders: qvsdk_call_url supplies the first %s itself, and
  // the arguments given here fill the ones after it.
  result = qvsdk_call_url(&call, "%s/media/%s", mediumId);
  if (result != QVSDK_OK) {
    return result;
  }
  // A failed exchange is logged once, by its run.
  cJSON* root = nullptr;
  // With a root, the parse result replaces the result of the fetch; without one, the fetch's own
  // result is what the caller gets.
  result = qvsdk_call_fetch(&call, QvsdkAnswer::kEmptyRecord, &root);
  return root ? json_parse_media2_info(root, &(*response)->medium) : result;
}

// The media ids of a collection's answer.
int readCollectionMedia(const char* name, const cJSON* root,
                        qvsdk_orvanta_media2_collection_update_response* out) {
  // The ids and the errors sit in the embedded object, but the paging data sits beside it in the
  // root, so both pointers are needed below.
  const cJSON* embedded = qvsdk_embedded(name, root, kQvsdkEmbeddedRootNotObject);
  if (!embedded) {
    return QVSDK_ERR_JSON_MISSING;
  }
  int result = QVSDK_OK;
  // A false return ends the reading early, with the reason already in result. Errors and paging
  // are then left unread.
  if (!qvsdk_read_items(name, cJSON_GetObjectItem(embedded, "media"), kMediaNotArray,
                        "%s: malloc failed for media array %d\n", &out->media_ids, &out->num_media_ids,
                        &result, [](const cJSON* e, const char** id) {
                          // The type is checked first so that an element such as a bare string or
                          // number is reported as a type error instead of being searched for an
                          // "id".
                          return cJSON_IsObject(e) ? json_get_string(e, "id", id, 0) : QVSDK_ERR_JSON_TYPE;
                        })) {
    return result;
  }
  result |= json_parse_error_array(embedded, &out->errors, &out->num_errors);
  result |= json_parse_page_info(root, &out->pages);
  return result;
}

}  // namespace

// Reads one medium record, both for single answers and as the element reader of the media list,
// which is why it has the (element, output) signature. A failed member does not stop the rest, so
// m can be partly filled when the result is nonzero.
int json_parse_media2_info(const cJSON* o, qvsdk_orvanta_medium* m) {
  if (!o || !m) {
    return QVSDK_ERR_INVALID;
  }
  int result = 0;
  const cJSON* metadata = cJSON_GetObjectItem(o, "camera_metadata");
  // When the member is missing, m->camera_metadata is left untouched, and freeMedium later frees
  // whatever it holds. The medium must therefore arrive with that pointer null, and parsing twice
  // into the same medium would lose the first text.
  if (metadata) {
    if (!cJSON_IsObject(metadata) && !cJSON_IsNull(metadata)) {
      qvsdk_log(QVSDK_LOG_MEDIA, QVSDK_LEVEL_ERROR,
                "%s: json_parse_media2_info: camera_metadata->type not cJSON_Object!\n",
                "json_parse_media2_info");
    }
    // The metadata is kept as compact JSON text, not as a tree, in an allocation of its own. A
    // wrong type is logged without affecting the result and is printed all the same: a JSON null
    // becomes the four characters "null".
    m->camera_metadata = cJSON_PrintUnformatted(metadata);
  }
  // Maps member names to the addresses of fields in *m, so the loop below writes straight into the
  // medium. A new text member needs just one more row.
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
  // Read as 64 bits because file sizes outgrow an int: a file of 5,000,000,000 bytes is beyond the
  // 32-bit maximum of 2,147,483,647.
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
  // A number in the answer, although sharedBody sends the member of the same name as text. The
  // request and the medium thus hold it in different types.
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

// Sends the shared members plus "type" and "verticals" as a POST. Unlike the other operations
// here, it also gives the call places for an error array and an HTTP error record, both of which
// its destroy function releases.
int qvsdk_orvanta_media2_create_v2(qvsdk_orvanta_settings* s, const qvsdk_orvanta_media2_create_request* r,
                                   qvsdk_orvanta_media2_create_response** response) {
  static const char kName[] = "qvsdk_orvanta_media2_create_v2";
  int result = qvsdk_operation_start(response, kName, QVSDK_LOG_MEDIA, r && s, [&] {
    qvsdk_log(QVSDK_LOG_MEDIA, QVSDK_LEVEL_ERROR, "%s: request: %p NULL or settings: %p NULL!\n", kName,
              static_cast<const void*>(r), static_cast<void*>(s));
  });
  if (result != QVSDK_OK) {
    return result;
  }
  cJSON* body = sharedBody(r, &result);
  // "type" belongs to creation alone and is the one member of this body added with a final
  // argument of 1. The results are merged, so an earlier failure in sharedBody still counts.
  result |= cjson_add_string(body, "type", r->type, 1) | cjson_add_string(body, "verticals", r->verticals, 0);
  // Nothing is sent when any member failed. No call owns the body at this point, so it is deleted
  // by hand.
  if (result != QVSDK_OK) {
    qvsdk_log_body_failed(kName, QVSDK_LOG_MEDIA, result);
    cJSON_Delete(body);
    return result;
  }
  QvsdkCall call =
      qvsdk_call_make(kName, QVSDK_LOG_MEDIA, s, &(*response)->header, QvsdkMethod::kPost, kMediaAccept);
  call.body = body;
  result = qvsdk_call_url(&call, "%s/media");
  if (result != QVSDK_OK) {
    return result;
  }
  // A plain copy of the pointer lets the lambda capture the response itself rather than the
  // caller's pointer to it.
  qvsdk_orvanta_media2_create_response* out = *response;
  return qvsdk_call_created(&call, {true, false, &out->errors, &out->num_errors, &out->http_error},
                            [out](const cJSON* root) { return json_parse_media2_info(root, &out->medium); });
}

int qvsdk_orvanta_media2_create_response_destroy(qvsdk_orvanta_media2_create_response* response) {
  if (!response) {
    return qvsdk_response_null("qvsdk_orvanta_media2_create_response_destroy");
  }
  // What the response points to goes first and the response itself last, since the medium, the
  // error record and the header are all embedded in it.
  freeMedium(&response->medium);
  qvsdk_orvanta_free(response->errors);
  freeHttpError(&response->http_error);
  qvsdk_response_header_free(&response->header);
  qvsdk_orvanta_free(response);
  return 0;
}

// Rejects bad arguments itself, then leaves allocating the response and running the PUT to
// runHttp.
int qvsdk_orvanta_media2_update_v2(qvsdk_orvanta_settings* s, const qvsdk_orvanta_media2_update_request* r,
                                   qvsdk_orvanta_media2_update_response** response) {
  static const char kName[] = "qvsdk_orvanta_media2_update_v2";
  // This test has to come before updateBody, which reads through r. The response is created in
  // this branch only, because runHttp creates it on the normal path; the caller still gets a
  // response to destroy after a rejected request.
  if (!r || !s || !r->medium_id) {
    int result = qvsdk_response_create(response, kName, QVSDK_LOG_MEDIA);
    if (result != 0) {
      return result;
    }
    qvsdk_log(QVSDK_LOG_MEDIA, QVSDK_LEVEL_ERROR,
              "%s: request: %p NULL or settings: %p NULL or request->medium_id %p!\n", kName,
              static_cast<const void*>(r), static_cast<void*>(s),
              r ? static_cast<const void*>(r->medium_id) : nullptr);
    return QVSDK_ERR_INVALID;
  }
  int result = 0;
  cJSON* body = updateBody(r, &result);
  if (result != 0) {
    qvsdk_log_body_failed(kName, QVSDK_LOG_MEDIA, result);
  }
  return runHttp(kName, s, body, r->medium_id, response);
}

// Marks an upload as finished without a full update request: the body holds upload_complete and
// nothing else, so no other member of the medium is mentioned.
int qvsdk_orvanta_media2_set_medium_complete(qvsdk_orvanta_settings* s, const char* medium_id,
                                             qvsdk_orvanta_media2_update_response** response) {
  static const char kName[] = "qvsdk_orvanta_media2_set_medium_complete";
  cJSON* body = cJSON_CreateObject();
  // This return comes before any response is created, so *response is not written by this function
  // and must not be relied on after QVSDK_ERR_NO_MEMORY.
  if (!body) {
    qvsdk_log(QVSDK_LOG_MEDIA, QVSDK_LEVEL_ERROR, "%s: cJSON_CreateObject returned NULL!\n", kName);
    return QVSDK_ERR_NO_MEMORY;
  }
  cjson_add_bool(body, "upload_complete", 1);
  return runHttp(kName, s, body, medium_id, response);
}

// Serves both qvsdk_orvanta_media2_update_v2 and qvsdk_orvanta_media2_set_medium_complete, which
// hand out the same response type.
int qvsdk_orvanta_media2_update_response_destroy(qvsdk_orvanta_media2_update_response* response) {
  if (!response) {
    return qvsdk_response_null("qvsdk_orvanta_media2_update_response_destroy");
  }
  freeMedium(&response->medium);
  qvsdk_response_header_free(&response->header);
  qvsdk_orvanta_free(response);
  return 0;
}

// Both ids and fields must be non-null, as they become the query of the GET.
int qvsdk_orvanta_media2_index_v2(qvsdk_orvanta_settings* s, const qvsdk_orvanta_media2_index_request* r,
                                  qvsdk_orvanta_media2_index_response** response) {
  static const char kName[] = "qvsdk_orvanta_media2_index_v2";
  int result = qvsdk_operation_start(response, kName, QVSDK_LOG_MEDIA, r && s && r->ids && r->fields, [&] {
    qvsdk_log(QVSDK_LOG_MEDIA, QVSDK_LEVEL_ERROR,
              "%s: request: %p NULL or settings: %p request->ids %p request->fields %p NULL!\n", kName,
              static_cast<const void*>(r), static_cast<void*>(s),
              r ? static_cast<const void*>(r->ids) : nullptr,
              r ? static_cast<const void*>(r->fields) : nullptr);
  });
  if (result != QVSDK_OK) {
    return result;
  }
  QvsdkCall call =
      qvsdk_call_make(kName, QVSDK_LOG_MEDIA, s, &(*response)->header, QvsdkMethod::kGet, kMediaAccept);
  cJSON* root = nullptr;
  result = qvsdk_call_url(&call, "%s/media");
  // Each step runs only if the result so far is zero, so the first failure skips the rest and
  // keeps its own code. root then stays null.
  result = result ? result : qvsdk_call_query(&call, {{"ids", r->ids, 0}, {"fields", r->fields, 0}});
  result = result ? result : qvsdk_call_fetch(&call, QvsdkAnswer::kRequiredNoted, &root);
  const cJSON* embedded = root ? qvsdk_embedded(kName, root, kQvsdkEmbeddedRootNotObject) : nullptr;
  // Separates two cases: an answer without the embedded object is a missing-JSON error, while no
  // answer at all passes on the earlier result.
  if (!embedded) {
    return root ? QVSDK_ERR_JSON_MISSING : result;
  }
  qvsdk_orvanta_media2_index_response* out = *response;
  // The "media" lookup is not tested first, so an absent array is left to qvsdk_read_items to
  // judge. The moments reader, in contrast, skips a missing array.
  if (!qvsdk_read_items(kName, cJSON_GetObjectItem(embedded, "media"), kMediaNotArray,
                        "%s: malloc failed for media items %d\n", &out->media, &out->num_media, &result,
                        json_parse_media2_info)) {
    return result;
  }
  result |= json_parse_error_array(embedded, &out->errors, &out->num_errors);
  return result;
}

int qvsdk_orvanta_media2_index_response_destroy(qvsdk_orvanta_media2_index_response* response) {
  if (!response) {
    return qvsdk_response_null("qvsdk_orvanta_media2_index_response_destroy");
  }
  // Each medium may own its camera_metadata text, so the elements are released before the array
  // that holds them. With num_media at 0 the loop does not touch the array pointer.
  for (int32_t i = 0; i < response->num_media; ++i) {
    freeMedium(&response->media[i]);
  }
  qvsdk_orvanta_free(response->media);
  qvsdk_orvanta_free(response->errors);
  qvsdk_response_header_free(&response->header);
  qvsdk_orvanta_free(response);
  return 0;
}

// Creates a collection from a title and a type only; media are attached through
// qvsdk_orvanta_media2_collection_update_v2.
int qvsdk_orvanta_media2_collection_create_v2(qvsdk_orvanta_settings* s,
                                              const qvsdk_orvanta_media2_collection_create_request* r,
                                              qvsdk_orvanta_media2_collection_create_response** response) {
  static const char kName[] = "qvsdk_orvanta_media2_collection_create_v2";
  int result = qvsdk_operation_start(response, kName, QVSDK_LOG_MEDIA, r && s, [&] {
    qvsdk_log(QVSDK_LOG_MEDIA, QVSDK_LEVEL_ERROR, "%s: request: %p NULL or settings: %p NULL!\n", kName,
              static_cast<const void*>(r), static_cast<void*>(s));
  });
  if (result != QVSDK_OK) {
    return result;
  }
  QvsdkCall call = qvsdk_call_make(kName, QVSDK_LOG_MEDIA, s, &(*response)->header, QvsdkMethod::kPost,
                                   kCollectionsAccept);
  call.body = cJSON_CreateObject();
  cjson_add_string(call.body, "title", r->title, 0);
  cjson_add_string(call.body, "type", r->type, 0);
  cJSON* root = nullptr;
  result = qvsdk_call_url(&call, "%s/collections");
  result = result ? result : qvsdk_call_fetch(&call, QvsdkAnswer::kEmptyRecord, &root);
  return root ? parseCollection(root, &(*response)->collection) : result;
}

int qvsdk_orvanta_media2_collection_create_response_destroy(
    qvsdk_orvanta_media2_collection_create_response* response) {
  if (!response) {
    return qvsdk_response_null("qvsdk_orvanta_media2_collection_create_response_destroy");
  }
  // The collection is embedded in the response and its text members are not freed one by one, so
  // there is no separate step for it here.
  qvsdk_response_header_free(&response->header);
  qvsdk_orvanta_free(response);
  return 0;
}

// Sends a new title and, if any are given, a list of media ids, then reads back the ids, errors
// and paging from the answer.
int qvsdk_orvanta_media2_collection_update_v2(qvsdk_orvanta_settings* s,
                                              const qvsdk_orvanta_media2_collection_update_request* r,
                                              qvsdk_orvanta_media2_collection_update_response** response) {
  static const char kName[] = "qvsdk_orvanta_media2_collection_update_v2";
  int result = qvsdk_operation_start(response, kName, QVSDK_LOG_MEDIA, r && s && r->id, [&] {
    qvsdk_log(QVSDK_LOG_MEDIA, QVSDK_LEVEL_ERROR,
              "%s: request: %p NULL or settings: %p request->id %p : NULL!\n", kName,
              static_cast<const void*>(r), static_cast<void*>(s),
              r ? static_cast<const void*>(r->id) : nullptr);
  });
  if (result != QVSDK_OK) {
    return result;
  }
  // The count is checked after the response exists but before a call or body does, so this return
  // and the next have nothing to release, and the caller still has a response to destroy.
  if (r->num_media_ids < 0) {
    qvsdk_log(QVSDK_LOG_MEDIA, QVSDK_LEVEL_ERROR,
              "%s(request: %p, request_json: %p): request or request_json NULL! or request->num_media_ids < "
              "0 (%d)\n",
              kName, static_cast<const void*>(r), nullptr, r->num_media_ids);
    qvsdk_log_body_failed(kName, QVSDK_LOG_MEDIA, QVSDK_ERR_INVALID);
    return QVSDK_ERR_INVALID;
  }
  if (r->num_media_ids > 0 && !r->media_ids) {
    qvsdk_log(QVSDK_LOG_MEDIA, QVSDK_LEVEL_ERROR,
              "%s request->num_media_ids > 0 (%d) and request->media_ids == NULL\n", kName, r->num_media_ids);
    qvsdk_log_body_failed(kName, QVSDK_LOG_MEDIA, QVSDK_ERR_INVALID);
    return QVSDK_ERR_INVALID;
  }
  QvsdkCall call =
      qvsdk_call_make(kName, QVSDK_LOG_MEDIA, s, &(*response)->header, QvsdkMethod::kPut, kCollectionsAccept);
  call.body = cJSON_CreateObject();
  cjson_add_string(call.body, "title", r->title, 0);
  // With a count of 0 the "media_ids" member is left out altogether rather than sent as an empty
  // array, so the request then carries no list at all.
  if (r->num_media_ids > 0) {
    cJSON* ids = cJSON_AddArrayToObject(call.body, "media_ids");
    for (int32_t i = 0; i < r->num_media_ids; ++i) {
      // A null entry still produces an element, which keeps the positions aligned: three ids with
      // the second one null give an array of three. cJSON_CreateString returns null for a null
      // text, and the entry would drop out.
      cJSON_AddItemToArray(ids, cJSON_CreateString(r->media_ids[i] ? r->media_ids[i] : ""));
    }
  }
  cJSON* root = nullptr;
  result = qvsdk_call_url(&call, "%s/collections/%s", r->id);
  result = result ? result : qvsdk_call_fetch(&call, QvsdkAnswer::kOptional, &root);
  return root ? readCollectionMedia(kName, root, *response) : result;
}

int qvsdk_orvanta_media2_collection_update_response_destroy(
    qvsdk_orvanta_media2_collection_update_response* response) {
  if (!response) {
    return qvsdk_response_null("qvsdk_orvanta_media2_collection_update_response_destroy");
  }
  // Frees the array of pointers but not the texts they point to.
  qvsdk_orvanta_free(response->media_ids);
  qvsdk_orvanta_free(response->errors);
  qvsdk_response_header_free(&response->header);
  qvsdk_orvanta_free(response);
  return 0;
}

// Creates moments for one medium from a list of times or a list of frames, never both. The array
// is built before the call, so a bad list ends the operation before anything is sent.
int qvsdk_orvanta_media2_moment_create_v2(qvsdk_orvanta_settings* s,
                                          const qvsdk_orvanta_media2_moment_create_request* r,
                                          qvsdk_orvanta_media2_moment_create_response** response) {
  static const char kName[] = "qvsdk_orvanta_media2_moment_create_v2";
  int result = qvsdk_operation_start(response, kName, QVSDK_LOG_MEDIA, r && s && r->medium_id, [&] {
    qvsdk_log(QVSDK_LOG_MEDIA, QVSDK_LEVEL_ERROR, "%s: request: %p NULL or settings: %p NULL!\n", kName,
              static_cast<const void*>(r), static_cast<void*>(s));
  });
  if (result != QVSDK_OK) {
    return result;
  }
  if (r->num_times > 0 && r->num_frames > 0) {
    qvsdk_log(QVSDK_LOG_MEDIA, QVSDK_LEVEL_ERROR,
              "%s(request->num_times: %d, request->num_frames: %d): Cannot pass in both times and frames!\n",
              kName, r->num_times, r->num_frames);
    return QVSDK_ERR_INVALID;
  }
  // Times win when their count is positive, otherwise frames are used. With num_times 2 and
  // num_frames 0 this gives "time" and 2 values; with num_times 0 and num_frames 3 it gives
  // "frame" and 3 values. If neither is positive, count takes num_frames and the check below
  // rejects it.
  const char* member = r->num_times > 0 ? "time" : "frame";
  const int32_t* values = r->num_times > 0 ? r->times : r->frames;
  int32_t count = r->num_times > 0 ? r->num_times : r->num_frames;
  if (count <= 0) {
    qvsdk_log(QVSDK_LOG_MEDIA, QVSDK_LEVEL_ERROR,
              "%s: Error, num_times(%d) or num_frames(%d) is <= 0, we need data to create moments for\n",
              kName, r->num_times, r->num_frames);
    return QVSDK_ERR_JSON_MISSING;
  }
  // The cast relies on int32_t and int having the same layout, as cJSON takes an int array. A null
  // list with a positive count skips the creation and ends in the same error as a failed
  // allocation.
  cJSON* array = values ? cJSON_CreateIntArray(reinterpret_cast<const int*>(values), count) : nullptr;
  if (!array) {
    qvsdk_log(QVSDK_LOG_MEDIA, QVSDK_LEVEL_ERROR,
              r->num_times > 0 ? "%s: Error creating time array\n" : "%s: Error creating frame array\n",
              kName);
    return QVSDK_ERR_JSON_MISSING;
  }
  QvsdkCall call =
      qvsdk_call_make(kName, QVSDK_LOG_MEDIA, s, &(*response)->header, QvsdkMethod::kPost, kMomentsAccept);
  call.body = cJSON_CreateObject();
  cjson_add_string(call.body, "medium_id", r->medium_id, 1);
  // From here the array belongs to the body and is deleted with it, so it must not be freed
  // separately.
  cJSON_AddItemToObject(call.body, member, array);
  cJSON* root = nullptr;
  result = qvsdk_call_url(&call, "%s/moments");
  result = result ? result : qvsdk_call_fetch(&call, QvsdkAnswer::kOptional, &root);
  const cJSON* embedded = root ? qvsdk_embedded(kName, root, kQvsdkEmbeddedNotObject) : nullptr;
  if (!embedded) {
    return root ? QVSDK_ERR_JSON_MISSING : result;
  }
  qvsdk_orvanta_media2_moment_create_response* out = *response;
  const cJSON* moments = cJSON_GetObjectItem(embedded, "moments");
  // An answer without "moments" is accepted: the list is skipped and the errors are still read. A
  // "moments" member that cannot be read ends the operation.
  if (moments && !qvsdk_read_items(kName, moments, "%s: cJSON_Parse moments type not cJSON_Array!\n",
                                   "%s: malloc failed for moments items %d\n", &out->moments,
                                   &out->num_moments, &result, [](const cJSON* e, qvsdk_orvanta_moment* m) {
                                     return json_get_int(e, "id", &m->id, 0) |
                                            json_get_string(e, "medium_id", &m->medium_id, 0) |
                                            json_get_int(e, "time", &m->time, 0) |
                                            json_get_int(e, "frame", &m->frame, 0);
                                   })) {
    return result;
  }
  // These errors are taken from the root, whereas the media list and the collection update take
  // theirs from the embedded object.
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

// Fetches where and in which size a medium can be played: one main entry, plus an optional list of
// variations.
int qvsdk_orvanta_media2_playurl_v2(qvsdk_orvanta_settings* s, const qvsdk_orvanta_media2_playurl_request* r,
                                    qvsdk_orvanta_media2_playurl_response** response) {
  static const char kName[] = "qvsdk_orvanta_media2_playurl_v2";
  int result = qvsdk_operation_start(response, kName, QVSDK_LOG_MEDIA, r && s && r->medium_id, [&] {
    qvsdk_log(QVSDK_LOG_MEDIA, QVSDK_LEVEL_ERROR, "%s: request: %p NULL or settings: %p NULL!\n", kName,
              static_cast<const void*>(r), static_cast<void*>(s));
  });
  if (result != QVSDK_OK) {
    return result;
  }
  QvsdkCall call =
      qvsdk_call_make(kName, QVSDK_LOG_MEDIA, s, &(*response)->header, QvsdkMethod::kGet, kPlayAccept);
  // The caller's header takes slot 1 of the call's lines and has to be in place before the fetch.
  call.lines[1] = r->extra_header;
  cJSON* root = nullptr;
  result = qvsdk_call_url(&call, "%s/playurl/%s", r->medium_id);
  result = result ? result : qvsdk_call_fetch(&call, QvsdkAnswer::kOptional, &root);
  if (!root) {
    return result;
  }
  qvsdk_orvanta_media2_playurl_response* out = *response;
  // The main entry's four members are read with a final argument of 1, the members of a variation
  // with 0.
  result = json_get_int(root, "height", &out->height, 1) | json_get_string(root, "type", &out->type, 1) |
           json_get_string(root, "url", &out->url, 1) | json_get_int(root, "width", &out->width, 1);
  const cJSON* variations = cJSON_GetObjectItem(root, "variations");
  // A missing list leaves the result of the main entry as it is. The return value can be ignored
  // because nothing is read afterwards and a failure arrives through &result.
  if (variations) {
    qvsdk_read_items(kName, variations, "%s: cJSON_Parse variations type not cJSON_Array!\n",
                     "%s: malloc failed for variations items %d\n", &out->variations, &out->num_variations,
                     &result, [](const cJSON* e, qvsdk_orvanta_play_variation* v) {
                       return json_get_string(e, "url", &v->url, 0) |
                              json_get_string(e, "head", &v->head, 0) |
                              json_get_string(e, "type", &v->type, 0) |
                              json_get_int(e, "width", &v->width, 0) |
                              json_get_int(e, "height", &v->height, 0);
                     });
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

// A size of 0 passes the check for either dimension; only negative values are refused.
int qvsdk_orvanta_media2_thumburl_v2(qvsdk_orvanta_settings* s,
                                     const qvsdk_orvanta_media2_thumburl_request* r,
                                     qvsdk_orvanta_media2_thumburl_response** response) {
  static const char kName[] = "qvsdk_orvanta_media2_thumburl_v2";
  int result = qvsdk_operation_start(
      response, kName, QVSDK_LOG_MEDIA, r && s && r->token && r->width >= 0 && r->height >= 0, [&] {
        qvsdk_log(QVSDK_LOG_MEDIA, QVSDK_LEVEL_ERROR,
                  "%s: request: %p NULL or settings: %p NULL or token null or width/height < 0 !\n", kName,
                  static_cast<const void*>(r), static_cast<void*>(s));
      });
  if (result != QVSDK_OK) {
    return result;
  }
  // The token becomes a path segment, so it is encoded before it goes into the URL.
  char* token = nullptr;
  result = qvsdk_url_encode_string(&token, r->token);
  if (result != QVSDK_OK) {
    qvsdk_log(QVSDK_LOG_MEDIA, QVSDK_LEVEL_ERROR, "%s: qvsdk_url_encode_string failed %d\n", kName, result);
    return result;
  }
  // A width of 320 and a height of 180 give a path ending in "fit-in/320x180/" followed by the
  // encoded token. The token has to stay last, because the masking below cuts it off from the end.
  result = qvsdk_create_baseurl(&(*response)->url, "%s/thumbnails/qvtoken/fit-in/%dx%d/%s",
                                qvsdk_settings_base_url(s), r->width, r->height, token);
  // Measured on the encoded token, since that is what stands in the URL: if encoding turns 3
  // characters into 5, then 5 must be cut. The length is taken before the free, and the free comes
  // before the check so that both outcomes release the token.
  const size_t tokenLength = strlen(token);
  qvsdk_orvanta_free(token);
  if (result != QVSDK_OK) {
    qvsdk_log_url_failed(kName, QVSDK_LOG_MEDIA, result);
    return result;
  }
  // The medium's token opens its thumbnail: the logged URL ends in a mask
  // instead.
  const std::string url = (*response)->url;
  // Only this logged copy is masked; the response keeps the full URL for the caller. The mask has
  // a fixed width, so it does not show how long the token is.
  const std::string shown = url.substr(0, url.size() - tokenLength) + "**********";
  qvsdk_log(QVSDK_LOG_MEDIA, QVSDK_LEVEL_TRACE, "%s: url: %s\n", kName, qvLogEscape(shown).c_str());
  (*response)->header.status = 200;
  // No exchange took place to supply a status, so 200 was set by hand above for callers that look
  // at the header.
  return QVSDK_OK;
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
