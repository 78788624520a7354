// The control request being executed, as the control road hands it to the
// commands that write their own reply.
#pragma once

#include <civetweb.h>

#include <functional>

// The connection of the control request being executed; valid only while
// the control mutex is held. Handlers that write their own reply (and
// return -102) take it from here.
extern mg_connection* g_cgi_connection;

// A reply that a command sends after the control and CSI mutexes are let
// go, for a reply as long as a file: a phone that stops reading it would
// otherwise hold every other control request, and through the CSI mutex
// the access check of every other request. Set by the command (which then
// returns -102), taken by the control road under the control mutex and run
// on the same worker once the mutexes are let go.
using QvcontrolDeferredReply = std::function<void(mg_connection* conn)>;
void qvcontrol_defer_reply(QvcontrolDeferredReply send);
// The deferred reply of the request just executed, if any; clears it.
QvcontrolDeferredReply qvcontrol_take_deferred_reply();
