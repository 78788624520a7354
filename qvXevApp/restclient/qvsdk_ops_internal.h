// The shape every REST operation follows, folded into a few helpers: the
// response record handed out at once and the arguments checked, the call
// described, its URL and query built, the exchange run, the answer moved
// into the response and parsed.
#pragma once

#include <initializer_list>

#include <cjson/cJSON.h>

#include "qvLog.h"
#include "restclient/qvsdk_http.h"
#include "restclient/qvsdk_json.h"

enum class QvsdkMethod { kGet, kPost, kPut };

// Allocates the zeroed response record and hands it out at once; -3 for a
// null out pointer, -33 (out set to null) when there is no memory.
template <class Response>
int qvsdk_response_create(Response** out, const char* name, uint32_t module) {
  if (!out) {
    qvsdk_log(module, QVSDK_LEVEL_ERROR, "%s: invalid params!\n", name);
    return QVSDK_ERR_INVALID;
  }
  *out = static_cast<Response*>(qvsdk_orvanta_calloc(1, sizeof(Response)));
  if (!*out) {
    qvsdk_log(module, QVSDK_LEVEL_ERROR, "%s_response_create: response not allocated!\n", name);
    qvsdk_log(module, QVSDK_LEVEL_ERROR, "%s: response_create failed!\n", name);
    return QVSDK_ERR_RESPONSE_ALLOC;
  }
  return QVSDK_OK;
}

// The start of an operation: the response record handed out, then the
// arguments checked. When they are not `valid`, `noteInvalid` logs the
// operation's own line and the result is -3.
template <class Response, class Note>
int qvsdk_operation_start(Response** out, const char* name, uint32_t module, bool valid, Note noteInvalid) {
  int result = qvsdk_response_create(out, name, module);
  if (result == QVSDK_OK && !valid) {
    noteInvalid();
    result = QVSDK_ERR_INVALID;
  }
  return result;
}

struct QvsdkCall {
  const char* name;
  uint32_t module;
  qvsdk_orvanta_settings* settings;
  qvsdk_orvanta_response_header* header;
  QvsdkMethod method;
  char* url;             // owned, freed by qvsdk_call_run
  cJSON* body;           // owned, freed by qvsdk_call_run; null for none
  const char* lines[3];  // the operation's header lines, null-terminated
  int bearer;
  int retry;
};

// A call with the bearer token and the repeat after a rejected token;
// `accept` (may be null) is its first header line.
QvsdkCall qvsdk_call_make(const char* name, uint32_t module, qvsdk_orvanta_settings* settings,
                          qvsdk_orvanta_response_header* header, QvsdkMethod method, const char* accept);

// The call's URL: `format` holds the settings' base URL, and in the second
// form the encoded `id` after it. A failure is logged and frees the body.
int qvsdk_call_url(QvsdkCall* call, const char* format);
int qvsdk_call_url(QvsdkCall* call, const char* format, const char* id);

// One query parameter: a text (the callers check it is there), or, when the
// text is null, a number sent only when it is positive.
struct QvsdkParam {
  const char* key;
  const char* text;
  int32_t number;
};

// Adds the parameters in order; the first failure is logged and frees the
// URL.
int qvsdk_call_query(QvsdkCall* call, std::initializer_list<QvsdkParam> params);

// What an operation makes of an answer that is no JSON object.
enum class QvsdkAnswer {
  kOptional,       // the exchange's success stands: an empty record
  kRequired,       // -34
  kRequiredNoted,  // -34, with a line saying the root is no object
  kEmptyRecord,    // as kOptional, and no answer text at all too (an update or
                   // create the cloud took without a word)
};

// Prints the body, logs the URL, runs the exchange and moves the answer
// into the response header. A body that cannot be printed fails (-2).
int qvsdk_call_run(QvsdkCall* call);

// Runs the exchange and reads its answer: the exchange's failure, -3 for
// no answer text (0 with kEmptyRecord), then 0 with `*root` set, or per
// `answer` when the text is no JSON object (`*root` null).
int qvsdk_call_fetch(QvsdkCall* call, QvsdkAnswer answer, cJSON** root);

// The answer as a JSON object kept in the header, or null (logged).
cJSON* qvsdk_call_answer(QvsdkCall* call);

