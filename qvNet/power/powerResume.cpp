/*
 * Turns a Hello Ready into a boot type and steers the resume that follows. KQsetHR classifies the
 * start, resets the suspend state, posts the events that bring the radios back and answers; the
 * three reply handlers then collect one bit each until RESUME_COMPLETE is posted. auto_shutter
 * finishes the work, and late_wake_reason can still lift a silent start to a full one. These steps
 * share g_boot and other plain globals without locks, which relies on the main thread being the
 * sole caller.
 */
#include "powerResume.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "analytics.h"
#include "csiStore.h"
#include "identity.h"
#include "netConf.h"
#include "netHooks.h"
#include "netIo.h"
#include "netNotices.h"
#include "netStatus.h"
#include "netWanl.h"
#include "pairing.h"
#include "powerMsg.h"
#include "powerOs.h"
#include "powerRun.h"
#include "powerSuspend.h"
#include "qvBrookvaleSM.h"
#include "qvByteOrder.h"
#include "qvLog.h"
#include "qvMailboxes.h"
#include "qvTLcmds.h"
#include "qvTlv.h"
#include "wifiLink.h"
#include "wifiState.h"
#include "wifman.h"
#include "yysyWait.h"

#ifndef QVNET_BUILDER
#define QVNET_BUILDER "unknown"
#endif
#ifndef QVNET_REVISION
#define QVNET_REVISION "unknown"
#endif

