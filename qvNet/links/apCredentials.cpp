/*
 * Serves the router commands that report or change the access point's name, passphrase, channel
 * and mode. Each handler first checks the elements it needs against kPolicy and drops the message
 * if one is absent; otherwise it appends its answer to the same buffer and returns the sum of what
 * the add calls report. KQsetAP and BTsetWC check the whole request before they write, then store
 * both settings, call set_ap_credentials and only after that post events to the Wi-Fi state
 * machine. The configuration is the state the handlers share: the getters read the items that the
 * setters write.
 */
#include "apCredentials.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "btLink.h"
#include "configuration.h"
#include "csiKeys.h"
#include "csiStore.h"
#include "netNotices.h"
#include "netSettings.h"
#include "netStatus.h"
#include "qvLog.h"
#include "qvMailboxes.h"
#include "qvSecret.h"
#include "qvTLcmds.h"
#include "qvTlv.h"
#include "wifiLink.h"
#include "wifiMsg.h"
#include "wifiState.h"
#include "wifman.h"

namespace {

// Values of the second argument byte in KQsetAP. Any other value there runs the mode request
// alone.
constexpr uint8_t kSetCredentials = 1;
constexpr uint8_t kFactoryReset = 2;
// kBadPassword also answers an SSID length that is out of range. kBadLength is left for lengths
// that are each acceptable but do not add up to the argument.
constexpr const char* kBadPassword = "Invalid password for encryption type";
constexpr const char* kBadLength = "Incorrect length";
// Encryption types 5 and above admit no passphrase at all.
constexpr uint8_t kEncryptionTypes = 5;

// What the requests carry, in the order the handlers require them.
enum { kArg, kApSsid, kApPass, kSrc, kSlots };
// The rows must stay in the order of the enum, because handlers pick elements by that index, as in
// in[kArg].
constexpr qvTlvPolicy kPolicy[kSlots] = {
    {TLV_CMDARG, 0, TLV_VALUE_MAX, "tlvarg != NULL"},
    {TLV_APSSID, 0, TLV_VALUE_MAX, "tlvapssid != NULL"},
    {TLV_APPASS, 0, TLV_VALUE_MAX, "tlvappass != NULL"},
    {TLV_SRC, 0, TLV_NAME_MAX, "tlvsrc != NULL"},
};

// A missing item reads as empty text, so BTgetWC always has a string to hand to at_text.
const char* item(const char* section, const char* name) {
  const char* text = conf_get(section, name);
  return text != nullptr ? text : "";
}

// The status byte is 0 for done and 1 for refused.
int answer(uint8_t* msg, int cap, uint8_t status) {
  return sntlv_add_dat(msg, cap, TLV_RSPARG, 1, status);
}

// The text goes in without its terminator, and the status byte follows it.
int refuse(uint8_t* msg, int cap, const char* text) {
  int n = sntlv_add_bin(msg, cap, TLV_ERRTEXT, static_cast<int>(std::strlen(text)), text);
  return n + answer(msg, cap, 1);
}

// The two menu requests are not interface modes, so they are matched before ifmode_name is asked.
const char* modeRequestName(uint8_t mode) {
  if (mode == SMART_MENU_NORMAL) {
    return "SMART_MENU_NORMAL";
  }
  if (mode == SMART_MENU_FORCE_CLASSIC) {
    return "SMART_MENU_FORCE_CLASSIC";
  }
  return ifmode_name(mode);
}

// The shortest passphrase of an encryption type.
int minPassphrase(uint8_t type) {
  if (type == 0) {
    return 0;
  }
  // Both callers turn away types 5 and above beforehand; without that check such a type would get
  // the minimum of 8 here.
  return type <= 2 ? 5 : 8;
}

// The setting is hexadecimal text and only its low byte counts: "104" is 0x104 and gives type 4. A
// missing setting gives type 0, which has no minimum length.
uint8_t encryptionType() {
  const char* text = conf_get(CONF_WIRELESS, "encryption");
  return text != nullptr ? static_cast<uint8_t>(std::strtoul(text, nullptr, 16) & 0xff) : 0;
}

// A mode not listed here, such as IFMODES_NC, changes nothing and is still answered with 0.
int modeRequest(uint8_t* msg, int cap, uint8_t mode) {
  switch (mode) {
    case IFMODES_BOUNCE_UP:
      // Down is posted before up, so that the access point restarts and picks up the stored
      // credentials.
      wfr_wifman_sm_post_event(AP_BOUNCE_DN);
      wfr_wifman_sm_post_event(AP_BOUNCE_UP);
      break;
    case IFMODES_ON:
      wfr_wifman_sm_post_event(BT_REQ_AP_ON);
      break;
    case IFMODES_OFF:
      wfr_wifman_sm_post_event(TIMEOUT_NO_TRAFFIC);
      break;
    case IFMODES_BOUNCE_IF:
      wfr_wifman_sm_post_event(AP_BOUNCE_DN);
      wfr_wifman_sm_post_event(AP_BOUNCE_IF_UP);
      break;
    case SMART_MENU_NORMAL:
      // Only the setting is written; no event is posted for the two menu requests.
      conf_set(CONF_WIRELESS, "smart_menu_classic", "0");
      break;
    case SMART_MENU_FORCE_CLASSIC:
      conf_set(CONF_WIRELESS, "smart_menu_classic", "1");
      break;
    default:
      break;
  }
  return answer(msg, cap, 0);
}

// A text element the Bluetooth side sent: at most `max` bytes, no NUL
// inside, copied with its terminator into out.
bool takeText(const qvTlvSlot& elem, int min, int max, char* out) {
  // The caller's buffer needs max + 1 bytes. A NUL inside is refused because the copy is later
  // used as a C string and would end early there.
  int n = elem.len;
  if (n < min || n > max || std::memchr(elem.value, 0, static_cast<size_t>(n)) != nullptr) {
    return false;
  }
  std::memcpy(out, elem.value, static_cast<size_t>(n));
  out[n] = '\0';
  return true;
}

}  // namespace

