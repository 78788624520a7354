/*
 * Reports upload status, looks up the user behind the access token, fetches two kinds of rules,
 * and sends a log file to the service. Each operation checks its arguments, creates the response
 * object and builds a URL with header lines. It then runs the exchange through the shared call
 * layer, or through the file upload function in the case of the log. The answer's text and status
 * go into the response's header even when the exchange fails, so a response that exists has to go
 * to its matching destroy function whatever the result. The log upload first runs the user lookup
 * to name an owner.
 */
#include <string.h>

#include "qvLog.h"
#include "qvsdk_ops_internal.h"
#include "qvsdk_settings_internal.h"
#include "restclient/qvsdk_device.h"
#include "ztl/ztl_container.h"

namespace {

const char kDeviceAccept[] = "Accept: application/json; version=1.0.0";
const char kPresetAccept[] = "Accept: application/vnd.zelko.ov.preset+json; version=2.0";

cJSON* stringArray(const char* const* texts, int32_t count) {
  // A null array or a null entry becomes an empty string, so positions still match the caller's:
  // {"a", null} with count 2 gives ["a", ""].
  cJSON* array = cJSON_CreateArray();
  for (int32_t i = 0; i < count; ++i) {
    cJSON_AddItemToArray(array, cJSON_CreateString(texts && texts[i] ? texts[i] : ""));
  }
  return array;
}

// Copies of the device id and token out of the settings; -48 when either is
// missing, -2 without memory, and a failed copy is a failure too.
int deviceIdAndToken(const char* name, qvsdk_orvanta_settings* s, char** id, char** token) {
  uint32_t tokenLength = 0;
  uint32_t idLength = 0;
  int result = qvsdk_orvanta_settings_get_device_token_len(s, &tokenLength, &idLength);
  if (result != 0) {
    qvsdk_log(QVSDK_LOG_DEVICE, QVSDK_LEVEL_ERROR, "%s: Error getting len (ret %d)!\n", name, result);
    return QVSDK_ERR_NO_DEVICE_CREDENTIALS;
  }
  if (idLength == 0) {
    qvsdk_log(QVSDK_LOG_DEVICE, QVSDK_LEVEL_ERROR, "%s: device_id doen't exist in settings obj (len %d)\n",
              name, static_cast<int>(idLength));
    return QVSDK_ERR_NO_DEVICE_CREDENTIALS;
  }
  if (tokenLength == 0) {
    qvsdk_log(QVSDK_LOG_DEVICE, QVSDK_LEVEL_ERROR, "%s: device_token doen't exist in settings obj (len %d)\n",
              name, static_cast<int>(tokenLength));
    return QVSDK_ERR_NO_DEVICE_CREDENTIALS;
  }
  *id = static_cast<char*>(qvsdk_orvanta_malloc(idLength + 1));
  if (!*id) {
    qvsdk_log(QVSDK_LOG_DEVICE, QVSDK_LEVEL_ERROR, "%s: malloc failed for device_id! len %d\n", name,
              static_cast<int>(idLength));
    return QVSDK_ERR_NO_MEMORY;
  }
  *token = static_cast<char*>(qvsdk_orvanta_malloc(tokenLength + 1));
  // `*id` is already allocated here and isn't released on failure. The caller releases both
  // pointers whatever the result, so it must start them at null.
  if (!*token) {
    qvsdk_log(QVSDK_LOG_DEVICE, QVSDK_LEVEL_ERROR, "%s: malloc failed for device_token! len %d\n", name,
              static_cast<int>(tokenLength));
    return QVSDK_ERR_NO_MEMORY;
  }
  // The credentials may have grown since their lengths were read.
  result = qvsdk_orvanta_settings_get_device_token(s, *token, tokenLength + 1, *id, idLength + 1);
  return result == 0 ? 0 : QVSDK_ERR_NO_DEVICE_CREDENTIALS;
}

// Zeroes the text up to its terminator before releasing it, for strings that hold a token. Null is
// accepted, so callers can pass a pointer that was never filled.
void wipe(char* text) {
  if (text) {
    memset(text, 0, strlen(text));
    qvsdk_orvanta_free(text);
  }
}

// The component after the last slash or backslash.
const char* lastComponent(const char* path) {
  // A path without a separator is returned whole. "logs/run/a.txt" gives "a.txt", and a path that
  // ends in a slash gives an empty string. The result points into `path`.
  const char* base = path;
  for (const char* p = path; *p; ++p) {
    if (*p == '/' || *p == '\\') {
      base = p + 1;
    }
  }
  return base;
}

int rulesGet(const char* name, const char* accept, const char* format, qvsdk_orvanta_settings* s,
             const char* element, qvsdk_orvanta_rules_get_response** response, bool requestGiven) {
  // `element` fills the second placeholder of `format`. A null request arrives as a null element
  // with `requestGiven` false, so the start check fails before either is used.
  int result = qvsdk_operation_start(response, name, QVSDK_LOG_RULES, requestGiven && s && element, [&] {
    qvsdk_log(QVSDK_LOG_RULES, QVSDK_LEVEL_ERROR,
              "%s: request: %p NULL or settings: %p NULL or request->client_device_type %p!\n", name, nullptr,
              static_cast<void*>(s), static_cast<const void*>(element));
  });
  if (result != QVSDK_OK) {
    return result;
  }
  QvsdkCall call = qvsdk_call_make(name, QVSDK_LOG_RULES, s, &(*response)->header, QvsdkMethod::kGet, accept);
  result = qvsdk_call_url(&call, format, element);
  if (result != QVSDK_OK) {
    return result;
  }
  qvsdk_log(QVSDK_LOG_RULES, QVSDK_LEVEL_TRACE, "%s: header: %s\n", name, accept);
  cJSON* root = nullptr;
  // With kOptional, text that isn't a JSON object still counts as success and leaves `root` null,
  // so `rules` isn't assigned. An answer with no text at all is QVSDK_ERR_INVALID.
  result = qvsdk_call_fetch(&call, QvsdkAnswer::kOptional, &root);
  // The tree belongs to the header. The printed text is a separate allocation made by cJSON, which
  // the destroy function gives back through cJSON_free.
  if (root) {
    (*response)->rules = cJSON_Print(root);
  }
  return result;
}

}  // namespace

