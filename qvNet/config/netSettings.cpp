/*
 * Holds four text values that start out built in and can be replaced from a settings file.
 * settings_load passes each item through textSetting, which overwrites a value only when the item
 * is usable, and settings_apply_csi_defaults hands the three cloud values to the CSI keys. It has
 * to run after settings_load, because loading alone changes no CSI default.
 */
#include "netSettings.h"

#include <cjson/cJSON.h>

#include <cstring>
#include <string>

#include "csiKeys.h"
#include "qvLog.h"
#include "qvSettingsFile.h"
#include "qvUtil.h"

namespace {

constexpr const char* kBuiltinPassphrase = "varadorav";
constexpr size_t kPassphraseMin = 9;  // the generator keeps characters 8 and 9
constexpr size_t kPassphraseMax = 63;

std::string g_passphrase = kBuiltinPassphrase;
std::string g_baseUrl;
std::string g_clientId;
std::string g_clientSecret;

bool printable(const std::string& text) {
  for (char c : text) {
    // Bytes from 0x80 up fail whether char is signed (negative, below 0x20) or unsigned (above
    // 0x7e), so UTF-8 text outside ASCII is refused.
    if (c < 0x20 || c > 0x7e) {
      return false;
    }
  }
  return true;
}

// A usable text item into out; secret items never reach the log.
void textSetting(const cJSON* root, const char* name, size_t min, size_t max, std::string* out) {
  const cJSON* item = cJSON_GetObjectItemCaseSensitive(root, name);
  if (item == nullptr) {
    return;
  }
  std::string text = cJSON_IsString(item) && item->valuestring != nullptr ? item->valuestring : "";
  if (!cJSON_IsString(item) || text.size() < min || text.size() > max || !printable(text)) {
    QV_DMSG(16, "ERROR - setting \"%s\" ignored\n", name);
    return;
  }
  *out = text;
}

}  // namespace

int settings_load(const char* path) {
  cJSON* root = qvSettingsFileOpen(path, __func__);
  if (root == nullptr) {
    return -1;
  }
  textSetting(root, "factory_passphrase", kPassphraseMin, kPassphraseMax, &g_passphrase);
  textSetting(root, "cloud_base_url", 1, CSI_VALUE_MAX, &g_baseUrl);
  textSetting(root, "xev_client_id", 1, CSI_VALUE_MAX, &g_clientId);
  textSetting(root, "xev_client_secret", 1, CSI_VALUE_MAX, &g_clientSecret);
  cJSON_Delete(root);
  return 0;
}

const char* settings_factory_passphrase() {
  // The pointer is into g_passphrase and may dangle after a later settings_load or settings_reset.
  return g_passphrase.c_str();
}

void settings_apply_csi_defaults() {
  // settings_load demands at least one character, so an empty string can only mean "not
  // configured" and is passed on as null.
  csi_override_default(CSI_ORVANTA_BASE_URL, g_baseUrl.empty() ? nullptr : g_baseUrl.c_str());
  csi_override_default(CSI_XEV_CLIENT_ID, g_clientId.empty() ? nullptr : g_clientId.c_str());
  csi_override_default(CSI_XEV_CLIENT_SECRET, g_clientSecret.empty() ? nullptr : g_clientSecret.c_str());
}

void settings_reset() {
  g_passphrase = kBuiltinPassphrase;
  g_baseUrl.clear();
  g_clientId.clear();
  g_clientSecret.clear();
  settings_apply_csi_defaults();
}
