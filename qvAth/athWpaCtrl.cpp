/*
 * Talks to wpa_supplicant over local datagram sockets and builds the station configuration it
 * reads. A connection is opened, optionally attached for events, used for sending and then closed;
 * the descriptor in athWpaCtrl tells each step whether it is open. The configuration text is made
 * from the shared station state at the moment of the call, so that state must be set before the
 * file is rewritten. Names and passphrases are checked or encoded on the way into the text,
 * because a stray quote or line break would change the file's meaning.
 */
#include "athWpaCtrl.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "athNeeds.h"
#include "qvUtil.h"

namespace {

// Gives each connection of this process its own local path: process 812 binds
// "/tmp/wpa_ctrl_812-1", then "/tmp/wpa_ctrl_812-2".
int s_pathCounter = 0;

// Closes the socket and marks the connection closed, but leaves the socket file alone, so a caller
// that has already bound must unlink the path first.
int openFailed(athWpaCtrl* ctrl, int line) {
  ATH_LOG(ATH_ERR, 15, "%s:%d failed\n", "qv_wpa_ctrl_open", line);
  if (ctrl != nullptr && ctrl->s >= 0) {
    close(ctrl->s);
    ctrl->s = -1;
  }
  return -1;
}

// An unknown value gives null, which qv_wpa_ctrl_send turns into -1.
athWpaCtrl* connOf(AthWpaConn conn) {
  switch (conn) {
    case WPA_AP_CTRL:
      return &g_wpa_ap_ctrl;
    case WPA_STA_CTRL:
      return &g_wpa_sta_ctrl;
    case WPA_STA_MON:
      return &g_wpa_sta_mon;
  }
  return nullptr;
}

// Characters that the quoted form of the file cannot carry unchanged.
bool plainText(const char* s) {
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(s); *p != 0; ++p) {
    if (*p < 0x20 || *p >= 0x7f || *p == '"' || *p == '\\') {
      return false;
    }
  }
  return true;
}

// A passphrase has only the quoted form, which runs to the line's last
// quote: any printable character goes, a control character (a line break
// would start a line of its own) keeps the network out of the file.
bool passphraseWritable(const char* s) {
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(s); *p != 0; ++p) {
    if (*p < 0x20 || *p == 0x7f) {
      return false;
    }
  }
  return true;
}

// The BSSID goes into the file without quotes, so its form is checked strictly: 17 characters,
// colons at positions 2, 5, 8, 11 and 14, hex digits elsewhere.
bool bssidText(const char* s) {
  if (std::strlen(s) != 17) {
    return false;
  }
  for (int i = 0; i < 17; ++i) {
    bool colon = i % 3 == 2;
    if (colon ? s[i] != ':' : qvHexValue(s[i]) < 0) {
      return false;
    }
  }
  return true;
}

// The result is cut at 255 characters. The format must have exactly one %s, or one %d in the
// overload below.
std::string fmt(const char* format, const char* value) {
  char line[256];
  std::snprintf(line, sizeof line, format, value);
  return line;
}

std::string fmt(const char* format, int value) {
  char line[256];
  std::snprintf(line, sizeof line, format, value);
  return line;
}

}  // namespace

