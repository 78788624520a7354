/*
 * Runs the Wi-Fi manager: reads the options, opens its event sources, then waits in one select
 * loop and hands each ready descriptor to its handler. The handlers called from the loop run one
 * after another, so one that takes long holds up the rest. They work on shared g_ variables; an
 * event from wpa_supplicant, for example, is posted with sm_post_event before sta_sm_run is
 * called. A one-second timer drives the regular duties and the station timeouts. The instance lock
 * has to come before the sockets and the mailbox are opened.
 */
#include "athLoop.h"

#include <getopt.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <netlink/genl/genl.h>
#include <netlink/netlink.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "athAp.h"
#include "athCmds.h"
#include "athDriver.h"
#include "athDrvEvents.h"
#include "athEvents.h"
#include "athIo.h"
#include "athNeeds.h"
#include "athSta.h"
#include "athState.h"
#include "athbBridge.h"
#include "qvInstance.h"
#include "qvMbox.h"
#include "qvUtil.h"

namespace {

// One option: the bits of set are added to the debug word, then those of clear are removed, and
// line is logged when the option is given. The h row serves the usage text alone, which is why its
// line may be null.
struct OptionRow {
  char letter;
  const char* name;
  uint32_t set;
  uint32_t clear;
  const char* line;
  const char* help;
};

// In the order of the usage text; -n and -r are handled beside the word.
const OptionRow kOptions[] = {
    {'a', "atheros", ATH_DRV, 0, "qvAth: Atheros driver debug mode\n", "Atheros driver netlink messages"},
    {'d', "debug", ATH_DBG, 0, "qvAth: Debug mode\n", "Debug messages"},
    {'s', "syscall", ATH_SYS, 0, "qvAth: System Call debug mode\n", "system() call debugs"},
    {'t', "scan", ATH_SCAN, 0, "qvAth: Scanning debug mode\n", "STA mode scanning related debugs"},
    {'m', "message", ATH_MSG, 0, "qvAth: Messaging debug mode\n", "Messages to/from qvNet"},
    {'e', "error", ATH_ERR, 0, "qvAth: Netlink driver debug mode\n", "Error Messages"},
    {'w', "wpa", ATH_WPA, 0, "qvAth: WPA Supplicant debug mode\n", "WPA Supplicant debugs"},
    {'i', "info", ATH_INFO, 0, "qvAth: Info output debug mode\n", "Informational"},
    {'r', "noreset", 0, 0, "qvAth: Driver recovery disabled\n", "No recovery driver reset"},
    {'h', "help", 0, 0, nullptr, "This output"},
    {'z', "all", ATH_ALL, 0, "qvAth: Enabling all ATH debugs\n", "Turn on all Debugs"},
    {'o', "off", 0, ATH_ALL, "qvAth: Disabling all ATH debugs\n", "Turn off all Debugs"},
};

void usage(const char* prog) {
  std::printf("Usage %s [OPTION]\n\nOptional Debug flags:\n", prog);
  for (const OptionRow& o : kOptions) {
    if (o.letter == 'h') {
      std::printf("\n");
    }
    char both[64];
    std::snprintf(both, sizeof both, "-%c, --%s", o.letter, o.name);
    std::printf("  %-25s%s\n", both, o.help);
  }
  std::fflush(stdout);
}

int openRoute() {
  int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (fd < 0) {
    ATH_LOG(ATH_ERR, 31, "%s %d: Can not open NETLINK_ROUTE socket", "main", __LINE__);
    return -1;
  }
  struct sockaddr_nl addr;
  std::memset(&addr, 0, sizeof addr);
  addr.nl_family = AF_NETLINK;
  // Subscribes to IPv4 address changes alone; other routing messages are not delivered here. The
  // port id stays 0, so the kernel picks one.
  addr.nl_groups = RTMGRP_IPV4_IFADDR;
  if (bind(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) < 0) {
    ATH_LOG(ATH_ERR, 31, "%s %d: Can not bind NETLINK_ROUTE socket", "main", __LINE__);
    close(fd);
    return -1;
  }
  return fd;
}

int openItron() {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int code = 0;
  if (fd < 0) {
    ATH_LOG(ATH_ERR, 31, "UDS Socket open error (errno %d) %s\n", errno, std::strerror(errno));
    code = -103;
  } else {
    // A socket file left by an earlier run would make bind fail with EADDRINUSE.
    unlink(ATH_ITRON_PATH);
    struct sockaddr_un addr;
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, ATH_ITRON_PATH, std::strlen(ATH_ITRON_PATH));
    // The family and the 21 characters, without a terminating NUL.
    socklen_t len = static_cast<socklen_t>(sizeof addr.sun_family + std::strlen(ATH_ITRON_PATH));
    if (bind(fd, reinterpret_cast<struct sockaddr*>(&addr), len) < 0) {
      ATH_LOG(ATH_ERR, 31, "Unable to bind UDS Socket (error %d) %s\n", errno, std::strerror(errno));
      code = -104;
    } else {
      // Only the device's own administrator may drive the debug link.
      chmod(ATH_ITRON_PATH, 0600);
      if (listen(fd, 10) < 0) {
        ATH_LOG(ATH_ERR, 31, "Unable to listen to UDS Socket (errno %d) %s\n", errno, std::strerror(errno));
        code = -104;
      }
    }
    if (code != 0) {
      close(fd);
    }
  }
  if (code != 0) {
    ATH_LOG(ATH_ERR, 31, "Cannot establish async link to itron. (%d)\n", code);
    return -1;
  }
  return fd;
}

