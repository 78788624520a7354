/*
 * Holds the table of CSI keys and converts their values between text and bytes. Key lookups go
 * through one range check, and the default of a key is its override if one is set, otherwise the
 * text in its table row. The overrides are the only state that changes, so they must be set before
 * the defaults are read for them to count. Stored text and default text use different number
 * formats, each with its own parser: csi_encode and csi_decode work in hexadecimal,
 * csi_default_value in decimal.
 */
#include "csiKeys.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// The array is sized by CSI_STORAGE_END, so a storage class added without a name here leaves a
// null entry at the end instead of stopping the build.
const char* const csi_storage_names[CSI_STORAGE_END] = {"CSI_UNSTORED", "CSI_READONLY", "CSI_PERSISTENT",
                                                        "CSI_DYNAMIC", "CSI_CRITICAL"};

namespace {

// Built-in defaults of the cloud settings; the daemon's settings file
// normally replaces them at start.
constexpr const char* kDefaultBaseUrl = "https://api.orvanta.com";
constexpr const char* kDefaultXevClientId =
    "7474649c4f3fc2c0b314be08cf195e9e8965d9fa97d981877508a29199466e88";
constexpr const char* kDefaultXevClientSecret =
    "6e221c93730766f06e395d2e7703ed3d5817fad50cb5f0afece08efb3f164d32";

// Kept apart from the flags below because an empty string is a valid override: the text alone
// could not tell "overridden with nothing" from "not overridden".
std::string g_override[CSI_KEYS];
bool g_overridden[CSI_KEYS] = {};

}  // namespace

