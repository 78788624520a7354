/*
 * Runs one message through the router's real command processing and records what the handler under
 * test does. The event-posting and state-reading functions that handlers call are defined here at
 * global scope, backed by variables in the unnamed namespace. A test sets the answers first,
 * dispatches, then inspects the posted events, the sent message or the stored values.
 */
#include "wifiTest.h"

#include <cstring>

#include "netConf.h"
#include "netCsi.h"
#include "netRouter.h"
#include "qvNraSM.h"
#include "qvTlv.h"
#include "qvXevSM.h"
#include "wifiState.h"
#include "wifman.h"

namespace wifitest {

namespace {

Posted g_posted;
uint8_t g_enable = 0;
uint8_t g_mode = 0;
uint8_t g_net = 0;
uint32_t g_nraState = NRA_DISABLED;

}  // namespace

Posted& posted() {
  return g_posted;
}

void set_wifi(uint8_t enable, uint8_t mode, uint8_t net_enable) {
  g_enable = enable;
  g_mode = mode;
  g_net = net_enable;
}

void set_nra_state(uint32_t state) {
  g_nraState = state;
}

// The recorders are globals that outlive a fixture object, so each test starts by clearing them.
// Call set_wifi() and set_nra_state() after this, or their values are lost.
void WifiTest::SetUp() {
  NetTest::SetUp();
  g_posted = Posted{};
  set_wifi(0, 0, 0);
  set_nra_state(NRA_DISABLED);
}

void WifiTest::TearDown() {
  NetTest::TearDown();
}

int WifiTest::dispatch(const Bytes& m, qvTLhandler handler, uint32_t max, uint32_t min) {
  uint8_t buf[QVMSG_MAX] = {};
  EXPECT_LE(m.size(), sizeof buf);
  std::memcpy(buf, m.data(), m.size() < sizeof buf ? m.size() : sizeof buf);
  EXPECT_EQ(sntlv_validate(buf, static_cast<int>(m.size())), 0);
  const uint8_t* cmd = tlv_find(buf, TLV_CMD);
  std::string keys = cmd != nullptr && tlv_elem_len(cmd) >= 2
                         ? std::string(reinterpret_cast<const char*>(tlv_elem_value(cmd)), 2) + "??"
                         : "??";
  bool reply = (buf[3] & 1) != 0;
  qvTLcmd rows[2] = {{handler, max, min, 0}, {reply ? INdropDefault : INtlcFail, QVMSG_MAX, 0, 0}};
  qvTLcmdTable table = {keys.c_str(), rows, 2};
  testing::internal::CaptureStderr();
  int rc = process_cmd_rsp(buf, static_cast<int>(m.size()), QVMSG_MAX, 0, 0, table);
  stderr_ = testing::internal::GetCapturedStderr();
  return rc;
}

std::string WifiTest::only(const std::string& mbox) {
  EXPECT_EQ(sent().size(), 1u);
  // EXPECT_EQ does not stop the test, so this return keeps sent()[0] from being read when nothing
  // was sent.
  if (sent().size() != 1) {
    return "";
  }
  EXPECT_EQ(sent()[0].mbox, mbox);
  return Hex(sent()[0].bytes);
}

std::string WifiTest::csi(int key) {
  uint8_t v[CSI_REC_MAX];
  int n = csi_stored_value(key, v, sizeof v);
  // Only a negative result means no value; a stored length of 0 still goes through Hex.
  return n < 0 ? "<none>" : Hex(v, static_cast<size_t>(n));
}

std::string WifiTest::conf(const char* section, const char* name) {
  const char* v = conf_get(section, name);
  return v != nullptr ? v : "<none>";
}

}  // namespace wifitest

// The machines and settings the handlers reach, recorded.
int wfr_wifman_sm_post_event(uint32_t event) {
  wifitest::g_posted.menu.push_back(event);
  return 0;
}

int xev_post_event(uint32_t event) {
  wifitest::g_posted.xev.push_back(event);
  return 0;
}

int nra_post_event(uint32_t event) {
  wifitest::g_posted.nra.push_back(event);
  return 0;
}

uint32_t nra_state() {
  return wifitest::g_nraState;
}

uint8_t get_wifi_enable() {
  return wifitest::g_enable;
}

uint8_t get_wifi_mode() {
  return wifitest::g_mode;
}

uint8_t get_net_enable() {
  return wifitest::g_net;
}

// The menu that a wireless setting restores.
uint32_t wifi_menu_event() {
  // Derived from the recorded settings, so it follows set_wifi().
  return wifi_menu_event_for(wifitest::g_enable, wifitest::g_mode);
}