void handleItronConnection(int listen_fd) {
  int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) {
    return;
  }
  char buf[1025];
  std::memset(buf, 0, sizeof buf);
  ssize_t n;
  do {
    // At most 1024 of the 1025 zeroed bytes are filled, so the text always ends in a NUL. A peer
    // that closes without sending gives an empty text, which is reported as unknown.
    n = read(fd, buf, 1024);
  } while (n < 0 && (errno == EAGAIN || errno == EINTR));
  if (n >= 0) {
    handle_itron_text(buf);
  }
  close(fd);
}

void wpaEventReceive(int fd) {
  char buf[1024];
  std::memset(buf, 0, sizeof buf);
  // Does not wait, so a socket found empty after all cannot stall the loop. One byte stays free
  // for the NUL. With nothing received the state machine still gets its turn.
  ssize_t n = recv(fd, buf, sizeof buf - 1, MSG_DONTWAIT);
  if (n > 0) {
    qv_wpa_event_text(buf);
  } else {
    sta_sm_run();
  }
}

void receiveMailbox(qvMboxAttr* rx) {
  uint8_t ibuf[QVMSG_MAX];
  int n = snqvMbox_receive(ibuf, sizeof ibuf, rx);
  if (n > 0) {
    ath_process_qvmsg(ibuf, n, sizeof ibuf);
  }
}

void handleScanTimer() {
  uint64_t expiries = 0;
  // The read also resets the timer's count; unread, the descriptor would stay ready and select
  // would return at once, again and again. Several expiries in one read start a single scan. The
  // descriptor does not block, so a timer set anew after select gives -1, which is only logged.
  ssize_t n = read(g_scantimer_fd, &expiries, sizeof expiries);
  if (n == 8) {
    ATH_LOG(ATH_SCAN, 31, "%s: starting a scan. inprogress=%d requested=%d %s\n", "handle_scan_timer",
            g_scan_inprogress, g_scan_requested, sta_mode_name(g_sta_mode));
    start_scan();
  } else {
    ATH_LOG(ATH_ERR, 31, "%s:%d scan timer ilen = %d != %d\n", "main", __LINE__, static_cast<int>(n), 8);
  }
}

bool prefix(const char* text, const char* p) {
  return std::strncmp(text, p, std::strlen(p)) == 0;
}

}  // namespace

