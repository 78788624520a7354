/*
 * Exchanges Wi-Fi commands and notices with the mailbox QVMBOXtoATH. The senders gather
 * configuration items, CSI values and identity data into elements and pass them to at_send. The
 * handlers read a message through a policy table, drop it when a required element is absent, and
 * turn its bytes into status bits, CSI keys and events for the state machines. Their return value
 * settles the message's fate: MSG_DROP ends it here, MSG_FORWARD lets it travel on. The two
 * association counters are plain globals without a lock, so the handlers and the reset belong on
 * one thread.
 */
#include "wifiLink.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "configuration.h"
#include "csiStore.h"
#include "identity.h"
#include "jsonFile.h"
#include "netHooks.h"
#include "netIo.h"
#include "netNotices.h"
#include "netRouter.h"
#include "netStatus.h"
#include "qvByteOrder.h"
#include "qvLog.h"
#include "qvMailboxes.h"
#include "qvNraSM.h"
#include "qvTLcmds.h"
#include "qvTlv.h"
#include "qvWifiWire.h"
#include "qvXevSM.h"
#include "wifiMsg.h"
#include "wifiState.h"
#include "wifman.h"

namespace {

// The camera-side mailbox that the Wi-Fi manager's connection results name.
// A remote control of the newer generation names itself with 22 characters.
constexpr int kRc2NameLen = 22;
// SSIDs are at most 32 characters; longer names are cut in the log lines.
constexpr int kSsidText = 64;

// Indexed directly by the status byte. The numbered names fill places 5 to 7, so that
// OP_UNSUPPORTED_TYPE stays at index 8 and those behind it keep theirs.
const char* const kOpNames[] = {"OP_NEVER_STARTED",    "OP_STARTED",   "OP_ABORTED",      "OP_CANCELLED",
                                "OP_COMPLETE_OK",      "OP_05",        "OP_06",           "OP_07",
                                "OP_UNSUPPORTED_TYPE", "OP_EULA_PASS", "OP_FAILED_ASSOC", "OP_BAD_PASSWORD",
                                "OP_EULA_BLOCK",       "OP_MAX",       "OP_END"};
// Checks the number of names, not their order: two swapped entries would still compile and
// mislabel the log lines.
static_assert(sizeof kOpNames / sizeof kOpNames[0] == OP_END + 1, "one name per operation status");

const char* const kModeNames[] = {"IFMODES_NC",        "IFMODES_ON",        "IFMODES_ON_NET",
                                  "IFMODES_OFF",       "IFMODES_BOUNCE_UP", "IFMODES_ON_PAIR",
                                  "IFMODES_BOUNCE_IF", "IFMODES_ON_RC",     "IFMODE_END"};
static_assert(sizeof kModeNames / sizeof kModeNames[0] == IFMODE_END + 1, "one name per interface mode");

// Raised before being stored, so the first association after a reset writes 1 to the CSI key.
uint32_t g_rcAssocCount = 0;
uint32_t g_apAssocCount = 0;

// An absent item becomes "", so the result can go into a message element without a null check.
const char* item(const char* section, const char* name) {
  const char* text = conf_get(section, name);
  return text != nullptr ? text : "";
}

// The stored text of a CSI key, "" when it has none.
const char* csiText(int key) {
  // For keys held as text: cJSON sets valuestring for string items only, and "" stands in just for
  // a missing key. The text belongs to the cJSON item, so use it before the key changes.
  const cJSON* v = get_csi_json(key);
  return v != nullptr ? v->valuestring : "";
}

void setU8(int key, uint8_t value) {
  set_csi_key(key, 1, &value);
}

// The key holds four bytes, lowest first, whatever the host's byte order: 300 is stored as 2C 01
// 00 00.
void setLe32(int key, uint32_t value) {
  uint8_t b[4];
  qv_store_le32(b, value);
  set_csi_key(key, 4, b);
}

// What the Wi-Fi manager's messages carry, in the order the handlers
// require them (the first missing one is named).
enum { kModes, kRsp, kSrc, kArg, kRcSsid, kDst, kSlots };
// The rows must stand in the order of the enum above, because handlers index the slots with its
// names. An empty element passes this table, so a handler that needs bytes checks len itself.
constexpr qvTlvPolicy kPolicy[kSlots] = {
    {TLV_MODES, 0, TLV_VALUE_MAX, "tlvwim != NULL"},     {TLV_RSPARG, 0, TLV_VALUE_MAX, "tlvrar != NULL"},
    {TLV_SRC, 0, TLV_NAME_MAX, "tlvsrc != NULL"},        {TLV_CMDARG, 0, TLV_VALUE_MAX, "tlvarg != NULL"},
    {TLV_RCSSID, 0, TLV_VALUE_MAX, "tlvrcssid != NULL"}, {TLV_DST, 0, TLV_NAME_MAX, "tlvdst != NULL"},
};

// Reads "aprssi" ("%d-%d-%d-%d", a '-' between two numbers being the
// separator) into four signed bytes; false unless all four parse.
bool apRssi(uint8_t out[4]) {
  // With "-40--50--60--70" the first '-' of each pair separates and the second is the sign, giving
  // D8 CE C4 BA. Single dashes, as in "-40-50-60-70", give -40, 50, 60, 70. The final %c catches
  // trailing text: it raises the count to 5, and the whole item is refused.
  const char* text = conf_get(CONF_USER, "aprssi");
  int v[4];
  char tail;
  if (text == nullptr || std::sscanf(text, "%d-%d-%d-%d%c", &v[0], &v[1], &v[2], &v[3], &tail) != 4) {
    return false;
  }
  for (int i = 0; i < 4; ++i) {
    out[i] = static_cast<uint8_t>(v[i]);
  }
  return true;
}

}  // namespace

