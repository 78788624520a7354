/*
 * Keeps a constant table with one row per status key, indexed by key id, and puts one mutex around
 * the status interface's read and write. The two halves do not meet: pla_csi_get and pla_csi_set
 * do not look at the table, so a row's storage class and flags restrict nothing here. Code that
 * logs a value has to fetch the row with pla_csi_key and obey its flags itself, as PLsetCN does. A
 * compile-time check ties the row order to the key ids, which lets the lookup be a bounds test and
 * an index.
 */
#include "plaCsi.h"

#include <mutex>

#include "csi.h"

namespace {
// Held for one csi_get or csi_set at a time, so a read followed by a write is two separate holds
// and another thread's write can fall between them. It is not recursive: code that already holds
// it must not call pla_csi_get or pla_csi_set.
std::mutex g_csiMutex;
}  // namespace

// A row reads key, storage class, text, secret. PLsetCN tests secret before text, so
// CSI_HTTP_PASSWORD with both set logs as a mask, a row with only text set logs as an escaped
// string, and one with neither, such as CSI_RECORDING, logs as its length and first byte. A new
// key's row goes at the position of its id: CSI_WLAN_INRANGE_ASSOC is 13, so thirteen rows stand
// before it. The header's extern declaration gives the table external linkage, which constexpr
// alone would not.
constexpr PlaCsiKeyRow pla_csi_keys[CSI_KEYS] = {
    {CAMERASN, PLA_CSI_READONLY, true, false},
    {BOARDTYPE, PLA_CSI_READONLY, true, false},
    {WIFIMAC, PLA_CSI_READONLY, true, false},
    {CSI_RECORDING, PLA_CSI_DYNAMIC, false, false},
    {CSI_PLATFORM_READY, PLA_CSI_DYNAMIC, false, false},
    {CSI_PLATFORM_CAMERA_REGISTERED, PLA_CSI_DYNAMIC, false, false},
    {CSI_BROADCAST_PRIVATE, PLA_CSI_DYNAMIC, false, false},
    {CSI_BROADCAST_NUMBER_OF_VIEWERS, PLA_CSI_DYNAMIC, false, false},
    {CSI_BROADCAST_ERROR_CODE, PLA_CSI_DYNAMIC, false, false},
    {CSI_BROADCAST_STATUS, PLA_CSI_DYNAMIC, false, false},
    {CSI_UPLOAD_FILE_NAMES, PLA_CSI_DYNAMIC, true, false},
    {CSI_RC_ASSOCIATED, PLA_CSI_DYNAMIC, false, false},
    {CSI_APP_ASSOCIATED_COUNT, PLA_CSI_DYNAMIC, false, false},
    {CSI_WLAN_INRANGE_ASSOC, PLA_CSI_DYNAMIC, false, false},
    {CSI_APP_SSID, PLA_CSI_CRITICAL, true, false},
    {CSI_APP_PASSPHRASE, PLA_CSI_CRITICAL, true, true},
    {CSI_WLAN_SSID, PLA_CSI_DYNAMIC, true, false},
    {CSI_WW_INDEX, PLA_CSI_DYNAMIC, false, false},
    {CSI_WIRELESS_MODE, PLA_CSI_DYNAMIC, false, false},
    {CSI_MODEL_NAME, PLA_CSI_PERSISTENT, true, false},
    {CSI_MODEL_NUMBER, PLA_CSI_PERSISTENT, false, false},
    {CSI_FIRMWARE_VERSION, PLA_CSI_PERSISTENT, true, false},
    {CSI_CAMERA_NAME, PLA_CSI_PERSISTENT, true, false},
    {CSI_ORVANTA_BASE_URL, PLA_CSI_PERSISTENT, true, false},
    {CSI_DEPRECATED_01, PLA_CSI_DYNAMIC, false, false},
    {CSI_DEPRECATED_02, PLA_CSI_DYNAMIC, false, false},
    {CSI_DEPRECATED_03, PLA_CSI_DYNAMIC, false, false},
    {CSI_SDCARD_2_RESYNC, PLA_CSI_DYNAMIC, false, false},
    {CSI_ORVANTA_OAUTH2_CLIENT_ID, PLA_CSI_CRITICAL, true, false},
    {CSI_ORVANTA_OAUTH2_CLIENT_SECRET, PLA_CSI_CRITICAL, true, true},
    {CSI_BV_ACTIVITY, PLA_CSI_DYNAMIC, false, false},
    {CSI_BV_BEACON_UUID, PLA_CSI_PERSISTENT, true, false},
    {CSI_BV_BEACON_MAJOR, PLA_CSI_PERSISTENT, false, false},
    {CSI_BV_ENABLE_BEACON, PLA_CSI_DYNAMIC, false, false},
    {CSI_BV_STATE, PLA_CSI_DYNAMIC, false, false},
    {CSI_ORVANTA_OAUTH2_AUTH_CODE, PLA_CSI_PERSISTENT, true, true},
    {CSI_ORVANTA_LIVE_BROADCAST, PLA_CSI_PERSISTENT, false, false},
    {CSI_BV_BEACON_MINOR, PLA_CSI_DYNAMIC, false, false},
    {CSI_BV_PAUSED, PLA_CSI_PERSISTENT, false, false},
    {CSI_BV_BUSY, PLA_CSI_DYNAMIC, false, false},
    {CSI_DEPRECATED_13, PLA_CSI_DYNAMIC, false, false},
    {CSI_DEPRECATED_14, PLA_CSI_DYNAMIC, false, false},
    {CSI_OTA_STATE, PLA_CSI_DYNAMIC, false, false},
    {CSI_BATTERY_LIFE, PLA_CSI_DYNAMIC, false, false},
    {CSI_DEPRECATED_15, PLA_CSI_DYNAMIC, false, false},
    {CSI_DEPRECATED_16, PLA_CSI_DYNAMIC, false, false},
    {CSI_DEPRECATED_17, PLA_CSI_DYNAMIC, false, false},
    {CSI_CAMERA_WAKE_REASON, PLA_CSI_DYNAMIC, false, false},
    {CSI_XEV_CANCEL_UPLOAD, PLA_CSI_DYNAMIC, false, false},
    {CSI_WIFI_BAND, PLA_CSI_PERSISTENT, false, false},
    {CSI_AP_STATE, PLA_CSI_DYNAMIC, false, false},
    {CSI_HTTP_PASSWORD, PLA_CSI_PERSISTENT, true, true},
    {CSI_BROADCAST_ID, PLA_CSI_DYNAMIC, true, false},
    {CSI_AP_RSSI, PLA_CSI_DYNAMIC, false, false},
    {CSI_AP_PAIRING_STATE, PLA_CSI_DYNAMIC, false, false},
    {CSI_AP_PAIRED_TIME, PLA_CSI_PERSISTENT, false, false},
    {CSI_REQUESTED_PAIR_TYPE, PLA_CSI_DYNAMIC, false, false},
    {CSI_NETWORK_SCANNING_STATE, PLA_CSI_DYNAMIC, false, false},
    {CSI_NETWORK_SCANNING_TIME, PLA_CSI_DYNAMIC, false, false},
    {CSI_NETWORK_PROVISION_STATE, PLA_CSI_DYNAMIC, false, false},
    {CSI_WIFI_TRAFFIC_TIMEOUT, PLA_CSI_DYNAMIC, false, false},
    {CSI_BATTERY_EXTERNAL_POWER, PLA_CSI_DYNAMIC, false, false},
    {CSI_SD_CARD_STATE, PLA_CSI_DYNAMIC, false, false},
    {CSI_BLUE_LED_BLINK, PLA_CSI_DYNAMIC, false, false},
    {CSI_BLUE_LED_DISABLE, PLA_CSI_PERSISTENT, false, false},
    {CSI_APP_PW_SSID, PLA_CSI_CRITICAL, true, true},
    {CSI_NETWORK_IP_ADDRESS, PLA_CSI_DYNAMIC, true, false},
    {CSI_PREVENT_RTOS_DEEP_SLEEP, PLA_CSI_DYNAMIC, false, false},
    {CSI_BT_WHITELIST_REV_ID, PLA_CSI_DYNAMIC, false, false},
    {CSI_BT_NUM_WHITELISTED_SENSORS, PLA_CSI_DYNAMIC, false, false},
    {CSI_BT_NUM_CONNECTED_SENSORS, PLA_CSI_DYNAMIC, false, false},
    {CSI_WIRELESS_MEDIA_SOURCE_ENABLED, PLA_CSI_PERSISTENT, false, false},
    {CSI_WMS_TRIGGER_TYPE, PLA_CSI_DYNAMIC, false, false},
    {CSI_WMS_REQUEST, PLA_CSI_DYNAMIC, false, false},
    {CSI_WMS_STATE, PLA_CSI_DYNAMIC, false, false},
    {CSI_DEBUG_DMSG_LEVEL, PLA_CSI_DYNAMIC, false, false},
    {CSI_DEBUG_DMSG_HEXDUMP, PLA_CSI_DYNAMIC, false, false},
    {CSI_DEBUG_TESTFLAGS, PLA_CSI_DYNAMIC, false, false},
    {CSI_BT_SENSOR_PAIRING_STATE, PLA_CSI_DYNAMIC, false, false},
    {CSI_TRANSCODE_STATUS, PLA_CSI_DYNAMIC, true, false},
    {CSI_POPUP_SCREEN, PLA_CSI_DYNAMIC, false, false},
    {CSI_BT_ROLE, PLA_CSI_DYNAMIC, false, false},
    {CSI_STA_NETWORK_OWNER_NAME, PLA_CSI_DYNAMIC, true, false},
    {CSI_STA_NETWORK_OWNER_ENUM, PLA_CSI_DYNAMIC, false, false},
    {CSI_STA_NETWORK_OWNER_STATE, PLA_CSI_DYNAMIC, false, false},
    {CSI_REMOTE_RESUME, PLA_CSI_PERSISTENT, true, false},
    {CSI_PHONE_NAME, PLA_CSI_DYNAMIC, true, false},
    {CSI_WIRELESS_ANALYTICS_EVENT, PLA_CSI_DYNAMIC, false, false},
    {CSI_LINUX_PRINT_TO_RTOS, PLA_CSI_DYNAMIC, true, false},
    {CSI_COMMON_CAMERA_FEATURES, PLA_CSI_DYNAMIC, false, false},
    {CSI_AP_MAC, PLA_CSI_DYNAMIC, true, false},
    {CSI_REMOTE_SUSPEND, PLA_CSI_PERSISTENT, true, false},
    {CSI_ANALYTICS_SOURCE, PLA_CSI_DYNAMIC, false, false},
    {CSI_REMOTE_COLDBOOT, PLA_CSI_PERSISTENT, true, false},
    {CSI_XEV_UPLOAD_PROGRESS, PLA_CSI_DYNAMIC, true, false},
    {CSI_XEV_TRANSCODE_PROGRESS, PLA_CSI_DYNAMIC, true, false},
    {CSI_YVO_EVENT, PLA_CSI_DYNAMIC, false, false},
    {CSI_XEV_DEV_MGR_STAER, PLA_CSI_DYNAMIC, false, false},
    {CSI_XEV_YVO_STAER, PLA_CSI_DYNAMIC, false, false},
    {CSI_XEV_XEVA_STAER, PLA_CSI_DYNAMIC, false, false},
    {CSI_YVO_ERROR, PLA_CSI_DYNAMIC, false, false},
    {CSI_CLOUD_PROGRESS, PLA_CSI_DYNAMIC, false, false},
    {CSI_XEV_FEATURE_ENABLE, PLA_CSI_PERSISTENT, false, false},
    {CSI_ACCESS_MODE, PLA_CSI_DYNAMIC, false, false},
    {CSI_XEV_ASSOCIATION_STATE, PLA_CSI_PERSISTENT, true, false},
    {CSI_XEV_CLIENT_ID, PLA_CSI_PERSISTENT, true, false},
    {CSI_XEV_CLIENT_SECRET, PLA_CSI_PERSISTENT, true, true},
    {CSI_XEV_AUTH_CODE, PLA_CSI_PERSISTENT, true, true},
    {CSI_XEV_ACTIVE, PLA_CSI_PERSISTENT, false, false},
    {CSI_XEV_AUTHORIZED, PLA_CSI_PERSISTENT, false, false},
    {CSI_MCU_ID, PLA_CSI_PERSISTENT, true, false},
    {CSI_FS_UNSAFE_TO_WRITE, PLA_CSI_DYNAMIC, false, false},
    {CSI_B64_MCU_ID, PLA_CSI_CRITICAL, true, false},
    {CSI_B64_FIXED_CHALLENGE, PLA_CSI_CRITICAL, true, false},
    {CSI_B64_UDID, PLA_CSI_CRITICAL, true, false},
    {CSI_B64_CAMERA_ID, PLA_CSI_CRITICAL, true, false},
    {CSI_B64_PUB_KEY, PLA_CSI_CRITICAL, true, false},
    {CSI_VOICE_LANGUAGE, PLA_CSI_PERSISTENT, false, false},
    {CSI_BLE_CONN_EVENT, PLA_CSI_DYNAMIC, true, false},
    {CSI_XEV_CLIENT_ID_SECRET_DEBUG, PLA_CSI_PERSISTENT, false, false},
    {CSI_STA_NETWORK_CONFIG_CNT, PLA_CSI_PERSISTENT, false, false},
    {CSI_TORVEL_VOICE_LANGUAGE, PLA_CSI_PERSISTENT, false, false},
    {CSI_XEV_STICKY_ERR, PLA_CSI_PERSISTENT, false, false},
    {CSI_XEV_ACTIVATE_LOG, PLA_CSI_PERSISTENT, false, false},
    {CSI_XEV_SERVER_ENV, PLA_CSI_PERSISTENT, false, false},
    {CSI_WIRELESS_ANALYTICS_COUNTERS, PLA_CSI_CRITICAL, true, false},
    {CSI_XEV_3GB_RESERVED, PLA_CSI_CRITICAL, false, false},
    {CSI_NEW_WAKEUP_REASON, PLA_CSI_DYNAMIC, false, false},
    {CSI_NEW_MEDIA_AVAIL, PLA_CSI_PERSISTENT, false, false},
    {CSI_APP_STREAMING, PLA_CSI_DYNAMIC, false, false},
    {CSI_CNT_THIS_BOOT_BT, PLA_CSI_DYNAMIC, false, false},
    {CSI_CNT_THIS_BOOT_RC, PLA_CSI_DYNAMIC, false, false},
    {CSI_CNT_THIS_BOOT_AP, PLA_CSI_DYNAMIC, false, false},
};

