/*
 * Answers a camera control request by running it through a table of handlers and turning the
 * result code into an HTTP reply, or, for an empty path, sends the camera's settings as JSON. A
 * control request clears the shared response buffer, opens the daemon interface, registers the
 * handler rows, dispatches the path and closes the interface again. Handlers leave their text in
 * the buffer or answer on the shared connection themselves, and the result code says which. Buffer
 * and connection are globals, so one request must end before the next begins. The settings come
 * from a per-model file, with live state added as "info".
 */
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "qvErrno.h"
#include "qvLog.h"
#include "qvSecret.h"
#include "qvUtil.h"
#include "qvc_peers.h"
#include "qvc_state.h"
#include "qvcontrol.h"
#include "qvcontrol_http.h"

#ifndef QVHTTP_GIT_SHA1
#define QVHTTP_GIT_SHA1 "0000000000000000000000000000000000000000"
#endif

char g_cgi_response_buffer[QVCONTROL_RESPONSE_SIZE];

namespace {

constexpr const char* kFunction = "qvcontrol_cgi_handler";
constexpr const char* kSettingsFunction = "camera_description_output_json";
constexpr const char* kSettingsPath = "get_settings_json";
// readText hands this size to the getters without seeing the array, so every buffer passed to it
// must be at least this long.
constexpr int kTextSize = 256;

const UriHandlerRow* s_rows = custom_command_handler_table;
size_t s_rowCount = QVCONTROL_CUSTOM_ROWS;

// The caller passes its own __LINE__, since used in here it would name this line for every
// failure.
void settingsError(std::ostream& reply, int code, const char* message, int line) {
  http_print_error_response_ex(reply, kSettingsPath, nullptr, 500, code, message, kSettingsFunction, line);
}

// Reads the getter's text; on failure logs and answers, and returns false.
bool readText(std::ostream& reply, int (*getter)(char*, int), const char* name, char* text, int* rc) {
  *rc = getter(text, kTextSize);
  if (*rc != 0) {
    QV_KLOG(UTIL_LOG_ERROR, "%s err, %d\n", name, *rc);
    settingsError(reply, *rc, name, __LINE__);
    return false;
  }
  return true;
}

// One text member of the "info" block, after the first.
void member(std::ostream& out, const char* name, const char* text) {
  out << ",\"" << name << "\":\"";
  // These texts, the network name among them, may hold quotes or backslashes that would break the
  // JSON string.
  json_escape(out, text);
  out << '"';
}

}  // namespace

// Keeps the pointer and copies nothing, so the rows must outlive every later request; they take
// effect at the next one, which registers its handlers anew.
void qvcontrol_set_rows(const UriHandlerRow* rows, size_t count) {
  s_rows = rows;
  s_rowCount = count;
}

void qvcontrol_append_result(std::ostream& reply, int result, const char* path, const char* params,
                             const char* response) {
  int status = 500;
  switch (result) {
    case QV_ERR_RESPONSE_ALREADY_SENT:
      // A handler that answered on the connection leaves the buffer empty;
      // one that wrote its whole answer into the buffer (a refused
      // transcode) is answered from there.
      if (std::strncmp(response, "HTTP/", 5) == 0) {
        reply.write(response, static_cast<std::streamsize>(strnlen(response, QVCONTROL_RESPONSE_SIZE)));
      }
      return;
    case QV_OK: {
      http_output_success_header(reply);
      // The length is capped because a completely filled buffer has no terminator.
      const size_t length = strnlen(response, QVCONTROL_RESPONSE_SIZE);
      if (length > 0) {
        reply.write(response, static_cast<std::streamsize>(length));
      } else {
        http_output_empty_json(reply);
      }
      return;
    }
    case QV_ERR_NO_CONTENT:
      http_print_error_response_ex(reply, path, params, 204, QV_ERR_NO_CONTENT,
                                   get_http_response_code_string(204), kFunction, __LINE__);
      return;
    case QV_ERR_NOT_SUPPORTED:
      http_print_error_response_ex(reply, path, params, 400, QV_ERR_INVALID_PARAM,
                                   get_http_response_code_string(400), kFunction, __LINE__);
      return;
    case QV_ERR_ACCESS_DENIED:
      http_print_error_response_ex(reply, path, params, 403, QV_ERR_ACCESS_DENIED,
                                   get_http_response_code_string(403), kFunction, __LINE__);
      return;
    case QV_ERR_NOT_FOUND:
      http_print_error_response_ex(reply, path, params, 404, QV_ERR_NOT_FOUND,
                                   get_http_response_code_string(404), kFunction, __LINE__);
      return;
    case QV_ERR_INCOMPLETE_CGI_PARAM:
      status = 400;
      http_print_error_response_ex(reply, path, params, status, result, get_http_response_code_string(status),
                                   kFunction, __LINE__);
      break;
    default:
      http_print_error_response_ex(reply, path, params, status, result, get_http_response_code_string(status),
                                   kFunction, __LINE__);
      break;
  }
  // Only the incomplete-parameter case and unlisted codes get here; the other cases return above
  // and are not logged.
  QV_KLOG(UTIL_LOG_ERROR, "err %d, pPath %s, pParams %s, http_status %s", result,
          qvLogEscape(qvMaskRequestPasswords(path)).c_str(),
          qvLogEscape(qvMaskQueryPasswords(params)).c_str(), get_http_response_code_string(status));
}