// The status can come straight from a received message, so the bound is checked before indexing;
// 15 and above give "OP_UNKNOWN".
const char* op_status_name(uint8_t status) {
  return status <= OP_END ? kOpNames[status] : "OP_UNKNOWN";
}

const char* ifmode_name(uint8_t mode) {
  return mode <= IFMODE_END ? kModeNames[mode] : "IFMODE_UNKNOWN";
}

// Sends the wanted modes of both interfaces together with the names and keys they need. The access
// point's state is recorded here, at sending; ATrspWI later handles the answer for the remote
// control's side only.
int ATsendWI(uint8_t rc_mode, uint8_t ap_mode) {
  if (wifi_trace(36)) {
    qvDebugTag(QVMBOXtoATH, "WI Set Wifi Interface ap=%s rc=%s\n", ifmode_name(ap_mode),
               ifmode_name(rc_mode));
  }
  // The text is read as hexadecimal and cut to one byte: "24" means channel 36. A missing or
  // non-numeric item gives 0.
  const char* channelText = conf_get(CONF_USER, "forcechannel");
  uint8_t channel =
      channelText != nullptr ? static_cast<uint8_t>(std::strtoul(channelText, nullptr, 16) & 0xff) : 0;
  // A remote control being paired is named by the dynamic state until the
  // pairing commits it to the configuration.
  const cJSON* rcSection = json_section(SEC_USER);
  if (rc_mode == IFMODES_ON_PAIR) {
    // The pairing mode is replaced before the modes are packed below, so the receiver sees plain
    // IFMODES_ON_RC. For the message, pairing differs only in the section that rcssid and rcmacadd
    // are read from.
    rc_mode = IFMODES_ON_RC;
    rcSection = json_section(SEC_DYNAMIC_WIRELESS);
  }
  const char* rcssid = rcSection != nullptr ? json_get_string(rcSection, "rcssid") : nullptr;
  const char* rcmac = rcSection != nullptr ? json_get_string(rcSection, "rcmacadd") : nullptr;
  // Modes other than on and off leave both the CSI key and the status bit as they were.
  if (ap_mode == IFMODES_ON) {
    setU8(CSI_AP_STATE, 1);
    set_status(STS_AP_STATE_ON);
  } else if (ap_mode == IFMODES_OFF) {
    setU8(CSI_AP_STATE, 0);
    clr_status(STS_AP_STATE_ON);
  }
  // Remote control first, access point second; ATrspWI likewise finds the remote control's mode in
  // byte 0.
  uint8_t modes[2] = {rc_mode, ap_mode};
  uint8_t rssi[4];
  AtElem extra[] = {{TLV_MODES, modes, 2},
                    at_text(TLV_APSSID, item(CONF_USER, "ssidprimary")),
                    at_text(TLV_APPASS, item(CONF_USER, "passphrase")),
                    {TLV_CHANNEL, &channel, 1},
                    at_text(TLV_RCSSID, rcssid != nullptr ? rcssid : ""),
                    at_text(TLV_RC_MAC, rcmac != nullptr ? rcmac : ""),
                    {TLV_APRSSI, rssi, 4}};
  // The element list already points at rssi, which is filled only here. If that fails, a count of
  // 6 leaves out the last element, so TLV_APRSSI must stay at the end of the list.
  int count = apRssi(rssi) ? 7 : 6;
  return at_send("WI", nullptr, 0, CAT_WIFI_CMD, QVMBOXtoATH, extra, count);
}