// Options act from left to right on the debug word: -o -e leaves ATH_ERR as the only ATH_ALL bit
// set, while -e -o leaves none of them. Returns 1 once the usage text has been printed, with the
// options before it already applied.
int ath_parse_options(int argc, char** argv, int* nodaemon) {
  static const struct option kLong[] = {
      {"nodaemon", no_argument, nullptr, 'n'}, {"atheros", no_argument, nullptr, 'a'},
      {"debug", no_argument, nullptr, 'd'},    {"syscall", no_argument, nullptr, 's'},
      {"scan", no_argument, nullptr, 't'},     {"message", no_argument, nullptr, 'm'},
      {"error", no_argument, nullptr, 'e'},    {"info", no_argument, nullptr, 'i'},
      {"wpa", no_argument, nullptr, 'w'},      {"noreset", no_argument, nullptr, 'r'},
      {"all", no_argument, nullptr, 'z'},      {"off", no_argument, nullptr, 'o'},
      {"help", no_argument, nullptr, 'h'},     {nullptr, 0, nullptr, 0},
  };
  // Starts getopt afresh, so that the function can be called again; opterr = 0 silences its own
  // message, as the usage text takes its place.
  optind = 1;
  opterr = 0;
  int c;
  // A bare -h comes back as '?', since its colon asks for an argument. That and 'h' both find no
  // row and end in the usage text.
  while ((c = getopt_long(argc, argv, "nadstmeiwrzoh:", kLong, nullptr)) != -1) {
    if (c == 'n') {
      *nodaemon = 1;
      continue;
    }
    const OptionRow* row = nullptr;
    for (const OptionRow& o : kOptions) {
      if (o.letter == c && c != 'h') {
        row = &o;
      }
    }
    if (row == nullptr) {
      usage(argv[0]);
      return 1;
    }
    if (ath_on(ATH_GEN, 7)) {
      qvDebugPrint("%s", row->line);
    }
    if (c == 'r') {
      g_noreset = 1;
    }
    g_debug_level = (g_debug_level | row->set) & ~row->clear;
  }
  return 0;
}

// The first matching start wins, so the longer debug- words must stand before debug, which would
// take them all. The replies go to the standard output, not back over the connection.
void handle_itron_text(const char* text) {
  if (prefix(text, "ap1")) {
    start_ap_mode("Tarn-Test1", "varadorav", 0);
    std::printf("AP test 1");
  } else if (prefix(text, "ap2")) {
    start_ap_mode("Tarn-Test2", "varadorav", 0);
    std::printf("AP test 2");
  } else if (prefix(text, "ap3")) {
    start_ap_mode("Tarn-Test2", "marshfen4", 0);
    std::printf("AP test 3");
  } else if (prefix(text, "ap4")) {
    start_ap_mode("Tarn-Test2", "marshfen4", 0);
    std::printf("AP test 4");
  } else if (prefix(text, "scan")) {
    start_scan();
    std::printf("start a scan");
  } else if (prefix(text, "result")) {
    // 13 counts the terminating NUL after the 12 characters.
    ath_wpa(WPA_STA_CTRL, "SCAN_RESULTS", 13);
    std::printf("Getting Scan Result");
  } else if (prefix(text, "rssi")) {
    std::printf("AP RSSI is %d\n", read_ap_rssi());
  } else if (prefix(text, "timer")) {
    start_timed_scan();
    std::printf("start scan timer");
  } else if (prefix(text, "ping")) {
    std::printf("\nPong");
  } else if (prefix(text, "debug-sys")) {
    g_debug_level |= ATH_SYS;
  } else if (prefix(text, "debug-wpa")) {
    g_debug_level |= ATH_WPA;
  } else if (prefix(text, "debug-scan")) {
    g_debug_level |= ATH_SCAN;
  } else if (prefix(text, "debug-off")) {
    g_debug_level = (g_debug_level & ~ATH_ALL) | ATH_INFO | ATH_ERR;
  } else if (prefix(text, "debug")) {
    // ATH_SYS, ATH_WPA, ATH_SCAN and ATH_DRV together: 0x10000 + 0x20000 + 0x40000 + 0x100000.
    g_debug_level |= 0x170000;
  } else {
    std::printf("%s(): unknown message from itron ->%s<-\n", "handle_itron_msg", qvLogEscape(text).c_str());
  }
  std::fflush(stdout);
}