bool wc_passphrase_valid(const char* text, int len, uint8_t type) {
  // The type is tested first, since minPassphrase does not itself exclude 5 and above. With type
  // 1, four characters fail and five pass; with type 3, seven fail and eight pass.
  if (type >= kEncryptionTypes || len < minPassphrase(type) || len > AP_PASSPHRASE_MAX) {
    return false;
  }
  for (int i = 0; i < len; ++i) {
    // Without the unsigned cast, bytes from 0x80 up would be negative where char is signed and
    // would be refused as control characters.
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7f) {
      return false;
    }
  }
  return true;
}

namespace {

const char* onOff(bool on) {
  return on ? "ON" : "off";
}

const char* enabled(bool on) {
  return on ? "ENABLED" : "disabled";
}

}  // namespace

int KQgetNE(uint8_t* msg, int, int cap, int) {
  if (!SNTLV_REQUIRE(qvTlvRead(msg, kPolicy).slot, sntlv_row(kSrc))) {
    return MSG_DROP;
  }
  uint8_t enable = get_wifi_enable();
  uint8_t mode = get_wifi_mode();
  uint8_t net = get_net_enable();
  // Only modes 1 to 7 admit anything, and nothing while Wi-Fi is disabled.
  uint8_t admitted = enable != 0 && mode >= 1 && mode <= 7 ? mode : 0;
  // Bit 0 of each flag byte says the link is admitted, bit 1 that it is running. Mode 5 is binary
  // 101, so it admits the access point (bit 0) and RC (bit 2) but not Bluetooth (bit 1); with the
  // access point up, ap becomes 3.
  uint8_t ap = static_cast<uint8_t>((admitted & 1) | (if_status(STS_AP_UP) ? 2 : 0));
  uint8_t rc = static_cast<uint8_t>(((admitted >> 2) & 1) | (if_status(STS_RC_MODE) ? 2 : 0));
  // The network's bit 0 comes from the net enable value alone, so disabling Wi-Fi does not clear
  // it.
  uint8_t nw = static_cast<uint8_t>((net < 2 ? 1 : 0) | (if_status(STS_NET_MODE) ? 2 : 0));
  uint8_t bt = static_cast<uint8_t>(((admitted >> 1) & 1) | (if_status(STS_BT_ON) ? 2 : 0));
  uint32_t status = status_low();
  uint8_t rsp[12] = {0,
                     enable,
                     mode,
                     static_cast<uint8_t>(status >> 24),
                     static_cast<uint8_t>(status >> 16),
                     static_cast<uint8_t>(status >> 8),
                     static_cast<uint8_t>(status),
                     net,
                     ap,
                     rc,
                     nw,
                     bt};
  if (wifi_trace()) {
    qvDebugPrint(
        "/fr%-8s:ne wifi enable/mode=%02x/%02x netenable=%02x ap=%s/%s rc=%s/%s net=%s/%s bt=%s/%s\n",
        mbox_name(msg, TLV_SRC).peer(), enable, mode, net, enabled(ap & 1), onOff(ap & 2), enabled(rc & 1),
        onOff(rc & 2), enabled(nw & 1), onOff(nw & 2), enabled(bt & 1), onOff(bt & 2));
  }
  return sntlv_add_bin(msg, cap, TLV_RSPARG, sizeof rsp, rsp);
}

