/*
 * Takes the camera's identity and mode messages and brings the radio up from them. ATsetMD derives
 * the chip from the model number and stores it in g_wifi_hw, which the rest of the code branches
 * on. For the QCA9377 it only prepares the ini file and the mDNS identity, and the radio starts
 * later through init_wireless, which ATsetWI and start_scan call while g_wireless_ready is 0. For
 * the AR6134 it initialises both modes at once. ATsetWI then posts the station's request as an
 * event and starts or stops the access point directly.
 */
#include "athChipSetup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "athAp.h"
#include "athDriver.h"
#include "athDrvLoad.h"
#include "athIo.h"
#include "athRecovery.h"
#include "athShellOps.h"
#include "athSta.h"
#include "athState.h"
#include "athWpaCtrl.h"
#include "mdnsAdvert.h"
#include "netLists.h"
#include "opState.h"
#include "qvCrypto.h"
#include "qvSecret.h"
#include "qvTlv.h"
#include "staMachine.h"
#include "wpaReplies.h"

namespace {

constexpr uint32_t kDbgHw = 1u << 21;
constexpr int kText = 64;

// True once the keys have been appended to the present copy of the ini file. A fresh copy of the
// template has none, so appendIni clears the mark after copying.
bool g_ini_written = false;
// Keeps a repeated MD from starting the AR6134 advertisement again; the QCA9377 branch sets mDNS
// up on each MD instead.
bool g_ar6134_mdns = false;

// What the handlers read of a message: the dispatcher has validated it.
enum {
  kSrc,
  kArg,
  kModes,
  kSerial,
  kName,
  kFirmware,
  kModel,
  kModelNumber,
  kRcSsid,
  kRcMac,
  kApSsid,
  kApPass,
  kRssi,
  kChannel,
  kSlots
};
// The rows must stand in the order of the enum above, since a slot is read by its index, as in
// in[kArg].
constexpr qvTlvPolicy kPolicy[kSlots] = {
    {TLV_SRC, 0, TLV_NAME_MAX},         {TLV_CMDARG, 0, TLV_VALUE_MAX},
    {TLV_MODES, 0, TLV_VALUE_MAX},      {TLV_MDNS_SERIAL, 0, TLV_VALUE_MAX},
    {TLV_MDNS_NAME, 0, TLV_VALUE_MAX},  {TLV_MDNS_FIRMWARE, 0, TLV_VALUE_MAX},
    {TLV_MDNS_MODEL, 0, TLV_VALUE_MAX}, {TLV_MDNS_MODEL_NUMBER, 0, TLV_VALUE_MAX},
    {TLV_RCSSID, 0, TLV_VALUE_MAX},     {TLV_RC_MAC, 0, TLV_VALUE_MAX},
    {TLV_APSSID, 0, TLV_VALUE_MAX},     {TLV_APPASS, 0, TLV_VALUE_MAX},
    {TLV_APRSSI, 0, TLV_VALUE_MAX},     {TLV_CHANNEL, 0, TLV_VALUE_MAX},
};

// An element's text, cut at the field and at its first NUL; "" when absent.
void text(char* out, int size, const qvTlvSlot& slot) {
  if (sntlv_slot_str(slot, out, size) < 0 && slot.value != nullptr) {
    // Too long for the field: keep its beginning.
    int n = slot.len < size - 1 ? slot.len : size - 1;
    // With a 33-byte field and a 40-byte value n is 32: 32 bytes are copied and the NUL goes into
    // out[32].
    std::memcpy(out, slot.value, static_cast<size_t>(n));
    out[n] = '\0';
  }
}

// The sender's name from its fourth character on, for "/fr%-8.*s:" lines;
// "" for a name of three characters or less, or none.
struct Peer {
  int len;
  const char* text;
};
// The text points into the message and has no NUL of its own, so it must be printed with its
// length and before the message is changed. A six-byte name "abcdef" gives length 3 and "def".
Peer peerOf(const qvTlvSlot& src) {
  if (src.value == nullptr || src.len <= 3) {
    return Peer{0, ""};
  }
  return Peer{src.len - 3, reinterpret_cast<const char*>(src.value) + 3};
}

// Returns the result of adding the element; the dispatcher sends the reply unless that is
// negative. Status 0 means taken, 1 refused.
int answer(uint8_t* msg, int cap, uint8_t status = 0) {
  return sntlv_add_dat(msg, cap, TLV_RSPARG, 1, status);
}

// The access point's passphrase element is written into the driver's ini
// file, the chip's offload key and the access point's configuration, where
// a line feed or another control character would add keys of its own: such
// a passphrase is refused before it is written. Any other text is the
// radio's to take or refuse.
bool passphraseAcceptable(const qvTlvSlot& slot) {
  // Goes by the element's length, not by a NUL, so a NUL inside the text is refused as well. Bytes
  // from 0x80 up pass, which lets UTF-8 through, and so does an empty passphrase.
  for (int i = 0; i < slot.len; ++i) {
    if (slot.value[i] < 0x20 || slot.value[i] == 0x7f) {
      return false;
    }
  }
  return true;
}

// The mode is a raw byte of the message, so it is checked against the nine names before it is used
// as an index.
const char* modeName(int mode) {
  static const char* const kNames[] = {"IFMODES_NC",        "IFMODES_ON",        "IFMODES_ON_NET",
                                       "IFMODES_OFF",       "IFMODES_BOUNCE_UP", "IFMODES_ON_PAIR",
                                       "IFMODES_BOUNCE_IF", "IFMODES_ON_RC",     "IFMODE_END"};
  return mode >= 0 && mode <= 8 ? kNames[mode] : "IFMODE_UNKNOWN";
}

void appendIni(const std::string& keys) {
  FILE* f = std::fopen(QCA_INI, "a");
  // The body runs at most once: after the copy the file either opens, which ends the loop, or the
  // function returns.
  while (f == nullptr) {
    ATH_LOG(ATH_ERR, 1, "Unable to open %s.  Making another copy\n", QCA_INI);
    ath_system("init_ini_qca9377", __LINE__, {"cp", "-f", QCA_INI_TEMPLATE, QCA_INI});
    g_ini_written = false;
    f = std::fopen(QCA_INI, "a");
    if (f == nullptr) {
      // The copy ran but the file still cannot be opened: no keys this time.
      ATH_LOG(ATH_ERR, 1, "Unable to open %s after the copy\n", QCA_INI);
      return;
    }
  }
  // A second MD adds nothing while the mark is set, so the file does not collect a block of keys
  // for each message.
  if (!g_ini_written) {
    std::fputs(keys.c_str(), f);
    g_ini_written = true;
  }
  std::fclose(f);
  // The keys hold the access point's passphrase.
  chmod(QCA_INI, 0600);
}

void setupMdns(const char* serial, const char* model, const char* firmware, const uint8_t mac[6]) {
  MdnsIdentity id = {serial, model, firmware, MDNS_PLATFORM_VERSION, MDNS_AP_ADDRESS, {}};
  std::memcpy(id.mac, mac, 6);
  qvAth_mDNS_setup(id);
  g_mdns_ready = 1;
}

// The thread is started inside the assertion's argument, so QV_ASSERT has to evaluate it in every
// build.
void startReplyThread() {
  ATH_LOG(kDbgHw, 1, "Creating wpa supplicant receive thread\n");
  QV_ASSERT(wpa_reply_thread_start() == 0);
}

}  // namespace

