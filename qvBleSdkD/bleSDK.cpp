/*
 * Creates the single BleSdk on the first get() and loads the settings mapping for the camera model
 * in its constructor; destroy() deletes it, so the next get() loads everything again.
 */
#include "bleSDK.h"

#include "qvLog.h"
#include "qvc_state.h"
#include "qvcontrol_if.h"

namespace {
BleSdk* s_instance = nullptr;
constexpr uint8_t kDefaultModel = 19;
}  // namespace

BleSdk* BleSdk::get() {
  if (!s_instance)
    s_instance = new BleSdk();
  return s_instance;
}

void BleSdk::destroy() {
  delete s_instance;
  s_instance = nullptr;
}

BleSdk::BleSdk() {
  char path[256] = {};
  if (qvcontrol_get_settings_json_path(path, sizeof path) != 0) {
    QV_KLOG(UTIL_LOG_ERROR, "Unable to determine location of settings.json");
    return;
  }
  uint8_t model = kDefaultModel;
  if (qvc_state_get_model_number(&model) != 0)
    model = kDefaultModel;
  auto mapping = std::make_unique<SettingsStatusMapping>(model);
  // A failed load leaves m_mapping null, yet the path is still stored.
  if (mapping->load(path))
    m_mapping = std::move(mapping);
  m_settings_json_path = path;
}
