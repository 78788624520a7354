#include "athRecovery.h"

#include <linux/netlink.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "athAp.h"
#include "athChipSetup.h"
#include "athDriver.h"
#include "athDrvLoad.h"
#include "athEvents.h"
#include "athIo.h"
#include "athShellOps.h"
#include "athSta.h"
#include "athState.h"
#include "athWpaCtrl.h"
#include "mdnsAdvert.h"
#include "qvTlv.h"

namespace {

constexpr uint32_t kDbgCheck = 1u << 24;
int g_recovery_fd = -1;

void sleepMs(int ms) {
  struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&ts, nullptr);
}

void restartAp() {
  if (g_ap_up == 0) {
    return;
  }
  ATH_LOG(ATH_GEN, 1, "ATH: Reconfiguring AP interface after driver reset\n");
  char ssid[33];
  char pass[33];
  std::memcpy(ssid, g_ap_ssid, sizeof ssid);
  std::memcpy(pass, g_ap_pass, sizeof pass);
  // Channel 0 keeps the frequency the access point had.
  stop_ap_mode();
  start_ap_mode(ssid, pass, 0);
  std::memset(pass, 0, sizeof pass);
}

}  // namespace

void fw_recovery_hello(uint8_t out[144], uint32_t port) {
  std::memset(out, 0, 144);
  struct nlmsghdr h = {};
  h.nlmsg_len = 144;
  h.nlmsg_pid = port;
  std::memcpy(out, &h, sizeof h);  // host order: the kernel reads it in place
  std::memcpy(out + NLMSG_HDRLEN, "Hello", 6);
}

void init_6134_fw_recovery() {
  if (g_recovery_fd >= 0) {
    close(g_recovery_fd);
  }
  g_recovery_fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ATH_RECOVER_EVENT);
  if (g_recovery_fd < 0) {
    ATH_LOG(ATH_ERR, 1, "%s %d: Can not open NETLINK_ATH_RECOVER_EVENT socket", __func__, __LINE__);
    g_recovery_fd = -1;
    return;
  }
  struct sockaddr_nl local = {};
  local.nl_family = AF_NETLINK;
  local.nl_pid = static_cast<uint32_t>(getpid());
  bind(g_recovery_fd, reinterpret_cast<struct sockaddr*>(&local), sizeof local);
  struct sockaddr_nl kernel = {};
  kernel.nl_family = AF_NETLINK;
  uint8_t hello[144];
  fw_recovery_hello(hello, static_cast<uint32_t>(getpid()));
  sendto(g_recovery_fd, hello, sizeof hello, 0, reinterpret_cast<struct sockaddr*>(&kernel), sizeof kernel);
}

void init_9377_fw_recovery() {
  if (g_recovery_fd >= 0) {
    close(g_recovery_fd);
  }
  g_recovery_fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_KOBJECT_UEVENT);
  if (g_recovery_fd < 0) {
    ATH_LOG(ATH_ERR, 1, "%s %d: Can not open 9377 recovery socket", __func__, __LINE__);
    g_recovery_fd = -1;
    return;
  }
  struct sockaddr_nl local = {};
  local.nl_family = AF_NETLINK;
  local.nl_pid = 0;
  local.nl_groups = 15;
  if (bind(g_recovery_fd, reinterpret_cast<struct sockaddr*>(&local), sizeof local) < 0) {
    ATH_LOG(ATH_ERR, 1, "%s: bind socket error: %s\n", __func__, std::strerror(errno));
    close(g_recovery_fd);
    g_recovery_fd = -1;
  }
}

int fw_recovery_fd() {
  return g_recovery_fd;
}

void fw_recovery_handle(const char* text, int len) {
  if (g_wifi_hw == WIFI_HW_AR6134) {
    ATH_LOG(ATH_GEN, 1, "ATH: Received Crash message from driver: %s, len:%d\n", text, len);
    if (std::strncmp(text, "FW_CRASH=1", 10) == 0) {
      fw_recovery_reset();
    }
  } else if (std::strncmp(text, "offline", 7) == 0) {
    ATH_LOG(ATH_GEN, 1, "ATH: Received Crash message from driver: %s\n", text);
    ATsendRR_event();
  }
}

