/*
 * Runs one pairing at a time, with g_type as the slot that is taken or free. KQsetPD takes the
 * slot, stores who asked and posts an event to the Wi-Fi state machine; for an app, BTrspBP later
 * receives the PINs and answers that requester through RTsendPDrsp. KQsetKX and PRBsetKX handle
 * the app's finish by posting events and leave the slot taken; RTsendPZ reports the outcome and
 * frees it. The requester and the key outlive the slot. The remaining functions keep the pairing
 * and smart menu settings in step with the status bits.
 */
#include "pairing.h"

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "analytics.h"
#include "configuration.h"
#include "csiStore.h"
#include "generic/ResponseGeneric.pb-c.h"
#include "identity.h"
#include "netConf.h"
#include "netIo.h"
#include "netNotices.h"
#include "netStatus.h"
#include "qvByteOrder.h"
#include "qvLog.h"
#include "qvMailboxes.h"
#include "qvTLcmds.h"
#include "qvTlv.h"
#include "wifiState.h"
#include "wifman.h"
#include "wirelessManagement/RequestPairingFinish.pb-c.h"
#include "wirelessMsg.h"

namespace {

// Mailbox names of the system are short; a requester that does not fit is
// refused rather than cut to a name that belongs to nobody.
constexpr int kRequesterMax = 64;
// Model pairing flags (common_features).
constexpr uint32_t kFlagSmartAlways = 1u << 0;
constexpr uint32_t kFlagPinsOne = 1u << 1;
// "KX" steps.
constexpr uint8_t kKxStart = 1;
// A pairing PIN (the Bluetooth one is also the key) as log lines show it.
constexpr const char kPinShown[] = "***";

// What the requests and the Bluetooth side's answer carry.
enum { kSrc, kArg, kCfg, kRsp, kSlots };
// The rows are indexed by the enum above, so both must keep the same order. Three handlers share
// the table and each checks just the slots it needs; other slots may be empty.
constexpr qvTlvPolicy kPolicy[kSlots] = {
    {TLV_SRC, 0, TLV_NAME_MAX, "tlv_find(msg, TLV_SRC) != nullptr"},
    {TLV_CMDARG, 0, TLV_VALUE_MAX},
    {TLV_CFG_ALLOWED, 0, TLV_VALUE_MAX},
    {TLV_RSPARG, 0, TLV_VALUE_MAX, "rsp != nullptr"},
};

// Anything but PAIR_NONE makes KQsetPD refuse a new pairing.
uint8_t g_type = PAIR_NONE;
char g_requester[kRequesterMax] = "";
uint32_t g_btPin = 0;
uint32_t g_appPin = 0;
uint32_t g_key = 0;

int reply1(uint8_t* msg, int cap, uint8_t status) {
  return sntlv_add_bin(msg, cap, TLV_RSPARG, 1, &status);
}

void setKey8(int key, uint8_t value) {
  set_csi_key(key, 1, &value);
}

void postSmartMenu(bool smart) {
  conf_set(CONF_WIRELESS, "smart_menu", smart ? "1" : "0");
}

// The mailbox that receives the "PD" answer: the 0x4F element when the
// request has one, else its source. False when neither gives a usable name.
bool requesterOf(const qvTlvRead<kSlots>& in, char* out) {
  // A 0x4F element that is present but unusable is not replaced by the source: the request is
  // refused.
  const qvTlvSlot& e = in[kCfg].value != nullptr ? in[kCfg] : in[kSrc];
  if (e.value == nullptr) {
    return false;
  }
  int n = e.len;
  const uint8_t* v = e.value;
  // Trailing zeros are taken as terminators: the 5 bytes "/app" plus a zero give a length of 4. A
  // zero inside the name is refused below, since the name would end there as a C string.
  while (n > 0 && v[n - 1] == 0) {
    --n;
  }
  // 63 characters are the most that fit, because out also needs its terminator.
  if (n <= 0 || n >= kRequesterMax || std::memchr(v, 0, static_cast<size_t>(n)) != nullptr) {
    return false;
  }
  std::memcpy(out, v, static_cast<size_t>(n));
  out[n] = '\0';
  return true;
}

}  // namespace

