// Defaults of the steps the wireless machines take on other links. Each is
// weak: the module that owns the step defines it and takes its place.
#include "wirelessNeeds.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "csiStore.h"
#include "jsonFile.h"
#include "netConf.h"
#include "netStatus.h"
#include "qvLog.h"
#include "qvTLcmds.h"
#include "qvTlv.h"
#include "wirelessMsg.h"

#define QV_WEAK __attribute__((weak))

namespace {

constexpr const char* kAth = "/to_ath";
constexpr const char* kBle = "/to_ble";

const char* const kModeNames[] = {"IFMODES_NC",        "IFMODES_ON",        "IFMODES_ON_NET",
                                  "IFMODES_OFF",       "IFMODES_BOUNCE_UP", "IFMODES_ON_PAIR",
                                  "IFMODES_BOUNCE_IF", "IFMODES_ON_RC"};

const char* modeName(uint8_t mode) {
  return mode < sizeof kModeNames / sizeof kModeNames[0] ? kModeNames[mode] : "IFMODE_END";
}

const char* item(const char* section, const char* name) {
  const char* text = conf_get(section, name);
  return text != nullptr ? text : "";
}

// The remote control being paired, kept in the dynamic state.
const char* selected(const char* name) {
  const char* text = json_get_string(json_section(SEC_DYNAMIC_WIRELESS), name);
  return text != nullptr ? text : "";
}

WlElem textElem(uint8_t type, const char* text) {
  return {type, text, static_cast<int>(std::strlen(text))};
}

void notBuilt(const char* step) {
  QV_DMSG(16, "%s: not part of this build\n", step);
}

uint32_t g_suspendState = 0;

}  // namespace

QV_WEAK int ATsendWI(uint8_t rc_mode, uint8_t ap_mode) {
  QV_DMSG_TAG_T(36, 0x1000, kAth, "WI Set Wifi Interface ap=%s rc=%s\n", modeName(ap_mode),
                modeName(rc_mode));
  const char* channelText = conf_get(CONF_USER, "forcechannel");
  uint8_t channel =
      channelText != nullptr ? static_cast<uint8_t>(std::strtoul(channelText, nullptr, 16) & 0xff) : 0;
  const char* rcssid = item(CONF_USER, "rcssid");
  const char* rcmac = item(CONF_USER, "rcmacadd");
  if (rc_mode == 5) {
    rc_mode = 7;
    rcssid = selected("rcssid");
    rcmac = selected("rcmacadd");
  }
  if (ap_mode == 1 || ap_mode == 3) {
    uint8_t on = ap_mode == 1 ? 1 : 0;
    set_csi_key(CSI_AP_STATE, 1, &on);
    if (on) {
      set_status(STS_AP_STATE_ON);
    } else {
      clr_status(STS_AP_STATE_ON);
    }
  }
  uint8_t modes[2] = {rc_mode, ap_mode};
  WlElem extra[7] = {{TLV_MODES, modes, 2},
                     textElem(TLV_APSSID, item(CONF_USER, "ssidprimary")),
                     textElem(TLV_APPASS, item(CONF_USER, "passphrase")),
                     {TLV_CHANNEL, &channel, 1},
                     textElem(TLV_RCSSID, rcssid),
                     textElem(TLV_RC_MAC, rcmac),
                     {TLV_APRSSI, nullptr, 0}};
  int count = 6;
  uint8_t rssi[4];
  const char* aprssi = conf_get(CONF_USER, "aprssi");
  int v[4];
  if (aprssi != nullptr && std::sscanf(aprssi, "%d-%d-%d-%d", &v[0], &v[1], &v[2], &v[3]) == 4) {
    for (int i = 0; i < 4; ++i) {
      rssi[i] = static_cast<uint8_t>(v[i]);
    }
    extra[6] = {TLV_APRSSI, rssi, 4};
    count = 7;
  }
  return wl_send("WI", nullptr, 0, CAT_WIFI_CMD, kAth, extra, count);
}

QV_WEAK int ATsendLD(uint8_t mode) {
  QV_DMSG_TAG_T(32, 0x1000, kAth, "LD Wifi LED %s (%d)\n", mode != 0 ? "On" : "Off", mode);
  return wl_send("LD", &mode, 1, CAT_WIFI_CMD, kAth);
}

QV_WEAK int ATsendWP() {
  QV_DMSG_TAG_T(32, 0x1000, kAth, "WP Wifi Pair\n");
  return wl_send("WP", nullptr, 0, CAT_WIFI_CMD, kAth);
}

QV_WEAK int ATsendWX() {
  QV_DMSG_TAG_T(32, 0x1000, kAth, "WX Wifi Cancel Pair\n");
  return wl_send("WX", nullptr, 0, CAT_WIFI_CMD, kAth);
}

QV_WEAK int ATsendWFall() {
  QV_DMSG_TAG_T(32, 0x1000, kAth, "WF delete ALL Network SSIDs\n");
  uint8_t all = 1;
  return wl_send("WF", &all, 1, CAT_WIFI_CMD, kAth);
}

