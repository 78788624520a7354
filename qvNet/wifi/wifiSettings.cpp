/*
 * Handles the commands that change or report the wireless settings. A setter copies its one-byte
 * request out of msg, passes it to the settings module or the configuration, and writes the answer
 * into the same buffer. Switching is left to the wireless machines, which take the posted menu
 * events later in the main loop, so an answer shows what was requested and not a completed switch.
 * The query reads no argument and posts no event.
 */
#include "wifiSettings.h"

#include <cstdlib>
#include <cstring>

#include "csiStore.h"
#include "identity.h"
#include "netConf.h"
#include "netNotices.h"
#include "netStatus.h"
#include "pairing.h"
#include "powerResume.h"
#include "qvByteOrder.h"
#include "qvLog.h"
#include "qvTLcmds.h"
#include "qvTlv.h"
#include "wifiState.h"
#include "wifman.h"
#include "wirelessMsg.h"

namespace {

constexpr int kFromMax = 64;
constexpr uint8_t kColdBoot = 2;
constexpr uint8_t kApOn = 1;
constexpr uint8_t kApOff = 3;
constexpr uint8_t kSmartMenuNormal = 0x42;
constexpr uint8_t kSmartMenuForceClassic = 0x86;
constexpr const char* kBadMode = "Requested wifimode not valid";

int replyBytes(uint8_t* msg, int cap, const uint8_t* rsp, int n) {
  return sntlv_add_bin(msg, cap, TLV_RSPARG, n, rsp);
}

// The setters must apply their values before calling this, because apply_wifi_settings changes
// status bit 19. With enable 1, mode 4 and only that bit set, the bytes are 00 01 04 00 08 00 00.
int stateReply(uint8_t* msg, int cap) {
  uint8_t rsp[7] = {0, get_wifi_enable(), get_wifi_mode(), 0, 0, 0, 0};
  qv_store_be32(rsp + 3, status_low());
  return replyBytes(msg, cap, rsp, sizeof rsp);
}

// The first byte of the argument; false (ASSERT line) when there is none.
bool argByte(const uint8_t* msg, uint8_t* out) {
  static constexpr qvTlvPolicy kArgPolicy[] = {{TLV_CMDARG, 0, TLV_VALUE_MAX}};
  const qvTlvRead in(msg, kArgPolicy);
  const uint8_t* arg = in[0].value;
  const int len = in[0].len;
  // An empty argument is rejected like a missing one, and bytes after the first are ignored. On
  // false the handlers return MSG_DROP before changing anything.
  if (!QV_CHECK(arg != nullptr && len >= 1)) {
    return false;
  }
  *out = arg[0];
  return true;
}

// The text is read as hexadecimal and cut to its low byte: "1f" gives 31, "123" gives 0x23, a
// missing item 0.
uint8_t wirelessHexByte(const char* name) {
  const char* text = conf_get(CONF_WIRELESS, name);
  return text != nullptr ? static_cast<uint8_t>(std::strtoul(text, nullptr, 16) & 0xff) : 0;
}

const char* netEnableName(uint8_t v) {
  static const char* const kNames[] = {"NE_NETWORK_ENABLE_AP_NOCHANGE", "NE_NETWORK_ENABLE_AP_OFF",
                                       "NE_NETWORK_DISABLE_AP_RESTORE", "NE_END"};
  // The value comes straight from the message, so the bound keeps the index inside the four names.
  return v < 4 ? kNames[v] : "NE_UNKNOWN";
}

}  // namespace

int KQsetWM(uint8_t* msg, int, int cap, int) {
  uint8_t mode = 0;
  if (!argByte(msg, &mode)) {
    return MSG_DROP;
  }
  char from[kFromMax];
  if (wl_trace()) {
    qvDebugPrint("/fr%-8s:WM%%%02x Set Wifi Mode\n", wl_from(msg, from, sizeof from), mode);
  }
  // Tested before the settings are touched, so a refused mode leaves values, configuration and
  // machines as they were.
  if (mode == 5 || mode > 7) {
    sntlv_add_bin(msg, cap, TLV_ERRTEXT, static_cast<int>(std::strlen(kBadMode)), kBadMode);
    uint8_t no = 1;
    return replyBytes(msg, cap, &no, 1);
  }
  // Every accepted mode enables Wi-Fi, even mode 0, whose menu event is MENU_OFF.
  set_wifi_values(1, mode);
  apply_wifi_settings();
  // On a cold boot these modes post MENU_ON_RC_ONLY first, through the immediate poster, which
  // writes the run ring even during a resume. The event of the mode follows through the ordinary
  // poster, which may defer it. Mode 7 thus gives MENU_ON_RC_ONLY, then MENU_ON_SMART.
  if ((mode == 4 || mode == 7) && get_boot_type() == kColdBoot) {
    dwfr_wifman_sm_post_event(MENU_ON_RC_ONLY);
  }
  wfr_wifman_sm_post_event(wifi_menu_event_for(1, mode));
  return stateReply(msg, cap);
}