void chip_setup_reset() {
  g_ini_written = false;
  g_ar6134_mdns = false;
}

// Parsing stops at the first character that is not a hexadecimal digit: "0D" gives 13 and "10"
// gives 16. Text without any digit gives 0, which chip_of_platform maps to the QCA9377.
int platform_id_of(const char* model_number) {
  return static_cast<int>(std::strtol(model_number, nullptr, 16));
}

// The cases are decimal, while the model number is hexadecimal: they match the texts C, D, F, 10
// and 11. 14 is not among them and takes the default.
int chip_of_platform(int id) {
  switch (id) {
    case 12:
    case 13:
    case 15:
    case 16:
    case 17:
      return WIFI_HW_AR6134;
    default:
      return WIFI_HW_QCA9377;
  }
}

std::string qca_ini_keys(const char* serial, const char* model, const char* firmware, const char* passphrase,
                         const uint8_t mac[6]) {
  char buf[2048];
  uint32_t ip = (10u << 24) | (5u << 16) | (5u << 8) | 9u;
  std::snprintf(
      buf, sizeof buf,
      "gDHCPServerOffloadEnable=1\ngDHCPServerIP=%s\ngDHCPMaxNumClients=%d\n\n"
      "gEnableSAPAuthOffload=%d\ngSAPAuthOffloadSec=%d\ngSAPAuthOffloadKey=%s\n\n"
      "gEnableFwSelfRecovery=%d\ngEnableSapSuspend=%d\ngEnableWow=%d\n\n"
      "gMDNSOffloadEnable=1\ngMDNSFqdn=_zelko-wake._udp.local\ngMDNSUniqueFqdn=%s._zelko-wake._udp.local\n\n"
      "gMDNSResponseTypeA=%s.local\ngMDNSResponseTypeAIpv4Addr=0x%x\n\n"
      "gMDNSResponseTypeTXT=%s._zelko-wake._udp.local\ngMDNSResponseTypeTXTContent="
      "model=%s/fw_version=%s/platform_version=%s/protocol_version=%d/"
      "mac_address=%.2X:%.2X:%.2X:%.2X:%.2X:%.2X\n\n"
      "gMDNSResponseTypePTR=_zelko-wake._udp.local\ngMDNSResponseTypePTRDomainName=%s._zelko-wake._udp."
      "local\n\n"
      "gMDNSResponseTypeSRV=%s._zelko-wake._udp.local\ngMDNSResponseTypeSRVTarget=%s.local\n"
      "gMDNSResponseTypeSRVPriority=%d\ngMDNSResponseTypeSRVWeight=%d\ngMDNSResponseTypeSRVPort=%d\n\nEND\n",
      "10,5,5,9", 4, 1, 1, passphrase, 1, 1, 3, serial, serial, ip, serial, model, firmware,
      MDNS_PLATFORM_VERSION, 1, mac[0] | 2, mac[1], mac[2], mac[3], mac[4], mac[5], serial, serial, serial, 0,
      0, 6);
  return buf;
}