int qvcontrol_cgi_handler(const char* path, const char* params, std::ostream& reply, mg_connection* conn) {
  // The dispatch further down takes no connection, so a handler that answers directly has to find
  // it here.
  g_cgi_connection = conn;
  // The reply is measured up to the first zero byte, so text left from an earlier request would go
  // out with this one.
  std::memset(g_cgi_response_buffer, 0, sizeof g_cgi_response_buffer);
  qvc_clear_failure_text();
  // The path arrives decoded: a query sent encoded ("select%3F...&pw=")
  // is in it, and so is a password a phone put in the path itself.
  QV_KLOG(UTIL_LOG_DEBUG, "Executing qvControl-CIVETWEB-cgi-bin path[%s] params[%s]\n",
          qvLogEscape(qvMaskRequestPasswords(path)).c_str(),
          qvLogEscape(qvMaskQueryPasswords(params)).c_str());
  if (path == nullptr || path[0] == '\0') {
    QV_KLOG(UTIL_LOG_DEBUG, "Sending settings.json file");
    get_settings_json(reply);
    // A failure has been written to the reply already, so 0 is returned whatever the outcome.
    return 0;
  }
  int rc = qvcontrol_uri_interface_open();
  if (rc != 0) {
    // Nothing is written: the web server counts the request as handled.
    QV_KLOG(UTIL_LOG_ERROR, "Error[%d] opening the daemon interface\n", rc);
    return rc;
  }
  for (size_t i = 0; i < s_rowCount; ++i) {
    rc = qvcontrol_uri_add_handler(s_rows[i].uri, s_rows[i].handler, s_rows[i].pre, s_rows[i].post);
    if (rc != 0) {
      QV_KLOG(UTIL_LOG_ERROR, "Unable to add custom handlers err:%d at line:%d\n", rc, __LINE__);
      // The interface is open by now, so this early return has to close it too; as above, nothing
      // is written.
      qvcontrol_uri_interface_close();
      return rc;
    }
  }
  rc = qvcontrol_uri_handle_uri_param(path, params, g_cgi_response_buffer, sizeof g_cgi_response_buffer);
  qvcontrol_append_result(reply, rc, path, params, g_cgi_response_buffer);
  qvcontrol_uri_interface_close();
  QV_KLOG(UTIL_LOG_DEBUG, "DONE\n");
  return rc;
}

int get_settings_json(std::ostream& reply) {
  return get_settings_json_from(reply, QVCONTROL_SETTINGS_FMT);
}

