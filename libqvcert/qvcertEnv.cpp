// Where the store lives, where it reads the camera's identity, and the
// derived key's constants from the settings file.
#include <cjson/cJSON.h>
#include <openssl/crypto.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "csi.h"
#include "qvcertInternal.h"
#include "qvcertSetup.h"

namespace {

// The values a camera leaves the factory with; the settings file may replace
// them, and every program sharing a store must agree on them.
constexpr unsigned char kBuiltInConstants[4] = {0x5a, 0xc3, 0x19, 0xe7};
// A settings file of a few lines; anything larger is not one.
constexpr long kSettingsMaxBytes = 4096;

std::mutex s_lock;
std::string s_root = QV_CERT_STORE_ROOT;
bool s_settingsLoaded = false;
unsigned char s_constants[4] = {kBuiltInConstants[0], kBuiltInConstants[1], kBuiltInConstants[2],
                                kBuiltInConstants[3]};
std::atomic<QvCertCsiGet> s_csiGet{nullptr};

std::string storeRoot() {
  std::lock_guard<std::mutex> lock(s_lock);
  return s_root;
}

// Parses the list of four byte values; false when the text holds none.
bool parseConstants(const char* text, unsigned char out[4]) {
  cJSON* root = cJSON_Parse(text);
  if (root == nullptr) {
    return false;
  }
  const cJSON* list = cJSON_GetObjectItemCaseSensitive(root, "device_key_bytes");
  bool ok = cJSON_IsArray(list) && cJSON_GetArraySize(list) == 4;
  for (int i = 0; ok && i < 4; ++i) {
    const cJSON* item = cJSON_GetArrayItem(list, i);
    ok = cJSON_IsNumber(item) && item->valuedouble >= 0 && item->valuedouble <= 255 &&
         item->valuedouble == static_cast<double>(static_cast<int>(item->valuedouble));
    if (ok) {
      out[i] = static_cast<unsigned char>(item->valuedouble);
    }
  }
  cJSON_Delete(root);
  return ok;
}

// Reads the settings file into `out`; 0, 1 when it does not exist, or
// QV_CERT_INVALID_INPUT.
int readSettings(const char* path, unsigned char out[4]) {
  FILE* f = std::fopen(path, "rb");
  if (f == nullptr) {
    if (errno == ENOENT) {
      return 1;
    }
    QVCERT_ERR("settings %s cannot be read, errno %d\n", path, errno);
    return QV_CERT_INVALID_INPUT;
  }
  std::vector<char> text(kSettingsMaxBytes + 1);
  size_t n = std::fread(text.data(), 1, kSettingsMaxBytes + 1, f);
  std::fclose(f);
  if (n > static_cast<size_t>(kSettingsMaxBytes)) {
    QVCERT_ERR("settings %s too long\n", path);
    return QV_CERT_INVALID_INPUT;
  }
  text[n] = '\0';
  bool ok = parseConstants(text.data(), out);
  OPENSSL_cleanse(text.data(), text.size());
  if (!ok) {
    QVCERT_ERR("settings %s: no valid \"device_key_bytes\", built-in values kept\n", path);
    return QV_CERT_INVALID_INPUT;
  }
  return 0;
}

}  // namespace

void qvcertSetStoreRoot(const char* root) {
  std::lock_guard<std::mutex> lock(s_lock);
  s_root = root != nullptr ? root : QV_CERT_STORE_ROOT;
  while (s_root.size() > 1 && s_root.back() == '/') {
    s_root.pop_back();
  }
}

std::string qvcertStorePath(const char* relative) {
  return storeRoot() + "/" + (relative != nullptr ? relative : "");
}

void qvcertSetCsiGet(QvCertCsiGet get) {
  s_csiGet.store(get);
}

int qvcertLoadSettings(const char* path) {
  if (path == nullptr) {
    return QV_CERT_INPUT_BUFFER_NULL;
  }
  unsigned char values[4];
  int rc = readSettings(path, values);
  std::lock_guard<std::mutex> lock(s_lock);
  s_settingsLoaded = true;
  if (rc == 0) {
    std::memcpy(s_constants, values, sizeof s_constants);
  } else {
    std::memcpy(s_constants, kBuiltInConstants, sizeof s_constants);
  }
  OPENSSL_cleanse(values, sizeof values);
  return rc < 0 ? rc : QV_CERT_OK;
}

namespace qvcert {

int csiGet(uint32_t key, uint32_t size, uint32_t* length, void* buffer) {
  QvCertCsiGet get = s_csiGet.load();
  return get != nullptr ? get(key, size, length, buffer) : csi_get(key, size, length, buffer);
}

std::string masterKeyPath() {
  return qvcertStorePath("k/m");
}

std::string appKeyPath(int appId) {
  return qvcertStorePath(appId == QV_CERT_APP_XEV ? "k/xev" : "k/cw");
}

std::string deviceTokenPath() {
  return qvcertStorePath("xev/devtoken");
}

void deviceKeyConstants(unsigned char out[4]) {
  {
    std::lock_guard<std::mutex> lock(s_lock);
    if (s_settingsLoaded) {
      std::memcpy(out, s_constants, sizeof s_constants);
      return;
    }
  }
  qvcertLoadSettings(QV_CERT_SETTINGS_PATH);
  std::lock_guard<std::mutex> lock(s_lock);
  std::memcpy(out, s_constants, sizeof s_constants);
}

}  // namespace qvcert
