/*
 * Reads channel, signal and station-count data from the Wi-Fi chip and moves the access point onto
 * the station's frequency. Each chip-dependent function branches on g_wifi_hw: the AR6134 is read
 * through debugfs text files below the last phyN entry, the QCA9377 through wireless ioctls, and
 * other values end in ath_hw_undefined. Text parsers are kept apart from the file and ioctl
 * readers that feed them. change_ap_freq joins the two: it reads both channels, updates g_sta_net
 * and g_ap_freq and sends the wpa_supplicant commands. The netlink callbacks at the end return
 * libnl's verdict codes and hand results back through their arg pointer.
 */
#include "athDriver.h"

#include <dirent.h>
#include <fcntl.h>
#include <iwlib.h>
#include <net/if.h>
#include <netlink/genl/ctrl.h>
#include <netlink/genl/genl.h>
#include <netlink/netlink.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "athEvents.h"
#include "athIo.h"
#include "athState.h"
#include "athWpaCtrl.h"
#include "qvUtil.h"

namespace {

// QCA9377 station count from the last signal request.
uint8_t s_count9377 = 0;

// Takes at most 4096 bytes, so longer files are cut there. The string's length comes from the
// read, not from a terminator, and out stays untouched when the open fails.
bool readText(const std::string& path, std::string* out) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return false;
  }
  char buf[4096];
  size_t n = qvReadFull(fd, buf, sizeof buf);
  close(fd);
  out->assign(buf, n);
  return true;
}

// atoi stops at the first non-digit: "phy12" yields 12 and a bare "phy" yields 0, while -1 is kept
// for names without the prefix.
int phyOfName(const char* name) {
  if (std::strncmp(name, "phy", 3) != 0) {
    return -1;
  }
  return std::atoi(name + 3);
}

}  // namespace

// The same last-match rule as atheros_debug_phy_num, over an array: {"phy0", "x", "phy3"} gives 3.
int phy_num_of_entries(const char* const* names, int count) {
  int phy = -1;
  for (int i = 0; i < count; ++i) {
    if (std::strncmp(names[i], "phy", 3) == 0) {
      phy = phyOfName(names[i]);
    }
  }
  return phy;
}

// readdir promises no sorting, so the winning entry is the last one delivered, not the highest
// number.
int atheros_debug_phy_num() {
  DIR* d = opendir(ATH_DEBUGFS_ROOT);
  if (d == nullptr) {
    qvAssertFail("atheros_mgr", __func__, __LINE__,
                 "(d = opendir(\"/sys/kernel/debug/ieee80211/\")) != NULL");
  }
  int phy = -1;
  while (struct dirent* e = readdir(d)) {
    if (std::strncmp(e->d_name, "phy", 3) == 0) {
      phy = phyOfName(e->d_name);
    }
  }
  closedir(d);
  return phy;
}

// A phy of -1 is not filtered out: it is formatted as "phy-1", and callers learn of it from the
// open that follows.
std::string ath6kl_path(int phy, const char* file) {
  char path[128];
  std::snprintf(path, sizeof path, "/sys/kernel/debug/ieee80211/phy%d/ath6kl/%s", phy, file);
  return path;
}

// The socket only serves as a handle for the ioctl. SIOCGIFFLAGS fails when no interface has that
// name; the flags themselves are not looked at, so an interface that is down still counts as
// existing.
int check_interface_exists(const char* name) {
  int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) {
    ATH_LOG(ATH_ERR, 15, "qvAth: %s:%s Can not open socket! ***\n", "check_interface_exists", name);
    return 0;
  }
  struct ifreq ifr;
  std::memset(&ifr, 0, sizeof ifr);
  std::strncpy(ifr.ifr_name, name, sizeof ifr.ifr_name - 1);
  int rc = ioctl(s, SIOCGIFFLAGS, &ifr);
  close(s);
  return rc == 0 ? 1 : 0;
}