// Compares what follows the first '>', which closes the priority that wpa_supplicant puts before a
// message. A text without one, or a line not in the table, posts no event, but the state machine
// runs in every case.
void qv_wpa_event_text(const char* text) {
  struct Row {
    const char* start;
    int event;
    uint32_t bit;
  };
  static const Row kRows[] = {
      {"CTRL-EVENT-CONNECTED ", STA_EVT_WPA_CONNECTED, ATH_GEN},
      {"CTRL-EVENT-DISCONNECTED ", STA_EVT_WPA_DISCONNECT, ATH_GEN},
      {"CTRL-EVENT-ASSOC-REJECT ", STA_EVT_WPA_ASSOC_REJECT, ATH_GEN},
      {"CTRL-EVENT-PASSWORD-CHANGED ", STA_EVT_WPA_BAD_PASS, ATH_WPA},
      {"CTRL-EVENT-EAP-NOTIFICATION ", STA_EVT_NOP, ATH_WPA},
      {"CTRL-EVENT-EAP-SUCCESS ", STA_EVT_NOP, ATH_WPA},
      {"CTRL-EVENT-EAP-FAILURE ", STA_EVT_WPA_EAP_FAIL, ATH_WPA},
      {"WPA: 4-Way Handshake failed", STA_EVT_WPA_4WAY_FAIL, ATH_WPA},
      {"CTRL-EVENT-SCAN-RESULTS ", STA_EVT_NOP, ATH_WPA},
  };
  const char* gt = std::strchr(text, '>');
  if (gt != nullptr) {
    const char* line = gt + 1;
    const Row* hit = nullptr;
    for (const Row& r : kRows) {
      if (prefix(line, r.start)) {
        hit = &r;
        break;
      }
    }
    if (hit != nullptr) {
      if (hit->event == STA_EVT_WPA_CONNECTED) {
        ATH_LOG(hit->bit, 31, "WPA Event: %s to %s\n", hit->start, qvLogEscape(g_sta_cur_ssid).c_str());
      } else if (hit->event == STA_EVT_WPA_4WAY_FAIL) {
        ATH_LOG(hit->bit, 31, "WPA Event: WPA: 4-Way Handshake failed\n");
      } else {
        ATH_LOG(hit->bit, 31, "WPA Event: %s\n", hit->start);
      }
      if (hit->event != STA_EVT_NOP) {
        sm_post_event(hit->event);
      }
      if (hit->event == STA_EVT_WPA_ASSOC_REJECT && g_sta_mode_rc != 0) {
        set_sta_mode("qv_wpa_event_recv", STA_MODE_DISCONNECTING);
      }
      // Results are asked for only while g_scan_inprogress is set; a report that comes at another
      // time is just logged.
      if (prefix(hit->start, "CTRL-EVENT-SCAN-RESULTS") && g_scan_inprogress != 0) {
        ath_wpa(WPA_STA_CTRL, "SCAN_RESULTS", 13);
      }
    } else if (prefix(line, "Trying to associate")) {
      ATH_LOG(ATH_DBG, 31, "WPA Event: %s\n", qvLogEscape(text).c_str());
      // For SSID='Home' the copy runs between the quotes and gives n = 4. It stops at ATH_SSID_MAX
      // characters, so g_sta_cur_ssid needs room for one more, the NUL. Without a quote the former
      // name stays.
      const char* q = std::strchr(line, '\'');
      if (q == nullptr) {
        ATH_LOG(ATH_WPA, 31, "WPA Event: Current SSID not found\n");
      } else {
        ++q;
        size_t n = 0;
        while (q[n] != '\0' && q[n] != '\'' && n < ATH_SSID_MAX) {
          ++n;
        }
        std::memcpy(g_sta_cur_ssid, q, n);
        g_sta_cur_ssid[n] = '\0';
        ATH_LOG(ATH_WPA, 31, "WPA Event: Current SSID <%s>\n", qvLogEscape(g_sta_cur_ssid).c_str());
      }
    } else {
      ATH_LOG(ATH_DBG, 31, "WPA Event: %s\n", qvLogEscape(text).c_str());
    }
  }
  sta_sm_run();
}

