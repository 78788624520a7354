/*
 * Runs single handlers through the real router while the modules around them are replaced by
 * functions at the end. Those functions share one AccWorld: getters return what a test put there,
 * and posters and senders record what the handler asked for. SetUp renews that world before each
 * test. A test then builds a request, passes it to route and compares the sent bytes as hex or
 * looks at the records.
 */
#include "accTest.h"

#include <cstring>

#include "netRouter.h"
#include "netTraffic.h"
#include "pairing.h"
#include "powerResume.h"
#include "powerRun.h"
#include "powerSeq.h"
#include "powerSuspend.h"
#include "qvMailboxes.h"
#include "qvTlv.h"
#include "qvXevSM.h"
#include "wifiLink.h"
#include "wifiState.h"
#include "wifman.h"

namespace nettest {

namespace {

AccWorld g_world;

}  // namespace

AccWorld& acc_world() {
  return g_world;
}

// The three setters write into g_world, so they must follow the assignment, which would overwrite
// their values.
void AccTest::SetUp() {
  NetTest::SetUp();
  g_world = AccWorld{};
  set_since_resume(0);
  set_recording_flag(0);
  set_force_rc_disconnect(0);
}

void AccTest::TearDown() {
  NetTest::TearDown();
}

int AccTest::route(qvTLhandler handler, uint32_t min, uint32_t max, const Bytes& m) {
  uint8_t buf[QVMSG_MAX] = {};
  // An oversized message is cut here, but its full size still goes to route_message, whose length
  // check refuses it.
  std::memcpy(buf, m.data(), m.size() < sizeof buf ? m.size() : sizeof buf);
  const uint8_t* cmd = tlv_find(buf, TLV_CMD);
  std::string keys = "??";
  if (cmd != nullptr && tlv_elem_len(cmd) >= 2) {
    keys = std::string(reinterpret_cast<const char*>(tlv_elem_value(cmd)), 2) + "??";
  }
  // The row takes max before min, the reverse of this method's parameters. An argument that is
  // missing or outside these limits goes to KQtlcFail instead of the handler.
  const qvTLcmd rows[2] = {{handler, max, min, 0}, {KQtlcFail, 1500, 0, 0}};
  const qvTLcmdTable table = {keys.c_str(), rows, 2};
  CategoryRow categories[CATEGORY_ROWS];
  // Every category gets the same table, so the message's category byte does not affect which
  // handler runs.
  for (CategoryRow& c : categories) {
    c = CategoryRow{"CAT_TEST", 13, 16, &table, 2};
  }
  // Keeps the router's "Illegal parm length" line out of the test output; the captured text is
  // discarded.
  testing::internal::CaptureStderr();
  route_message(categories, buf, static_cast<int>(m.size()), QVMSG_MAX);
  testing::internal::GetCapturedStderr();
  return static_cast<int>(sent().size());
}

std::string AccTest::onlySent(std::string* mbox) const {
  // None or several messages give an empty string and leave mbox untouched, so a comparison with
  // expected bytes fails.
  if (sent().size() != 1) {
    return "";
  }
  if (mbox != nullptr) {
    *mbox = sent()[0].mbox;
  }
  return Hex(sent()[0].bytes);
}

Bytes AccTest::cgi(const std::string& cmd, const Bytes& arg, int category) {
  return request(category, cmd, arg, kLegacyCgi, QVMBOXtoQVNET);
}

std::string AccTest::answered(const std::string& cmd, const Bytes& arg, const Bytes& rsp, int category) {
  return Hex(reply(category, cmd, arg, kLegacyCgi, QVMBOXtoQVNET, rsp));
}

}  // namespace nettest

// The modules the handlers call, played by the test.
int wfr_wifman_sm_post_event(uint32_t event) {
  nettest::g_world.menuEvents.push_back(event);
  return 0;
}

// The remote-control trend as the menu machines keep it: sampled on even
// times since resume, moved on on odd ones.
int update_rc_trend() {
  // Positive values count up while messages arrive, negative ones while they stay away. From 3, an
  // even second without messages gives -1, the next odd one -2, and an even one with messages 0,
  // which odd seconds leave at 0. The message count is cleared on even seconds only, so arrivals
  // during an odd second count at the next sample.
  int& trend = nettest::g_world.rcTrend;
  TrafficCounts& counts = traffic_counts();
  if (get_since_resume() % 2 != 0) {
    trend += trend > 0 ? 1 : trend < 0 ? -1 : 0;
  } else {
    trend = counts.rc_msgs > 0 ? (trend >= 0 ? trend + 1 : 0) : (trend >= 1 ? -1 : trend - 1);
    counts.rc_msgs = 0;
  }
  return trend;
}

uint32_t get_since_resume() {
  return nettest::g_world.sinceResume;
}

void set_since_resume(uint32_t seconds) {
  nettest::g_world.sinceResume = seconds;
}

void set_recording_flag(int value) {
  nettest::g_world.recording = value;
}

int get_recording_flag() {
  return nettest::g_world.recording;
}

void set_force_rc_disconnect(uint32_t value) {
  nettest::g_world.forceRcDisconnect = value;
}

uint32_t get_force_rc_disconnect() {
  return nettest::g_world.forceRcDisconnect;
}

uint8_t get_boot_type() {
  return nettest::g_world.bootType;
}

uint8_t get_wifi_enable() {
  return nettest::g_world.wifiEnable;
}

uint8_t get_wifi_mode() {
  return nettest::g_world.wifiMode;
}

// The menu of the settings, as the wireless settings map them.
uint32_t wifi_menu_event() {
  return wifi_menu_event_for(nettest::g_world.wifiEnable, nettest::g_world.wifiMode);
}

uint8_t pair_type() {
  return nettest::g_world.pairType;
}

uint32_t pair_app_pin() {
  return nettest::g_world.appPin;
}

void pair_set_key(uint32_t key) {
  nettest::g_world.key = key;
}

int ATsendLD(uint8_t mode) {
  nettest::g_world.ledModes.push_back(mode);
  return 0;
}

int32_t psm_next_time() {
  return nettest::g_world.nextTime;
}

void run_resume(int cont, int) {
  // Other values of cont leave no trace in the world.
  if (cont == 1) {
    ++nettest::g_world.resumeSteps;
  }
}

void psm_set_battery(uint32_t percent) {
  nettest::g_world.battery = percent;
}

int ps_parse(PsCodelet codelet, const char* text, size_t len) {
  // Stored as codelet number, colon and exactly len bytes of text, so codelet 2 with "AB" is
  // recorded as "2:AB".
  nettest::g_world.sequences.push_back(std::to_string(codelet) + ":" + std::string(text, len));
  return 0;
}

int xev_post_event(uint32_t event) {
  nettest::g_world.xevEvents.push_back(event);
  return 0;
}

void late_wake_reason(uint8_t reason) {
  nettest::g_world.wakeReasons.push_back(reason);
}
