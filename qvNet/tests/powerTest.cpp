/*
 * Replaces the surroundings of the suspend and resume code with recorders, so that a test can read
 * back what was asked for and in which order. Menu and ownership events go to one list, posted(),
 * and operating-system operations to another, osCalls(), through the function table that SetUp
 * installs; nothing really sleeps, suspends or kills. Time stands still until setNow moves it.
 * Both lists outlive a test, so SetUp empties them.
 */
#include "powerTest.h"

#include <cstring>

#include "analytics.h"
#include "identity.h"
#include "netRouter.h"
#include "powerOs.h"
#include "powerRun.h"
#include "powerSeq.h"
#include "powerSuspend.h"
#include "qvTlv.h"
#include "yysyWait.h"

using powertest::posted;

// In place of the wireless menu machines and the ownership machine.
int wfr_wifman_sm_post_event(uint32_t event) {
  posted().push_back({"wfr", event});
  return 0;
}
int dwfr_wifman_sm_post_event(uint32_t event) {
  posted().push_back({"run", event});
  return 0;
}
void wifman_release_deferred() {
  posted().push_back({"release", 0});
}
int nra_post_event(uint32_t event) {
  posted().push_back({"nra", event});
  return 0;
}
uint32_t get_since_resume() {
  return 0;
}
// In place of the pairing (no pairing, the classic menu) and of the Wi-Fi
// manager link's boot counters.
uint8_t get_pair_kind() {
  return 0;
}
int smart_menu_check() {
  return 0;
}
void wifi_reset_boot_counters() {}

namespace powertest {

namespace {

int64_t g_now = 0;

void killByName(const char* name) {
  osCalls().push_back(std::string("kill ") + name);
}
void collectLog() {
  osCalls().push_back("collect log");
}
void suspend() {
  osCalls().push_back("suspend");
}
void blink() {
  osCalls().push_back("blink");
}
void sleepSeconds(unsigned seconds) {
  osCalls().push_back("sleep " + std::to_string(seconds));
}
int64_t now() {
  return g_now;
}

// The initialiser is positional, so its order must follow the fields of PowerOs. The table is
// static because power_os_set receives its address.
const PowerOs kRecorder = {killByName, collectLog, suspend, blink, sleepSeconds, now};

}  // namespace

std::vector<Posted>& posted() {
  static std::vector<Posted> list;
  return list;
}

std::vector<std::string>& osCalls() {
  static std::vector<std::string> list;
  return list;
}

void setNow(int64_t seconds) {
  g_now = seconds;
}

void PowerTest::SetUp() {
  NetTest::SetUp();
  posted().clear();
  osCalls().clear();
  g_now = 1000;
  power_os_set(&kRecorder);
  ps_load_builtin();
  power_run_reset();
  suspend_reset();
  yysy_reset();
  anal_reset();
  identity_reset();
  // Must come after identity_reset(), which would otherwise undo these flags.
  g_identity.wifi_mac_valid = 1;
  g_identity.board_data_ok = 1;
  g_identity.mfg_valid = 1;
  feat = 0;
}

void PowerTest::TearDown() {
  power_os_set(nullptr);
  identity_reset();
  feat = 0;
  NetTest::TearDown();
}

int PowerTest::route(const Bytes& msg, const qvTLcmdTable& table) {
  // A full-size buffer rather than the message's own, since handlers append their answers in
  // place.
  uint8_t buf[QVMSG_MAX] = {};
  std::memcpy(buf, msg.data(), msg.size() < sizeof buf ? msg.size() : sizeof buf);
  return process_cmd_rsp(buf, static_cast<int>(msg.size()), QVMSG_MAX, 0, 0, table);
}

std::vector<Posted> PowerTest::takePosted() {
  std::vector<Posted> p = posted();
  posted().clear();
  return p;
}

}  // namespace powertest