// Builds the status report as JSON, reads the device credentials and sends the report with PUT.
// This function owns the body until qvsdk_call_run takes it over, so each early return after its
// creation has to delete it.
int qvsdk_orvanta_device_manager_send_upload_status_v2(
    qvsdk_orvanta_settings* s, const qvsdk_orvanta_device_manager_send_upload_status_request* r,
    qvsdk_orvanta_device_manager_send_upload_status_response** response) {
  static const char kName[] = "qvsdk_orvanta_device_manager_send_upload_status_v2";
  int result = qvsdk_operation_start(response, kName, QVSDK_LOG_DEVICE, r && s, [&] {
    qvsdk_log(QVSDK_LOG_DEVICE, QVSDK_LEVEL_ERROR, "%s: request: %p NULL or settings: %p NULL!\n", kName,
              static_cast<const void*>(r), static_cast<void*>(s));
  });
  if (result != QVSDK_OK) {
    return result;
  }
  cJSON* body = cJSON_CreateObject();
  cJSON* status = cJSON_AddObjectToObject(body, "device_status");
  result = cjson_add_string(status, "status", r->status, 1) |
           cjson_add_string(status, "current_item_in_progress", r->current_item_in_progress, 0);
  // In these optional fields -1 means not given, and the field is left out. A 0 is a real value
  // and is sent, so callers must set -1 for what they don't know.
  if (r->total_items_processed != -1) {
    result |= cjson_add_int(status, "total_items_processed", r->total_items_processed);
  }
  if (r->total_items_in_batch != -1) {
    result |= cjson_add_int(status, "total_items_in_batch", r->total_items_in_batch);
  }
  if (r->new_batch != -1) {
    result |= cjson_add_bool(status, "new_batch", r->new_batch);
  }
  if (r->total_bytes_in_batch != -1) {
    result |= cjson_add_int64(status, "total_bytes_in_batch", r->total_bytes_in_batch);
  }
  if (r->total_bytes_uploaded != -1) {
    result |= cjson_add_int64(status, "total_bytes_uploaded", r->total_bytes_uploaded);
  }
  // The object is added only when it will hold something: 2 successes and 0 errors give a
  // "success" array and no "error" key.
  if (r->num_success > 0 || r->num_error > 0) {
    cJSON* items = cJSON_AddObjectToObject(status, "items_processed");
    if (r->num_success > 0) {
      cJSON_AddItemToObject(items, "success", stringArray(r->success, r->num_success));
    }
    if (r->num_error > 0) {
      cJSON_AddItemToObject(items, "error", stringArray(r->error, r->num_error));
    }
  }
  if (result != 0) {
    qvsdk_log_body_failed(kName, QVSDK_LOG_DEVICE, result);
    cJSON_Delete(body);
    return result;
  }
  char* id = nullptr;
  char* token = nullptr;
  result = deviceIdAndToken(kName, s, &id, &token);
  if (result != 0) {
    qvsdk_log(QVSDK_LOG_DEVICE, QVSDK_LEVEL_ERROR, "%s: get_device_id_and_token failed with %d!\n", kName,
              result);
    qvsdk_orvanta_free(id);
    wipe(token);
    cJSON_Delete(body);
    return result;
  }
  QvsdkCall call =
      qvsdk_call_make(kName, QVSDK_LOG_DEVICE, s, &(*response)->header, QvsdkMethod::kPut, nullptr);
  call.body = body;
  // The Device-Access-Token line identifies the device here, so the call is told not to add the
  // settings' access token as a bearer line.
  call.bearer = 0;
  char* tokenLine = nullptr;
  // The token line is tried only after the URL succeeded. If the line then fails, the URL is
  // released here, and the nonzero `result` leads to the common cleanup below.
  result = qvsdk_create_url_with_id(&call.url, "%s/devices/%s/status", qvsdk_settings_base_url(s), id);
  if (result != 0) {
    qvsdk_log(QVSDK_LOG_DEVICE, QVSDK_LEVEL_ERROR, "%s: qvsdk_create_baseurl failed for URL! %d\n", kName,
              result);
  } else if ((result = qvsdk_create_baseurl(&tokenLine, "Device-Access-Token: %s", token)) != 0) {
    qvsdk_orvanta_free(call.url);
  }
  qvsdk_orvanta_free(id);
  wipe(token);
  if (result != 0) {
    cJSON_Delete(body);
    return result;
  }
  call.lines[0] = kDeviceAccept;
  call.lines[1] = tokenLine;
  // From here the body and the URL belong to qvsdk_call_run, which releases them on each of its
  // paths. `tokenLine` stays with this function and has to last until the run returns.
  result = qvsdk_call_run(&call);
  wipe(tokenLine);
  return result;
}

