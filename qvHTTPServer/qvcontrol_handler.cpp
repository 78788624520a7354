#include <cstring>
#include <exception>
#include <mutex>
#include <sstream>

#include "csi_lock.h"
#include "qvLog.h"
#include "qvcontrol.h"

namespace {

std::mutex s_controlMutex;

}  // namespace

std::string qvcontrol_path(const char* uri) {
  const size_t prefix = std::strlen(QVCONTROL_URI);
  if (uri == nullptr || std::strlen(uri) < prefix) {
    return "";
  }
  const char* rest = uri + prefix;
  if (std::strlen(rest) > 1 && rest[0] == '/') {
    ++rest;
  }
  return rest;
}

int qvcontrol_handler(mg_connection* conn, void*) {
  const mg_request_info* ri = mg_get_request_info(conn);
  const std::string path = qvcontrol_path(ri->local_uri);
  std::lock_guard<std::mutex> control(s_controlMutex);
  std::lock_guard<std::mutex> csi(qvhttp_csi_mutex());
  try {
    std::ostringstream reply;
    qvcontrol_cgi_handler(path.c_str(), ri->query_string, reply, conn);
    const std::string text = reply.str();
    if (!text.empty()) {
      mg_write(conn, text.data(), text.size());
    }
  } catch (const std::exception& e) {
    QV_KLOG(UTIL_LOG_ERROR, "qvControl - Caught exception %s - discarding", e.what());
  } catch (...) {
    QV_KLOG(UTIL_LOG_ERROR, "qvControl - Caught exception %s - discarding", "(unknown)");
  }
  return 1;
}