int ATsendMD() {
  if (wifi_trace()) {
    qvDebugTag(QVMBOXtoATH, "MD set Wifi MDNS\n");
  }
  AtElem extra[] = {at_text(TLV_MDNS_SERIAL, csiText(CAMERASN)),
                    at_text(TLV_MDNS_NAME, csiText(CSI_CAMERA_NAME)),
                    at_text(TLV_MDNS_FIRMWARE, csiText(CSI_FIRMWARE_VERSION)),
                    at_text(TLV_MDNS_MODEL, csiText(CSI_MODEL_NAME)),
                    at_text(TLV_MDNS_MODEL_NUMBER, csiText(CSI_MODEL_NUMBER)),
                    at_text(TLV_APPASS, item(CONF_USER, "passphrase"))};
  // The MAC address travels as raw bytes in the command argument, the descriptive texts as
  // elements of their own.
  return at_send("MD", g_identity.wifi_mac_bin, sizeof g_identity.wifi_mac_bin, CAT_WIFI_CMD, QVMBOXtoATH,
                 extra, sizeof extra / sizeof extra[0]);
}

int ATsendWP() {
  if (wifi_trace()) {
    qvDebugTag(QVMBOXtoATH, "WP Wifi Pair\n");
  }
  return at_send("WP", nullptr, 0, CAT_WIFI_CMD, QVMBOXtoATH);
}

int ATsendWX() {
  if (wifi_trace()) {
    qvDebugTag(QVMBOXtoATH, "WX Wifi Cancel Pair\n");
  }
  return at_send("WX", nullptr, 0, CAT_WIFI_CMD, QVMBOXtoATH);
}

int ATsendLD(uint8_t mode) {
  if (wifi_trace()) {
    qvDebugTag(QVMBOXtoATH, "LD Wifi LED %s (%d)\n", mode != 0 ? "On" : "Off", mode);
  }
  return at_send("LD", &mode, 1, CAT_WIFI_CMD, QVMBOXtoATH);
}

int ATsendWFall() {
  if (wifi_trace()) {
    qvDebugTag(QVMBOXtoATH, "WF delete ALL Network SSIDs\n");
  }
  uint8_t all = 1;
  return at_send("WF", &all, 1, CAT_WIFI_CMD, QVMBOXtoATH);
}

// Goes out in the response category with {0, status} in TLV_RSPARG, where the commands above use
// the command category. The network-configuration machine reaches it through answerCy.
int ATsendCYack(uint8_t status) {
  if (wifi_trace()) {
    qvDebugTag(QVMBOXtoATH, "CY ACK to qvAth: %s\n", op_status_name(status));
  }
  uint8_t rsp[2] = {0, status};
  AtElem extra[] = {{TLV_RSPARG, rsp, 2}};
  return at_send("CY", nullptr, 0, CAT_WIFI_RSP, QVMBOXtoATH, extra, 1);
}

// Only OP_COMPLETE_OK moves the state machine; other results are merely traced. The notice ends
// here, whereas the similar "CZ" is forwarded.
int ATsetCY(uint8_t* msg, int, int, int) {
  const qvTlvRead in(msg, kPolicy);
  if (!SNTLV_REQUIRE(in.slot, sntlv_row(kArg))) {
    return MSG_DROP;
  }
  const uint8_t* arg = in[kArg].value;
  if (in[kArg].len < 1) {
    QV_DMSG(16, "CY without an operation status dropped\n");
    return MSG_DROP;
  }
  if (wifi_trace(36)) {
    qvDebugTag(QVMBOXtoWIF, "CY Ath says Network pair status is: %s\n", op_status_name(arg[0]));
  }
  if (arg[0] == OP_COMPLETE_OK) {
    xev_post_event(XEV_EVT_CY_OK);
  }
  return MSG_DROP;
}

// wifi_menu_event picks the event at the time of the call, so the menu follows the state then in
// force, not the one from before the pairing.
void restore_wireless_menu() {
  wfr_wifman_sm_post_event(wifi_menu_event());
}