namespace {

constexpr uint32_t kTopic = 0x1000;
constexpr int kNameMax = 256;

constexpr uint8_t kAckWR = 1u << 0;
constexpr uint8_t kAckBR = 1u << 1;
constexpr uint8_t kAckPR = 1u << 2;
constexpr uint8_t kAckAll = kAckWR | kAckBR | kAckPR;

// The wake reason the late Hello Ready starts from, and its "nothing" value.
constexpr uint32_t kFirstLateReason = 5;
// late_wake_reason remembers this value but does nothing else with it, so a reason seen before it
// counts as new after it.
constexpr uint8_t kNoReason = 255;
// An mDNS text longer than this is cut: five of them share one message.
constexpr int kMdnsMax = 255;

struct WakeReason {
  const char* name;
  const char* text;
};
// Indexed by the wake reason, so the order is part of the meaning: entry 6 is the RTC alarm and
// entry 17 the end of charge, the numbers classify() switches on. The assertion below checks the
// count, not the order.
constexpr WakeReason kReasons[] = {
    {"FRW_POWER_BOOT_REASON_POWER_ON_FROM_SCRATCH", "Transition from zero power sources to at least one."},
    {"FRW_POWER_BOOT_REASON_RESET", "Reset via: JTAG or EDB button or frw_power_reset()."},
    {"FRW_POWER_BOOT_REASON_POWER_BUTTON", "Power button pressed."},
    {"FRW_POWER_BOOT_REASON_SHUTTER_BUTTON", "Shutton button pressed."},
    {"FRW_POWER_BOOT_REASON_SETTINGS_BUTTON", "Settings button pressed."},
    {"FRW_POWER_BOOT_REASON_VEXABUS_WAKE", "VexaBus wake-up."},
    {"FRW_POWER_BOOT_REASON_RTC_ALARM", "RTC alarm has fired."},
    {"FRW_POWER_BOOT_REASON_SDCARD_INSERTED", "SDCard insertion."},
    {"FRW_POWER_BOOT_REASON_WIRELESS_WAKE", "Wake-on-Wireless event occurred."},
    {"FRW_POWER_BOOT_REASON_BLE_WAKE", "Wake-on-BLE event occurred."},
    {"FRW_POWER_BOOT_REASON_USB1_INSERTED", "USB1 insertion."},
    {"FRW_POWER_BOOT_REASON_USB1_REMOVED", "USB1 removal."},
    {"FRW_POWER_BOOT_REASON_USB2_INSERTED", "USB2 insertion."},
    {"FRW_POWER_BOOT_REASON_USB2_REMOVED", "USB2 removal."},
    {"FRW_POWER_BOOT_REASON_DEPLETED_KORRIN_ATTACHED", "Deeply depleted Korrin V2 attached."},
    {"FRW_POWER_BOOT_REASON_IBAT_INSERTED", "Unexpected: IBAT inserted."},
    {"FRW_POWER_BOOT_REASON_IBAT_REMOVED", "Unexpected: IBAT removed."},
    {"FRW_POWER_BOOT_REASON_IBAT_END_OF_CHARGE", "Unexpected: End of Charge."},
    {"FRW_POWER_BOOT_REASON_IBAT_CHARGING_RESUMED", "Unexpected: Charging resumed."},
    {"FRW_POWER_BOOT_REASON_KORRIN_ATTACHED", "Unexpected: Korrin attached."},
    {"FRW_POWER_BOOT_REASON_LOWPOWER_IN_STANDBY", "Unexpected: LOW power in standby."},
    {"FRW_POWER_BOOT_REASON_OVERTEMP", "Unexpected: Over Temp."},
    {"FRW_POWER_BOOT_REASON_UNKNOWN", "Unexpected: Unknown boot reason."},
    {"FRW_POWER_BOOT_REASON_SDCARD_REMOVED", "SDCard removal."},
};
constexpr uint32_t kReasonCount = sizeof kReasons / sizeof kReasons[0];
static_assert(kReasonCount == 24, "wake reasons 0-23");

const char* const kWrModes[] = {"NO_BOUNCE_RC", "RC_IS_STILL_UP", "BOUNCE_RC"};
const char* const kStateNames[] = {"SS_OFF", "SS_RESUMING", "SS_RESUMED"};

// Outlives the Hello Ready handler, because BTsendBR, auto_shutter and late_wake_reason read it
// later.
uint8_t g_boot = BOOT_NONE;
char g_source[kNameMax] = "";
uint8_t g_acks = 0;
uint32_t g_state = SS_OFF;
uint32_t g_lateReason = kFirstLateReason;
// Cleared in resume_reset but not by a Hello Ready, so ATsendMD runs on the first "WR" reply and
// not at every resume.
bool g_mdSent = false;
uint8_t g_netEnable = 0;

bool trace() {
  return qvDebugOnTopic(32, kTopic);
}

// Stores the least significant byte first whatever the host's byte order: 0x01020304 becomes 04 03
// 02 01. The numbers in the Hello Ready answer are big-endian instead.
void setLe32(int key, uint32_t v) {
  const uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                        static_cast<uint8_t>(v >> 24)};
  set_csi_key(key, sizeof b, b);
}

void setU8(int key, uint8_t value) {
  set_csi_key(key, 1, &value);
}

bool identityValid() {
  return g_identity.wifi_mac_valid != 0 && g_identity.board_data_ok != 0 && g_identity.mfg_valid != 0;
}

const char* pairKindName(uint8_t kind) {
  switch (kind) {
    case 0:
      return "NONE";
    case 1:
      return "APP";
    case 2:
      return "RC";
    default:
      return "SENSOR";
  }
}