// Position decides, not the label: line one is the station, line two the access point. "STA CONN
// 2437\nAP IDLE 2412\n" gives 2437 and 0. If the second line is bad, sta_freq has already been
// written, so read_current_channels parses into locals and copies only on success.
int parse_zelko_channel(const char* text, int* sta_freq, int* ap_freq) {
  int* outs[2] = {sta_freq, ap_freq};
  const char* line = text;
  for (int i = 0; i < 2; ++i) {
    char label[8];
    char state[8];
    int freq = 0;
    if (line == nullptr || std::sscanf(line, "%7s %7s %d", label, state, &freq) != 3) {
      return -1;
    }
    *outs[i] = std::strncmp(state, "IDLE", 4) == 0 ? 0 : freq;
    line = std::strchr(line, '\n');
    if (line != nullptr) {
      ++line;
    }
  }
  return 0;
}

// On the QCA9377 a failed socket or ioctl also returns 0 and leaves both outputs as they were, so
// callers must preset them. change_ap_freq starts from 0, which it then treats as station off.
int read_current_channels(int* sta_freq, int* ap_freq) {
  if (g_wifi_hw == WIFI_HW_AR6134) {
    std::string text;
    int sta = 0;
    int ap = 0;
    if (!readText(ath6kl_path(atheros_debug_phy_num(), "zelko_channel"), &text) ||
        parse_zelko_channel(text.c_str(), &sta, &ap) != 0) {
      ATH_LOG(ATH_ERR, 31, "%s(): Can not read zelko_channel\n", __func__);
      return -1;
    }
    *sta_freq = sta;
    *ap_freq = ap;
    return 0;
  }
  if (g_wifi_hw == WIFI_HW_QCA9377) {
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
      ATH_LOG(ATH_ERR, 31, "%s(): socket failed to open!\n", __func__);
      return 0;
    }
    struct iwreq wrq;
    std::memset(&wrq, 0, sizeof wrq);
    std::strncpy(wrq.ifr_name, STA_INTERFACE, sizeof wrq.ifr_name - 1);
    if (ioctl(s, SIOCGIWFREQ, &wrq) < 0) {
      ATH_LOG(ATH_ERR, 31, "%s(): ioctl failed!\n", __func__);
    } else {
      // The access point's frequency is not asked of this driver: g_ap_freq is echoed back, so
      // after a successful read the mismatch check in change_ap_freq has nothing to find.
      ATH_LOG(ATH_DBG, 31, "%s(): STA freq = m:%d e:%d\n", __func__, wrq.u.freq.m, wrq.u.freq.e);
      *sta_freq = wrq.u.freq.m;
      *ap_freq = g_ap_freq;
    }
    close(s);
    return 0;
  }
  // No return statement follows, so the function relies on this call not coming back.
  ath_hw_undefined(__func__, __LINE__);
}

