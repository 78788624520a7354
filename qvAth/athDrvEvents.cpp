/*
 * Turns reports from the driver and the real-time side into station state, access point counts and
 * messages to the network manager. A netlink message passes through process_drv_event, which
 * extracts command and address, to ath_drv_event, which updates the shared globals, posts state
 * machine events and finally runs the machine. ATsetWR handles the resume: it clears the pending
 * reset, restores the link according to the reported state and lifts g_suspended near its end.
 * process_tick_timeout paces the scans while connecting and ends the wait after a disconnect. The
 * signal readers choose their source by chip.
 */
#include "athDrvEvents.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/nl80211.h>
#include <netlink/genl/genl.h>
#include <netlink/netlink.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "athDriver.h"
#include "athEvents.h"
#include "athIo.h"
#include "athNeeds.h"
#include "athSta.h"
#include "athState.h"
#include "athWpaCtrl.h"
#include "qvTlv.h"
#include "qvUtil.h"

namespace {

constexpr const char* kAvahiServices = "/tmp/avahi-services";

void logDrv(const char* text) {
  ATH_LOG(ATH_DRV, 31, "%s", text);
}

// The AR6134 is asked for its absolute count, while the QCA9377 count is a running tally of these
// events. During suspend the event is logged but not counted; ATsetWR compares the count afresh
// when the access point is up.
void stationCount(bool arrived, const char* mac) {
  ATH_LOG(ATH_DRV, 31, arrived ? "nl80211: New Station: %s\n" : "nl80211: Del Station: %s\n", mac);
  if (g_suspended != 0) {
    return;
  }
  if (g_wifi_hw == WIFI_HW_AR6134) {
    g_ap_sta_count = get_current_ap_count();
  } else if (g_wifi_hw == WIFI_HW_QCA9377) {
    // The floor at 0 covers a departure whose arrival was never counted, for instance during
    // suspend. The count is sent as one byte, where -1 would read as 255.
    g_ap_sta_count = arrived ? g_ap_sta_count + 1 : (g_ap_sta_count > 0 ? g_ap_sta_count - 1 : 0);
  } else {
    ath_hw_undefined("process_drv_event", __LINE__);
  }
  ATH_LOG(ATH_INFO, 31,
          arrived ? "Station %s Connected to %s (%d)\n" : "Station %s Disconnect from %s (%d)\n", mac,
          AP_INTERFACE, g_ap_sta_count);
  // Must follow the count update, because ATsendWA_event puts g_ap_sta_count into the message.
  ATsendWA_event(arrived ? WA_APP_ASSOC : WA_APP_DISASSOC, g_ap_ssid);
}

void connectLog(bool connect) {
  if (!ath_on(ATH_GEN, 31)) {
    return;
  }
  const char* what = connect ? "connect to" : "disconnect from";
  // An SSID may hold arbitrary bytes, so it is escaped before it reaches the log.
  const std::string ssid = qvLogEscape(g_sta_net.ssid);
  if (g_sta_mode_net != 0) {
    qvDebugPrint("%11s:   Request %s Network <%s> on %s %s\n", "", what, ssid.c_str(), STA_INTERFACE,
                 g_net_chosen != 0 ? "^" : "v");
  } else {
    qvDebugPrint("%11s:   Request %s RC <%s> on %s\n", "", what, ssid.c_str(), STA_INTERFACE);
  }
}

}  // namespace

