/*
 * Leads a suspend from the request to the call that suspends Linux, and collects the answers of a
 * factory reset. Answers set bits in g_flags, and suspend_progress() compares the bits with fixed
 * masks and posts the next event to the Wi-Fi manager's state machine. The SU request runs the
 * SUSPEND codelet, the start step sets SU, the YY step releases the PS command, and the PS answer
 * asks for both BS and WS. The suspend bits pile up until they are cleared, so
 * suspend_flags_clear() has to run between two suspends.
 */
#include "powerSuspend.h"

#include <cstdio>
#include <cstring>

#include "analytics.h"
#include "csiStore.h"
#include "identity.h"
#include "netHooks.h"
#include "netIo.h"
#include "netNotices.h"
#include "netStatus.h"
#include "powerMsg.h"
#include "powerOs.h"
#include "powerRun.h"
#include "qvLog.h"
#include "qvMailboxes.h"
#include "qvNraSM.h"
#include "qvTLcmds.h"
#include "qvTlv.h"
#include "wifman.h"
#include "yysyWait.h"

namespace {

constexpr uint32_t kTopic = 0x1000;
constexpr int kNameMax = 256;
// The program that streams to the app; it must not survive the suspend.
constexpr const char* kStreamer = "deDaveru";

// The SU acknowledgement's second byte.
constexpr uint8_t kAckSuspend = 1;
constexpr uint8_t kAckPowerOff = 2;

uint32_t g_flags = 0;
// Mailbox name of the last requester, copied because the acknowledgement is sent after the request
// message has been handled. Empty means that no request has been taken since the start or
// suspend_reset().
char g_source[kNameMax] = "";
uint32_t g_forceRcDisconnect = 0;
int64_t g_tSuack = 0;
int64_t g_tHr = 0;

struct FlagName {
  uint32_t flag;
  const char* set;
  const char* clear;
};
// suspend_progress() prints these by index, 0 to 9, so a new or moved row needs its format and
// argument list changed too.
constexpr FlagName kNames[] = {
    {SUSP_SU, "SU", "su"}, {SUSP_YY, "YY", "yy"},
    {SUSP_PS, "PS", "ps"}, {SUSP_BS, "BS", "bs"},
    {SUSP_WS, "WS", "ws"}, {SUSP_ACK, "ACK", "ack"},
    {SUSP_SO, "SO", "so"}, {SUSP_WIFI_RST, "WIFI_RST", "wifi_rst"},
    {SUSP_FR, "FR", "fr"}, {SUSP_WF, "WF", "wf"},
};

const char* shown(int i) {
  return (g_flags & kNames[i].flag) != 0 ? kNames[i].set : kNames[i].clear;
}

bool trace() {
  return qvDebugOnTopic(32, kTopic);
}

void setU8(int key, uint8_t value) {
  set_csi_key(key, 1, &value);
}

// A radio stays on during the suspend when it is up and its keep flag set,
// or the real-time side must stay out of deep sleep.
bool radioStaysOn() {
  // A keep flag counts only while its radio is up: STS_KEEP_AP with the access point down adds
  // nothing. The keep flags come from the SUSPEND run, so the result is meaningful only after
  // KQsetSU().
  return (if_status(STS_AP_UP) && if_status(STS_KEEP_AP)) ||
         (if_status(STS_RC_MODE) && if_status(STS_KEEP_RC)) ||
         (if_status(STS_BT_ON) && if_status(STS_KEEP_BT)) || if_status(STS_RTOS_NO_DEEP_SLEEP);
}

// "AP" up and kept, "ap" up, ".." down and kept, "oo" down.
const char* column(int upBit, int keepBit, const char* up, const char* upLost) {
  bool isUp = if_status(upBit) != 0;
  bool kept = if_status(keepBit) != 0;
  if (isUp) {
    return kept ? up : upLost;
  }
  return kept ? ".." : "oo";
}

void countRequest(uint8_t button) {
  static constexpr int kCounters[] = {ANL_CAM_REQ_SUSPEND, ANL_RC_REQ_SUSPEND, ANL_APP_REQ_SUSPEND,
                                      ANL_BLE_REQ_SUSPEND};
  if (button < sizeof kCounters / sizeof kCounters[0]) {
    anal_set_count(kCounters[button], 0);
  }
}

// A reply that only sets a flag: checks the source, logs and flags.
bool flagFrom(const uint8_t* msg, uint32_t flag, const char* what) {
  char src[kNameMax];
  if (!power_source(msg, src, sizeof src)) {
    return false;
  }
  if (trace()) {
    qvDebugPrint("/fr%-8s:%s\n", power_peer(src), what);
  }
  g_flags |= flag;
  return true;
}

// Whichever of the two answers comes second finds the other's bit and posts SEND_WU_CMD, so BLE
// and Wi-Fi may answer in either order.
void readyFor(uint32_t flag, uint32_t other) {
  g_flags |= flag;
  if ((g_flags & other) != 0) {
    wfr_wifman_sm_post_event(SEND_WU_CMD);
  }
}

}  // namespace

