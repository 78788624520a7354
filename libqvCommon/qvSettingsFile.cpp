/*
 * Loads a settings file whole and hands back its JSON tree, which the caller must free with
 * cJSON_Delete.
 */
#include "qvSettingsFile.h"

#include <string>

#include "qvLog.h"
#include "qvUtil.h"

cJSON* qvSettingsFileOpen(const char* path, const char* caller) {
  std::string text;
  if (path == nullptr || !qvReadFileWhole(path, QV_SETTINGS_FILE_MAX, &text)) {
    QV_DMSG_AT(24, caller, "settings \"%s\" not found, built-in values used\n", path != nullptr ? path : "");
    return nullptr;
  }
  cJSON* root = cJSON_ParseWithLength(text.data(), text.size());
  // Also false for null, so unparsable text and a non-object root end here alike.
  if (!cJSON_IsObject(root)) {
    cJSON_Delete(root);
    QV_DMSG_AT(16, caller, "ERROR - Invalid \"%s\" file\n", path);
    return nullptr;
  }
  return root;
}
