/*
 * Brings up a Wi-Fi access point through wpa_supplicant, with separate steps for two chips chosen
 * by g_wifi_hw. init_ap_mode comes first: it picks a default frequency, prepares the chip, starts
 * the daemon on a configuration without a network and connects to its control socket.
 * start_ap_mode then compares the request with the name, passphrase and frequency kept in globals,
 * does the chip work the difference calls for, rewrites the configuration and has the daemon
 * reload it. While the radio is not ready, the request is stored in the pending globals instead.
 */
#include "athAp.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "athDriver.h"
#include "athDrvLoad.h"
#include "athEvents.h"
#include "athIo.h"
#include "athSta.h"
#include "athState.h"
#include "athWpaCtrl.h"
#include "qvUtil.h"

namespace {

// Channels 1, 6 and 11 in MHz, the three that do not overlap in the 2.4 GHz band.
const int kApChannelList[3] = {2412, 2437, 2462};

// Writes a file whole (temporary file, fsync, rename) with the mode.
bool writeWhole(const char* path, const std::string& text, mode_t mode) {
  return qvWriteFileWhole(path, text.data(), text.size(), mode);
}

// Refuses control characters and DEL; a newline in a passphrase would begin a new line in the ini
// text. Reading the bytes as unsigned lets those from 0x80 up pass, so UTF-8 text is accepted. An
// empty string passes too.
bool printable(const char* s) {
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(s); *p != 0; ++p) {
    if (*p < 0x20 || *p == 0x7f) {
      return false;
    }
  }
  return true;
}

// The shell pipeline appears in the log alone; ath_stop_processes does the work. The argument
// joins -i and the interface name, the form in which init_ap_mode starts the daemon.
void killWpaSupplicant(const char* iface) {
  std::string arg = std::string("-i") + iface;
  ATH_LOG(ATH_SYS, 31, "%s:%d: system(kill `ps | grep \\%s | grep wpa_supplicant | cut -d' ' -f3`)\n",
          __func__, __LINE__, arg.c_str());
  ath_stop_processes("wpa_supplicant", arg.c_str());
}

void confFailed(const char* func) {
  // Taken before logging, which could change errno. Call this right after the write that failed.
  int err = errno;
  ATH_LOG(ATH_ERR, 15, "%s(): Unable to open wpa_supplicant file %s. Reason (%d) %s\n", func, WPA_AP_CONF,
          err, std::strerror(err));
}

void offloadPassphrase(const char* pass) {
  if (pass[0] == '\0') {
    return;
  }
  if (!printable(pass)) {
    ATH_LOG(ATH_ERR, 15, "%s(): passphrase with control characters not written\n", "start_ap_mode");
    return;
  }
  ATH_ECHO(pass, ath6kl_path(atheros_debug_phy_num(), "offload_passphrase"), "********");
}

// Used when name and passphrase have not changed. The QCA9377 needs nothing, as its passphrase is
// in the ini file; the AR6134 is given it again.
void restartByChip(const char* pass) {
  if (g_wifi_hw == WIFI_HW_QCA9377) {
    return;
  }
  if (g_wifi_hw == WIFI_HW_AR6134) {
    offloadPassphrase(pass);
    return;
  }
  ath_hw_undefined("start_ap_mode", __LINE__);
}

// The log line masks the passphrase, and the edit is made in memory, not by sed. A passphrase with
// control characters or an ini file that cannot be opened leaves the file as it was.
void changeIniPassphrase(const char* pass) {
  ATH_LOG(ATH_SYS, 31, "%s:%d: system(sed -i 's/gSAPAuthOffloadKey.*/gSAPAuthOffloadKey=********/' %s)\n",
          "start_ap_mode", __LINE__, QCA_INI);
  if (!printable(pass)) {
    ATH_LOG(ATH_ERR, 15, "%s(): passphrase with control characters not written\n", "start_ap_mode");
    return;
  }
  int fd = open(QCA_INI, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    ATH_LOG(ATH_ERR, 15, "%s(): can not read %s\n", "start_ap_mode", QCA_INI);
    return;
  }
  std::string ini;
  char buf[4096];
  size_t n;
  while ((n = qvReadFull(fd, buf, sizeof buf)) > 0) {
    ini.append(buf, n);
    // A short read marks the end. If the length is a multiple of 4096, one more read returns 0 and
    // ends the loop.
    if (n < sizeof buf) {
      break;
    }
  }
  close(fd);
  // Mode 0600 keeps the passphrase from other users; the supplicant configuration, which does not
  // contain it, gets 0644.
  if (!writeWhole(QCA_INI, ini_with_passphrase(ini, pass), 0600)) {
    ATH_LOG(ATH_ERR, 15, "%s(): can not write %s\n", "start_ap_mode", QCA_INI);
  }
}

}  // namespace

