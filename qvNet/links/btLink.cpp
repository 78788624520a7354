/*
 * Builds the commands for the Bluetooth manager and turns its notices into Wi-Fi state machine
 * events and status bits. Most commands take one path: a local buffer is started, the command's
 * elements are added, and finishAndSend closes, validates and sends it; "BD" goes through
 * net_send_request instead. The handlers that need an element check for it and drop the message
 * when it is missing. Notices used up here return MSG_DROP, while the radio reset messages return
 * MSG_FORWARD.
 */
#include "btLink.h"

#include <cstring>

#include "accessoryMsg.h"
#include "analytics.h"
#include "csiRedact.h"
#include "identity.h"
#include "netConf.h"
#include "netIo.h"
#include "netStatus.h"
#include "pairing.h"
#include "qvByteOrder.h"
#include "qvLog.h"
#include "qvMailboxes.h"
#include "qvMsg.h"
#include "qvTLcmds.h"
#include "qvTlv.h"
#include "wifiState.h"
#include "wifman.h"

namespace {

// Stays 0 until set_bt_sensor_count is called; BTsendBI reads it for its paired flag.
uint8_t g_sensorCount = 0;

// What the Bluetooth manager's notices and answers carry.
enum { kSrc, kArg, kRar, kSlots };
// The rows follow the enum above, because elements are picked by that index.
constexpr qvTlvPolicy kPolicy[kSlots] = {
    {TLV_SRC, 0, TLV_NAME_MAX, "tlvsrc != NULL"},
    {TLV_CMDARG, 0, TLV_VALUE_MAX, "tlvarg != NULL"},
    {TLV_RSPARG, 0, TLV_VALUE_MAX, "tlvrar != NULL"},
};

// Indexed by the IFMODES value itself, so the order of the names must match those values. kBxNames
// depends on BxCode in the same way.
const char* const kIfModeNames[] = {"IFMODES_NC",        "IFMODES_ON",        "IFMODES_ON_NET",
                                    "IFMODES_OFF",       "IFMODES_BOUNCE_UP", "IFMODES_ON_PAIR",
                                    "IFMODES_BOUNCE_IF", "IFMODES_ON_RC"};
const char* const kBxNames[] = {"BX_PAIR_CANCEL_TURN_OFF", "BX_PAIR_CANCEL_LEAVE_ON", "BX_PAIR_UNUSED",
                                "BX_PAIR_PERIPHERAL_DONE", "BX_END"};

template <size_t N>
const char* nameOf(const char* const (&names)[N], unsigned v) {
  // The table size comes from the array type, so a new name needs no change here. In kBxNames code
  // 4 gives "BX_END" and code 5 gives "?".
  return v < N ? names[v] : "?";
}

// A "User Configuration" item as an element; empty when the item is absent.
int addItem(uint8_t* obuf, int type, const char* name) {
  const char* text = conf_get(CONF_USER, name);
  // An absent item has length 0 and still adds its element, so the receiver finds every element of
  // the command.
  int n = text != nullptr ? static_cast<int>(strnlen(text, QVMSG_MAX)) : 0;
  if (sntlv_add_bin(obuf, QVMSG_MAX, type, n, text) == 0) {
    return -1;
  }
  return 0;
}

int addName(uint8_t* obuf, int type, const char* name) {
  // Returns 0 for success, whereas the sntlv_add calls return 0 for failure. That is why the
  // chains below mix == 0 and != 0.
  return sntlv_add_bin(obuf, QVMSG_MAX, type, static_cast<int>(std::strlen(name)), name) == 0 ? -1 : 0;
}

// Ends a command begun in obuf, validates it and hands it to "/to_ble".
int finishAndSend(uint8_t* obuf, bool built) {
  // The chain stops at the first failure, so nothing is appended to a message that is already
  // incomplete. The end marker has to come last.
  built = built && addName(obuf, TLV_SRC, QVMBOXtoQVNET) == 0 && addName(obuf, TLV_DST, QVMBOXtoBLE) == 0 &&
          sntlv_add_dat(obuf, QVMSG_MAX, TLV_EE, 0, 0) != 0;
  // A failed build and a failed validation end alike: logged, refused and not sent.
  if (!built || tlv_validate(obuf) != 0) {
    qvAssertLog(__FILE__, __func__, __LINE__, "0 == tlv_validate(obuf)");
    return NET_REFUSED;
  }
  const int len = sntlv_msg_len(obuf, QVMSG_MAX);
  if (qvDebugDumpOn(ACC_TAG_SENT)) {
    csi_hexprint(s_dmsgstr[ACC_TAG_SENT], 0, obuf, len);
  }
  int rc = net_send(QVMBOXtoBLE, obuf, len);
  // Only a missing mailbox is logged here; other results go back to the caller as they are.
  if (rc == NET_NO_MAILBOX) {
    qvAssertLog(__FILE__, __func__, __LINE__, "qvMbox_txopen(\"/to_ble\", &txqTo) == 0");
  }
  return rc;
}

int sendCommand(const char* code, const uint8_t* arg, int argLen) {
  uint8_t obuf[QVMSG_MAX];
  // The header must be set up before the first element is added. A command without data still
  // carries an empty TLV_CMDARG.
  sntlv_msg_init(obuf, sizeof obuf, CAT_BLE_CMD);
  bool built =
      addName(obuf, TLV_CMD, code) == 0 && sntlv_add_bin(obuf, QVMSG_MAX, TLV_CMDARG, argLen, arg) != 0;
  return finishAndSend(obuf, built);
}

bool sourceOf(const uint8_t* msg, AccSource* src) {
  // The source is read only after its element is known to be present.
  if (!SNTLV_REQUIRE(qvTlvRead(msg, kPolicy).slot, sntlv_row(kSrc))) {
    return false;
  }
  acc_source(msg, src);
  return true;
}

bool argByte(const uint8_t* msg, uint8_t* out) {
  const qvTlvRead in(msg, kPolicy);
  // An empty argument fails instead of reading as 0, which the callers would take for a real
  // value; out is then left untouched.
  if (!SNTLV_REQUIRE(in.slot, sntlv_row(kArg)) || in[kArg].len < 1) {
    return false;
  }
  *out = in[kArg].value[0];
  return true;
}

void postMenuEvent() {
  wfr_wifman_sm_post_event(wifi_menu_event());
}

}  // namespace