QV_WEAK int ATsendWS() {
  QV_DMSG_TAG_T(32, 0x1000, kAth, "WS Wifi Suspend %s\n", "(leave RC connected)");
  uint8_t force = 0;
  return wl_send("WS", &force, 1, CAT_WIFI_CMD, kAth);
}

QV_WEAK int ATsendWR(uint8_t mode) {
  notBuilt("ATsendWR");
  (void)mode;
  return -1;
}

QV_WEAK int ATsendCYack(uint8_t status) {
  QV_DMSG_TAG_T(32, 0x1000, kAth, "CY ACK to qvAth: %d\n", status);
  uint8_t rsp[2] = {0, status};
  WlElem extra[1] = {{TLV_RSPARG, rsp, 2}};
  return wl_send("CY", nullptr, 0, CAT_WIFI_RSP, kAth, extra, 1);
}

QV_WEAK int BTsendBI(uint8_t rc_req, uint8_t ap_req, uint8_t bt_req) {
  QV_DMSG_TAG_T(32, 0x1000, kBle, "BI BLE set Interface-%s\n", modeName(bt_req));
  uint8_t arg[4] = {
      ap_req, rc_req, bt_req,
      static_cast<uint8_t>(if_status(STS_BT_PAIRED) || if_status(STS_BT_SENSOR_PAIRED) ? 1 : 0)};
  WlElem extra[4] = {textElem(TLV_APSSID, item(CONF_USER, "ssidprimary")),
                     textElem(TLV_APPASS, item(CONF_USER, "passphrase")),
                     textElem(TLV_RCSSID, item(CONF_USER, "rcssid")),
                     textElem(TLV_RC_MAC, item(CONF_USER, "rcmacadd"))};
  return wl_send("BI", arg, 4, CAT_BLE_CMD, kBle, extra, 4);
}

QV_WEAK int BTsendBP() {
  QV_DMSG_TAG_T(32, 0x1000, kBle, "BP BLE Pair\n");
  return wl_send("BP", nullptr, 0, CAT_BLE_CMD, kBle);
}

QV_WEAK int BTsendBD() {
  QV_DMSG_TAG_T(32, 0x1000, kBle, "BD Request BLE Sensor Pair\n");
  return wl_send("BD", nullptr, 0, CAT_BLE_CMD, kBle);
}

QV_WEAK int BTsendBX(uint8_t code) {
  static const char* const kNames[] = {"BX_PAIR_CANCEL_TURN_OFF", "BX_PAIR_CANCEL_LEAVE_ON", "BX_PAIR_UNUSED",
                                       "BX_PAIR_PERIPHERAL_DONE"};
  QV_DMSG_TAG_T(32, 0x1000, kBle, "BX BLE Cancel Pair (%s)\n", code < 4 ? kNames[code] : "BX_END");
  return wl_send("BX", &code, 1, CAT_BLE_CMD, kBle);
}

QV_WEAK int BTsendBS() {
  uint8_t slow = if_status(STS_BT_SLOW_ADVERTISING) ? 1 : 0;
  QV_DMSG_TAG_T(32, 0x1000, kBle, "BS BLE Suspend. Slow Advertise=%d\n", slow);
  return wl_send("BS", &slow, 1, CAT_BLE_CMD, kBle);
}

QV_WEAK int BTsendBR() {
  notBuilt("BTsendBR");
  return -1;
}

QV_WEAK int BTsendFR() {
  return wl_send("FR", nullptr, 0, CAT_BLE_CMD, kBle);
}

QV_WEAK int RTsendSUack() {
  notBuilt("RTsendSUack");
  return -1;
}

QV_WEAK void suspend_start_step() {
  notBuilt("suspend_start_step");
}

QV_WEAK void suspend_yy_step() {
  notBuilt("suspend_yy_step");
}

QV_WEAK void suspend_linux() {
  notBuilt("suspend_linux");
}

QV_WEAK void auto_shutter() {
  notBuilt("auto_shutter");
}

QV_WEAK uint32_t get_suspend_state() {
  return g_suspendState;
}

QV_WEAK void set_suspend_state(uint32_t state) {
  if (state <= 2) {
    g_suspendState = state;
  }
}

QV_WEAK void set_suspend_times_now() {}

QV_WEAK uint8_t get_boot_type() {
  return 0;
}

QV_WEAK void run_resume(int cont, int which) {
  (void)cont;
  (void)which;
  notBuilt("run_resume");
}

QV_WEAK void compile_coldboot_sequence() {
  notBuilt("compile_coldboot_sequence");
}

QV_WEAK uint32_t power_wake_seconds() {
  return 0;
}

QV_WEAK int RCsendLD() {
  notBuilt("RCsendLD");
  return -1;
}

QV_WEAK void commit_rc_selection() {
  notBuilt("commit_rc_selection");
}

QV_WEAK void set_tick_since_reset(int ticks) {
  (void)ticks;
}