// Each row gives the default text, storage class, value type, secret flag and name, and its
// position is the key's id. Numeric defaults are written in decimal, and an empty one does not
// mean the same as "0" (see csi_default_value). Setting the secret flag closes the key to reading,
// subscribing and writing until csiAccess.cpp has a rule that opens it.
constexpr CsiKeyDef csi_key_def[CSI_KEYS] = {
    {"TEMP_PLACEHOLDER", CSI_READONLY, CSI_STR, false, qvcsi_key_name(CAMERASN)},
    {"TEMP_PLACEHOLDER", CSI_READONLY, CSI_STR, false, qvcsi_key_name(BOARDTYPE)},
    {"TEMP_PLACEHOLDER", CSI_READONLY, CSI_STR, false, qvcsi_key_name(WIFIMAC)},
    {"", CSI_DYNAMIC, CSI_NUM, false, qvcsi_key_name(CSI_RECORDING)},
    {"", CSI_DYNAMIC, CSI_NUM, false, qvcsi_key_name(CSI_PLATFORM_READY)},
    {"", CSI_DYNAMIC, CSI_NUM, false, qvcsi_key_name(CSI_PLATFORM_CAMERA_REGISTERED)},
    {"", CSI_DYNAMIC, CSI_NUM, false, qvcsi_key_name(CSI_BROADCAST_PRIVATE)},
    {"", CSI_DYNAMIC, CSI_NUM, false, qvcsi_key_name(CSI_BROADCAST_NUMBER_OF_VIEWERS)},
    {"", CSI_DYNAMIC, CSI_NUM, false, qvcsi_key_name(CSI_BROADCAST_ERROR_CODE)},
    {"", CSI_DYNAMIC, CSI_NUM, false, qvcsi_key_name(CSI_BROADCAST_STATUS)},
    {"", CSI_DYNAMIC, CSI_STR, false, qvcsi_key_name(CSI_UPLOAD_FILE_NAMES)},
    {"", CSI_DYNAMIC, CSI_NUM, false, qvcsi_key_name(CSI_RC_ASSOCIATED)},
    {"", CSI_DYNAMIC, CSI_NUM, false, qvcsi_key_name(CSI_APP_ASSOCIATED_COUNT)},
    {"", CSI_DYNAMIC, CSI_NUM, false, qvcsi_key_name(CSI_WLAN_INRANGE_ASSOC)},
    {"", CSI_CRITICAL, CSI_STR, false, qvcsi_key_name(CSI_APP_SSID)},
    {"", CSI_CRITICAL, CSI_STR, true, qvcsi_key_name(CSI_APP_PASSPHRASE)},
    {"", CSI_DYNAMIC, CSI_STR, false, qvcsi_key_name(CSI_WLAN_SSID)},
    {"", CSI_DYNAMIC, CSI_NUM, false, qvcsi_key_name(CSI_WW_INDEX)},
    {"", CSI_DYNAMIC, CSI_NUM, false, qvcsi_key_name(CSI_WIRELESS_MODE)},
    {"", CSI_PERSISTENT, CSI_STR, false, qvcsi_key_name(CSI_MODEL_NAME)},
    {"", CSI_PERSISTENT, CSI_NUM, false, qvcsi_key_name(CSI_MODEL_NUMBER)},
    {"", CSI_PERSISTENT, CSI_STR, false, qvcsi_key_name(CSI_FIRMWARE_VERSION)},
    {"", CSI_PERSISTENT, CSI_STR, false, qvcsi_key_name(CSI_CAMERA_NAME)},
    {kDefaultBaseUrl, CSI_PERSISTENT, CSI_STR, false, qvcsi_key_name(CSI_ORVANTA_BASE_URL)},
    {"", CSI_DYNAMIC, CSI_NUM, false, qvcsi_key_name(CSI_DEPRECATED_01)},
    {"", CSI_DYNAMIC, CSI_NUM, false, qvcsi_key_name(CSI_DEPRECATED_02)},
    {"", CSI_DYNAMIC, CSI_NUM, false, qvcsi_key_name(CSI_DEPRECATED_03)},
    {"0", CSI_DYNAMIC, CSI_NUM, false, qvcsi_key_name(CSI_SDCARD_2_RESYNC)},
    {"", CSI_CRITICAL, CSI_STR, false, qvcsi_key_name(CSI_ORVANTA_OAUTH2_CLIENT_ID)},
    {"", CSI_CRITICAL, CSI_STR, true, qvcsi_key_name(CSI_ORVANTA_OAUTH2_CLIENT_SECRET)},
    {"0", CSI_DYNAMIC, CSI_NUM, false, qvcsi_key_name(CSI_BV_ACTIVITY)},
    {"00000000-0000-0000-0000-000000000000", CSI_PERSISTENT, CSI_STR, false,
     qvcsi_key_name(CSI_BV_BEACON_UUID)},
    {"0", CSI_PERSISTENT, CSI_NUM, false, qvcsi_key_name(CSI_BV_BEACON_MAJOR)},
    {"1", CSI_DYNAMIC, CSI_NUM, false, qvcsi_key_name(CSI_BV_ENABLE_BEACON)},
    {"0", CSI_DYNAMIC, CSI_NUM, false, qvcsi_key_name(CSI_BV_STATE)},
    {"", CSI_PERSISTENT, CSI_STR, true, qvcsi_key_name(CSI_ORVANTA_OAUTH2_AUTH_CODE)},
    {"0", CSI_PERSISTENT, CSI_NUM, false, qvcsi_key_name(CSI_ORVANTA_LIVE_BROADCAST)},
    {"0", CSI_DYNAMIC, CSI_NUM, false, qvcsi_key_name(CSI_BV_BEACON_MINOR)},
    {"0", CSI_PERSISTENT, CSI_NUM, false, qvcsi_key_name(CSI_BV_PAUSED)},
    {"0", CSI_DYNAMIC, CSI_NUM, false, qvcsi_key_name(CSI_BV_BUSY)},
    {"", CSI_DYNAMIC, CSI_NUM, false, qvcsi_key_name(CSI_DEPRECATED_13)},
    {"", CSI_DYNAMIC, CSI_NUM, false, qvcsi_key_name(CSI_DEPRECATED_14)},
    {"", CSI_DYNAMIC, CSI_NUM, false, qvcsi_key_name(CSI_OTA_STATE)},
    {"0", CSI_DYNAMIC, CSI_NUM, false, qvcsi_key_name(CSI_BATTERY_LIFE)},
    {"", CSI_DYNAMIC, CSI_NUM, false, qvcsi_key_name(CSI_DEPRECATED_15)},
    {"", CSI_DYNAMIC, CSI_NUM, false, qvcsi_key_name(CSI_DEPRECATED_16)},
    {"", CSI_DYNAMIC, CSI_NUM, false, qvcsi_key_name(CSI_DEPRECATED_17)},
    {"0", CSI_DYNAMIC, CSI_NUM, false, qvcsi_key_name(CSI_CAMERA_WAKE_REASON)},
    {"0", CSI_DYNAMIC, CSI_NUM, false, qvcsi_key_name(CSI_XEV_CANCEL_UPLOAD)},
    {"0", CSI_PERSISTENT, CSI_NUM, false, qvcsi_key_name(CSI_WIFI_BAND)},
    {"", CSI_DYNAMIC, CSI_NUM, false, qvcsi_key_name(CSI_AP_STATE)},
    {"", CSI_PERSISTENT, CSI_STR, true, qvcsi_key_name(CSI_HTTP_PASSWORD)},
    {"0", CSI_DYNAMIC, CSI_STR, false, qvcsi_key_name(CSI_BROADCAST_ID)},
    {"", CSI_DYNAMIC, CSI_NUM, false, qvcsi_key_name(CSI_AP_RSSI)},
    {"", CSI_DYNAMIC, CSI_NUM, false, qvcsi_key_name(CSI_AP_PAIRING_STATE)},
    {"", CSI_PERSISTENT, CSI_NUM, false, qvcsi_key_name(CSI_AP_PAIRED_TIME)},
    {"", CSI_DYNAMIC, CSI_NUM, false, qvcsi_key_name(CSI_REQUESTED_PAIR_TYPE)},
    {"", CSI_DYNAMIC, CSI_NUM, false, qvcsi_key_name(CSI_NETWORK_SCANNING_STATE)},
    {"", CSI_DYNAMIC, CSI_NUM, false, qvcsi_key_name(CSI_NETWORK_SCANNING_TIME)},
    {"", CSI_DYNAMIC, CSI_NUM, false, qvcsi_key_name(CSI_NETWORK_PROVISION_STATE)},
    {"", CSI_DYNAMIC, CSI_NUM, false, qvcsi_key_name(CSI_WIFI_TRAFFIC_TIMEOUT)},
    {"0", CSI_DYNAMIC, CSI_NUM, false, qvcsi_key_name(CSI_BATTERY_EXTERNAL_POWER)},
    {"-1", CSI_DYNAMIC, CSI_NUM, false, qvcsi_key_name(CSI_SD_CARD_STATE)},
    {"0", CSI_DYNAMIC, CSI_NUM, false, qvcsi_key_name(CSI_BLUE_LED_BLINK)},
    {"0", CSI_PERSISTENT, CSI_NUM, false, qvcsi_key_name(CSI_BLUE_LED_DISABLE)},
    {"", CSI_CRITICAL, CSI_STR, true, qvcsi_key_name(CSI_APP_PW_SSID)},
    {"", CSI_DYNAMIC, CSI_STR, false, qvcsi_key_name(CSI_NETWORK_IP_ADDRESS)},
    {"0", CSI_DYNAMIC, CSI_NUM, false, qvcsi_key_name(CSI_PREVENT_RTOS_DEEP_SLEEP)},
    {"0", CSI_DYNAMIC, CSI_NUM, false, qvcsi_key_name(CSI_BT_WHITELIST_REV_ID)},
    {"0", CSI_DYNAMIC, CSI_NUM, false, qvcsi_key_name(CSI_BT_NUM_WHITELISTED_SENSORS)},
    {"0", CSI_DYNAMIC, CSI_NUM, false, qvcsi_key_name(CSI_BT_NUM_CONNECTED_SENSORS)},
    {"0", CSI_PERSISTENT, CSI_NUM, false, qvcsi_key_name(CSI_WIRELESS_MEDIA_SOURCE_ENABLED)},
    {"0", CSI_DYNAMIC, CSI_NUM, false, qvcsi_key_name(CSI_WMS_TRIGGER_TYPE)},
    {"0", CSI_DYNAMIC, CSI_NUM, false, qvcsi_key_name(CSI_WMS_REQUEST)},
    {"0", CSI_DYNAMIC, CSI_NUM, false, qvcsi_key_name(CSI_WMS_STATE)},
    {"0", CSI_DYNAMIC, CSI_NUM, false, qvcsi_key_name(CSI_DEBUG_DMSG_LEVEL)},
    {"0", CSI_DYNAMIC, CSI_NUM, false, qvcsi_key_name(CSI_DEBUG_DMSG_HEXDUMP)},
    {"0", CSI_DYNAMIC, CSI_NUM, false, qvcsi_key_name(CSI_DEBUG_TESTFLAGS)},
    {"", CSI_DYNAMIC, CSI_NUM, false, qvcsi_key_name(CSI_BT_SENSOR_PAIRING_STATE)},
    {"", CSI_DYNAMIC, CSI_STR, false, qvcsi_key_name(CSI_TRANSCODE_STATUS)},
    {"0", CSI_DYNAMIC, CSI_NUM, false, qvcsi_key_name(CSI_POPUP_SCREEN)},
    {"0", CSI_DYNAMIC, CSI_NUM, false, qvcsi_key_name(CSI_BT_ROLE)},
    {"", CSI_DYNAMIC, CSI_STR, false, qvcsi_key_name(CSI_STA_NETWORK_OWNER_NAME)},
    {"", CSI_DYNAMIC, CSI_NUM, false, qvcsi_key_name(CSI_STA_NETWORK_OWNER_ENUM)},
    {"", CSI_DYNAMIC, CSI_NUM, false, qvcsi_key_name(CSI_STA_NETWORK_OWNER_STATE)},
    {"", CSI_PERSISTENT, CSI_STR, false, qvcsi_key_name(CSI_REMOTE_RESUME)},
    {"", CSI_DYNAMIC, CSI_STR, false, qvcsi_key_name(CSI_PHONE_NAME)},
    {"", CSI_DYNAMIC, CSI_NUM, false, qvcsi_key_name(CSI_WIRELESS_ANALYTICS_EVENT)},
    {"", CSI_DYNAMIC, CSI_STR, false, qvcsi_key_name(CSI_LINUX_PRINT_TO_RTOS)},
    {"0", CSI_DYNAMIC, CSI_NUM, false, qvcsi_key_name(CSI_COMMON_CAMERA_FEATURES)},
    {"", CSI_DYNAMIC, CSI_STR, false, qvcsi_key_name(CSI_AP_MAC)},
    {"", CSI_PERSISTENT, CSI_STR, false, qvcsi_key_name(CSI_REMOTE_SUSPEND)},
    {"65535", CSI_DYNAMIC, CSI_NUM, false, qvcsi_key_name(CSI_ANALYTICS_SOURCE)},
    {"", CSI_PERSISTENT, CSI_STR, false, qvcsi_key_name(CSI_REMOTE_COLDBOOT)},
    {"", CSI_DYNAMIC, CSI_STR, false, qvcsi_key_name(CSI_XEV_UPLOAD_PROGRESS)},
    {"", CSI_DYNAMIC, CSI_STR, false, qvcsi_key_name(CSI_XEV_TRANSCODE_PROGRESS)},
    {"0", CSI_DYNAMIC, CSI_NUM, false, qvcsi_key_name(CSI_YVO_EVENT)},
    {"0", CSI_DYNAMIC, CSI_NUM, false, qvcsi_key_name(CSI_XEV_DEV_MGR_STAER)},
    {"0", CSI_DYNAMIC, CSI_NUM, false, qvcsi_key_name(CSI_XEV_YVO_STAER)},
    {"0", CSI_DYNAMIC, CSI_NUM, false, qvcsi_key_name(CSI_XEV_XEVA_STAER)},
    {"0", CSI_DYNAMIC, CSI_NUM, false, qvcsi_key_name(CSI_YVO_ERROR)},
    {"0", CSI_DYNAMIC, CSI_NUM, false, qvcsi_key_name(CSI_CLOUD_PROGRESS)},
    {"0", CSI_PERSISTENT, CSI_NUM, false, qvcsi_key_name(CSI_XEV_FEATURE_ENABLE)},
    {"0", CSI_DYNAMIC, CSI_NUM, false, qvcsi_key_name(CSI_ACCESS_MODE)},
    {"", CSI_PERSISTENT, CSI_STR, false, qvcsi_key_name(CSI_XEV_ASSOCIATION_STATE)},
    {kDefaultXevClientId, CSI_PERSISTENT, CSI_STR, false, qvcsi_key_name(CSI_XEV_CLIENT_ID)},
    {kDefaultXevClientSecret, CSI_PERSISTENT, CSI_STR, true, qvcsi_key_name(CSI_XEV_CLIENT_SECRET)},
    {"", CSI_PERSISTENT, CSI_STR, true, qvcsi_key_name(CSI_XEV_AUTH_CODE)},
    {"1", CSI_PERSISTENT, CSI_NUM, false, qvcsi_key_name(CSI_XEV_ACTIVE)},
    {"0", CSI_PERSISTENT, CSI_NUM, false, qvcsi_key_name(CSI_XEV_AUTHORIZED)},
    {"", CSI_PERSISTENT, CSI_STR, false, qvcsi_key_name(CSI_MCU_ID)},
    {"1", CSI_DYNAMIC, CSI_NUM, false, qvcsi_key_name(CSI_FS_UNSAFE_TO_WRITE)},
    {"", CSI_CRITICAL, CSI_STR, false, qvcsi_key_name(CSI_B64_MCU_ID)},
    {"", CSI_CRITICAL, CSI_STR, false, qvcsi_key_name(CSI_B64_FIXED_CHALLENGE)},
    {"", CSI_CRITICAL, CSI_STR, false, qvcsi_key_name(CSI_B64_UDID)},
    {"", CSI_CRITICAL, CSI_STR, false, qvcsi_key_name(CSI_B64_CAMERA_ID)},
    {"", CSI_CRITICAL, CSI_STR, false, qvcsi_key_name(CSI_B64_PUB_KEY)},
    {"0", CSI_PERSISTENT, CSI_NUM, false, qvcsi_key_name(CSI_VOICE_LANGUAGE)},
    {"", CSI_DYNAMIC, CSI_STR, false, qvcsi_key_name(CSI_BLE_CONN_EVENT)},
    {"0", CSI_PERSISTENT, CSI_NUM, false, qvcsi_key_name(CSI_XEV_CLIENT_ID_SECRET_DEBUG)},
    {"", CSI_PERSISTENT, CSI_NUM, false, qvcsi_key_name(CSI_STA_NETWORK_CONFIG_CNT)},
    {"0", CSI_PERSISTENT, CSI_NUM, false, qvcsi_key_name(CSI_TORVEL_VOICE_LANGUAGE)},
    {"0", CSI_PERSISTENT, CSI_NUM, false, qvcsi_key_name(CSI_XEV_STICKY_ERR)},
    {"113", CSI_PERSISTENT, CSI_NUM, false, qvcsi_key_name(CSI_XEV_ACTIVATE_LOG)},
    {"0", CSI_PERSISTENT, CSI_NUM, false, qvcsi_key_name(CSI_XEV_SERVER_ENV)},
    {"0", CSI_CRITICAL, CSI_STR, false, qvcsi_key_name(CSI_WIRELESS_ANALYTICS_COUNTERS)},
    {"0", CSI_CRITICAL, CSI_NUM, false, qvcsi_key_name(CSI_XEV_3GB_RESERVED)},
    {"-1", CSI_DYNAMIC, CSI_NUM, false, qvcsi_key_name(CSI_NEW_WAKEUP_REASON)},
    {"1", CSI_PERSISTENT, CSI_NUM, false, qvcsi_key_name(CSI_NEW_MEDIA_AVAIL)},
    {"0", CSI_DYNAMIC, CSI_NUM, false, qvcsi_key_name(CSI_APP_STREAMING)},
    {"0", CSI_DYNAMIC, CSI_NUM, false, qvcsi_key_name(CSI_CNT_THIS_BOOT_BT)},
    {"0", CSI_DYNAMIC, CSI_NUM, false, qvcsi_key_name(CSI_CNT_THIS_BOOT_RC)},
    {"0", CSI_DYNAMIC, CSI_NUM, false, qvcsi_key_name(CSI_CNT_THIS_BOOT_AP)},
};