int qvsdk_orvanta_device_manager_send_upload_status_response_destroy(
    qvsdk_orvanta_device_manager_send_upload_status_response* response) {
  if (!response) {
    return qvsdk_response_null("qvsdk_orvanta_device_manager_send_upload_status_response_destroy");
  }
  qvsdk_response_header_free(&response->header);
  qvsdk_orvanta_free(response);
  return 0;
}

int qvsdk_orvanta_oauth2_get_zelko_user_id_v2(qvsdk_orvanta_settings* s,
                                              qvsdk_orvanta_get_zelko_user_id_response** response) {
  static const char kName[] = "qvsdk_orvanta_oauth2_get_zelko_user_id_v2";
  if (!response) {
    printf("qvsdk_orvanta_oauth2_get_zelko_user_id: invalid params\n");
    return QVSDK_ERR_INVALID;
  }
  int result = qvsdk_response_create(response, kName, QVSDK_LOG_SETTINGS);
  if (result != 0) {
    return result;
  }
  // The response was created first, so a caller who passes null settings gets an error and still
  // has a response to destroy.
  if (!s) {
    printf("qvsdk_orvanta_oauth2_get_zelko_user_id: invalid params\n");
    return QVSDK_ERR_INVALID;
  }
  QvsdkCall call =
      qvsdk_call_make(kName, QVSDK_LOG_SETTINGS, s, &(*response)->header, QvsdkMethod::kGet, nullptr);
  result = qvsdk_create_baseurl(&call.url, "%s/v1/oauth2/me", qvsdk_settings_base_url(s));
  if (result != 0) {
    qvsdk_log_url_failed(kName, QVSDK_LOG_SETTINGS, result);
    return result;
  }
  result = qvsdk_call_run(&call);
  if (result != 0) {
    return result;
  }
  if (!(*response)->header.text) {
    fprintf(stderr, "json_parse_get_zelko_user_id_response: invalid param\n");
    return QVSDK_ERR_INVALID;
  }
  cJSON* root = qvsdk_call_answer(&call);
  if (!root) {
    fprintf(stderr, "json_parse_request_authcode_via_crossclient_flow_response: invalid json\n");
    return QVSDK_ERR_GENERAL;
  }
  return json_get_string(root, "zelko_user_id", &(*response)->zelko_user_id, 1) |
         json_get_string(root, "email", &(*response)->email, 1);
}