// Every command, even an ignored one, ends in sta_sm_run, so events posted in the switch are
// handled before the return. A null mac leaves addr as an empty string.
void ath_drv_event(int cmd, const uint8_t* mac) {
  char addr[18] = "";
  if (mac != nullptr) {
    std::snprintf(addr, sizeof addr, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4],
                  mac[5]);
  }
  ATH_LOG(ATH_DRV, 31, "\n");
  switch (cmd) {
    case NL80211_CMD_NEW_STATION:
      stationCount(true, addr);
      break;
    case NL80211_CMD_DEL_STATION:
      stationCount(false, addr);
      break;
    case NL80211_CMD_TRIGGER_SCAN:
      logDrv("nl80211: Scan trigger\n");
      break;
    case NL80211_CMD_NEW_SCAN_RESULTS:
      logDrv("nl80211: New scan results available\n");
      break;
    case NL80211_CMD_SCAN_ABORTED:
    case NL80211_CMD_SCHED_SCAN_STOPPED:
      ATH_LOG(ATH_ERR, 15, "nl80211: Scan stopped or aborted\n");
      g_scan_inprogress = 0;
      // Clearing the request flag first means a second abort or stop event finds no request and
      // sends no further answer. The answer also needs a chosen network.
      if (g_scan_requested == 1) {
        g_scan_requested = 0;
        ATH_LOG(ATH_SCAN, 31, "SCAN was aborted!!!!\n");
        if (g_net_chosen == 1) {
          send_cz_event(OP_ABORTED, &g_sta_net);
        }
      }
      break;
    case NL80211_CMD_REG_CHANGE:
      logDrv("nl80211: Regulatory domain change\n");
      break;
    case NL80211_CMD_AUTHENTICATE:
      logDrv("nl80211: Authenticate\n");
      break;
    case NL80211_CMD_ASSOCIATE:
      logDrv("nl80211: associate\n");
      break;
    case NL80211_CMD_DEAUTHENTICATE:
      logDrv("nl80211: Deauth\n");
      break;
    case NL80211_CMD_DISASSOCIATE:
      logDrv("nl80211: Disassociate\n");
      break;
    case NL80211_CMD_MICHAEL_MIC_FAILURE:
      logDrv("nl80211: Michael mic failure\n");
      break;
    case NL80211_CMD_REG_BEACON_HINT:
      logDrv("nl80211: Regulatory beacon hint\n");
      break;
    case NL80211_CMD_JOIN_IBSS:
      logDrv("nl80211: join IBSS\n");
      break;
    case NL80211_CMD_TESTMODE:
      logDrv("nl80211: Testmode\n");
      break;
    case NL80211_CMD_CONNECT:
      sm_post_event(STA_EVT_CMD_CONNECT);
      connectLog(true);
      // A connect event that arrives after the station was switched off must not bring the mode
      // back to connected.
      if (g_sta_mode != STA_MODE_OFF) {
        set_sta_mode("process_drv_event", STA_MODE_CONNECTED);
      }
      break;
    case NL80211_CMD_ROAM:
      logDrv("nl80211: Roam\n");
      // After a roam the station may be on another channel, and the access point has to follow it.
      change_ap_freq();
      break;
    case NL80211_CMD_DISCONNECT:
      sm_post_event(STA_EVT_CMD_DISCONNECT);
      connectLog(false);
      // Only a drop from CONNECTED starts the waiting period measured by process_tick_timeout, so
      // its tick counter restarts here. In CONNECTING the scan schedule runs on undisturbed.
      if (g_sta_mode == STA_MODE_CONNECTED) {
        g_sta_ticks = 0;
        set_sta_mode("process_drv_event", STA_MODE_DISCONNECTING);
      }
      break;
    case NL80211_CMD_REMAIN_ON_CHANNEL:
      logDrv("nl80211: Remain on channel\n");
      break;
    case NL80211_CMD_CANCEL_REMAIN_ON_CHANNEL:
      logDrv("nl80211: cancel remain on channel\n");
      break;
    case NL80211_CMD_FRAME_TX_STATUS:
      logDrv("nl80211: Frame Tx status\n");
      break;
    case NL80211_CMD_NOTIFY_CQM:
      logDrv("nl80211: cmd notify CQM\n");
      break;
    case NL80211_CMD_UNPROT_DEAUTHENTICATE:
      logDrv("nl80211: Unprot deauth\n");
      break;
    case NL80211_CMD_UNPROT_DISASSOCIATE:
      logDrv("nl80211: unprod disassoc\n");
      break;
    case NL80211_CMD_START_SCHED_SCAN:
      logDrv("nl80211: Sched scan started\n");
      break;
    case NL80211_CMD_SCHED_SCAN_RESULTS:
      logDrv("nl80211: New sched scan results available\n");
      break;
    default:
      ATH_LOG(ATH_DRV, 31, "nl80211: Ignored unknown event (cmd=%d)\n", cmd);
      break;
  }
  sta_sm_run();
}

// The address passed on points into msg, so it is valid only during the call to ath_drv_event.
int process_drv_event(struct nl_msg* msg, void*) {
  struct nlmsghdr* hdr = nlmsg_hdr(msg);
  if (!genlmsg_valid_hdr(hdr, 0)) {
    ATH_LOG(ATH_ERR, 15, "nl80211: malformed event dropped\n");
    return NL_SKIP;
  }
  struct genlmsghdr* gnlh = static_cast<struct genlmsghdr*>(nlmsg_data(hdr));
  struct nlattr* tb[NL80211_ATTR_MAX + 1];
  // nla_parse clears only the slots up to maxAttr. The memset makes those above it read as absent
  // when the header's NL80211_ATTR_MAX is larger than 158.
  std::memset(tb, 0, sizeof tb);
  int maxAttr = NL80211_ATTR_MAX < 158 ? NL80211_ATTR_MAX : 158;
  nla_parse(tb, maxAttr, genlmsg_attrdata(gnlh, 0), genlmsg_attrlen(gnlh, 0), nullptr);
  const uint8_t* mac = nullptr;
  // ath_drv_event reads six bytes, so a shorter attribute is treated as no address.
  if (tb[NL80211_ATTR_MAC] != nullptr && nla_len(tb[NL80211_ATTR_MAC]) >= 6) {
    mac = static_cast<const uint8_t*>(nla_data(tb[NL80211_ATTR_MAC]));
  }
  ath_drv_event(gnlh->cmd, mac);
  return NL_SKIP;
}

