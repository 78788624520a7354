// The table of the camera's 133 CSI keys: name, storage class, value type
// and default of each, and the text encoding under which a value is kept in
// the JSON documents.
//
// A value is a byte string. Text keys (CSI_STR) are kept as the text up to
// the first NUL; byte-list keys (CSI_NUM) as "0x%02x" per byte joined by
// commas. The record that carries a value in messages is a csiStruct:
//   u8 key id, u32 value length little-endian (unaligned), value bytes.
#pragma once

#include <cstdint>
#include <string>

constexpr int CSI_KEYS = 133;
constexpr int CSI_REC_HDR = 5;
// Largest value the store keeps: its record, addresses and context still fit
// one message, and clients read texts into 1400-byte buffers.
constexpr uint32_t CSI_VALUE_MAX = 1400;
// Record buffers of the read paths.
constexpr int CSI_REC_MAX = 1500;
// What log lines show in place of a secret value.
constexpr const char* CSI_SECRET_MASK = "<password>";

enum CsiStorage : uint32_t {
  CSI_UNSTORED = 0,
  CSI_READONLY = 1,
  CSI_PERSISTENT = 2,
  CSI_DYNAMIC = 3,
  CSI_CRITICAL = 4,
  CSI_STORAGE_END = 5,
};
extern const char* const csi_storage_names[CSI_STORAGE_END];

enum CsiType : uint32_t {
  CSI_NUM = 0,
  CSI_STR = 1,
};

enum CsiKey : int {
  CAMERASN = 0,
  BOARDTYPE = 1,
  WIFIMAC = 2,
  CSI_RECORDING = 3,
  CSI_PLATFORM_READY = 4,
  CSI_PLATFORM_CAMERA_REGISTERED = 5,
  CSI_BROADCAST_PRIVATE = 6,
  CSI_BROADCAST_NUMBER_OF_VIEWERS = 7,
  CSI_BROADCAST_ERROR_CODE = 8,
  CSI_BROADCAST_STATUS = 9,
  CSI_UPLOAD_FILE_NAMES = 10,
  CSI_RC_ASSOCIATED = 11,
  CSI_APP_ASSOCIATED_COUNT = 12,
  CSI_WLAN_INRANGE_ASSOC = 13,
  CSI_APP_SSID = 14,
  CSI_APP_PASSPHRASE = 15,
  CSI_WLAN_SSID = 16,
  CSI_WW_INDEX = 17,
  CSI_WIRELESS_MODE = 18,
  CSI_MODEL_NAME = 19,
  CSI_MODEL_NUMBER = 20,
  CSI_FIRMWARE_VERSION = 21,
  CSI_CAMERA_NAME = 22,
  CSI_ORVANTA_BASE_URL = 23,
  CSI_DEPRECATED_01 = 24,
  CSI_DEPRECATED_02 = 25,
  CSI_DEPRECATED_03 = 26,
  CSI_SDCARD_2_RESYNC = 27,
  CSI_ORVANTA_OAUTH2_CLIENT_ID = 28,
  CSI_ORVANTA_OAUTH2_CLIENT_SECRET = 29,
  CSI_BV_ACTIVITY = 30,
  CSI_BV_BEACON_UUID = 31,
  CSI_BV_BEACON_MAJOR = 32,
  CSI_BV_ENABLE_BEACON = 33,
  CSI_BV_STATE = 34,
  CSI_ORVANTA_OAUTH2_AUTH_CODE = 35,
  CSI_ORVANTA_LIVE_BROADCAST = 36,
  CSI_BV_BEACON_MINOR = 37,
  CSI_BV_PAUSED = 38,
  CSI_BV_BUSY = 39,
  CSI_DEPRECATED_13 = 40,
  CSI_DEPRECATED_14 = 41,
  CSI_OTA_STATE = 42,
  CSI_BATTERY_LIFE = 43,
  CSI_DEPRECATED_15 = 44,
  CSI_DEPRECATED_16 = 45,
  CSI_DEPRECATED_17 = 46,
  CSI_CAMERA_WAKE_REASON = 47,
  CSI_XEV_CANCEL_UPLOAD = 48,
  CSI_WIFI_BAND = 49,
  CSI_AP_STATE = 50,
  CSI_HTTP_PASSWORD = 51,
  CSI_BROADCAST_ID = 52,
  CSI_AP_RSSI = 53,
  CSI_AP_PAIRING_STATE = 54,
  CSI_AP_PAIRED_TIME = 55,
  CSI_REQUESTED_PAIR_TYPE = 56,
  CSI_NETWORK_SCANNING_STATE = 57,
  CSI_NETWORK_SCANNING_TIME = 58,
  CSI_NETWORK_PROVISION_STATE = 59,
  CSI_WIFI_TRAFFIC_TIMEOUT = 60,
  CSI_BATTERY_EXTERNAL_POWER = 61,
  CSI_SD_CARD_STATE = 62,
  CSI_BLUE_LED_BLINK = 63,
  CSI_BLUE_LED_DISABLE = 64,
  CSI_APP_PW_SSID = 65,
  CSI_NETWORK_IP_ADDRESS = 66,
  CSI_PREVENT_RTOS_DEEP_SLEEP = 67,
  CSI_BT_WHITELIST_REV_ID = 68,
  CSI_BT_NUM_WHITELISTED_SENSORS = 69,
  CSI_BT_NUM_CONNECTED_SENSORS = 70,
  CSI_WIRELESS_MEDIA_SOURCE_ENABLED = 71,
  CSI_WMS_TRIGGER_TYPE = 72,
  CSI_WMS_REQUEST = 73,
  CSI_WMS_STATE = 74,
  CSI_DEBUG_DMSG_LEVEL = 75,
  CSI_DEBUG_DMSG_HEXDUMP = 76,
  CSI_DEBUG_TESTFLAGS = 77,
  CSI_BT_SENSOR_PAIRING_STATE = 78,
  CSI_TRANSCODE_STATUS = 79,
  CSI_POPUP_SCREEN = 80,
  CSI_BT_ROLE = 81,
  CSI_STA_NETWORK_OWNER_NAME = 82,
  CSI_STA_NETWORK_OWNER_ENUM = 83,
  CSI_STA_NETWORK_OWNER_STATE = 84,
  CSI_REMOTE_RESUME = 85,
  CSI_PHONE_NAME = 86,
  CSI_WIRELESS_ANALYTICS_EVENT = 87,
  CSI_LINUX_PRINT_TO_RTOS = 88,
  CSI_COMMON_CAMERA_FEATURES = 89,
  CSI_AP_MAC = 90,
  CSI_REMOTE_SUSPEND = 91,
  CSI_ANALYTICS_SOURCE = 92,
  CSI_REMOTE_COLDBOOT = 93,
  CSI_XEV_UPLOAD_PROGRESS = 94,
  CSI_XEV_TRANSCODE_PROGRESS = 95,
  CSI_YVO_EVENT = 96,
  CSI_XEV_DEV_MGR_STAER = 97,
  CSI_XEV_YVO_STAER = 98,
  CSI_XEV_XEVA_STAER = 99,
  CSI_YVO_ERROR = 100,
  CSI_CLOUD_PROGRESS = 101,
  CSI_XEV_FEATURE_ENABLE = 102,
  CSI_ACCESS_MODE = 103,
  CSI_XEV_ASSOCIATION_STATE = 104,
  CSI_XEV_CLIENT_ID = 105,
  CSI_XEV_CLIENT_SECRET = 106,
  CSI_XEV_AUTH_CODE = 107,
  CSI_XEV_ACTIVE = 108,
  CSI_XEV_AUTHORIZED = 109,
  CSI_MCU_ID = 110,
  CSI_FS_UNSAFE_TO_WRITE = 111,
  CSI_B64_MCU_ID = 112,
  CSI_B64_FIXED_CHALLENGE = 113,
  CSI_B64_UDID = 114,
  CSI_B64_CAMERA_ID = 115,
  CSI_B64_PUB_KEY = 116,
  CSI_VOICE_LANGUAGE = 117,
  CSI_BLE_CONN_EVENT = 118,
  CSI_XEV_CLIENT_ID_SECRET_DEBUG = 119,
  CSI_STA_NETWORK_CONFIG_CNT = 120,
  CSI_TORVEL_VOICE_LANGUAGE = 121,
  CSI_XEV_STICKY_ERR = 122,
  CSI_XEV_ACTIVATE_LOG = 123,
  CSI_XEV_SERVER_ENV = 124,
  CSI_WIRELESS_ANALYTICS_COUNTERS = 125,
  CSI_XEV_3GB_RESERVED = 126,
  CSI_NEW_WAKEUP_REASON = 127,
  CSI_NEW_MEDIA_AVAIL = 128,
  CSI_APP_STREAMING = 129,
  CSI_CNT_THIS_BOOT_BT = 130,
  CSI_CNT_THIS_BOOT_RC = 131,
  CSI_CNT_THIS_BOOT_AP = 132,
};