// Any status but OP_COMPLETE_OK takes the failure branch, OP_STARTED included: the menu is
// restored and XEV_EVT_CZ_NG posted. The status is stored in the CSI key either way.
int ATfwdCZ(uint8_t* msg, int, int, int) {
  const qvTlvRead in(msg, kPolicy);
  if (!SNTLV_REQUIRE(in.slot, sntlv_row(kArg) | sntlv_row(kDst))) {
    return MSG_DROP;
  }
  if (in[kArg].len < 1) {
    // Nothing to act on; the camera side still gets what was sent.
    QV_DMSG(16, "CZ without an operation status forwarded as it is\n");
    return MSG_FORWARD;
  }
  uint8_t status = in[kArg].value[0];
  if (status == OP_COMPLETE_OK) {
    xev_post_event(XEV_EVT_CZ_OK);
  } else {
    xev_post_event(XEV_EVT_CZ_NG);
    restore_wireless_menu();
  }
  setU8(CSI_NETWORK_PROVISION_STATE, status);
  if (wifi_trace(36)) {
    qvDebugTag(QVMBOXtoWIF, "CZ Ath says Network pair status is: %s\n", op_status_name(status));
  }
  return MSG_FORWARD;
}

// Unlike "CZ", a notice with an empty argument is dropped rather than forwarded, as there is no
// status to store.
int ATfwdNS(uint8_t* msg, int, int, int) {
  const qvTlvRead in(msg, kPolicy);
  if (!SNTLV_REQUIRE(in.slot, sntlv_row(kArg)) || in[kArg].len < 1) {
    return MSG_DROP;
  }
  uint8_t status = in[kArg].value[0];
  setU8(CSI_NETWORK_SCANNING_STATE, status);
  // Other statuses leave the time alone, so it keeps telling when the last complete scan was
  // reported.
  if (status == OP_COMPLETE_OK) {
    setLe32(CSI_NETWORK_SCANNING_TIME, static_cast<uint32_t>(std::time(nullptr)));
  }
  if (wifi_trace()) {
    qvDebugTag(mbox_name(msg, TLV_DST).text, "NS /nw/ Network Scan Complete Event %s\n",
               op_status_name(status));
  }
  return MSG_FORWARD;
}

// Byte 0 tells a lease (not 0) from its removal (0); bytes 1 to 4 are the address in reading
// order.
int ATsetIP(uint8_t* msg, int, int, int) {
  const qvTlvRead in(msg, kPolicy);
  if (!SNTLV_REQUIRE(in.slot, sntlv_row(kSrc) | sntlv_row(kArg) | sntlv_row(kRcSsid))) {
    return MSG_DROP;
  }
  const int n = in[kArg].len;
  // The address bytes a short notice lacks read as 0.
  uint8_t a[5] = {0, 0, 0, 0, 0};
  std::memcpy(a, in[kArg].value, static_cast<size_t>(n < 5 ? n : 5));
  MboxName src = mbox_name(msg, TLV_SRC);
  char addr[20];
  std::snprintf(addr, sizeof addr, "%02d.%02d.%02d.%02d", a[1], a[2], a[3], a[4]);
  if (a[0] != 0) {
    // A new lease needs all five bytes, since its address is stored. A removal may be shorter: its
    // address is only traced.
    if (n < 5) {
      QV_DMSG(16, "/fr%-8s:IP lease without a whole address dropped\n", src.peer());
      return MSG_DROP;
    }
    char ssid[kSsidText];
    sntlv_slot_text(in[kRcSsid], ssid, sizeof ssid);
    if (wifi_trace()) {
      qvDebugPrint("/fr%-8s:IP /nw/ DHCP Lease of %s obtained for %s\n", src.peer(), addr,
                   qvLogEscape(ssid).c_str());
    }
    set_csi_key(CSI_NETWORK_IP_ADDRESS, static_cast<uint32_t>(std::strlen(addr)), addr);
    xev_post_event(XEV_EVT_IP_ASSIGNED);
    wfr_wifman_sm_post_event(WIFI_STA_DHCP);
  } else {
    if (wifi_trace()) {
      qvDebugPrint("/fr%-8s:IP /nw/ DHCP Lease of %s removed\n", src.peer(), addr);
    }
    // The length 7 leaves out the NUL, as strlen does for a leased address above.
    set_csi_key(CSI_NETWORK_IP_ADDRESS, 7, "0.0.0.0");
    xev_post_event(XEV_EVT_IP_REMOVED);
  }
  return MSG_DROP;
}

