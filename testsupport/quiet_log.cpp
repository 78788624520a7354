/*
 * Zeroes the debug level and gives syslog output a sink that discards it.
 */
#include "qvtest/quiet_log.h"

#include "qvLog.h"
#include "qvLogSinks.h"

namespace qvtest {

void QuietLogs() {
  g_debug_level = 0;
  qvLogSetSyslogSink([](int, const char*) {});
}

}  // namespace qvtest