// The descriptor in ctrl is overwritten without a look at its old value, so an open connection
// must be closed before it is opened again.
int qv_wpa_ctrl_open(const char* path, athWpaCtrl* ctrl) {
  if (ctrl == nullptr || path == nullptr) {
    return openFailed(nullptr, __LINE__);
  }
  ctrl->s = socket(PF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (ctrl->s < 0) {
    return openFailed(ctrl, __LINE__);
  }
  std::memset(&ctrl->local, 0, sizeof ctrl->local);
  ctrl->local.sun_family = AF_UNIX;
  ++s_pathCounter;
  int n = std::snprintf(ctrl->local.sun_path, sizeof ctrl->local.sun_path, "/tmp/wpa_ctrl_%d-%d",
                        static_cast<int>(getpid()), s_pathCounter);
  // sun_path holds 108 bytes, so 107 characters is the longest path that keeps its terminating
  // zero.
  if (n < 0 || n > 107) {
    return openFailed(ctrl, __LINE__);
  }
  bool retried = false;
  // The left-over file is removed once only; a second EADDRINUSE ends the attempt instead of
  // looping.
  while (bind(ctrl->s, reinterpret_cast<struct sockaddr*>(&ctrl->local), sizeof ctrl->local) < 0) {
    if (errno == EADDRINUSE && !retried) {
      // A left-over socket file of an earlier run with the same process id.
      unlink(ctrl->local.sun_path);
      retried = true;
      continue;
    }
    return openFailed(ctrl, __LINE__);
  }
  std::memset(&ctrl->dest, 0, sizeof ctrl->dest);
  ctrl->dest.sun_family = AF_UNIX;
  if (std::strlen(path) > 107) {
    unlink(ctrl->local.sun_path);
    return openFailed(ctrl, __LINE__);
  }
  std::memcpy(ctrl->dest.sun_path, path, std::strlen(path) + 1);
  if (connect(ctrl->s, reinterpret_cast<struct sockaddr*>(&ctrl->dest), sizeof ctrl->dest) < 0) {
    unlink(ctrl->local.sun_path);
    return openFailed(ctrl, __LINE__);
  }
  // Set only after connect. If it fails, the connection is still returned as open, but a send on
  // it may block.
  int flags = fcntl(ctrl->s, F_GETFL);
  if (flags < 0 || fcntl(ctrl->s, F_SETFL, flags | O_NONBLOCK) < 0) {
    std::perror("fcntl(ctrl->s, O_NONBLOCK)");
  }
  return 0;
}

// Closing a bound socket does not remove its file, hence the unlink. With s at -1 a second call
// does nothing.
void qv_wpa_ctrl_close(athWpaCtrl* ctrl) {
  if (ctrl == nullptr || ctrl->s < 0) {
    return;
  }
  close(ctrl->s);
  ctrl->s = -1;
  unlink(ctrl->local.sun_path);
}

int qv_wpa_ctrl_send(athWpaCtrl* ctrl, const char* cmd, size_t len) {
  if (ctrl == nullptr || ctrl->s < 0 || cmd == nullptr) {
    return -1;
  }
  // Only the text is logged, whatever length the caller gives.
  std::string text(cmd, strnlen(cmd, len));
  ATH_LOG(ATH_WPA, 31, "WPA CMD (%s): %s\n", ctrl->local.sun_path, text.c_str());
  errno = 0;
  time_t firstBusy = 0;
  for (;;) {
    if (send(ctrl->s, cmd, len, 0) >= 0) {
      return 0;
    }
    if (errno != EAGAIN && errno != EBUSY && errno != EWOULDBLOCK) {
      return -1;
    }
    time_t now = time(nullptr);
    // 0 means that no busy answer has come yet. If the socket is first busy at second 100, sending
    // is still tried at 105 and given up at 106; the calling thread sleeps in between.
    if (firstBusy == 0) {
      firstBusy = now;
    } else if (now - firstBusy > 5) {
      return -1;
    }
    sleep(1);
  }
}

int qv_wpa_ctrl_attach(athWpaCtrl* ctrl) {
  return qv_wpa_ctrl_send(ctrl, "ATTACH", 6);
}

int ath_wpa_send_real(AthWpaConn conn, const char* cmd, size_t len) {
  return qv_wpa_ctrl_send(connOf(conn), cmd, len);
}

// An unquoted value is read as hex by wpa_supplicant: Home becomes "Home" with its quotes, while
// the three characters a"b become 612262.
std::string wpa_conf_ssid(const char* ssid) {
  if (plainText(ssid)) {
    return std::string("\"") + ssid + "\"";
  }
  std::string hex;
  char two[3];
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(ssid); *p != 0; ++p) {
    std::snprintf(two, sizeof two, "%02x", *p);
    hex += two;
  }
  return hex;
}

