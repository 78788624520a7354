/*
 * Reads what wpa_supplicant answers on the two control connections and turns scan results into a
 * new network list. One detached thread waits on both sockets and hands each datagram to
 * wpa_reply_handle as text; only an answer with the scan table's heading goes further than the
 * log. scanResults then parses it line by line and, for a requested scan, publishes the list
 * before the search for a network starts. The signal report at the end does not use the thread and
 * keeps its own last reading and level.
 */
#include "wpaReplies.h"

#include <pthread.h>
#include <sys/select.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "netLists.h"
#include "provisionEvents.h"
#include "provisionNeeds.h"
#include "qvCsiKeys.h"
#include "qvLog.h"

namespace {

constexpr uint32_t kDbgWpa = 1u << 17;
constexpr uint32_t kDbgScan = 1u << 18;
constexpr uint32_t kDbgErr = 1u << 19;
constexpr uint32_t kDbgResult = 1u << 24;
constexpr uint32_t kDbgSimulate = 1u << 25;
constexpr uint32_t kDbgRssi = 1u << 15;
// The sscanf widths in save_scan_result are these sizes less one for the final NUL (127 and 95),
// so they have to change together.
constexpr int kLineMax = 128;
constexpr int kSsidMax = 96;

int8_t g_ap_dbm = 0;
uint8_t g_ap_level = 0;

bool on(uint32_t topic, uint32_t level) {
  return qvDebugOnTopic(level, topic);
}

// An answer is dropped unless a scan is running, one was requested or the station is connecting.
// Entries age before the new lines go in and are cleared by age only afterwards.
void scanResults(const char* text) {
  if (g_scan_inprogress == 0 && g_scan_requested == 0 && g_sta_mode != STA_MODE_CONNECTING) {
    return;
  }
  scan_list_age();
  int hidden = 0;
  // The first line break ends the heading. A break followed by the terminator ends the loop, so a
  // final line break adds no empty entry.
  const char* line = std::strchr(text, '\n');
  while (line != nullptr && line[1] != '\0') {
    ++line;
    save_scan_result(line, &hidden);
    line = std::strchr(line, '\n');
  }
  if ((g_debug_level & kDbgSimulate) != 0) {
    for (int i = 0; i < 150; ++i) {
      char ssid[16];
      char bssid[24];
      std::snprintf(ssid, sizeof ssid, "TEST%03d", i);
      std::snprintf(bssid, sizeof bssid, "c8:d7:19:0d:01:%02x", i);
      scan_list_add(ssid, bssid, static_cast<uint8_t>(i % 2), 2437, -77, "");
    }
    if (on(ATH_DBG_NET, 1)) {
      qvDebugPrint("************* Simulate %d SSIDs\n", 150);
    }
  }
  scan_list_clear_by_age();
  if (g_scan_requested != 0) {
    if (on(kDbgScan, 32)) {
      qvDebugPrint("Scan Complete.  Sending notification to qvNet!!\n");
    }
    // The scan id and the rebuilt list are in place before the event goes out, so the notice does
    // not run ahead of the results.
    g_scan_requested = 0;
    set_scan_id(get_requested_scan_id());
    show_list_rebuild();
    if (g_net_chosen != 0) {
      show_list_mark_connected(true, g_sta_net.ssid);
    }
    ATsendNS_event();
  }
  // Runs for an unrequested scan too, and while g_scan_inprogress is still set.
  ath_needs().search_and_connect();
  g_scan_inprogress = 0;
}

void* replyThread(void*) {
  for (;;) {
    // select() overwrites the set, so it is built again each round. A descriptor at or above
    // FD_SETSIZE is left out, as FD_SET would write outside the set.
    fd_set rd;
    FD_ZERO(&rd);
    int top = -1;
    athWpaCtrl* conns[2] = {&g_wpa_sta_ctrl, &g_wpa_ap_ctrl};
    for (athWpaCtrl* c : conns) {
      if (c->s >= 0 && c->s < FD_SETSIZE) {
        FD_SET(c->s, &rd);
        top = c->s > top ? c->s : top;
      }
    }
    if (top < 0) {
      // No connection yet: look again shortly.
      struct timeval tv = {0, 200000};
      select(0, nullptr, nullptr, nullptr, &tv);
      continue;
    }
    // A connection opened or closed meanwhile is picked up within a second.
    struct timeval tv = {1, 0};
    int n = select(top + 1, &rd, nullptr, nullptr, &tv);
    if (n < 0) {
      if (on(kDbgErr, 16)) {
        qvDebugPrint("%s: Select returned error!\n", "qv_wpa_cmd_reply_rcv");
      }
      continue;
    }
    for (athWpaCtrl* c : conns) {
      int s = c->s;
      if (n > 0 && s >= 0 && s < FD_SETSIZE && FD_ISSET(s, &rd)) {
        qv_wpa_ctrl_get_cmd_reply(c);
      }
    }
  }
  return nullptr;
}

// The supplicant's reply for the dump between "<begin>" and "<end>": its
// lines kept, each escaped.
std::string linesEscaped(const char* text) {
  std::string out;
  for (const char* line = text;;) {
    const char* nl = std::strchr(line, '\n');
    if (nl == nullptr) {
      return out + qvLogEscape(line);
    }
    out += qvLogEscape(line, static_cast<size_t>(nl - line)) + "\n";
    line = nl + 1;
  }
}

}  // namespace