void suspend_progress() {
  if (trace()) {
    qvDebugTag("SUSP-SS", "SUSPEND STATE MACHINE:   %s+%s+%s %s+%s %s+%s [%s+%s+%s] %08x\n", shown(0),
               shown(1), shown(2), shown(3), shown(4), shown(5), shown(6), shown(7), shown(8), shown(9),
               g_flags);
  }
  // The factory reset is done once the configuration, the Bluetooth side
  // and the Wi-Fi manager have all reported.
  if ((g_flags & SUSP_RESET_DONE) == SUSP_RESET_DONE) {
    // Cleared so that the event is posted once per reset; left set, the bits would post it again
    // at every later check.
    g_flags &= ~SUSP_RESET_DONE;
    wfr_wifman_sm_post_event(DONE_FACTORY_RST);
  }
  // Every check with the five flags set marks the card safe again and
  // clears the event key; the acknowledgement itself goes once per suspend:
  // a later check (a repeated "BS" answer, the "SO") would answer the one
  // request a second time and append the system log to the card again.
  if ((g_flags & SUSP_READY) == SUSP_READY) {
    if ((g_flags & SUSP_ACK) == 0) {
      wfr_wifman_sm_post_event(SEND_SU_ACK);
    }
    g_flags |= SUSP_ACK;
    setU8(CSI_FS_UNSAFE_TO_WRITE, 1);
    const uint8_t none[4] = {0, 0, 0, 0};
    set_csi_key(CSI_WIRELESS_ANALYTICS_EVENT, sizeof none, none);
  }
  // Tested last, so that when one check posts both events, SEND_SU_ACK goes ahead of
  // SUSPEND_LINUX.
  if ((g_flags & SUSP_DONE) == SUSP_DONE) {
    wfr_wifman_sm_post_event(SUSPEND_LINUX);
  }
}

int KQsetSU(uint8_t* msg, int, int, int) {
  char src[kNameMax];
  if (!power_source(msg, src, sizeof src)) {
    return MSG_DROP;
  }
  if (trace()) {
    qvDebugPrint("/fr%-8s:SU Suspend Request...\n", power_peer(src));
  }
  set_status(STS_SUSPEND_REQUESTED);
  const uint8_t button = suspend_requester();
  const uint8_t boot = net_hooks().boot_type != nullptr ? net_hooks().boot_type() : uint8_t{BOOT_NONE};
  // Has to run before the events are posted, since it sets the keep flags, the slow-advertising
  // bit and the wake alarm that the later steps read. g_tSuack still holds the time of the
  // previous acknowledgement here, because RTsendSUack() takes the new one only at the end.
  run_suspend(button, boot, g_tHr, g_tSuack);
  countRequest(button);
  std::snprintf(g_source, sizeof g_source, "%s", src);
  wfr_wifman_sm_post_event(MENU_PAIR_CANCEL);
  wfr_wifman_sm_post_event(SR_SUSPEND_KEEP);
  wfr_wifman_sm_post_event(SR_SUSPEND_START);
  return MSG_DROP;
}

int KQsetSO(uint8_t* msg, int, int, int) {
  if (flagFrom(msg, SUSP_SO, "SO Suspend OS request")) {
    suspend_progress();
  }
  return MSG_DROP;
}

int PLrspPS(uint8_t* msg, int, int, int) {
  char src[kNameMax];
  if (!power_source(msg, src, sizeof src)) {
    return MSG_DROP;
  }
  if (trace()) {
    qvDebugPrint("/fr%-8s:PS Platform Suspend ok\n", power_peer(src));
  }
  g_flags |= SUSP_PS;
  wfr_wifman_sm_post_event(SEND_BS_CMD);
  wfr_wifman_sm_post_event(SEND_WS_CMD);
  suspend_progress();
  return MSG_DROP;
}