void set_bt_sensor_count(uint8_t count) {
  g_sensorCount = count;
}

uint8_t bt_sensor_count() {
  return g_sensorCount;
}

int BTsendBP() {
  QV_DMSG_TAG_T(32, ACC_TOPIC, QVMBOXtoBLE, "BP BLE Pair\n");
  return sendCommand("BP", nullptr, 0);
}

int BTsendBD() {
  QV_DMSG_TAG_T(32, ACC_TOPIC, QVMBOXtoBLE, "BD Request BLE Sensor Pair\n");
  qvmsg_iobuf io;
  io.size = QVMSG_MAX;
  qvmsg_build(&io, "BD", nullptr, 0, CAT_BLE_CMD);
  return net_send_request(&io, QVMBOXtoQVNET, QVMBOXtoBLE, ACC_TAG_SENT);
}

int BTsendBX(uint8_t code) {
  QV_DMSG_TAG_T(32, ACC_TOPIC, QVMBOXtoBLE, "BX BLE Cancel Pair (%s)\n", nameOf(kBxNames, code));
  return sendCommand("BX", &code, 1);
}

int BTsendBI(uint8_t rc_request, uint8_t ap_request, uint8_t bt_request) {
  QV_DMSG_TAG_T(32, ACC_TOPIC, QVMBOXtoBLE, "BI BLE set Interface-%s\n", nameOf(kIfModeNames, bt_request));
  // Known sensors count as paired even when STS_BT_PAIRED is clear.
  const bool paired = if_status(STS_BT_PAIRED) != 0 || g_sensorCount > 0;
  // The access point request goes first on the wire, although it is the second parameter.
  // BTsendBI(1, 3, 2) with nothing paired and no sensors sends {3, 1, 2, 0}.
  const uint8_t arg[4] = {ap_request, rc_request, bt_request, static_cast<uint8_t>(paired ? 1 : 0)};
  uint8_t obuf[QVMSG_MAX];
  sntlv_msg_init(obuf, sizeof obuf, CAT_BLE_CMD);
  // A failed addItem clears built, so the command is refused as a whole rather than sent without
  // one of its elements.
  bool built = addName(obuf, TLV_CMD, "BI") == 0 && sntlv_add_bin(obuf, QVMSG_MAX, TLV_CMDARG, 4, arg) != 0 &&
               addItem(obuf, TLV_APSSID, "ssidprimary") == 0 &&
               addItem(obuf, TLV_APPASS, "passphrase") == 0 && addItem(obuf, TLV_RCSSID, "rcssid") == 0 &&
               addItem(obuf, TLV_RC_MAC, "rcmacadd") == 0;
  return finishAndSend(obuf, built);
}

int BTsendDB() {
  uint8_t arg[8];
  // The byte order is fixed whatever the processor: level 0x10 is sent as 10 00 00 00.
  qv_store_le32(arg, g_debug_level);
  qv_store_le32(arg + 4, g_debug);
  return sendCommand("DB", arg, sizeof arg);
}

