/*
 * Sets the server's log level from p=; a missing or unreadable number is refused before the level
 * is touched.
 */
#include "command_debug.h"

#include <string>

#include "command_params.h"
#include "qvErrno.h"
#include "qvLog.h"

int handle_command_debug_level_client(const char* params, void*, unsigned short) {
  std::string value;
  if (!cmd_param(params, "p=", value)) {
    return QV_ERR_INVALID_PARAM;
  }
  int level = 0;
  if (!cmd_read_int(value, &level)) {
    QV_KLOG(UTIL_LOG_ERROR, "Error parsing parameter for debug_level command [%s]",
            qvLogEscape(value).c_str());
    return QV_ERR_INVALID_PARAM;
  }
  // The cast makes a negative level very large: -1 becomes 4294967295, which falls under the
  // ignored values of 7 and above.
  qvUtilSetLogLevel(static_cast<uint32_t>(level));
  return 0;
}