int KQsetWE(uint8_t* msg, int, int cap, int) {
  uint8_t enable = 0;
  if (!argByte(msg, &enable)) {
    return MSG_DROP;
  }
  // The mode is kept, so switching off and on returns to it: with mode 6 stored, 0 posts MENU_OFF
  // and 1 posts MENU_ON_RC_BLE. wifi_menu_event reads these values, so they are set first.
  set_wifi_values(enable, get_wifi_mode());
  char from[kFromMax];
  if (wl_trace()) {
    qvDebugPrint("/fr%-8s:WE%%%02x Set Wifi Enable\n", wl_from(msg, from, sizeof from), enable);
  }
  wfr_wifman_sm_post_event(wifi_menu_event());
  apply_wifi_settings();
  if (enable != 0) {
    set_status(STS_ACTIVITY);
  }
  return stateReply(msg, cap);
}

int KQsetNE(uint8_t* msg, int, int cap, int) {
  uint8_t value = 0;
  if (!argByte(msg, &value)) {
    return MSG_DROP;
  }
  // Values above 2 are kept but start nothing, and are answered with {0} as well.
  set_netenable(value);
  char from[kFromMax];
  if (wl_trace()) {
    qvDebugPrint("/fr%-8s:NE Network Enable %s(%02x)\n", wl_from(msg, from, sizeof from),
                 netEnableName(value), value);
  }
  uint8_t ok = 0;
  return replyBytes(msg, cap, &ok, 1);
}

int KQgetQV(uint8_t* msg, int, int cap, int) {
  int menu = smart_menu_check();
  uint8_t rsp[11] = {0,
                     get_wifi_enable(),
                     get_wifi_mode(),
                     0,
                     0,
                     0,
                     0,
                     pair_type(),
                     static_cast<uint8_t>(menu),
                     wirelessHexByte("count_nonble"),
                     wirelessHexByte("count_bleapp")};
  qv_store_be32(rsp + 3, status_low());
  char from[kFromMax];
  if (wl_trace()) {
    qvDebugPrint("/fr%-8s:qv%%%02x%02x pair=%s menu=%s status=%08x [sts2=%08x feat=%08x]\n",
                 wl_from(msg, from, sizeof from), rsp[1], rsp[2], pair_type_name(pair_type()),
                 menu != 0 ? "Smart" : "Classic", status_low(), status_high(), feat);
  }
  return replyBytes(msg, cap, rsp, sizeof rsp);
}

int BTsetAP(uint8_t* msg, int, int cap, int) {
  uint8_t request = 0;
  if (!argByte(msg, &request)) {
    return MSG_DROP;
  }
  uint8_t b9 = static_cast<uint8_t>(if_status(STS_AP_UP));
  const char* name = "unknown";
  // The second byte starts as the access point's present state, which menu and unknown requests
  // return. On and off replace it with the state asked for, since their event has only been
  // queued.
  uint8_t rsp[2] = {0, b9};
  switch (request) {
    case kApOn: {
      name = "IFMODES_ON";
      wfr_wifman_sm_post_event(BT_REQ_AP_ON);
      uint8_t count = get_app_assoc_count();
      // The app is asking, so the count must not stay 0: 0 becomes 1, while 3 stays 3.
      uint8_t value = count != 0 ? count : 1;
      set_csi_key(CSI_APP_ASSOCIATED_COUNT, 1, &value);
      set_status(STS_APP_IN_FOCUS);
      clr_status(STS_APP_TRAFFIC);
      rsp[1] = 1;
      break;
    }
    case kApOff:
      name = "IFMODES_OFF";
      // Off is posted as the no-traffic event rather than MENU_OFF, and the stored enable and mode
      // stay as they are.
      wfr_wifman_sm_post_event(TIMEOUT_NO_TRAFFIC);
      rsp[1] = 0;
      break;
    case kSmartMenuNormal:
      name = "SMART_MENU_NORMAL";
      // apply_wireless_state treats "0" like a missing item, while "1" makes it clear
      // STS_SMART_MENU. This handler does not touch that bit itself.
      conf_set(CONF_WIRELESS, "smart_menu_classic", "0");
      break;
    case kSmartMenuForceClassic:
      name = "SMART_MENU_FORCE_CLASSIC";
      conf_set(CONF_WIRELESS, "smart_menu_classic", "1");
      break;
    default:
      break;
  }
  char from[kFromMax];
  if (wl_trace()) {
    qvDebugPrint("/fr%-8s:AP BLE (or NRA) Requests %s\n", wl_from(msg, from, sizeof from), name);
  }
  return replyBytes(msg, cap, rsp, sizeof rsp);
}