int KQsetFC(uint8_t* msg, int, int cap, int) {
  const qvTlvRead in(msg, kPolicy);
  if (!SNTLV_REQUIRE(in.slot, sntlv_row(kArg) | sntlv_row(kSrc))) {
    return MSG_DROP;
  }
  // An empty argument is answered with 1 rather than dropped, so the requester hears of it.
  if (in[kArg].len < 1) {
    return answer(msg, cap, 1);
  }
  uint8_t channel = in[kArg].value[0];
  if (wifi_trace()) {
    qvDebugPrint("/fr%-8s:FC Force Channel to %d\n", mbox_name(msg, TLV_SRC).peer(), channel);
  }
  // A channel byte needs at most two hex digits and the terminator. Channel 36 is stored as "24",
  // so the setting has to be read back as hexadecimal.
  char text[4];
  std::snprintf(text, sizeof text, "%x", channel);
  conf_set(CONF_USER, "forcechannel", text);
  return answer(msg, cap, 0);
}

int KQgetAP(uint8_t* msg, int, int cap, int) {
  if (!SNTLV_REQUIRE(qvTlvRead(msg, kPolicy).slot, sntlv_row(kSrc))) {
    return MSG_DROP;
  }
  // A missing passphrase is not the factory one: the camera counts as
  // configured.
  const char* passphrase = conf_get(CONF_USER, "passphrase");
  bool factory = passphrase != nullptr && std::strcmp(passphrase, settings_factory_passphrase()) == 0;
  const char* ssid = conf_get(CONF_USER, "ssidprimary");
  if (ssid == nullptr) {
    ssid = "none";
  }
  uint8_t up = if_status(STS_AP_UP) ? 1 : 0;
  if (wifi_trace()) {
    qvDebugTag(mbox_name(msg, TLV_SRC).text, "ap - AP=%s ch=%d pw=%s ssid=\"%s\"\n", up ? "up" : "down", 0,
               factory ? "default" : "configured", qvLogEscape(ssid).c_str());
  }
  // The SSID length travels in one byte, so the text is cut to 255 bytes, which also keeps the
  // copy inside this buffer. A three-byte SSID makes an answer of 9 bytes.
  uint8_t rsp[6 + 255];
  size_t n = std::strlen(ssid);
  if (n > 255) {
    n = 255;
  }
  rsp[0] = 0;
  rsp[1] = 4;
  rsp[2] = up;
  rsp[3] = factory ? 2 : 1;
  rsp[4] = 0;
  rsp[5] = static_cast<uint8_t>(n);
  std::memcpy(rsp + 6, ssid, n);
  return sntlv_add_bin(msg, cap, TLV_RSPARG, static_cast<int>(6 + n), rsp);
}