// The PSK test comes first, wherever it stands in the flags. An open network's flags must begin
// with one of the two open forms: [ESS] is open, while [WEP][ESS] is unsupported.
uint8_t scan_result_kind(const char* flags) {
  if (std::strstr(flags, "WPA2-PSK") != nullptr || std::strstr(flags, "WPA-PSK") != nullptr) {
    return NET_KIND_PSK;
  }
  if (std::strncmp(flags, "[ESS]", 5) == 0 || std::strncmp(flags, "[WPS][ESS]", 10) == 0) {
    return NET_KIND_OPEN;
  }
  return NET_KIND_UNSUPPORTED;
}

void save_scan_result(const char* line, int* hidden) {
  // The line up to its newline, cut at the line buffer.
  char copy[kLineMax];
  size_t n = std::strcspn(line, "\n");
  if (n >= sizeof copy) {
    n = sizeof copy - 1;
  }
  std::memcpy(copy, line, n);
  copy[n] = '\0';
  char bssid[18] = "";
  int freq = 0;
  int signal = 0;
  char flags[kLineMax] = "";
  char ssidText[kSsidMax] = "";
  // A %[ conversion needs at least one character, so an empty SSID field stops the parse at 4
  // fields and leaves ssidText empty; the line is then skipped below.
  int got =
      std::sscanf(copy, "%17[^\t]\t%d\t%d\t%127[^\t]\t%95[^\n]", bssid, &freq, &signal, flags, ssidText);
  if (got < 5 && on(kDbgResult, 32)) {
    qvDebugPrint("%s:%d scan result incomplete (%d/5): %s\n<end>\n", __func__, __LINE__, got < 0 ? 0 : got,
                 qvLogEscape(copy).c_str());
  }
  if (ssidText[0] == '\0') {
    if (on(ATH_DBG_SCAN, 1)) {
      qvDebugPrint("%s:%d Skipping empty SSID\n", __func__, __LINE__);
    }
    return;
  }
  char ssid[kSsidMax];
  // This compares eight characters of escaped text, not two zero bytes.
  if (std::strncmp(ssidText, "\\x00\\x00", 8) == 0) {
    std::snprintf(ssid, sizeof ssid, "%s %d", NULL_SSID_TAG, (*hidden)++);
  } else {
    std::snprintf(ssid, sizeof ssid, "%s", ssidText);
  }
  scan_list_add(ssid, bssid, scan_result_kind(flags), freq, signal, flags);
}

void wpa_reply_handle(const char* text) {
  if (text[0] == '<' && on(kDbgWpa, 32)) {
    qvDebugPrint("** %s  unsolicited msg **\n", "qv_wpa_ctrl_get_cmd_reply");
  }
  if (std::strcmp(text, "OK\n") == 0) {
    if (on(kDbgWpa, 1)) {
      qvDebugPrint("Rcv OK\n");
    }
    return;
  }
  if (std::strncmp(text, "FAIL", 4) == 0) {
    if (on(kDbgWpa, 1)) {
      qvDebugPrint("WPA Command Failed!\n");
    }
    return;
  }
  if (std::strncmp(text, "bssid / frequency", 17) != 0) {
    if (on(kDbgWpa, 1)) {
      int len = static_cast<int>(std::strlen(text));
      qvDebugPrint("** %s (%d): <begin>\n%s\n<end> len = %d\n", "qv_wpa_ctrl_get_cmd_reply", len,
                   linesEscaped(text).c_str(), len);
    }
    return;
  }
  scanResults(text);
}

int qv_wpa_ctrl_get_cmd_reply(athWpaCtrl* ctrl) {
  char buf[WPA_REPLY_MAX] = {};
  // One byte is kept back for the terminator, so a datagram longer than 4095 bytes loses its end.
  ssize_t n = recv(ctrl->s, buf, sizeof buf - 1, 0);
  if (n < 0) {
    return -errno;
  }
  buf[n] = '\0';
  wpa_reply_handle(buf);
  return 0;
}

int wpa_reply_thread_start() {
  static bool started = false;
  if (started) {
    return 0;
  }
  pthread_t t;
  if (pthread_create(&t, nullptr, replyThread, nullptr) != 0) {
    return -1;
  }
  pthread_detach(t);
  // Set only after success, so a failed start can be tried again.
  started = true;
  return 0;
}

void report_ap_signal() {
  if (g_resume_ticks < 4 || g_ap_up == 0) {
    return;
  }
  int dbm = ath_needs().read_ap_rssi();
  uint8_t avg = signal_average(dbm);
  int level = signal_level(avg, g_ap_level);
  if (static_cast<int8_t>(dbm) != g_ap_dbm) {
    g_ap_dbm = static_cast<int8_t>(dbm);
    if (on(kDbgRssi, 32)) {
      qvDebugPrint("AP RSSI = dbM=%d avg=%d bars=%d\n", dbm, avg, level);
    }
  }
  // The level is compared apart from the reading: a changed dBm alone is at most logged, and a
  // first level of 0 sends nothing because the stored level starts at 0.
  if (level != g_ap_level) {
    g_ap_level = static_cast<uint8_t>(level);
    uint8_t value = g_ap_level;
    ath_needs().send_ci(CSI_AP_RSSI, 1, &value);
  }
}

void ap_signal_reset() {
  g_ap_dbm = 0;
  g_ap_level = 0;
}