// Channel 6 gives 2412 + 5 * 5 = 2437. Outside 1 to 11 the result is 0, which start_ap_mode takes
// as a wish to keep the current frequency.
int ap_channel_freq(unsigned channel) {
  return channel >= 1 && channel <= 11 ? 2412 + 5 * static_cast<int>(channel - 1) : 0;
}

// Without a network the text has just the general settings, enough to start the daemon before a
// name is known. The network block reads g_ap_freq, so that must be set first. It is an open one:
// the passphrase goes to the chip by another way. In wpa_supplicant, mode 2 means access point.
std::string wpa_ap_conf_text(const char* ssid, int with_network) {
  char line[160];
  std::string text;
  std::snprintf(line, sizeof line, "ctrl_interface=%s\n", WPA_CTRL_DIR);
  text += line;
  std::snprintf(line, sizeof line, "ctrl_interface_group=%d\n", 0);
  text += line;
  std::snprintf(line, sizeof line, "ap_scan=%d\n", 2);
  text += line;
  std::snprintf(line, sizeof line, "max_num_sta=%d\n", 5);
  text += line;
  if (with_network == 0) {
    return text;
  }
  text += "network={\n";
  text += "ssid=" + wpa_conf_ssid(ssid) + "\n";
  std::snprintf(line, sizeof line, "frequency=%d\n", g_ap_freq);
  text += line;
  std::snprintf(line, sizeof line, "key_mgmt=%s\n", "NONE");
  text += line;
  std::snprintf(line, sizeof line, "auth_alg=%s\n", "OPEN");
  text += line;
  std::snprintf(line, sizeof line, "mode=%d\n", 2);
  text += line;
  text += "}\n";
  return text;
}

// Replaces the rest of a line from the key on and keeps what stands before it:
// "#gSAPAuthOffloadKey=old" becomes "#gSAPAuthOffloadKey=new". Text without the key comes back
// unchanged; no line is added. The passphrase goes in as it is, so the caller checks it first.
std::string ini_with_passphrase(const std::string& ini, const char* pass) {
  static const char kKey[] = "gSAPAuthOffloadKey";
  std::string out;
  size_t pos = 0;
  while (pos < ini.size()) {
    size_t eol = ini.find('\n', pos);
    size_t end = eol == std::string::npos ? ini.size() : eol;
    std::string line = ini.substr(pos, end - pos);
    size_t key = line.find(kKey);
    if (key != std::string::npos) {
      line = line.substr(0, key) + kKey + "=" + pass;
    }
    out += line;
    // A last line without a newline stays without one. In that case pos moves past the size and
    // the loop ends.
    if (eol != std::string::npos) {
      out += '\n';
    }
    pos = end + 1;
  }
  return out;
}

int init_ap_mode() {
  std::srand(static_cast<unsigned>(std::time(nullptr)));
  g_ap_freq = kApChannelList[std::rand() % 3];
  if (g_wifi_hw == WIFI_HW_QCA9377) {
    if (g_drv_loaded == 0) {
      load_drv_qca9377(0);
    }
  } else if (g_wifi_hw == WIFI_HW_AR6134) {
    int phy = atheros_debug_phy_num();
    ATH_ECHO(std::string("1 ") + AP_ADDRESS + " 100", ath6kl_path(phy, "set_dhcp_server"));
    static const char kPattern[] = "/tmp/ap_wow_pattern";
    if (ath_io().write_file(kPattern, std::string("\xff\xff", 2)) != 0) {
      int err = errno;
      ATH_LOG(ATH_ERR, 15, "%s(): Unable to open AP wow file %s. Reason (%d) %s\n", "init_ap_mode_ar6134",
              kPattern, err, std::strerror(err));
    } else {
      ATH_ECHO(std::string("0 42 ") + kPattern, ath6kl_path(phy, "wow_pattern"));
      ATH_ECHO(std::string("1 50 ") + kPattern, ath6kl_path(phy, "wow_pattern"));
    }
  } else {
    ath_hw_undefined(__func__, __LINE__);
  }
  // A daemon left from an earlier run has to go before a new one takes the interface. The
  // configuration is written next, because the daemon is started with its path.
  killWpaSupplicant(AP_INTERFACE);
  if (!writeWhole(WPA_AP_CONF, wpa_ap_conf_text("", 0), 0644)) {
    confFailed("init_ap_mode");
    return ATH_ERR_CONF_FILE;
  }
  ATH_SYSTEM({"wpa_supplicant", "-Dnl80211", "-iap0", std::string("-c") + WPA_AP_CONF, "-B"});
  ATH_SYSTEM({"ifconfig", AP_INTERFACE, AP_ADDRESS, "netmask", AP_NETMASK});
  struct stat st;
  // The wait has no limit: init_ap_mode does not return until the socket's path exists, and a
  // message goes out on each ten-second round.
  while (stat("/tmp/wpa_supplicant/ap0", &st) != 0) {
    ATH_LOG(ATH_INFO, 31, "ATH: WPA Supplicant for %s not ready!\n", AP_INTERFACE);
    static const char kNotReady[] = "ERROR: WIFI Driver failed to load!";
    ATsendCI_event(CSI_LINUX_PRINT_TO_RTOS, sizeof kNotReady, kNotReady);
    sleep(10);
  }
  std::memset(&g_wpa_ap_ctrl, 0, sizeof g_wpa_ap_ctrl);
  g_wpa_ap_ctrl.s = -1;
  if (qv_wpa_ctrl_open("/var/run/wpa_supplicant/ap0", &g_wpa_ap_ctrl) == -1) {
    qvAssertFail("atheros_mgr", __func__, __LINE__,
                 "qv_wpa_ctrl_open(WPA_SUPPLICANT_CTRL_INTERFACE\"/\"AP_INTERFACE, &g_wpa_ap_ctrl) != -1");
  }
  return 0;
}