// The answer is only logged; no event or status depends on it.
int BTrspBD(uint8_t* msg, int, int, int) {
  const qvTlvRead in(msg, kPolicy);
  if (!SNTLV_REQUIRE(in.slot, sntlv_row(kRar))) {
    return MSG_DROP;
  }
  // An answer without its status byte acknowledges nothing.
  const bool nak = in[kRar].len < 1 || in[kRar].value[0] == 1;
  QV_DMSG_AT(32, "BTrspBD", "%s", nak ? "BD NAK\n" : "BD ACK\n");
  return MSG_DROP;
}

int BTsetBE(uint8_t* msg, int, int, int) {
  AccSource src;
  if (!sourceOf(msg, &src)) {
    return MSG_DROP;
  }
  if (qvDebugOnTopic(32, ACC_TOPIC)) {
    qvDebugPrint("/fr%-8s:BE BLE Connects\n", src.peer());
  }
  wfr_wifman_sm_post_event(BT_CONNECTS);
  return MSG_DROP;
}

int BTsetPZ(uint8_t* msg, int, int, int) {
  AccSource src;
  uint8_t result = 0;
  // The source is checked first, and a notice without a result byte posts neither success nor
  // failure.
  if (!sourceOf(msg, &src) || !argByte(msg, &result)) {
    return MSG_DROP;
  }
  if (qvDebugOnTopic(32, ACC_TOPIC)) {
    qvDebugPrint("/fr%-8s:PZ BLE Pair Result...%s\n", src.peer(), result != 0 ? "SUCCESS" : "FAIL");
  }
  if (result == 1) {
    // The key is set before the success event is posted, so it is in place when that event is
    // handled.
    pair_set_key(pair_app_pin());
    wfr_wifman_sm_post_event(BT_PAIR_SUCCESS);
    // Models whose app pairing needs no key exchange finish it here.
    if ((common_features & 1u) == 0) {
      wfr_wifman_sm_post_event(AP_KX7_OK);
    }
  } else {
    wfr_wifman_sm_post_event(BT_PAIR_FAIL);
  }
  return MSG_DROP;
}

int BTsetBA(uint8_t* msg, int, int, int) {
  AccSource src;
  uint8_t level = 0;
  if (!sourceOf(msg, &src) || !argByte(msg, &level)) {
    return MSG_DROP;
  }
  const char* name = level == 1 ? "Active" : level == 2 ? "Superactive" : "Inactive";
  if (qvDebugOnTopic(32, ACC_TOPIC)) {
    qvDebugPrint("/fr%-8s:BA BLE reports %d(%s)\n", src.peer(), level, name);
  }
  // Two status bits hold the level: both clear for inactive, STS_BLE_VERY_ACTIVE alone for 1, both
  // set for 2. Each branch writes both, so a step from 2 down to 1 leaves no stale bit.
  if (level == 1) {
    set_status(STS_BLE_VERY_ACTIVE);
    clr_status(STS_BLE_ACTIVE);
  } else if (level == 2) {
    set_status(STS_BLE_VERY_ACTIVE);
    set_status(STS_BLE_ACTIVE);
    // Only level 2 also marks general activity, and the lower levels do not clear that mark here.
    set_status(STS_ACTIVITY);
  } else {
    clr_status(STS_BLE_VERY_ACTIVE);
    clr_status(STS_BLE_ACTIVE);
  }
  return MSG_DROP;
}

int BTfwdRB(uint8_t*, int, int, int) {
  // The message itself is neither read nor changed, so no element is required before it is
  // forwarded.
  anal_set_count(ANL_BLE_RESET_CNT, 0);
  return MSG_FORWARD;
}

int ATfwdRR(uint8_t*, int, int, int) {
  anal_set_count(ANL_ATH_RESET_CNT, 0);
  return MSG_FORWARD;
}

int BTrspRB(uint8_t*, int, int, int) {
  // Bluetooth off is posted first; the menu event after it brings back what the wireless settings
  // ask for.
  wfr_wifman_sm_post_event(NETW_WANTS_BT_OFF);
  postMenuEvent();
  return MSG_FORWARD;
}

int ATsetWW(uint8_t*, int, int, int) {
  // With Wi-Fi disabled there is nothing to restart, so the notice ends here without events.
  if (get_wifi_enable() == 0) {
    return MSG_DROP;
  }
  // MENU_OFF precedes the menu event, so the configured mode is entered again from the off state.
  wfr_wifman_sm_post_event(MENU_OFF);
  postMenuEvent();
  return MSG_DROP;
}
