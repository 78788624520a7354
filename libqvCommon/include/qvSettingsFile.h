// Settings files of the daemons: one JSON object, read whole.
#pragma once

#include <cjson/cJSON.h>

// Largest settings file.
constexpr unsigned long QV_SETTINGS_FILE_MAX = 64 * 1024;

// The object in the file at `path`, to be released with cJSON_Delete; null,
// after a debug line under the caller's name, when the file is missing,
// empty or larger than QV_SETTINGS_FILE_MAX (the built-in values stay), or
// does not hold a JSON object.
cJSON* qvSettingsFileOpen(const char* path, const char* caller);
