#include "athSta.h"

#include <sys/stat.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "athDriver.h"
#include "athDrvLoad.h"
#include "athEvents.h"
#include "athIo.h"
#include "athNeeds.h"
#include "athState.h"
#include "athWpaCtrl.h"
#include "qvTlv.h"

const StaScanStep sta_scan_schedule[STA_SCAN_STEPS] = {{2, 60}, {3, 120}, {4, 180}, {4, 0xFFFFFFFFu}};

namespace {

constexpr qvTlvPolicy kSrcPolicy[] = {{TLV_SRC, 0, TLV_NAME_MAX}};

const char* peerOf(const uint8_t* msg, char* out, int size) {
  if (sntlv_slot_str(qvTlvRead(msg, kSrcPolicy)[0], out, size) < 0) {
    return "";
  }
  return std::strlen(out) > 3 ? out + 3 : "";
}

void wpaSta(const char* cmd) {
  ath_wpa_str(WPA_STA_CTRL, cmd);
}

// Ends an RC pairing scan: the scan timer stops unless a connection is
// being sought, and the supplicant scans every channel again.
void endRcPairing() {
  if (g_rc_pairing == 1 && g_sta_mode != STA_MODE_CONNECTING) {
    stop_timed_scan();
  }
  wpaSta("SET freq_list ");
  g_rc_pairing = 0;
}

}  // namespace

void arm_scan_timer(int seconds) {
  g_sta_scan_time.it_interval.tv_sec = seconds;
  g_sta_scan_time.it_interval.tv_nsec = 0;
  g_sta_scan_time.it_value.tv_sec = seconds;
  g_sta_scan_time.it_value.tv_nsec = 0;
  if (timerfd_settime(g_scantimer_fd, 0, &g_sta_scan_time, nullptr) == -1) {
    qvAssertFail("atheros_mgr", __func__, __LINE__,
                 "timerfd_settime(g_scantimer_fd, 0, &g_sta_scan_time, NULL) != -1");
  }
}

void start_timed_scan() {
  g_scan_step = 0;
  g_sta_ticks = 0;
  arm_scan_timer(sta_scan_schedule[0].interval);
  ATH_LOG(ATH_SCAN, 31, "%s: starting a timed scan %d. inprogress=%d requested=%d %s\n", __func__,
          sta_scan_schedule[0].interval, g_scan_inprogress, g_scan_requested, sta_mode_name(g_sta_mode));
}

void stop_timed_scan() {
  arm_scan_timer(0);
  ATH_LOG(ATH_SCAN, 31, "%s: stopping scan timer\n", __func__);
}

