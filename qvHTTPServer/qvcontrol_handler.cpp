#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <sstream>

#include "control_request.h"
#include "csi_lock.h"
#include "http_utils.h"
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

std::string qvcontrol_frame_reply(const std::string& raw) {
  if (raw.compare(0, 5, "HTTP/") != 0) {
    return raw;
  }
  std::string head;
  bool hasLength = false;
  bool hasConnection = false;
  size_t at = 0;
  size_t body = raw.size();
  while (at < raw.size()) {
    const size_t end = raw.find('\n', at);
    const size_t next = end == std::string::npos ? raw.size() : end + 1;
    std::string line = raw.substr(at, (end == std::string::npos ? raw.size() : end) - at);
    at = next;
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    if (line.empty()) {
      body = at;
      break;
    }
    if (strncasecmp(line.c_str(), "Content-Length:", 15) == 0) {
      hasLength = true;
    }
    if (strncasecmp(line.c_str(), "Connection:", 11) == 0) {
      hasConnection = true;
    }
    head += line + "\r\n";
  }
  const std::string content = raw.substr(body);
  // The status code after "HTTP/1.1 ".
  const size_t blank = raw.find(' ');
  const int status = blank != std::string::npos ? std::atoi(raw.c_str() + blank + 1) : 0;
  const bool bodiless = (status >= 100 && status < 200) || status == 204 || status == 304;
  if (!hasLength && !bodiless) {
    head += "Content-Length: " + std::to_string(content.size()) + "\r\n";
  }
  if (!hasConnection) {
    head += QVHTTP_CONNECTION_CLOSE;
  }
  return head + "\r\n" + content;
}

int qvcontrol_handler(mg_connection* conn, void*) {
  const mg_request_info* ri = mg_get_request_info(conn);
  const std::string path = qvcontrol_path(ri->local_uri);
  // The command and its reply are made under the control and CSI mutexes;
  // the reply is written after they are let go (so is a command's deferred
  // reply). A phone that stops reading a large reply (the settings
  // description is some 50 KB) would otherwise hold every other control
  // request and, through the CSI mutex, the access check of every other
  // request.
  std::string text;
  QvcontrolDeferredReply deferred;
  {
    std::lock_guard<std::mutex> control(s_controlMutex);
    std::lock_guard<std::mutex> csi(qvhttp_csi_mutex());
    qvcontrol_take_deferred_reply();
    try {
      std::ostringstream reply;
      qvcontrol_cgi_handler(path.c_str(), ri->query_string, reply, conn);
      text = qvcontrol_frame_reply(reply.str());
    } catch (const std::exception& e) {
      QV_KLOG(UTIL_LOG_ERROR, "qvControl - Caught exception %s - discarding", e.what());
    } catch (...) {
      QV_KLOG(UTIL_LOG_ERROR, "qvControl - Caught exception %s - discarding", "(unknown)");
    }
    deferred = qvcontrol_take_deferred_reply();
  }
  if (!text.empty()) {
    mg_write(conn, text.data(), text.size());
  }
  if (deferred) {
    deferred(conn);
  }
  return 1;
}