int ATsetMD(uint8_t* msg, int, int cap, int) {
  const qvTlvRead in(msg, kPolicy);
  // Name, firmware and model may be absent. The argument is the MAC address, hence exactly six
  // bytes.
  if (!SNTLV_REQUIRE(in.slot, sntlv_row(kSrc) | sntlv_row(kArg) | sntlv_row(kSerial) |
                                  sntlv_row(kModelNumber) | sntlv_row(kApPass)) ||
      !QV_CHECK(in[kArg].len == 6)) {
    return -1;
  }
  if (!passphraseAcceptable(in[kApPass])) {
    ATH_LOG(ATH_ERR, 1, "MD: access point passphrase of %d bytes refused\n", in[kApPass].len);
    // Answered with 1 instead of dropped, so the sender learns of the refusal. Neither the chip
    // choice nor the ini file has been touched yet.
    return answer(msg, cap, 1);
  }
  uint8_t mac[6];
  std::memcpy(mac, in[kArg].value, sizeof mac);
  char serial[kText], name[kText], firmware[kText], model[kText], modelNumber[kText], pass[kText];
  text(serial, sizeof serial, in[kSerial]);
  text(name, sizeof name, in[kName]);
  text(firmware, sizeof firmware, in[kFirmware]);
  text(model, sizeof model, in[kModel]);
  text(modelNumber, sizeof modelNumber, in[kModelNumber]);
  text(pass, sizeof pass, in[kApPass]);
  // "0D,x" becomes "0D". Without a comma strcspn gives the full length and the write only replaces
  // the NUL.
  modelNumber[std::strcspn(modelNumber, ",")] = '\0';
  if (ath_on(ATH_GEN, 1)) {
    qvDebugPrint(
        "/fr%-8.*s:MD set MDNS\n"
        "                          :  MAC    =%02x:%02x:%02x:%02x:%02x:%02x\n"
        "                          :  SERIAL =%s\n"
        "                          :  NAME   =%s\n"
        "                          :  VERSION=%s\n"
        "                          :  MODEL  =%s\n"
        "                          :  MODEL# =%s\n",
        peerOf(in[kSrc]).len, peerOf(in[kSrc]).text, mac[0], mac[1], mac[2], mac[3], mac[4], mac[5],
        qvLogEscape(serial).c_str(), qvLogEscape(name).c_str(), qvLogEscape(firmware).c_str(),
        qvLogEscape(model).c_str(), qvLogEscape(modelNumber).c_str());
  }
  g_platform_id = platform_id_of(modelNumber);
  ATH_LOG(kDbgHw, 1, "Camera Plat ID %d\n", g_platform_id);
  g_wifi_hw = chip_of_platform(g_platform_id);
  ATH_LOG(kDbgHw, 1, g_wifi_hw == WIFI_HW_AR6134 ? "WIFI HW Set to Talvik\n" : "WIFI HW Set to Marrandel\n");
  if (g_wifi_hw == WIFI_HW_QCA9377) {
    // The model number, cut at its comma, is what the keys and the mDNS identity carry as the
    // model; the model element's text is only logged.
    appendIni(qca_ini_keys(serial, modelNumber, firmware, pass, mac));
    setupMdns(serial, modelNumber, firmware, mac);
  } else {
    // This directory is visible only through a mounted debugfs, so finding it stands for the mount
    // and avoids mounting a second time.
    if (access("/sys/kernel/debug/ieee80211", F_OK) == 0) {
      ATH_LOG(ATH_SYS, 31, "Kernel debug mounted\n");
    } else {
      ATH_SYSTEM({"mount", "-t", "debugfs", "none", "/sys/kernel/debug/"});
    }
    print_ath_firmware_info();
    init_6134_fw_recovery();
    init_ap_mode();
    init_sta_mode();
    startReplyThread();
    if (!g_ar6134_mdns) {
      setupMdns(serial, modelNumber, firmware, mac);
      start_6134_mdns(atheros_debug_phy_num());
      g_ar6134_mdns = true;
    }
  }
  std::memset(pass, 0, sizeof pass);
  qv_crypto_salt_init(serial, mac);
  return answer(msg, cap);
}