int ATrspWS(uint8_t* msg, int, int, int) {
  char src[kNameMax];
  if (!power_source(msg, src, sizeof src)) {
    return MSG_DROP;
  }
  if (trace()) {
    qvDebugPrint("/fr%-8s:WS Wifi Suspend ok\n", power_peer(src));
  }
  readyFor(SUSP_WS, SUSP_BS);
  suspend_progress();
  return MSG_DROP;
}

int BTsetBU(uint8_t* msg, int, int, int) {
  char src[kNameMax];
  if (!power_source(msg, src, sizeof src)) {
    return MSG_DROP;
  }
  if (trace()) {
    qvDebugPrint("/fr%-8s:BU BLE Suspend ok\n", power_peer(src));
  }
  // The BU message, not the BS answer, is what sets SUSP_BS.
  readyFor(SUSP_BS, SUSP_WS);
  suspend_progress();
  return MSG_DROP;
}

int BTrspBS(uint8_t* msg, int, int, int) {
  char src[kNameMax];
  if (!power_source(msg, src, sizeof src)) {
    return MSG_DROP;
  }
  static constexpr qvTlvPolicy kPolicy[] = {{TLV_RSPARG, 0, TLV_VALUE_MAX, "tlvrar != NULL"}};
  const qvTlvRead in(msg, kPolicy);
  if (!SNTLV_REQUIRE(in.slot, sntlv_row(0))) {
    return MSG_DROP;
  }
  // The value may be empty, hence the length test. A 1 only triggers another check and sets no
  // flag; other values are ignored.
  if (in[0].len >= 1 && in[0].value[0] == 1) {
    suspend_progress();
  }
  return MSG_DROP;
}

int BTrspFR(uint8_t* msg, int, int, int) {
  if (flagFrom(msg, SUSP_FR, "FR BLE Reset ok")) {
    suspend_progress();
  }
  return MSG_DROP;
}

int ATrspWF(uint8_t* msg, int, int, int) {
  if (flagFrom(msg, SUSP_WF, "WF WIFI Reset ok")) {
    suspend_progress();
  }
  return MSG_DROP;
}

void suspend_start_step() {
  g_flags |= SUSP_SU;
  // The 2 stays until suspend_progress() finds all of SUSP_READY and writes 1.
  setU8(CSI_FS_UNSAFE_TO_WRITE, 2);
  wfr_wifman_sm_post_event(WAIT_FOR_YY_OR_SY);
  nra_post_event(NRA_EVT_SUSPEND);
  power_os().kill_by_name(kStreamer);
  setU8(CSI_APP_STREAMING, 0);
  suspend_progress();
}

void suspend_yy_step() {
  // While the countdown runs, the step only notes that the camera's command is awaited. The
  // suspend then stands still until suspend_yy_done() is called, because nothing else here posts
  // SEND_PS_CMD.
  if (yysy_countdown() != 0) {
    set_status(STS_CAMERA_CMD_AWAITED);
    return;
  }
  QV_DMSG_TAG_T(32, kTopic, "YY(SY)", "YY (or SY) not active\n");
  suspend_yy_done();
}

void suspend_yy_done() {
  g_flags |= SUSP_YY;
  wfr_wifman_sm_post_event(SEND_PS_CMD);
  suspend_progress();
}

void suspend_reset_started() {
  g_flags |= SUSP_WIFI_RST;
  suspend_progress();
}

int BTsendBS() {
  const uint8_t slow = if_status(STS_BT_SLOW_ADVERTISING) ? 1 : 0;
  QV_DMSG_TAG_T(32, kTopic, QVMBOXtoBLE, "BS BLE Suspend. Slow Advertise=%d\n", slow);
  return power_send("BS", &slow, 1, CAT_BLE_CMD, QVMBOXtoBLE, "qvMbox_txopen(\"/to_ble\", &txqTo) == 0");
}

int ATsendWS() {
  const uint8_t force = (feat & 1u) != 0 || g_forceRcDisconnect != 0 ? 1 : 0;
  // Used up before the send, so the request to force holds for one WS command, whether or not the
  // send succeeds.
  g_forceRcDisconnect = 0;
  QV_DMSG_TAG_T(32, kTopic, QVMBOXtoATH, "WS Wifi Suspend %s\n",
                force ? "(force RC disconnect)" : "(leave RC connected)");
  return power_send("WS", &force, 1, CAT_WIFI_CMD, QVMBOXtoATH, "qvMbox_txopen(\"/to_ath\", &txqTo) == 0");
}