const char* pair_type_name(uint8_t type) {
  switch (type) {
    case PAIR_NONE:
      return "NONE";
    case PAIR_APP:
      return "APP";
    case PAIR_RC:
      return "RC";
    default:
      return "SENSOR";
  }
}

int KQsetPD(uint8_t* msg, int, int cap, int) {
  const qvTlvRead in(msg, kPolicy);
  const uint8_t* arg = in[kArg].value;
  const int len = in[kArg].len;
  if (!SNTLV_REQUIRE(in.slot, sntlv_row(kSrc)) || !QV_CHECK(arg != nullptr && len >= 2)) {
    return MSG_DROP;
  }
  uint8_t type = arg[1];
  QV_DMSG_T(32, 0x1000, "PD %s Pairing Request...\n", pair_type_name(type));
  // Tested before the requester is looked at, so a second request leaves the running pairing and
  // its stored requester untouched.
  if (g_type != PAIR_NONE) {
    QV_DMSG_T(32, 0x1000, "PD NAK the new %s Pairing Request.  We are already pairing %s.\n",
              pair_type_name(type), pair_type_name(g_type));
    return reply1(msg, cap, 1);
  }
  // A type that starts no pairing must not hold the pairing slot.
  if (type != PAIR_APP && type != PAIR_RC && type != PAIR_SENSOR) {
    QV_DMSG(16, "PD NAK unknown pairing type %d\n", type);
    return reply1(msg, cap, 1);
  }
  char requester[kRequesterMax];
  if (!requesterOf(in, requester)) {
    QV_DMSG(16, "PD NAK: no mailbox for the answer\n");
    return reply1(msg, cap, 1);
  }
  // Nothing is stored until all refusals are behind, and the state is complete before an event is
  // posted, so the handling of that event finds the new type.
  std::memcpy(g_requester, requester, sizeof g_requester);
  g_type = type;
  setKey8(CSI_REQUESTED_PAIR_TYPE, type);
  setKey8(CSI_AP_PAIRING_STATE, PAIR_STARTED);
  // The default case can only be PAIR_APP, since the check above lets three types through and the
  // other two have their own case.
  switch (type) {
    case PAIR_RC:
      wfr_wifman_sm_post_event(MENU_PAIR_RC);
      return reply1(msg, cap, 0);
    case PAIR_SENSOR:
      clr_status(STS_BT_SENSOR_PAIRED);
      wfr_wifman_sm_post_event(MENU_PAIR_SENSOR);
      return reply1(msg, cap, 0);
    default:
      // Answered once the Bluetooth side reports the PINs.
      clr_status(STS_BT_SENSOR_PAIRED);
      wfr_wifman_sm_post_event(MENU_PAIR_APP);
      return MSG_DROP;
  }
}

// Frees the slot for a sensor pairing only; an app or remote control pairing keeps it until
// RTsendPZ. The cancel event is posted and 0 answered even when nothing is being paired.
int KQsetPX(uint8_t* msg, int, int cap, int) {
  QV_DMSG_T(32, 0x1000, "PX Cancel Pair. Type=%02x\n", g_type);
  if (g_type == PAIR_SENSOR) {
    setKey8(CSI_AP_PAIRING_STATE, PAIR_CANCELLED);
    g_type = PAIR_NONE;
  }
  wfr_wifman_sm_post_event(MENU_PAIR_CANCEL);
  return reply1(msg, cap, 0);
}

