// The shape every REST operation follows, folded into a few helpers: the
// response record handed out at once, the body printed, the URL logged, the
// header lines gathered, the exchange run, the answer moved into the
// response and parsed.
#pragma once

#include <cjson/cJSON.h>

#include "restclient/qvsdk_http.h"
#include "restclient/qvsdk_json.h"

enum class QvsdkMethod { kGet, kPost, kPut };

// Allocates the zeroed response record and hands it out at once; -3 for a
// null out pointer, -33 (out set to null) when there is no memory.
template <class Response>
int qvsdk_response_create(Response** out, const char* name, uint32_t module) {
  if (!out) {
    qvsdk_log(module, QVSDK_LEVEL_ERROR, "%s: invalid params!\n", name);
    return -3;
  }
  *out = static_cast<Response*>(qvsdk_orvanta_calloc(1, sizeof(Response)));
  if (!*out) {
    qvsdk_log(module, QVSDK_LEVEL_ERROR, "%s_response_create: response not allocated!\n", name);
    qvsdk_log(module, QVSDK_LEVEL_ERROR, "%s: response_create failed!\n", name);
    return -33;
  }
  return 0;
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

// Prints the body, logs the URL, runs the exchange and moves the answer
// into the response header. A body that cannot be printed fails (-2).
int qvsdk_call_run(QvsdkCall* call);
// The answer as a JSON object kept in the header, or null (logged).
cJSON* qvsdk_call_answer(QvsdkCall* call);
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
