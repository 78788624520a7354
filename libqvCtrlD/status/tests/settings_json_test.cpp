// The per-model settings descriptions under data/etc/<model name>/: they
// parse, name exactly the settings and status fields of the model's tables,
// offer only values the settings JSON can carry, and their compressed copy
// holds the same text.
#include <gtest/gtest.h>
#include <zlib.h>

#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "camera_status.h"
#include "qvUtil.h"
#include "status_fixture.h"

namespace {

// The models that have a settings description: every model with tables of
// its own that the model table names, and 14 for the default tables.
std::vector<int> describedModels() {
  std::vector<int> models;
  for (int model : variantModels()) {
    if (get_model_name(model) != nullptr) {
      models.push_back(model);
    }
  }
  models.push_back(14);
  return models;
}

// The model must have a name, since a null pointer cannot be appended to a string; describedModels
// filters the variant models for this.
std::string modelDir(int model) {
  return std::string(QV_DATA_DIR) + "/etc/" + get_model_name(model) + "/";
}

// Returns false only when the file cannot be opened; an empty file succeeds with empty bytes.
// Binary mode keeps compressed data and line ends unchanged.
bool readFile(const std::string& path, std::string& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return false;
  }
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

// Returns the unpacked text, or an empty string when the data is damaged, cut short or cannot be
// started, so a bad copy fails the comparison with the real text.
std::string gunzip(const std::string& packed) {
  // zlib reads the allocator and input fields during initialisation, so they must be zeroed first.
  z_stream stream{};
  // Adding 16 to the window bits makes zlib expect a gzip header and trailer instead of its own
  // format.
  if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) {
    return "";
  }
  // The cast only satisfies zlib's non-const pointer; inflate does not write to its input.
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  stream.avail_in = static_cast<uInt>(packed.size());
  std::string text;
  char chunk[16384];
  int rc;
  // Runs while inflate makes progress. The end of the stream gives Z_STREAM_END, and input that
  // stops early gives an error code, which also ends the loop.
  do {
    stream.next_out = reinterpret_cast<Bytef*>(chunk);
    stream.avail_out = sizeof chunk;
    rc = inflate(&stream, Z_NO_FLUSH);
    // avail_out is the room left over, so the difference is what this round produced; with 384
    // bytes left, 16000 are appended.
    text.append(chunk, sizeof chunk - stream.avail_out);
  } while (rc == Z_OK);
  inflateEnd(&stream);
  return rc == Z_STREAM_END ? text : "";
}

// The expectation does not stop the test, so a value is still needed: -1 lies outside the id
// ranges and fails the checks that guard table access.
int intOf(const cJSON* object, const char* key) {
  const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, key);
  EXPECT_TRUE(cJSON_IsNumber(item)) << key;
  return cJSON_IsNumber(item) ? item->valueint : -1;
}

// A missing string is reported and becomes an empty one, which avoids building a std::string from
// a null pointer.
std::string textOf(const cJSON* object, const char* key) {
  const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, key);
  EXPECT_TRUE(cJSON_IsString(item)) << key;
  return cJSON_IsString(item) ? item->valuestring : "";
}

// May return null after reporting the failure; cJSON_ArrayForEach then runs no rounds.
const cJSON* arrayOf(const cJSON* object, const char* key) {
  const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, key);
  EXPECT_TRUE(cJSON_IsArray(item)) << key;
  return item;
}

// The JSON values each one-byte setting can take: every byte through the
// settings serialiser.
std::map<int, std::set<long>> writableValues() {
  std::map<int, std::set<long>> values;
  const camera_settings_field* table = camera_settings_table(-1);
  for (int byte = 0; byte < 256; ++byte) {
    Blob blob = settingsBlob();
    for (int id = 0; id < CAMERA_SETTINGS_ROWS; ++id) {
      // Rows with id 0 are unused and have no byte to set; wider settings are left alone because
      // their values cannot be tried one by one.
      if (table[id].id > 0 && table[id].size == 1) {
        blob.u8(static_cast<size_t>(table[id].offset), static_cast<uint8_t>(byte));
      }
    }
    const std::string json = settingsJson(blob, -1);
    for (int id = 0; id < CAMERA_SETTINGS_ROWS; ++id) {
      // A byte without a value leaves no member, and its empty text must not reach stol, which
      // would throw.
      const std::string text = table[id].id > 0 && table[id].size == 1 ? memberText(json, id) : "";
      if (!text.empty()) {
        values[id].insert(std::stol(text));
      }
    }
  }
  return values;
}

TEST(SettingsDescription, EveryModelWithTablesHasOne) {
  for (int model : describedModels()) {
    SCOPED_TRACE(get_model_name(model));
    std::string text;
    EXPECT_TRUE(readFile(modelDir(model) + "settings.json", text));
    // Only whether the file can be read matters here, so the same buffer is used again.
    EXPECT_TRUE(readFile(modelDir(model) + "settings.json.gz", text));
  }
}