// The boot type of a Hello Ready and its label. `argLen` bytes of argument
// were given; `reason` is its second byte (0 when absent).
const char* classify(int argLen, uint8_t reason) {
  // A count of 0 means a cold boot, later Hello Readies are wake-ups. The caller must raise
  // g_hello_ready_count and clear STS_SUSPENDED only after this call, since both decide the
  // branch.
  if (g_hello_ready_count == 0) {
    if (argLen < 2) {
      g_boot = BOOT_COLD_SILENT;
      return "Silent Cold boot prevent wireless";
    }
    switch (reason) {
      case 1:
      case 2:
      case 3:
      case 4:
        g_boot = BOOT_COLD;
        return "Cold boot";
      case 10:
        g_boot = BOOT_COLD;
        return "Silent Cold boot allow wireless";
      case 0:
      case 6:
      case 7:
      case 17:
        g_boot = BOOT_COLD_SILENT;
        return "Silent Cold boot prevent wireless";
      default:
        g_boot = BOOT_COLD_SILENT;
        return "Unexpected Silent Cold boot prevent wireless";
    }
  }
  // Without STS_SUSPENDED the last suspend did not complete. g_boot keeps the type of the previous
  // start, and KQsetHR picks its events from that older value.
  if (!if_status(STS_SUSPENDED)) {
    return "FAILED to Suspend";
  }
  if (argLen < 2) {
    g_boot = BOOT_WARM;
    return "Resume";
  }
  switch (reason) {
    case 0:
    case 1:
    case 2:
    case 3:
    case 4:
      g_boot = BOOT_WARM;
      return "Resume";
    case 6:
      g_boot = BOOT_SILENT_RTC;
      return "Silent Resume(RTC)";
    case 7:
      g_boot = BOOT_SILENT;
      return "Silent Resume(SDcard)";
    case 8:
    case 9:
      g_boot = BOOT_WARM;
      // A wake-up over the radio counts as activity. KQsetHR clears STS_ACTIVITY before it calls
      // classify, so the bit set here survives.
      set_status(STS_ACTIVITY);
      anal_set_count(ANL_WOW_RESUME, 0);
      return "Resume";
    case 10:
      if (if_status(STS_EXTERNAL_POWER)) {
        g_boot = BOOT_SILENT;
        return "Silent Resume(USB remove)";
      }
      g_boot = BOOT_WARM;
      return "Resume(USB insert)";
    case 17:
      g_boot = BOOT_SILENT;
      return "Silent Resume(EOC)";
    default:
      g_boot = BOOT_SILENT;
      return "Silent Resume(unknown)";
  }
}

// The menu the wireless settings select after a cold boot; EVENT_NOP for
// none.
uint32_t savedMenuEvent() {
  return wifi_menu_event_for(1, get_wifi_mode());
}

void postSavedMenu() {
  uint32_t event = savedMenuEvent();
  if (event != EVENT_NOP) {
    wfr_wifman_sm_post_event(event);
  }
}

// The analytics counters of the run before this cold boot, one event each.
void reportCounters() {
  for (int i = 0; i < ANL_MAX; ++i) {
    uint32_t count = static_cast<uint32_t>(anal_get_count(i));
    if (count != 0) {
      // The index goes into bits 16 to 23, above the low 16 bits of the count: counter 3 at 18
      // gives 0x63030012.
      wanl_raise(0x63000000u | (static_cast<uint32_t>(i) << 16) | (count & 0xffffu));
    }
  }
}

// Takes the replies in any order; a repeated one sets a bit that is already set. With "BR", "WR",
// "PR" the mask grows 2, 3, 7. It is emptied before RESUME_COMPLETE is posted, so one full set
// posts it once.
void resumeAck(uint8_t bit) {
  g_acks |= bit;
  if ((g_acks & kAckAll) == kAckAll) {
    g_acks = 0;
    dwfr_wifman_sm_post_event(RESUME_COMPLETE);
  }
}

void blinkBlue() {
  QV_DMSG_TAG(8, "BLUE", "Blink the blue light.\n");
  dump_identity();
  if ((feat & (1u << FEAT_LED_NOT_ON_WIFI)) != 0) {
    err_blink();
  } else {
    power_os().blink();
  }
}

// The element keeps a pointer to the stored text, so it has to be sent before that CSI value
// changes. A key that is not there gives a text of length 0.
PowerElem mdnsText(uint8_t type, int key) {
  const cJSON* item = get_csi_json(key);
  const char* text = item != nullptr ? item->valuestring : "";
  int n = static_cast<int>(strnlen(text, kMdnsMax));
  return {type, text, n};
}

