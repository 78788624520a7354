#include "plaCloud.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cjson/cJSON.h>

#include <cstring>

#include "plaCsi.h"
#include "qvCsiKeys.h"
#include "qvLog.h"
#include "qvSettingsFile.h"
#include "qvUtil.h"

namespace {

constexpr const char* kFunc = "setXEVServerValues";
constexpr const char* kEnvNames[PLA_SERVER_ENVS] = {"production", "staging", "qa"};
constexpr uint32_t kModels[PLA_CLOUD_MODELS] = {19, 21};
constexpr const char* kModelNames[PLA_CLOUD_MODELS] = {"QV19", "QV21"};

PlaCloudValues builtIn() {
  PlaCloudValues v;
  v.baseUrl[0] = "https://api.orvanta.com";
  v.baseUrl[1] = "https://api.staging.orvanta.com";
  v.baseUrl[2] = "https://api.qa.orvanta.com";
  v.clientId[0][0] = "7474649c4f3fc2c0b314be08cf195e9e8965d9fa97d981877508a29199466e88";
  v.clientSecret[0][0] = "6e221c93730766f06e395d2e7703ed3d5817fad50cb5f0afece08efb3f164d32";
  v.clientId[0][1] = "5f205d2064c0441b20710130c08d6ef23e52f19d657f31accc37c41fc129174f";
  v.clientSecret[0][1] = "d3659acc4dafc260b088bb07287523ba21e34f7f83278f70c6ce6a2cb0f6840b";
  v.clientId[0][2] = "4a700ce6e7b3aff4e7296e7850351a97a5ed6fc2c81d7e7e9ebc4b85f6e52594";
  v.clientSecret[0][2] = "77978ecc922d63752dd928143d54a6dfd28ded7856a45d8931b4522e95cf1c62";
  v.clientId[1][0] = "3d241b8d7f67f49b02fb4d504a16357b4771db8414b5d32a30487b22f598bbd1";
  v.clientSecret[1][0] = "f8406532864f4d704da3ce658f2a17d175b6ec9a0c9262bb5293c257645898d1";
  v.clientId[1][1] = "8aa6221f25813566fe3ea69c74197c3920e7cbe3db1a9e069dc80e5ed4497b15";
  v.clientSecret[1][1] = "dbc18406fc9bcfefd3c4a2ce73091e9e0707faa15a02de656d69b1d6a6fc7a9c";
  v.clientId[1][2] = "38603343f080a6bf66d87fcb506d7d4c079676fa65cd6fae2ad92d697d843b18";
  v.clientSecret[1][2] = "a32122170eb56cb1e942074be6c36d59483ec7479097f2aa100a7355f1f8eb20";
  v.helloUrl = "http://api.orvanta.com/v1/hello.html";
  return v;
}

PlaCloudValues g_values = builtIn();

bool isHex64(const std::string& text) {
  if (text.size() != 64) {
    return false;
  }
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return true;
}

// scheme "://" host, a host of letters, digits, '.', '-' and an optional
// ":port"; with `path` anything printable may follow the host.
bool isUrl(const std::string& text, const char* scheme, bool path) {
  const std::string prefix = std::string(scheme) + "://";
  if (text.size() <= prefix.size() || text.size() >= CSI_VALUE_MAX ||
      text.compare(0, prefix.size(), prefix) != 0) {
    return false;
  }
  size_t i = prefix.size();
  for (; i < text.size() && text[i] != '/'; ++i) {
    char c = text[i];
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
          c == '-' || c == ':')) {
      return false;
    }
  }
  if (i == prefix.size()) {
    return false;
  }
  if (i < text.size() && !path) {
    return false;
  }
  for (; i < text.size(); ++i) {
    if (text[i] <= 0x20 || text[i] == 0x7f) {
      return false;
    }
  }
  return true;
}

// One text item of `parent`: replaces *out when present and accepted.
void textItem(const cJSON* parent, const char* name, const char* what, bool (*ok)(const std::string&),
              std::string* out) {
  const cJSON* item = cJSON_GetObjectItemCaseSensitive(parent, name);
  if (item == nullptr) {
    return;
  }
  if (!cJSON_IsString(item) || item->valuestring == nullptr || !ok(item->valuestring)) {
    QV_DMSG(16, "ERROR - setting %s \"%s\" ignored\n", what, name);
    return;
  }
  *out = item->valuestring;
}

bool baseUrlOk(const std::string& t) {
  return isUrl(t, "https", false);
}
bool helloUrlOk(const std::string& t) {
  return isUrl(t, "http", true) || isUrl(t, "https", true);
}

}  // namespace

int pla_cloud_load(const char* path) {
  cJSON* root = qvSettingsFileOpen(path, __func__);
  if (root == nullptr) {
    return -1;
  }
  PlaCloudValues v = g_values;
  for (int e = 0; e < PLA_SERVER_ENVS; ++e) {
    const cJSON* env = cJSON_GetObjectItemCaseSensitive(root, kEnvNames[e]);
    if (env == nullptr) {
      continue;
    }
    if (!cJSON_IsObject(env)) {
      QV_DMSG(16, "ERROR - setting \"%s\" ignored\n", kEnvNames[e]);
      continue;
    }
    textItem(env, "base_url", kEnvNames[e], baseUrlOk, &v.baseUrl[e]);
    for (int m = 0; m < PLA_CLOUD_MODELS; ++m) {
      const cJSON* model = cJSON_GetObjectItemCaseSensitive(env, kModelNames[m]);
      if (model == nullptr) {
        continue;
      }
      if (!cJSON_IsObject(model)) {
        QV_DMSG(16, "ERROR - setting %s \"%s\" ignored\n", kEnvNames[e], kModelNames[m]);
        continue;
      }
      textItem(model, "client_id", kModelNames[m], isHex64, &v.clientId[m][e]);
      textItem(model, "client_secret", kModelNames[m], isHex64, &v.clientSecret[m][e]);
    }
  }
  textItem(root, "hello_url", "of the internet check", helloUrlOk, &v.helloUrl);
  cJSON_Delete(root);
  g_values = v;
  return 0;
}