// pathFormat holds one %s for the model's directory. The checks all come before the success text
// is written to reply, so an error is answered on its own and does not follow half a success.
int get_settings_json_from(std::ostream& reply, const char* pathFormat) {
  uint8_t model = QVCONTROL_DEFAULT_MODEL;
  int rc = qvc_state_get_model_number(&model);
  if (rc != 0) {
    QV_KLOG(UTIL_LOG_ERROR, "qvc_state_get_model_number err, %d\n", rc);
    settingsError(reply, rc, "qvc_state_get_model_number", __LINE__);
    return rc;
  }
  const char* directory = get_model_name(model);
  if (directory == nullptr) {
    QV_KLOG(UTIL_LOG_WARN, "invalid model_number, %d\n", model);
    // Only the directory falls back to the default; "info" still reports the number that was read.
    directory = get_model_name(QVCONTROL_DEFAULT_MODEL);
  }
  QV_KLOG(UTIL_LOG_INFO, "model_number, %d\n", model);
  QV_KLOG(UTIL_LOG_INFO, "model_number, %s\n", directory);

  char name[kTextSize] = "";
  char firmware[kTextSize] = "";
  char serial[kTextSize] = "";
  char board[kTextSize] = "";
  char mac[kTextSize] = "";
  char ssid[kTextSize] = "";
  // The chain stops at the first failing getter, so one error is answered and rc holds that
  // getter's code.
  if (!readText(reply, qvc_state_get_model_name, "qvc_state_get_model_name", name, &rc) ||
      !readText(reply, qvc_state_get_firmware_version, "qvc_state_get_firmware_version", firmware, &rc) ||
      !readText(reply, qvc_state_get_serial_number, "qvc_state_get_serial_number", serial, &rc) ||
      !readText(reply, qvc_state_get_board_type, "qvc_state_get_board_type", board, &rc) ||
      !readText(reply, qvc_state_get_ap_mac, "qvc_state_get_ap_mac", mac, &rc) ||
      !readText(reply, qvc_state_get_ap_ssid, "qvc_state_get_ap_ssid", ssid, &rc)) {
    return rc;
  }
  bool defaultCredentials = false;
  rc = qvc_state_get_ap_has_default_credentials(&defaultCredentials);
  if (rc != 0) {
    QV_KLOG(UTIL_LOG_ERROR, "%s err, %d\n", "qvc_state_get_ap_has_default_credentials", rc);
    settingsError(reply, rc, "qvc_state_get_ap_has_default_credentials", __LINE__);
    return rc;
  }
  uint32_t features = 0;
  rc = qvc_state_get_common_camera_features(&features);
  if (rc != 0) {
    QV_KLOG(UTIL_LOG_ERROR, "%s err, %d\n", "qvc_state_get_common_camera_features", rc);
    settingsError(reply, rc, "qvc_state_get_common_camera_features", __LINE__);
    return rc;
  }

  char path[kTextSize];
  std::snprintf(path, sizeof path, pathFormat, directory);
  QV_KLOG(UTIL_LOG_INFO, "Using %s", path);
  if (access(path, F_OK) != 0) {
    QV_KLOG(UTIL_LOG_WARN, "file not found, %s\n", path);
    std::snprintf(path, sizeof path, pathFormat, get_model_name(QVCONTROL_DEFAULT_MODEL));
    QV_KLOG(UTIL_LOG_WARN, "using default, %s\n", path);
  }
  std::ifstream file(path);
  if (!file) {
    settingsError(reply, QV_ERR_FILE_OPEN, path, __LINE__);
    return QV_ERR_FILE_OPEN;
  }
  std::ostringstream text;
  // The success header is gathered in text and not sent yet, because a file without a closing
  // brace still has to be answered as an error.
  http_output_success_header(text);
  std::string line;
  while (std::getline(file, line)) {
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    text << line;
  }
  std::string whole = text.str();
  // The last brace closes the whole object. It is cut off so that "info" can be added as a further
  // member, and the "}}" at the end closes both: {"a":1} becomes {"a":1, "info":{...}}. The file's
  // object needs at least one member, or the comma would have nothing before it.
  const size_t close = whole.rfind('}');
  if (close == std::string::npos) {
    settingsError(reply, QV_ERR_FILE_OPEN, path, __LINE__);
    return QV_ERR_FILE_OPEN;
  }
  whole.erase(close);
  // Without the cast the uint8_t would be streamed as a character and not as digits.
  reply << whole << ",\n\"info\":{\"model_number\":" << static_cast<int>(model);
  member(reply, "model_name", name);
  member(reply, "firmware_version", firmware);
  member(reply, "serial_number", serial);
  member(reply, "board_type", board);
  member(reply, "ap_mac", mac);
  member(reply, "ap_ssid", ssid);
  member(reply, "ap_has_default_credentials", defaultCredentials ? "1" : "0");
  member(reply, "git_sha1", QVHTTP_GIT_SHA1);
  // Bit 0 alone decides the text: features 3 gives "16", features 2 gives "0", and with no bits
  // set the member is left out.
  if (features != 0) {
    member(reply, "capabilities", (features & 1) != 0 ? "16" : "0");
  }
  reply << "}}";
  return 0;
}
