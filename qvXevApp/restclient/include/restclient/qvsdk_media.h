// Media operations of the REST client: create, update and complete media,
// read media by id, create and update collections, create moments, and the
// play and thumbnail URLs of a medium. Every operation sends the bearer
// token and allows the 401/403 recovery. Texts of the records borrow from
// the response's tree, except a medium's printed camera_metadata.
#pragma once

#include "restclient/qvsdk_http.h"
#include "restclient/qvsdk_json.h"

#ifdef __cplusplus
extern "C" {
#endif

// One medium as an answer describes it, filled by json_parse_media2_info. Unlike a derivative it
// owns one text, so a plain struct copy leaves two records pointing at the same camera_metadata
// block, and just one of them may release it.
typedef struct qvsdk_orvanta_medium {
  // The missing const marks the ownership, as it does for the header's text and the thumbnail
  // response's url.
  char* camera_metadata;  // owned: the member printed without white space
  const char* camera_model;
  const char* captured_at;
  const char* client_updated_at;
  const char* composition;
  const char* content_description;
  const char* content_source;
  const char* content_title;
  const char* content_type;
  const char* created_at;
  const char* external_url;
  const char* file_extension;
  const char* filename;
  // 64 bits, because a file can outgrow the int32_t used for the other integers: 3000000000 bytes
  // is above the limit of 2147483647. A derivative keeps its size as text instead, so the two need
  // a conversion before they can be compared.
  int64_t file_size;
  int32_t item_count;
  const char* fov;
  const char* zelko_user_id;
  const char* zumi;
  const char* id;
  const char* location;
  const char* location_name;
  int32_t moments_count;
  const char* music_track_artist;
  const char* music_track_name;
  int32_t on_public_profile;
  int32_t orientation;
  const char* parent_id;
  const char* play_as;
  const char* resolution;
  const char* products;
  const char* ready_to_view;
  int32_t revision_number;
  // A number here but a text in the create and update requests, so a value read from an answer has
  // to be formatted before it is sent back.
  double source_duration;
  const char* source_zumi;
  const char* submitted_at;
  const char* tags;
  const char* token;
  const char* type;
  const char* updated_at;
  const char* upload_completed_at;
  const char* verticals;
  const char* vimeo_id;
  const char* youtube_id;
} qvsdk_orvanta_medium;

// Holds just the number of media. The ids themselves come back in the collection update response.
typedef struct qvsdk_orvanta_collection {
  const char* created_at;
  const char* zelko_user_id;
  const char* id;
  int32_t media_count;
  const char* token;
  const char* title;
  const char* type;
  const char* updated_at;
} qvsdk_orvanta_collection;

// The moment's own id is an integer, whereas media and collections are identified by texts.
typedef struct qvsdk_orvanta_moment {
  int32_t id;
  const char* medium_id;
  int32_t time;
  int32_t frame;
} qvsdk_orvanta_moment;

typedef struct qvsdk_orvanta_play_variation {
  const char* url;
  const char* head;
  const char* type;
  int32_t width;
  int32_t height;
} qvsdk_orvanta_play_variation;

// Texts are null when not set; integers -1 when not set.
typedef struct qvsdk_orvanta_media2_create_request {
  // Borrowed from the caller, although the member of the same name in qvsdk_orvanta_medium is
  // owned by its record.
  const char* camera_metadata;
  const char* camera_model;
  const char* captured_at;
  const char* client_updated_at;
  const char* composition;
  const char* content_description;
  const char* content_source;
  const char* content_title;
  const char* content_type;
  const char* external_url;
  const char* file_extension;
  const char* filename;
  const char* location;
  const char* location_name;
  const char* music_track_artist;
  const char* music_track_name;
  // Three states: -1 leaves it unset, while 0 and 1 are values. A request cleared to zero would
  // therefore state 0 instead of leaving the member out, and the same holds for revision_number.
  int32_t on_public_profile;
  const char* parent_id;
  const char* products;
  int32_t revision_number;
  const char* source_duration;
  const char* tags;
  const char* type;  // required
  const char* verticals;
} qvsdk_orvanta_media2_create_request;

// There is no type member, so this request cannot change the type given at creation. Orientation
// and the two upload completion members have no counterpart in the create request.
typedef struct qvsdk_orvanta_media2_update_request {
  const char* camera_metadata;
  const char* camera_model;
  const char* captured_at;
  const char* client_updated_at;
  const char* composition;
  const char* content_description;
  const char* content_source;
  const char* content_title;
  const char* content_type;
  const char* external_url;
  // The filename comes before file_extension here, but after it in the create request. Both are
  // texts, so an initializer list copied from one request to the other compiles and swaps them;
  // use member names instead of positions.
  const char* filename;
  const char* file_extension;
  const char* location;
  const char* location_name;
  const char* medium_id;  // required: the path
  const char* music_track_artist;
  const char* music_track_name;
  int32_t on_public_profile;
  // Neither -1 nor 0 reaches the cloud, so this request cannot set an orientation back to 0.
  int32_t orientation;  // sent only when above 0
  const char* parent_id;
  const char* products;
  int32_t revision_number;
  const char* source_duration;
  const char* tags;
  // To report nothing but a finished upload, qvsdk_orvanta_media2_set_medium_complete takes the
  // medium id alone and spares the caller this record.
  int32_t upload_complete;
  const char* upload_completed_at;
  const char* verticals;
} qvsdk_orvanta_media2_update_request;

typedef struct qvsdk_orvanta_media2_index_request {
  // A single text even for several media, unlike the counted media_ids array of the collection
  // update.
  const char* ids;
  const char* fields;
} qvsdk_orvanta_media2_index_request;

// Takes no media ids: the media of a collection are given through the collection update, using the
// id returned here.
typedef struct qvsdk_orvanta_media2_collection_create_request {
  const char* title;
  const char* type;
} qvsdk_orvanta_media2_collection_create_request;

typedef struct qvsdk_orvanta_media2_collection_update_request {
  const char* id;
  // The length comes from num_media_ids alone, so the count must not exceed the number of pointers
  // in the array.
  const char* const* media_ids;
  int32_t num_media_ids;
  const char* title;
} qvsdk_orvanta_media2_collection_update_request;

// Times and frames are separate arrays with a count each. Set both counts, with 0 for an array
// that is not used, so that no stale number is taken for a length.
typedef struct qvsdk_orvanta_media2_moment_create_request {
  const char* medium_id;
  const int32_t* times;
  int32_t num_times;
  const int32_t* frames;
  int32_t num_frames;
} qvsdk_orvanta_media2_moment_create_request;

typedef struct qvsdk_orvanta_media2_playurl_request {
  const char* medium_id;
  // The HTTP interface refuses a header line that holds CR, LF or another control byte except tab,
  // with result -3.
  const char* extra_header;
} qvsdk_orvanta_media2_playurl_request;

// The medium is not named by its id here: the record holds a size and a token and nothing else.
typedef struct qvsdk_orvanta_media2_thumburl_request {
  int32_t width;
  int32_t height;
  const char* token;
} qvsdk_orvanta_media2_thumburl_request;

// Releasing this response involves more than the header: medium.camera_metadata, the errors array
// and the http_error.request array are blocks of their own.
typedef struct qvsdk_orvanta_media2_create_response {
  qvsdk_orvanta_response_header header;
  qvsdk_orvanta_medium medium;
  qvsdk_orvanta_error_item* errors;
  int32_t num_errors;
  qvsdk_orvanta_http_error http_error;
} qvsdk_orvanta_media2_create_response;

typedef struct qvsdk_orvanta_media2_update_response {
  qvsdk_orvanta_response_header header;
  qvsdk_orvanta_medium medium;
} qvsdk_orvanta_media2_update_response;

// Found media and errors are counted separately, so an answer can hold some of each. Every element
// of `media` may own a camera_metadata text, which has to be released before the array itself:
// three media mean up to three such texts.
typedef struct qvsdk_orvanta_media2_index_response {
  qvsdk_orvanta_response_header header;
  qvsdk_orvanta_medium* media;
  int32_t num_media;
  qvsdk_orvanta_error_item* errors;
  int32_t num_errors;
} qvsdk_orvanta_media2_index_response;

typedef struct qvsdk_orvanta_media2_collection_create_response {
  qvsdk_orvanta_response_header header;
  qvsdk_orvanta_collection collection;
} qvsdk_orvanta_media2_collection_create_response;

// The answer lists media ids and errors, not a collection record, so title and media_count are not
// available from it. The ids point into the response's tree.
typedef struct qvsdk_orvanta_media2_collection_update_response {
  qvsdk_orvanta_response_header header;
  const char** media_ids;
  int32_t num_media_ids;
  qvsdk_orvanta_error_item* errors;
  int32_t num_errors;
  qvsdk_orvanta_page_info pages;
} qvsdk_orvanta_media2_collection_update_response;

typedef struct qvsdk_orvanta_media2_moment_create_response {
  qvsdk_orvanta_response_header header;
  qvsdk_orvanta_moment* moments;
  int32_t num_moments;
  qvsdk_orvanta_error_item* errors;
  int32_t num_errors;
} qvsdk_orvanta_media2_moment_create_response;

// The url is borrowed from the tree, in contrast to the owned url of the thumbnail response. Each
// variation brings its own url, type and size beside the main ones.
typedef struct qvsdk_orvanta_media2_playurl_response {
  qvsdk_orvanta_response_header header;
  const char* url;
  int32_t width;
  int32_t height;
  const char* type;
  qvsdk_orvanta_play_variation* variations;
  int32_t num_variations;
} qvsdk_orvanta_media2_playurl_response;

// The url is a separate block and no part of the header's tree, yet it still ends with the
// response. Duplicate it if it has to live longer.
typedef struct qvsdk_orvanta_media2_thumburl_response {
  qvsdk_orvanta_response_header header;
  char* url;  // owned
} qvsdk_orvanta_media2_thumburl_response;

int qvsdk_orvanta_media2_create_v2(qvsdk_orvanta_settings* settings,
                                   const qvsdk_orvanta_media2_create_request* request,
                                   qvsdk_orvanta_media2_create_response** response);
int qvsdk_orvanta_media2_create_response_destroy(qvsdk_orvanta_media2_create_response* response);
int qvsdk_orvanta_media2_update_v2(qvsdk_orvanta_settings* settings,
                                   const qvsdk_orvanta_media2_update_request* request,
                                   qvsdk_orvanta_media2_update_response** response);
// Shares the update response, so its result is released with
// qvsdk_orvanta_media2_update_response_destroy; there is no destroy function of its own.
int qvsdk_orvanta_media2_set_medium_complete(qvsdk_orvanta_settings* settings, const char* medium_id,
                                             qvsdk_orvanta_media2_update_response** response);
int qvsdk_orvanta_media2_update_response_destroy(qvsdk_orvanta_media2_update_response* response);
int qvsdk_orvanta_media2_index_v2(qvsdk_orvanta_settings* settings,
                                  const qvsdk_orvanta_media2_index_request* request,
                                  qvsdk_orvanta_media2_index_response** response);
// Use the destroy function of the matching operation, since the response types own different
// blocks: this one has a media array whose elements own texts, which the collection responses
// lack.
int qvsdk_orvanta_media2_index_response_destroy(qvsdk_orvanta_media2_index_response* response);
int qvsdk_orvanta_media2_collection_create_v2(qvsdk_orvanta_settings* settings,
                                              const qvsdk_orvanta_media2_collection_create_request* request,
                                              qvsdk_orvanta_media2_collection_create_response** response);
int qvsdk_orvanta_media2_collection_create_response_destroy(
    qvsdk_orvanta_media2_collection_create_response* response);
// Check num_errors in the response as well as the result code, because errors are reported per
// item beside the accepted ids.
int qvsdk_orvanta_media2_collection_update_v2(qvsdk_orvanta_settings* settings,
                                              const qvsdk_orvanta_media2_collection_update_request* request,
                                              qvsdk_orvanta_media2_collection_update_response** response);
int qvsdk_orvanta_media2_collection_update_response_destroy(
    qvsdk_orvanta_media2_collection_update_response* response);
int qvsdk_orvanta_media2_moment_create_v2(qvsdk_orvanta_settings* settings,
                                          const qvsdk_orvanta_media2_moment_create_request* request,
                                          qvsdk_orvanta_media2_moment_create_response** response);
int qvsdk_orvanta_media2_moment_create_response_destroy(
    qvsdk_orvanta_media2_moment_create_response* response);
int qvsdk_orvanta_media2_playurl_v2(qvsdk_orvanta_settings* settings,
                                    const qvsdk_orvanta_media2_playurl_request* request,
                                    qvsdk_orvanta_media2_playurl_response** response);
int qvsdk_orvanta_media2_playurl_response_destroy(qvsdk_orvanta_media2_playurl_response* response);
int qvsdk_orvanta_media2_thumburl_v2(qvsdk_orvanta_settings* settings,
                                     const qvsdk_orvanta_media2_thumburl_request* request,
                                     qvsdk_orvanta_media2_thumburl_response** response);
// Ends the life of the owned url along with the header, so no pointer to it may be kept past this
// call.
int qvsdk_orvanta_media2_thumburl_response_destroy(qvsdk_orvanta_media2_thumburl_response* response);

// Reads one medium record from an answer object.
int json_parse_media2_info(const cJSON* object, qvsdk_orvanta_medium* out);

#ifdef __cplusplus
}
#endif
