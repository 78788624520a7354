/*
 * Makes the QCA9377 be detected afresh, loads its kernel module, sets up the station and access
 * point interfaces and reports the outcome.
 */
#include "athDrvLoad.h"

#include "athDriver.h"
#include "athEvents.h"
#include "athIo.h"
#include "athState.h"

int load_drv_qca9377(int reload) {
  if (reload != 0) {
    // Both supplicants must let go first, because removing the module takes their interfaces away.
    ath_wpa(WPA_AP_CTRL, "DISABLE_NETWORK all", 20);
    ath_wpa(WPA_STA_CTRL, "DISABLE_NETWORK all", 20);
  }
  ATH_LOG(ATH_INFO, 31, "qvAth: (Re)loading wifi driver!\n");
  ATH_SYSTEM({"rmmod", "wlan"});
  // The SDIO slot of the chip: card absent, then present, so it is found anew.
  ATH_ECHO("1 0", "/proc/mainsoc/mmc_fixed_cd");
  ATH_ECHO("1 1", "/proc/mainsoc/mmc_fixed_cd");
  ATH_SYSTEM({"insmod", "/lib/modules/wlan.ko"});
  ATH_SYSTEM({"iw", "dev", "wlan0", "interface", "add", "ap0", "type", "__ap"});
  if (g_platform_id == 19) {
    ATH_SYSTEM({"athdiag", "--set", "--address=0xd580", "--value=0x5c57bc13"});
    ATH_SYSTEM({"athdiag", "--set", "--address=0Xd588", "--value=0x30f464a6"});
  }
  // Success is judged by whether wlan0 appears, not by insmod's result. On failure a chip reset is
  // requested and g_drv_loaded keeps its value.
  if (check_interface_exists(STA_INTERFACE) == 0) {
    ATH_LOG(ATH_ERR, 15, "qvAth: WIFI interface not detected!\n");
    static const char kFailed[] = "WIFIDRV: Failed to load driver!";
    ATsendCI_event(CSI_LINUX_PRINT_TO_RTOS, sizeof kFailed, kFailed);
    ATsendRR_event();
    return 0;
  }
  static const char kInstalled[] = "WIFIDRV: Installed successfully!";
  ATsendCI_event(CSI_LINUX_PRINT_TO_RTOS, sizeof kInstalled, kInstalled);
  ATH_SYSTEM({"ifconfig", AP_INTERFACE, AP_ADDRESS, "netmask", AP_NETMASK});
  ATH_SYSTEM({"ifconfig", STA_INTERFACE, "up"});
  ATsendCI_event(CSI_LINUX_PRINT_TO_RTOS, sizeof kInstalled, kInstalled);
  // read_ap_rssi_9377 returns early while this is 0.
  g_drv_loaded = 1;
  ATsendHW_event();
  // Only the sides in use, access point or station, reread their configuration.
  if (reload != 0) {
    if (g_ap_up == 1) {
      ath_wpa_str(WPA_AP_CTRL, "RECONFIGURE");
    }
    if (g_sta_mode != STA_MODE_OFF) {
      ath_wpa_str(WPA_STA_CTRL, "RECONFIGURE");
    }
  }
  return 1;
}
