// The control road of the HTTP API: "/qv/qvControl" and every path below it.
// Control requests run one at a time under the control mutex and the CSI
// mutex (taken in this order, held for the whole request). The executor
// either serves the model's settings description with an "info" block (no
// control path), or dispatches the control path through the camera control
// library's URI table, to which it adds this program's own rows for the
// request, and turns the handler's result into the HTTP reply.
#pragma once

#include <civetweb.h>

#include <cstddef>
#include <ostream>
#include <string>

#include "control_request.h"
#include "qvcontrol_if_uri.h"

constexpr int QVCONTROL_RESPONSE_SIZE = 4096;
constexpr int QVCONTROL_CUSTOM_ROWS = 20;
constexpr const char* QVCONTROL_URI = "/qv/qvControl";
constexpr const char* QVCONTROL_SETTINGS_FMT = "/usr/local/zelko/etc/%s/settings.json";
constexpr int QVCONTROL_DEFAULT_MODEL = 13;

// The handler's JSON answer, zeroed before every request.
extern char g_cgi_response_buffer[QVCONTROL_RESPONSE_SIZE];

// This program's own control commands, added to the library's table for
// every request.
extern const UriHandlerRow custom_command_handler_table[QVCONTROL_CUSTOM_ROWS];

// The web server's handler of "/qv/qvControl"; the callback data is not
// used. Always 1.
int qvcontrol_handler(mg_connection* conn, void* cbdata);

// The executor: appends the whole reply to `reply`. Returns 0 for the
// settings description, otherwise the dispatch's result or the failure of
// opening the control library's interface.
int qvcontrol_cgi_handler(const char* path, const char* params, std::ostream& reply, mg_connection* conn);

// The settings description of the camera's model with the "info" block:
// 0, a getter's code, or -10 when the file cannot be used.
int get_settings_json(std::ostream& reply);
// The same with another settings path format (one "%s": the model's name).
int get_settings_json_from(std::ostream& reply, const char* pathFormat);

// The control path of a request path: what follows "/qv/qvControl", without
// a leading "/" unless it is the whole rest.
std::string qvcontrol_path(const char* uri);

// The reply as it goes on the wire: the header lines of `raw` (the
// executor's reply, whose header block the control library ends with bare
// line feeds) ended with CRLF, a Content-Length of the body added unless the
// head has one or the status carries no body (1xx, 204, 304), "Connection:
// close" added unless the head says how the connection goes on, then the
// empty line and the body unchanged. A text without a head comes back
// unchanged.
std::string qvcontrol_frame_reply(const std::string& raw);

// The reply for a dispatch result; `response` is the handler's answer buffer
// (QVCONTROL_RESPONSE_SIZE bytes, NUL-terminated text or empty). For
// QV_ERR_RESPONSE_ALREADY_SENT nothing, unless the buffer holds a whole
// answer ("HTTP/..."), which is the reply then.
void qvcontrol_append_result(std::ostream& reply, int result, const char* path, const char* params,
                             const char* response);

// The rows added for each request: the custom table, unless the server is
// configured with another (a table that extends it).
void qvcontrol_set_rows(const UriHandlerRow* rows, size_t count);