namespace {

// Each row names the key whose id is its index.
constexpr bool rowsInKeyOrder() {
  // The loop runs at compile time, through the static_assert below, and costs nothing at run time.
  for (uint32_t id = 0; id < static_cast<uint32_t>(CSI_KEYS); ++id) {
    // A row that is swapped or inserted in the wrong place shifts names against ids. Without this
    // test, a key would silently take the default, type and secret flag of its neighbour.
    if (csi_key_def[id].name != qvcsi_key_name(id)) {
      return false;
    }
  }
  return true;
}
static_assert(rowsInKeyOrder(), "a row of csi_key_def is out of key order");

}  // namespace

// The pointer refers to the constant table, so it stays valid for the life of the program and must
// not be freed. Negative and too large ids both give null.
const CsiKeyDef* csi_key(int id) {
  return id >= 0 && id < CSI_KEYS ? &csi_key_def[id] : nullptr;
}

// An id outside the table counts as not secret. The access checks therefore let it pass, and
// callers have to test the range themselves, as the handlers do against CSI_KEYS.
bool csi_key_secret(int id) {
  const CsiKeyDef* def = csi_key(id);
  return def != nullptr && def->secret;
}

// Null withdraws an override and brings the table's text back, while "" overrides the default with
// empty text. The text is copied, so the caller may release its own buffer afterwards. An id
// outside the table is ignored.
void csi_override_default(int id, const char* text) {
  if (id < 0 || id >= CSI_KEYS) {
    return;
  }
  g_overridden[id] = text != nullptr;
  g_override[id] = text != nullptr ? text : "";
}

