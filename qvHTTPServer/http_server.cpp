#include "http_server.h"

#include <strings.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "conn_gate.h"
#include "conn_source.h"
#include "file_request.h"
#include "file_server.h"
#include "handler_table.h"
#include "http_log.h"
#include "http_utils.h"
#include "qvcontrol.h"
#include "qvpolicy.h"
#include "stop_flag.h"
#include "tls_front.h"

namespace {

mg_context* s_ctx = nullptr;
FileSettings s_files;

// The connection served on this worker thread, from init_connection to its
// close: whether one was opened there (the web server closes a connection
// whose TLS handshake failed without opening it), and whether its request
// got an answer from this program (begin_request ran, or an error page was
// written). A connection carries one request: keep-alive is off.
thread_local bool t_opened = false;
thread_local bool t_answered = false;

// An option's value as the web server will run with it: the configured one,
// else the web server's default.
const char* optionValue(const HttpServerConfig& config, const char* name) {
  for (const auto& option : config.options) {
    if (option.first == name) {
      return option.second.c_str();
    }
  }
  for (const mg_option* option = mg_get_valid_options(); option->name != nullptr; ++option) {
    if (std::strcmp(option->name, name) == 0) {
      return option->default_value;
    }
  }
  return nullptr;
}

// Known before the web server starts: connections are served from the moment
// mg_start has opened the ports.
FileSettings settingsOf(const HttpServerConfig& config) {
  return file_settings_from_options(
      optionValue(config, "document_root"), optionValue(config, "url_rewrite_patterns"),
      optionValue(config, "hide_files_patterns"), optionValue(config, "extra_mime_types"),
      optionValue(config, "index_files"), optionValue(config, "static_file_max_age"),
      optionValue(config, "enable_directory_listing"));
}

// The web server decodes the request path in place, where it read the
// request line: the decoded bytes, their terminating NUL, then what is left
// of the raw path (never a NUL). A decoded "%00" therefore shows as a second
// NUL between the path's start and the end of its raw text, which is the
// '?' before the query or the end of the request line's second word.
bool pathHadEncodedNul(const mg_request_info* ri) {
  const char* path = ri->request_uri;
  if (path == nullptr) {
    return false;
  }
  const char* end = nullptr;
  if (ri->query_string != nullptr && ri->query_string > path) {
    end = ri->query_string - 1;
  } else if (ri->http_version != nullptr && ri->http_version - 6 > path &&
             std::strncmp(ri->http_version - 5, "HTTP/", 5) == 0) {
    end = ri->http_version - 6;
    while (end > path && (*end == ' ' || *end == '\t')) {
      --end;
    }
  }
  const size_t length = std::strlen(path);
  if (end == nullptr || end - path > 65536 || static_cast<size_t>(end - path) <= length) {
    return false;
  }
  return std::memchr(path + length + 1, '\0', static_cast<size_t>(end - path) - length - 1) != nullptr;
}

// A Content-Length value is one decimal number of at most 2^63-1, with
// blanks around it at most. A list ("0, 5"), a sign, hex, blanks inside the
// number or a value that overflows could be read as another length by the
// next reader of the request.
bool contentLengthWellFormed(const char* value) {
  const char* p = value;
  while (*p == ' ' || *p == '\t') {
    ++p;
  }
  const char* digits = p;
  uint64_t number = 0;
  constexpr uint64_t kMax = static_cast<uint64_t>(INT64_MAX);
  while (*p >= '0' && *p <= '9') {
    const auto digit = static_cast<uint64_t>(*p - '0');
    if (number > (kMax - digit) / 10) {
      return false;
    }
    number = number * 10 + digit;
    ++p;
  }
  if (p == digits) {
    return false;
  }
  while (*p == ' ' || *p == '\t') {
    ++p;
  }
  return *p == '\0';
}

// The web server's own page for an error, with its length stated and the
// close said: "Error <status>: <reason>\n" and the message as the body
// (none for a HEAD request, nor for the statuses that carry none).
void sendErrorPage(mg_connection* conn, int status, const char* message) {
  const mg_request_info* ri = mg_get_request_info(conn);
  const char* reason = mg_get_response_code_text(conn, status);
  const bool hasBody = status >= 200 && status != 204 && status != 304;
  const bool head =
      ri != nullptr && ri->request_method != nullptr && std::strcmp(ri->request_method, "HEAD") == 0;
  const std::string body = std::string("Error ") + std::to_string(status) + ": " + reason + "\n" + message;
  std::string text = "HTTP/1.1 " + std::to_string(status) + " " + reason +
                     "\r\nCache-Control: no-cache, no-store, must-revalidate, private, max-age=0\r\n"
                     "Expires: 0\r\nPragma: no-cache\r\n";
  if (hasBody) {
    text +=
        "Content-Type: text/plain; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  }
  text += "Date: " + http_date(time(nullptr)) + "\r\n" + QVHTTP_CONNECTION_CLOSE + "\r\n";
  if (hasBody && !head) {
    text += body;
  }
  mg_write(conn, text.data(), text.size());
}

// The web server's http_error callback: every error page it would send
// (refused requests, the policy's 403, missing files, its own refusals of
// broken requests, 505 for an HTTP version it does not speak) is written by
// sendErrorPage, whose status line says "HTTP/1.1" whatever version the
// request named. The connection is marked to close as the web server's own
// page does, so that a refused request's announced body is not read first.
int errorPage(mg_connection* conn, int status, const char* message) {
  t_answered = true;
  mg_disable_connection_keep_alive(conn);
  sendErrorPage(conn, status, message != nullptr ? message : "");
  return 0;
}

int initConnection(const mg_connection* conn, void** connData) {
  t_opened = true;
  t_answered = false;
  return qvhttp_init_connection(conn, connData);
}

// The web server closes a connection without a word when it read a request
// it does not serve: a request target "*" ("OPTIONS * HTTP/1.1" asks what
// the server allows) or the absolute URL of another server. Such a request
// is answered here before the close: "OPTIONS *" with the methods the
// server takes, any other with 400. The connection is still open at this
// point, though the callback gets it as const.
void answerUnanswered(const mg_connection* conn) {
  const bool unanswered = t_opened && !t_answered;
  t_opened = false;
  const mg_request_info* ri = mg_get_request_info(conn);
  if (!unanswered || ri == nullptr || ri->request_method == nullptr || ri->request_uri == nullptr) {
    return;
  }
  t_answered = true;
  auto* open = const_cast<mg_connection*>(conn);
  if (std::strcmp(ri->request_method, "OPTIONS") == 0 && std::strcmp(ri->request_uri, "*") == 0) {
    const std::string text = std::string("HTTP/1.1 200 OK\r\nAllow: GET, HEAD, POST, OPTIONS\r\n") +
                             "Content-Length: 0\r\nDate: " + http_date(time(nullptr)) + "\r\n" +
                             QVHTTP_CONNECTION_CLOSE + "\r\n";
    mg_write(open, text.data(), text.size());
    return;
  }
  qvhttp_log_text("Request refused: %s", "Request target not served");
  sendErrorPage(open, 400, "Request target not served");
}

// The web server's connection_close callback: the last answer, then the
// worker is free for the connection gate's next client of that address.
void connectionClose(const mg_connection* conn) {
  answerUnanswered(conn);
  const mg_request_info* ri = mg_get_request_info(conn);
  if (ri != nullptr) {
    conn_gate_connection_ended(ri->remote_addr, ri->remote_port, ri->server_port);
  }
}

}  // namespace

const char* qvhttp_request_refusal(const mg_request_info* ri) {
  if (ri == nullptr) {
    return nullptr;
  }
  // A decoded NUL ends the path early: "a.JPG%00.txt" would name "a.JPG".
  if (pathHadEncodedNul(ri)) {
    return "Bad request path";
  }
  // Framing that two readers of the request could take apart differently.
  const char* length = nullptr;
  bool chunked = false;
  for (int i = 0; i < ri->num_headers && i < MG_MAX_HEADERS; ++i) {
    const mg_header& header = ri->http_headers[i];
    if (header.name == nullptr || header.value == nullptr) {
      continue;
    }
    if (strcasecmp(header.name, "Content-Length") == 0) {
      if (!contentLengthWellFormed(header.value)) {
        return "Malformed Content-Length";
      }
      if (length != nullptr && std::strcmp(length, header.value) != 0) {
        return "Conflicting Content-Length";
      }
      length = header.value;
    } else if (strcasecmp(header.name, "Transfer-Encoding") == 0) {
      chunked = true;
    }
  }
  if (length != nullptr && chunked) {
    return "Content-Length with Transfer-Encoding";
  }
  return nullptr;
}

HttpServerConfig qvhttp_default_config() {
  HttpServerConfig config;
  config.options = {
      {"listening_ports", "80,8000,8001,8080"},
      {"enable_directory_listing", "yes"},
      {"cgi_pattern", ""},
      {"url_rewrite_patterns", "/videos/DCIM=/tmp/fuse_d/DCIM"},
      {"extra_mime_types", ".LRV=video/mp4"},
      {"hide_files_patterns", "*.thm"},
      {"document_root", "/usr/local/zelko/www"},
      {"num_threads", "8"},
      {"request_timeout_ms", "30000"},
      {"enable_keep_alive", "no"},
      {"cgi_interpreter", "/bin/false"},
      // Performance only (DESIGN.md): a reply written in two pieces does not
      // wait for the phone's delayed acknowledgement of the first.
      {"tcp_nodelay", "1"},
  };
  config.handlers = qvhttp_handler_table();
  config.controlRows = custom_command_handler_table;
  config.controlRowCount = QVCONTROL_CUSTOM_ROWS;
  return config;
}

int qvhttp_begin_request(mg_connection* conn) {
  // From here on the request is answered: by this callback, a handler or
  // an error page.
  t_answered = true;
  conn_source_assign_once(conn);
  const char* refusal = qvhttp_request_refusal(mg_get_request_info(conn));
  if (refusal != nullptr) {
    qvhttp_log_text("Request refused: %s", refusal);
    mg_send_http_error(conn, 400, "%s", refusal);
    return 1;
  }
  const RegisteredHandler* handler = nullptr;
  if (qvpolicy_check(conn, &handler) != 0) {
    return 1;
  }
  if (handler != nullptr) {
    return 0;
  }
  // Every admitted request without a handler is answered here, so the web
  // server's own static-file path never runs.
  return qvhttp_serve_file(conn, s_files, &stop_flag);
}

mg_context* qvhttp_start(const HttpServerConfig& config) {
  mg_callbacks callbacks;
  std::memset(&callbacks, 0, sizeof callbacks);
  callbacks.begin_request = qvhttp_begin_request;
  callbacks.log_message = qvhttp_log_message;
  callbacks.init_connection = initConnection;
  callbacks.connection_close = connectionClose;
  callbacks.http_error = errorPage;

  // TLS ports are served by this program's own TLS layer, which relays to a
  // loopback port of the web server (the last of its ports).
  // Plain ports are listened on by the connection gate, which hands each
  // connection to the same loopback port once its request head is there.
  std::vector<std::pair<std::string, std::string>> given = config.options;
  std::vector<TlsListen> tlsPorts;
  std::vector<int> gatePorts;
  SSL_CTX* tls = nullptr;
  for (auto& option : given) {
    if (option.first != "listening_ports") {
      continue;
    }
    std::string plain;
    if (!tls_front_split_ports(option.second, &plain, &tlsPorts)) {
      qvhttp_log_text("Invalid listening port: %s", option.second.c_str());
      return nullptr;
    }
    if (!tlsPorts.empty()) {
      tls = qvtls_create_server_ctx(config.tls, config.keyStore);
      if (tls == nullptr) {
        return nullptr;
      }
    }
    if (!plain.empty() && conn_gate_parse_ports(plain, &gatePorts)) {
      plain.clear();
    }
    if (!tlsPorts.empty() || !gatePorts.empty()) {
      option.second = plain + (plain.empty() ? "" : ",") + "127.0.0.1:0";
    }
  }
  std::vector<const char*> options;
  for (const auto& option : given) {
    options.push_back(option.first.c_str());
    options.push_back(option.second.c_str());
  }
  options.push_back(nullptr);
  if (config.controlRows != nullptr) {
    qvcontrol_set_rows(config.controlRows, config.controlRowCount);
  }
  s_files = settingsOf(config);
  s_ctx = mg_start(&callbacks, nullptr, options.data());
  if (s_ctx == nullptr) {
    SSL_CTX_free(tls);
    return s_ctx;
  }
  mg_server_port ports[32];
  const int count = mg_get_server_ports(s_ctx, 32, ports);
  const char* threads = optionValue(config, "num_threads");
  const int workers = threads != nullptr ? std::atoi(threads) : 0;
  if (!gatePorts.empty() && (count <= 0 || conn_gate_start(gatePorts, ports[count - 1].port, workers) != 0)) {
    SSL_CTX_free(tls);
    mg_stop(s_ctx);
    s_ctx = nullptr;
    return nullptr;
  }
  if (tls == nullptr) {
    return s_ctx;
  }
  // The front owns the context from here on, also when it fails.
  int started = -1;
  if (count > 0) {
    started = tls_front_start(tls, tlsPorts, ports[count - 1].port);
  } else {
    SSL_CTX_free(tls);
  }
  if (started != 0) {
    conn_gate_stop();
    mg_stop(s_ctx);
    s_ctx = nullptr;
  }
  return s_ctx;
}

void qvhttp_register_all(const HttpServerConfig& config) {
  for (const HandlerRegistration& registration : config.handlers) {
    qvhttp_register_handler(s_ctx, registration.path, registration.handler, registration.policies);
  }
}

void qvhttp_stop() {
  conn_gate_stop();
  tls_front_stop();
  if (s_ctx != nullptr) {
    mg_stop(s_ctx);
    s_ctx = nullptr;
  }
  qvhttp_registry_clear();
}