int ATsetWA(uint8_t* msg, int, int, int) {
  // Its own order: the network's name is looked for first.
  enum { kWaRcSsid, kWaArg, kWaSrc, kWaSlots };
  // The same rows in another order, so this handler must index with the kWa names: kArg is 3 here,
  // already past the last slot.
  static constexpr qvTlvPolicy kWaPolicy[kWaSlots] = {kPolicy[kRcSsid], kPolicy[kArg], kPolicy[kSrc]};
  const qvTlvRead in(msg, kWaPolicy);
  if (!SNTLV_REQUIRE(in.slot, sntlv_row(kWaRcSsid) | sntlv_row(kWaArg) | sntlv_row(kWaSrc))) {
    return MSG_DROP;
  }
  if (in[kWaArg].len < 2) {
    QV_DMSG(16, "WA without kind and count dropped\n");
    return MSG_DROP;
  }
  uint8_t kind = in[kWaArg].value[0];
  uint8_t count = in[kWaArg].value[1];
  // Read before the new count overwrites it; the app branch below compares the two to see whether
  // an app has joined.
  uint8_t before = get_app_assoc_count();
  set_app_assoc_count(count);
  MboxName src = mbox_name(msg, TLV_SRC);
  char name[kSsidText];
  sntlv_slot_text(in[kWaRcSsid], name, sizeof name);
  switch (kind) {
    case WA_RC_ASSOC: {
      // The generation is judged by the element's own length, not by the text copied for the log:
      // 22 gives "2", any other length "1".
      bool rc2 = in[kWaRcSsid].len == kRc2NameLen;
      if (wifi_trace(36)) {
        qvDebugPrint("/fr%-8s:WA Wifi Associated (%s) %s\n", src.peer(), rc2 ? "RC2.0" : "RC1.0",
                     qvLogEscape(name).c_str());
      }
      conf_set(CONF_USER, "rcversion", rc2 ? "2" : "1");
      wfr_wifman_sm_post_event(WIFI_STA_ASSOC);
      set_status(STS_RC_ASSOCIATED);
      setLe32(CSI_CNT_THIS_BOOT_RC, ++g_rcAssocCount);
      break;
    }
    case WA_RC_DISASSOC:
      if (wifi_trace(36)) {
        qvDebugPrint("/fr%-8s:WA Wifi Dis-associated (RC)\n", src.peer());
      }
      clr_status(STS_RC_ASSOCIATED);
      setU8(CSI_RC_ASSOCIATED, 0);
      clr_status(STS_RC_IN_RANGE);
      break;
    case WA_NET_ASSOC:
      xev_post_event(XEV_EVT_WA_ASSOC);
      if (wifi_trace()) {
        qvDebugPrint("/fr%-8s:WA /nw/ Wifi Associated (NET) %s\n", src.peer(), qvLogEscape(name).c_str());
      }
      wfr_wifman_sm_post_event(WIFI_STA_ASSOC);
      nra_post_event(NRA_EVT_ASSOC);
      break;
    case WA_NET_DISASSOC:
      xev_post_event(XEV_EVT_WA_DISASSOC);
      if (wifi_trace()) {
        qvDebugPrint("/fr%-8s:WA /nw/ Wifi Dis-associated (NET)\n", src.peer());
      }
      nra_post_event(NRA_EVT_DISASSOC);
      break;
    case WA_APP_ASSOC:
    // Both kinds share one path because the count decides. A disassociation that leaves one app
    // connected still takes the first branch and keeps STS_APP_ASSOCIATED set.
    case WA_APP_DISASSOC:
      if (wifi_trace()) {
        qvDebugPrint("/fr%-8s:WA Wifi Associated (APP%d)\n", src.peer(), count);
      }
      if (count > 0) {
        // Only growth posts the event: going from 1 to 2 does, while 2 to 1 or a repeated 2 does
        // not.
        if (before < count) {
          wfr_wifman_sm_post_event(WIFI_AP_ASSOC);
        }
        set_status(STS_APP_ASSOCIATED);
        setLe32(CSI_CNT_THIS_BOOT_AP, ++g_apAssocCount);
        clr_status(STS_APP_TRAFFIC);
      } else {
        setU8(CSI_APP_ASSOCIATED_COUNT, 0);
        clr_status(STS_APP_IN_FOCUS);
        clr_status(STS_APP_ASSOCIATED);
      }
      break;
    default:
      break;
  }
  return MSG_DROP;
}

