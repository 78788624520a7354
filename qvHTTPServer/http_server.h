// The web server of the HTTP server program: the fixed options, the
// callbacks through which this program's additions attach (access policy and
// static files on begin_request, connection sources on init_connection, the
// error pages on http_error, an answer to the requests the web server leaves
// unanswered and the connection gate's count of workers on
// connection_close, the message printer), the TLS ports
// (tls_front.h) when a configuration has them, and the registration of the
// request handlers with their policy lists.
//
// One server per process (the callbacks carry no user data): qvhttp_start,
// then qvhttp_register_all, and qvhttp_stop at the end.
#pragma once

#include <civetweb.h>

#include <string>
#include <utility>
#include <vector>

#include "handler_registry.h"
#include "qvcontrol_if_uri.h"
#include "qvtls.h"

struct HandlerRegistration {
  const char* path;
  mg_request_handler handler;
  policy_subscription_list policies;
};

struct HttpServerConfig {
  // Web-server options in order (name, value).
  std::vector<std::pair<std::string, std::string>> options;
  // TLS: "ssl_certificate" and the two options of our own; the key store
  // that holds the server key.
  QvTlsOptions tls;
  QvKeyStore keyStore{nullptr, nullptr};
  std::vector<HandlerRegistration> handlers;
  // The rows the control road adds for each request.
  const UriHandlerRow* controlRows = nullptr;
  size_t controlRowCount = 0;
};

// The program's configuration: the option list, the settings beside it
// ("num_threads" 8, "request_timeout_ms" 30000, "enable_keep_alive" "no",
// "cgi_interpreter" "/bin/false", "tcp_nodelay" 1), no TLS, the nine
// registrations and the custom control rows.
HttpServerConfig qvhttp_default_config();

// Starts the web server; null after the web server printed the cause.
mg_context* qvhttp_start(const HttpServerConfig& config);
// Registers the configured handlers in order.
void qvhttp_register_all(const HttpServerConfig& config);
// Stops the web server (waits for its threads), forgets the registrations
// and ends the download-pause monitor.
void qvhttp_stop();

// The begin_request callback: the access policy, then static files for an
// admitted request that no handler serves.
int qvhttp_begin_request(mg_connection* conn);

// Why a request is refused with 400 before anything else runs, or null: an
// encoded NUL in the path, a Content-Length that is not one decimal number
// of at most 2^63-1, Content-Length headers that differ, or Content-Length
// together with Transfer-Encoding. Query values are the handlers' to judge:
// each road reads them its own way.
const char* qvhttp_request_refusal(const mg_request_info* ri);
