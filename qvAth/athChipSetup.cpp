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

bool g_ini_written = false;
bool g_ar6134_mdns = false;

// An element's text, cut at the field and at its first NUL; "" when absent.
void text(char* out, int size, int type, const uint8_t* msg) {
  if (sntlv_find_str(out, size, type, msg) < 0) {
    out[0] = '\0';
    // Too long for the field: keep its beginning.
    const uint8_t* e = tlv_find(msg, type);
    if (e != nullptr) {
      int n = tlv_elem_len(e) < size - 1 ? tlv_elem_len(e) : size - 1;
      std::memcpy(out, tlv_elem_value(e), static_cast<size_t>(n));
      out[n] = '\0';
    }
  }
}

int answer(uint8_t* msg, int cap, uint8_t status = 0) {
  return sntlv_add_dat(msg, cap, TLV_RSPARG, 1, status);
}

// The access point's passphrase element: empty (no passphrase) or a WPA
// passphrase. It is written into the driver's ini file and the chip's
// offload key, where a line feed or another control character would add
// keys of its own: anything else is refused before it is written.
bool passphraseAcceptable(const uint8_t* elem) {
  int n = tlv_elem_len(elem);
  return n == 0 ||
         qvPassphraseValid(reinterpret_cast<const char*>(tlv_elem_value(elem)), static_cast<size_t>(n));
}

const char* modeName(int mode) {
  static const char* const kNames[] = {"IFMODES_NC",        "IFMODES_ON",        "IFMODES_ON_NET",
                                       "IFMODES_OFF",       "IFMODES_BOUNCE_UP", "IFMODES_ON_PAIR",
                                       "IFMODES_BOUNCE_IF", "IFMODES_ON_RC",     "IFMODE_END"};
  return mode >= 0 && mode <= 8 ? kNames[mode] : "IFMODE_UNKNOWN";
}

void appendIni(const std::string& keys) {
  FILE* f = std::fopen(QCA_INI, "a");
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

void startReplyThread() {
  ATH_LOG(kDbgHw, 1, "Creating wpa supplicant receive thread\n");
  QV_ASSERT(wpa_reply_thread_start() == 0);
}

}  // namespace

void chip_setup_reset() {
  g_ini_written = false;
  g_ar6134_mdns = false;
}