// Does nothing unless the access point is up and the station has a channel. With the station on
// 2462 and g_ap_freq at 2437, both g_sta_net.freq and g_ap_freq become 2462 and network 0 is
// restarted there. A mismatch with the driver's own access point frequency is logged only; the
// decision goes by g_ap_freq.
void change_ap_freq() {
  if (g_ap_up == 0) {
    ATH_LOG(ATH_DBG, 31, "%-11s:   %s AP mode OFF\n", "change_ap_freq", "");
    return;
  }
  int sta = 0;
  int ap = 0;
  if (read_current_channels(&sta, &ap) == -1) {
    return;
  }
  ATH_LOG(ATH_DBG, 31, "ATH: Reading channels from driver: AP %d; STA %d\n", ap, sta);
  if (ap != g_ap_freq) {
    ATH_LOG(ATH_ERR, 31, "ATH: Current AP freq %d does not match driver AP freq %d\n", g_ap_freq, ap);
  }
  if (sta == 0) {
    ATH_LOG(ATH_DBG, 31, "ATH: STA interface is off.  No channel changes.\n");
    return;
  }
  g_sta_net.freq = sta;
  if (sta == g_ap_freq) {
    ATH_LOG(ATH_INFO, 31, "%-11s:   STA and AP on same channel: %d!\n", "", sta);
    return;
  }
  ATH_LOG(ATH_INFO, 31, "%s: Changing AP from Ch %d to Ch %d!\n", "change_ap_freq", g_ap_freq, sta);
  g_ap_freq = sta;
  // The network is disabled before its frequency changes and enabled afterwards, so it starts
  // again with the new value. The lengths 20 and 19 of the two literals include the terminating
  // zero.
  ath_wpa(WPA_AP_CTRL, "DISABLE_NETWORK all", 20);
  // 24 fixed characters, up to 10 digits and the terminator fill the 35 bytes. The clamp below is
  // needed because snprintf returns the untruncated length.
  char cmd[35];
  int n = std::snprintf(cmd, sizeof cmd, "SET_NETWORK 0 frequency %d", sta);
  ath_wpa(WPA_AP_CTRL, cmd, static_cast<size_t>(n < static_cast<int>(sizeof cmd) ? n : sizeof cmd - 1));
  ath_wpa(WPA_AP_CTRL, "ENABLE_NETWORK all", 19);
}

// Values of 0 or less are left out of both sum and count: 40, 45 and 0 give 85 / 2 = 42 with count
// 2. Without a positive value nothing is divided and the last number read is returned.
int rssi_text_mean(const char* text, size_t len, int* count) {
  long sum = 0;
  int n = 0;
  int last = 0;
  size_t end = len < 1025 ? len : 1025;
  for (size_t i = 0; i < end && text[i] != '\0'; ++i) {
    if (text[i] != '[') {
      continue;
    }
    // The limit here is len, not end: a bracket near the search limit may have its number beyond
    // it. atoi reads on to the first non-digit, so text needs a terminator at or after len.
    if (i + 21 >= len) {
      break;
    }
    last = std::atoi(text + i + 21);
    if (last > 0) {
      sum += last;
      ++n;
    }
    i += 21;  // on past the number's first character
  }
  *count = n;
  return n > 0 ? static_cast<int>(sum / n) : last;
}