void fw_recovery_receive(int fd) {
  char buf[NLMSG_HDRLEN + 1024 + 1];
  ssize_t n = recv(fd, buf, sizeof buf - 1, 0);
  if (n <= 0) {
    return;
  }
  buf[n] = '\0';
  if (g_wifi_hw == WIFI_HW_AR6134) {
    if (n < static_cast<ssize_t>(NLMSG_HDRLEN)) {
      return;
    }
    struct nlmsghdr h;
    std::memcpy(&h, buf, sizeof h);
    // The text ends at the message length, within what was received.
    size_t end = h.nlmsg_len < static_cast<size_t>(n) ? h.nlmsg_len : static_cast<size_t>(n);
    if (end < NLMSG_HDRLEN) {
      return;
    }
    buf[end] = '\0';
    fw_recovery_handle(buf + NLMSG_HDRLEN, static_cast<int>(end - NLMSG_HDRLEN));
  } else {
    fw_recovery_handle(buf, static_cast<int>(n));
  }
}

void check_wlan0_present() {
  if (g_noreset != 0 || g_suspended != 0 || (g_wifi_hw == WIFI_HW_QCA9377 && g_drv_loaded == 0)) {
    return;
  }
  if (check_interface_exists(STA_INTERFACE) == 1) {
    ATH_LOG(kDbgCheck, 1, "ATH: check wifi status ok!\n");
    return;
  }
  ATH_LOG(ATH_ERR, 1, "ATH: Can not find WIFI interface, resetting WIFI Chip!\n");
  ATsendRR_event();
}

int ATrspRR(uint8_t* msg, int, int, int) {
  static constexpr qvTlvPolicy kPolicy[] = {{TLV_RSPARG, 0, TLV_VALUE_MAX}};
  const qvTlvRead in(msg, kPolicy);
  if (!SNTLV_REQUIRE(in.slot, sntlv_row(0))) {
    return -1;
  }
  bool nak = in[0].len >= 1 && in[0].value[0] == 1;
  QV_DMSG(1, nak ? "RR NAK\n" : "RR ACK\n");
  g_rr_pending = 0;
  fw_recovery_reset();
  return -1;
}

void fw_recovery_reset() {
  ATH_LOG(ATH_GEN, 1,
          "\n********************************\nATH: Resetting SDIO/WIFI Driver!\n"
          "********************************\n\n");
  if (g_wifi_hw == WIFI_HW_QCA9377) {
    fw_recovery_reset_qca9377();
  } else if (g_wifi_hw == WIFI_HW_AR6134) {
    fw_recovery_reset_ar6134();
  } else {
    ath_hw_undefined(__func__, __LINE__);
  }
  send_ws_ack();
}

void fw_recovery_reset_ar6134() {
  sleepMs(100);
  ATH_ECHO("0", SD_CARD_DETECT);
  sleepMs(100);
  ATH_ECHO("1", SD_CARD_DETECT);
  sleepMs(3000);
  restartAp();
  int phy = atheros_debug_phy_num();
  ATH_SYSTEM({"ifconfig", AP_INTERFACE, AP_ADDRESS, "netmask", AP_NETMASK});
  ATH_ECHO(std::string("1 ") + AP_ADDRESS + " 100", ath6kl_path(phy, "set_dhcp_server"));
  ATH_ECHO("0 42 /tmp/ap_wow_pattern", ath6kl_path(phy, "wow_pattern"));
  ATH_ECHO("1 50 /tmp/ap_wow_pattern", ath6kl_path(phy, "wow_pattern"));
  set_6134_led_control();
  qvAth_mDNS_socket_open(AP_ADDRESS);
  start_6134_mdns(phy);
  ATH_SYSTEM({"iw", AP_INTERFACE, "wowlan", "enable", "disconnect"});
  ATH_SYSTEM({"iw", STA_INTERFACE, "wowlan", "enable", "disconnect"});
}

void fw_recovery_reset_qca9377() {
  g_drv_loaded = 0;
  ATH_SYSTEM({"rmmod", "-f", "wlan"});
  if (g_wireless_ready == 0) {
    if (init_wireless() == 0) {
      ATH_LOG(ATH_DBG, 1, "%s: driver failed to load!\n", __func__);
    }
    return;
  }
  if (load_drv_qca9377(1) == 0) {
    ATH_LOG(ATH_DBG, 1, "%s: driver failed to load!\n", __func__);
  }
  restartAp();
  if (g_sta_mode != STA_MODE_OFF) {
    stop_sta_mode();
    start_or_defer_sta_mode(STA_MODE_CONNECTING);
  }
}