int init_sta_mode() {
  ATH_LOG(ATH_SYS, 31, "%s:%d: system(kill `ps | grep \\-iwlan0 | grep wpa_supplicant | cut -d' ' -f3`)\n",
          __func__, __LINE__);
  ath_stop_processes("wpa_supplicant", "-iwlan0");
  if (g_wifi_hw == WIFI_HW_QCA9377) {
    if (g_drv_loaded == 0) {
      load_drv_qca9377(0);
    }
  } else if (g_wifi_hw != WIFI_HW_AR6134) {
    ath_hw_undefined(__func__, __LINE__);
  }
  prepare_wpa_supplicant_conf(0);
  ATH_SYSTEM({"wpa_supplicant", "-Dnl80211", "-iwlan0", std::string("-c") + WPA_STA_CONF, "-B"});
  struct stat st;
  while (stat("/tmp/wpa_supplicant/wlan0", &st) != 0) {
    ATH_LOG(ATH_INFO, 31, "ATH: WPA Supplicant for %s not ready!\n", STA_INTERFACE);
    sleep(1);
  }
  std::memset(&g_wpa_sta_mon, 0, sizeof g_wpa_sta_mon);
  g_wpa_sta_mon.s = -1;
  if (qv_wpa_ctrl_open("/var/run/wpa_supplicant/wlan0", &g_wpa_sta_mon) == -1) {
    qvAssertFail("atheros_mgr", __func__, __LINE__,
                 "qv_wpa_ctrl_open(WPA_SUPPLICANT_CTRL_INTERFACE\"/\"STA_INTERFACE, &g_wpa_sta_mon) != -1");
  }
  if (qv_wpa_ctrl_attach(&g_wpa_sta_mon) != 0) {
    qvAssertFail("atheros_mgr", __func__, __LINE__, "qv_wpa_ctrl_attach(&g_wpa_sta_mon) == 0");
  }
  std::memset(&g_wpa_sta_ctrl, 0, sizeof g_wpa_sta_ctrl);
  g_wpa_sta_ctrl.s = -1;
  if (qv_wpa_ctrl_open("/var/run/wpa_supplicant/wlan0", &g_wpa_sta_ctrl) == -1) {
    qvAssertFail("atheros_mgr", __func__, __LINE__,
                 "qv_wpa_ctrl_open(WPA_SUPPLICANT_CTRL_INTERFACE\"/\"STA_INTERFACE, &g_wpa_sta_ctrl) != -1");
  }
  // Two network slots (0 and 1). wpa_supplicant takes "ADD_NETWORK" alone
  // and answers "UNKNOWN COMMAND" when it carries an id.
  wpaSta("ADD_NETWORK");
  wpaSta("ADD_NETWORK");
  return 0;
}

int disable_sta_mode() {
  wpaSta("DISABLE_NETWORK all");
  if (g_wifi_hw == WIFI_HW_AR6134) {
    ATH_SYSTEM({"iw", "ap0", "set", "power_save", "off"});
    ATH_SYSTEM({"iw", "ap0", "set", "power_save", "on"});
  }
  return 0;
}

int start_sta_mode(StaMode mode) {
  ATH_SYSTEM({"ifconfig", STA_INTERFACE, "up"});
  if (g_sta_mode == STA_MODE_CONNECTED || g_sta_mode == STA_MODE_DISCONNECTING) {
    disable_sta_mode();
  }
  set_sta_mode(__func__, mode);
  g_net_chosen = 0;
  scan_list_empty();
  start_timed_scan();
  prepare_wpa_supplicant_conf(1);
  return ath_wpa_str(WPA_STA_CTRL, "RECONFIGURE");
}

int stop_sta_mode() {
  if (g_sta_mode == STA_MODE_CONNECTED || g_sta_mode == STA_MODE_DISCONNECTING) {
    disable_sta_mode();
  }
  stop_timed_scan();
  set_sta_mode(__func__, STA_MODE_OFF);
  prepare_wpa_supplicant_conf(0);
  wpaSta("RECONFIGURE");
  ATH_SYSTEM({"ip", "address", "flush", "dev", STA_INTERFACE});
  sleep(1);
  return 0;
}

int start_or_defer_sta_mode(int mode) {
  if (g_wireless_ready == 1) {
    start_sta_mode(static_cast<StaMode>(mode));  // the provisioning hook passes the number
  } else {
    g_sta_start_pending = 1;
  }
  return 0;
}

void select_rc_network() {
  g_sta_net = g_rc_net;
  g_sta_net.saved = nullptr;
}

int enable_sta_mode() {
  if (g_sta_net.enc != 0 && std::strlen(g_sta_net.pass) < 8) {
    ATH_LOG(ATH_ERR, 15, "%s: Password for STA too short!\n", __func__);
    if (g_sta_mode_net != 0 && save_list_validated(OP_BAD_PASSWORD, &g_sta_net) != 0) {
      send_cz_event(OP_BAD_PASSWORD, &g_sta_net);
      ATsendWA_sta_event(WA_NET_DISASSOC);
    }
    return -1;
  }
  stop_timed_scan();
  if (g_sta_mode_net != 0) {
    prepare_wpa_supplicant_conf(1);
    wpaSta("RECONFIGURE");
  } else {
    wpaSta("BSS_FLUSH 0");
  }
  wpaSta("SCAN");
  wpaSta("ENABLE_NETWORK all");
  return 0;
}