int KQsetAP(uint8_t* msg, int, int cap, int) {
  const qvTlvRead in(msg, kPolicy);
  if (!SNTLV_REQUIRE(in.slot, sntlv_row(kArg) | sntlv_row(kSrc))) {
    return MSG_DROP;
  }
  const uint8_t* arg = in[kArg].value;
  const int n = in[kArg].len;
  // Missing bytes get harmless defaults: an empty argument becomes IFMODES_NC with operation 0,
  // which ends in a plain 0 answer.
  uint8_t mode = n >= 1 ? arg[0] : uint8_t{IFMODES_NC};
  uint8_t operation = n >= 2 ? arg[1] : 0;
  MboxName src = mbox_name(msg, TLV_SRC);
  if (operation == kFactoryReset) {
    if (wifi_trace()) {
      qvDebugPrint("/fr%-8s:AP RTOS requests: factory reset %s\n", src.peer(), modeRequestName(mode));
    }
    // The requester is recorded before the events are posted, because the answer comes later and
    // not from this call.
    set_reset_requester(src.text);
    wfr_wifman_sm_post_event(MENU_OFF);
    wfr_wifman_sm_post_event(MENU_FACTORY_RST);
    // Answered by the menu machines once the reset is done.
    return MSG_DROP;
  }
  if (operation != kSetCredentials) {
    if (wifi_trace()) {
      qvDebugPrint("/fr%-8s:AP RTOS requests: %s\n", src.peer(), modeRequestName(mode));
    }
    return modeRequest(msg, cap, mode);
  }
  uint8_t type = encryptionType();
  // This and the refusals below return before anything is stored and before the mode request runs.
  if (type >= kEncryptionTypes) {
    return refuse(msg, cap, kBadPassword);
  }
  // {mode, 1, p, p bytes, s, s bytes}: every length is checked against the
  // argument before the byte behind it is read.
  int p = n >= 3 ? arg[2] : -1;
  // The -1 marks an argument without a length byte. The bound n - 2 still lets through a
  // passphrase that leaves no room for the SSID length; the next step catches that.
  if (p < 0 || p > AP_PASSPHRASE_MAX || p > n - 2 || p < minPassphrase(type)) {
    return refuse(msg, cap, kBadPassword);
  }
  int s = 3 + p < n ? arg[3 + p] : -1;
  // With p = 8 and s = 5 the argument must hold 17 bytes. With 16, p + 2 + s is 15 and exceeds 14,
  // so it is refused here.
  if (s < 1 || s > AP_SSID_MAX || p + 2 + s > n - 2) {
    return refuse(msg, cap, kBadPassword);
  }
  // The sum can no longer exceed n, so this refuses only surplus bytes at the end, such as 18
  // bytes in the example above.
  if (p + s + 4 != n) {
    return refuse(msg, cap, kBadLength);
  }
  char passphrase[AP_PASSPHRASE_MAX + 1];
  char ssid[AP_SSID_MAX + 1];
  std::memcpy(passphrase, arg + 3, static_cast<size_t>(p));
  passphrase[p] = '\0';
  // The offset skips mode, operation and the two length bytes as well as the passphrase: with p =
  // 8 the SSID starts at arg[12].
  std::memcpy(ssid, arg + 4 + p, static_cast<size_t>(s));
  ssid[s] = '\0';
  if (wifi_trace()) {
    qvDebugPrint("/fr%-8s:AP RTOS requests: %s <password> %s\n", src.peer(), qvLogEscape(ssid).c_str(),
                 modeRequestName(mode));
  }
  conf_set(CONF_USER, "passphrase", passphrase);
  conf_set(CONF_USER, "ssidprimary", ssid);
  set_ap_credentials(ssid, passphrase);
  // The mode request comes last, so a bounce finds the new credentials. Without a bounce mode they
  // are stored and no restart is posted.
  return modeRequest(msg, cap, mode);
}