int RTsendPZ(uint8_t status) {
  setKey8(CSI_AP_PAIRING_STATE, status);
  if (status == PAIR_SUCCEEDED) {
    uint32_t now = static_cast<uint32_t>(std::time(nullptr));
    // The time is stored low byte first whatever the byte order of the processor: 0x01020304
    // becomes 04 03 02 01.
    uint8_t le[4] = {static_cast<uint8_t>(now), static_cast<uint8_t>(now >> 8),
                     static_cast<uint8_t>(now >> 16), static_cast<uint8_t>(now >> 24)};
    set_csi_key(CSI_AP_PAIRED_TIME, sizeof le, le);
  }
  uint8_t arg[4] = {status, get_wifi_enable(), get_wifi_mode(), g_type};
  QV_DMSG_T(32, 0x1000, "PZ%%%02x%02x%02x%02x %s %s %s\n", arg[0], arg[1], arg[2], arg[3],
            pair_type_name(g_type), if_status(STS_PAIR_OK) ? "pair success" : "pair attempt failed",
            QVMBOXtoWIF);
  int rc = wl_send("PZ", arg, sizeof arg, CAT_RTOS_CMD, QVMBOXtoWIF);
  // Comes after the message is built, because the type is its fourth byte. The slot is freed
  // whatever wl_send returns, so a failed send does not block the next pairing.
  g_type = PAIR_NONE;
  return rc;
}

int RTsendPDrsp(uint8_t status, int pin_len, uint32_t pin) {
  // Empty until a first "PD" has been accepted, and again after pairing_reset.
  if (g_requester[0] == '\0') {
    QV_DMSG(16, "PD answer without a requester: not sent\n");
    return -1;
  }
  uint8_t arg[2] = {1, g_type};
  uint8_t rsp[5] = {status, 0, 0, 0, 0};
  qv_store_be32(rsp + 1, pin);
  // Only a pin_len of 4 sends the PIN: 1234 (0x4D2) with status 0 goes out as {0, 0, 0, 0x04,
  // 0xD2}. With another length the answer is the status byte alone, as the refusals use it.
  WlElem extra[1] = {{TLV_RSPARG, rsp, pin_len == 4 ? 5 : 1}};
  return wl_send("PD", arg, sizeof arg, CAT_RTOS_RSP, g_requester, extra, 1);
}

// Returns MSG_DROP on each path, because the result travels in a separate "PD" message to the
// stored requester and not as a reply to this one.
int BTrspBP(uint8_t* msg, int, int, int) {
  const qvTlvRead in(msg, kPolicy);
  const uint8_t* v = in[kRsp].value;
  const int n = in[kRsp].len;
  if (!SNTLV_REQUIRE(in.slot, sntlv_row(kRsp))) {
    return MSG_DROP;
  }
  if (n < 1) {
    qvAssertLog(__FILE__, __func__, __LINE__, "tlv_elem_len(rsp) >= 1");
    return MSG_DROP;
  }
  // A refusal may be a single byte, so it has to be recognised before the length of 9 is demanded.
  if (v[0] == 1) {
    QV_DMSG_T(32, 0x1000, "BP NAK\n");
    RTsendPDrsp(1, 0, 0);
    return MSG_DROP;
  }
  // An answer without both PINs cannot be passed on: the requester is
  // refused instead of waiting for an answer that never comes.
  if (!QV_CHECK(n == 9)) {
    RTsendPDrsp(1, 0, 0);
    return MSG_DROP;
  }
  // Byte 0 is the status, bytes 1 to 4 hold the Bluetooth PIN and bytes 5 to 8 the app PIN, low
  // byte first. The PIN goes on to the requester high byte first, so the order is turned on the
  // way.
  g_btPin = qv_load_le32(v + 1);
  g_appPin = qv_load_le32(v + 5);
  // On models with this flag both reported PINs are replaced by 1. This must come before g_key is
  // set, so that the key and the "PD" answer carry the same value.
  if (common_features & kFlagPinsOne) {
    g_btPin = 1;
    g_appPin = 1;
  }
  g_key = g_btPin;
  // The PINs are the pairing passkeys: the line shows them masked.
  QV_DMSG_T(32, 0x1000, "BP BLE Pairing Started (ble_pin=%s app_pin=%s) sn=%.16s\n", kPinShown, kPinShown,
            g_identity.camera_sn);
  RTsendPDrsp(0, 4, g_btPin);
  return MSG_DROP;
}