int ATrspWI(uint8_t* msg, int, int, int) {
  const qvTlvRead in(msg, kPolicy);
  if (!SNTLV_REQUIRE(in.slot, sntlv_row(kModes) | sntlv_row(kSrc))) {
    return MSG_DROP;
  }
  // An empty element reads as IFMODES_NC, which matches no branch below and so posts nothing.
  uint8_t rcmode = in[kModes].len >= 1 ? in[kModes].value[0] : uint8_t{IFMODES_NC};
  if (wifi_trace()) {
    qvDebugPrint("/fr%-8s:WI response. rcmode=%s\n", mbox_name(msg, TLV_SRC).peer(), ifmode_name(rcmode));
  }
  // A pairing request is also answered under IFMODES_ON_RC if the mode is echoed, because ATsendWI
  // replaced the pairing mode before sending.
  if (rcmode == IFMODES_ON_NET) {
    xev_post_event(XEV_EVT_WI_NET);
  } else if (rcmode == IFMODES_ON_RC) {
    xev_post_event(XEV_EVT_WI_RC);
  } else if (rcmode == IFMODES_OFF) {
    xev_post_event(XEV_EVT_WI_OFF);
  }
  return MSG_DROP;
}

int ATrspAL(uint8_t* msg, int, int, int) {
  const qvTlvRead in(msg, kPolicy);
  if (!SNTLV_REQUIRE(in.slot, sntlv_row(kRsp) | sntlv_row(kDst))) {
    return MSG_DROP;
  }
  if (wifi_trace()) {
    // Bytes 1 to 5: total, bytes per entry, first index, returned, scan id;
    // those a short answer lacks read as 0.
    uint8_t b[6] = {0, 0, 0, 0, 0, 0};
    int n = in[kRsp].len;
    std::memcpy(b, in[kRsp].value, static_cast<size_t>(n < 6 ? n : 6));
    // The line's order differs from that of the bytes: {0, 12, 40, 0, 5, 1} reads as returning 5,
    // starting at 0, out of 12, each 40 bytes, id 1.
    qvDebugTag(
        mbox_name(msg, TLV_DST).text,
        "al /nw/ got Network Scan List (returning %d, starting at %d, out of %d each is %d bytes) (id=%d)\n",
        b[4], b[3], b[1], b[2], b[5]);
  }
  return MSG_FORWARD;
}

// Readdresses the message in place: byte 3 is its category, and the old destination is voided
// before the new one is added, so that it does not carry two.
int KQfwdNN(uint8_t* msg, int, int cap, int) {
  msg[3] = CAT_WIFI_CMD;
  if (tlv_find(msg, TLV_DST) != nullptr) {
    sntlv_void(msg, TLV_DST);
  }
  sntlv_add_bin(msg, cap, TLV_DST, static_cast<int>(std::strlen(QVMBOXtoATH)), QVMBOXtoATH);
  return MSG_FORWARD;
}

// Marks the scan as begun before the request travels on; 1 is the index of OP_STARTED in kOpNames.
// ATfwdNS later overwrites it with the reported status.
int KQfwdNI(uint8_t* msg, int, int cap, int) {
  setU8(CSI_NETWORK_SCANNING_STATE, 1);
  return net_readdress(msg, cap, CAT_WIFI_CMD, QVMBOXtoATH);
}

uint32_t wifi_rc_assoc_count() {
  return g_rcAssocCount;
}

// Clears the memory counters only. The CSI keys keep their last values until the next association
// stores 1.
void wifi_reset_boot_counters() {
  g_rcAssocCount = 0;
  g_apAssocCount = 0;
}

namespace {

// The network-configuration machine answers "CY" through this hook
// (netHooks.h).
int answerCy(bool passed) {
  return ATsendCYack(passed ? OP_EULA_PASS : OP_EULA_BLOCK);
}

// The constant exists only so that its initializer runs during static initialization and installs
// the hook without a call from elsewhere; hence the mark against an unused-variable warning.
[[maybe_unused]] const bool kHooked = [] {
  NetHooks& hooks = net_hooks();
  hooks.answer_cy = answerCy;
  return true;
}();

}  // namespace