namespace {

// Each row is that of the key whose id is its index.
constexpr bool rowsInKeyOrder() {
  // Counts by CSI_KEYS, not by the rows written: were one row missing, the last element would be
  // zero-filled, and its key 0 would not match its index.
  for (int id = 0; id < CSI_KEYS; ++id) {
    if (pla_csi_keys[id].key != id) {
      return false;
    }
  }
  return true;
}
// Stops the build on a misplaced row. Without it pla_csi_key could hand out another key's flags
// unnoticed, and PLsetCN could print part of a secret value because the row it got says the key
// holds plain bytes.
static_assert(rowsInKeyOrder(), "a row of pla_csi_keys is out of key order");

}  // namespace

// The unsigned parameter makes one comparison enough: a negative id converted to uint32_t becomes
// a huge number and fails it too. With 133 keys, 132 gets the last row and 133 gets null. Callers
// must test for null, since a key byte from a message can be as high as 255; PLsetCN then logs the
// name UNKNOWN.
const PlaCsiKeyRow* pla_csi_key(uint32_t key) {
  return key < static_cast<uint32_t>(CSI_KEYS) ? &pla_csi_keys[key] : nullptr;
}

// The key goes to csi_get without a look at the table, and no terminator is added here. A caller
// that wants a C string has to provide for its end, as get_csi_password does by zero-filling the
// buffer and refusing a length that reaches its size.
int pla_csi_get(uint32_t key, uint32_t size, uint32_t* len, void* buf) {
  std::lock_guard<std::mutex> lock(g_csiMutex);
  return csi_get(key, size, len, buf);
}

// A read-only storage class in the table does not stop a write here; the result is whatever
// csi_set returns. len counts the bytes the caller wants stored: pla_digest_init passes 16 for a
// 16-character password, leaving the terminator out.
int pla_csi_set(uint32_t key, const void* value, uint32_t len) {
  std::lock_guard<std::mutex> lock(g_csiMutex);
  return csi_set(key, value, len);
}