// The result is not null for any id, so callers may measure or parse it directly. For an
// overridden key it points into the override string and holds only until that key is overridden
// again; copy it to keep it longer.
const char* csi_default_text(int id) {
  if (id < 0 || id >= CSI_KEYS) {
    return "";
  }
  return g_overridden[id] ? g_override[id].c_str() : csi_key_def[id].def;
}

// Produces text that csi_decode can read back. A string is copied up to its first NUL; a number
// becomes one hexadecimal item per byte, so the bytes 01 ff give "0x01,0xff". A null value or a
// length of 0 gives empty text.
std::string csi_encode(CsiType type, const uint8_t* value, uint32_t len) {
  std::string text;
  if (value == nullptr) {
    return text;
  }
  if (type == CSI_STR) {
    // The value may or may not carry a terminator. The search is bounded by len, so a value
    // without a NUL is taken whole and nothing past its end is read.
    const void* nul = std::memchr(value, 0, len);
    size_t n = nul != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - value) : len;
    text.assign(reinterpret_cast<const char*>(value), n);
    return text;
  }
  // Each byte takes at most five characters, a comma and "0x" with two digits, so the text grows
  // without being allocated again.
  text.reserve(len * 5);
  for (uint32_t i = 0; i < len; ++i) {
    char item[8];
    // The comma is put in front of every item but the first, which leaves no separator at the end.
    std::snprintf(item, sizeof item, i == 0 ? "0x%02x" : ",0x%02x", value[i]);
    text += item;
  }
  return text;
}