// Where a create operation puts what a refusal says.
struct QvsdkCreated {
  bool errorsInEmbedded;  // a 422's error array is under "_embedded" when there is one
  bool noteNoText;        // an exchange without an answer text logs it
  qvsdk_orvanta_error_item** errors;
  int32_t* numErrors;
  qvsdk_orvanta_http_error* httpError;
};

// A create: the answer, when it is a JSON object, is read whatever the
// exchange gave (the record on success, the error items of a 422, the HTTP
// error otherwise); then a failed exchange is the result. A successful one
// without a JSON object as its answer (no text, or other text) gives 0 with
// an empty record: the caller finds no id in it.
template <class Parse>
int qvsdk_call_created(QvsdkCall* call, const QvsdkCreated& created, Parse parse) {
  int exchange = qvsdk_call_run(call);
  cJSON* root = call->header->text ? qvsdk_call_answer(call) : nullptr;
  int result = QVSDK_OK;
  if (root) {
    int status = call->header->status;
    if (status == 200 || status == 201 || status == 202 || status == 204) {
      result = parse(root);
    } else if (status == 422) {
      const cJSON* embedded = created.errorsInEmbedded ? cJSON_GetObjectItem(root, "_embedded") : nullptr;
      result = json_parse_error_array(embedded ? embedded : root, created.errors, created.numErrors);
    } else {
      result = json_parse_http_error(root, created.httpError);
    }
  }
  // The failed exchange has been logged once, by its run.
  if (exchange != QVSDK_OK) {
    return exchange;
  }
  if (!call->header->text && created.noteNoText) {
    qvsdk_call_answer(call);
  }
  return root ? result : QVSDK_OK;
}

// The member "_embedded" of an answer as an object, or null after logging
// `notObject` (one "%s" for the operation's name): one of the two texts
// below, as each operation words it.
const cJSON* qvsdk_embedded(const char* name, const cJSON* root, const char* notObject);
inline constexpr char kQvsdkEmbeddedRootNotObject[] =
    "%s: cJSON_Parse embedded returned NULL or root->type not cJSON_Object!\n";
inline constexpr char kQvsdkEmbeddedNotObject[] =
    "%s: cJSON_Parse embedded returned NULL or type not cJSON_Object!\n";

// Reads every element of `array` into a new block of records, its count set
// when there are any; a missing element is -34. False, with `*result` set,
// when `array` is no array (-34, logged with `notArray`) or the block cannot
// be allocated (-2, logged with `noMemory`); otherwise true, with the
// elements' results added into `*result`.
template <class Item, class Read>
bool qvsdk_read_items(const char* name, const cJSON* array, const char* notArray, const char* noMemory,
                      Item** items, int32_t* count, int* result, Read read) {
  if (!cJSON_IsArray(array)) {
    qvsdk_log(QVSDK_LOG_MEDIA, QVSDK_LEVEL_ERROR, notArray, name);
    *result = QVSDK_ERR_JSON_MISSING;
    return false;
  }
  int size = cJSON_GetArraySize(array);
  if (size > 0) {
    *items = static_cast<Item*>(qvsdk_orvanta_calloc(size, sizeof(Item)));
    if (!*items) {
      qvsdk_log(QVSDK_LOG_MEDIA, QVSDK_LEVEL_ERROR, noMemory, name, size);
      *result = QVSDK_ERR_NO_MEMORY;
      return false;
    }
    *count = size;
  }
  for (int i = 0; i < size; ++i) {
    const cJSON* element = cJSON_GetArrayItem(array, i);
    *result |= element ? read(element, &(*items)[i]) : QVSDK_ERR_JSON_MISSING;
  }
  return true;
}

// Releases the header's text and tree.
void qvsdk_response_header_free(qvsdk_orvanta_response_header* header);
// -3 with the operation's destroy text for a null record.
int qvsdk_response_null(const char* name);
// Logs the "create_request failed" line of a body that could not be built.
void qvsdk_log_body_failed(const char* name, uint32_t module, int result);
// Logs the base-URL failure of an operation.
void qvsdk_log_url_failed(const char* name, uint32_t module, int result);
// The settings' base URL (read without the lock, as set up before requests).
const char* qvsdk_settings_base_url(const qvsdk_orvanta_settings* settings);
