// The request handlers registered with the web server, kept in registration
// order with their paths and policy subscription lists, so the access policy
// can judge a request by the handler that will serve it and the start-up can
// print who subscribed to which policy.
//
// Every handler is registered with the web server behind one trampoline that
// passes the subscription list as the handler's callback data and never
// reports a request as unhandled: the web server's own static-file path is
// never used by this program (files are served by file_server.h).
//
// The web server starts accepting connections before the handlers are
// registered; an entry becomes visible here only after the web server holds
// it, so the policy never finds a handler the web server would not call.
#pragma once

#include <civetweb.h>

// Policy numbers ended by QV_POLICY_COUNT (policy.h); the list must live as
// long as the server runs.
typedef const int* policy_subscription_list;

constexpr int QVHTTP_MAX_HANDLERS = 16;
constexpr int QVHTTP_MAX_PATH = 64;

struct RegisteredHandler {
  char path[QVHTTP_MAX_PATH];
  mg_request_handler handler;
  policy_subscription_list policies;
};

// Registers with the web server and then here. 0, or -1 (logged through the
// web server's message path) when the path is empty or too long, the table
// is full, or the web server refused it.
int qvhttp_register_handler(mg_context* ctx, const char* path, mg_request_handler handler,
                            policy_subscription_list policies);
// Forgets every registration; only while the web server is stopped.
void qvhttp_registry_clear();

int qvhttp_handler_count();
// Entry i in registration order, or null.
const RegisteredHandler* qvhttp_handler_at(int i);

// The handler the web server would choose for the request path, or null:
// the path itself, then a registered path followed by "/", then registered
// paths as patterns (uri_match.h), each step in registration order.
const RegisteredHandler* qvhttp_find_handler(const char* uri);
// The same choice over any list (used by the registry and its tests).
int qvhttp_match_handler(const RegisteredHandler* const* list, int count, const char* uri);