// Steps 0 and 4 finish with success, 2 and 6 with failure; 4 and 6 may also bring a phone name. An
// unknown step changes nothing but is still answered with the key.
int KQsetKX(uint8_t* msg, int, int cap, int) {
  const qvTlvRead in(msg, kPolicy);
  const uint8_t* arg = in[kArg].value;
  const int len = in[kArg].len;
  if (!QV_CHECK(arg != nullptr && len >= 2)) {
    return MSG_DROP;
  }
  uint8_t step = arg[0];
  bool menu = arg[1] != 0;
  switch (step) {
    case kKxStart:
      QV_DMSG_T(32, 0x1000, "KX Key Exchange Start (%s) key=%s\n", menu ? "BLE+APP" : "APP-ONLY", kPinShown);
      break;
    case 0:
    case 4:
      // The flag selects the smart menu whatever the request says. Without it the request's menu
      // byte decides, and AP_KX_BLE_OFF is posted just for the classic menu.
      if (common_features & kFlagSmartAlways) {
        postSmartMenu(true);
        wfr_wifman_sm_post_event(AP_KX7_OK);
        wfr_wifman_sm_post_event(AP_KX_BLE_OFF);
      } else if (menu) {
        postSmartMenu(true);
        wfr_wifman_sm_post_event(AP_KX7_OK);
      } else {
        postSmartMenu(false);
        wfr_wifman_sm_post_event(AP_KX1_OK);
        wfr_wifman_sm_post_event(AP_KX_BLE_OFF);
      }
      anal_set_count(ANL_APP_PAIR_OK_WIFI, 1);
      QV_DMSG_T(32, 0x1000, "KX(wifi) Key Exchange Finish OK (%s) key=%s\n",
                menu ? "Use Smart Menu" : "Use Classic Menu", kPinShown);
      break;
    case 2:
    case 6:
      QV_DMSG_T(32, 0x1000, "KX(wifi) Key Exchange Finish FAIL (%s) key=%s\n",
                menu ? "Use Smart Menu" : "Use Classic Menu", kPinShown);
      wfr_wifman_sm_post_event(AP_KX_FAIL);
      wfr_wifman_sm_post_event(AP_KX_BLE_OFF);
      break;
    default:
      break;
  }
  if ((step == 4 || step == 6) && len >= 3 && arg[2] > 0) {
    int present = len - 3;
    // The name length given by the sender is limited to the bytes that are there: arg[2] of 10 in
    // an argument of 8 bytes gives 5.
    int n = arg[2] < present ? arg[2] : present;
    QVsendCI(CSI_PHONE_NAME, static_cast<uint32_t>(n), arg + 3);
  }
  uint8_t rsp[7] = {0, 4, 0, 0, 0, 0, static_cast<uint8_t>(if_status(STS_APP_PAIRING))};
  // The key fills bytes 2 to 5, high byte first; byte 6 tells whether STS_APP_PAIRING is set.
  qv_store_be32(rsp + 2, g_key);
  return sntlv_add_bin(msg, cap, TLV_RSPARG, sizeof rsp, rsp);
}

