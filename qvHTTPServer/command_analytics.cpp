#include "command_analytics.h"

#include <sys/types.h>

#include <cinttypes>
#include <cstdio>
#include <memory>

#include "control_request.h"
#include "csi_lock.h"
#include "http_utils.h"
#include "qvCsiKeys.h"
#include "qvErrno.h"
#include "qvLog.h"
#include "qvcontrol_if.h"

namespace {}  // namespace

int handle_analytics_get(const char*, void*, unsigned short) {
  // The control road holds the CSI mutex for the whole request.
  uint32_t recording = 0;
  if (qvhttp_csi_get_u32(CSI_RECORDING, &recording, true) != 0) {
    return -1;
  }
  if (recording != 0) {
    return QV_ERR_ACCESS_DENIED;
  }
  char path[ANALYTICS_PATH_MAX + 1] = "";
  const int rc = qvcontrol_send_command_param_response(QVCONTROL_ANALYTICS_FILENAME_GET, nullptr, 0, path,
                                                       ANALYTICS_PATH_MAX);
  if (rc != 0) {
    return rc;
  }
  QV_KLOG(UTIL_LOG_DEBUG, "Got Analytics file response [%s] \n", path);
  FILE* file = std::fopen(path, "r");
  if (file == nullptr) {
    return QV_ERR_NO_CONTENT;
  }
  off_t size = -1;
  if (fseeko(file, 0, SEEK_END) != 0 || (size = ftello(file)) < 0 || fseeko(file, 0, SEEK_SET) != 0) {
    std::fclose(file);
    return QV_ERR_NO_CONTENT;
  }
  if (g_cgi_connection == nullptr) {
    std::fclose(file);
    return QV_ERR_RESPONSE_ALREADY_SENT;
  }
  // The file goes out after the control and CSI mutexes are let go: a
  // phone that stops reading it holds no other request.
  const std::shared_ptr<FILE> held(file, [](FILE* f) { std::fclose(f); });
  qvcontrol_defer_reply([held, size](mg_connection* conn) {
    UTILS_SendStatusAndContentType(conn, "200 OK\r\n", "application/octet-stream");
    mg_printf(conn, "Content-Length: %" PRId64 "\r\n", static_cast<int64_t>(size));
    UTILS_EndHeaders(conn);
    char block[ANALYTICS_BLOCK];
    size_t got;
    while ((got = std::fread(block, 1, sizeof block, held.get())) > 0) {
      mg_write(conn, block, got);
      if (std::ferror(held.get())) {
        break;
      }
    }
  });
  return QV_ERR_RESPONSE_ALREADY_SENT;
}

int handle_analytics_clear(const char*, void*, unsigned short) {
  qvcontrol_send_command_param_response(QVCONTROL_ANALYTICS_CLEAR, nullptr, 0, nullptr, 0);
  return 0;
}