void ath_tick_duties(AthTicks* ticks) {
  if (g_wireless_ready == 0) {
    // Counting from 0, the first six ticks only wait; the seventh and each later one call
    // init_wireless until g_wireless_ready is set.
    if (ticks->start_count > 5 && init_wireless() == 0) {
      ATH_LOG(ATH_DBG, 31, "%s: driver failed to load!\n", "main");
    }
    ++ticks->start_count;
  }
  // Counting from 0, true on every fourth call: when quarter is 3, 7, 11.
  if (ticks->quarter++ % 4 == 3) {
    check_wlan0_present();
  }
  // g_resume_ticks is raised further down, so from 0 two ticks pass without a look and the third
  // is the first to compare.
  if (g_suspended == 0 && g_ap_up == 1 && g_resume_ticks > 1) {
    int count = get_current_ap_count();
    if (count != g_ap_sta_count) {
      ATH_LOG(ATH_INFO, 31, "AP Assoc count changed from %d to %d\n", g_ap_sta_count, count);
      g_ap_sta_count = count;
      ATsendWA_event(WA_APP_ASSOC, g_ap_ssid);
    }
  }
  report_ap_signal();
  ++g_resume_ticks;
  if (g_mdns_ready != 0) {
    // From 0, sixteen ticks raise the count to 16 and the seventeenth announces. While the access
    // point is down the count goes on rising, so once past 15 the first tick with it up announces
    // at once.
    if (ticks->announce_count > 15 && g_ap_up == 1) {
      mdns_announce();
      ticks->announce_count = 0;
    } else {
      ++ticks->announce_count;
    }
  }
}

void ath_wire_modules() {
  athb_wire_needs();
}