// Turns stored text back into bytes and returns how many were written, or 0 when there is no text
// or no room. A string's count includes its NUL, unlike that of csi_default_value: "abc" gives 4
// here and 3 there.
int csi_decode(CsiType type, const char* text, uint8_t* out, int cap) {
  if (text == nullptr || out == nullptr || cap <= 0) {
    return 0;
  }
  if (type == CSI_STR) {
    size_t n = std::strlen(text);
    // One byte is held back for the terminator. With cap 4, "hello" is cut to "hel" plus the NUL
    // and 4 is returned.
    if (n > static_cast<size_t>(cap - 1)) {
      n = static_cast<size_t>(cap - 1);
    }
    std::memcpy(out, text, n);
    out[n] = 0;
    return static_cast<int>(n) + 1;
  }
  int n = 0;
  const char* p = text;
  // The body runs once even for empty text, so an empty number decodes to a single zero byte and
  // not to no bytes at all.
  do {
    char* end = nullptr;
    // Base 16 accepts items with or without "0x", so "10" means 16. Decimal default text must not
    // be passed through here: "113" would be read as 0x113 and stored as 0x13.
    unsigned long v = std::strtoul(p, &end, 16);
    // Each item fills one byte and only its low eight bits are kept: "0x1ff" gives 0xff.
    out[n++] = static_cast<uint8_t>(v & 0xff);
    p = end;
    // Steps over one character, whatever it is, which is normally the comma. When strtoul finds no
    // number it leaves the position unchanged, and this step is what keeps the loop moving to its
    // end.
    if (*p != '\0') {
      ++p;
    }
  } while (*p != '\0' && n < cap);
  return n;
}