struct CsiKeyDef {
  const char* def;  // default text: decimal bytes for CSI_NUM
  CsiStorage storage;
  CsiType is_string;
  bool secret;       // never shown in a log line
  const char* name;  // also the JSON item's name
};
extern const CsiKeyDef csi_key_def[CSI_KEYS];

// The row of a key id, or null outside 0-132.
const CsiKeyDef* csi_key(int id);
// True for the keys whose values are secrets (passphrases, client secrets,
// authorisation codes, the HTTP password).
bool csi_key_secret(int id);

// Replaces a key's default text (a setting read at start); null restores
// the built-in one. Main thread only.
void csi_override_default(int id, const char* text);
// The default text in force.
const char* csi_default_text(int id);

// The stored text of a value: a text up to its first NUL, or the byte list.
std::string csi_encode(CsiType type, const uint8_t* value, uint32_t len);
// The value of a stored text into out (at most cap bytes); returns its
// length. A text comes with its NUL (cut to cap - 1 characters); a byte list
// is read item by item in base 16, one separator after each, an empty text
// giving one zero byte.
int csi_decode(CsiType type, const char* text, uint8_t* out, int cap);
// The default value of a key into out; returns its length (0 outside the
// table). Texts come without a NUL; an empty numeric default is four zero
// bytes; numeric defaults are decimal numbers cut to their low byte.
int csi_default_value(int id, uint8_t* out, int cap);

// Record header access.
inline uint32_t csi_rec_len(const uint8_t* rec) {
  return static_cast<uint32_t>(rec[1]) | static_cast<uint32_t>(rec[2]) << 8 |
         static_cast<uint32_t>(rec[3]) << 16 | static_cast<uint32_t>(rec[4]) << 24;
}
inline void csi_rec_put(uint8_t* rec, uint8_t key, uint32_t len) {
  rec[0] = key;
  rec[1] = static_cast<uint8_t>(len);
  rec[2] = static_cast<uint8_t>(len >> 8);
  rec[3] = static_cast<uint8_t>(len >> 16);
  rec[4] = static_cast<uint8_t>(len >> 24);
}