int PRBsetKX(const uint8_t* request, int len, uint8_t* out, int cap) {
  Generic__ResponseGeneric response = GENERIC__RESPONSE_GENERIC__INIT;
  // A negative length would turn into a huge size_t, so it is not unpacked and is handled as an
  // ill-formed request.
  WirelessManagement__RequestPairingFinish* finish =
      len >= 0
          ? wireless_management__request_pairing_finish__unpack(nullptr, static_cast<size_t>(len), request)
          : nullptr;
  if (finish != nullptr) {
    const char* phone = finish->phonename != nullptr ? finish->phonename : "";
    set_csi_key(CSI_PHONE_NAME, static_cast<uint32_t>(std::strlen(phone)), phone);
    if (finish->result == WIRELESS_MANAGEMENT__ENUM_PAIRING_FINISH_STATE__SUCCESS) {
      conf_set(CONF_WIRELESS, "smart_menu", "1");
      wfr_wifman_sm_post_event(AP_KX7_OK);
      anal_set_count(ANL_APP_PAIR_OK_BLE, 1);
      QV_DMSG_T(32, 0x1000, "KX(ble) Pair Finish OK (Use Smart Menu) phone=%s\n", qvLogEscape(phone).c_str());
    } else {
      wfr_wifman_sm_post_event(AP_KX_FAIL);
      wfr_wifman_sm_post_event(AP_KX_BLE_OFF);
      QV_DMSG_T(32, 0x1000, "KX(ble) Pair FAIL. phone=%s\n", qvLogEscape(phone).c_str());
    }
    // phone points into this message, so it must stay allocated until the log lines above are
    // done.
    wireless_management__request_pairing_finish__free_unpacked(finish, nullptr);
    // Success here means that the request could be read; a finish that reports a failed pairing
    // gets it too.
    response.result = ENUM_RESULT_GENERIC__RESULT_SUCCESS;
  } else {
    QV_DMSG(16, "ERROR-invalid protobuf=KX\n");
    set_csi_key(CSI_PHONE_NAME, 10, "UnknownPho");
    wfr_wifman_sm_post_event(AP_KX_FAIL);
    wfr_wifman_sm_post_event(AP_KX_BLE_OFF);
    QV_DMSG_T(32, 0x1000, "KX(ble) Pair FAIL. phone=%s\n", "UnknownPho");
    response.result = ENUM_RESULT_GENERIC__RESULT_ILL_FORMED;
  }
  size_t size = generic__response_generic__get_packed_size(&response);
  // By now the settings are written and the events posted, so -1 concerns the answer alone.
  if (out == nullptr || cap < 0 || size > static_cast<size_t>(cap)) {
    return -1;
  }
  return static_cast<int>(generic__response_generic__pack(&response, out));
}

void ble_pair() {
  const char* v = conf_get(CONF_WIRELESS, "ble_pair");
  // Written only when the value differs, which spares the configuration a needless write.
  if (v == nullptr || std::strcmp(v, "1") != 0) {
    conf_set(CONF_WIRELESS, "ble_pair", "1");
  }
}

void net_pair() {
  const char* v = conf_get(CONF_WIRELESS, "net_pair");
  if (v == nullptr || std::strcmp(v, "1") != 0) {
    conf_set(CONF_WIRELESS, "net_pair", "1");
  }
  // Unlike the setting, the status bit and the event are repeated on each call.
  set_status(STS_NET_PAIRED);
  wfr_wifman_sm_post_event(MENU_ON_NETWORK);
}

int smart_menu_check() {
  const char* smart = conf_get(CONF_WIRELESS, "smart_menu");
  const char* classic = conf_get(CONF_WIRELESS, "smart_menu_classic");
  // The text is read as hexadecimal and cut to its low byte: "1" gives 1, while "100" (0x100)
  // gives 0. The classic setting is compared in full and overrides the menu.
  unsigned long menu = smart != nullptr ? std::strtoul(smart, nullptr, 16) & 0xff : 0;
  if (classic != nullptr && std::strtoul(classic, nullptr, 16) == 1) {
    menu = 0;
  }
  if (menu != 0) {
    set_status(STS_SMART_MENU);
  } else {
    clr_status(STS_SMART_MENU);
  }
  return static_cast<int>(menu);
}

uint8_t pair_type() {
  return g_type;
}

uint8_t get_pair_kind() {
  return g_type;
}

uint32_t pair_key() {
  return g_key;
}

// Changes the key that KQsetKX answers with; the stored PINs stay as they are.
void pair_set_key(uint32_t key) {
  g_key = key;
}

uint32_t pair_app_pin() {
  return g_appPin;
}

const char* pair_requester() {
  return g_requester;
}

void pairing_reset() {
  g_type = PAIR_NONE;
  g_requester[0] = '\0';
  g_btPin = 0;
  g_appPin = 0;
  g_key = 0;
}