// Writes the key's default as value bytes and returns their count. It returns 0 for an unknown id,
// a missing buffer or no room, but also for a string key whose default is empty, so 0 alone does
// not signal an error.
int csi_default_value(int id, uint8_t* out, int cap) {
  const CsiKeyDef* def = csi_key(id);
  if (def == nullptr || out == nullptr || cap <= 0) {
    return 0;
  }
  const char* text = csi_default_text(id);
  if (def->is_string == CSI_STR) {
    size_t n = std::strlen(text);
    // Strings are written without a terminator, so the whole capacity may hold text. A caller must
    // use the returned length and not look for a NUL.
    if (n > static_cast<size_t>(cap)) {
      n = static_cast<size_t>(cap);
    }
    std::memcpy(out, text, n);
    return static_cast<int>(n);
  }
  // A number without default text becomes four zero bytes, or fewer if cap is smaller. This
  // differs from the text "0", which goes through the loop below and gives a single zero byte.
  if (*text == '\0') {
    int n = cap < 4 ? cap : 4;
    std::memset(out, 0, static_cast<size_t>(n));
    return n;
  }
  int n = 0;
  const char* p = text;
  // Unlike the loop in csi_decode, this one tests before it parses, as empty text has been dealt
  // with above. A list such as "1,2,3" gives three bytes, and items beyond cap are dropped.
  while (*p != '\0' && n < cap) {
    char* end = nullptr;
    long v = std::strtol(p, &end, 10);
    // The cast to unsigned makes the low byte of a negative number well defined: "-1", the default
    // of CSI_SD_CARD_STATE, becomes 0xff. The text "113" becomes 0x71.
    out[n++] = static_cast<uint8_t>(static_cast<unsigned long>(v) & 0xff);
    p = end;
    // Skips the separator. It also moves past a character that strtol cannot parse, which has
    // already counted as a zero byte, so the loop cannot stay on one spot.
    if (*p != '\0') {
      ++p;
    }
  }
  return n;
}
