// Wi-Fi passwords never reach the log lines of a control request: the
// query's "pw" values are masked in what the severity path writes.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "qvLog.h"
#include "qvLogSinks.h"
#include "qvcontrol.h"

namespace {

std::vector<std::string> g_lines;

void keepLine(int, const char* text) {
  g_lines.emplace_back(text);
}

TEST(ControlLog, FailedRequestLogsItsQueryWithoutPasswords) {
  const uint32_t level = g_logLevel;
  g_logLevel = 6;
  qvLogSetSyslogSink(keepLine);
  for (const char* query : {"ssid=home&pw=Secret99&no_bounce=0", "pw=Secret99"}) {
    SCOPED_TRACE(query);
    g_lines.clear();
    std::ostringstream reply;
    qvcontrol_append_result(reply, -1, "command/wireless/ssid/save", query, "");
    std::string all;
    for (const std::string& line : g_lines) {
      all += line + "\n";
    }
    EXPECT_NE(std::string::npos, all.find("pw=<password>")) << all;
    EXPECT_EQ(std::string::npos, all.find("Secret99")) << all;
  }
  qvLogSetSyslogSink(nullptr);
  g_logLevel = level;
}

// The path arrives decoded and the query as it came: neither starts a line
// of its own in the failed request's line.
TEST(ControlLog, FailedRequestLogsItsPathEscaped) {
  const uint32_t level = g_logLevel;
  g_logLevel = 6;
  qvLogSetSyslogSink(keepLine);
  g_lines.clear();
  std::ostringstream reply;
  qvcontrol_append_result(reply, -1, "command/x\nqvNet: FORGED", "p=1\r\n", "");
  std::string all;
  for (const std::string& line : g_lines) {
    all += line + "\n";
  }
  EXPECT_NE(std::string::npos, all.find("pPath command/x\\x0aqvNet: FORGED, pParams p=1\\x0d\\x0a,")) << all;
  EXPECT_EQ(std::string::npos, all.find("\nqvNet")) << all;
  qvLogSetSyslogSink(nullptr);
  g_logLevel = level;
}

}  // namespace