TEST(SettingsDescription, MatchesTheModelTables) {
  // Built once from the default tables, since it does not depend on the model in the loop.
  const std::map<int, std::set<long>> writable = writableValues();
  for (int model : describedModels()) {
    SCOPED_TRACE(get_model_name(model));
    std::string text;
    ASSERT_TRUE(readFile(modelDir(model) + "settings.json", text));
    Json doc = parseJson(text);
    ASSERT_TRUE(doc);
    EXPECT_TRUE(cJSON_IsNumber(cJSON_GetObjectItemCaseSensitive(doc.get(), "version")));

    const camera_settings_field* settingsTable = camera_settings_table(model);
    std::set<int> settingIds;
    std::map<int, std::set<long>> options;
    const cJSON* mode;
    cJSON_ArrayForEach(mode, arrayOf(doc.get(), "modes")) {
      const std::string modeName = textOf(mode, "path_segment");
      const cJSON* setting;
      cJSON_ArrayForEach(setting, arrayOf(mode, "settings")) {
        const int id = intOf(setting, "id");
        SCOPED_TRACE("setting " + std::to_string(id));
        // Must come before the table is indexed by this id. A failure ends the whole test,
        // including the models still to come.
        ASSERT_TRUE(id > 0 && id < CAMERA_SETTINGS_ROWS);
        // The set spans all modes, so a setting listed under two modes is also found.
        EXPECT_TRUE(settingIds.insert(id).second) << "twice";
        // The table holds the full path, as in stream/settings/bit_rate for setting 62, which the
        // description splits between the mode and the setting.
        EXPECT_EQ(modeName + "/settings/" + textOf(setting, "path_segment"), settingsTable[id].name);
        EXPECT_FALSE(textOf(setting, "display_name").empty());
        const cJSON* option;
        // Options are fetched without an expectation, so a setting may have none; it then gets no
        // entry in the options map and needs no display hint.
        cJSON_ArrayForEach(option, cJSON_GetObjectItemCaseSensitive(setting, "options")) {
          const int value = intOf(option, "value");
          EXPECT_FALSE(textOf(option, "display_name").empty());
          EXPECT_TRUE(options[id].insert(value).second) << value << " twice";
          if (settingsTable[id].size == 1) {
            // The at() call throws when the default tables have no one-byte setting with this id,
            // so such a setting in a model table has to exist there too.
            EXPECT_EQ(writable.at(id).count(value), 1u) << value << " is never written";
          }
        }
      }
    }
    EXPECT_EQ(settingIds, expectedSettingIds(model));

    const camera_status_field* statusTable = camera_status_table(model);
    std::set<int> statusIds;
    const cJSON* group;
    cJSON_ArrayForEach(group, arrayOf(cJSON_GetObjectItemCaseSensitive(doc.get(), "status"), "groups")) {
      const cJSON* field;
      cJSON_ArrayForEach(field, arrayOf(group, "fields")) {
        const int id = intOf(field, "id");
        // Unlike settings, status ids may start at 0 here; whether the field really exists is left
        // to the set comparison below.
        ASSERT_TRUE(id >= 0 && id < CAMERA_STATUS_ROWS) << id;
        EXPECT_TRUE(statusIds.insert(id).second) << id << " twice";
        EXPECT_EQ(textOf(field, "name"), statusTable[id].name);
      }
    }
    EXPECT_EQ(statusIds, expectedStatusIds(model));

    // Filters switch on settings of the model and remove offered values.
    const cJSON* filter;
    cJSON_ArrayForEach(filter, arrayOf(doc.get(), "filters")) {
      const cJSON* condition;
      cJSON_ArrayForEach(condition, arrayOf(filter, "activated_by")) {
        const int id = intOf(condition, "setting_id");
        // For a setting without options the lookup yields an empty set, so the count is 0 and the
        // expectation fails.
        EXPECT_EQ(options[id].count(intOf(condition, "setting_value")), 1u) << id;
      }
      const cJSON* blacklist = cJSON_GetObjectItemCaseSensitive(filter, "blacklist");
      const int target = intOf(blacklist, "setting_id");
      const cJSON* value;
      cJSON_ArrayForEach(value, arrayOf(blacklist, "values")) {
        EXPECT_EQ(options[target].count(value->valueint), 1u) << target << ":" << value->valueint;
      }
    }

    // A setting that no display hint names loses its values on the phone.
    std::set<int> hinted;
    const cJSON* hint;
    cJSON_ArrayForEach(hint, arrayOf(doc.get(), "display_hints")) {
      const cJSON* entry;
      cJSON_ArrayForEach(entry, arrayOf(hint, "settings")) {
        hinted.insert(intOf(entry, "setting_id"));
      }
    }
    // Only settings that offer values are in this map. The loop after it checks the other
    // direction, that no hint names a setting the description lacks.
    for (const auto& setting : options) {
      EXPECT_EQ(hinted.count(setting.first), 1u) << "setting " << setting.first << " has no hint";
    }
    for (int id : hinted) {
      EXPECT_EQ(settingIds.count(id), 1u) << "hint for setting " << id;
    }
  }
}

TEST(SettingsDescription, CompressedCopyHoldsTheSameText) {
  for (int model : describedModels()) {
    SCOPED_TRACE(get_model_name(model));
    std::string text;
    std::string packed;
    ASSERT_TRUE(readFile(modelDir(model) + "settings.json", text));
    ASSERT_TRUE(readFile(modelDir(model) + "settings.json.gz", packed));
    // The match is byte for byte, so any edit to settings.json, even of white space, requires
    // packing the .gz again.
    EXPECT_EQ(gunzip(packed), text);
  }
}

}  // namespace