// Looks up the driver's private ioctl by name, issues it on ap0 and averages the text answer. The
// two early returns leave *count alone; later paths share one cleanup and store a count, 0 when
// the request failed.
int read_ap_rssi_9377(uint8_t* count) {
  if (g_drv_loaded == 0) {
    return 0;
  }
  int skfd = iw_sockets_open();
  if (skfd < 0) {
    ATH_LOG(ATH_ERR, 31, "%s: Can not open socket!\n", __func__);
    return 0;
  }
  int n = 0;
  int result = 0;
  iwprivargs* priv = nullptr;
  int number = iw_get_priv_info(skfd, AP_INTERFACE, &priv);
  if (number <= 0) {
    ATH_LOG(ATH_ERR, 31, "%s: No private ioctls found!\n", __func__);
  } else {
    int k = 0;
    while (k < number && std::strcmp(priv[k].name, "getRSSI") != 0) {
      ++k;
    }
    if (k == number) {
      ATH_LOG(ATH_ERR, 31, "%s: %s not found!\n", __func__, "getRSSI");
    } else {
      struct iwreq wrq;
      std::memset(&wrq, 0, sizeof wrq);
      int subcmd = 0;
      bool valid = true;
      if (priv[k].cmd < SIOCDEVPRIVATE) {
        // A sub-command: issued through the real request of the same types.
        int j = 0;
        // The match is a nameless entry with identical set and get argument types; its cmd is the
        // request number that can be passed to ioctl.
        while (j < number && (priv[j].name[0] != '\0' || priv[j].set_args != priv[k].set_args ||
                              priv[j].get_args != priv[k].get_args)) {
          ++j;
        }
        if (j == number) {
          ATH_LOG(ATH_ERR, 31, "%s: Invalid private ioctl def %s!\n", __func__, "getRSSI");
          valid = false;
        } else {
          // The sub-command number must be saved before k moves on, because from here priv[k]
          // describes the carrying request.
          subcmd = static_cast<int>(priv[k].cmd);
          k = j;
        }
      }
      if (valid) {
        char buffer[4096];
        std::memset(buffer, 0, sizeof buffer);
        int bufSize = priv[k].get_args & IW_PRIV_SIZE_MASK;
        // A small fixed-size answer comes back inside the iwreq itself, with the sub-command
        // placed at the start of the union. Otherwise the driver fills buffer through the pointer
        // and the sub-command travels in flags.
        bool inside = (priv[k].get_args & IW_PRIV_SIZE_FIXED) != 0 && bufSize <= IFNAMSIZ;
        if (!inside) {
          wrq.u.data.pointer = buffer;
          wrq.u.data.length = 0;
          wrq.u.data.flags = static_cast<uint16_t>(subcmd);
        } else {
          std::memcpy(wrq.u.name, &subcmd, sizeof subcmd);
        }
        std::strncpy(wrq.ifr_name, AP_INTERFACE, IFNAMSIZ - 1);
        if (ioctl(skfd, priv[k].cmd, &wrq) < 0) {
          ATH_LOG(ATH_ERR, 31, "Interface doesn't accept private ioctl...\n");
          ATH_LOG(ATH_ERR, 31, "%s (%X): %s\n", "getRSSI", priv[k].cmd, std::strerror(errno));
          ++g_rssi_failures;
        } else {
          size_t len = inside ? sizeof wrq.u.name : wrq.u.data.length;
          const char* text = inside ? wrq.u.name : buffer;
          // Keeps the driver's reported length inside buffer. The string copy then supplies the
          // terminator that rssi_text_mean needs.
          if (len >= sizeof buffer) {
            len = sizeof buffer - 1;
          }
          std::string answer(text, len);
          result = rssi_text_mean(answer.c_str(), answer.size(), &n);
        }
      }
    }
  }
  iw_sockets_close(skfd);
  std::free(priv);
  // Rejected ioctls add up across calls and an answer with at least one station clears them. The
  // 31st without such an answer in between requests a chip reset and restarts the count.
  if (g_rssi_failures > 30) {
    ATH_LOG(ATH_ERR, 15, "qvAth: Can not read RSSI, resetting WIFI Chip!\n");
    ATsendRR_event();
    g_rssi_failures = 0;
  }
  if (n > 0) {
    g_rssi_failures = 0;
  }
  *count = static_cast<uint8_t>(n);
  s_count9377 = static_cast<uint8_t>(n);
  return result;
}

// Counts newlines, so 4 of them give 3 stations and an empty text gives 0. The 8-bit counter
// wraps: 256 newlines also give 0.
int count_station_lines(const char* text, size_t len) {
  uint8_t lines = 0;
  for (size_t i = 0; i < len; ++i) {
    if (text[i] == '\n') {
      ++lines;
    }
  }
  return lines > 0 ? lines - 1 : 0;
}

int get_current_ap_count() {
  if (g_wifi_hw == WIFI_HW_AR6134) {
    std::string text;
    if (!readText(ath6kl_path(atheros_debug_phy_num(), "tgt_ap_stats"), &text)) {
      ATH_LOG(ATH_ERR, 31, "%s(): Can not read tgt_ap_stats\n", __func__);
      return 0;
    }
    int count = count_station_lines(text.data(), text.size());
    ATH_LOG(ATH_DBG, 31, "%s: ap0 current STA count %d\n", __func__, count);
    return count;
  }
  if (g_wifi_hw == WIFI_HW_QCA9377) {
    // Preset with the previous count, which survives when the driver is not loaded or no socket
    // can be opened.
    uint8_t count = s_count9377;
    read_ap_rssi_9377(&count);
    return count;
  }
  ath_hw_undefined(__func__, __LINE__);
}

