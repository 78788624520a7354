// The process-wide holder of the settings mapping, built from the camera
// model's settings.json on first use and kept until destroy().
#pragma once

#include <memory>
#include <string>

#include "settingsStatusMapping.h"

class BleSdk {
 public:
  static BleSdk* get();
  static void destroy();

  // Null when settings.json could not be located, read or parsed.
  SettingsStatusMapping* mapping() const { return m_mapping.get(); }
  const std::string& settingsJsonPath() const { return m_settings_json_path; }

 private:
  BleSdk();
  std::unique_ptr<SettingsStatusMapping> m_mapping;
  std::string m_settings_json_path;
};