void pla_cloud_reset() {
  g_values = builtIn();
}

const PlaCloudValues& pla_cloud_values() {
  return g_values;
}

uint32_t getXEVServerEnv() {
  uint8_t value[4] = {};
  uint32_t length = 0;
  int rc = pla_csi_get(CSI_XEV_SERVER_ENV, sizeof value, &length, value);
  if (rc != 0 || length == 0) {
    QV_DMSG(16, "%s:%s csi_get server env failed, defaulting to PRODUCTION: %d.\n", "getXEVServerEnv", "",
            rc);
    return 0;
  }
  uint32_t env = static_cast<uint32_t>(value[0]) | static_cast<uint32_t>(value[1]) << 8 |
                 static_cast<uint32_t>(value[2]) << 16 | static_cast<uint32_t>(value[3]) << 24;
  if (env >= static_cast<uint32_t>(PLA_SERVER_ENVS)) {
    QV_DMSG(16, "%s:%s csi_get server env invalid, defaulting to PRODUCTION.\n", "getXEVServerEnv", "");
    return 0;
  }
  return env;
}

int checkAndSetXEVServerValue(uint32_t key, const char* value, uint32_t length) {
  char stored[CSI_VALUE_MAX + 1] = {};
  uint32_t storedLen = 0;
  int rc = pla_csi_get(key, CSI_VALUE_MAX, &storedLen, stored);
  if (rc != 0 || storedLen == 0) {
    QV_DMSG(16, "%s:%s csi_get failed: %d.\n", "checkAndSetXEVServerValue", "", rc != 0 ? rc : -1);
    return -1;
  }
  // The stored text up to its end (a terminator or its length) must be the
  // value itself: a longer stored text is not the chosen value.
  size_t text = strnlen(stored, storedLen < CSI_VALUE_MAX ? storedLen : CSI_VALUE_MAX);
  if (text == length && std::memcmp(stored, value, length) == 0) {
    return 0;
  }
  const PlaCsiKeyRow* row = pla_csi_key(key);
  QV_DMSG(32, "CSI value is not the same; writing new value: %s\n\n",
          row != nullptr && row->secret ? "<password>" : qvLogEscape(value).c_str());
  if (pla_csi_set(key, value, length) != 0) {
    QV_DMSG(16, "%s:%s csi_set failed!: %d.\n", "checkAndSetXEVServerValue", "", -1);
    return -1;
  }
  return 0;
}

int setXEVServerValues() {
  uint8_t model[4] = {};
  uint32_t length = 0;
  int rc = pla_csi_get(CSI_MODEL_NUMBER, sizeof model, &length, model);
  if (rc != 0 || length == 0) {
    QV_DMSG(16, "%s:%s csi_get camera model failed, defaulting to ??: %d.\n", kFunc, "", rc);
    return -1;
  }
  uint32_t number = static_cast<uint32_t>(model[0]) | static_cast<uint32_t>(model[1]) << 8 |
                    static_cast<uint32_t>(model[2]) << 16 | static_cast<uint32_t>(model[3]) << 24;
  uint32_t env = getXEVServerEnv();
  QV_DMSG(32, "%s:%s Camera Model is %u, Server Env is %u\n", kFunc, "", number, env);
  int m = -1;
  for (int i = 0; i < PLA_CLOUD_MODELS; ++i) {
    if (kModels[i] == number) {
      m = i;
    }
  }
  if (m < 0) {
    QV_DMSG(16, "%s:%s csi_get camera model failed: %d.\n", kFunc, "", 0);
    return -1;
  }
  const std::string& secret = g_values.clientSecret[m][env];
  const std::string& id = g_values.clientId[m][env];
  const std::string& url = g_values.baseUrl[env];
  if (checkAndSetXEVServerValue(CSI_XEV_CLIENT_SECRET, secret.c_str(),
                                static_cast<uint32_t>(secret.size())) != 0) {
    QV_DMSG(16, "%s:%s csi_set client_secret failed!: %d.\n", kFunc, "", -1);
    return -1;
  }
  if (checkAndSetXEVServerValue(CSI_XEV_CLIENT_ID, id.c_str(), static_cast<uint32_t>(id.size())) != 0) {
    QV_DMSG(16, "%s:%s csi_set client_id failed!: %d.\n", kFunc, "", -1);
    return -1;
  }
  if (checkAndSetXEVServerValue(CSI_ORVANTA_BASE_URL, url.c_str(), static_cast<uint32_t>(url.size())) != 0) {
    QV_DMSG(16, "%s:%s csi_set server_url failed!: %d.\n", kFunc, "", -1);
    return -1;
  }
  return 0;
}