// A failure here loses only the answer: the state and events KQsetHR has already set stay in
// effect.
int replyHello(uint8_t* msg, int cap, const uint8_t* data, int len) {
  if (!power_reply(msg, cap, data, len)) {
    QV_DMSG(16, "HR answer does not fit the message: not sent\n");
    return MSG_DROP;
  }
  return MSG_RESPOND;
}

}  // namespace

// Classifies from the old state, publishes the new values to CSI, then clears the suspend state,
// posts the resume events and builds the answer last. Argument bytes past the second are ignored,
// and absent ones count as 0.
int KQsetHR(uint8_t* msg, int, int cap, int) {
  char src[kNameMax];
  if (!power_source(msg, src, sizeof src)) {
    return MSG_DROP;
  }
  static constexpr qvTlvPolicy kPolicy[] = {{TLV_CMDARG, 0, TLV_VALUE_MAX, "tlvarg != NULL"}};
  const qvTlvRead in(msg, kPolicy);
  if (!SNTLV_REQUIRE(in.slot, sntlv_row(0))) {
    return MSG_DROP;
  }
  // Replies left over from an unfinished resume must not count towards this one.
  g_acks = 0;
  clr_status(STS_ACTIVITY);
  const int argLen = in[0].len;
  const uint8_t* arg = in[0].value;
  const uint8_t br = argLen >= 1 ? arg[0] : 0;
  const uint8_t reason = argLen >= 2 ? arg[1] : 0;
  const char* label = classify(argLen, reason);
  const int64_t now = power_os().now();
  suspend_set_t_hr(now);
  const bool valid = identityValid();
  // Taken before the increment below, so the log, the report and the answer give 0 for the first
  // Hello Ready.
  const int hrCount = g_hello_ready_count;
  if (trace()) {
    const int64_t off = now - suspend_t_suack();
    const char* peer = power_peer(src);
    qvDebugPrint("/fr%-8s:HR %s compiled:%s %s by:%s at:%s\n", peer,
                 "================================", __DATE__, __TIME__, QVNET_BUILDER, QVNET_REVISION);
    qvDebugPrint(
        "/fr%-8s:HR Hello Ready (%s) %s (OFFtime=%dm:%ds) br=0x%02x HR_cnt=%d st=%08x pair=%s menu=%s\n",
        peer, label, valid ? "ACK" : "NAK due to BAD MAC", static_cast<int>(off / 60),
        static_cast<int>(off % 60), br, hrCount, status_low(), pairKindName(get_pair_kind()),
        smart_menu_check() != 0 ? "Smart" : "Classic");
    qvDebugPrint("/fr%-8s:HR %s(%s)\n", peer, wake_reason_text(reason), wake_reason_name(reason));
  }
  char report[200];
  int n = std::snprintf(report, sizeof report, "Linux reports: %s #%d compiled:%s %s at %s", label, hrCount,
                        __DATE__, __TIME__, QVNET_REVISION);
  if (n > 0) {
    // snprintf returns the length the whole text would have had, so a cut report is stored with
    // the 199 characters that are in the buffer.
    set_csi_key(CSI_LINUX_PRINT_TO_RTOS,
                static_cast<uint32_t>(n < static_cast<int>(sizeof report) ? n : sizeof report - 1), report);
  }
  setU8(CSI_WIFI_TRAFFIC_TIMEOUT, 255);
  setLe32(CSI_WLAN_INRANGE_ASSOC, 0);
  setLe32(CSI_CAMERA_WAKE_REASON, reason);
  setLe32(CSI_CNT_THIS_BOOT_BT, 0);
  setLe32(CSI_CNT_THIS_BOOT_RC, 0);
  setLe32(CSI_CNT_THIS_BOOT_AP, 0);
  wifi_reset_boot_counters();
  std::snprintf(g_source, sizeof g_source, "%s", src);
  ++g_hello_ready_count;

  if (!valid) {
    // A refused start sets the suspend bits instead of clearing them. The counter has already
    // moved on, so the next Hello Ready is classified as a wake-up, and STS_SUSPENDED, while it
    // stays set, keeps it off the "FAILED to Suspend" branch.
    set_status(STS_SUSPEND_REQUESTED);
    set_status(STS_SUSPENDED);
    dwfr_wifman_sm_post_event(PREPARE_TO_RESUME0);
    const uint8_t refused = 1;
    return replyHello(msg, cap, &refused, 1);
  }
  clr_status(STS_SUSPEND_REQUESTED);
  clr_status(STS_SUSPENDED);
  clr_status(STS_NO_TRAFFIC_AP_OFF);
  clr_status(STS_RC_PRESENT);
  clr_status(STS_APP_FOCUS_SEEN);
  set_suspend_state(SS_RESUMING);
  suspend_flags_clear();
  yysy_clear_countdown();
  clr_status(STS_WAKE_ALARM);
  bv_post_event(BV_EVT_RESUME);
  // Notes the association in a bit of its own before the in-range bit and the CSI copy are reset,
  // so it can still be told after them.
  if (if_status(STS_RC_ASSOCIATED)) {
    set_status(STS_RC_ASSOCIATED_AT_RESUME);
    setU8(CSI_RC_ASSOCIATED, 0);
    clr_status(STS_RC_IN_RANGE);
  } else {
    clr_status(STS_RC_ASSOCIATED_AT_RESUME);
  }
  setU8(CSI_APP_ASSOCIATED_COUNT, 0);
  clr_status(STS_APP_IN_FOCUS);
  clr_status(STS_APP_TRAFFIC);
  // Both cold types post the same event. A warm boot adds WAKE_FR_SUSPEND after the preparation;
  // the silent types stop at the preparation, and late_wake_reason posts that second event if a
  // new reason follows.
  switch (g_boot) {
    case BOOT_COLD:
    case BOOT_COLD_SILENT:
      dwfr_wifman_sm_post_event(PREPARE_COLD_BOOT);
      break;
    case BOOT_WARM:
      dwfr_wifman_sm_post_event(PREPARE_TO_RESUME1);
      set_suspend_requester(SUSPEND_BY_CAMERA);
      dwfr_wifman_sm_post_event(WAKE_FR_SUSPEND);
      break;
    case BOOT_SILENT_RTC:
    case BOOT_SILENT:
      dwfr_wifman_sm_post_event(PREPARE_TO_RESUME1);
      break;
    default:
      break;
  }
  g_netEnable = 0;
  if ((feat & (1u << FEAT_STICKY_NET)) != 0) {
    const char* text = conf_get(CONF_USER, "netenable");
    // Parsed as hexadecimal and cut to one byte: "1f" gives 31 and "1ff" gives 255. The value
    // waits in g_netEnable until auto_shutter applies it.
    g_netEnable = text != nullptr ? static_cast<uint8_t>(std::strtoul(text, nullptr, 16) & 0xff) : 0;
  }
  uint8_t rsp[13];
  rsp[0] = 0;
  qv_store_be32(rsp + 1, static_cast<uint32_t>(hrCount));
  rsp[5] = get_wifi_enable();
  rsp[6] = get_wifi_mode();
  // Read after the clears above, so these bits can differ from the st= value logged earlier.
  qv_store_be32(rsp + 7, status_low());
  rsp[11] = get_pair_kind();
  rsp[12] = smart_menu_check() != 0 ? 1 : 0;
  return replyHello(msg, cap, rsp, sizeof rsp);
}