int ATsetWI(uint8_t* msg, int, int cap, int) {
  // A failed start is only logged and the message is still handled: the station's request becomes
  // an event, and start_ap_mode can defer its own.
  if (g_wireless_ready == 0 && init_wireless() == 0) {
    ATH_LOG(ATH_DBG, 1, "%s: driver failed to load!\n", "ATsetWI");
  }
  const qvTlvRead in(msg, kPolicy);
  // Two bytes are needed: the station's mode, then the access point's.
  if (!SNTLV_REQUIRE(in.slot, sntlv_row(kSrc) | sntlv_row(kModes)) || !QV_CHECK(in[kModes].len >= 2)) {
    return -1;
  }
  int sta = in[kModes].value[0];
  int ap = in[kModes].value[1];
  // A refused passphrase leaves the access point as it is; the station's
  // request is taken all the same.
  const bool apRefused =
      ap == IFMODES_ON && in[kApPass].value != nullptr && !passphraseAcceptable(in[kApPass]);
  if (apRefused) {
    ATH_LOG(ATH_ERR, 1, "WI: access point passphrase of %d bytes refused\n", in[kApPass].len);
    ap = IFMODES_NC;
  }
  // 33 holds a 32-byte SSID and its NUL, 18 a MAC address written as 17 characters and its NUL.
  // Those left empty show in the log line as "".
  char rcSsid[33] = "", rcMac[18] = "", apSsid[33] = "", apPass[kText] = "";
  switch (sta) {
    case IFMODES_ON_NET:
      sm_post_event(STA_EVT_WI_NET);
      break;
    case IFMODES_OFF:
      sm_post_event(STA_EVT_WI_OFF);
      break;
    case IFMODES_ON_RC:
      if (!SNTLV_REQUIRE(in.slot, sntlv_row(kRcSsid) | sntlv_row(kRcMac))) {
        return -1;
      }
      text(rcSsid, sizeof rcSsid, in[kRcSsid]);
      text(rcMac, sizeof rcMac, in[kRcMac]);
      // Cleared first so that no field of an earlier network remains, and filled before the event
      // is posted. The copies take the full size of the destination fields, so rcSsid and rcMac
      // must be at least that large.
      g_rc_net = athNet{};
      std::memcpy(g_rc_net.ssid, rcSsid, sizeof g_rc_net.ssid);
      std::memcpy(g_rc_net.bssid, rcMac, sizeof g_rc_net.bssid);
      sm_post_event(STA_EVT_WI_RC);
      break;
    case IFMODES_ON:
      // Not a request for the station: nothing is posted.
      QV_DMSG(16, "WI station mode IFMODES_ON refused\n");
      break;
    default:
      break;
  }
  if (ap == IFMODES_ON) {
    if (!SNTLV_REQUIRE(in.slot, sntlv_row(kApSsid) | sntlv_row(kApPass))) {
      // The station's event may already be posted here; only the access point's part and the reply
      // are dropped.
      return -1;
    }
    text(apSsid, sizeof apSsid, in[kApSsid]);
    text(apPass, sizeof apPass, in[kApPass]);
    // With fewer than four bytes the thresholds in force stay as they are.
    if (in[kRssi].value != nullptr && in[kRssi].len >= 4) {
      const uint8_t* t = in[kRssi].value;
      set_signal_thresholds(t[0], t[1], t[2], t[3]);
    }
    unsigned channel = 0;
    if (in[kChannel].value != nullptr) {
      // Little-endian, with missing bytes taken as zero: 06 alone gives 6, and 01 01 00 00 gives
      // 257. An absent element leaves channel 0. The cast on the last byte keeps a value of 0x80
      // or more from overflowing a signed shift.
      uint8_t four[4] = {0, 0, 0, 0};
      std::memcpy(four, in[kChannel].value, static_cast<size_t>(in[kChannel].len < 4 ? in[kChannel].len : 4));
      channel = four[0] | four[1] << 8 | four[2] << 16 | static_cast<unsigned>(four[3]) << 24;
    }
    if (start_ap_mode(apSsid, apPass, channel) != 0) {
      // The access point's configuration file could not be written: the
      // daemon ends rather than report an access point it does not run.
      std::memset(apPass, 0, sizeof apPass);
      qvAssertFail("atheros_mgr", __func__, __LINE__, "0 == start_ap_mode(ssid, pass, channel)");
    }
  } else if (ap == IFMODES_OFF) {
    // A failed stop does not change the answer.
    QV_CHECK(0 == stop_ap_mode());
  }
  // Logged before answer() changes the message, because the peer's name still points into it.
  // After a refused passphrase ap shows as IFMODES_NC.
  if (ath_on(ATH_GEN, 1)) {
    // The access point's passphrase is not shown.
    qvDebugPrint("/fr%-8.*s:WI Set Wifi Interface ap=%s (%s,%s)    rc=%s (%s,%s)\n", peerOf(in[kSrc]).len,
                 peerOf(in[kSrc]).text, modeName(ap), qvLogEscape(apSsid).c_str(),
                 apPass[0] != '\0' ? "********" : "", modeName(sta), qvLogEscape(rcSsid).c_str(),
                 qvLogEscape(rcMac).c_str());
  }
  std::memset(apPass, 0, sizeof apPass);
  return answer(msg, cap, apRefused ? 1 : 0);
}