// Returns only from the setup: 0 after the usage text, 1 when the instance lock is not obtained,
// daemon_init's own code, or -1 without the route or debug socket. Once in the loop it stays
// there.
int ath_main(int argc, char** argv) {
  ath_wire_modules();
  int nodaemon = 0;
  if (ath_parse_options(argc, argv, &nodaemon) != 0) {
    return 0;
  }
  // One Wi-Fi manager at a time: two would drive the same interfaces and
  // wpa_supplicant control sockets and both read "/to_ath".
  if (qvInstanceLock("qvAth", QV_PIDFILE_QVATH) != 0) {
    return 1;
  }
  const char* how = "program";
  if (nodaemon == 0) {
    int rc = daemon_init();
    if (rc != 0) {
      if (ath_level_above(15)) {
        qvDebugPrint("[%16s:%4d] %s %d: daemon_init failed %d\n\n", "main", __LINE__, "main", __LINE__, rc);
      }
      return rc;
    }
    how = "daemon";
    qvInstanceWritePid();
  }
  if (ath_on(ATH_GEN, 7)) {
    qvDebugPrint("\nStarting qvAth %s ", how);
    qvDebugPrint("version %d.%d.%d.%d  built on %s %s by %s at %s\n\n", 5, 0, 1, 1, __DATE__, __TIME__, "qv",
                 "main");
  }
  ATH_LOG(ATH_DRV, 31, "%s: Initializing netlink\n", "main");
  struct nl_cb* cb = nullptr;
  struct nl_sock* nl = nullptr;
  int nlFd = -1;
  int rc = init_netlink(&cb, &nl);
  if (rc != 0) {
    // A kernel without the Wi-Fi driver's netlink family: the daemon goes on
    // without driver events rather than leave the camera without Wi-Fi.
    ATH_LOG(ATH_ERR, 31, "%s %d: init_netlink failed %d\n", "main", __LINE__, rc);
  } else {
    ATH_LOG(ATH_DRV, 31, "%s: netlink initialized\n", "main");
    nlFd = nl_socket_get_fd(nl);
  }
  int routeFd = openRoute();
  if (routeFd < 0) {
    return -1;
  }
  // Created unarmed: it is not readable until a time is set on it, so select can watch it from the
  // start.
  g_scantimer_fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  QV_ASSERT(g_scantimer_fd != -1);
  std::memset(&g_sta_scan_time, 0, sizeof g_sta_scan_time);
  int itronFd = openItron();
  if (itronFd < 0) {
    return -1;
  }
  qvMboxAttr rxqToWifi;
  QV_ASSERT(qvMbox_rxopen(QVMBOXtoATH, QVMSG_MAX_COUNT_MD, &rxqToWifi) == 0);
  std::memset(g_ap_ssid, 0, sizeof g_ap_ssid);
  std::memset(g_ap_pass, 0, sizeof g_ap_pass);
  lists_init();
  int tickFd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  QV_ASSERT(tickFd != -1);
  // The first pair is the interval, the second the first expiry; a zero in the second would leave
  // the timer unarmed.
  struct itimerspec ticktime = {{1, 0}, {1, 0}};
  QV_ASSERT(timerfd_settime(tickFd, 0, &ticktime, nullptr) != -1);
  register_csi_keys();
  ATH_LOG(ATH_ERR, 31, "qvAth ready and waiting for an event...\n");

  AthTicks ticks = {0, 0, 0};
  for (;;) {
    fd_set rd;
    FD_ZERO(&rd);
    int recoveryFd = fw_recovery_fd();
    // Gathered anew in each pass, because select overwrites the set and the recovery and monitor
    // descriptors can change between passes. Absent ones are negative, such as nlFd when
    // init_netlink failed.
    int fds[] = {itronFd, nlFd, routeFd, recoveryFd, rxqToWifi.mqd, g_scantimer_fd, tickFd, g_wpa_sta_mon.s};
    int maxFd = -1;
    for (int fd : fds) {
      // FD_SET with a number outside 0 to FD_SETSIZE - 1 would write beyond the set.
      if (fd >= 0 && fd < FD_SETSIZE) {
        FD_SET(fd, &rd);
        maxFd = fd > maxFd ? fd : maxFd;
      }
    }
    // Set in each pass, as select on Linux leaves the remaining time in it. The tick normally
    // wakes the loop every second, so the 30 s run out only if that stops.
    struct timeval tv = {30, 0};
    int n = select(maxFd + 1, &rd, nullptr, nullptr, &tv);
    if (n < 0) {
      ATH_LOG(ATH_ERR, 31, "%s: Select returned error!\n", "main");
      continue;
    }
    if (n == 0) {
      ATH_LOG(ATH_DBG, 31, "%s: Select timer expired (%d sec)!\n", "main", 30);
      continue;
    }
    if (nlFd >= 0 && FD_ISSET(nlFd, &rd)) {
      nl_recvmsgs(nl, cb);
    }
    if (FD_ISSET(routeFd, &rd)) {
      nl_ip_receive(routeFd);
    }
    if (recoveryFd >= 0 && FD_ISSET(recoveryFd, &rd)) {
      fw_recovery_receive(recoveryFd);
    }
    if (FD_ISSET(rxqToWifi.mqd, &rd)) {
      receiveMailbox(&rxqToWifi);
    }
    if (FD_ISSET(g_scantimer_fd, &rd)) {
      handleScanTimer();
    }
    if (FD_ISSET(tickFd, &rd)) {
      ath_tick_duties(&ticks);
      uint64_t expiries = 0;
      ssize_t got = read(tickFd, &expiries, sizeof expiries);
      if (got == 8) {
        // Raised once per read, whatever the number of expiries: after a handler that took 3 s,
        // the missed ticks count as one.
        ++g_sta_ticks;
        process_tick_timeout(g_sta_ticks);
      } else {
        ATH_LOG(ATH_ERR, 31, "%s:%d tick timer ilen = %d != %d\n", "main", __LINE__, static_cast<int>(got),
                8);
      }
    }
    // Read again, in case a handler above has closed or replaced the connection since select; a
    // number that was not in the set fails FD_ISSET and waits for the next pass.
    int mon = g_wpa_sta_mon.s;
    if (mon >= 0 && mon < FD_SETSIZE && FD_ISSET(mon, &rd)) {
      wpaEventReceive(mon);
    }
    if (FD_ISSET(itronFd, &rd)) {
      handleItronConnection(itronFd);
    }
  }
}