int ATrspWR(uint8_t* msg, int, int, int) {
  char src[kNameMax];
  if (!power_source(msg, src, sizeof src)) {
    return MSG_DROP;
  }
  if (trace()) {
    qvDebugPrint("/fr%-8s:WR Wifi Resume ok\n", power_peer(src));
  }
  resumeAck(kAckWR);
  if (!g_mdSent) {
    g_mdSent = true;
    ATsendMD();
  }
  if (!identityValid()) {
    blinkBlue();
  }
  return MSG_DROP;
}

int BTrspBR(uint8_t* msg, int, int, int) {
  char src[kNameMax];
  if (!power_source(msg, src, sizeof src)) {
    return MSG_DROP;
  }
  if (trace()) {
    qvDebugPrint("/fr%-8s:BR BLE Resume ok\n", power_peer(src));
  }
  resumeAck(kAckBR);
  return MSG_DROP;
}

int PLrspPR(uint8_t* msg, int, int, int) {
  char src[kNameMax];
  if (!power_source(msg, src, sizeof src)) {
    return MSG_DROP;
  }
  if (trace()) {
    qvDebugPrint("/fr%-8s:PR Platform Resume ok\n", power_peer(src));
  }
  resumeAck(kAckPR);
  return MSG_DROP;
}

// Both traffic bits are cleared before the request goes out, so traffic from before the resume is
// not taken for new. A mode above 2 is still sent; only its log name becomes UNKNOWN.
int ATsendWR(uint8_t mode) {
  clr_status(STS_RC_TRAFFIC);
  clr_status(STS_APP_TRAFFIC);
  QV_DMSG_TAG_T(32, kTopic, QVMBOXtoATH, "WR Wifi Resume %s\n", mode < 3 ? kWrModes[mode] : "UNKNOWN");
  const PowerElem mdns[5] = {mdnsText(TLV_MDNS_SERIAL, CAMERASN), mdnsText(TLV_MDNS_NAME, CSI_CAMERA_NAME),
                             mdnsText(TLV_MDNS_FIRMWARE, CSI_FIRMWARE_VERSION),
                             mdnsText(TLV_MDNS_MODEL, CSI_MODEL_NAME),
                             mdnsText(TLV_MDNS_MODEL_NUMBER, CSI_MODEL_NUMBER)};
  return power_send("WR", &mode, 1, CAT_WIFI_CMD, QVMBOXtoATH, "qvMbox_txopen(\"/to_ath\", &txqTo) == 0",
                    mdns, 5);
}