int RTsendSUack() {
  const PowerOs& os = power_os();
  g_tSuack = os.now();
  // In seconds; an on-time of 125 is logged as 2m:5s.
  const int64_t on = g_tSuack - g_tHr;
  const uint8_t rsp[2] = {0, radioStaysOn() ? kAckSuspend : kAckPowerOff};
  if (trace()) {
    const char* ac = if_status(STS_EXTERNAL_POWER) ? "Y" : "N";
    const char* media = if_status(STS_NEW_MEDIA) ? "Y" : "N";
    const int battery = static_cast<int>(psm_battery());
    const char* ap = column(STS_AP_UP, STS_KEEP_AP, "AP", "ap");
    const char* sr = if_status(STS_RTOS_NO_DEEP_SLEEP) ? "SR" : "sr";
    const char* rc = column(STS_RC_MODE, STS_KEEP_RC, "RC", "rc");
    const char* bt = column(STS_BT_ON, STS_KEEP_BT, "BT", "bt");
    if (rsp[1] == kAckSuspend) {
      qvDebugTag(
          g_source,
          "SUACK(suspend for %d secs )(ONtime=%dm:%ds)(AC=%s)(Battery %3d%%)(Resume #%2d)(NewMedia=%s) "
          "%s+%s+%s+%s\n",
          static_cast<int>(power_wake_alarm()), static_cast<int>(on / 60), static_cast<int>(on % 60), ac,
          battery, g_hello_ready_count, media, ap, sr, rc, bt);
    } else {
      qvDebugTag(
          g_source,
          "SUACK(poweroff)(ONtime=%dm:%ds)(AC=%s)(Battery %3d%%)(Resume #%2d)(NewMedia=%s) %s+%s+%s+%s\n",
          static_cast<int>(on / 60), static_cast<int>(on % 60), ac, battery, g_hello_ready_count, media, ap,
          sr, rc, bt);
    }
  }
  set_status(STS_SUSPENDED);
  // The same model bit chooses when the log is collected: here without it, in suspend_linux() with
  // it, so a suspend that passes through both collects it once.
  if ((feat & (1u << FEAT_MODEL_15)) == 0) {
    os.collect_log();
  }
  os.sleep_seconds(1);
  // By now the time is stamped, STS_SUSPENDED is set and the pause is over; without a requester
  // only the message is left out.
  if (g_source[0] == '\0') {
    QV_DMSG(16, "SU acknowledgement without a suspend request: not sent\n");
    return NET_NO_MAILBOX;
  }
  const PowerElem after[1] = {{TLV_RSPARG, rsp, sizeof rsp}};
  return power_send("SU", nullptr, 0, CAT_RTOS_RSP, g_source, "qvMbox_txopen(SU_src, &txqTo) == 0", nullptr,
                    0, after, 1);
}

void suspend_linux() {
  QV_DMSG_TAG_T(32, kTopic, "SUSP", "   Suspend Linux Now...\n");
  const PowerOs& os = power_os();
  if ((feat & (1u << FEAT_MODEL_15)) != 0) {
    os.collect_log();
  }
  os.suspend();
}

uint32_t suspend_flags() {
  return g_flags;
}

// Leaves the source and the clock readings alone, because the next SU request hands those times to
// run_suspend().
void suspend_flags_clear() {
  g_flags = 0;
}

const char* suspend_source() {
  return g_source;
}

void set_force_rc_disconnect(uint32_t value) {
  g_forceRcDisconnect = value;
}

uint32_t get_force_rc_disconnect() {
  return g_forceRcDisconnect;
}

void set_suspend_times_now() {
  // One reading for both makes t_suack - t_hr exactly 0, so the next SUSPEND run sees no elapsed
  // time between them.
  g_tSuack = g_tHr = power_os().now();
}

int64_t suspend_t_suack() {
  return g_tSuack;
}

int64_t suspend_t_hr() {
  return g_tHr;
}

// Moves only the start of the on-time. With g_tSuack at 1000 and t at 1600, the next SUSPEND run
// gets a difference of -600.
void suspend_set_t_hr(int64_t t) {
  g_tHr = t;
}

void suspend_reset() {
  g_flags = 0;
  g_source[0] = '\0';
  g_forceRcDisconnect = 0;
  g_tSuack = 0;
  g_tHr = 0;
}

namespace {

// The wireless start-up step sets the suspend clocks through this hook
// (netHooks.h).
[[maybe_unused]] const bool kHooked = [] {
  // Runs during static initialisation, for its side effect alone; net_hooks() must therefore be
  // usable before main().
  NetHooks& hooks = net_hooks();
  hooks.suspend_times_now = set_suspend_times_now;
  return true;
}();

}  // namespace
