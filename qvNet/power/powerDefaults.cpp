/*
 * Fills the CSI store at start with the access-point credentials and reset run-time values, then
 * decides from two marks in the user configuration whether the stored power sequences stay. The
 * reset values go straight into the store with set_csi_key, while the default sequences take the
 * QVsendCI path. Compiling the cold-boot text is separate: a static initialiser registers it as a
 * hook for the wireless start-up step.
 */
#include "powerDefaults.h"

#include <cstdlib>
#include <cstring>

#include "configuration.h"
#include "csiStore.h"
#include "netConf.h"
#include "netHooks.h"
#include "netNotices.h"
#include "netStatus.h"
#include "powerSeq.h"
#include "qvLog.h"
#include "wifiState.h"

namespace {

constexpr uint32_t kTopic = 0x1000;

void setU8(int key, uint8_t value) {
  set_csi_key(key, 1, &value);
}

void setLe32(int key, uint32_t v) {
  // The least significant byte goes first whatever the CPU: 0xDEADBEEF is stored as EF BE AD DE.
  const uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                        static_cast<uint8_t>(v >> 24)};
  set_csi_key(key, sizeof b, b);
}

void setText(int key, const char* text) {
  set_csi_key(key, static_cast<uint32_t>(std::strlen(text)), text);
}

// The low byte of a hexadecimal item; 0 when absent.
uint8_t markOf(const char* name) {
  // Base 16 accepts the "0x" prefix, so "0x12" gives 0x12; text that is no number gives 0, just
  // like a missing item.
  const char* text = conf_get(CONF_USER, name);
  return text != nullptr ? static_cast<uint8_t>(std::strtoul(text, nullptr, 16) & 0xff) : 0;
}

void sendSelf(int key, const char* text) {
  QVsendCI(static_cast<uint8_t>(key), static_cast<uint32_t>(std::strlen(text)), text);
}

void installDefaults(uint8_t lastVer, uint8_t lastVer2) {
  QV_DMSG_T(32, kTopic, "Set SUSPEND sequence to DEFAULT last_ver=0x%02x last_ver2=0x%02x this_ver=0x%02x\n",
            lastVer, lastVer2, PS_VERSION_DEFAULTS);
  // Left in place, a non-zero old mark would make load_start_values install the defaults again at
  // the next start, over a remote set.
  conf_set(CONF_USER, "remote_suspend_version", nullptr);
  conf_set(CONF_USER, "remote_suspend_version2", "0x12");
  sendSelf(CSI_REMOTE_SUSPEND, default_suspend_sequence().c_str());
  sendSelf(CSI_REMOTE_RESUME, DEFAULT_RESUME_SEQUENCE);
  sendSelf(CSI_REMOTE_COLDBOOT, DEFAULT_RESUME_SEQUENCE);
}

}  // namespace

void load_start_values() {
  set_ap_credentials(conf_get(CONF_USER, "ssidprimary"), conf_get(CONF_USER, "passphrase"));
  const uint8_t mode[2] = {get_wifi_enable(), get_wifi_mode()};
  set_csi_key(CSI_WIRELESS_MODE, sizeof mode, mode);
  setU8(CSI_AP_STATE, 0);
  setU8(CSI_RC_ASSOCIATED, 0);
  clr_status(STS_AP_STATE_ON);
  clr_status(STS_RC_IN_RANGE);
  setLe32(CSI_WLAN_INRANGE_ASSOC, 0);
  setU8(CSI_AP_PAIRING_STATE, 0);
  setU8(CSI_REQUESTED_PAIR_TYPE, 0);
  setU8(CSI_NETWORK_SCANNING_STATE, 0);
  setU8(CSI_NETWORK_PROVISION_STATE, 0);
  setLe32(CSI_WW_INDEX, 0xDEADBEEFu);
  setText(CSI_NETWORK_IP_ADDRESS, "0.0.0.0");
  setU8(CSI_PREVENT_RTOS_DEEP_SLEEP, 0);
  setU8(CSI_FS_UNSAFE_TO_WRITE, 1);

  // Pairing counters of an older build move into the store.
  const char* counters = conf_get(CONF_USER, "pair-counter");
  if (counters != nullptr) {
    setText(CSI_WIRELESS_ANALYTICS_COUNTERS, counters);
    // Clearing the item makes the move happen once; otherwise the next start would write the old
    // counters over the stored ones.
    conf_set(CONF_USER, "pair-counter", nullptr);
  }

  const uint8_t lastVer = markOf("remote_suspend_version");
  // The second mark counts only when the first is 0. With no old item and "0x13" the function
  // returns and keeps the sequences; with an old item "0x11" lastVer2 stays 0 and the defaults are
  // installed.
  const uint8_t lastVer2 = lastVer == 0 ? markOf("remote_suspend_version2") : 0;
  if (lastVer == 0 && (lastVer2 == PS_VERSION_DEFAULTS || lastVer2 == PS_VERSION_REMOTE)) {
    return;
  }
  installDefaults(lastVer, lastVer2);
}

void compile_coldboot_sequence() {
  uint8_t rec[CSI_REC_MAX];
  // Without the record header only the text length is left; at 0 or below nothing is parsed and
  // COLDBOOT stays as it is.
  int n = get_csi_struct(rec, sizeof rec, CSI_REMOTE_COLDBOOT) - CSI_REC_HDR;
  if (n > 0) {
    ps_parse(PS_COLDBOOT, reinterpret_cast<const char*>(rec + CSI_REC_HDR), static_cast<size_t>(n));
  }
}

namespace {

// The wireless start-up step compiles the stored COLDBOOT text through this
// hook (netHooks.h).
[[maybe_unused]] const bool kHooked = [] {
  NetHooks& hooks = net_hooks();
  hooks.compile_coldboot = compile_coldboot_sequence;
  return true;
}();

}  // namespace