int init_wireless() {
  // Only the QCA9377 loads its driver here, and only once. On failure nothing has been started and
  // g_wireless_ready stays 0, so the next caller tries again.
  if (g_wifi_hw == WIFI_HW_QCA9377 && g_drv_loaded == 0 && load_drv_qca9377(0) == 0) {
    return 0;
  }
  init_ap_mode();
  init_sta_mode();
  startReplyThread();
  if (g_wifi_hw == WIFI_HW_QCA9377) {
    init_9377_fw_recovery();
  }
  // Set before the deferred starts are replayed, so that they run with the wireless part marked as
  // ready.
  g_wireless_ready = 1;
  if (g_ap_start_pending != 0) {
    start_ap_mode(g_pending_ap_ssid, g_pending_ap_pass, g_pending_ap_channel);
    g_ap_start_pending = 0;
  }
  if (g_sta_start_pending != 0) {
    start_sta_mode(STA_MODE_CONNECTING);
  }
  g_sta_start_pending = 0;
  return 1;
}

// A result of 0 can also mean that the driver did not load or that a scan is already running.
int start_scan() {
  if (g_wireless_ready == 0 && init_wireless() == 0) {
    ATH_LOG(ATH_DBG, 1, "%s: driver not loaded!\n", "start_scan");
    return 0;
  }
  // With the station off its interface may be down, and a scan needs it up.
  if (g_sta_mode == STA_MODE_OFF) {
    ATH_SYSTEM({"ifconfig", STA_INTERFACE, "up"});
  }
  if (g_scan_inprogress == 0) {
    // Marked before the command is sent, so a quick reply already finds the mark set. Nothing here
    // clears it, and further calls return 0 until that is done elsewhere.
    g_scan_inprogress = 1;
    return ath_wpa(WPA_STA_CTRL, "SCAN", 5);
  }
  ATH_LOG(ATH_SCAN, 1, "%s: scan already in progress\n", "start_scan");
  return 0;
}
