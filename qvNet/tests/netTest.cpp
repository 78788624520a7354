/*
 * Replaces the daemon's send function and log sink with recorders for the length of a test. Both
 * are plain functions, so what they collect lives in file-level variables that the fixture's
 * methods read and SetUp empties.
 */
#include "netTest.h"

#include <map>

#include "netConf.h"
#include "netCsi.h"
#include "netIo.h"
#include "netStatus.h"
#include "netWanl.h"
#include "qvLog.h"
#include "qvTlv.h"

// The common library's test seam for the system log (not in its public
// headers): lines go to the given function instead of syslog.
using QvSyslogSink = void (*)(int priority, const char* text);
void qvLogSetSyslogSink(QvSyslogSink sink);

namespace nettest {

namespace {

std::vector<Sent> g_sent;
std::map<std::string, int> g_results;
std::string g_log;

// A message is recorded even when its mailbox is set to fail, so sent() lists attempts, not
// deliveries. Mailboxes without a set result answer NET_SENT.
int recordSend(const char* mbox, const uint8_t* m, int len) {
  g_sent.push_back({mbox, Bytes(m, m + len)});
  auto it = g_results.find(mbox);
  return it == g_results.end() ? NET_SENT : it->second;
}

void keepLine(int, const char* text) {
  g_log += text;
  // Ends each entry with a line feed, so a test can match a whole line end; the empty check guards
  // back().
  if (g_log.empty() || g_log.back() != '\n') {
    g_log += '\n';
  }
}

}  // namespace

void NetTest::SetUp() {
  g_sent.clear();
  g_results.clear();
  g_log.clear();
  net_set_send(recordSend);
  qvLogSetSyslogSink(keepLine);
  g_debug_level = 0x285420;
  g_debug = 0x30000000;
  status_reset();
  conf_clear();
  csi_clear();
  wanl_reset();
}

void NetTest::TearDown() {
  net_set_send(nullptr);
  qvLogSetSyslogSink(nullptr);
  g_debug_level = 0x285420;
  g_debug = 0x30000000;
}

const std::vector<Sent>& NetTest::sent() const {
  return g_sent;
}

void NetTest::clearSent() {
  g_sent.clear();
}

std::string NetTest::log() const {
  return g_log;
}

bool NetTest::logged(const std::string& t) const {
  return g_log.find(t) != std::string::npos;
}

void NetTest::clearLog() {
  g_log.clear();
}

// The result stays in force for later sends until the next SetUp, as clearSent leaves it alone.
void NetTest::failMailbox(const std::string& mbox, int result) {
  g_results[mbox] = result;
}

}  // namespace nettest
