#include "athShellOps.h"

#include <signal.h>

#include <string>

#include "athDriver.h"
#include "athIo.h"
#include "athState.h"

namespace {

bool s_dhcpcStarted = false;

}  // namespace

int start_dhcpc() {
  ATH_SYSTEM({"ip", "address", "flush", "dev", STA_INTERFACE});
  if (s_dhcpcStarted) {
    // Release the lease, then renew it.
    ATH_LOG(ATH_SYS, 31, "%s:%d: system(%s)\n", __func__, __LINE__,
            "/bin/kill -SIGUSR2 `pidof udhcpc`;/bin/kill -SIGUSR1 `pidof udhcpc`");
    for (int pid : ath_find_processes("udhcpc", nullptr)) {
      kill(pid, SIGUSR2);
    }
    for (int pid : ath_find_processes("udhcpc", nullptr)) {
      kill(pid, SIGUSR1);
    }
    return 0;
  }
  s_dhcpcStarted = true;
  return ATH_SYSTEM({"/usr/local/zelko/scripts/respawn", "udhcpc", " -i wlan0 -A 8 -S -b "}, true);
}

int start_6134_mdns(int phy) {
  ATH_ECHO("/tmp/qvwake-fqdn.txt", ath6kl_path(phy, "mdns_fqdn"));
  ATH_ECHO("/tmp/qvwake-ufqdn.txt", ath6kl_path(phy, "mdns_global_fqdn"));
  ATH_ECHO("/tmp/mdns_resp.bin", ath6kl_path(phy, "mdns_response"));
  return ATH_ECHO("1", ath6kl_path(phy, "mdns_enable"));
}

const char* led_mode_words(int mode) {
  switch (mode) {
    case 1:
      return "00020301 36000000 00023A00 00000000";
    case 2:
      return "00001B01 04011B00 00023A00 00000000";
    case 3:
      return "00020200 00000000 00023A00 00000000";
    case 4:
      return "00020200 00000000 00020200 00000000";
    case 5:
      return "000a0a00 00000000 00050500 00000000";
    case 6:
    case 7:
      return "00026200 00000000 00016300 00000000";
    case 8:
      return "00010100 00000000 00010100 00000000";
    default:
      return "00000300 36000000 00003A00 00000000";
  }
}

int set_6134_led_control() {
  int rc = ATH_ECHO(led_mode_words(g_led_mode), ath6kl_path(atheros_debug_phy_num(), "gpio_control"));
  ATH_LOG(ATH_GEN, 31, "Ath: Set Blue LED to mode %d\n", g_led_mode);
  return rc;
}