// The second byte follows g_boot at the time of the call. late_wake_reason sends the message again
// after raising the type, which turns that byte from 1 to 0.
int BTsendBR() {
  const uint8_t arg[2] = {static_cast<uint8_t>(if_status(STS_BT_SLOW_ADVERTISING) ? 1 : 0),
                          static_cast<uint8_t>(g_boot == BOOT_SILENT_RTC || g_boot == BOOT_SILENT ? 1 : 0)};
  QV_DMSG_TAG_T(32, kTopic, QVMBOXtoBLE, "BR BLE Resume. Slow Advertise=%d Silent Boot=%d\n", arg[0], arg[1]);
  return power_send("BR", arg, sizeof arg, CAT_BLE_CMD, QVMBOXtoBLE,
                    "qvMbox_txopen(\"/to_ble\", &txqTo) == 0");
}

int BTsendFR() {
  QV_DMSG_TAG_T(32, kTopic, QVMBOXtoBLE, "FR BLE Factory Reset\n");
  return power_send("FR", nullptr, 0, CAT_BLE_CMD, QVMBOXtoBLE, "qvMbox_txopen(\"/to_ble\", &txqTo) == 0");
}

// set_suspend_state comes first and releases the held events, before RTsendHS and the saved menu.
// What follows depends on g_boot: a start that is still silent skips the shutter, the menu and the
// counters.
void auto_shutter() {
  QV_DMSG_TAG_T(32, kTopic, g_source, "HR ACK Hello Ready (already sent)\n");
  set_suspend_state(SS_RESUMED);
  RTsendHS();
  setU8(CSI_FS_UNSAFE_TO_WRITE, 0);
  if (conf_get(CONF_USER, "auto_shutter") != nullptr && g_boot == BOOT_WARM) {
    KQspoofSH(2);
  }
  // run_resume sets STS_COLD_BOOT_STATE when slot 0 of the COLDBOOT sequence is a timed wait with
  // one of four power states, so the saved menu depends on that sequence too.
  if (if_status(STS_COLD_BOOT_STATE) && g_boot == BOOT_COLD && get_wifi_enable() != 0) {
    postSavedMenu();
  }
  if ((feat & (1u << FEAT_STICKY_NET)) != 0) {
    set_netenable(g_netEnable);
  }
  if (g_boot == BOOT_COLD) {
    reportCounters();
  }
}

