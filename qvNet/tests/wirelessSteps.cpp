// The steps the wireless machines take in the suspend and resume
// sequencing, the power sequences, the remote control's selection and
// display and the reboot countdown, and the Wi-Fi manager link's answer to
// "CY", played for the machines' unit tests:
// the machines are tested on their own, those modules in theirs. The
// suspend and resume commands to the radios go out as the sequencing sends
// them with no force flag; the operating-system steps only log, so nothing
// touches the test machine.
#include <cstdint>

#include "btLink.h"
#include "netHooks.h"
#include "netStatus.h"
#include "powerDefaults.h"
#include "powerResume.h"
#include "powerRun.h"
#include "powerSuspend.h"
#include "qvLog.h"
#include "qvMailboxes.h"
#include "qvTLcmds.h"
#include "qvTlv.h"
#include "rcDisplay.h"
#include "rcSelect.h"
#include "trafficCheck.h"
#include "wifiLink.h"
#include "wifman.h"
#include "wirelessMsg.h"

namespace {

uint32_t g_suspendState = SS_OFF;

void played(const char* step) {
  QV_DMSG(16, "%s: played by the test\n", step);
}

}  // namespace

int ATsendWS() {
  uint8_t force = 0;
  return wl_send("WS", &force, 1, CAT_WIFI_CMD, QVMBOXtoATH);
}

int BTsendBS() {
  uint8_t slow = if_status(STS_BT_SLOW_ADVERTISING) ? 1 : 0;
  return wl_send("BS", &slow, 1, CAT_BLE_CMD, QVMBOXtoBLE);
}

int BTsendFR() {
  return wl_send("FR", nullptr, 0, CAT_BLE_CMD, QVMBOXtoBLE);
}

int ATsendWR(uint8_t) {
  played("ATsendWR");
  return -1;
}

int BTsendBR() {
  played("BTsendBR");
  return -1;
}

int RTsendSUack() {
  played("RTsendSUack");
  return -1;
}

void suspend_start_step() {
  played("suspend_start_step");
}

void suspend_yy_step() {
  played("suspend_yy_step");
}

void suspend_linux() {
  played("suspend_linux");
}

void auto_shutter() {
  played("auto_shutter");
}

uint32_t get_suspend_state() {
  return g_suspendState;
}

void set_suspend_state(uint32_t state) {
  if (state <= SS_RESUMED) {
    g_suspendState = state;
  }
}

void set_suspend_times_now() {}

uint8_t get_boot_type() {
  return BOOT_NONE;
}

void run_resume(int, int) {
  played("run_resume");
}

void compile_coldboot_sequence() {
  played("compile_coldboot_sequence");
}

uint32_t power_wake_seconds() {
  return 0;
}

int RCsendLD() {
  played("RCsendLD");
  return -1;
}

void commit_rc_selection() {
  played("commit_rc_selection");
}

void set_tick_since_reset(int) {}

namespace {

// The answer to "CY" as the Wi-Fi manager link sends it.
int answerCy(bool passed) {
  const uint8_t rsp[2] = {0, passed ? OP_EULA_PASS : OP_EULA_BLOCK};
  const WlElem extra[] = {{TLV_RSPARG, rsp, 2}};
  return wl_send("CY", nullptr, 0, CAT_WIFI_RSP, QVMBOXtoATH, extra, 1);
}

}  // namespace

namespace {

// The modules under test reach the steps played here through the hooks the
// real ones fill (netHooks.h).
[[maybe_unused]] const bool kHooked = [] {
  NetHooks& hooks = net_hooks();
  hooks.suspend_state = get_suspend_state;
  hooks.set_suspend_state = set_suspend_state;
  hooks.send_wr = ATsendWR;
  hooks.boot_type = get_boot_type;
  hooks.suspend_times_now = set_suspend_times_now;
  hooks.compile_coldboot = compile_coldboot_sequence;
  // The menu machines' test links the real link, which fills its own.
  if (hooks.answer_cy == nullptr) {
    hooks.answer_cy = answerCy;
  }
  return true;
}();

}  // namespace