int start_ap_mode(const char* ssid, const char* pass, unsigned channel) {
  // A return of 0 here means the request was stored, not that the access point is up. Clearing
  // first and copying one byte less than the size keeps both strings terminated.
  if (g_wireless_ready == 0) {
    g_ap_start_pending = 1;
    std::memset(g_pending_ap_ssid, 0, sizeof g_pending_ap_ssid);
    std::memset(g_pending_ap_pass, 0, sizeof g_pending_ap_pass);
    std::strncpy(g_pending_ap_ssid, ssid, sizeof g_pending_ap_ssid - 1);
    std::strncpy(g_pending_ap_pass, pass, sizeof g_pending_ap_pass - 1);
    g_pending_ap_channel = channel;
    return 0;
  }
  int freq = ap_channel_freq(channel);
  if (freq == 0) {
    freq = g_ap_freq;
  }
  // An empty stored name or passphrase counts as unchanged, so the first start after boot takes
  // one of the later branches.
  bool unchanged = (g_ap_ssid[0] == '\0' || std::strncmp(g_ap_ssid, ssid, 32) == 0) &&
                   (g_ap_pass[0] == '\0' || std::strncmp(g_ap_pass, pass, 32) == 0);
  if (!unchanged) {
    // Must be set before the configuration text is built below, which reads it.
    g_ap_freq = freq;
    if (g_wifi_hw == WIFI_HW_QCA9377) {
      // The ini file is rewritten before the driver is loaded again, so that the load finds the
      // new passphrase.
      changeIniPassphrase(pass);
      usleep(100);
      g_drv_loaded = 0;
      load_drv_qca9377(1);
      // Station mode runs on the same driver and has to be started afresh. The radio's readiness
      // is tested again because the reload may have changed it; if it is not ready, the start is
      // left pending.
      if (g_sta_mode != STA_MODE_OFF) {
        stop_sta_mode();
        if (g_wireless_ready == 1) {
          start_sta_mode(STA_MODE_CONNECTING);
        } else {
          g_sta_start_pending = 1;
        }
      }
    } else if (g_wifi_hw == WIFI_HW_AR6134) {
      offloadPassphrase(pass);
    } else {
      ath_hw_undefined(__func__, __LINE__);
    }
  } else if (freq != g_ap_freq) {
    g_ap_freq = freq;
    restartByChip(pass);
  } else if (g_ap_up == 1) {
    ATH_LOG(ATH_INFO, 31, "%-11s: AP already running on channel %d\n", "ATH", g_ap_freq);
    return 0;
  } else {
    restartByChip(pass);
  }
  // If this fails, the stored name and passphrase stay as they were, and repeating a changed
  // request is seen as a change again.
  if (!writeWhole(WPA_AP_CONF, wpa_ap_conf_text(ssid, 1), 0644)) {
    confFailed("start_ap_mode");
    return ATH_ERR_CONF_FILE;
  }
  // Makes wpa_supplicant read its configuration again, so it has to follow the write.
  ath_wpa_str(WPA_AP_CTRL, "RECONFIGURE");
  ATH_SYSTEM({"ifconfig", AP_INTERFACE, "up"});
  ATH_LOG(ATH_INFO, 31, "%-11s:   AP Started on channel %d\n", "", g_ap_freq);
  // Stored once the start is through, for the next call to compare with.
  std::memset(g_ap_ssid, 0, sizeof g_ap_ssid);
  std::memset(g_ap_pass, 0, sizeof g_ap_pass);
  std::strncpy(g_ap_ssid, ssid, sizeof g_ap_ssid - 1);
  std::strncpy(g_ap_pass, pass, sizeof g_ap_pass - 1);
  g_ap_up = 1;
  return 0;
}