int platform_id_of(const char* model_number) {
  return static_cast<int>(std::strtol(model_number, nullptr, 16));
}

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
  const uint8_t* tlvsrc = tlv_find(msg, TLV_SRC);
  const uint8_t* tlvarg = tlv_find(msg, TLV_CMDARG);
  const uint8_t* tlvserial = tlv_find(msg, TLV_MDNS_SERIAL);
  const uint8_t* tlvmodel = tlv_find(msg, TLV_MDNS_MODEL_NUMBER);
  const uint8_t* tlvappass = tlv_find(msg, TLV_APPASS);
  if (!QV_CHECK(tlvsrc != NULL) || !QV_CHECK(tlvarg != NULL) || !QV_CHECK(tlvserial != NULL) ||
      !QV_CHECK(tlvmodel != NULL) || !QV_CHECK(tlvappass != NULL) || !QV_CHECK(tlv_elem_len(tlvarg) == 6)) {
    return -1;
  }
  if (!passphraseAcceptable(tlvappass)) {
    ATH_LOG(ATH_ERR, 1, "MD: access point passphrase of %d bytes refused\n", tlv_elem_len(tlvappass));
    return answer(msg, cap, 1);
  }
  uint8_t mac[6];
  std::memcpy(mac, tlv_elem_value(tlvarg), sizeof mac);
  char serial[kText], name[kText], firmware[kText], model[kText], modelNumber[kText], pass[kText];
  text(serial, sizeof serial, TLV_MDNS_SERIAL, msg);
  text(name, sizeof name, TLV_MDNS_NAME, msg);
  text(firmware, sizeof firmware, TLV_MDNS_FIRMWARE, msg);
  text(model, sizeof model, TLV_MDNS_MODEL, msg);
  text(modelNumber, sizeof modelNumber, TLV_MDNS_MODEL_NUMBER, msg);
  text(pass, sizeof pass, TLV_APPASS, msg);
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
        tlv_elem_len(tlvsrc) > 3 ? tlv_elem_len(tlvsrc) - 3 : 0,
        reinterpret_cast<const char*>(tlv_elem_value(tlvsrc)) + 3, mac[0], mac[1], mac[2], mac[3], mac[4],
        mac[5], serial, name, firmware, model, modelNumber);
  }
  g_platform_id = platform_id_of(modelNumber);
  ATH_LOG(kDbgHw, 1, "Camera Plat ID %d\n", g_platform_id);
  g_wifi_hw = chip_of_platform(g_platform_id);
  ATH_LOG(kDbgHw, 1, g_wifi_hw == WIFI_HW_AR6134 ? "WIFI HW Set to Talvik\n" : "WIFI HW Set to Marrandel\n");
  if (g_wifi_hw == WIFI_HW_QCA9377) {
    appendIni(qca_ini_keys(serial, modelNumber, firmware, pass, mac));
    setupMdns(serial, modelNumber, firmware, mac);
  } else {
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
  if (g_wireless_ready == 0 && init_wireless() == 0) {
    ATH_LOG(ATH_DBG, 1, "%s: driver failed to load!\n", "ATsetWI");
  }
  const uint8_t* tlvsrc = tlv_find(msg, TLV_SRC);
  const uint8_t* tlvmodes = tlv_find(msg, TLV_MODES);
  if (!QV_CHECK(tlvsrc != NULL) || !QV_CHECK(tlvmodes != NULL) || !QV_CHECK(tlv_elem_len(tlvmodes) >= 2)) {
    return -1;
  }
  int sta = tlv_elem_value(tlvmodes)[0];
  int ap = tlv_elem_value(tlvmodes)[1];
  const uint8_t* tlvappass = tlv_find(msg, TLV_APPASS);
  if (ap == IFMODES_ON && tlvappass != nullptr && !passphraseAcceptable(tlvappass)) {
    ATH_LOG(ATH_ERR, 1, "WI: access point passphrase of %d bytes refused\n", tlv_elem_len(tlvappass));
    return answer(msg, cap, 1);
  }
  char rcSsid[33] = "", rcMac[18] = "", apSsid[33] = "", apPass[kText] = "";
  switch (sta) {
    case IFMODES_ON_NET:
      sm_post_event(STA_EVT_WI_NET);
      break;
    case IFMODES_OFF:
      sm_post_event(STA_EVT_WI_OFF);
      break;
    case IFMODES_ON_RC:
      if (!QV_CHECK(tlv_find(msg, TLV_RCSSID) != NULL) || !QV_CHECK(tlv_find(msg, TLV_RC_MAC) != NULL)) {
        return -1;
      }
      text(rcSsid, sizeof rcSsid, TLV_RCSSID, msg);
      text(rcMac, sizeof rcMac, TLV_RC_MAC, msg);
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
    if (!QV_CHECK(tlv_find(msg, TLV_APSSID) != NULL) || !QV_CHECK(tlv_find(msg, TLV_APPASS) != NULL)) {
      return -1;
    }
    text(apSsid, sizeof apSsid, TLV_APSSID, msg);
    text(apPass, sizeof apPass, TLV_APPASS, msg);
    const uint8_t* rssi = tlv_find(msg, TLV_APRSSI);
    if (rssi != nullptr && tlv_elem_len(rssi) >= 4) {
      const uint8_t* t = tlv_elem_value(rssi);
      set_signal_thresholds(t[0], t[1], t[2], t[3]);
    }
    unsigned channel = 0;
    const uint8_t* ch = tlv_find(msg, TLV_CHANNEL);
    if (ch != nullptr) {
      uint8_t four[4] = {0, 0, 0, 0};
      std::memcpy(four, tlv_elem_value(ch), static_cast<size_t>(tlv_elem_len(ch) < 4 ? tlv_elem_len(ch) : 4));
      channel = four[0] | four[1] << 8 | four[2] << 16 | static_cast<unsigned>(four[3]) << 24;
    }
    QV_CHECK(0 == start_ap_mode(apSsid, apPass, channel));
  } else if (ap == IFMODES_OFF) {
    QV_CHECK(0 == stop_ap_mode());
  }
  if (ath_on(ATH_GEN, 1)) {
    // The access point's passphrase is not shown.
    qvDebugPrint("/fr%-8.*s:WI Set Wifi Interface ap=%s (%s,%s)    rc=%s (%s,%s)\n",
                 tlv_elem_len(tlvsrc) > 3 ? tlv_elem_len(tlvsrc) - 3 : 0,
                 reinterpret_cast<const char*>(tlv_elem_value(tlvsrc)) + 3, modeName(ap), apSsid,
                 apPass[0] != '\0' ? "********" : "", modeName(sta), rcSsid, rcMac);
  }
  std::memset(apPass, 0, sizeof apPass);
  return answer(msg, cap);
}

int init_wireless() {
  if (g_wifi_hw == WIFI_HW_QCA9377 && g_drv_loaded == 0 && load_drv_qca9377(0) == 0) {
    return 0;
  }
  init_ap_mode();
  init_sta_mode();
  startReplyThread();
  if (g_wifi_hw == WIFI_HW_QCA9377) {
    init_9377_fw_recovery();
  }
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

int start_scan() {
  if (g_wireless_ready == 0 && init_wireless() == 0) {
    ATH_LOG(ATH_DBG, 1, "%s: driver not loaded!\n", "start_scan");
    return 0;
  }
  if (g_sta_mode == STA_MODE_OFF) {
    ATH_SYSTEM({"ifconfig", STA_INTERFACE, "up"});
  }
  if (g_scan_inprogress == 0) {
    g_scan_inprogress = 1;
    return ath_wpa(WPA_STA_CTRL, "SCAN", 5);
  }
  ATH_LOG(ATH_SCAN, 1, "%s: scan already in progress\n", "start_scan");
  return 0;
}