void search_and_connect_sta_mode() {
  if (g_rc_pairing == 1) {
    athNet* rc = scan_list_best_prefix(RC_SSID_PREFIX, g_rc_net.ssid);
    if (rc == nullptr) {
      return;
    }
    // A scan result's SSID and BSSID are the air's text.
    const std::string ssid = qvLogEscape(rc->ssid);
    ATH_LOG(ATH_GEN, 31, "%-11s:PC found RC=%s (%s)\n", QVMBOXtoQVNET, ssid.c_str(),
            qvLogEscape(rc->bssid).c_str());
    endRcPairing();
    ATH_LOG(ATH_GEN, 31, "%-11s:PC Pair Complete Event (%s)\n", QVMBOXtoQVNET, ssid.c_str());
    ATsendPC_event(rc->ssid, rc->bssid);
    return;
  }
  if (g_sta_mode == STA_MODE_OFF) {
    return;
  }
  if (g_sta_mode_rc != 0) {
    ATH_LOG(ATH_DBG, 31, "%-11s:   Looking for RC...\n", "");
    if (scan_list_find_bssid(g_rc_net.bssid) != nullptr) {
      ATH_LOG(ATH_DBG, 31, "%s: RC found!\n", __func__);
      select_rc_network();
      enable_sta_mode();
      ATH_SYSTEM({"iw", "wlan0", "set", "power_save", "on"});
      return;
    }
  }
  if (g_sta_mode_net == 0 || g_net_chosen != 0) {
    return;
  }
  ATH_LOG(ATH_DBG, 31, "%-11s:   Looking for Network from %s...\n", "search_and_connect_sta_mode",
          g_search_from_middle == 1 ? "middle" : "top");
  if (g_search_from_middle == 1) {
    g_search_from_middle = 0;
  } else {
    g_search_cursor = nullptr;
  }
  int rounds = save_list_count();
  for (int i = 0; i < rounds; ++i) {
    g_search_cursor = save_list_next(g_search_cursor);
    if (g_search_cursor == nullptr) {
      continue;  // past the end: the next round starts again at the first
    }
    const uint8_t* hash = save_list_hash(g_search_cursor);
    for (athNet* scan = scan_list_next_by_hash(nullptr, hash); scan != nullptr;
         scan = scan_list_next_by_hash(scan, hash)) {
      int match = save_list_match(g_search_cursor, scan);
      if (match == 0) {
        continue;
      }
      ATH_LOG(ATH_DBG, 31, "%s: Network mode AP found! %s\n", __func__, qvLogEscape(g_sta_net.ssid).c_str());
      g_net_chosen = 1;
      enable_sta_mode();
      ATH_SYSTEM({"iw", "wlan0", "set", "power_save", "off"});
      if (match == 2) {
        save_list_send();
      }
      return;
    }
  }
}

void sta_offload_requests(char* ssid_req, char* param_req, char* enable_req, int size) {
  int len = static_cast<int>(strnlen(g_rc_net.ssid, 32));
  int n = std::snprintf(ssid_req, static_cast<size_t>(size),
                        "VENDOR 1374 52 2100%02x0000000000000004000%1x000000020004000%1x0000000300%02x00",
                        len + 28, 0, 1, len);
  for (int i = 0; i < len && n + 2 < size; ++i) {
    n += std::snprintf(ssid_req + n, static_cast<size_t>(size - n), "%02x",
                       static_cast<unsigned char>(g_rc_net.ssid[i]));
  }
  std::snprintf(param_req, static_cast<size_t>(size),
                "VENDOR 1374 52 4100%02x000000000005000400%08x06000400%08x0700%02x00%08x%08x%08x", 40,
                0xa00f0000u, 0x1e000000u, 12, 0x6c090000u, 0x85090000u, 0x9e090000u);
  std::snprintf(enable_req, static_cast<size_t>(size), "VENDOR 1374 52 110010000000000001000400%02x000000",
                g_sta_mode == STA_MODE_CONNECTED ? 5 : 1);
}

