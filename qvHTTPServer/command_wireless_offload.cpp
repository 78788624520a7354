#include "command_wireless_offload.h"

#include "control_request.h"
#include "qvErrno.h"
#include "qvLog.h"
#include "tls_front.h"

namespace {

// TLS connections reach the web server either as its own TLS connections
// or relayed by the TLS front to its loopback relay port.
bool overTls(mg_connection* conn) {
  const mg_request_info* ri = conn != nullptr ? mg_get_request_info(conn) : nullptr;
  if (ri == nullptr) {
    return false;
  }
  const int relay = tls_front_relay_port();
  return ri->is_ssl != 0 || (relay != 0 && ri->server_port == relay);
}

int refuse(const char* command) {
  if (!overTls(g_cgi_connection)) {
    QV_KLOG(UTIL_LOG_ERROR, "Attempted to access endpoint over non-ssl connection");
    return QV_ERR_NOT_FOUND;
  }
  QV_KLOG(UTIL_LOG_ERROR, "Command: wirelessOffload/%s not supported yet!", qvLogEscape(command).c_str());
  return -1;
}

}  // namespace

int handle_command_wireless_offload_start(const char*, void*, unsigned short) {
  return refuse("start");
}

int handle_command_wireless_offload_stop(const char*, void*, unsigned short) {
  return refuse("stop");
}

int handle_command_wireless_offload_pause(const char*, void*, unsigned short) {
  return refuse("pause");
}