// The remote's block comes first and the chosen network's second. A block that cannot be written
// is logged and left out, and the rest of the text stays valid.
std::string wpa_sta_conf_text(int with_networks) {
  std::string text = fmt("ctrl_interface=%s\n", WPA_CTRL_DIR) + fmt("ctrl_interface_group=%d\n", 0) +
                     fmt("update_config=%d\n", 1);
  if (with_networks == 0) {
    return text;
  }
  if (g_sta_mode_rc != 0) {
    if (bssidText(g_rc_net.bssid)) {
      text += "network={\n" + fmt(" bssid=%s\n", g_rc_net.bssid) + " ssid=" + wpa_conf_ssid(g_rc_net.ssid) +
              "\n" + fmt(" auth_alg=%s\n", "OPEN") + fmt(" scan_ssid=%d\n", 1) +
              fmt(" key_mgmt=%s\n", "NONE") + "}\n";
    } else {
      ATH_LOG(ATH_ERR, 15, "%s(): remote BSSID <%s> is not a MAC address\n", "prepare_wpa_supplicant_conf",
              qvLogEscape(g_rc_net.bssid).c_str());
    }
  }
  // The mode flag alone is not enough: a network must also have been chosen and have a name, or an
  // empty block would be written.
  if (g_sta_mode_net != 0 && g_net_chosen != 0 && g_sta_net.ssid[0] != '\0') {
    bool withPass = g_sta_net.enc != 0;
    const char* pass = save_list_attempt_passphrase();
    if (withPass && !passphraseWritable(pass)) {
      ATH_LOG(ATH_ERR, 15, "%s(): passphrase of <%s> can not be written\n", "prepare_wpa_supplicant_conf",
              qvLogEscape(g_sta_net.ssid).c_str());
      return text;
    }
    text += "network={\n ssid=" + wpa_conf_ssid(g_sta_net.ssid) + "\n" + fmt(" auth_alg=%s\n", "OPEN") +
            fmt(" scan_ssid=%d\n", 1);
    if (withPass) {
      // disabled=1 keeps the supplicant from joining this network by itself until it is enabled;
      // the open-network branch has no such line.
      text += fmt(" key_mgmt=%s\n", "WPA-PSK") + fmt(" proto=%s\n", "WPA2 WPA") +
              fmt(" pairwise=%s\n", "CCMP TKIP") + fmt(" psk=\"%s\"\n", pass) + fmt(" disabled=%d\n", 1);
    } else {
      text += fmt(" key_mgmt=%s\n", "NONE");
    }
    text += "}\n";
  }
  return text;
}

int prepare_wpa_supplicant_conf(int with_networks) {
  // The file may hold a passphrase: written whole, readable by its owner only.
  std::string text = wpa_sta_conf_text(with_networks);
  if (!qvWriteFileWhole(WPA_STA_CONF, text.data(), text.size(), 0600)) {
    // Saved at once, since the logging may change errno before it is printed.
    int err = errno;
    ATH_LOG(ATH_ERR, 15, "%s(): Unable to configure %s. Error (%d) %s\n", "prepare_wpa_supplicant_conf",
            WPA_STA_CONF, err, std::strerror(err));
  }
  return 0;
}

// The networks are disabled before the interface goes down. The results of the commands are not
// looked at, so g_ap_up is cleared even if one fails.
int stop_ap_mode() {
  ath_wpa(WPA_AP_CTRL, "DISABLE_NETWORK all", 20);
  if (g_wifi_hw == WIFI_HW_AR6134) {
    ATH_SYSTEM({"iw", "ap0", "set", "power_save", "off"});
    ATH_SYSTEM({"iw", "ap0", "set", "power_save", "on"});
  }
  ATH_SYSTEM({"ifconfig", AP_INTERFACE, "down"});
  g_ap_up = 0;
  return 0;
}