// Acts on a change only: of 2, 2, 255, 2 the second is ignored and the fourth passes again. The
// last value is kept across Hello Readies. Only a silent type is raised, so a further reason in
// the same resume is just logged.
void late_wake_reason(uint8_t reason) {
  if (reason == g_lateReason) {
    return;
  }
  g_lateReason = reason;
  if (reason == kNoReason) {
    return;
  }
  if (trace()) {
    qvDebugPrint("/fr%-8s:   %s(%s) late :HR\n", power_peer(g_source), wake_reason_text(reason),
                 wake_reason_name(reason));
  }
  if (g_boot == BOOT_SILENT_RTC || g_boot == BOOT_SILENT) {
    set_suspend_requester(SUSPEND_BY_CAMERA);
    // Must come before BTsendBR, which reads g_boot for its silent byte.
    g_boot = BOOT_WARM;
    BTsendBR();
    dwfr_wifman_sm_post_event(WAKE_FR_SUSPEND);
  } else if (g_boot == BOOT_COLD_SILENT) {
    g_boot = BOOT_COLD;
    if (get_wifi_enable() != 0) {
      postSavedMenu();
    }
    reportCounters();
  }
}

uint32_t get_suspend_state() {
  return g_state;
}

void set_suspend_state(uint32_t state) {
  // This check also keeps kStateNames[state] inside its three entries.
  if (state > SS_RESUMED) {
    return;
  }
  g_state = state;
  QV_DMSG_TAG_T(32, kTopic, "SUSP", "   set_suspend_state: %s\n", kStateNames[state]);
  // g_state already holds SS_RESUMED here, so code run by the release sees the new state through
  // get_suspend_state.
  if (state == SS_RESUMED) {
    wifman_release_deferred();
  }
}

uint8_t get_boot_type() {
  return g_boot;
}

// Falls back to 0 as soon as the third reply is in, so 0 means either none yet or all done.
uint8_t resume_acks() {
  return g_acks;
}

const char* hello_source() {
  return g_source;
}

const char* wake_reason_text(uint32_t reason) {
  return reason < kReasonCount ? kReasons[reason].text : "ERROR";
}

const char* wake_reason_name(uint32_t reason) {
  return reason < kReasonCount ? kReasons[reason].name : "ERROR";
}

void resume_reset() {
  g_boot = BOOT_NONE;
  g_source[0] = '\0';
  g_acks = 0;
  g_state = SS_OFF;
  g_lateReason = kFirstLateReason;
  g_mdSent = false;
  g_netEnable = 0;
  // With the count at 0 the next Hello Ready is a cold boot again.
  g_hello_ready_count = 0;
}

namespace {

// The menu poster, the wireless start-up step and the suspend handshake
// reach the resume through these hooks (netHooks.h).
[[maybe_unused]] const bool kHooked = [] {
  // The lambda runs once, as the initialiser of kHooked, and exists for this side effect; kHooked
  // itself is not read.
  NetHooks& hooks = net_hooks();
  hooks.suspend_state = get_suspend_state;
  hooks.set_suspend_state = set_suspend_state;
  hooks.send_wr = ATsendWR;
  hooks.boot_type = get_boot_type;
  return true;
}();

}  // namespace