int BTgetWC(uint8_t* msg, int, int cap, int) {
  if (!SNTLV_REQUIRE(qvTlvRead(msg, kPolicy).slot, sntlv_row(kSrc))) {
    return MSG_DROP;
  }
  // The passphrase goes to the Bluetooth daemon, whose inbox the answer
  // reaches; another mailbox asking is refused.
  MboxName src = mbox_name(msg, TLV_SRC);
  if (std::strcmp(src.text, QVMBOXtoBLE) != 0) {
    QV_DMSG(16, "/fr%-8s:wc ERROR-the access point's passphrase is not sent to %s: refused\n", src.peer(),
            src.text);
    return answer(msg, cap, 1);
  }
  if (wifi_trace()) {
    qvDebugPrint("/fr%-8s:wc BLE Request SSID\n", src.peer());
  }
  AtElem ssid = at_text(TLV_APSSID, item(CONF_USER, "ssidprimary"));
  AtElem pass = at_text(TLV_APPASS, item(CONF_USER, "passphrase"));
  // The credentials go in ahead of the status byte, under the element types that at_text returned.
  int n = sntlv_add_bin(msg, cap, ssid.type, ssid.len, ssid.value);
  n += sntlv_add_bin(msg, cap, pass.type, pass.len, pass.value);
  return n + answer(msg, cap, 0);
}

int BTsetWC(uint8_t* msg, int, int cap, int) {
  const qvTlvRead in(msg, kPolicy);
  // Both elements must be present, but the passphrase may be empty, which encryption type 0
  // accepts.
  if (!SNTLV_REQUIRE(in.slot, sntlv_row(kApSsid) | sntlv_row(kApPass) | sntlv_row(kSrc))) {
    return MSG_DROP;
  }
  const qvTlvSlot& tlvapssid = in[kApSsid];
  const qvTlvSlot& tlvappass = in[kApPass];
  MboxName src = mbox_name(msg, TLV_SRC);
  // The checks that follow run left to right: takeText must have filled and terminated passphrase
  // before wc_passphrase_valid reads it.
  char ssid[AP_SSID_MAX + 1];
  char passphrase[AP_PASSPHRASE_MAX + 1];
  // Credentials the access point cannot run change nothing: the phone would
  // be told they were set while the radio refuses them or runs others.
  if (!takeText(tlvapssid, 1, AP_SSID_MAX, ssid) || !takeText(tlvappass, 0, AP_PASSPHRASE_MAX, passphrase) ||
      !wc_passphrase_valid(passphrase, tlvappass.len, encryptionType())) {
    // Only the lengths are logged, since a refused passphrase may still be a real one.
    QV_DMSG(16, "/fr%-8s:WC BLE Set SSID refused: SSID of %d bytes, passphrase of %d bytes\n", src.peer(),
            tlvapssid.len, tlvappass.len);
    return answer(msg, cap, 1);
  }
  conf_set(CONF_USER, "passphrase", passphrase);
  conf_set(CONF_USER, "ssidprimary", ssid);
  set_ap_credentials(ssid, passphrase);
  if (wifi_trace()) {
    qvDebugPrint("/fr%-8s:WC BLE Set SSID (%s/%s)\n", src.peer(), qvLogEscape(ssid).c_str(), CSI_SECRET_MASK);
  }
  // Unlike "AP", this request carries no mode, so the bounce is posted here each time, after the
  // new values are stored.
  wfr_wifman_sm_post_event(AP_BOUNCE_DN);
  wfr_wifman_sm_post_event(AP_BOUNCE_UP);
  return answer(msg, cap, 0);
}