int config_sta_offload() {
  if (g_wifi_hw == WIFI_HW_QCA9377) {
    if (g_sta_mode_rc != 1) {
      return 0;
    }
    char ssidReq[160];
    char paramReq[160];
    char enableReq[160];
    sta_offload_requests(ssidReq, paramReq, enableReq, sizeof ssidReq);
    int rc = ath_wpa_str(WPA_STA_CTRL, ssidReq);
    ATH_LOG(ATH_DBG, 31, "%s: SSID QRF (%d): %s\n", __func__, rc, ssidReq);
    std::string plain;
    for (const char* p = g_rc_net.bssid; *p != 0; ++p) {
      if (*p != ':') {
        plain += *p;
      }
    }
    ATH_LOG(ATH_DBG, 31, "%s: BSSID %s (%s)\n", __func__, qvLogEscape(g_rc_net.bssid).c_str(),
            qvLogEscape(plain).c_str());
    rc = ath_wpa_str(WPA_STA_CTRL, paramReq);
    ATH_LOG(ATH_DBG, 31, "%s: QRF Param (%d): %s\n", __func__, rc, paramReq);
    rc = ath_wpa_str(WPA_STA_CTRL, enableReq);
    ATH_LOG(ATH_DBG, 31, "%s: QRF Enable (%d): %s\n", __func__, rc, enableReq);
    return 0;
  }
  if (g_wifi_hw == WIFI_HW_AR6134) {
    if (g_sta_mode_rc != 1) {
      return 0;
    }
    int phy = atheros_debug_phy_num();
    ATH_ECHO(std::string("0 ") + g_rc_net.ssid, ath6kl_path(phy, "qrf_set_ssid"));
    ATH_ECHO(std::string("0 ") + g_rc_net.bssid, ath6kl_path(phy, "qrf_set_mac"));
    ATH_ECHO("4000 30 2412 2437 2462", ath6kl_path(phy, "qrf_set_params"));
    ATH_ECHO(g_sta_mode == STA_MODE_CONNECTED ? "6" : "3", ath6kl_path(phy, "qrf_enable"));
    return 0;
  }
  ath_hw_undefined(__func__, __LINE__);
}

int ATsetWP(uint8_t* msg, int, int cap, int) {
  ATH_LOG(ATH_INFO, 31, "%-11s:   Start RC Pairing.\n", "");
  wpaSta("SET freq_list 2412 2437 2462");
  wpaSta("BSS_FLUSH 0");
  g_rc_pairing = 1;
  start_timed_scan();
  return sntlv_add_dat(msg, cap, TLV_RSPARG, 1, 0);
}

int ATsetWX(uint8_t* msg, int, int cap, int) {
  ATH_LOG(ATH_MSG, 31, "%-11s:   Cancel RC Pairing.\n", "");
  endRcPairing();
  return sntlv_add_dat(msg, cap, TLV_RSPARG, 1, 0);
}

int ATsetNN(uint8_t* msg, int, int cap, int) {
  char src[64];
  if (!SNTLV_REQUIRE(qvTlvRead(msg, kSrcPolicy).slot, sntlv_row(0))) {
    return -1;
  }
  ATH_LOG(ATH_GEN, 31, "fr%-8s:NN Ath NET-on-next.\n", peerOf(msg, src, sizeof src));
  sm_post_event(STA_EVT_NEXT_NET);
  if (g_sta_mode_net != 0) {
    start_or_defer_sta_mode(STA_MODE_CONNECTING);
  }
  return sntlv_add_dat(msg, cap, TLV_RSPARG, 1, 0);
}