// The log shows the equivalent shell command, but the files are moved with rename. A missing stop
// directory means there is nothing to move back.
void mdns_services_resume() {
  std::string stop = std::string(kAvahiServices) + "/stop";
  ATH_LOG(ATH_SYS, 31, "%s:%d: system(mv %s/stop/*.service %s/)\n", __func__, __LINE__, kAvahiServices,
          kAvahiServices);
  DIR* d = opendir(stop.c_str());
  if (d == nullptr) {
    return;
  }
  while (struct dirent* e = readdir(d)) {
    size_t n = std::strlen(e->d_name);
    // The length test leaves out a file named just ".service"; "a.service" has 9 characters and
    // passes.
    if (n > 8 && std::strcmp(e->d_name + n - 8, ".service") == 0) {
      std::string from = stop + "/" + e->d_name;
      std::string to = std::string(kAvahiServices) + "/" + e->d_name;
      rename(from.c_str(), to.c_str());
    }
  }
  closedir(d);
}

// The argument's first byte gives the link state, 0, 1 or 2. An empty argument becomes -1: no link
// event is posted and a connected station is left alone, but the rest of the resume still runs.
// Returns what adding the answer element returned, or -1 when the argument is not acceptable.
int ATsetWR(uint8_t* msg, int, int cap, int) {
  static constexpr qvTlvPolicy kPolicy[] = {{TLV_CMDARG, 0, TLV_VALUE_MAX}};
  const qvTlvRead in(msg, kPolicy);
  if (!SNTLV_REQUIRE(in.slot, sntlv_row(0))) {
    return -1;
  }
  g_resume_ticks = 0;
  // ATsendRR_event refuses to send while this flag is set, so clearing it permits the next reset
  // request.
  g_rr_pending = 0;
  if (g_wifi_hw == WIFI_HW_QCA9377) {
    if (g_sta_mode_rc != 0) {
      ath_wpa_str(WPA_STA_CTRL, "VENDOR 1374 52 11001000000000000100040000000000");
    }
  } else if (g_wifi_hw == WIFI_HW_AR6134) {
    ATH_ECHO("0", ath6kl_path(atheros_debug_phy_num(), "qrf_enable"));
  } else {
    ath_hw_undefined(__func__, __LINE__);
  }
  int link = in[0].len >= 1 ? in[0].value[0] : -1;
  if (link == 0) {
    sm_post_event(STA_EVT_WR_NO_BOUNCE);
  } else if (link == 1) {
    sm_post_event(STA_EVT_WR_RC_STILUP);
  } else if (link == 2) {
    sm_post_event(STA_EVT_WR_RC_BOUNCE);
  }
  switch (g_sta_mode) {
    case STA_MODE_CONNECTED:
      // State 1 reports the association again without touching the link. State 2 reports the loss
      // first, then drops the station and scans for a new connection.
      if (link == 1) {
        ATsendWA_sta_event(WA_RC_ASSOC);
      } else if (link == 2) {
        ATsendWA_sta_event(WA_RC_DISASSOC);
        disable_sta_mode();
        set_sta_mode(__func__, STA_MODE_CONNECTING);
        start_timed_scan();
      }
      break;
    // The old connection is dropped first, then the case below reconnects: directly when
    // g_sta_mode_rc is set, otherwise by timed scan.
    case STA_MODE_DISCONNECTING:
      disable_sta_mode();
      set_sta_mode(__func__, STA_MODE_CONNECTING);
      [[fallthrough]];
    case STA_MODE_CONNECTING:
      if (g_sta_mode_rc != 0) {
        enable_sta_mode();
      } else {
        start_timed_scan();
      }
      break;
    default:
      break;
  }
  if (g_mdns_ready != 0) {
    mdns_services_resume();
  }
  // Scan results and client entries from before the suspend no longer describe the surroundings,
  // so the supplicant's list and both local ones are emptied.
  ath_wpa_str(WPA_STA_CTRL, "BSS_FLUSH 0");
  scan_list_empty();
  client_list_empty();
  int added = sntlv_add_dat(msg, cap, TLV_RSPARG, 1, 0);
  // From here stationCount updates the tally again. The comparison below picks up stations that
  // came or went meanwhile; a change from 3 to 1 is sent as one message carrying the new count 1.
  g_suspended = 0;
  if (g_ap_up == 1) {
    int count = get_current_ap_count();
    if (count != g_ap_sta_count) {
      ATH_LOG(ATH_INFO, 31, "%s AP Assoc count changed at resume from %d to %d\n", __func__, g_ap_sta_count,
              count);
      g_ap_sta_count = count;
      ATsendWA_event(WA_APP_ASSOC, g_ap_ssid);
    }
  }
  return added;
}

