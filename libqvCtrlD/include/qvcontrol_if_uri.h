// The control URIs: a process-wide map from a request path (for example
// "command/wireless/ssid/scan") to its handler, filled with the default table
// when the URI interface opens and emptied when it closes. The host may add
// rows of its own in between. No lock: the host dispatches one request at a
// time (the HTTP server under its control lock).
#pragma once

#include <map>
#include <string>

// params: the query text, never null (empty when there was none). out and
// outSize: the caller's output buffer, filled with NUL-terminated JSON text
// when there is an answer and left untouched otherwise. Result: 0 or a
// negative code of qvErrno.h (-3 bad parameter, -1 local failure, -102 the
// handler wrote its own error answer, -104 not supported, or the control
// daemon's result).
typedef int (*qvcontrol_uri_handler_t)(const char* params, void* out, unsigned short outSize);
// Runs before the handler; a non-zero result cancels it.
typedef int (*qvcontrol_uri_pre_t)(void);
// Runs after the handler, and after a failed pre-execution function.
typedef void (*qvcontrol_uri_post_t)(void);

struct UriHandler {
  qvcontrol_uri_pre_t pre;
  qvcontrol_uri_handler_t handler;
  qvcontrol_uri_post_t post;
};

struct UriHandlerRow {
  const char* uri;
  qvcontrol_uri_handler_t handler;
  qvcontrol_uri_pre_t pre;
  qvcontrol_uri_post_t post;
};

constexpr int QVCONTROL_URI_DEFAULT_ROWS = 49;

// URI -> handler, owned by the map; a null entry counts as no handler.
extern std::map<std::string, UriHandler*> m_handlers;
// The default rows, installed in order by add_default_handlers.
extern const UriHandlerRow command_handler_table[QVCONTROL_URI_DEFAULT_ROWS];

extern "C" {

// Opens the control-daemon client and installs the default rows; on a
// failure of either step everything is closed again and its code returned.
int qvcontrol_uri_interface_open(void);
// Closes the client and removes every row; 0.
int qvcontrol_uri_interface_close(void);
// 0, or -1 (the old row stays) when the URI has a handler already; -3 for a
// null URI or handler.
int qvcontrol_uri_add_handler(const char* uri, qvcontrol_uri_handler_t handler, qvcontrol_uri_pre_t pre,
                              qvcontrol_uri_post_t post);
// 0 when a row was removed, else -1. The handler argument is not used.
int qvcontrol_uri_remove_handler(const char* uri, qvcontrol_uri_handler_t handler);
// Runs the row of the URI; a URI without a row of its own that begins with
// "setting" runs the "setting" row with the rest of the URI as its
// parameters. -104 when there is no row; else the pre-execution function's
// non-zero result or the handler's result.
int qvcontrol_uri_handle_uri_param(const char* uri, const char* params, void* out, unsigned short outSize);

}  // extern "C"

// Adds the default rows in order; the first failure stops and is returned.
int add_default_handlers();
void remove_all_handlers();