int qvsdk_orvanta_oauth2_get_zelko_user_id(const qvsdk_orvanta_legacy_settings* legacy,
                                           qvsdk_orvanta_get_zelko_user_id_response** response) {
  qvsdk_orvanta_settings* s = nullptr;
  int result = qvsdk_orvanta_settings_create_from_legacy(legacy, &s);
  if (result != 0) {
    return result;
  }
  result = qvsdk_orvanta_oauth2_get_zelko_user_id_v2(s, response);
  qvsdk_orvanta_settings_destroy(s);
  return result;
}

int qvsdk_orvanta_oauth2_get_zelko_user_id_response_destroy(
    qvsdk_orvanta_get_zelko_user_id_response* response) {
  if (!response) {
    return qvsdk_response_null("qvsdk_orvanta_oauth2_get_zelko_user_id_response_destroy");
  }
  qvsdk_response_header_free(&response->header);
  qvsdk_orvanta_free(response);
  return 0;
}

int qvsdk_orvanta_rules_get_v2(qvsdk_orvanta_settings* s, const qvsdk_orvanta_rules_get_request* r,
                               qvsdk_orvanta_rules_get_response** response) {
  return rulesGet("qvsdk_orvanta_rules_get_v2", kPresetAccept, "%s/brain/%s/rules", s,
                  r ? r->client_device_type : nullptr, response, r != nullptr);
}

int qvsdk_orvanta_rules_get_response_destroy(qvsdk_orvanta_rules_get_response* response) {
  if (!response) {
    return qvsdk_response_null("qvsdk_orvanta_rules_get_response_destroy");
  }
  cJSON_free(response->rules);
  qvsdk_response_header_free(&response->header);
  qvsdk_orvanta_free(response);
  return 0;
}

// Takes the same path as qvsdk_orvanta_rules_get_v2, with the device id as the URL element.
// rulesGet accepts this response pointer without a cast, so the two response types must stay one
// and the same type.
int qvsdk_orvanta_upload_rules_get_v2(qvsdk_orvanta_settings* s,
                                      const qvsdk_orvanta_upload_rules_get_request* r,
                                      qvsdk_orvanta_upload_rules_get_response** response) {
  return rulesGet("qvsdk_orvanta_upload_rules_get_v2", kDeviceAccept, "%s/devices/%s/settings", s,
                  r ? r->device_id : nullptr, response, r != nullptr);
}

int qvsdk_orvanta_upload_rules_get_response_destroy(qvsdk_orvanta_upload_rules_get_response* response) {
  return qvsdk_orvanta_rules_get_response_destroy(response);
}