void print_ath_firmware_info() {
  if (g_wifi_hw == WIFI_HW_AR6134) {
    std::string text;
    if (!readText(ath6kl_path(atheros_debug_phy_num(), "driver_version"), &text)) {
      ATH_LOG(ATH_ERR, 31, "%s(): Can not read driver_version\n", __func__);
      return;
    }
    std::printf("ATH: 6134 Firmware info:\n%s\n", text.c_str());
    std::fflush(stdout);
    return;
  }
  if (g_wifi_hw == WIFI_HW_QCA9377) {
    ATH_LOG(ATH_ERR, 31, "*** %s: 9377 specific function needed!!!! ***\n", __func__);
    return;
  }
  ath_hw_undefined(__func__, __LINE__);
}

void set_sta_mode(const char* caller, StaMode mode) {
  if (ath_on(ATH_GEN, 35)) {
    qvDebugPrint("%-11s:  %s                                   classic=%s->%s\n", "STAState Ma", caller,
                 sta_mode_name(g_sta_mode), sta_mode_name(mode));
  }
  g_sta_mode = mode;
}

// arg is an athMcastGroup whose group name the caller has set. id is written only on a match, so a
// preset value is what reveals a miss.
int mcast_group_handler(struct nl_msg* msg, void* arg) {
  athMcastGroup* grp = static_cast<athMcastGroup*>(arg);
  struct genlmsghdr* gnlh = static_cast<struct genlmsghdr*>(nlmsg_data(nlmsg_hdr(msg)));
  struct nlattr* tb[CTRL_ATTR_MAX + 1];
  nla_parse(tb, CTRL_ATTR_MAX, genlmsg_attrdata(gnlh, 0), genlmsg_attrlen(gnlh, 0), nullptr);
  if (tb[CTRL_ATTR_MCAST_GROUPS] == nullptr) {
    return NL_SKIP;
  }
  struct nlattr* mcgrp;
  int rem;
  nla_for_each_nested(mcgrp, tb[CTRL_ATTR_MCAST_GROUPS], rem) {
    struct nlattr* tb2[CTRL_ATTR_MCAST_GRP_MAX + 1];
    nla_parse(tb2, CTRL_ATTR_MCAST_GRP_MAX, static_cast<struct nlattr*>(nla_data(mcgrp)), nla_len(mcgrp),
              nullptr);
    if (tb2[CTRL_ATTR_MCAST_GRP_NAME] == nullptr || tb2[CTRL_ATTR_MCAST_GRP_ID] == nullptr) {
      continue;
    }
    const char* name = static_cast<const char*>(nla_data(tb2[CTRL_ATTR_MCAST_GRP_NAME]));
    size_t len = static_cast<size_t>(nla_len(tb2[CTRL_ATTR_MCAST_GRP_NAME]));
    // The attribute's length includes its terminating zero, so the comparison covers the end of
    // the name and a mere prefix does not match.
    if (std::strncmp(name, grp->group, len) != 0) {
      continue;
    }
    grp->id = nla_get_u32(tb2[CTRL_ATTR_MCAST_GRP_ID]);
    break;
  }
  return NL_SKIP;
}

// Multicast events answer no request, so libnl's default sequence check would refuse them.
int nl_skip_seq_check(struct nl_msg*, void*) {
  return NL_OK;
}

// arg points to the caller's int result, which receives the kernel's negative errno; NL_STOP ends
// the receive.
int nl_error_to_result(struct sockaddr_nl*, struct nlmsgerr* err, void* arg) {
  *static_cast<int*>(arg) = err->error;
  return NL_STOP;
}

// Stores 0 for success where nl_error_to_result stores an errno, so both callbacks can share one
// result variable.
int nl_ack_to_result(struct nl_msg*, void* arg) {
  *static_cast<int*>(arg) = 0;
  return NL_STOP;
}
