// The web server's message path: every error message of the web server, and
// the messages of the TLS set-up and the client-certificate check, go to
// standard output, one line each, their text escaped (qvLogEscape) but for
// the line feeds they end in. No error log file is configured.
#pragma once

#include <civetweb.h>

#include "qvLog.h"

// The web server's log_message callback: the text and a line feed on
// standard output; 0.
int qvhttp_log_message(const mg_connection* conn, const char* message);
// Formats one message (at most 1023 characters) and prints it as above.
void qvhttp_log_text(const char* fmt, ...) QV_PRINTF(1, 2);
