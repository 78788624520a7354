// The control request being executed, as the control road hands it to the
// commands that write their own reply.
#pragma once

#include <civetweb.h>

// The connection of the control request being executed; valid only while
// the control mutex is held. Handlers that write their own reply (and
// return -102) take it from here.
extern mg_connection* g_cgi_connection;