// Sends one log file with POST to the settings' log endpoint and describes it in X- header lines.
// Argument and header checks come first, then the URL, the owner lookup, the header list and the
// file. From the list on, failures only set `result`, so the cleanup at the end is always reached.
int qvsdk_orvanta_logger_upload_v2(qvsdk_orvanta_settings* s, qvsdk_orvanta_logger_upload_request* r,
                                   qvsdk_orvanta_logger_upload_response** response) {
  static const char kName[] = "qvsdk_orvanta_logger_upload_v2";
  int result =
      qvsdk_operation_start(response, kName, QVSDK_LOG_LOGGER, r && s && r->file_type && r->file_name, [&] {
        qvsdk_log(QVSDK_LOG_LOGGER, QVSDK_LEVEL_ERROR,
                  "%s: request: %p NULL or settings: %p NULL or file_type: %p NULL or file_name: %p NULL!\n",
                  kName, static_cast<const void*>(r), static_cast<void*>(s),
                  r ? static_cast<const void*>(r->file_type) : nullptr,
                  r ? static_cast<const void*>(r->file_name) : nullptr);
      });
  if (result != QVSDK_OK) {
    return result;
  }
  if (!s->log_upload_url) {
    qvsdk_log(QVSDK_LOG_LOGGER, QVSDK_LEVEL_ERROR, "%s: no log-collection endpoint configured\n", kName);
    return QVSDK_ERR_INVALID;
  }
  // The defaults are written into the caller's own request and remain there after the return.
  // `file_format` then shares its pointer with `file_type` and must not be freed separately.
  if (!r->device_id) {
    r->device_id = "none";
  }
  if (!r->file_format) {
    r->file_format = r->file_type;
  }
  // Both results point into `r->file_name`. "logs/app.tar.gz" gives the name "app.tar.gz" and the
  // extension "gz"; a name without a dot gets no extension header.
  const char* fileName = lastComponent(r->file_name);
  const char* dot = strrchr(fileName, '.');
  // Header values come from the caller and the cloud: a CR, LF or other
  // control byte would let them add headers of their own.
  const char* values[] = {r->device_id, r->file_format, r->file_type, fileName};
  // The extension isn't in the list because it is the tail of `fileName`, which is.
  for (const char* value : values) {
    if (!qvsdk_http_header_text_safe(value)) {
      qvsdk_log(QVSDK_LOG_LOGGER, QVSDK_LEVEL_ERROR, "%s: header value with control bytes refused\n", kName);
      return QVSDK_ERR_INVALID;
    }
  }
  char* url = nullptr;
  result = qvsdk_create_baseurl(&url, "%s/uploads", s->log_upload_url);
  if (result != 0) {
    qvsdk_log_url_failed(kName, QVSDK_LOG_LOGGER, result);
    return result;
  }
  qvsdk_log(QVSDK_LOG_LOGGER, QVSDK_LEVEL_TRACE, "%s: url: %s\n", kName, qvLogEscape(url).c_str());

  const char* owner = "unknown-user";
  qvsdk_orvanta_get_zelko_user_id_response* user = nullptr;
  // A failed lookup doesn't stop the upload; the owner stays "unknown-user". The id comes from a
  // server answer, so it gets the same control-byte test as the other values.
  if (qvsdk_orvanta_oauth2_get_zelko_user_id_v2(s, &user) == 0 && user && user->zelko_user_id &&
      qvsdk_http_header_text_safe(user->zelko_user_id)) {
    owner = user->zelko_user_id;
  } else {
    qvsdk_log(QVSDK_LOG_LOGGER, QVSDK_LEVEL_ERROR, "%s: get_user_id failed! setting to [%s]\n", kName, owner);
  }
  char* lines[6] = {};
  const struct {
    const char* format;
    const char* value;
    const char* failText;
  } headers[] = {
      {"X-Owner: %s", owner, "%s: owner header alloc failed!\n"},
      {"X-DeviceId: %s", r->device_id, "%s: device_id header alloc failed!\n"},
      {"X-FileFormat: %s", r->file_format, "%s: file format header alloc failed!\n"},
      {"X-FileType: %s", r->file_type, "%s: file type header alloc failed!\n"},
      {"X-OrigFileName: %s", fileName, "%s: orig_file_name header alloc failed!\n"},
      {"X-FileExtension: %s", dot ? dot + 1 : nullptr, "%s: orig_file_name header alloc failed!\n"}};
  ztl_object* list = ztl_list_new();
  result = list ? 0 : QVSDK_ERR_NO_MEMORY;
  for (size_t i = 0; result == 0 && i < 6; ++i) {
    if (!headers[i].value) {
      continue;
    }
    if (qvsdk_create_baseurl(&lines[i], headers[i].format, headers[i].value) != 0) {
      qvsdk_log(QVSDK_LOG_LOGGER, QVSDK_LEVEL_ERROR, headers[i].failText, kName);
      result = QVSDK_ERR_NO_MEMORY;
      break;
    }
    ztl_list_append_string(list, lines[i]);
  }
  // `owner` may point into `user`, so this has to wait until the header lines are formatted. The
  // lines are released before the list is sent, which relies on the list holding its own copies.
  qvsdk_orvanta_oauth2_get_zelko_user_id_response_destroy(user);
  for (char* line : lines) {
    qvsdk_orvanta_free(line);
  }
  const qvsdk_orvanta_fileio_ifc* io = r->fileio ? r->fileio : &qvsdk_orvanta_fileio_ifc_stdio;
  if (result == 0 && (!io->fopen_fn || !io->fseek_fn || !io->ftell_fn || !io->fclose_fn)) {
    qvsdk_log(QVSDK_LOG_LOGGER, QVSDK_LEVEL_ERROR,
              "%s: filio ifc NULL (fopen=%p, fseek=%p, ftell=%p, fclose=%p)\n", kName,
              reinterpret_cast<void*>(io->fopen_fn), reinterpret_cast<void*>(io->fseek_fn),
              reinterpret_cast<void*>(io->ftell_fn), reinterpret_cast<void*>(io->fclose_fn));
    result = QVSDK_ERR_FILE_IFC;
  }
  FILE* file = nullptr;
  if (result == 0) {
    file = io->fopen_fn(r->file_name, "rb");
    if (!file) {
      qvsdk_log(QVSDK_LOG_LOGGER, QVSDK_LEVEL_ERROR, "%s: fopen failed\n", kName);
      result = QVSDK_ERR_FILE_OPEN;
    }
  }
  if (result == 0) {
    // The size is the position at the end of the file. Seeking back to 0 matters because
    // qvsdk_http_post_file takes the current position as the start of the body.
    io->fseek_fn(file, 0, SEEK_END);
    long size = io->ftell_fn(file);
    io->fseek_fn(file, 0, SEEK_SET);
    qvsdk_http_file_reader reader = {file, io, size < 0 ? 0 : size};
    qvsdk_http_response_buffer answer = {};
    int status = 0;
    // With no callback given, the default one collects the text in `answer`, whose data then
    // belongs to the response. The closing 1 and 0 allow one repeat after a 401 or 403 and keep
    // the access token out of this request.
    result = qvsdk_http_post_file(s, url, &reader, list, &status, nullptr, &answer, 1, 0);
    (*response)->header.text = answer.data;
    (*response)->header.status = status;
    io->fclose_fn(file);
  }
  if (list) {
    ztl_list_destroy(list);
  }
  qvsdk_orvanta_free(url);
  return result;
}

int qvsdk_orvanta_logger_upload_response_destroy(qvsdk_orvanta_logger_upload_response* response) {
  if (!response) {
    return qvsdk_response_null("qvsdk_orvanta_logger_upload_response_destroy");
  }
  qvsdk_response_header_free(&response->header);
  qvsdk_orvanta_free(response);
  return 0;
}