// While connecting, the schedule advances only when tick equals the current step's next_tick, so
// the caller must not skip values. The new step's interval is armed at once. The largest unsigned
// value is ignored as the point of wrap-around.
void process_tick_timeout(unsigned tick) {
  if (tick == 0xFFFFFFFFu) {
    ATH_LOG(ATH_SCAN, 31, "%s: Tick counter wrap around\n", __func__);
    return;
  }
  if (g_sta_mode == STA_MODE_CONNECTING) {
    if (g_scan_step >= 0 && g_scan_step < STA_SCAN_STEPS &&
        tick == sta_scan_schedule[g_scan_step].next_tick) {
      // The last step has no successor: the index stays and the same interval is armed again.
      if (g_scan_step < STA_SCAN_STEPS - 1) {
        ++g_scan_step;
      }
      arm_scan_timer(sta_scan_schedule[g_scan_step].interval);
      ATH_LOG(ATH_SCAN, 31, "%s: Changing scan time to %d for %u (index %d) current tick %d\n", __func__,
              sta_scan_schedule[g_scan_step].interval, sta_scan_schedule[g_scan_step].next_tick, g_scan_step,
              static_cast<int>(tick));
    }
    return;
  }
  // Tick 29 still waits and tick 30 acts. The mode becomes CONNECTING, so the next tick takes the
  // branch above and this runs once per disconnect.
  if (g_sta_mode == STA_MODE_DISCONNECTING && tick >= 30) {
    ATH_LOG(ATH_WPA, 31, "%s: Disconnected for %d ticks, starting scan\n", __func__, 30);
    disable_sta_mode();
    start_timed_scan();
    set_sta_mode(__func__, STA_MODE_CONNECTING);
    g_net_chosen = 0;
    sm_post_event(STA_EVT_TICK);
    sta_sm_run();
  }
}

// "rssi = 45" gives 45, because one character after the '=' is skipped. Testing eq[1] keeps eq + 2
// within the string; for "x=1" it is the terminator and the result is 0.
int parse_ap_rssi_line(const char* line) {
  const char* eq = std::strchr(line, '=');
  if (eq == nullptr || eq[1] == '\0') {
    return 0;
  }
  return std::atoi(eq + 2);
}

// The AR6134 value comes from the first line of a debugfs file, at most 99 bytes. A 0 therefore
// also stands for an unreadable file or a failed read.
int read_ap_rssi() {
  if (g_wifi_hw == WIFI_HW_AR6134) {
    std::string path = ath6kl_path(atheros_debug_phy_num(), "zelko_ap_rssi");
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      ATH_LOG(ATH_ERR, 15, "%s(): Can not read zelko_ap_rssi\n", __func__);
      return 0;
    }
    char line[100];
    size_t n = qvReadFull(fd, line, sizeof line - 1);
    close(fd);
    line[n] = '\0';
    char* eol = std::strchr(line, '\n');
    if (eol != nullptr) {
      *eol = '\0';
    }
    // The driver reports its own failure as text in the file, so this must be tested before
    // parsing. ATsendRR_event suppresses repeats while a reset is pending.
    if (std::strstr(line, "READ FAILED") != nullptr) {
      ATH_LOG(ATH_ERR, 15, "ATH: Can not read WIFI debug interface, resetting WIFI Chip!\n");
      ATsendRR_event();
      return 0;
    }
    return parse_ap_rssi_line(line);
  }
  if (g_wifi_hw == WIFI_HW_QCA9377) {
    uint8_t count = 0;
    // The count is not needed here, but the call also refreshes the value kept for
    // get_current_ap_count.
    return read_ap_rssi_9377(&count);
  }
  ath_hw_undefined(__func__, __LINE__);
}
