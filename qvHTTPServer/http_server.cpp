#include "http_server.h"

#include <cstring>

#include "conn_source.h"
#include "file_server.h"
#include "handler_table.h"
#include "http_log.h"
#include "qvcontrol.h"
#include "qvpolicy.h"
#include "stop_flag.h"
#include "tls_front.h"

namespace {

mg_context* s_ctx = nullptr;
FileSettings s_files;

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

}  // namespace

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
      // Replies go out at once instead of waiting for the client's delayed
      // acknowledgement of the previous segment.
      {"tcp_nodelay", "1"},
  };
  config.handlers = qvhttp_handler_table();
  config.controlRows = custom_command_handler_table;
  config.controlRowCount = QVCONTROL_CUSTOM_ROWS;
  return config;
}

int qvhttp_begin_request(mg_connection* conn) {
  conn_source_assign_once(conn);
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
  callbacks.init_connection = qvhttp_init_connection;

  // TLS ports are served by this program's own TLS layer, which relays to a
  // loopback port of the web server (the last of its ports).
  std::vector<std::pair<std::string, std::string>> given = config.options;
  std::vector<TlsListen> tlsPorts;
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
  if (s_ctx == nullptr || tls == nullptr) {
    SSL_CTX_free(tls);
    return s_ctx;
  }
  mg_server_port ports[32];
  const int count = mg_get_server_ports(s_ctx, 32, ports);
  // The front owns the context from here on, also when it fails.
  int started = -1;
  if (count > 0) {
    started = tls_front_start(tls, tlsPorts, ports[count - 1].port);
  } else {
    SSL_CTX_free(tls);
  }
  if (started != 0) {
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
  tls_front_stop();
  if (s_ctx != nullptr) {
    mg_stop(s_ctx);
    s_ctx = nullptr;
  }
  qvhttp_registry_clear();
  stop_flag_monitor_shutdown();
}

mg_context* qvhttp_context() {
  return s_ctx;
}
